// Diagnostic lines of the HTTP code. The program points the sink at its trace
// file; with no sink, or at trace level 0, nothing is written.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qk::http {

// Error and outcome lines are written above level 0, detail lines from 100.
inline constexpr unsigned kTraceError = 1;
inline constexpr unsigned kTraceDetail = 100;

using TraceSink = std::function<void(std::string_view line)>;

void SetTraceSink(TraceSink sink);
void SetTraceLevel(unsigned level);
unsigned TraceLevel();
bool TraceEnabled(unsigned minLevel);

// Writes the text when the trace level is at least minLevel.
void Trace(unsigned minLevel, std::string_view text);
// printf-style form of Trace.
void TraceF(unsigned minLevel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The lines of a hex dump: 16 bytes a line, "    <hex>    |<text>|\n".
std::string HexDump(std::string_view data);
// Writes HexDump(data) as error lines.
void TraceHexDump(std::string_view data);

}  // namespace qk::http
