// A host pipe that carries bytes from one stream socket to another without
// copying them through the program: what it holds is read from the first
// and not yet sent to the second.
#pragma once
#include <cstddef>

#include "platform/net/winsock.h"

namespace qk::net {

class RelayPipe {
 public:
  RelayPipe() = default;
  RelayPipe(const RelayPipe&) = delete;
  RelayPipe& operator=(const RelayPipe&) = delete;
  ~RelayPipe();

  // Opens the pipe on first use; false when the host gives none.
  bool Open();
  bool IsOpen() const { return m_read >= 0; }
  // Bytes read into the pipe and not yet sent on.
  std::size_t Held() const { return m_held; }
  // As recv, into the pipe: up to len bytes, 0 at the end of the stream.
  int Fill(SOCKET from, int len);
  // As send, from the pipe: part or all of what it holds.
  int Drain(SOCKET to);
  // Drops what it holds; the pipe closes.
  void Discard();

 private:
  int m_read = -1;
  int m_write = -1;
  std::size_t m_held = 0;
};

}  // namespace qk::net
