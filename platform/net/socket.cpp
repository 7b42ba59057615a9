// Our header first: the host's socket headers below then keep their own
// macro values for the host calls.
#include "platform/net/winsock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/base/error.h"
#include "platform/windows/loop_hooks.h"

namespace qk::net {

namespace {

// One socket of this layer. The host descriptor is the handle; a closed
// socket's object stays alive for notices still queued, which it refuses.
struct Sock {
  std::mutex m;
  int fd = -1;
  int type = 0;
  HWND hwnd = nullptr;
  UINT message = 0;
  long mask = 0;
  std::uint64_t watch = 0;
  std::uint32_t watchEvents = 0;
  bool nonblocking = false;
  bool listening = false;
  bool connecting = false;
  bool connected = false;
  // Whether the next such condition may be reported (the re-enabling rules).
  bool readArmed = true;
  bool acceptArmed = true;
  bool writeArmed = false;
  bool eof = false;        // only the end of data is left to read
  bool closeDone = false;  // the close notice was given (or is not wanted)
  bool dead = false;       // nothing more will happen on the host socket
  bool recvShut = false;
  bool sendShut = false;
  bool closed = false;
};

// The sockets by descriptor. Every call of every relay loop looks its socket
// up here, so the table is split into shards with a lock each: one lock for
// all made the loops queue behind each other.
class SocketTable {
 public:
  std::shared_ptr<Sock> Find(int fd) {
    Shard& shard = For(fd);
    std::lock_guard lock(shard.mutex);
    auto it = shard.sockets.find(fd);
    return it == shard.sockets.end() ? nullptr : it->second;
  }
  void Put(int fd, std::shared_ptr<Sock> sock) {
    Shard& shard = For(fd);
    std::lock_guard lock(shard.mutex);
    shard.sockets[fd] = std::move(sock);
  }
  // Removes the socket of fd and gives it back (null: none).
  std::shared_ptr<Sock> Take(int fd) {
    Shard& shard = For(fd);
    std::lock_guard lock(shard.mutex);
    auto it = shard.sockets.find(fd);
    if (it == shard.sockets.end()) return nullptr;
    std::shared_ptr<Sock> sock = std::move(it->second);
    shard.sockets.erase(it);
    return sock;
  }

