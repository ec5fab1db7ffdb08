// setupaid-call: loads setupaid.dll and calls one export from the command line.
//
//   setupaid-call [--trace] [--dll PATH] EXPORT [ARG...]
//   setupaid-call [--dll PATH] --list
//
// --trace runs the call in a child process with SETUPAID_LOG set to a
// temporary file, and prints that trace on standard error once the child has
// ended (also when the call ended it); the exit status is the child's.
//
// EXPORT is a name or #ordinal. A string argument is passed as written, in a
// writable copy; @null passes a null pointer; @c:TEXT passes TEXT with the C
// escapes \n \r \t \\ \" and \xHH. A key argument is HKCR, HKCU, HKLM, HKU,
// HKCC, a number (a raw handle value) or @null. The exports that fill a
// buffer get one from the tool, which prints it.
//
// The W forms (SearchReplaceFileLineW, #16 to #28, #35, #36) get their strings in
// UTF-16 as the command line holds them, split as the C runtime splits argv,
// never through the ANSI code page. In their @c:TEXT, \uHHHH (four hex
// digits) is one UTF-16 unit and \xHH the unit 00HH. Their buffer and changed
// arguments are printed as the ANSI forms' are, but for each unit from 0x80
// up, which is printed as \uHHHH, so that the output stays ASCII.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/pe_image.h"

// The C runtime's wide argv, split from the same command line by the same
// rules as argv (msvcrt.dll exports it; shell32's splitter would add an
// import).
struct WideStartupInfo {
  int newMode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int wildcards,
                                      WideStartupInfo* startup);

