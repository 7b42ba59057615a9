// qkcomd: the member's COM service. It listens on machine.ini [com] Address
// (127.0.0.1) and Port (1135), activates the classes registered on this
// member for callers on other members and carries their calls. Only
// loopback peers are served; SIGTERM ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "outside/qkapicom/qkapicom_ps.h"
#include "platform/base/machine.h"
#include "platform/com/remote.h"
#include "platform/com/remote_service.h"
#include "platform/com/runtime.h"

using namespace qk;

namespace {

// An empty value counts as unset, so a bare "Port=" in machine.ini still gives the fallback.
std::string Setting(const char* key, const char* fallback) {
  auto v = machine::Machine::Current().Value("com", key);
  return v && !v->empty() ? *v : fallback;
}

bool IsLoopback(const sockaddr_in& peer) { return (ntohl(peer.sin_addr.s_addr) >> 24) == 127; }

// Body of one connection's thread. It owns fd and closes it once ServeConnection returns.
void Serve(int fd) {
  timeval tv{300, 0};  // an idle caller is let go
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // COM is entered per thread, so each connection pairs its own CoInitializeEx with the
  // CoUninitialize below.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::ServeConnection(fd);
  ::close(fd);
  CoUninitialize();
}

}  // namespace

int main() {
  qkapicom::RegisterEngineMarshallers();
  std::string address = Setting("Address", "127.0.0.1");
  // Text that is no number gives 0, which the range check below refuses.
  long port = std::strtol(Setting("Port", std::to_string(com::kDefaultComPort).c_str()).c_str(), nullptr, 10);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The cast would wrap 65537 to 1. That is harmless, as the next check looks at the uncut port
  // before sa is used.
  sa.sin_port = htons(static_cast<unsigned short>(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    std::fprintf(stderr, "qkcomd: bad [com] Address or Port: %s:%ld\n", address.c_str(), port);
    return 2;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A failed socket call shows up here too, since bind on -1 fails.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 16) != 0) {
    std::fprintf(stderr, "qkcomd: cannot listen on %s:%ld: %s\n", address.c_str(), port, std::strerror(errno));
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before any thread exists: the serving threads inherit the mask, so a stop signal waits
  // for the signalfd instead of killing the process.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);
  std::printf("qkcomd listening on %s:%ld\n", address.c_str(), port);
  // Output to a file is buffered, and whoever starts the service may wait for this line.
  std::fflush(stdout);
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop wins over a connection that is waiting at the same moment.
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!IsLoopback(peer)) {
      ::close(fd);
      continue;
    }
    // From here the thread owns fd; nothing joins it.
    std::thread(Serve, fd).detach();
  }
  ::close(listener);
  std::fflush(stdout);
  std::_Exit(0);  // connections still served end with the process
}
