#include "support/setupaid_test.h"

#include <psapi.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cwchar>
#include <vector>

namespace setupaid_test {

// Cuts the program's own path after its last separator: C:\b\bin\t.exe gives C:\b\bin\. With no
// separator, npos + 1 wraps to 0 and the result is empty.
std::string BinDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

#ifdef SETUPAID_OTHER_WIDTH_BUILD
std::string OtherWidthBinDir() { return BinDir() + "..\\" SETUPAID_OTHER_WIDTH_BUILD "\\bin\\"; }
#endif

std::string RepeatedStartProgram() {
#if defined(_WIN64) && defined(SETUPAID_OTHER_WIDTH_BUILD)
  const std::string other = OtherWidthBinDir() + "spawn_exit.exe";
  // The other build's folder may be configured but hold no program; this build's own copy then
  // serves.
  if (GetFileAttributesA(other.c_str()) != INVALID_FILE_ATTRIBUTES) return other;
#endif
  return BinDir() + "spawn_exit.exe";
}

HMODULE LoadSetupaid() {
  HMODULE module = LoadLibraryA((BinDir() + "setupaid.dll").c_str());
  // EXPECT lets the function return null after a failure, so a caller must test the module before
  // using it.
  EXPECT_NE(module, nullptr) << "LoadLibraryA(setupaid.dll) failed, error " << GetLastError();
  return module;
}

double NowMs() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  // The ticks become double before the multiplication, so a large counter can't overflow an
  // integer. At 10,000,000 ticks a second, 25,000 ticks are 2.5 ms.
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

namespace {

// The system fills these records, so the order and width of the fields must stay as they are. With
// a 64-bit pointer an entry takes 24 bytes, padding included; with a 32-bit one, 16.
struct HandleEntry {
  ULONG ProcessId;
  BYTE ObjectTypeNumber;
  BYTE Flags;
  USHORT Handle;
  PVOID Object;
  ACCESS_MASK GrantedAccess;
};
struct HandleTable {
  ULONG Count;
  // Declared with one element but indexed up to Count: the remaining entries follow it in the same
  // buffer.
  HandleEntry Entries[1];
};
constexpr ULONG kSystemHandleInformation = 16;
// As a LONG this status is negative, so it must be compared before the general test for a negative
// status, or a short buffer would count as a failure.
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

}  // namespace

// Takes the table of the whole system and counts the entries that carry this process's id, so the
// work grows with what other processes hold.
long ProcessHandleCount() {
  using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  // ntdll.dll is loaded in every Windows process, so its handle can be had without a LoadLibrary
  // and needs no release.
  auto query = reinterpret_cast<QueryFn>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation"));
  if (!query) return -1;
  std::vector<BYTE> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    LONG status =
        query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      // Doubles from 65,536 bytes until the table fits. The size in needed is not relied on, since
      // other processes can open handles between two calls.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status < 0) return -1;
    break;
  }
  auto table = reinterpret_cast<const HandleTable*>(buffer.data());
  const ULONG self = GetCurrentProcessId();
  long count = 0;
  for (ULONG i = 0; i < table->Count; ++i) count += table->Entries[i].ProcessId == self;
  return count;
}

// Steps from region to region, each query starting where the last region ended, until VirtualQuery
// no longer fills the structure. Reserved address space and mapped files or images don't count.
size_t ProcessPrivateBytes() {
  // GetProcessMemoryInfo reports no private bytes under Wine, so add up the
  // committed private regions of the address space instead.
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    // At the top of the address space a region's end can wrap to a low address; without this stop
    // the walk would start over.
    if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at) break;
  }
  return total;
}

// The test's name and the process id together name the directory, so test programs running at once
// don't share one.
ScratchDir::ScratchDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // A parameterized test has '/' in its name, which would otherwise name a subdirectory that
  // doesn't exist.
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') c = '_';
  }
  std::string base = BinDir() + "scratch\\";
  CreateDirectoryA(base.c_str(), nullptr);
  path_ = base + name + "." + std::to_string(GetCurrentProcessId()) + "\\";
  // A directory left by an earlier process with the same id would make the creation below fail,
  // and its files would reach this test.
  RemoveTree(path_);
  EXPECT_TRUE(CreateDirectoryA(path_.c_str(), nullptr)) << path_ << " error " << GetLastError();
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