namespace {

// The interface as hosts see it: s = string, k = key, b = buffer the tool
// supplies. 'v' results are void; 'h' results are shown in hex too when they
// are failure codes (negative).
struct Signature {
  const char* name;
  WORD ordinal;
  const char* args;
  char result;
};

const Signature kSignatures[] = {
    {"SearchReplaceFileLine", 1, "sssssss", 'v'},
    {"UpdateUsersPrefsJsKV", 2, "sssssss", 'i'},
    {"QueryTavrelInstall", 3, "", 'i'},
    {"direxist", 4, "s", 'i'},
    {"fileexist", 5, "s", 'i'},
    {"GetTime", 6, "", 'i'},
    {"WinSpawn", 7, "s", 'i'},
    {"ExtractPath", 8, "sb", 'i'},
    {"GetMailPath", 9, "sb", 'i'},
    {"RegisterDll16", 10, "s", 'i'},
    {"RegisterDll32", 11, "s", 'i'},
    {"UpdateRegSecurity", 12, "kss", 'i'},
    {"RegDeleteNameDefault", 13, "ks", 'i'},
    {"SearchReplaceFileLineResult", 14, "sssssss", 'h'},
    {"UpdateUsersPrefsJsKVResult", 15, "sssssss", 'h'},
    {"SearchReplaceFileLineW", 16, "sssssss", 'v'},
    {"UpdateUsersPrefsJsKVW", 17, "sssssss", 'i'},
    {"direxistW", 18, "s", 'i'},
    {"fileexistW", 19, "s", 'i'},
    {"WinSpawnW", 20, "s", 'i'},
    {"ExtractPathW", 21, "sb", 'i'},
    {"GetMailPathW", 22, "sb", 'i'},
    {"RegisterDll16W", 23, "s", 'i'},
    {"RegisterDll32W", 24, "s", 'i'},
    {"UpdateRegSecurityW", 25, "kss", 'i'},
    {"RegDeleteNameDefaultW", 26, "ks", 'i'},
    {"SearchReplaceFileLineResultW", 27, "sssssss", 'h'},
    {"UpdateUsersPrefsJsKVResultW", 28, "sssssss", 'h'},
    {"RollbackEdits", 33, "s", 'h'},
    {"CommitEdits", 34, "s", 'h'},
    {"RollbackEditsW", 35, "s", 'h'},
    {"CommitEditsW", 36, "s", 'h'},
};

// The W forms, which take UTF-16 strings, are the names that end in W.
bool IsWide(const Signature& sig) {
  const size_t length = std::strlen(sig.name);
  return length > 0 && sig.name[length - 1] == 'W';
}

// Larger than anything an export may write into its buffer, in bytes.
constexpr size_t kBufferSize = 1 << 20;

int Usage(const char* message) {
  std::fprintf(stderr, "setupaid-call: %s\n", message);
  std::fprintf(stderr,
               "usage: setupaid-call [--trace] [--dll PATH] EXPORT|#ORDINAL [ARG...]\n"
               "       setupaid-call [--dll PATH] --list\n");
  return 2;
}

template <typename Unit>
unsigned UnitValue(Unit c) {
  return static_cast<unsigned>(static_cast<typename std::make_unsigned<Unit>::type>(c));
}

template <typename Unit>
int HexDigit(Unit c) {
  const unsigned u = UnitValue(c);
  if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
  if ((u | 0x20) >= 'a' && (u | 0x20) <= 'f') return static_cast<int>((u | 0x20) - 'a' + 10);
  return -1;
}

// TEXT of @c:TEXT with its escapes replaced. \xHH takes one or two digits;
// \uHHHH, for the W forms only (wide), exactly four.
template <typename Unit>
std::basic_string<Unit> Unescape(const Unit* text, bool wide, bool* ok) {
  std::basic_string<Unit> out;
  for (const Unit* p = text; *p; ++p) {
    if (*p != Unit('\\')) {
      out += *p;
      continue;
    }
    ++p;
    switch (UnitValue(*p)) {
      case 'n':
        out += Unit('\n');
        break;
      case 'r':
        out += Unit('\r');
        break;
      case 't':
        out += Unit('\t');
        break;
      case '\\':
        out += Unit('\\');
        break;
      case '"':
        out += Unit('"');
        break;
      case 'x':
      case 'u': {
        const bool unit = *p == Unit('u');
        const int most = unit ? 4 : 2;
        int digits = 0;
        unsigned value = 0;
        for (; digits < most && p[1] && HexDigit(p[1]) >= 0; ++digits) {
          value = value * 16 + static_cast<unsigned>(HexDigit(*++p));
        }
        if ((unit && (!wide || digits != 4)) || digits == 0) {
          *ok = false;
          return out;
        }
        out += static_cast<Unit>(value);
        break;
      }
      default:
        *ok = false;
        return out;
    }
  }
  return out;
}

bool ParseKey(const char* text, uintptr_t* key) {
  struct Root {
    const char* name;
    HKEY key;
  };
  const Root roots[] = {
      {"HKCR", HKEY_CLASSES_ROOT},   {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {"HKCU", HKEY_CURRENT_USER},   {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKLM", HKEY_LOCAL_MACHINE},  {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKU", HKEY_USERS},           {"HKEY_USERS", HKEY_USERS},
      {"HKCC", HKEY_CURRENT_CONFIG}, {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
  };
  for (const Root& root : roots) {
    if (_stricmp(text, root.name) == 0) {
      *key = reinterpret_cast<uintptr_t>(root.key);
      return true;
    }
  }
  if (std::strcmp(text, "@null") == 0) {
    *key = 0;
    return true;
  }
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 0);
  if (end == text || *end) return false;
  *key = value;
  return true;
}

// Bytes and units below 0x80 alike; from 0x80 up a byte is \xHH, as ever,
// and a unit \uHHHH.
template <typename Unit>
void PrintQuoted(const char* label, const Unit* text) {
  std::printf("%s: \"", label);
  for (const Unit* p = text; *p; ++p) {
    const unsigned c = UnitValue(*p);
    if (c == '\n')
      std::printf("\\n");
    else if (c == '\r')
      std::printf("\\r");
    else if (c == '\t')
      std::printf("\\t");
    else if (c == '"' || c == '\\')
      std::printf("\\%c", c);
    else if (c >= 0x80 && sizeof(Unit) > 1)
      std::printf("\\u%04x", c);
    else if (c < 0x20 || c >= 0x7f)
      std::printf("\\x%02x", c);
    else
      std::putchar(static_cast<int>(c));
  }
  std::printf("\"\n");
}

std::string DefaultDllPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "setupaid.dll";
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + "setupaid.dll";
}

using Fn0 = uintptr_t(__stdcall*)();
using Fn1 = uintptr_t(__stdcall*)(uintptr_t);
using Fn2 = uintptr_t(__stdcall*)(uintptr_t, uintptr_t);
using Fn3 = uintptr_t(__stdcall*)(uintptr_t, uintptr_t, uintptr_t);
using Fn7 = uintptr_t(__stdcall*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                  uintptr_t);

uintptr_t Invoke(FARPROC fn, const std::vector<uintptr_t>& a) {
  switch (a.size()) {
    case 0:
      return reinterpret_cast<Fn0>(fn)();
    case 1:
      return reinterpret_cast<Fn1>(fn)(a[0]);
    case 2:
      return reinterpret_cast<Fn2>(fn)(a[0], a[1]);
    case 3:
      return reinterpret_cast<Fn3>(fn)(a[0], a[1], a[2]);
    default:
      return reinterpret_cast<Fn7>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  }
}

template <typename Unit>
bool Is(const Unit* text, const char* word) {
  for (; *word; ++text, ++word) {
    if (UnitValue(*text) != static_cast<unsigned char>(*word)) return false;
  }
  return *text == Unit(0);
}

// Calls the export with the string arguments in text (as argv holds them,
// ANSI or UTF-16; keys are always read from the ANSI argv) and prints what
// came back. Returns the exit status.
template <typename Unit>
int Call(const Signature& sig, FARPROC fn, char** keyText, Unit** text) {
  // Writable copies, since some exports change their strings in place.
  std::vector<std::basic_string<Unit>> strings;
  std::vector<bool> isNull;
  std::vector<uintptr_t> args;
  std::vector<Unit> buffer;
  strings.reserve(8);
  for (const char* k = sig.args; *k; ++k) {
    if (*k == 'b') {
      buffer.assign(kBufferSize / sizeof(Unit), Unit(0));
      args.push_back(reinterpret_cast<uintptr_t>(buffer.data()));
      continue;
    }
    const char* const ansi = *keyText++;
    const Unit* const value = *text++;
    strings.emplace_back();
    isNull.push_back(true);
    if (*k == 'k') {
      uintptr_t key = 0;
      if (!ParseKey(ansi, &key)) {
        std::fprintf(stderr, "setupaid-call: '%s' is not a key\n", ansi);
        return 2;
      }
      args.push_back(key);
      continue;
    }
    if (Is(value, "@null")) {
      args.push_back(0);
      continue;
    }
    std::basic_string<Unit>& copy = strings.back();
    copy = value;
    if (copy.compare(0, 3, std::basic_string<Unit>{Unit('@'), Unit('c'), Unit(':')}) == 0) {
      bool ok = true;
      copy = Unescape(value + 3, sizeof(Unit) > 1, &ok);
      if (!ok) {
        std::fprintf(stderr, "setupaid-call: bad escape in '%s'\n", ansi);
        return 2;
      }
    }
    isNull.back() = false;
    args.push_back(reinterpret_cast<uintptr_t>(&copy[0]));
  }
  // An export sees its strings up to their first zero, and so are they
  // compared afterwards.
  std::vector<std::basic_string<Unit>> before;
  for (const std::basic_string<Unit>& s : strings) before.emplace_back(s.c_str());

  const uintptr_t result = Invoke(fn, args);

  if (sig.result == 'v') {
    std::printf("%s: done\n", sig.name);
  } else if (sig.result == 'h' && static_cast<LONG>(result) < 0) {
    std::printf("result: %ld (0x%08lX)\n", static_cast<long>(static_cast<LONG>(result)),
                static_cast<unsigned long>(result));
  } else {
    std::printf("result: %ld\n", static_cast<long>(static_cast<LONG>(result)));
  }
  if (!buffer.empty()) PrintQuoted("buffer", buffer.data());
  for (size_t n = 0; n < strings.size(); ++n) {
    if (!isNull[n] && before[n] != strings[n].c_str()) {
      char label[32];
      std::snprintf(label, sizeof label, "argument %u now", static_cast<unsigned>(n + 1));
      PrintQuoted(label, strings[n].c_str());
    }
  }
  return 0;
}

// The command line after its first two words (the program and --trace),
// with the space before it, as the child gets it.
const wchar_t* AfterTraceOption(const wchar_t* line) {
  for (int word = 0; word < 2; ++word) {
    while (*line == L' ' || *line == L'\t') ++line;
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
      if (*line == L'"') quoted = !quoted;
    }
  }
  return line;
}

