/*
 * Provides named pipes and mailslots on top of Unix sockets, with each name mapped to a socket
 * file in a folder per computer below a common workgroup folder. A name is parsed, turned into a
 * folder and file name, and wrapped in a SocketAddress for bind, connect or sendto. Creating a
 * pipe or mailslot registers a server object as a handle, while opening a name yields a client
 * object. Pipe servers of one name in this process share a listening socket through g_listeners,
 * guarded by g_listenersMutex, and each takes its own connection in Connect. Connected ends read
 * whole messages and keep the unread rest in a buffer under their own mutex.
 */
#include "platform/pipes/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/sync/clock.h"
#include "platform/text/codepage.h"

namespace qk::pipes {

namespace fs = std::filesystem;

namespace {

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return files::INVALID_HANDLE_VALUE;
}
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Only ASCII letters change, whatever the locale; other bytes pass through, so names differing
// only in ASCII case become equal.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

enum class Kind { Pipe, Mailslot };

// \\computer\pipe\name or \\computer\mailslot\name, taken apart.
struct PipeName {
  std::string computer;  // upper-cased; "." this member, "*" all
  Kind kind;
  std::string name;  // upper-cased, backslashes kept
};

// Either slash works as a separator. For example, \\.\pipe\a/b gives computer ".", kind Pipe and
// name A\B.
std::optional<PipeName> ParseName(std::string_view n) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (n.size() < 3 || !sep(n[0]) || !sep(n[1])) return std::nullopt;
  std::size_t end = 2;
  while (end < n.size() && !sep(n[end])) ++end;
  // Rejects an empty computer part and a name that stops after the computer.
  if (end == 2 || end == n.size()) return std::nullopt;
  std::string computer = Upper(n.substr(2, end - 2));
  std::size_t kindEnd = end + 1;
  while (kindEnd < n.size() && !sep(n[kindEnd])) ++kindEnd;
  std::string kind = Upper(n.substr(end + 1, kindEnd - end - 1));
  // Covers both a missing separator after the kind, where kindEnd equals the size, and a separator
  // with no name behind it.
  if (kindEnd >= n.size() - 1) return std::nullopt;
  std::string name = Upper(n.substr(kindEnd + 1));
  for (char& c : name)
    if (c == '/') c = '\\';
  if (kind == "PIPE") return PipeName{computer, Kind::Pipe, name};
  if (kind == "MAILSLOT") return PipeName{computer, Kind::Mailslot, name};
  return std::nullopt;
}

std::string SelfName() { return Upper(machine::Machine::Current().ComputerName()); }

// "." and this computer's own name lead to the same folder. "*" has no meaning here, so callers
// must deal with it themselves.
fs::path ComputerFolder(const std::string& computer) {
  return WorkgroupFolder() / (computer == "." ? SelfName() : computer);
}

// The socket's file name in its computer's folder.
std::string SocketFileName(Kind kind, const std::string& name) {
  // The prefix keeps a pipe and a mailslot of the same name apart in one folder. Pipe A\B becomes
  // pipe#A#B, a single file name with no subfolders.
  std::string out = kind == Kind::Pipe ? "pipe#" : "mailslot#";
  for (char c : name) out += c == '\\' ? '#' : c;
  return out;
}

// A Unix socket address for a file in a folder, reached through an open
// descriptor of the folder, so deep folders do not hit the address length.
struct SocketAddress {
  // The address runs through this descriptor, so the object must live until the bind, connect or
  // sendto that uses it has returned.
  int folderFd = -1;
  sockaddr_un addr = {};
  socklen_t length = 0;
  SocketAddress(const fs::path& folder, const std::string& file) {
    folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    addr.sun_family = AF_UNIX;
    std::string p = "/proc/self/fd/" + std::to_string(folderFd) + "/" + file;
    // The closing zero must fit as well, so a path exactly as long as sun_path is refused. Leaving
    // here keeps length at zero, which is what Ok tests.
    if (folderFd < 0 || p.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
  }
  ~SocketAddress() {
    if (folderFd >= 0) ::close(folderFd);
  }
  bool Ok() const { return length != 0; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

int Socket(int type) { return ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0); }

// Waits until fd is readable or the clock passes the deadline.
bool WaitReadable(int fd, sync::ClockMs deadline) {
  for (;;) {
    // The remaining time is worked out afresh on each pass, because a poll lasts at most one wake
    // slice and may also end early on a signal.
    sync::ClockMs left = deadline - sync::Clock::Now();
    if (left <= 0) return false;
    auto slice = std::min<std::chrono::nanoseconds>(sync::Clock::RealDuration(left), sync::Clock::kWakeSlice);
    // A remainder below one millisecond would round to zero and turn the loop into a busy spin, so
    // each poll waits at least 1 ms.
    int ms = std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()));
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the read report it
  }
}

