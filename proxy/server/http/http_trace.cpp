/*
 * Holds one sink and one level for the whole program and hands text to the sink when the level
 * admits it. Trace and TraceF ask TraceEnabled first, so an empty std::function is not called. A
 * hex dump is built whole and then sent through Trace one line at a time.
 */
#include "proxy/server/http/http_trace.h"

#include <cstdarg>
#include <cstdio>

namespace qk::http {
namespace {
TraceSink& Sink() {
  static TraceSink sink;
  return sink;
}
unsigned g_level = 1;
}  // namespace

void SetTraceSink(TraceSink sink) { Sink() = std::move(sink); }
void SetTraceLevel(unsigned level) { g_level = level; }
unsigned TraceLevel() { return g_level; }
// The second test makes level 0 silent even for a minLevel of 0.
bool TraceEnabled(unsigned minLevel) { return g_level >= minLevel && g_level > 0 && Sink(); }

void Trace(unsigned minLevel, std::string_view text) {
  if (TraceEnabled(minLevel)) Sink()(text);
}

void TraceF(unsigned minLevel, const char* format, ...) {
  if (!TraceEnabled(minLevel)) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up the list it is given, so it works on a copy and args stays fresh for the
  // real formatting.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An empty result or a negative error return writes nothing.
  if (n > 0) {
    std::string line(static_cast<std::size_t>(n), '\0');
    // The count includes the terminating null, which lands on the string's own terminator.
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    Sink()(line);
  }
  va_end(args);
}

std::string HexDump(std::string_view data) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    std::string hex, text;
    for (std::size_t i = 0; i < 16; ++i) {
      if (at + i < data.size()) {
        unsigned char c = static_cast<unsigned char>(data[at + i]);
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x ", c);
        hex += cell;
        text += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
      } else {
        // A short last line is padded so that its text column stays aligned.
        hex += "   ";
        text += ' ';
      }
    }
    out += "    " + hex + "    |" + text + "|\n";
  }
  return out;
}

void TraceHexDump(std::string_view data) {
  // Checked here too, so that no dump is built when nothing would be written.
  if (!TraceEnabled(kTraceError)) return;
  std::string dump = HexDump(data);
  std::size_t start = 0;
  while (start < dump.size()) {
    std::size_t end = dump.find('\n', start);
    Trace(kTraceError, std::string_view(dump).substr(start, end + 1 - start));
    start = end + 1;
  }
}

}  // namespace qk::http
