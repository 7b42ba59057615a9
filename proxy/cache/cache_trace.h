// Inside QKProxyCache: its trace lines.
#pragma once
#include <cstdarg>
#include <string>

namespace qkcache {

// Room for one line, terminator included.
inline constexpr size_t kTraceBufferSize = 1024;

// Formats a line (printf with the platform's forms) and cuts it to fit
// kTraceBufferSize, keeping its line break.
std::string FormatTraceLine(const char* format, va_list args);

// Formats and writes one line through QKTracefile::Trace("%hs", ...).
void PSCacheTrace(const char* format, ...);

}  // namespace qkcache