namespace {

// An absolute drive path in the \\?\ form, which the wide functions take at
// any length.
std::wstring LongForm(std::wstring wide) {
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return L"\\\\?\\" + wide;
}

bool IsDrivePath(const std::wstring& wide) { return wide.size() > 2 && wide[1] == L':'; }

}  // namespace

std::wstring WideForm(const std::string& path) {
  // No ANSI character needs more UTF-16 units than it has bytes, so this is room enough. The extra
  // unit keeps the buffer non-empty for an empty path, whose conversion returns 0.
  std::wstring wide(path.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                         &wide[0], static_cast<int>(wide.size()));
  wide.resize(length);
  return wide.size() > MAX_PATH && IsDrivePath(wide) ? LongForm(wide) : wide;
}

// The name comes from the file's index, not its path, so the file must exist and be the one that
// will be edited. High half 1 and low half 2A give Global\setupaid-edit-000000010000002A.
std::wstring LockName(const std::string& path) {
  // Asks for attributes only and shares everything, so the look-up doesn't get in the way of
  // another program that has the file open.
  setupaid::UniqueFile file(CreateFileW(WideForm(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(file && GetFileInformationByHandle(file.get(), &info))
      << path << " error " << GetLastError();
  wchar_t name[64];
  std::swprintf(name, 64, L"Global\\setupaid-edit-%08lX%08lX", info.nFileIndexHigh,
                info.nFileIndexLow);
  return name;
}

namespace {

// Works depth first, since a directory must be empty before it can be removed. A missing path
// returns quietly, and results are not reported.
void RemoveWideTree(const std::wstring& bare) {
  const DWORD attributes = GetFileAttributesW(bare.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A read-only file can't be deleted, so the attributes are cleared first; the saved copy still
  // tells a directory from a file.
  SetFileAttributesW(bare.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(bare.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((bare + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // Following "." would enter the same directory again without end, and ".." would climb out
      // of the tree.
      if (name != L"." && name != L"..") RemoveWideTree(bare + L"\\" + name);
    } while (FindNextFileW(find, &entry));
    // The search keeps the directory open, so it has to end before the directory can be removed.
    FindClose(find);
  }
  RemoveDirectoryW(bare.c_str());
}

}  // namespace

void RemoveTree(const std::string& path) {
  std::string bare = path;
  while (!bare.empty() && (bare.back() == '\\' || bare.back() == '/')) bare.pop_back();
  // Trees may hold paths longer than MAX_PATH: walk them in the \\?\ form.
  const std::wstring wide = WideForm(bare);
  // Even a short root gets the prefix here, because the paths below it may pass the limit.
  // WideForm has already added it to a long one, and IsDrivePath then says no.
  RemoveWideTree(IsDrivePath(wide) ? LongForm(wide) : wide);
}

std::vector<std::wstring> DirectoryEntries(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  setupaid::UniqueFind find(FindFirstFileW((dir + L"*").c_str(), &entry));
  // A directory that is missing or can't be listed gives an empty list, the same as one with no
  // entries.
  if (!find) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find.get(), &entry));
  return names;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::wstring& name : DirectoryEntries(WideForm(dir))) {
    // A found name has at most 259 units, and a double-byte code page needs two bytes for each at
    // most: 518 of these 520.
    char narrow[MAX_PATH * 2];
    const int length = WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()),
                                           narrow, sizeof narrow, nullptr, nullptr);
    names.emplace_back(narrow, length > 0 ? length : 0);
  }
  return names;
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
  return bytes;
}

std::string ReadAll(const std::wstring& path) {
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes)) << "a wide path";
  return bytes;
}

bool ReadFileBytes(const std::string& path, std::string* bytes) {
  return ReadFileBytes(WideForm(path), bytes);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  return WriteFileBytes(WideForm(path), bytes);
}

// Sharing for writing lets a file be read while another handle still writes to it. When the open
// fails, the caller's string is left as it was.
bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char chunk[65536];
  DWORD got = 0;
  bool ok = true;
  // The loop ends in two ways that ok tells apart: a successful read of 0 bytes is the end of the
  // file, a failed read is an error.
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got > 0) {
    bytes->append(chunk, got);
  }
  CloseHandle(file);
  return ok;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  // Replaces what was there, and shares with nobody, so it fails while another handle has the file
  // open for reading or writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() ||
            (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size());
  // The close stands first so that it also runs after a failed write.
  return CloseHandle(file) && ok;
}

