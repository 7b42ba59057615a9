// The proxy's diagnostic lines: written through the trace library when the
// trace level (the Tracing setting) allows them.
#pragma once
#include "platform/base/types.h"

namespace qk::proxy {

// Level 0 writes nothing; outcome lines need more than 0, entry and detail
// lines 100 or more.
DWORD TraceLevel();
void SetTraceLevel(DWORD level);
bool DetailTracing();

void TraceOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qk::proxy