// Size of the next datagram or message on fd, without taking it; nothing at
// the end of a connection.
std::optional<std::size_t> PeekSize(int fd) {
  char c;
  for (;;) {
    // MSG_TRUNC makes recv return the full length despite the one-byte buffer, and MSG_PEEK leaves
    // the message queued: a 300-byte datagram gives 300. It blocks when nothing is queued on a
    // blocking socket.
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_TRUNC);
    // Zero is passed on as a size; nullopt means that recv failed, with errno left for the caller.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

// ---- Mailslots.

class MailslotServer final : public files::StreamObject {
 public:
  // Takes over the bound socket and its file; the destructor releases both.
  MailslotServer(int fd, fs::path file, DWORD maxSize, DWORD timeout)
      : m_fd(fd), m_file(std::move(file)), m_maxSize(maxSize), m_timeout(timeout) {}
  ~MailslotServer() override {
    ::unlink(m_file.c_str());
    ::close(m_fd);
  }
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    if (read) *read = 0;
    // The deadline is fixed on entry, so a timeout changed during a wait applies from the next
    // Read.
    sync::ClockMs deadline = m_timeout == MAILSLOT_WAIT_FOREVER ? sync::Clock::kInfinite
                                                                : sync::Clock::Now() + static_cast<sync::ClockMs>(m_timeout);
    pollfd p{m_fd, POLLIN, 0};
    // The poll without waiting comes first so that a timeout of zero still delivers a message
    // already queued.
    if (::poll(&p, 1, 0) <= 0 && !WaitReadable(m_fd, deadline))
      return Fail(machine::Machine::Current().IsNT() ? ERROR_SEM_TIMEOUT : ERROR_ACCESS_DENIED);
    auto size = PeekSize(m_fd);
    if (!size) return Fail(Win32ErrorFromErrno(errno));
    // The message has only been peeked at, so it stays queued. A 300-byte message read into 100
    // bytes fails, and a retry with 300 bytes gets it whole.
    if (*size > toRead) return Fail(ERROR_INSUFFICIENT_BUFFER);
    ssize_t n = ::recv(m_fd, buffer, toRead, 0);
    if (n < 0) return Fail(Win32ErrorFromErrno(errno));
    if (read) *read = static_cast<DWORD>(n);
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  BOOL Write(const void*, DWORD, DWORD* written) override {
    if (written) *written = 0;
    return Fail(ERROR_ACCESS_DENIED);
  }
  int fd() const { return m_fd; }
  DWORD maxSize() const { return m_maxSize; }
  DWORD timeout() const { return m_timeout; }
  void SetTimeout(DWORD t) { m_timeout = t; }

 private:
  int m_fd;
  fs::path m_file;
  DWORD m_maxSize;
  DWORD m_timeout;
};

// The writing end: each write is one datagram to the mailslot of one
// computer, or of every computer of the workgroup.
class MailslotClient final : public files::StreamObject {
 public:
  explicit MailslotClient(PipeName name) : m_name(std::move(name)) {}
  BOOL Read(void*, DWORD, DWORD* read) override {
    if (read) *read = 0;
    return Fail(ERROR_ACCESS_DENIED);
  }
  // Folders are looked up on each write, so a computer that joins the workgroup after the open is
  // still reached.
  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    if (written) *written = 0;
    std::vector<fs::path> folders;
    if (m_name.computer == "*") {
      std::error_code ec;
      // If the workgroup folder cannot be listed, the loop has no entries and the write succeeds
      // without sending.
      for (const auto& e : fs::directory_iterator(WorkgroupFolder(), ec))
        if (e.is_directory(ec)) folders.push_back(e.path());
    } else {
      folders.push_back(ComputerFolder(m_name.computer));
    }
    const std::string file = SocketFileName(Kind::Mailslot, m_name.name);
    int fd = Socket(SOCK_DGRAM);
    if (fd < 0) return Fail(Win32ErrorFromErrno(errno));
    for (const fs::path& folder : folders) {
      SocketAddress to(folder, file);
      if (!to.Ok()) continue;
      // A computer without that mailslot loses the datagram, as on the network.
      ::sendto(fd, buffer, toWrite, MSG_NOSIGNAL | MSG_DONTWAIT, to.Get(), to.length);
    }
    ::close(fd);
    // The result of sendto is not consulted: the full count comes back even if no mailslot took
    // the datagram. With MSG_DONTWAIT a full receiver loses it too, rather than holding up the
    // writer.
    if (written) *written = toWrite;
    SetLastError(ERROR_SUCCESS);
    return 1;
  }

 private:
  PipeName m_name;
};