 private:
  static constexpr unsigned kShards = 64;
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<Sock>> sockets;
  };
  Shard& For(int fd) { return m_shards[static_cast<unsigned>(fd) % kShards]; }
  std::array<Shard, kShards> m_shards;
};

SocketTable& Table() {
  static auto* t = new SocketTable;
  return *t;
}

int Fail(DWORD error) {
  SetLastError(error);
  return SOCKET_ERROR;
}
int FailErrno(int err) { return Fail(WinsockErrorFromErrno(err)); }

std::shared_ptr<Sock> Get(SOCKET s) {
  if (s > static_cast<SOCKET>(INT32_MAX)) return nullptr;
  return Table().Find(static_cast<int>(s));
}

std::shared_ptr<Sock> Add(int fd, int type) {
  auto s = std::make_shared<Sock>();
  s->fd = fd;
  s->type = type;
  Table().Put(fd, s);
  return s;
}

int SoError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

void SetNonblocking(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

// Posts one notice; a notice of a socket closed meanwhile is dropped when
// the loop takes it. Called with s->m held.
void Notify(const std::shared_ptr<Sock>& s, long event, DWORD error) {
  if (!s->hwnd || !(s->mask & event)) return;
  std::weak_ptr<Sock> weak = s;
  windows::PostMessageIf(s->hwnd, s->message, static_cast<windows::WPARAM>(s->fd),
                         WSAMAKESELECTREPLY(static_cast<WORD>(event), static_cast<WORD>(error)), [weak] {
                           auto p = weak.lock();
                           if (!p) return false;
                           std::lock_guard lock(p->m);
                           return !p->closed;
                         });
}

void OnEvents(const std::shared_ptr<Sock>& s, std::uint32_t events);

// A pending connect of a socket without notices finishes when it is used.
// Called with s->m held.
void SettleConnect(const std::shared_ptr<Sock>& s) {
  if (!s->connecting || s->hwnd) return;
  pollfd p{s->fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  s->connecting = false;
  if (SoError(s->fd) == 0) s->connected = true;
}

// The conditions that may be reported now.
std::uint32_t Interest(const Sock& sock) {
  const Sock* s = &sock;
  std::uint32_t ev = 0;
  if (s->hwnd && s->mask && !s->closed && !s->dead) {
    if (s->listening) {
      if ((s->mask & FD_ACCEPT) && s->acceptArmed) ev |= EPOLLIN;
    } else if (s->connecting) {
      ev |= EPOLLOUT;
    } else if (s->connected) {
      if ((s->mask & FD_READ) && s->readArmed && !s->eof) ev |= EPOLLIN;
      if ((s->mask & FD_WRITE) && s->writeArmed) ev |= EPOLLOUT;
      if ((s->mask & FD_CLOSE) && !s->closeDone) ev |= EPOLLRDHUP;
    }
  }
  return ev;
}

// Watches the conditions that may be reported now, so an unread socket or a
// writable one nobody waits for never wakes the loop. Read interest that is
// no longer wanted may stay until it shows up once (lazy): a relay reads
// right after its read notice, and then the host's watch is left as it was
// instead of being dropped and restored for every block.
void UpdateInterest(const std::shared_ptr<Sock>& s, bool lazy = true) {
  std::uint32_t ev = Interest(*s);
  if (lazy && s->watch && ev != 0 && (ev & ~s->watchEvents) == 0 && (s->watchEvents & ~ev) == EPOLLIN) return;
  if (ev == 0) {
    if (s->watch) windows::Unwatch(s->watch);
    s->watch = 0;
    s->watchEvents = 0;
    return;
  }
  if (s->watch && ev == s->watchEvents) return;
  if (s->watch && windows::SetWatchEvents(s->watch, ev)) {
    s->watchEvents = ev;
    return;
  }
  if (s->watch) windows::Unwatch(s->watch);
  std::weak_ptr<Sock> weak = s;
  s->watch = windows::WatchFd(s->hwnd, s->fd, ev, [weak](std::uint32_t e) {
    if (auto p = weak.lock()) OnEvents(p, e);
  });
  s->watchEvents = s->watch ? ev : 0;
}

void OnEvents(const std::shared_ptr<Sock>& s, std::uint32_t events) {
  std::lock_guard lock(s->m);
  if (s->closed || s->dead) return;
  const bool hup = events & (EPOLLHUP | EPOLLERR);
  // Read interest kept lazily came up with nothing to report: drop it now.
  const bool stale = (events & EPOLLIN) && !(Interest(*s) & EPOLLIN);
  if (s->listening) {
    if ((events & EPOLLIN) && s->acceptArmed && (s->mask & FD_ACCEPT)) {
      s->acceptArmed = false;
      Notify(s, FD_ACCEPT, 0);
    }
  } else if (s->connecting) {
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
      int err = SoError(s->fd);
      s->connecting = false;
      if (err == 0) {
        s->connected = true;
        Notify(s, FD_CONNECT, 0);
        Notify(s, FD_WRITE, 0);
      } else {
        // A failed connect reports itself once, and never as a close.
        Notify(s, FD_CONNECT, WinsockErrorFromErrno(err));
        s->dead = true;
      }
    }
  } else if (s->connected) {
    int err = (events & EPOLLERR) ? SoError(s->fd) : 0;
    if ((events & EPOLLIN) && s->readArmed && (s->mask & FD_READ) && !s->eof) {
      // Readable without the peer's end (while the end is watched, so the
      // host would have reported it) means data; otherwise only a count
      // tells unread data from the bare end.
      const bool data = (s->watchEvents & EPOLLRDHUP) && !(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
      int avail = 0;
      if (data || (::ioctl(s->fd, FIONREAD, &avail) == 0 && avail > 0)) {
        s->readArmed = false;
        Notify(s, FD_READ, 0);
      } else {
        s->eof = true;
      }
    }
    if ((events & EPOLLOUT) && s->writeArmed && (s->mask & FD_WRITE) && !(events & EPOLLERR)) {
      s->writeArmed = false;
      Notify(s, FD_WRITE, 0);
    }
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !s->closeDone) {
      s->closeDone = true;
      Notify(s, FD_CLOSE, err ? WinsockErrorFromErrno(err) : 0);
    }
    if (hup) s->dead = true;
  }
  UpdateInterest(s, !stale);
}

bool ToHost(const SOCKADDR* name, int namelen, sockaddr_in& out, DWORD& error) {
  if (!name || namelen < static_cast<int>(sizeof(SOCKADDR_IN))) {
    error = WSAEFAULT;
    return false;
  }
  SOCKADDR_IN in;
  std::memcpy(&in, name, sizeof in);
  if (in.sin_family != WS_AF_INET) {
    error = WSAEAFNOSUPPORT;
    return false;
  }
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  return true;
}

int FromHost(const sockaddr_in& in, SOCKADDR* name, int* namelen) {
  if (!name || !namelen || *namelen < static_cast<int>(sizeof(SOCKADDR_IN))) return Fail(WSAEFAULT);
  SOCKADDR_IN out{};
  out.sin_family = WS_AF_INET;
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  std::memcpy(name, &out, sizeof out);
  *namelen = sizeof out;
  return 0;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
  windows::IgnoreSigpipe();
  if (!data) return WSAEFAULT;
  int major = versionRequested & 0xFF, minor = versionRequested >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof *data);
  data->wVersion = MAKEWORD(1, 1);
  data->wHighVersion = MAKEWORD(1, 1);
  std::strcpy(data->szDescription, "Sockets 1.1");
  std::strcpy(data->szSystemStatus, "Running");
  rlimit rl{};
  unsigned long limit = 0;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) limit = rl.rlim_cur == RLIM_INFINITY ? 32767 : rl.rlim_cur;
  data->iMaxSockets = static_cast<unsigned short>(std::min<unsigned long>(limit, 32767));
  data->iMaxUdpDg = 65467;
  return 0;
}

