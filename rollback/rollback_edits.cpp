// RollbackEdits: puts back every file that the journal in a folder holds,
// newest first.
#include <windows.h>

#include "rollback/edit_journal.h"
#include "trace/trace.h"

extern "C" long __stdcall RollbackEdits(const char* journalFolder) noexcept {
  setupaid::TraceCall trace("RollbackEdits", "p:journalFolder", journalFolder);
  return trace.Result(
      static_cast<long>(HRESULT_FROM_WIN32(setupaid::PlayBackEdits(journalFolder, true))));
}

extern "C" long __stdcall RollbackEditsW(const wchar_t* journalFolder) noexcept {
  setupaid::TraceCall trace("RollbackEditsW", "P:journalFolder", journalFolder);
  return trace.Result(
      static_cast<long>(HRESULT_FROM_WIN32(setupaid::PlayBackEdits(journalFolder, true))));
}
