/*
 * Gets objects from another member's COM service and carries their calls over one TCP connection.
 * CreateRemoteInstance connects, sends an Activate frame and wraps the object ids of the reply in
 * RemoteObjects, which registered factories turn into proxies. Those RemoteObjects share the
 * Connection, so the socket closes when the last of them goes. A proxy's call builds its frame in
 * RemoteObject::Call, and Invoke exchanges it for the reply. The marshaller table is process-wide
 * under its own lock, and an interface must be in it before activation can give a proxy for it.
 */
#include "platform/com/remote.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/machine.h"
#include "platform/com/marshal.h"
#include "platform/net/winsock.h"
#include "platform/process/program_names.h"

namespace qk::com {

namespace {

// Every wait on the service is bounded.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kReplyTimeoutSeconds = 30;

struct Marshallers {
  std::mutex lock;
  // Keyed by GuidText, since GUID has equality but no ordering.
  std::map<std::string, Marshaller> byIid;
};

Marshallers& M() {
  static Marshallers* m = new Marshallers;  // lives as long as the process
  return *m;
}

unsigned short ComPort() {
  if (auto v = machine::Machine::Current().Value("com", "Port")) {
    long port = std::strtol(v->c_str(), nullptr, 10);
    // A number outside 1 to 65535, such as "70000", or text without a number falls back to the
    // default.
    if (port > 0 && port < 65536) return static_cast<unsigned short>(port);
  }
  return kDefaultComPort;
}

int ConnectTo(std::uint32_t address, unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // A non-blocking connect reports EINPROGRESS at once. The poll then waits for writability, which
  // a refused connection signals too, so SO_ERROR has to tell the two apart.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    if (::poll(&p, 1, kConnectTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
        error == 0)
      rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The socket is blocking again by now; without these limits a silent service would hold the
  // caller, and m_lock with it, indefinitely.
  timeval tv{kReplyTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

}  // namespace

// One connection to a member's service; calls on it take turns.
class Connection {
 public:
  explicit Connection(int fd) : m_fd(fd) {}
  ~Connection() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Sends a frame and, when wanted, waits for the reply.
  bool Exchange(const FrameWriter& request, std::vector<BYTE>* reply) {
    // Held from the send until the reply is in, since nothing in a reply tells which request it
    // answers.
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fd < 0) return false;
    if (SendFrame(m_fd, request) && (!reply || ReceiveFrame(m_fd, *reply))) return true;
    // A lost or garbled connection stays lost.
    ::close(m_fd);
    // After a time-out a late reply could still arrive and be taken for the next call's, so the
    // socket is given up for every object that shares it.
    m_fd = -1;
    return false;
  }

 private:
  std::mutex m_lock;
  int m_fd;
};

RemoteObject::RemoteObject(std::shared_ptr<Connection> connection, DWORD id, const IID& iid)
    : m_connection(std::move(connection)), m_id(id), m_iid(iid) {}

RemoteObject::~RemoteObject() {
  FrameWriter release(FrameKind::Release);
  release.Put32(m_id);
  m_connection->Exchange(release, nullptr);
}

RemoteObject::Call::Call(RemoteObject& object, DWORD slot) : m_object(object) {
  // ServiceSession::Call reads these three in the same order; the method's arguments follow them.
  m_arguments.Put32(object.m_id).PutGuid(object.m_iid).Put32(slot);
}

HRESULT RemoteObject::Call::Invoke() {
  if (!m_object.m_connection->Exchange(m_arguments, &m_reply)) return HRESULT_SERVER_UNAVAILABLE;
  // Kind, outcome and value are consumed below, so Outputs() then stands at the method's own
  // outputs. Before this line m_outputs is empty and Outputs() must not be called.
  m_outputs.emplace(m_reply);
  BYTE kind, outcome;
  DWORD value;
  if (!m_outputs->Get8(kind) || kind != static_cast<BYTE>(FrameKind::CallReply) || !m_outputs->Get8(outcome) ||
      !m_outputs->Get32(value))
    return HRESULT_SERVER_UNAVAILABLE;
  if (outcome == 1) throw StructuredException(value);
  return static_cast<HRESULT>(value);
}

void RegisterMarshaller(const IID& iid, Marshaller marshaller) {
  std::lock_guard<std::mutex> g(M().lock);
  M().byIid[GuidText(iid)] = marshaller;
}

std::optional<Marshaller> FindMarshaller(const IID& iid) {
  std::lock_guard<std::mutex> g(M().lock);
  auto it = M().byIid.find(GuidText(iid));
  if (it == M().byIid.end()) return std::nullopt;
  return it->second;
}

bool IsOwnComputerName(std::string_view server) {
  while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
  return process::detail::EqualNoCase(server, machine::Machine::Current().ComputerName()) ||
         process::detail::EqualNoCase(server, "localhost");
}

HRESULT CreateRemoteInstance(std::string_view server, REFCLSID clsid, DWORD count, MULTI_QI* results) {
  for (DWORD i = 0; i < count; ++i) {
    results[i].pItf = nullptr;
    results[i].hr = E_NOINTERFACE;
  }
  std::string name(server);
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  net::HOSTENT* host = name.empty() ? nullptr : net::gethostbyname(name.c_str());
  if (!host || !host->h_addr_list || !host->h_addr_list[0]) return HRESULT_SERVER_UNAVAILABLE;
  std::uint32_t address;
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  int fd = ConnectTo(address, ComPort());
  if (fd < 0) return HRESULT_SERVER_UNAVAILABLE;
  auto connection = std::make_shared<Connection>(fd);

  FrameWriter activate(FrameKind::Activate);
  activate.PutGuid(clsid).Put32(count);
  for (DWORD i = 0; i < count; ++i) activate.PutGuid(*results[i].pIID);
  std::vector<BYTE> reply;
  if (!connection->Exchange(activate, &reply)) return HRESULT_SERVER_UNAVAILABLE;
  FrameReader in(reply);
  BYTE kind;
  DWORD overall, echoed;
  // Results are matched to the request by position alone, so a different count makes them
  // unusable.
  if (!in.Get8(kind) || kind != static_cast<BYTE>(FrameKind::ActivateReply) || !in.Get32(overall) ||
      !in.Get32(echoed) || echoed != count)
    return HRESULT_SERVER_UNAVAILABLE;
  for (DWORD i = 0; i < count; ++i) {
    DWORD hr, id;
    if (!in.Get32(hr) || !in.Get32(id)) return HRESULT_SERVER_UNAVAILABLE;
    results[i].hr = static_cast<HRESULT>(hr);
    if (FAILED(results[i].hr)) continue;
    auto marshaller = FindMarshaller(*results[i].pIID);
    // Has to exist before the marshaller test: the service already holds the object, and this
    // holder's destructor is what sends the Release for its id.
    auto object = std::make_unique<RemoteObject>(connection, id, *results[i].pIID);
    if (!marshaller) {
      results[i].hr = E_NOINTERFACE;  // the object goes with its holder
      continue;
    }
    results[i].pItf = marshaller->makeProxy(std::move(object));
  }
  DWORD found = 0;
  for (DWORD i = 0; i < count; ++i) found += results[i].pItf != nullptr;
  if (found == count) return S_OK;
  if (found > 0) return CO_S_NOTALLINTERFACES;
  // A failure of the service, such as REGDB_E_CLASSNOTREG, is passed on. The service may also
  // report success while no marshaller was found on this side, and that becomes E_NOINTERFACE.
  return FAILED(static_cast<HRESULT>(overall)) ? static_cast<HRESULT>(overall) : E_NOINTERFACE;
}

}  // namespace qk::com