int WSACleanup() { return 0; }
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) {
  windows::IgnoreSigpipe();
  if (af != WS_AF_INET) {
    SetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  int hostType;
  if (type == WS_SOCK_STREAM && (protocol == 0 || protocol == WS_IPPROTO_TCP))
    hostType = SOCK_STREAM;
  else if (type == WS_SOCK_DGRAM && (protocol == 0 || protocol == WS_IPPROTO_UDP))
    hostType = SOCK_DGRAM;
  else {
    SetLastError(type == WS_SOCK_STREAM || type == WS_SOCK_DGRAM ? WSAEPROTONOSUPPORT : WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd = ::socket(AF_INET, hostType | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    FailErrno(errno);
    return INVALID_SOCKET;
  }
  Add(fd, type);
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET handle) {
  std::shared_ptr<Sock> s = handle <= static_cast<SOCKET>(INT32_MAX) ? Table().Take(static_cast<int>(handle)) : nullptr;
  if (!s) return Fail(WSAENOTSOCK);
  std::lock_guard lock(s->m);
  s->closed = true;
  if (s->watch) windows::Unwatch(s->watch);
  s->watch = 0;
  ::close(s->fd);
  return 0;
}

int bind(SOCKET handle, const SOCKADDR* name, int namelen) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  sockaddr_in in;
  DWORD error;
  if (!ToHost(name, namelen, in, error)) return Fail(error);
  if (s->type == WS_SOCK_STREAM && in.sin_port != 0) {
    int one = 1;
    ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(s->fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return FailErrno(errno);
  return 0;
}

int listen(SOCKET handle, int backlog) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  if (s->type != WS_SOCK_STREAM) return Fail(WSAEOPNOTSUPP);
  // Its connections inherit the reuse, so what they leave waiting never
  // keeps the next listener off the port.
  int one = 1;
  ::setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::listen(s->fd, std::max(backlog, 1)) != 0) return FailErrno(errno);
  std::lock_guard lock(s->m);
  s->listening = true;
  s->acceptArmed = true;
  UpdateInterest(s);
  return 0;
}

SOCKET accept(SOCKET handle, SOCKADDR* addr, int* addrlen) {
  auto s = Get(handle);
  if (!s) {
    SetLastError(WSAENOTSOCK);
    return INVALID_SOCKET;
  }
  if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(SOCKADDR_IN)))) {
    SetLastError(WSAEFAULT);
    return INVALID_SOCKET;
  }
  bool nonblocking;
  {
    std::lock_guard lock(s->m);
    if (!s->listening) {
      SetLastError(WSAEINVAL);
      return INVALID_SOCKET;
    }
    nonblocking = s->nonblocking;
  }
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = ::accept4(s->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
  int err = errno;
  {
    std::lock_guard lock(s->m);
    s->acceptArmed = true;
    UpdateInterest(s);
  }
  if (fd < 0) {
    FailErrno(err == EAGAIN ? EWOULDBLOCK : err);
    return INVALID_SOCKET;
  }
  auto c = Add(fd, WS_SOCK_STREAM);
  {
    // The accepted socket has the listener's notices; it may be written at once.
    std::lock_guard ls(s->m);
    std::lock_guard lc(c->m);
    c->connected = true;
    c->nonblocking = nonblocking;
    c->hwnd = s->hwnd;
    c->message = s->message;
    c->mask = s->mask;
    Notify(c, FD_WRITE, 0);
    UpdateInterest(c);
  }
  if (addr) FromHost(peer, addr, addrlen);
  return static_cast<SOCKET>(fd);
}

