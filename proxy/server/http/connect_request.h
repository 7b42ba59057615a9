// The CONNECT request that opens a tunnel: collected up to its empty line,
// then its first line read for the host and port.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "proxy/server/http/message_framing.h"

namespace qk::http {

struct ConnectTarget {
  int error = 0;  // 0, or the text of the 400 page
  std::string host;
  int port = 443;
};

// Reads "CONNECT host:port ..." from the first line of head.
ConnectTarget ParseConnectLine(std::string_view head);

// Collects the request head over reads. Once complete, Target() holds the
// outcome and Rest() the bytes that followed the empty line (tunnel data for
// the server); the head itself is never part of the tunnel.
class ConnectRequest {
 public:
  enum class Status { kNeedMore, kReady, kRefused };

  // Feeds the bytes of one read. After kReady, further bytes are added to
  // Rest() (the caller normally sends them on itself).
  Status Feed(std::string_view bytes);

  Status State() const { return status_; }
  const ConnectTarget& Target() const { return target_; }
  std::string_view Rest() const { return rest_; }
  std::string TakeRest() { return std::move(rest_); }

 private:
  MessageCollector collector_;
  Status status_ = Status::kNeedMore;
  ConnectTarget target_;
  std::string rest_;
};

}  // namespace qk::http