// ---- Pipes.

// A connected end: one seqpacket socket, messages kept whole.
class PipeEnd : public files::StreamObject {
 public:
  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    if (read) *read = 0;
    std::lock_guard lock(m_mutex);
    // The socket is read only once the rest of the previous message is used up, so a Read never
    // joins two messages.
    if (m_pending.empty()) {
      if (m_fd < 0) return Fail(ERROR_PIPE_NOT_CONNECTED);
      auto size = PeekSize(m_fd);
      if (!size) return Fail(errno == ECONNRESET ? ERROR_BROKEN_PIPE : Win32ErrorFromErrno(errno));
      // A size of zero is taken as the end of the connection.
      if (*size == 0) {
        char c;
        ::recv(m_fd, &c, 1, 0);
        return Fail(ERROR_BROKEN_PIPE);
      }
      // The buffer gets the full peeked size because a seqpacket recv drops whatever does not fit.
      m_pending.resize(*size);
      ssize_t n = ::recv(m_fd, m_pending.data(), m_pending.size(), 0);
      if (n <= 0) {
        m_pending.clear();
        return Fail(n == 0 ? ERROR_BROKEN_PIPE : Win32ErrorFromErrno(errno));
      }
      m_pending.resize(static_cast<std::size_t>(n));
    }
    // Take a 10-byte message and a 4-byte buffer. The first Read returns 4 bytes and keeps 6,
    // failing with ERROR_MORE_DATA in message mode but succeeding otherwise; the next Read returns
    // the 6.
    DWORD take = static_cast<DWORD>(std::min<std::size_t>(toRead, m_pending.size()));
    if (take) std::memcpy(buffer, m_pending.data(), take);
    m_pending.erase(m_pending.begin(), m_pending.begin() + take);
    if (read) *read = take;
    if (!m_pending.empty() && m_messageMode) return Fail(ERROR_MORE_DATA);
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    if (written) *written = 0;
    int fd = m_fd;
    if (fd < 0) return Fail(ERROR_PIPE_NOT_CONNECTED);
    for (;;) {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the failure arrives as EPIPE and
      // becomes ERROR_NO_DATA below.
      ssize_t n = ::send(fd, buffer, toWrite, MSG_NOSIGNAL);
      if (n >= 0) {
        if (written) *written = static_cast<DWORD>(n);
        SetLastError(ERROR_SUCCESS);
        return 1;
      }
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return Fail(ERROR_NO_DATA);
      return Fail(Win32ErrorFromErrno(errno));
    }
  }
  void SetMessageMode(bool on) { m_messageMode = on; }

 protected:
  // Takes ownership of the descriptor. Dropping the pending bytes keeps the rest of an earlier
  // client's message from reaching the next one.
  void Attach(int fd) {
    std::lock_guard lock(m_mutex);
    m_fd = fd;
    m_pending.clear();
  }
  // May be called repeatedly: once m_fd is -1 there is nothing left to close, so a server can be
  // destroyed after Disconnect.
  void Detach() {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
  }
  int m_fd = -1;

 private:
  std::mutex m_mutex;
  // The unread rest of the last message taken from the socket, guarded by m_mutex.
  std::vector<char> m_pending;
  bool m_messageMode = false;
};