// Runs this program again without --trace, with SETUPAID_LOG naming a new
// temporary file, then copies that file to standard error and removes it.
int RunTraced() {
  wchar_t folder[MAX_PATH];
  wchar_t trace[MAX_PATH];
  wchar_t self[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"sat", 0, trace) ||
      !GetModuleFileNameW(nullptr, self, MAX_PATH)) {
    std::fprintf(stderr, "setupaid-call: no temporary file for the trace (error %lu)\n",
                 GetLastError());
    return 2;
  }
  std::wstring commandLine =
      std::wstring(L"\"") + self + L"\"" + AfterTraceOption(GetCommandLineW());
  SetEnvironmentVariableW(L"SETUPAID_LOG", trace);
  std::fflush(stdout);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  DWORD status = 2;
  if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &child)) {
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  } else {
    std::fprintf(stderr, "setupaid-call: cannot start itself (error %lu)\n", GetLastError());
  }
  SetEnvironmentVariableW(L"SETUPAID_LOG", nullptr);
  HANDLE file = CreateFileW(trace, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    char block[4096];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) {
      std::fwrite(block, 1, got, stderr);
    }
    CloseHandle(file);
  }
  std::fflush(stderr);
  DeleteFileW(trace);
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--trace") == 0) return RunTraced();
  std::string dllPath = DefaultDllPath();
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--dll") == 0) {
    dllPath = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return Usage("no export named");
  const char* what = argv[i++];

  HMODULE dll = LoadLibraryA(dllPath.c_str());
  if (!dll) {
    std::fprintf(stderr, "setupaid-call: cannot load %s (error %lu)\n", dllPath.c_str(),
                 GetLastError());
    return 2;
  }

  if (std::strcmp(what, "--list") == 0) {
    if (i != argc) return Usage("--list takes no arguments");
    for (const setupaid::ExportEntry& e : setupaid::ListExports(dll)) {
      std::printf("%3u  %s\n", e.ordinal, e.name.c_str());
    }
    return 0;
  }

  const Signature* sig = nullptr;
  if (what[0] == '#') {
    char* end = nullptr;
    unsigned long ordinal = std::strtoul(what + 1, &end, 10);
    if (end == what + 1 || *end) return Usage("an ordinal is # followed by a number");
    for (const Signature& s : kSignatures) {
      if (s.ordinal == ordinal) sig = &s;
    }
  } else {
    for (const Signature& s : kSignatures) {
      if (std::strcmp(s.name, what) == 0) sig = &s;
    }
  }
  if (!sig) {
    std::fprintf(stderr, "setupaid-call: unknown export '%s'\n", what);
    return 2;
  }
  size_t wanted = 0;
  for (const char* k = sig->args; *k; ++k) wanted += *k != 'b';
  const size_t given = static_cast<size_t>(argc - i);
  if (given != wanted) {
    char message[160];
    std::snprintf(message, sizeof message, "%s takes %u argument%s, %u given", sig->name,
                  static_cast<unsigned>(wanted), wanted == 1 ? "" : "s",
                  static_cast<unsigned>(given));
    return Usage(message);
  }

  FARPROC fn = what[0] == '#' ? GetProcAddress(dll, MAKEINTRESOURCEA(sig->ordinal))
                              : GetProcAddress(dll, sig->name);
  if (!fn) {
    std::fprintf(stderr, "setupaid-call: %s does not export '%s'\n", dllPath.c_str(), what);
    return 2;
  }

  int status = 0;
  if (IsWide(*sig)) {
    int wideCount = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    WideStartupInfo startup{0};
    if (__wgetmainargs(&wideCount, &wide, &environment, 0, &startup) < 0 || wideCount != argc) {
      std::fprintf(stderr, "setupaid-call: the command line does not split alike in UTF-16\n");
      return 2;
    }
    status = Call(*sig, fn, argv + i, wide + i);
  } else {
    status = Call(*sig, fn, argv + i, argv + i);
  }
  std::fflush(stdout);
  FreeLibrary(dll);
  return status;
}
