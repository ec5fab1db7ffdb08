/* A stand-in for the Windows SDK's windows.h, which this machine lacks: the
 * types that setupaid.h uses and the few kernel32 functions of
 * msvc_link_test.c, declared as the SDK declares them. MinGW's headers do not
 * serve the MSVC target. */
#ifndef SETUPAID_TEST_WINDOWS_H
#define SETUPAID_TEST_WINDOWS_H

/* The SDK's C runtime headers give C its wchar_t, as unsigned short. */
#ifndef __cplusplus
typedef unsigned short wchar_t;
#endif
typedef long LONG;
typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;
typedef struct HINSTANCE__* HMODULE;
typedef struct HKEY__* HKEY;
typedef int(__stdcall* FARPROC)(void);

#define NULL ((void*)0)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define HKEY_CURRENT_USER ((HKEY)(unsigned long)0x80000001)

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD handle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* buffer, DWORD bytes,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) HMODULE __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);

#endif
