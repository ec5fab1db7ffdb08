/* setupaid.dll: helpers that an installer loads and calls one at a time.
 *
 * Every export uses the stdcall convention (the callee pops its arguments)
 * and is exported under its plain name at a fixed ordinal (in brackets).
 * Strings are zero-terminated ANSI strings owned by the caller; the W forms
 * (ordinals 16 to 28) take UTF-16 strings, and ordinals 29 to 32 are
 * custom actions for Windows Installer. Hosts that
 * load the DLL at run time use the PFN_ typedefs with GetProcAddress. The
 * same header serves the 32-bit and the 64-bit DLL, for MinGW and MSVC
 * compilers, in C and C++. */
#ifndef SETUPAID_H
#define SETUPAID_H

/* The version of setupaid.dll that this header describes, as 0xMMmmpp
 * (major, minor, patch) and as text; the DLL's file version is the same,
 * with a fourth number 0. A host that takes the DLL from elsewhere compares
 * the two at run time (docs/exports.md, "Which version"). */
#define SETUPAID_VERSION 0x010100
#define SETUPAID_VERSION_TEXT "1.1.0"

/* No Windows header is needed, before or after this one: the types below
 * are the Windows ones spelled out. HKEY is struct HKEY__* (windows.h makes
 * it so unless NO_STRICT is defined), LONG is long (32 bits on Windows, 64-bit
 * too), and WCHAR is wchar_t, which C has as unsigned short. */
struct HKEY__;
#if defined(__cplusplus) && (!defined(_MSC_VER) || defined(_NATIVE_WCHAR_T_DEFINED))
#define SETUPAID_WCHAR wchar_t
#else
#define SETUPAID_WCHAR unsigned short
#endif

/* The exports never throw; C++ definitions carry noexcept, which every
 * declaration must then repeat. */
#ifdef __cplusplus
#define SETUPAID_NOEXCEPT noexcept
#else
#define SETUPAID_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* [1] Drops the lines that carry lineKey and appends newLine, plainly or under
 * a line or file condition, holding the file's edit lock against other
 * rewrites of it meanwhile. Lower-cases arguments 3 to 6 in place. Ends the
 * process with exit status 1 when the file cannot be read or rewritten; see
 * SearchReplaceFileLineResult [14] for a form that reports instead. */
void __stdcall SearchReplaceFileLine(const char* filePath, const char* lineKey, char* lineCondition,
                                     char* lineConditionMode, char* fileCondition,
                                     char* fileConditionMode,
                                     const char* newLine) SETUPAID_NOEXCEPT;
typedef void(__stdcall* PFN_SearchReplaceFileLine)(const char*, const char*, char*, char*, char*,
                                                   char*, const char*);

/* [2] Applies SearchReplaceFileLine to the prefs.js of every profile in the
 * version registry found through installDir\kvstore32.dll. Returns 0 (done,
 * or no library), 1 (an entry of the library is missing) or 2 (the registry
 * would not open). */
int __stdcall UpdateUsersPrefsJsKV(const char* installDir, const char* lineKey, char* lineCondition,
                                   char* lineConditionMode, char* fileCondition,
                                   char* fileConditionMode, const char* newLine) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_UpdateUsersPrefsJsKV)(const char*, const char*, char*, char*, char*,
                                                 char*, const char*);

/* [3] 1 for about one machine in five (seeded from the clock), else 0. */
int __stdcall QueryTavrelInstall(void) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_QueryTavrelInstall)(void);

/* [4] 1 when the path names an existing file or directory, else 0. */
int __stdcall direxist(const char* probePath) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_direxist)(const char*);

/* [5] 1 when the path or pattern matches a plain or hidden file, or a hidden
 * directory; non-hidden system files and directories do not count. */
int __stdcall fileexist(const char* probePattern) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_fileexist)(const char*);

/* [6] Seconds since 1970-01-01 00:00:00 UTC, or -1 outside 1970 to 2038. */
int __stdcall GetTime(void) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_GetTime)(void);

/* [7] Runs commandLine and returns 1 once it has ended, serving the calling
 * thread's messages meanwhile; 0 when it cannot be started. */
int __stdcall WinSpawn(char* commandLine) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_WinSpawn)(char*);

/* [8] Copies the quoted value after the first comma of sourceLine into
 * valueBuffer, a doubled backslash becoming one. Returns the count copied;
 * writes nothing when it is 0. */
int __stdcall ExtractPath(const char* sourceLine, char* valueBuffer) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_ExtractPath)(const char*, char*);

/* [9] Puts the value of the first line mentioning "mail.directory" in
 * prefsPath into valueBuffer (at least 4094 bytes), or the empty string.
 * Always returns 0. */
int __stdcall GetMailPath(const char* prefsPath, char* valueBuffer) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_GetMailPath)(const char*, char*);

/* [10] Loads the module, calls its DllRegisterServer once and unloads it.
 * A full path is loaded with its own folder and System32 searched for its
 * DLLs (never the host's folder); a name or relative path in the standard
 * search order. Returns 1 when it cannot be loaded, else 0. */
