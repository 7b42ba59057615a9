/*
 * Passes printf-style lines to the trace library if one shared level allows it. TraceOut drops
 * them only at level 0, TraceDetail below 100; the level starts at 1.
 */
#include "proxy_trace.h"

#include <cstdarg>

#include "QKTrace.h"

namespace qk::proxy {
namespace {
DWORD g_level = 1;
}

DWORD TraceLevel() { return g_level; }
void SetTraceLevel(DWORD level) { g_level = level; }
bool DetailTracing() { return g_level >= 100; }

void TraceOut(const char* format, ...) {
  if (g_level == 0) return;
  va_list args;
  va_start(args, format);
  QKTracefile::TraceV(format, args);
  va_end(args);
}

void TraceDetail(const char* format, ...) {
  if (g_level < 100) return;
  va_list args;
  va_start(args, format);
  QKTracefile::TraceV(format, args);
  va_end(args);
}

}  // namespace qk::proxy
