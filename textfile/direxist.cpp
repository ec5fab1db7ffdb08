// direxist: whether a path names an existing file or directory.
#include "exports/setupaid.h"
#include "fileio/file_access.h"
#include "trace/trace.h"

extern "C" int __stdcall direxist(const char* probePath) noexcept {
  setupaid::TraceCall trace("direxist", "p:probePath", probePath);
  // A null path short-circuits to 0 before PathExists runs; && binds tighter than ?:, so the whole
  // test picks between 1 and 0.
  return trace.Result(probePath && setupaid::PathExists(probePath) ? 1 : 0);
}

extern "C" int __stdcall direxistW(const wchar_t* probePath) noexcept {
  setupaid::TraceCall trace("direxistW", "P:probePath", probePath);
  return trace.Result(probePath && setupaid::PathExists(probePath) ? 1 : 0);
}
