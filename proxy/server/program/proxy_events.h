// The program's event reporter (source "QKProxyServer", category 1). Events
// go to a sink that the foundation's reporter takes over once it exists;
// until then each event is one line of <machine root>/events-QKProxyServer.txt:
//   code=0x8004008E insert=""
#pragma once
#include <functional>
#include <string>

#include "platform/base/types.h"

namespace qk::proxy {

using EventSink = std::function<void(DWORD code, const char* insert)>;

// Device mode (2) switches reporting on; before it, events are dropped.
void SetEventMode(int mode);
void ReportEvent(DWORD code, const char* insert = nullptr);
void ReportEventNumber(DWORD code, long number);
// Replaces the sink (empty: the file above).
void SetEventSink(EventSink sink);

}  // namespace qk::proxy
