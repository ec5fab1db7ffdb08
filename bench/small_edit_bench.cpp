// Small edits against the floor of any crash-safe rewrite of the same bytes,
// in one process, alternating. The floor reads the file, creates a new file
// beside it with the original's DACL, writes the bytes, flushes them and
// renames the new file over the original. The edit is that of the rewrite
// benches: drop the lines that carry bench.drop.key and append the new line,
// on a file that ends with that line, so that the result is the file's own
// bytes (rewritten, as the edit drops a line and appends one) and the floor
// writes what it read.
//
//   small_edit_bench edit DIR BYTES ROUNDS [--wide] DLL...
//     a BYTES prefs.js: the floor and ordinal 14 of each DLL, ROUNDS each;
//     with --wide its W form, ordinal 27, with the arguments in UTF-16; with
//     --window from a thread that shows a window, as an installer's wizard
//   small_edit_bench walk DIR ROUNDS DLL...
//     ordinal 15 over 8 profiles of a 1 KB prefs.js, against the stand-in
//     kvstore32.dll's load and free plus 8 floors, and against its load, its
//     enumeration of the profiles and free plus 8 floors
//   small_edit_bench count DIR DLL
//     one floor and one edit of each, between named events that mark them
//     in Wine's server trace ("small-edit-mark-<n>")
//
// Prints one line per measure: the median milliseconds of each, and the
// ratio of each DLL to the floor.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exports/setupaid.h"
#include "profiles/kvstore_binding.h"
#include "support/setupaid_test.h"

using setupaid_test::NowMs;

namespace {

const char kKey[] = "bench.drop.key";
const char kNewLine[] = "user_pref(\"bench.drop.key\", 1);\n";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A prefs.js of about `bytes` bytes that ends with the edit's own line.
std::string PrefsText(size_t bytes) {
  std::string text = "// Preferences of this profile\r\n";
  const std::string last = "user_pref(\"bench.drop.key\", 1);\r\n";
  for (int i = 0; text.size() + last.size() < bytes; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "user_pref(\"browser.setting.%05d\", \"value %07d\");\r\n", i,
                  i * 7);
    text += line;
  }
  return text + last;
}

// The floor: returns false on any failure.
bool FloorRewrite(const std::wstring& path, const std::wstring& temp) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  const bool read = ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                    got == bytes.size();
  alignas(8) char descriptor[1024];
  DWORD needed = 0;
  const bool secured = GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor,
                                               sizeof descriptor, &needed);
  CloseHandle(file);
  if (!read || !secured) return false;
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  HANDLE out =
      CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool wrote =
      WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size() && FlushFileBuffers(out);
  CloseHandle(out);
  if (!wrote) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

struct Dll {
  std::string path;
  HMODULE module = nullptr;
  PFN_SearchReplaceFileLineResult edit = nullptr;
  PFN_SearchReplaceFileLineResultW editW = nullptr;
  PFN_UpdateUsersPrefsJsKVResult walk = nullptr;
};

bool Load(const char* path, Dll* dll) {
  dll->path = path;
  dll->module = LoadLibraryA(path);
  if (!dll->module) return false;
  dll->edit = reinterpret_cast<PFN_SearchReplaceFileLineResult>(
      GetProcAddress(dll->module, MAKEINTRESOURCEA(14)));
  dll->walk = reinterpret_cast<PFN_UpdateUsersPrefsJsKVResult>(
      GetProcAddress(dll->module, MAKEINTRESOURCEA(15)));
  dll->editW = reinterpret_cast<PFN_SearchReplaceFileLineResultW>(
      GetProcAddress(dll->module, MAKEINTRESOURCEA(27)));
  return dll->edit && dll->walk && dll->editW;
}

int Edit(const Dll& dll, const std::string& path) {
  char empty[4][1] = {{0}, {0}, {0}, {0}};
  return dll.edit(path.c_str(), kKey, empty[0], empty[1], empty[2], empty[3], kNewLine);
}

// The W form, with the arguments made before the clock starts, as a
// Unicode caller has them.
struct WideArguments {
  std::wstring path, key = Wide(kKey), newLine = Wide(kNewLine);
};

int EditW(const Dll& dll, const WideArguments& a) {
  wchar_t empty[4][1] = {{0}, {0}, {0}, {0}};
  return dll.editW(a.path.c_str(), a.key.c_str(), empty[0], empty[1], empty[2], empty[3],
                   a.newLine.c_str());
}