int __stdcall RegisterDll16(const char* modulePath) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_RegisterDll16)(const char*);

/* [11] As RegisterDll16, with the search for dependencies starting in the
 * module's own directory. */
int __stdcall RegisterDll32(const char* modulePath) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_RegisterDll32)(const char*);

/* [12] Gives rootKey\targetSubkey the DACL of rootKey\sourceSubkey. Returns
 * 0 or the Win32 code of the first step that failed. */
long __stdcall UpdateRegSecurity(struct HKEY__* rootKey, const char* sourceSubkey,
                                 const char* targetSubkey) SETUPAID_NOEXCEPT;
typedef long(__stdcall* PFN_UpdateRegSecurity)(struct HKEY__*, const char*, const char*);

/* [13] Deletes the default value of rootKey\subkey when it is an empty
 * string. Returns 0 or the Win32 code of the step that failed. */
long __stdcall RegDeleteNameDefault(struct HKEY__* rootKey, const char* subkey) SETUPAID_NOEXCEPT;
typedef long(__stdcall* PFN_RegDeleteNameDefault)(struct HKEY__*, const char*);

/* [14] SearchReplaceFileLine, with the same arguments, effects and
 * lower-casing, that never ends the process: returns 0 when the file was
 * rewritten, or HRESULT_FROM_WIN32 of the failure's Win32 code (a negative
 * value), with the file as it was. */
int __stdcall SearchReplaceFileLineResult(const char* filePath, const char* lineKey,
                                          char* lineCondition, char* lineConditionMode,
                                          char* fileCondition, char* fileConditionMode,
                                          const char* newLine) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_SearchReplaceFileLineResult)(const char*, const char*, char*, char*,
                                                        char*, char*, const char*);

/* [15] UpdateUsersPrefsJsKV through SearchReplaceFileLineResult: a profile
 * whose prefs.js cannot be rewritten is left as it was and the walk goes on
 * to the others. Returns 0, 1 or 2 as UpdateUsersPrefsJsKV does, or, when a
 * profile failed, HRESULT_FROM_WIN32 of the first failure's Win32 code (a
 * negative value); when kvstore32.dll cannot be loaded, HRESULT_FROM_WIN32
 * of the loader's error. */
int __stdcall UpdateUsersPrefsJsKVResult(const char* installDir, const char* lineKey,
                                         char* lineCondition, char* lineConditionMode,
                                         char* fileCondition, char* fileConditionMode,
                                         const char* newLine) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_UpdateUsersPrefsJsKVResult)(const char*, const char*, char*, char*,
                                                       char*, char*, const char*);

/* The W forms [16] to [28]: each export that takes or gives a string has a
 * twin whose strings are UTF-16 (wchar_t), with the same arguments,
 * results and effects, but that the line edits [16], [17], [27] and [28]
 * leave arguments 3 to 6 unchanged (they lower-case copies of their own).
 * Paths pass through no code page. The texts of the
 * line edits are matched and written in the file's encoding: units in a
 * UTF-16LE file, UTF-8 in a file with the UTF-8 mark or none.
 * GetMailPathW decodes the value from UTF-8 (from the ANSI code page where
 * it is no UTF-8) and writes at most 4094 units and a zero. */
void __stdcall SearchReplaceFileLineW(const SETUPAID_WCHAR* filePath, const SETUPAID_WCHAR* lineKey,
                                      SETUPAID_WCHAR* lineCondition,
                                      SETUPAID_WCHAR* lineConditionMode,
                                      SETUPAID_WCHAR* fileCondition,
                                      SETUPAID_WCHAR* fileConditionMode,
                                      const SETUPAID_WCHAR* newLine) SETUPAID_NOEXCEPT;
typedef void(__stdcall* PFN_SearchReplaceFileLineW)(const SETUPAID_WCHAR*, const SETUPAID_WCHAR*,
                                                    SETUPAID_WCHAR*, SETUPAID_WCHAR*,
                                                    SETUPAID_WCHAR*, SETUPAID_WCHAR*,
                                                    const SETUPAID_WCHAR*);
int __stdcall UpdateUsersPrefsJsKVW(const SETUPAID_WCHAR* installDir, const SETUPAID_WCHAR* lineKey,
                                    SETUPAID_WCHAR* lineCondition,
                                    SETUPAID_WCHAR* lineConditionMode,
                                    SETUPAID_WCHAR* fileCondition,
                                    SETUPAID_WCHAR* fileConditionMode,
                                    const SETUPAID_WCHAR* newLine) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_UpdateUsersPrefsJsKVW)(const SETUPAID_WCHAR*, const SETUPAID_WCHAR*,
                                                  SETUPAID_WCHAR*, SETUPAID_WCHAR*, SETUPAID_WCHAR*,
                                                  SETUPAID_WCHAR*, const SETUPAID_WCHAR*);
