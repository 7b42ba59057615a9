/*
 * Gathers a CONNECT head over several reads, takes host and port from its first line and keeps the
 * bytes behind the head for the tunnel. Feed stays in kNeedMore until the head is complete or
 * cannot fit, then settles in kReady or kRefused and does not leave either.
 */
#include "proxy/server/http/connect_request.h"

#include "proxy/server/http/header_fields.h"
#include "proxy/server/http/http_errors.h"
#include "proxy/server/http/http_trace.h"

namespace qk::http {
namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
}  // namespace

// The colon is required but the port is not: "CONNECT host:" keeps the default 443, while "CONNECT
// host" is refused.
ConnectTarget ParseConnectLine(std::string_view head) {
  ConnectTarget t;
  std::size_t lineEnd = 0;
  while (lineEnd < head.size() && !IsLineEnd(head[lineEnd])) ++lineEnd;
  const std::string_view line = head.substr(0, lineEnd);

  std::size_t i = 0;
  while (i < line.size() && !IsBlank(line[i])) ++i;
  // A line without a blank has no method, so a bare "CONNECT" ends here too.
  if (i >= line.size()) {
    t.error = kErrRequestNoMethod;
    return t;
  }
  if (line.substr(0, i) != "CONNECT") {
    t.error = kErrRequestMethod;
    return t;
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::size_t hostStart = i;
  while (i < line.size() && line[i] != ':' && !IsBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != ':' || i == hostStart || i - hostStart > kMaxHostLength) {
    t.error = kErrRequestNoHost;
    return t;
  }
  t.host = std::string(line.substr(hostStart, i - hostStart));
  ++i;
  if (i < line.size()) {
    std::uint32_t port;
    if (!ScanUnsigned(line.substr(i), port) || port == 0 || port > 65535) {
      t.error = kErrRequestNoHost;
      t.host.clear();
      return t;
    }
    t.port = static_cast<int>(port);
  }
  return t;
}

ConnectRequest::Status ConnectRequest::Feed(std::string_view bytes) {
  if (status_ == Status::kReady) {
    rest_.append(bytes);
    return status_;
  }
  if (status_ == Status::kRefused) return status_;
  std::size_t taken = collector_.Append(bytes);
  std::size_t head = collector_.CompleteHeader();
  if (head == 0) {
    if (collector_.FreeSpace() == 0) {
      // A head that does not fit the buffer can never complete.
      target_.error = kErrRequestHeader;
      status_ = Status::kRefused;
    }
    return status_;
  }
  target_ = ParseConnectLine(collector_.Data().substr(0, head));
  // Refused like the relay's requests, though the head stays here.
  if (target_.error == 0 && HoldsUnreadHeaderLine(collector_.Data().substr(0, head))) {
    // Resets the whole target, so a refused request carries no host.
    target_ = ConnectTarget{};
    target_.error = kErrRequestHeader;
  }
  if (target_.error != 0) {
    status_ = Status::kRefused;
    return status_;
  }
  // Tunnel bytes come from two places: those the collector took in behind the head, and those of
  // this read it did not take. Both must be saved before Clear.
  rest_.assign(collector_.Data().substr(head));
  rest_.append(bytes.substr(taken));
  collector_.Clear();
  status_ = Status::kReady;
  return status_;
}

}  // namespace qk::http