namespace {

// The two overloads differ in the character type alone, which lets the template below choose
// CreateProcessA or CreateProcessW by its argument.
BOOL CreateChild(char* line, HANDLE output, PROCESS_INFORMATION* info) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  return CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, info);
}

BOOL CreateChild(wchar_t* line, HANDLE output, PROCESS_INFORMATION* info) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  return CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, info);
}

template <typename Char>
ChildResult RunChildLine(const std::basic_string<Char>& commandLine, DWORD timeoutMs) {
  // When no pipe or process can be made, the exit code stays at its starting value 0xdeadbeef.
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  // The child must inherit the write end alone; the read end belongs to this process.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION info{};
  std::vector<Char> line(commandLine.begin(), commandLine.end());
  line.push_back(Char(0));
  BOOL started = CreateChild(line.data(), writeEnd, &info);
  // While this process held a write end, the read loop would never see the pipe close.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    result.output = "CreateProcess failed: " + std::to_string(GetLastError());
    return result;
  }
  char chunk[4096];
  DWORD got = 0;
  // Reads before waiting for the exit: a child with more output than the pipe holds would block in
  // its write and never end.
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    result.output.append(chunk, got);
  }
  CloseHandle(readEnd);
  if (WaitForSingleObject(info.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 0xdead);
    // Termination is not immediate; without this wait the exit code could still read as that of a
    // running process.
    WaitForSingleObject(info.hProcess, INFINITE);
  }
  GetExitCodeProcess(info.hProcess, &result.exitCode);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return result;
}

template <typename Char>
std::basic_string<Char> Quote(const std::basic_string<Char>& arg) {
  const Char special[] = {Char(' '), Char('\t'), Char('"'), Char(0)};
  // An empty argument needs quotes, or it would vanish from the command line. The array ends in a
  // zero because find_first_of takes it as a string.
  if (!arg.empty() && arg.find_first_of(special) == std::basic_string<Char>::npos) return arg;
  std::basic_string<Char> out(1, Char('"'));
  size_t slashes = 0;
  for (Char c : arg) {
    if (c == Char('\\')) {
      ++slashes;
    } else if (c == Char('"')) {
      // Backslashes before a quote are doubled and one more escapes the quote: one backslash and a
      // quote become three backslashes and a quote.
      out.append(slashes * 2 + 1, Char('\\'));
      slashes = 0;
    } else {
      out.append(slashes, Char('\\'));
      slashes = 0;
    }
    if (c != Char('\\')) out += c;
  }
  out.append(slashes * 2, Char('\\'));
  return out + Char('"');
}

}  // namespace

ChildResult RunChild(const std::string& commandLine, DWORD timeoutMs) {
  return RunChildLine(commandLine, timeoutMs);
}

ChildResult RunChild(const std::wstring& commandLine, DWORD timeoutMs) {
  return RunChildLine(commandLine, timeoutMs);
}

std::string QuoteArg(const std::string& arg) { return Quote(arg); }
std::wstring QuoteArg(const std::wstring& arg) { return Quote(arg); }

ChildResult RunTool(const std::initializer_list<std::string>& args) {
  std::string line = QuoteArg(BinDir() + "setupaid-call.exe");
  for (const std::string& arg : args) line += " " + QuoteArg(arg);
  return RunChild(line);
}

ChildResult RunToolW(const std::initializer_list<std::wstring>& args) {
  std::wstring line = QuoteArg(WideForm(BinDir() + "setupaid-call.exe"));
  for (const std::wstring& arg : args) line += L" " + QuoteArg(arg);
  return RunChild(line);
}

NamedEvent::NamedEvent(bool manualReset) {
  static int counter = 0;
  // The process id keeps test programs apart, the counter the events of one program, so no two
  // objects open the same event by accident.
  name = "setupaid-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  *handle.put() = CreateEventA(nullptr, manualReset, FALSE, name.c_str());
}

