// The program's event reporter: the foundation's EventLog with the source
// "QKProxyServer" and category 1, whose device records go to the member's
// event file. A test may put a sink of its own in its place.
#pragma once
#include <functional>
#include <string>

#include "platform/base/types.h"

namespace qk::proxy {

using EventSink = std::function<void(DWORD code, const char* insert)>;

// Device mode (2) switches reporting on; 0 closes the reporter.
void SetEventMode(int mode);
// An event with one insert, or none when insert is null.
void ReportEvent(DWORD code, const char* insert = nullptr);
void ReportEventNumber(DWORD code, long number);
// Replaces the reporter (empty: the EventLog again).
void SetEventSink(EventSink sink);

}  // namespace qk::proxy