class PipeClient final : public PipeEnd {
 public:
  explicit PipeClient(int fd) { Attach(fd); }
  // PipeEnd does not close its socket on destruction, so each derived class has to call Detach.
  ~PipeClient() override { Detach(); }
};

// The listening socket of one pipe name, shared by the instances of this
// process. It listens from the first instance on, so a client may connect
// before the server waits for it, as on Windows.
struct PipeListener {
  int fd = -1;
  fs::path file;
  // Counts the PipeServer objects using the socket; the last one to go closes it and removes the
  // file.
  int instances = 0;
};
constexpr int kPipeBacklog = 16;
std::mutex g_listenersMutex;
// Keyed by the full path of the socket file; g_listenersMutex covers both the map and the instance
// counts.
std::map<fs::path, PipeListener> g_listeners;

class PipeServer final : public PipeEnd {
 public:
  // Does not count itself: CreateNamedPipeA raises the instance count first, and the destructor
  // lowers it.
  PipeServer(fs::path file, bool messageMode) : m_file(std::move(file)) { SetMessageMode(messageMode); }
  ~PipeServer() override {
    // Detaching before the lock below means the end's mutex and g_listenersMutex are not held
    // together here.
    Detach();
    std::lock_guard lock(g_listenersMutex);
    auto it = g_listeners.find(m_file);
    if (it != g_listeners.end() && --it->second.instances == 0) {
      ::unlink(it->second.file.c_str());
      ::close(it->second.fd);
      g_listeners.erase(it);
    }
  }
  BOOL Connect() {
    // One instance serves one client at a time; Disconnect must free it before it can accept
    // another.
    if (m_fd >= 0) return Fail(ERROR_PIPE_CONNECTED);
    int listenFd = -1;
    {
      std::lock_guard lock(g_listenersMutex);
      auto it = g_listeners.find(m_file);
      if (it == g_listeners.end()) return Fail(ERROR_INVALID_HANDLE);
      // Only the descriptor is copied out, so the lock is not held while accept4 blocks and other
      // pipes can still be created or destroyed.
      listenFd = it->second.fd;
    }
    // A client that came before this call: connected already, 535.
    pollfd p{listenFd, POLLIN, 0};
    // This has to be asked before accept4, which takes the client off the queue and would hide
    // whether it had been waiting.
    const bool waiting = ::poll(&p, 1, 0) > 0;
    for (;;) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Attach(fd);
        // The client is attached even though the call returns 0, so ERROR_PIPE_CONNECTED here
        // means the pipe is ready for use.
        if (waiting) return Fail(ERROR_PIPE_CONNECTED);
        SetLastError(ERROR_SUCCESS);
        return 1;
      }
      // An interrupted call, or a client that gave up while queued, does not end the wait.
      if (errno != EINTR && errno != ECONNABORTED) return Fail(Win32ErrorFromErrno(errno));
    }
  }
  BOOL Disconnect() {
    if (!machine::Machine::Current().IsNT()) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    // Only the connection is dropped. The shared listener stays open, so Connect can then accept
    // the next client.
    Detach();
    SetLastError(ERROR_SUCCESS);
    return 1;
  }

 private:
  fs::path m_file;
};

// Servers can be created only under ".", so even this computer's own name written out is refused,
// as is a name of the other kind.
std::optional<PipeName> LocalName(const char* name, Kind kind) {
  if (!name) return std::nullopt;
  auto parsed = ParseName(name);
  if (!parsed || parsed->kind != kind || parsed->computer != ".") return std::nullopt;
  return parsed;
}

bool MakeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The result of the creation is not used; a folder that already exists is as good as a new one.
  return fs::is_directory(folder, ec);
}

}  // namespace

fs::path WorkgroupFolder() {
  const auto& m = machine::Machine::Current();
  auto v = m.Value("network", "Workgroup");
  if (v && !v->empty()) {
    fs::path p(*v);
    // A relative setting is taken from the machine's root, an absolute one as it stands.
    return p.is_absolute() ? p : m.Root() / p;
  }
  // The default lies beside the root, so members with neighbouring roots share it: /srv/a and
  // /srv/b both give /srv/workgroup.
  return m.Root().parent_path() / "workgroup";
}