int connect(SOCKET handle, const SOCKADDR* name, int namelen) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  sockaddr_in in;
  DWORD error;
  if (!ToHost(name, namelen, in, error)) return Fail(error);
  {
    std::lock_guard lock(s->m);
    if (s->listening) return Fail(WSAEINVAL);
    if (s->connecting) return Fail(WSAEALREADY);
    if (s->connected && s->type == WS_SOCK_STREAM) return Fail(WSAEISCONN);
    if (in.sin_addr.s_addr == 0) return Fail(WSAEADDRNOTAVAIL);
  }
  int r = ::connect(s->fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
  int err = errno;
  std::lock_guard lock(s->m);
  if (r == 0) {
    s->connected = true;
    Notify(s, FD_CONNECT, 0);
    Notify(s, FD_WRITE, 0);
    UpdateInterest(s);
    return 0;
  }
  if (s->nonblocking && err == EINPROGRESS) {
    s->connecting = true;
    UpdateInterest(s);
    return Fail(WSAEWOULDBLOCK);
  }
  if (s->nonblocking && s->hwnd && (s->mask & FD_CONNECT) && err == ECONNREFUSED) {
    // The refusal comes as the connect notice, as for any other pending connect.
    Notify(s, FD_CONNECT, WSAECONNREFUSED);
    s->dead = true;
    UpdateInterest(s);
    return Fail(WSAEWOULDBLOCK);
  }
  return FailErrno(err);
}

namespace {

// The checks send makes before the host call.
std::shared_ptr<Sock> Sendable(SOCKET handle) {
  auto s = Get(handle);
  if (!s) {
    SetLastError(WSAENOTSOCK);
    return nullptr;
  }
  std::lock_guard lock(s->m);
  SettleConnect(s);
  if (s->sendShut) {
    SetLastError(WSAESHUTDOWN);
    return nullptr;
  }
  if (!s->connected && s->type == WS_SOCK_STREAM) {
    SetLastError(WSAENOTCONN);
    return nullptr;
  }
  return s;
}

// What send does with the host's answer.
int SendResult(const std::shared_ptr<Sock>& s, ssize_t n, int err) {
  if (n >= 0) return static_cast<int>(n);
  if (err == EAGAIN || err == EWOULDBLOCK) {
    // The write notice comes again once the host takes data.
    std::lock_guard lock(s->m);
    s->writeArmed = true;
    UpdateInterest(s);
  }
  return FailErrno(err);
}

// The checks recv makes before the host call.
std::shared_ptr<Sock> Receivable(SOCKET handle) {
  auto s = Get(handle);
  if (!s) {
    SetLastError(WSAENOTSOCK);
    return nullptr;
  }
  std::lock_guard lock(s->m);
  SettleConnect(s);
  if (s->listening || (!s->connected && s->type == WS_SOCK_STREAM)) {
    SetLastError(WSAENOTCONN);
    return nullptr;
  }
  return s;
}

// What recv does with the host's answer.
int ReceiveResult(const std::shared_ptr<Sock>& s, ssize_t n, int err) {
  {
    // Any read enables the next read notice.
    std::lock_guard lock(s->m);
    s->readArmed = true;
    UpdateInterest(s);
  }
  if (n >= 0) return static_cast<int>(n);
  return FailErrno(err);
}

}  // namespace

int send(SOCKET handle, const char* buf, int len, int flags) {
  if (len < 0 || (!buf && len > 0)) return Get(handle) ? Fail(WSAEFAULT) : Fail(WSAENOTSOCK);
  auto s = Sendable(handle);
  if (!s) return SOCKET_ERROR;
  int hostFlags = MSG_NOSIGNAL | ((flags & WS_MSG_OOB) ? MSG_OOB : 0);
  ssize_t n = ::send(s->fd, buf, static_cast<size_t>(len), hostFlags);
  return SendResult(s, n, errno);
}

