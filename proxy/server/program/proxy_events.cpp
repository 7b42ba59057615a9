/*
 * Sends event codes to a replaceable sink if one is set, otherwise to a single EventLog built on
 * first use. The mode applies to that EventLog only, so a sink receives events whatever the mode.
 */
#include "proxy_events.h"

#include <string>

#include "foundation/EventLog.h"

namespace qk::proxy {
namespace {

EventSink g_sink;

foundation::EventLog& Reporter() {
  // Made with no mode; start-up switches it to device mode.
  static foundation::EventLog log("QKProxyServer", 1, 0, nullptr, nullptr);
  return log;
}

}  // namespace

void SetEventMode(int mode) { Reporter().SetMode(static_cast<DWORD>(mode)); }

void ReportEvent(DWORD code, const char* insert) {
  if (g_sink) {
    g_sink(code, insert);
    return;
  }
  if (insert)
    Reporter().Report(code, insert);
  else
    Reporter().Report(code);
}

void ReportEventNumber(DWORD code, long number) {
  // Held in a local so the pointer stays valid throughout the call.
  const std::string text = std::to_string(number);
  ReportEvent(code, text.c_str());
}

void SetEventSink(EventSink sink) { g_sink = std::move(sink); }

}  // namespace qk::proxy
