/* A program built as an installer author builds one: from the packaged
 * setupaid.h, linked against one of the packaged import libraries, and run
 * with the packaged DLL beside it. It calls exports through the import
 * library, prints every answer it got, and exits 0 only when all are right. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include "setupaid.h"

/* The import slots by their names, as a dllimport declaration refers to
 * them: decorated in a 32-bit build, plain in a 64-bit one, which has no
 * stdcall. The loader fills each with the export's address. */
#ifdef _WIN64
extern void* imp_direxist __asm__("__imp_direxist");
extern void* imp_GetTime __asm__("__imp_GetTime");
extern void* imp_ExtractPath __asm__("__imp_ExtractPath");
extern void* imp_RegDeleteNameDefault __asm__("__imp_RegDeleteNameDefault");
#else
extern void* imp_direxist __asm__("__imp__direxist@4");
extern void* imp_GetTime __asm__("__imp__GetTime@0");
extern void* imp_ExtractPath __asm__("__imp__ExtractPath@8");
extern void* imp_RegDeleteNameDefault __asm__("__imp__RegDeleteNameDefault@8");
#endif

static int failures;

static void check(const char* name, long got, long expected) {
  printf("%s: %ld%s\n", name, got, got == expected ? "" : " (wrong)");
  if (got != expected) {
    printf("  expected %ld\n", expected);
    ++failures;
  }
}

/* Cuts a path at its last backslash, leaving its directory; 0 when it has none. */
static int CutAtLastBackslash(char* path) {
  char* last = strrchr(path, '\\');
  if (!last) return 0;
  *last = '\0';
  return 1;
}

int main(void) {
  char ownDir[MAX_PATH] = "";
  char dllDir[MAX_PATH] = "";
  HMODULE dll = GetModuleHandleA("setupaid.dll");
  if (!dll || !GetModuleFileNameA(NULL, ownDir, MAX_PATH) ||
      !GetModuleFileNameA(dll, dllDir, MAX_PATH) || !CutAtLastBackslash(ownDir) ||
      !CutAtLastBackslash(dllDir)) {
    printf("setupaid.dll is not loaded: %lu\n", GetLastError());
    return 1;
  }
  /* The packaged copy beside the program, not one found elsewhere. */
  printf("loaded from %s\n", dllDir);
  check("setupaid.dll beside the program", lstrcmpiA(ownDir, dllDir) == 0, 1);

  /* Each slot holds what the DLL exports under the plain name. Wine loads a
   * program whose import names no export, and fills the slot with a stub
   * that stops the program in the debugger when called; so nothing is
   * called through a wrong slot. */
  const struct {
    const char* name;
    void* slot;
  } slots[] = {
      {"direxist", imp_direxist},
      {"GetTime", imp_GetTime},
      {"ExtractPath", imp_ExtractPath},
      {"RegDeleteNameDefault", imp_RegDeleteNameDefault},
  };
  for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) {
    char label[64];
    snprintf(label, sizeof label, "slot of %s is the export", slots[i].name);
    check(label, slots[i].slot == (void*)GetProcAddress(dll, slots[i].name), 1);
  }
  if (failures) {
    printf("FAILED\n");
    return 1;
  }

  check("direxist(own directory)", direxist(ownDir), 1);

  const int gotTime = GetTime();
  const long now = (long)time(NULL);
  printf("GetTime(): %d, time(): %ld\n", gotTime, now);
  check("GetTime() within a second of time()", labs(gotTime - now) <= 1, 1);

  char value[32];
  memset(value, 'z', sizeof value);
  check("ExtractPath count",
        ExtractPath("user_pref(\"mail.directory\", \"C:\\\\Mail\\\\Box\");", value), 11);
  value[sizeof value - 1] = '\0';
  printf("ExtractPath value: %s\n", value);
  check("ExtractPath value is C:\\Mail\\Box", strcmp(value, "C:\\Mail\\Box") == 0, 1);

  /* A key nobody makes; absent before the call, so the call must say so. */
  const char* missing = "Software\\setupaid package test\\absent";
  HKEY key = NULL;
  check("test key absent", RegOpenKeyExA(HKEY_CURRENT_USER, missing, 0, KEY_READ, &key),
        ERROR_FILE_NOT_FOUND);
  if (key) RegCloseKey(key);
  check("RegDeleteNameDefault(missing key)", RegDeleteNameDefault(HKEY_CURRENT_USER, missing),
        ERROR_FILE_NOT_FOUND);

  printf("%s\n", failures ? "FAILED" : "all right");
  return failures ? 1 : 0;
}