int __stdcall direxistW(const SETUPAID_WCHAR* probePath) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_direxistW)(const SETUPAID_WCHAR*);
int __stdcall fileexistW(const SETUPAID_WCHAR* probePattern) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_fileexistW)(const SETUPAID_WCHAR*);
int __stdcall WinSpawnW(SETUPAID_WCHAR* commandLine) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_WinSpawnW)(SETUPAID_WCHAR*);
int __stdcall ExtractPathW(const SETUPAID_WCHAR* sourceLine,
                           SETUPAID_WCHAR* valueBuffer) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_ExtractPathW)(const SETUPAID_WCHAR*, SETUPAID_WCHAR*);
int __stdcall GetMailPathW(const SETUPAID_WCHAR* prefsPath,
                           SETUPAID_WCHAR* valueBuffer) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_GetMailPathW)(const SETUPAID_WCHAR*, SETUPAID_WCHAR*);
int __stdcall RegisterDll16W(const SETUPAID_WCHAR* modulePath) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_RegisterDll16W)(const SETUPAID_WCHAR*);
int __stdcall RegisterDll32W(const SETUPAID_WCHAR* modulePath) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_RegisterDll32W)(const SETUPAID_WCHAR*);
long __stdcall UpdateRegSecurityW(struct HKEY__* rootKey, const SETUPAID_WCHAR* sourceSubkey,
                                  const SETUPAID_WCHAR* targetSubkey) SETUPAID_NOEXCEPT;
typedef long(__stdcall* PFN_UpdateRegSecurityW)(struct HKEY__*, const SETUPAID_WCHAR*,
                                                const SETUPAID_WCHAR*);
long __stdcall RegDeleteNameDefaultW(struct HKEY__* rootKey,
                                     const SETUPAID_WCHAR* subkey) SETUPAID_NOEXCEPT;
typedef long(__stdcall* PFN_RegDeleteNameDefaultW)(struct HKEY__*, const SETUPAID_WCHAR*);
int __stdcall SearchReplaceFileLineResultW(
    const SETUPAID_WCHAR* filePath, const SETUPAID_WCHAR* lineKey, SETUPAID_WCHAR* lineCondition,
    SETUPAID_WCHAR* lineConditionMode, SETUPAID_WCHAR* fileCondition,
    SETUPAID_WCHAR* fileConditionMode, const SETUPAID_WCHAR* newLine) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_SearchReplaceFileLineResultW)(const SETUPAID_WCHAR*,
                                                         const SETUPAID_WCHAR*, SETUPAID_WCHAR*,
                                                         SETUPAID_WCHAR*, SETUPAID_WCHAR*,
                                                         SETUPAID_WCHAR*, const SETUPAID_WCHAR*);
int __stdcall UpdateUsersPrefsJsKVResultW(
    const SETUPAID_WCHAR* installDir, const SETUPAID_WCHAR* lineKey, SETUPAID_WCHAR* lineCondition,
    SETUPAID_WCHAR* lineConditionMode, SETUPAID_WCHAR* fileCondition,
    SETUPAID_WCHAR* fileConditionMode, const SETUPAID_WCHAR* newLine) SETUPAID_NOEXCEPT;
typedef int(__stdcall* PFN_UpdateUsersPrefsJsKVResultW)(const SETUPAID_WCHAR*,
                                                        const SETUPAID_WCHAR*, SETUPAID_WCHAR*,
                                                        SETUPAID_WCHAR*, SETUPAID_WCHAR*,
                                                        SETUPAID_WCHAR*, const SETUPAID_WCHAR*);

/* The Windows Installer custom actions [29] to [32]: type-1 actions (the DLL
 * in the Binary table), each UINT __stdcall Entry(MSIHANDLE), with or without
 * impersonation. [29] and [30] are deferred actions whose CustomActionData
 * holds the seven arguments of [16] or [17], separated by tabs (exactly six);
 * they edit as [27] and [28] do, keep each file's original (bytes, DACL,
 * attributes) for the install before it is replaced, and return
 * ERROR_INSTALL_FAILURE (1603) after any failure, once every profile has been
 * tried. [31], the rollback action, restores the kept originals, newest
 * first; [32], the commit action, deletes them. Each logs one line per file
 * or profile to the install's log. msi.dll is not imported: it is found when
 * one of these runs. SETUPAID_MSIHANDLE is msi.h's MSIHANDLE. */
#define SETUPAID_MSIHANDLE unsigned long
unsigned int __stdcall MsiSearchReplaceFileLine(SETUPAID_MSIHANDLE install) SETUPAID_NOEXCEPT;
unsigned int __stdcall MsiUpdateUsersPrefsJsKV(SETUPAID_MSIHANDLE install) SETUPAID_NOEXCEPT;
unsigned int __stdcall MsiRollbackEdits(SETUPAID_MSIHANDLE install) SETUPAID_NOEXCEPT;
unsigned int __stdcall MsiCommitEdits(SETUPAID_MSIHANDLE install) SETUPAID_NOEXCEPT;
typedef unsigned int(__stdcall* PFN_MsiCustomAction)(SETUPAID_MSIHANDLE);

#ifdef __cplusplus
}
#endif

#endif /* SETUPAID_H */