// The child inherits no handles. On success its process and thread handles are in child, where
// WaitForExit finds them; that call doesn't close them.
bool StartProcess(const std::string& commandLine, setupaid::UniqueProcessInformation* child) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child->info);
}

DWORD WaitForExit(const setupaid::UniqueProcessInformation& child, DWORD timeoutMs) {
  if (WaitForSingleObject(child.info.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(child.info.hProcess, 0xdead);
    WaitForSingleObject(child.info.hProcess, INFINITE);
  }
  DWORD code = 0xdeadbeef;
  GetExitCodeProcess(child.info.hProcess, &code);
  return code;
}

::testing::AssertionResult StartHold(const std::string& path, DWORD share, DWORD holdMs,
                                     setupaid::UniqueProcessInformation* holder) {
  NamedEvent held;
  const std::string line = QuoteArg(BinDir() + "file_holder.exe") + " " + QuoteArg(path) + " " +
                           std::to_string(share) + " " + std::to_string(holdMs) + " " + held.name;
  if (!StartProcess(line, holder)) {
    return ::testing::AssertionFailure() << "start " << GetLastError();
  }
  // A holder that fails to start properly never sets the event, and the wait turns that into a
  // test failure instead of a hang.
  if (WaitForSingleObject(held.handle.get(), 30000) != WAIT_OBJECT_0) {
    return ::testing::AssertionFailure() << "the holder never opened the file";
  }
  // The event alone doesn't prove the hold: a holder that has already ended is taken as one that
  // couldn't open the file. So holdMs must outlast this check.
  if (WaitForSingleObject(holder->info.hProcess, 0) == WAIT_OBJECT_0) {
    return ::testing::AssertionFailure() << "the holder could not open " << path;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace setupaid_test

namespace setupaid_test {

::testing::AssertionResult InstallKvStore(const std::wstring& dir, const char* build) {
  const std::wstring from = WideForm(BinDir() + "..\\" + build + "\\");
  int copied = 0;
  for (const std::wstring& name : DirectoryEntries(from)) {
    // The length test comes first because the comparison starts four characters before the end.
    if (name.size() < 4 || _wcsicmp(name.c_str() + name.size() - 4, L".dll") != 0) continue;
    if (!CopyFileW((from + name).c_str(), (dir + name).c_str(), FALSE)) {
      return ::testing::AssertionFailure()
             << "copy of " << build << " DLLs: error " << GetLastError();
    }
    ++copied;
  }
  // An unknown or unbuilt folder lists as empty, so without this check it would pass as installed.
  if (copied == 0) return ::testing::AssertionFailure() << "no DLL in " << build;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult InstallKvStore(const std::string& dir, const char* build) {
  return InstallKvStore(WideForm(dir), build);
}

bool IsTemporaryName(const std::string& name, const std::string& of) {
  const std::string tail = "-" + of + ".tmp";
  if (name.size() != 3 + 16 + tail.size() || name.compare(0, 3, "~sa") != 0) return false;
  for (size_t i = 3; i < 19; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return name.compare(19, std::string::npos, tail) == 0;
}

std::string UnixPath(const std::string& path) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return std::string();
  char* unix = toUnix(WideForm(path).c_str());
  if (!unix) return std::string();
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool RunUnix(const std::string& command) {
  // Wine gives a Unix program's exit status no meaning of its own, so the
  // shell writes it into a file.
  char tempDir[MAX_PATH];
  GetTempPathA(MAX_PATH, tempDir);
  const std::string status =
      std::string(tempDir) + "unix-status-" + std::to_string(GetCurrentProcessId()) + ".txt";
  DeleteFileA(status.c_str());
  const std::string script = "(" + command + "); echo $? > " + ShellQuote(UnixPath(status));
  std::string line = "Z:\\bin\\sh -c " + QuoteArg(script);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  setupaid::UniqueProcessInformation child;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &child.info)) {
    return false;
  }
  WaitForSingleObject(child.info.hProcess, 60000);
  // The status file may come a moment after the process is reported gone.
  std::string text;
  for (int i = 0; i < 100 && !(ReadFileBytes(status, &text) && !text.empty()); ++i) Sleep(10);
  DeleteFileA(status.c_str());
  return text.compare(0, 2, "0\n") == 0;
}

}  // namespace setupaid_test
