/*
 * Lets the member's processes find, list, query, show, post to and send to each other's windows
 * over Unix stream sockets. EnsureEndpoint publishes a listening socket named after the pid, and
 * its thread hands each accepted connection to Serve on a thread of its own, so a slow handler
 * holds up no other request. The Remote functions turn a call into a Request for Exchange, which
 * connects, writes, waits and reads the Reply. One connection carries one request and one answer,
 * both as raw structs followed by their strings, so the two ends must agree on the struct layout.
 */
#include "platform/windows/endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/sync/clock.h"
#include "platform/windows/queue.h"

namespace qk::windows::detail {

namespace fs = std::filesystem;

namespace {

enum Op : std::uint32_t { kFind = 1, kPost = 2, kSend = 3, kQuery = 4, kList = 5, kShow = 6 };

// Real milliseconds a peer gets to answer a request that runs no handler.
constexpr int kAnswerMs = 5000;

// Written to the socket byte for byte, then classLen bytes of class name and titleLen bytes of
// title, without terminators. A length of 0 is an empty string that was given, unlike -1, so a
// search for an empty title differs from one that names no title.
struct Request {
  std::uint32_t op = 0;
  std::uint32_t message = 0;
  std::uint64_t hwnd = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::uint32_t timeoutMs = 0;
  std::int32_t classLen = -1;  // -1: none given
  std::int32_t titleLen = -1;
};

struct Reply {
  std::uint32_t ok = 0;
  std::uint32_t error = 0;
  std::int64_t result = 0;
  std::uint64_t hwnd = 0;
  std::uint32_t visible = 0;
  std::int32_t shape = 0;
  std::uint32_t classLen = 0;
  std::uint32_t titleLen = 0;
};

// OtherEndpointPids takes this name apart again, so the two must change together: pid 4321 gives
// win-4321.sock.
std::string EndpointName(std::uint32_t pid) { return "win-" + std::to_string(pid) + ".sock"; }

// Runs op (bind or connect) on a Unix socket at dir/name, also when the
// path is longer than a socket address holds.
int UnixAt(int sock, const fs::path& dir, const std::string& name, bool bind) {
  auto attempt = [&](const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    return bind ? ::bind(sock, sa, sizeof addr) : ::connect(sock, sa, sizeof addr);
  };
  std::string full = (dir / name).string();
  if (full.size() < sizeof(sockaddr_un::sun_path)) return attempt(full);
  int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  // The folder is reached through its open descriptor, which keeps the path short however deep the
  // folder lies: with descriptor 7 it is /proc/self/fd/7/win-4321.sock. The descriptor has to stay
  // open until the attempt is over.
  int r = attempt("/proc/self/fd/" + std::to_string(dirFd) + "/" + name);
  // close may overwrite errno, and ConnectTo decides by it whether to remove the file.
  int saved = errno;
  ::close(dirFd);
  errno = saved;
  return r;
}

bool WaitFd(int fd, short events, int realMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, realMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool WriteAll(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE. A send may take
    // only part of the bytes, so the loop goes on from where it stopped.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// realMs limits each wait for more bytes, not the whole read: a peer that sends a piece every 4
// seconds stays within 5000. End of stream before size bytes is a failure.
bool ReadAll(int fd, void* data, size_t size, int realMs) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    if (!WaitFd(fd, POLLIN, realMs)) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Length -1 stands for "none given" and reads nothing.
bool ReadString(int fd, std::int64_t len, std::string& out, int realMs) {
  if (len == -1) return true;
  // len is 64 bits wide so that both the request's signed and the reply's unsigned lengths fit:
  // 0xFFFFFFFF in a reply stays 4294967295 and is refused here, not mistaken for -1. The bound
  // keeps a bad length from causing a huge allocation.
  if (len < 0 || len > 65536) return false;
  out.resize(static_cast<size_t>(len));
  return len == 0 || ReadAll(fd, out.data(), out.size(), realMs);
}

void Serve(int conn) {
  Request rq;
  std::string cls, title;
  Reply rp;
  std::string outClass, outTitle;
  if (!ReadAll(conn, &rq, sizeof rq, kAnswerMs) || !ReadString(conn, rq.classLen, cls, kAnswerMs) ||
      !ReadString(conn, rq.titleLen, title, kAnswerMs)) {
    ::close(conn);
    return;
  }
  HWND target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(rq.hwnd));
  switch (rq.op) {
    case kFind: {
      HWND h = FindLocal(rq.classLen >= 0 ? cls.c_str() : nullptr, rq.titleLen >= 0 ? title.c_str() : nullptr);
      rp.ok = h != nullptr;
      rp.hwnd = reinterpret_cast<std::uintptr_t>(h);
      break;
    }
    case kPost:
      // Answered before it is posted: the message may end this process
      // (WM_CLOSE) before an answer written afterwards got out.
      rp.ok = HandlePid(target) == static_cast<std::uint32_t>(::getpid()) && QueryLocal(target).has_value();
      break;
    case kSend: {
      LRESULT r = 0;
      // The pid test keeps a handle of another process from being sent on from here. The wait for
      // the handler blocks just this connection's thread, and a failure without a code leaves
      // error 0, which RemoteSend replaces.
      rp.ok = HandlePid(target) == static_cast<std::uint32_t>(::getpid()) &&
              SendMessageTimeout(target, rq.message, static_cast<WPARAM>(rq.wParam),
                                 static_cast<LPARAM>(rq.lParam), rq.timeoutMs, &r);
      rp.result = r;
      if (!rp.ok) rp.error = GetLastError();
      break;
    }
    case kShow:
      rp.ok = HandlePid(target) == static_cast<std::uint32_t>(::getpid()) && QueryLocal(target).has_value();
      if (rp.ok) rp.result = ShowWindow(target, static_cast<int>(rq.wParam));
      break;
    case kList: {
      // The handles travel as the class text: eight bytes each.
      for (HWND h : ListLocal()) {
        std::uint64_t word = reinterpret_cast<std::uintptr_t>(h);
        outClass.append(reinterpret_cast<const char*>(&word), sizeof word);
      }
      rp.ok = 1;
      break;
    }
    case kQuery:
      if (auto info = QueryLocal(target)) {
        rp.ok = 1;
        rp.visible = info->visible;
        rp.shape = info->shape;
        outClass = info->className;
        outTitle = info->title;
      }
      break;
    default:
      break;
  }
  rp.classLen = static_cast<std::uint32_t>(outClass.size());
  rp.titleLen = static_cast<std::uint32_t>(outTitle.size());
  WriteAll(conn, &rp, sizeof rp) && WriteAll(conn, outClass.data(), outClass.size()) &&
      WriteAll(conn, outTitle.data(), outTitle.size());
  ::close(conn);
  if (rq.op == kPost && rp.ok)
    PostMessage(target, rq.message, static_cast<WPARAM>(rq.wParam), static_cast<LPARAM>(rq.lParam));
}

// Endpoint files to remove at exit: one per member root this process made
// windows under (a test may switch members).
std::mutex g_endpointMutex;
std::vector<std::string>* g_endpointPaths = nullptr;

void RemoveEndpointFiles() {
  if (!g_endpointPaths) return;
  for (auto& p : *g_endpointPaths) ::unlink(p.c_str());
}

// A connection to the endpoint of process pid, or -1. A file whose process
// is gone (nobody listens) is removed.
int ConnectTo(std::uint32_t pid) {
  fs::path dir = machine::Machine::Current().RunDir();
  std::string name = EndpointName(pid);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (UnixAt(s, dir, name, false) != 0) {
    int err = errno;
    ::close(s);
    // Refused means the file is there but nobody listens on it. Other failures, such as a file
    // that does not exist, leave the folder as it is.
    if (err == ECONNREFUSED) {
      std::error_code ec;
      fs::remove(dir / name, ec);
    }
    return -1;
  }
  return s;
}

// Sends a request and reads the fixed part of the reply. While waiting,
// messages sent to this thread are handled, so two processes sending to
// each other do not lock up.
// timeoutMs is clock time for a sent message (its handler runs on the
// member's clock), real time for everything else.
bool Exchange(std::uint32_t pid, const Request& rq, const std::string& cls, const std::string& title, Reply& rp,
              std::string* outClass, std::string* outTitle, sync::ClockMs timeoutMs) {
  int s = ConnectTo(pid);
  if (s < 0) return false;
  bool ok = WriteAll(s, &rq, sizeof rq) && WriteAll(s, cls.data(), cls.size()) &&
            WriteAll(s, title.data(), title.size());
  if (ok) {
    auto me = ThisQueueShared();
    const bool clockTime = rq.op == kSend;
    auto realEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    sync::ClockMs deadline = timeoutMs >= sync::Clock::kInfinite ? sync::Clock::kInfinite : sync::Clock::Now() + timeoutMs;
    ok = false;
    for (;;) {
      pollfd p[2] = {{s, POLLIN, 0}, {me->WakeFd(), POLLIN, 0}};
      // Waits in slices of 100 ms, since the member's clock may step or run at another pace than
      // real time, so a deadline on it cannot be given to poll.
      int r = ::poll(p, 2, 100);
      if (r < 0 && errno != EINTR) break;
      if (p[1].revents) {
        // Drained before the messages are handled: one pushed in between signals again and is not
        // missed.
        me->DrainWake();
        me->HandleSent();
        CheckTerminate(*me);
      }
      // Looked at before the deadline, so an answer that is already here counts even when it is
      // late. A closed connection also shows up here, and the read then fails.
      if (p[0].revents) {
        ok = ReadAll(s, &rp, sizeof rp, kAnswerMs);
        break;
      }
      bool late = clockTime ? (deadline != sync::Clock::kInfinite && sync::Clock::Now() >= deadline)
                            : std::chrono::steady_clock::now() >= realEnd;
      if (late) {
        SetLastError(ERROR_TIMEOUT);
        break;
      }
    }
    std::string ignored;
    if (ok) ok = ReadString(s, rp.classLen, outClass ? *outClass : ignored, kAnswerMs);
    if (ok) ok = ReadString(s, rp.titleLen, outTitle ? *outTitle : ignored, kAnswerMs);
  }
  ::close(s);
  return ok;
}

Request MakeRequest(Op op, HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  Request rq;
  rq.op = op;
  rq.message = message;
  rq.hwnd = reinterpret_cast<std::uintptr_t>(hwnd);
  rq.wParam = w;
  rq.lParam = l;
  return rq;
}

}  // namespace

// Returns quietly when the run folder cannot be had or the socket cannot be made: this process's
// windows then stay unknown to the others. The lock is held from the look-up to the entry in the
// list, so two threads cannot both open an endpoint for the same path.
void EnsureEndpoint() {
  IgnoreSigpipe();
  fs::path dir;
  try {
    dir = machine::Machine::Current().RunDir();
    fs::create_directories(dir);
  } catch (...) {
    return;
  }
  std::string name = EndpointName(static_cast<std::uint32_t>(::getpid()));
  std::string full = (dir / name).string();
  std::lock_guard lock(g_endpointMutex);
  if (!g_endpointPaths) {
    g_endpointPaths = new std::vector<std::string>;  // lives as long as the process
    std::atexit(RemoveEndpointFiles);
  }
  std::error_code exists;
  if (std::find(g_endpointPaths->begin(), g_endpointPaths->end(), full) != g_endpointPaths->end()) {
    if (fs::exists(full, exists)) return;
    // Someone removed the member's run folder: listen again.
    std::erase(*g_endpointPaths, full);
  }
  std::error_code ec;
  fs::remove(dir / name, ec);  // a dead process with our pid left it
  // Non-blocking: the thread waits in poll, not in accept, which would hold
  // a descriptor number of the process while it waits.
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return;
  // Listening before the name appears: a caller that met the socket bound
  // but not yet listening would be refused and remove it as a dead one's.
  std::string listening = name + ".new";
  // OtherEndpointPids passes over a name that ends in .new, so nobody tries the socket early.
  fs::remove(dir / listening, ec);
  if (UnixAt(s, dir, listening, true) != 0 || ::listen(s, 64) != 0) {
    ::close(s);
    fs::remove(dir / listening, ec);
    return;
  }
  // The bound socket stays reachable under its new name, and the rename makes it appear there in
  // one step, already listening.
  fs::rename(dir / listening, dir / name, ec);
  if (ec) {
    ::close(s);
    fs::remove(dir / listening, ec);
    return;
  }
  g_endpointPaths->push_back(full);
  std::thread([s] {
    for (;;) {
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      // The accepted socket does not take over non-blocking mode on Linux, so Serve can use plain
      // blocking writes.
      int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors, the waiting connection stays ready and poll returns at once, so
          // the pause keeps the loop from spinning.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        return;
      }
      std::thread(Serve, c).detach();
    }
  }).detach();
}

std::vector<std::uint32_t> OtherEndpointPids() {
  fs::path dir;
  try {
    dir = machine::Machine::Current().RunDir();
  } catch (...) {
    return {};
  }
  std::vector<std::uint32_t> pids;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.rfind("win-", 0) != 0 || n.size() < 10 || n.substr(n.size() - 5) != ".sock") continue;
    char* end = nullptr;
    unsigned long pid = std::strtoul(n.c_str() + 4, &end, 10);
    // The number has to run right up to the ending, which turns away a name such as win-12x.sock.
    if (!end || std::string(end) != ".sock" || pid == 0) continue;
    if (pid == static_cast<unsigned long>(::getpid())) continue;
    pids.push_back(static_cast<std::uint32_t>(pid));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::vector<HWND> RemoteList(std::uint32_t pid) {
  Reply rp;
  std::string words;
  std::vector<HWND> list;
  if (!Exchange(pid, MakeRequest(kList, nullptr, 0, 0, 0), "", "", rp, &words, nullptr, kAnswerMs) || !rp.ok)
    return list;
  for (size_t at = 0; at + sizeof(std::uint64_t) <= words.size(); at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, words.data() + at, sizeof word);
    list.push_back(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(word)));
  }
  return list;
}