int recv(SOCKET handle, char* buf, int len, int flags) {
  if (len < 0 || (!buf && len > 0)) return Get(handle) ? Fail(WSAEFAULT) : Fail(WSAENOTSOCK);
  auto s = Receivable(handle);
  if (!s) return SOCKET_ERROR;
  int hostFlags = ((flags & WS_MSG_PEEK) ? MSG_PEEK : 0) | ((flags & WS_MSG_OOB) ? MSG_OOB : 0);
  ssize_t n = ::recv(s->fd, buf, static_cast<size_t>(len), hostFlags);
  return ReceiveResult(s, n, errno);
}

int RecvToPipe(SOCKET handle, int pipeWrite, int len) {
  if (len < 0) return Get(handle) ? Fail(WSAEFAULT) : Fail(WSAENOTSOCK);
  auto s = Receivable(handle);
  if (!s) return SOCKET_ERROR;
  ssize_t n = ::splice(s->fd, nullptr, pipeWrite, nullptr, static_cast<size_t>(len), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  return ReceiveResult(s, n, errno);
}

int SendFromPipe(int pipeRead, SOCKET handle, int len) {
  if (len < 0) return Get(handle) ? Fail(WSAEFAULT) : Fail(WSAENOTSOCK);
  auto s = Sendable(handle);
  if (!s) return SOCKET_ERROR;
  ssize_t n = ::splice(pipeRead, nullptr, s->fd, nullptr, static_cast<size_t>(len), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  return SendResult(s, n, errno);
}

int shutdown(SOCKET handle, int how) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  std::lock_guard lock(s->m);
  if (!s->connected && s->type == WS_SOCK_STREAM) return Fail(WSAENOTCONN);
  // The host's receive shutdown would turn the peer's later close into a
  // plain end of data; the layer only records it.
  if (how == SD_RECEIVE || how == SD_BOTH) s->recvShut = true;
  if (how == SD_SEND || how == SD_BOTH) {
    if (::shutdown(s->fd, SHUT_WR) != 0 && errno != ENOTCONN) return FailErrno(errno);
    s->sendShut = true;
  }
  return 0;
}

int setsockopt(SOCKET handle, int level, int optname, const char* optval, int optlen) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  if (!optval) return Fail(WSAEFAULT);
  auto asInt = [&](int& v) {
    if (optlen < 1) return false;
    v = 0;
    std::memcpy(&v, optval, std::min<size_t>(static_cast<size_t>(optlen), sizeof v));
    return true;
  };
  int v = 0;
  if (level == WS_SOL_SOCKET) {
    int hostName = 0;
    switch (optname) {
      case WS_SO_LINGER: {
        if (optlen < static_cast<int>(sizeof(LINGER))) return Fail(WSAEFAULT);
        LINGER l;
        std::memcpy(&l, optval, sizeof l);
        linger hl{l.l_onoff ? 1 : 0, l.l_linger};
        if (::setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &hl, sizeof hl) != 0) return FailErrno(errno);
        return 0;
      }
      case WS_SO_DONTLINGER: {
        if (!asInt(v)) return Fail(WSAEFAULT);
        linger hl{v ? 0 : 1, 0};
        if (::setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &hl, sizeof hl) != 0) return FailErrno(errno);
        return 0;
      }
      case WS_SO_REUSEADDR: hostName = SO_REUSEADDR; break;
      case WS_SO_KEEPALIVE: hostName = SO_KEEPALIVE; break;
      case WS_SO_BROADCAST: hostName = SO_BROADCAST; break;
      case WS_SO_SNDBUF: hostName = SO_SNDBUF; break;
      case WS_SO_RCVBUF: hostName = SO_RCVBUF; break;
      default: return Fail(WSAENOPROTOOPT);
    }
    if (!asInt(v)) return Fail(WSAEFAULT);
    if (::setsockopt(s->fd, SOL_SOCKET, hostName, &v, sizeof v) != 0) return FailErrno(errno);
    return 0;
  }
  if (level == WS_IPPROTO_TCP && optname == WS_TCP_NODELAY) {
    if (!asInt(v)) return Fail(WSAEFAULT);
    v = v ? 1 : 0;
    if (::setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return FailErrno(errno);
    return 0;
  }
  return Fail(level == WS_IPPROTO_TCP || level == WS_SOL_SOCKET ? WSAENOPROTOOPT : WSAEINVAL);
}

