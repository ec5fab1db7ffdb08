// The lines of the opt-in trace, built as UTF-8 bytes: a stamp (UTC time to
// the millisecond, process and thread ids, the export's name), then the
// event's words and values. No Windows header; trace/trace.cpp reads the
// clock and appends the lines.
#ifndef SETUPAID_TRACE_FORMAT_H
#define SETUPAID_TRACE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buffers/byte_buffer.h"

namespace setupaid {

// Texts longer than this many characters are cut, with their full length.
constexpr size_t kTraceTextCut = 80;

// When and where a line was made.
struct TraceStamp {
  unsigned year, month, day, hour, minute, second, millisecond;
  unsigned long processId, threadId;
};

// Starts a line: "2026-12-25T18:01:02.345Z pid=12 tid=34 NAME:". Returns
// false when no memory is left; every Append below does the same.
bool BeginTraceLine(ByteBuffer& line, const TraceStamp& stamp, std::string_view source);

// " " and the bytes as they are: a word of the event, ASCII.
bool AppendTraceWord(ByteBuffer& line, std::string_view word);

// ` name="TEXT"`, the text in UTF-8 with \" \\ \r \n \t and \xHH for the
// other control characters. A whole text (paths) is written in full; any
// other text longer than kTraceTextCut characters is cut there and followed
// by `... (N chars)`, N its full length. A null text is ` name=null`.
bool AppendTraceText(ByteBuffer& line, std::string_view name, const char16_t* text, bool whole);
// The same for UTF-8 bytes (or ASCII): invalid bytes are shown as \xHH.
bool AppendTraceUtf8(ByteBuffer& line, std::string_view name, const char* text, bool whole);

// ` name=123` and ` name=-5`.
bool AppendTraceNumber(ByteBuffer& line, std::string_view name, long long value);
// ` name=0x0000ABCD`: eight hex digits at least.
bool AppendTraceHex(ByteBuffer& line, std::string_view name, unsigned long long value);
// ` name=1.234ms`, from microseconds.
bool AppendTraceDuration(ByteBuffer& line, std::string_view name, unsigned long long micros);

// Ends the line with CR LF.
bool EndTraceLine(ByteBuffer& line);

// The counted characters of a UTF-16 text (a surrogate pair is one).
size_t TraceCharacters(const char16_t* text);

}  // namespace setupaid

#endif  // SETUPAID_TRACE_FORMAT_H
