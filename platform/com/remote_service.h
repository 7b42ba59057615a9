// The member's COM service side of a connection: activates classes
// registered on this member in process and carries the calls of the
// interfaces that have a marshaller (others answer E_NOINTERFACE). A
// malformed frame ends that connection only.
#pragma once
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/com/frame.h"
#include "platform/com/unknown.h"

namespace qk::com {

// The objects one connection activated, released when it goes.
class ServiceSession {
 public:
  ServiceSession() = default;
  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;
  ~ServiceSession();

  // Handles one frame payload. False when it is malformed; otherwise the
  // reply to send, if the frame has one, is in *reply.
  bool Handle(std::span<const BYTE> payload, std::optional<FrameWriter>& reply);

 private:
  bool Activate(FrameReader& in, std::optional<FrameWriter>& reply);
  bool Call(FrameReader& in, std::optional<FrameWriter>& reply);
  bool Release(FrameReader& in);

  struct Held {
    IUnknown* object;
    IID iid;
  };
  std::map<DWORD, Held> m_objects;
  DWORD m_next = 1;
};

// Serves one connected socket until the peer goes, a wait runs out or a
// frame is malformed. The thread must have initialised COM.
void ServeConnection(int socket);

}  // namespace qk::com
