/*
 * Fill and Drain splice through one non-blocking pipe after Open, and m_held follows their
 * results.
 */
#include "platform/net/relay_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

namespace qk::net {

RelayPipe::~RelayPipe() { Discard(); }

bool RelayPipe::Open() {
  if (IsOpen()) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  m_read = fds[0];
  m_write = fds[1];
  return true;
}

// A full pipe fails with EAGAIN, just as a socket without data does.
int RelayPipe::Fill(SOCKET from, int len) {
  const int n = RecvToPipe(from, m_write, len);
  if (n > 0) m_held += static_cast<std::size_t>(n);
  return n;
}

int RelayPipe::Drain(SOCKET to) {
  const int n = SendFromPipe(m_read, to, m_held > INT_MAX ? INT_MAX : static_cast<int>(m_held));
  if (n > 0) m_held -= static_cast<std::size_t>(n);
  return n;
}

// Resetting to -1 makes a second call harmless and lets Open create a fresh pipe.
void RelayPipe::Discard() {
  if (m_read >= 0) ::close(m_read);
  if (m_write >= 0) ::close(m_write);
  m_read = m_write = -1;
  m_held = 0;
}

}  // namespace qk::net
