/* A stand-in for the Windows SDK's windows.h, which this machine lacks: the
 * few types, constants and kernel32 functions of msvc_link_test.c, declared
 * as the SDK declares them, for x86 and x64. MinGW's headers do not serve the
 * MSVC targets; setupaid.h needs no Windows header. */
#ifndef SETUPAID_TEST_WINDOWS_H
#define SETUPAID_TEST_WINDOWS_H

typedef long LONG;
#ifdef _WIN64
typedef unsigned __int64 ULONG_PTR;
#else
typedef unsigned long ULONG_PTR;
#endif
typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;
typedef struct HINSTANCE__* HMODULE;
typedef struct HKEY__* HKEY;
typedef int(__stdcall* FARPROC)(void);

#define NULL ((void*)0)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
/* Sign-extended in a 64-bit program, as the SDK makes it. */
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD handle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* buffer, DWORD bytes,
                                               DWORD* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) HMODULE __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);

#endif