int Walk(const Dll& dll, const std::string& install) {
  char empty[4][1] = {{0}, {0}, {0}, {0}};
  return dll.walk(install.c_str(), kKey, empty[0], empty[1], empty[2], empty[3], kNewLine);
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Prints the medians of the floor and of each DLL, and each one's ratio.
void Report(const std::string& label, const std::vector<double>& floor,
            const std::vector<std::vector<double>>& dlls, const std::vector<Dll>& loaded) {
  const double f = Median(floor);
  std::printf("%s: floor_ms=%.3f", label.c_str(), f);
  for (size_t i = 0; i < dlls.size(); ++i) {
    const double d = Median(dlls[i]);
    std::printf("  %s_ms=%.3f %s_ratio=%.2f", loaded[i].path.c_str(), d, loaded[i].path.c_str(),
                d / f);
  }
  std::printf("\n");
  std::fflush(stdout);
}

bool LoadAll(int argc, char** argv, int first, std::vector<Dll>* dlls) {
  for (int i = first; i < argc; ++i) {
    Dll dll;
    if (!Load(argv[i], &dll)) {
      std::fprintf(stderr, "small_edit_bench: cannot load %s\n", argv[i]);
      return false;
    }
    // Named by its file's base name in the report.
    const size_t slash = dll.path.find_last_of("\\/");
    std::string name = dll.path.substr(slash == std::string::npos ? 0 : slash + 1);
    dll.path = name.substr(0, name.find('.'));
    dlls->push_back(dll);
  }
  return true;
}

int EditBench(const std::string& dir, size_t bytes, int rounds, bool wide, bool window,
              const std::vector<Dll>& dlls) {
  const std::string text = PrefsText(bytes);
  const std::string floorPath = dir + "\\floor.js";
  const std::wstring floorWide = Wide(floorPath), floorTemp = Wide(dir + "\\floor.js.tmp");
  std::vector<std::string> paths;
  std::vector<WideArguments> widePaths(dlls.size());
  if (!setupaid_test::WriteFileBytes(floorPath, text)) return 3;
  for (size_t i = 0; i < dlls.size(); ++i) {
    paths.push_back(dir + "\\edit" + std::to_string(i) + ".js");
    widePaths[i].path = Wide(paths[i]);
    if (!setupaid_test::WriteFileBytes(paths[i], text)) return 3;
  }
  std::vector<double> floor;
  std::vector<std::vector<double>> times(dlls.size());
  for (int round = -5; round < rounds; ++round) {  // 5 rounds of warming up
    double start = NowMs();
    if (!FloorRewrite(floorWide, floorTemp)) {
      std::fprintf(stderr, "small_edit_bench: the floor failed, error %lu\n", GetLastError());
      return 4;
    }
    if (round >= 0) floor.push_back(NowMs() - start);
    for (size_t i = 0; i < dlls.size(); ++i) {
      start = NowMs();
      const int answer = wide ? EditW(dlls[i], widePaths[i]) : Edit(dlls[i], paths[i]);
      if (round >= 0) times[i].push_back(NowMs() - start);
      if (answer != 0) {
        std::fprintf(stderr, "small_edit_bench: %s answered 0x%08X\n", dlls[i].path.c_str(),
                     static_cast<unsigned>(answer));
        return 4;
      }
    }
  }
  for (const std::string& path : paths) {
    std::string now;
    if (!setupaid_test::ReadFileBytes(path, &now) || now != text) {
      std::fprintf(stderr, "small_edit_bench: %s is not the edit\n", path.c_str());
      return 4;
    }
  }
  Report(std::to_string(bytes) + " bytes, " + std::to_string(rounds) + " rounds" +
             (wide ? ", W form" : "") + (window ? ", from a thread with a window" : ""),
         floor, times, dlls);
  return 0;
}

constexpr int kProfiles = 8;

// The stand-in's load, optionally its enumeration of the profiles as the
// walk makes it, and its free. Returns the profiles it listed.
int LibraryWork(const std::wstring& library, bool enumerate) {
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return -1;
  int listed = 0;
  setupaid::KvStoreEntries kv;
  if (enumerate && setupaid::BindKvStore(module, &kv)) {
    kv.StartupRegistry();
    DWORD registry = 0;
    if (kv.RegOpen("", &registry) == 0) {
      DWORD state = 0, key = 0;
      char name[2048];
      while (kv.RegEnumSubkeys(registry, setupaid::kProfilesRootKey, &state, name, sizeof name,
                               0) == 0) {
        if (kv.RegGetKey(registry, setupaid::kProfilesRootKey, name, &key) != 0) continue;
        DWORD size = sizeof name;
        if (kv.RegGetEntry(registry, key, "ProfileLocation", name, &size) == 0) ++listed;
      }
      kv.RegClose(registry);
    }
    kv.ShutdownRegistry();
  }
  FreeLibrary(module);
  return listed;
}

int WalkBench(const std::string& dir, int rounds, const std::vector<Dll>& dlls) {
  const std::string text = PrefsText(1024);
  // One install folder with its profiles per DLL, one for the floors.
  std::vector<std::string> installs;
  for (size_t i = 0; i <= dlls.size(); ++i) {
    const std::string install = dir + "\\walk" + std::to_string(i);
    if (!CreateDirectoryA(install.c_str(), nullptr)) return 3;
    if (!setupaid_test::InstallKvStore(install + "\\")) return 3;
    std::string list = "!nolog\r\n";
    for (int p = 0; p < kProfiles; ++p) {
      const std::string profile = install + "\\p" + std::to_string(p);
      if (!CreateDirectoryA(profile.c_str(), nullptr)) return 3;
      if (!setupaid_test::WriteFileBytes(profile + "\\prefs.js", text)) return 3;
      list += "p" + std::to_string(p) + "=" + profile + "\r\n";
    }
    if (!setupaid_test::WriteFileBytes(install + "\\kvstore.txt", list)) return 3;
    installs.push_back(install);
  }
  const std::string& floorInstall = installs.back();
  const std::wstring library = Wide(floorInstall + "\\kvstore32.dll");
  std::vector<double> loadFloor, listFloor;
  std::vector<std::vector<double>> times(dlls.size());
  for (int round = -3; round < rounds; ++round) {
    for (bool enumerate : {false, true}) {
      const double start = NowMs();
      const int listed = LibraryWork(library, enumerate);
      for (int p = 0; p < kProfiles; ++p) {
        const std::wstring prefs = Wide(floorInstall + "\\p" + std::to_string(p) + "\\prefs.js");
        if (!FloorRewrite(prefs, prefs + L".tmp")) return 4;
      }
      if (listed != (enumerate ? kProfiles : 0)) {
        std::fprintf(stderr, "small_edit_bench: the stand-in listed %d profiles\n", listed);
        return 4;
      }
      if (round >= 0) (enumerate ? listFloor : loadFloor).push_back(NowMs() - start);
    }
    for (size_t i = 0; i < dlls.size(); ++i) {
      const double start = NowMs();
      const int answer = Walk(dlls[i], installs[i]);
      if (round >= 0) times[i].push_back(NowMs() - start);
      if (answer != 0) {
        std::fprintf(stderr, "small_edit_bench: %s walk answered 0x%08X\n", dlls[i].path.c_str(),
                     static_cast<unsigned>(answer));
        return 4;
      }
    }
  }
  const std::string label = "walk over 8 profiles, " + std::to_string(rounds) + " rounds";
  Report(label + ", floor = load + 8 floors", loadFloor, times, dlls);
  Report(label + ", floor = load, listing + 8 floors", listFloor, times, dlls);
  return 0;
}

// One named event as a mark in the server trace.
void Mark(int n) {
  const std::wstring name = L"small-edit-mark-" + std::to_wstring(n);
  CloseHandle(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
}

int CountBench(const std::string& dir, const Dll& dll) {
  const std::string text = PrefsText(1024);
  const std::string floorPath = dir + "\\floor.js", editPath = dir + "\\edit.js";
  if (!setupaid_test::WriteFileBytes(floorPath, text) ||
      !setupaid_test::WriteFileBytes(editPath, text)) {
    return 3;
  }
  const std::wstring floorWide = Wide(floorPath), floorTemp = Wide(floorPath + ".tmp");
  // Warmed up first: the first call of each loads what it needs.
  if (!FloorRewrite(floorWide, floorTemp) || Edit(dll, editPath) != 0) return 4;
  Mark(1);
  FloorRewrite(floorWide, floorTemp);
  Mark(2);
  Edit(dll, editPath);
  Mark(3);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::vector<Dll> dlls;
  if (mode == "edit" && argc >= 6) {
    int first = 5;
    bool wide = false, window = false;
    for (; first < argc && argv[first][0] == '-'; ++first) {
      wide = wide || std::string(argv[first]) == "--wide";
      window = window || std::string(argv[first]) == "--window";
    }
    // An installer's wizard: a visible window of the calling thread.
    if (window &&
        !CreateWindowExA(0, "STATIC", "small edit bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                         200, 100, nullptr, nullptr, nullptr, nullptr)) {
      return 2;
    }
    if (!LoadAll(argc, argv, first, &dlls) || dlls.empty()) return 2;
    return EditBench(argv[2], std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]), wide, window,
                     dlls);
  }
  if (mode == "walk" && argc >= 5) {
    if (!LoadAll(argc, argv, 4, &dlls)) return 2;
    return WalkBench(argv[2], std::atoi(argv[3]), dlls);
  }
  if (mode == "count" && argc == 4) {
    if (!LoadAll(argc, argv, 3, &dlls)) return 2;
    return CountBench(argv[2], dlls[0]);
  }
  std::fprintf(stderr,
               "usage: small_edit_bench edit DIR BYTES ROUNDS [--wide] [--window] DLL...\n"
               "       small_edit_bench walk DIR ROUNDS DLL...\n"
               "       small_edit_bench count DIR DLL\n");
  return 2;
}
