/*
 * Text is formatted in full, cut to 1023 characters if longer, then passed on as an argument, so a
 * percent sign in a URL is not read as a format.
 */
#include "cache_trace.h"

#include "QKTrace.h"

namespace qkcache {

std::string FormatTraceLine(const char* format, va_list args) {
  std::string line = qktrace::FormatV(format, args);
  if (line.size() >= kTraceBufferSize) {
    bool endsLine = !line.empty() && line.back() == '\n';
    line.resize(kTraceBufferSize - 1);
    if (endsLine) line.back() = '\n';
  }
  return line;
}

void PSCacheTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = FormatTraceLine(format, args);
  va_end(args);
  QKTracefile::Trace("%hs", line.c_str());
}

}  // namespace qkcache
