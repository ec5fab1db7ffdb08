// CommitEdits: drops every original that the journal in a folder holds,
// keeping the edits.
#include <windows.h>

#include "rollback/edit_journal.h"
#include "trace/trace.h"

extern "C" long __stdcall CommitEdits(const char* journalFolder) noexcept {
  setupaid::TraceCall trace("CommitEdits", "p:journalFolder", journalFolder);
  return trace.Result(
      static_cast<long>(HRESULT_FROM_WIN32(setupaid::PlayBackEdits(journalFolder, false))));
}

extern "C" long __stdcall CommitEditsW(const wchar_t* journalFolder) noexcept {
  setupaid::TraceCall trace("CommitEditsW", "P:journalFolder", journalFolder);
  return trace.Result(
      static_cast<long>(HRESULT_FROM_WIN32(setupaid::PlayBackEdits(journalFolder, false))));
}
