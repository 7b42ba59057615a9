#include "proxy_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/base/machine.h"

namespace qk::proxy {
namespace {

int g_mode = 0;
EventSink g_sink;

void FileSink(DWORD code, const char* insert) {
  const auto path = machine::Machine::Current().Root() / "events-QKProxyServer.txt";
  char head[32];
  std::snprintf(head, sizeof head, "code=0x%08X insert=\"", static_cast<unsigned>(code));
  std::string line = head;
  for (const char* p = insert ? insert : ""; *p; ++p) {
    if (*p == '"' || *p == '\\') line += '\\';
    line += (*p == '\n' || *p == '\r') ? ' ' : *p;
  }
  line += "\"\n";
  // One write per line, appended, so that lines of several processes never mix.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace

void SetEventMode(int mode) { g_mode = mode; }

void ReportEvent(DWORD code, const char* insert) {
  if (g_mode != 2) return;
  if (g_sink)
    g_sink(code, insert);
  else
    FileSink(code, insert);
}

void ReportEventNumber(DWORD code, long number) {
  const std::string text = std::to_string(number);
  ReportEvent(code, text.c_str());
}

void SetEventSink(EventSink sink) { g_sink = std::move(sink); }

}  // namespace qk::proxy