int getsockopt(SOCKET handle, int level, int optname, char* optval, int* optlen) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  if (!optval || !optlen) return Fail(WSAEFAULT);
  auto putInt = [&](int v) {
    if (*optlen < static_cast<int>(sizeof v)) return Fail(WSAEFAULT);
    std::memcpy(optval, &v, sizeof v);
    *optlen = sizeof v;
    return 0;
  };
  auto hostInt = [&](int lvl, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(s->fd, lvl, name, &v, &len) != 0) return FailErrno(errno);
    return putInt(v);
  };
  if (level == WS_SOL_SOCKET) {
    switch (optname) {
      case WS_SO_ERROR: return putInt(static_cast<int>(WinsockErrorFromErrno(SoError(s->fd))));
      case WS_SO_TYPE: return putInt(s->type);
      case WS_SO_LINGER: {
        if (*optlen < static_cast<int>(sizeof(LINGER))) return Fail(WSAEFAULT);
        linger hl{};
        socklen_t len = sizeof hl;
        if (::getsockopt(s->fd, SOL_SOCKET, SO_LINGER, &hl, &len) != 0) return FailErrno(errno);
        LINGER l{static_cast<u_short>(hl.l_onoff ? 1 : 0), static_cast<u_short>(hl.l_linger)};
        std::memcpy(optval, &l, sizeof l);
        *optlen = sizeof l;
        return 0;
      }
      case WS_SO_ACCEPTCONN: return hostInt(SOL_SOCKET, SO_ACCEPTCONN);
      case WS_SO_REUSEADDR: return hostInt(SOL_SOCKET, SO_REUSEADDR);
      case WS_SO_KEEPALIVE: return hostInt(SOL_SOCKET, SO_KEEPALIVE);
      case WS_SO_BROADCAST: return hostInt(SOL_SOCKET, SO_BROADCAST);
      case WS_SO_SNDBUF: return hostInt(SOL_SOCKET, SO_SNDBUF);
      case WS_SO_RCVBUF: return hostInt(SOL_SOCKET, SO_RCVBUF);
      default: return Fail(WSAENOPROTOOPT);
    }
  }
  if (level == WS_IPPROTO_TCP && optname == WS_TCP_NODELAY) return hostInt(IPPROTO_TCP, TCP_NODELAY);
  return Fail(level == WS_IPPROTO_TCP ? WSAENOPROTOOPT : WSAEINVAL);
}

int getsockname(SOCKET handle, SOCKADDR* name, int* namelen) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  sockaddr_in in{};
  socklen_t len = sizeof in;
  if (::getsockname(s->fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) return FailErrno(errno);
  return FromHost(in, name, namelen);
}

int getpeername(SOCKET handle, SOCKADDR* name, int* namelen) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  sockaddr_in in{};
  socklen_t len = sizeof in;
  if (::getpeername(s->fd, reinterpret_cast<sockaddr*>(&in), &len) != 0) return FailErrno(errno);
  return FromHost(in, name, namelen);
}

int ioctlsocket(SOCKET handle, long cmd, u_long* argp) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  if (!argp) return Fail(WSAEFAULT);
  if (cmd == WS_FIONBIO) {
    std::lock_guard lock(s->m);
    // A socket with notices stays non-blocking.
    if (!*argp && s->mask) return Fail(WSAEINVAL);
    s->nonblocking = *argp != 0;
    SetNonblocking(s->fd, s->nonblocking);
    return 0;
  }
  if (cmd == WS_FIONREAD) {
    int avail = 0;
    if (::ioctl(s->fd, FIONREAD, &avail) != 0) return FailErrno(errno);
    *argp = static_cast<u_long>(std::max(avail, 0));
    return 0;
  }
  return Fail(WSAEINVAL);
}

int WSAAsyncSelect(SOCKET handle, HWND hwnd, UINT message, long events) {
  auto s = Get(handle);
  if (!s) return Fail(WSAENOTSOCK);
  if (events && !windows::IsWindow(hwnd)) return Fail(WSAEINVAL);
  std::lock_guard lock(s->m);
  s->nonblocking = true;
  SetNonblocking(s->fd, true);
  // The same selection again (a wrapper attaching an accepted socket that
  // already has the listener's) changes nothing: no second write notice.
  if (events && s->hwnd == hwnd && s->message == message && s->mask == events) {
    UpdateInterest(s);
    return 0;
  }
  // The window may belong to another thread now: watch anew.
  if (s->watch) windows::Unwatch(s->watch);
  s->watch = 0;
  s->watchEvents = 0;
  s->hwnd = events ? hwnd : nullptr;
  s->message = message;
  s->mask = events;
  s->readArmed = true;
  s->acceptArmed = true;
  if (s->connected) s->writeArmed = true;
  UpdateInterest(s);
  return 0;
}

}  // namespace qk::net