HANDLE CreateMailslotA(const char* name, DWORD maxMessageSize, DWORD readTimeout, const void*) {
  auto parsed = LocalName(name, Kind::Mailslot);
  if (!parsed) return FailHandle(ERROR_INVALID_NAME);
  fs::path folder = ComputerFolder(".");
  if (!MakeFolder(folder)) return FailHandle(ERROR_PATH_NOT_FOUND);
  const std::string file = SocketFileName(Kind::Mailslot, parsed->name);
  SocketAddress at(folder, file);
  if (!at.Ok()) return FailHandle(ERROR_FILENAME_EXCED_RANGE);
  int fd = Socket(SOCK_DGRAM);
  if (fd < 0) return FailHandle(Win32ErrorFromErrno(errno));
  // A socket file outlives its socket, so EADDRINUSE alone does not prove that the mailslot is in
  // use.
  if (::bind(fd, at.Get(), at.length) != 0) {
    if (errno != EADDRINUSE) {
      // Saved because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return FailHandle(Win32ErrorFromErrno(e));
    }
    // A socket file whose owner has gone is taken over; a live one is in use.
    int probe = Socket(SOCK_DGRAM);
    // Connecting succeeds only if a socket is still bound to the file. The unlink below depends on
    // this answer, as it would otherwise take the name from a running owner.
    bool live = ::connect(probe, at.Get(), at.length) == 0;
    ::close(probe);
    if (live || ::unlink((folder / file).c_str()) != 0 || ::bind(fd, at.Get(), at.length) != 0) {
      ::close(fd);
      return FailHandle(ERROR_ALREADY_EXISTS);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return files::RegisterHandle(std::make_shared<MailslotServer>(fd, folder / file, maxMessageSize, readTimeout));
}

BOOL GetMailslotInfo(HANDLE mailslot, DWORD* maxMessageSize, DWORD* nextSize, DWORD* messageCount,
                     DWORD* readTimeout) {
  auto slot = files::LookupHandleAs<MailslotServer>(mailslot);
  if (!slot) return 0;
  if (maxMessageSize) *maxMessageSize = slot->maxSize();
  if (readTimeout) *readTimeout = slot->timeout();
  pollfd p{slot->fd(), POLLIN, 0};
  bool waiting = ::poll(&p, 1, 0) > 0;
  // PeekSize would block on an empty mailslot, so it is called only after poll has reported
  // something waiting.
  std::optional<std::size_t> size = waiting ? PeekSize(slot->fd()) : std::nullopt;
  if (nextSize) *nextSize = size ? static_cast<DWORD>(*size) : MAILSLOT_NO_MESSAGE;
  if (messageCount) *messageCount = size ? 1 : 0;
  return 1;
}

BOOL SetMailslotInfo(HANDLE mailslot, DWORD readTimeout) {
  auto slot = files::LookupHandleAs<MailslotServer>(mailslot);
  if (!slot) return 0;
  slot->SetTimeout(readTimeout);
  return 1;
}

HANDLE CreateNamedPipeA(const char* name, DWORD, DWORD pipeMode, DWORD, DWORD, DWORD, DWORD, const void*) {
  auto parsed = LocalName(name, Kind::Pipe);
  if (!parsed) return FailHandle(ERROR_INVALID_NAME);
  fs::path folder = ComputerFolder(".");
  if (!MakeFolder(folder)) return FailHandle(ERROR_PATH_NOT_FOUND);
  const std::string file = SocketFileName(Kind::Pipe, parsed->name);
  const fs::path path = folder / file;
  // Held from the lookup to the count, so two threads cannot both bind the name, and the last
  // instance cannot remove the listener in between.
  std::lock_guard lock(g_listenersMutex);
  auto it = g_listeners.find(path);
  // Further instances in this process skip the socket setup and share the listener.
  if (it == g_listeners.end()) {
    SocketAddress at(folder, file);
    if (!at.Ok()) return FailHandle(ERROR_FILENAME_EXCED_RANGE);
    int fd = Socket(SOCK_SEQPACKET);
    if (fd < 0) return FailHandle(Win32ErrorFromErrno(errno));
    if (::bind(fd, at.Get(), at.length) != 0) {
      // A stale file of a server that has gone is replaced; a live one is busy.
      int probe = Socket(SOCK_SEQPACKET);
      // A server in another process is not in g_listeners, so the probe is what finds it; the call
      // then fails with ERROR_PIPE_BUSY.
      bool live = ::connect(probe, at.Get(), at.length) == 0;
      ::close(probe);
      if (live || ::unlink(path.c_str()) != 0 || ::bind(fd, at.Get(), at.length) != 0) {
        ::close(fd);
        return FailHandle(ERROR_PIPE_BUSY);
      }
    }
    if (::listen(fd, kPipeBacklog) != 0) {
      // The file was made by the bind above, so it is removed with the socket, and errno is saved
      // before either call can change it.
      int e = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return FailHandle(Win32ErrorFromErrno(e));
    }
    // Entered with zero instances because the increment below counts new and reused listeners
    // alike.
    it = g_listeners.emplace(path, PipeListener{fd, path, 0}).first;
  }
  ++it->second.instances;
  SetLastError(ERROR_SUCCESS);
  return files::RegisterHandle(std::make_shared<PipeServer>(path, (pipeMode & PIPE_READMODE_MESSAGE) != 0));
}

BOOL ConnectNamedPipe(HANDLE pipe, void*) {
  auto server = files::LookupHandleAs<PipeServer>(pipe);
  return server ? server->Connect() : 0;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto server = files::LookupHandleAs<PipeServer>(pipe);
  return server ? server->Disconnect() : 0;
}

BOOL SetNamedPipeHandleState(HANDLE pipe, const DWORD* mode, const DWORD*, const DWORD*) {
  // Looked up as PipeEnd, the base of both sides, so the read mode can be set on server and client
  // handles.
  auto end = files::LookupHandleAs<PipeEnd>(pipe);
  if (!end) return 0;
  if (mode) end->SetMessageMode((*mode & PIPE_READMODE_MESSAGE) != 0);
  return 1;
}

// Judges only the form of the name; whether such a pipe or mailslot exists is for OpenClient to
// find out.
bool IsPipeOrMailslotName(std::u16string_view name) {
  return ParseName(text::WideToAnsi(name)).has_value();
}

// Failures go back through error with a null result; on success error is left untouched.
std::shared_ptr<files::HandleObject> OpenClient(std::u16string_view wide, DWORD, DWORD* error) {
  auto name = ParseName(text::WideToAnsi(wide));
  if (!name) {
    *error = ERROR_INVALID_NAME;
    return nullptr;
  }
  std::error_code ec;
  if (name->kind == Kind::Mailslot) {
    // Only the computer's folder is checked. A mailslot that does not exist still opens, and its
    // datagrams are lost on writing.
    if (name->computer != "*" && !fs::is_directory(ComputerFolder(name->computer), ec)) {
      *error = ERROR_BAD_NETPATH;
      return nullptr;
    }
    return std::make_shared<MailslotClient>(*name);
  }
  const fs::path folder = ComputerFolder(name->computer);
  // Pipes have no broadcast, so "*" is refused as an unknown computer.
  if (name->computer == "*" || !fs::is_directory(folder, ec)) {
    *error = ERROR_BAD_NETPATH;
    return nullptr;
  }
  const std::string file = SocketFileName(Kind::Pipe, name->name);
  if (!fs::exists(folder / file, ec)) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  SocketAddress at(folder, file);
  // Not blocking while connecting: a full backlog is busy, not a hang.
  int fd = Socket(SOCK_SEQPACKET | SOCK_NONBLOCK);
  if (!at.Ok() || fd < 0) {
    // Either half may have failed, so the socket is closed only if it was opened.
    if (fd >= 0) ::close(fd);
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  while (::connect(fd, at.Get(), at.length) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    // Refused: nobody listens, the file is left from a server that has gone.
    *error = e == EAGAIN ? ERROR_PIPE_BUSY
             : e == ECONNREFUSED || e == ENOENT ? ERROR_FILE_NOT_FOUND
                                                : Win32ErrorFromErrno(e);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // PipeClient takes over the descriptor. It is blocking again by now because PipeEnd::Read
  // expects its peek to wait for data.
  return std::make_shared<PipeClient>(fd);
}

}  // namespace qk::pipes
