// setupaid-call: loads setupaid.dll and calls one export from the command line.
//
//   setupaid-call [--dll PATH] EXPORT [ARG...]
//   setupaid-call [--dll PATH] --list
//
// EXPORT is a name or #ordinal. A string argument is passed as written, in a
// writable copy; @null passes a null pointer; @c:TEXT passes TEXT with the C
// escapes \n \r \t \\ \" and \xHH. A key argument is HKCR, HKCU, HKLM, HKU,
// HKCC, a number (a raw handle value) or @null. The exports that fill a
// buffer get one from the tool, which prints it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pe_image.h"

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
};

// Larger than anything an export may write into its buffer.
constexpr size_t kBufferSize = 1 << 20;

int Usage(const char* message) {
  std::fprintf(stderr, "setupaid-call: %s\n", message);
  std::fprintf(stderr,
               "usage: setupaid-call [--dll PATH] EXPORT|#ORDINAL [ARG...]\n"
               "       setupaid-call [--dll PATH] --list\n");
  return 2;
}

std::string Unescape(const char* text, bool* ok) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '\\') {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        char hex[3] = {0, 0, 0};
        for (int i = 0; i < 2 && std::strchr("0123456789abcdefABCDEF", p[1]) && p[1]; ++i) hex[i] = *++p;
        if (!hex[0]) {
          *ok = false;
          return out;
        }
        out += static_cast<char>(std::strtoul(hex, nullptr, 16));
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
      {"HKCR", HKEY_CLASSES_ROOT}, {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {"HKCU", HKEY_CURRENT_USER}, {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKLM", HKEY_LOCAL_MACHINE}, {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKU", HKEY_USERS}, {"HKEY_USERS", HKEY_USERS},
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

void PrintQuoted(const char* label, const char* text) {
  std::printf("%s: \"", label);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '\n') std::printf("\\n");
    else if (*p == '\r') std::printf("\\r");
    else if (*p == '\t') std::printf("\\t");
    else if (*p == '"' || *p == '\\') std::printf("\\%c", *p);
    else if (*p < 0x20 || *p >= 0x7f) std::printf("\\x%02x", *p);
    else std::putchar(*p);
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
using Fn7 = uintptr_t(__stdcall*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                  uintptr_t, uintptr_t);

uintptr_t Invoke(FARPROC fn, const std::vector<uintptr_t>& a) {
  switch (a.size()) {
    case 0: return reinterpret_cast<Fn0>(fn)();
    case 1: return reinterpret_cast<Fn1>(fn)(a[0]);
    case 2: return reinterpret_cast<Fn2>(fn)(a[0], a[1]);
    case 3: return reinterpret_cast<Fn3>(fn)(a[0], a[1], a[2]);
    default: return reinterpret_cast<Fn7>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  }
}

}  // namespace

int main(int argc, char** argv) {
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

  // Writable copies, since some exports change their strings in place.
  std::vector<std::vector<char>> strings;
  std::vector<bool> isNull;
  std::vector<uintptr_t> args;
  std::vector<char> buffer;
  strings.reserve(8);
  for (const char* k = sig->args; *k; ++k) {
    if (*k == 'b') {
      buffer.assign(kBufferSize, 0);
      args.push_back(reinterpret_cast<uintptr_t>(buffer.data()));
      continue;
    }
    const char* text = argv[i++];
    if (*k == 'k') {
      uintptr_t key = 0;
      if (!ParseKey(text, &key)) {
        std::fprintf(stderr, "setupaid-call: '%s' is not a key\n", text);
        return 2;
      }
      args.push_back(key);
      strings.emplace_back();
      isNull.push_back(true);
      continue;
    }
    if (std::strcmp(text, "@null") == 0) {
      strings.emplace_back();
      isNull.push_back(true);
      args.push_back(0);
      continue;
    }
    std::string value = text;
    if (std::strncmp(text, "@c:", 3) == 0) {
      bool ok = true;
      value = Unescape(text + 3, &ok);
      if (!ok) {
        std::fprintf(stderr, "setupaid-call: bad escape in '%s'\n", text);
        return 2;
      }
    }
    strings.emplace_back(value.begin(), value.end());
    strings.back().push_back('\0');
    isNull.push_back(false);
    args.push_back(reinterpret_cast<uintptr_t>(strings.back().data()));
  }
  std::vector<std::string> before;
  for (const std::vector<char>& s : strings) before.emplace_back(s.empty() ? "" : s.data());

  const uintptr_t result = Invoke(fn, args);

  if (sig->result == 'v') {
    std::printf("%s: done\n", sig->name);
  } else if (sig->result == 'h' && static_cast<LONG>(result) < 0) {
    std::printf("result: %ld (0x%08lX)\n", static_cast<long>(static_cast<LONG>(result)),
                static_cast<unsigned long>(result));
  } else {
    std::printf("result: %ld\n", static_cast<long>(static_cast<LONG>(result)));
  }
  if (!buffer.empty()) PrintQuoted("buffer", buffer.data());
  for (size_t n = 0; n < strings.size(); ++n) {
    if (!isNull[n] && before[n] != strings[n].data()) {
      char label[32];
      std::snprintf(label, sizeof label, "argument %u now", static_cast<unsigned>(n + 1));
      PrintQuoted(label, strings[n].data());
    }
  }
  std::fflush(stdout);
  FreeLibrary(dll);
  return 0;
}