// Asks the processes one by one in rising pid order and stops at the first match. Null arguments
// go out as length -1 and empty ones as 0, so the other side can tell them apart. A process that
// fails to answer is passed over.
HWND RemoteFind(const char* className, const char* title) {
  std::vector<std::uint32_t> pids = OtherEndpointPids();
  Request rq = MakeRequest(kFind, nullptr, 0, 0, 0);
  std::string cls = className ? className : "", t = title ? title : "";
  rq.classLen = className ? static_cast<std::int32_t>(cls.size()) : -1;
  rq.titleLen = title ? static_cast<std::int32_t>(t.size()) : -1;
  for (std::uint32_t pid : pids) {
    Reply rp;
    if (Exchange(pid, rq, cls, t, rp, nullptr, nullptr, kAnswerMs) && rp.ok && rp.hwnd)
      return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(rp.hwnd));
  }
  return nullptr;
}

bool RemotePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Reply rp;
  return Exchange(HandlePid(hwnd), MakeRequest(kPost, hwnd, message, wParam, lParam), "", "", rp, nullptr, nullptr,
                  kAnswerMs) &&
         rp.ok;
}

// The timeout is kept on both sides: Serve gives it to SendMessageTimeout there, and Exchange
// watches it here on the member's clock. *result is written only on success.
bool RemoteSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result) {
  Request rq = MakeRequest(kSend, hwnd, message, wParam, lParam);
  rq.timeoutMs = timeoutMs;
  Reply rp;
  sync::ClockMs wait = timeoutMs == 0xFFFFFFFFu ? sync::Clock::kInfinite : static_cast<sync::ClockMs>(timeoutMs);
  if (!Exchange(HandlePid(hwnd), rq, "", "", rp, nullptr, nullptr, wait)) return false;
  if (!rp.ok) {
    SetLastError(rp.error ? rp.error : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *result = static_cast<LRESULT>(rp.result);
  return true;
}

std::optional<RemoteInfo> RemoteQuery(HWND hwnd) {
  Reply rp;
  std::string cls, title;
  if (!Exchange(HandlePid(hwnd), MakeRequest(kQuery, hwnd, 0, 0, 0), "", "", rp, &cls, &title, kAnswerMs) ||
      !rp.ok)
    return std::nullopt;
  return RemoteInfo{cls, title, rp.visible != 0, rp.shape};
}

// false is an answer from ShowWindow, while nullopt means that none came or the window is gone.
std::optional<bool> RemoteShow(HWND hwnd, int command) {
  Reply rp;
  if (!Exchange(HandlePid(hwnd), MakeRequest(kShow, hwnd, 0, static_cast<WPARAM>(command), 0), "", "", rp, nullptr,
                nullptr, kAnswerMs) ||
      !rp.ok)
    return std::nullopt;
  return rp.result != 0;
}

}  // namespace qk::windows::detail
