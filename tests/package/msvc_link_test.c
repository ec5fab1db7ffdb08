/* A program built as an MSVC toolchain builds one: compiled for the MSVC ABI,
 * 32-bit or 64-bit, from the packaged setupaid.h, linked by lld-link at its
 * default options (for a 32-bit image, /SAFESEH) against the packaged
 * setupaid.lib of its width, and run with that width's DLL beside it. Without the SDK's C runtime it has its own
 * entry and writes with WriteFile. It prints every answer it got and exits 0
 * only when all are right. */
#include <windows.h>

#include "setupaid.h"

/* The import slots by their names, as a dllimport declaration refers to
 * them: decorated for x86, plain for x64, which has no stdcall. lld-link
 * makes them from the library's short entries, and the loader fills each
 * with the export's address. */
#ifdef _WIN64
extern void* imp_direxist __asm__("__imp_direxist");
extern void* imp_ExtractPath __asm__("__imp_ExtractPath");
extern void* imp_RegDeleteNameDefault __asm__("__imp_RegDeleteNameDefault");
#else
extern void* imp_direxist __asm__("__imp__direxist@4");
extern void* imp_ExtractPath __asm__("__imp__ExtractPath@8");
extern void* imp_RegDeleteNameDefault __asm__("__imp__RegDeleteNameDefault@8");
#endif

static int failures;

static void Print(const char* text) {
  DWORD length = 0, written;
  while (text[length]) ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, NULL);
}

static void Check(const char* what, int right) {
  Print(what);
  Print(right ? ": right\r\n" : ": WRONG\r\n");
  if (!right) ++failures;
}

static int Same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

void __stdcall Start(void) {
  HMODULE dll = GetModuleHandleA("setupaid.dll");
  char value[32];
  int i;
  Check("setupaid.dll is loaded", dll != NULL);
  if (!dll) ExitProcess(1);
  Check("slot of direxist", imp_direxist == (void*)GetProcAddress(dll, "direxist"));
  Check("slot of ExtractPath", imp_ExtractPath == (void*)GetProcAddress(dll, "ExtractPath"));
  Check("slot of RegDeleteNameDefault",
        imp_RegDeleteNameDefault == (void*)GetProcAddress(dll, "RegDeleteNameDefault"));
  if (failures) ExitProcess(1);

  Check("direxist(C:\\windows) is 1", direxist("C:\\windows") == 1);
  Check("direxist(C:\\no such directory) is 0", direxist("C:\\no such directory") == 0);
  for (i = 0; i < (int)sizeof value; ++i) value[i] = 'z';
  Check("ExtractPath counts 11",
        ExtractPath("user_pref(\"mail.directory\", \"C:\\\\Mail\\\\Box\");", value) == 11);
  value[sizeof value - 1] = '\0';
  Check("ExtractPath gives C:\\Mail\\Box", Same(value, "C:\\Mail\\Box"));
  Check("RegDeleteNameDefault(a missing key) is 2",
        RegDeleteNameDefault(HKEY_CURRENT_USER, "Software\\setupaid package test\\absent") == 2);
  Print(failures ? "FAILED\r\n" : "all right\r\n");
  ExitProcess(failures ? 1 : 0);
}
