#include <windows.h>

// The library has no set-up or tear-down of its own.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
