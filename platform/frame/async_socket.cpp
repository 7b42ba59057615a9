/*
 * Wraps Winsock sockets in objects and turns their window messages into virtual calls. Each thread
 * has a map from handle to object and one hidden window; Create, Accept and Attach enter the
 * object in the calling thread's map and then have WSAAsyncSelect post to that window. SinkProc
 * finds the object by handle and calls the matching On method. An object must be closed or
 * detached on the thread that entered it, since no other thread's map is searched.
 */
#include "platform/frame/async_socket.h"

#include <cstring>
#include <map>

#include "platform/base/error.h"

namespace qk::frame {
namespace {

constexpr windows::UINT kSocketNotify = 0x0373;
constexpr const char* kSinkClass = "QkSocketNotifySink";

// The map does not own the objects. It needs no lock because each thread reaches just its own copy
// through Local.
struct ThreadSockets {
  windows::HWND sink = nullptr;
  std::map<net::SOCKET, CAsyncSocket*> sockets;
};

ThreadSockets& Local() {
  thread_local ThreadSockets local;
  return local;
}

windows::LRESULT SinkProc(windows::HWND hwnd, windows::UINT message, windows::WPARAM wParam,
                          windows::LPARAM lParam) {
  if (message != kSocketNotify) return windows::DefWindowProc(hwnd, message, wParam, lParam);
  auto& local = Local();
  auto it = local.sockets.find(static_cast<net::SOCKET>(wParam));
  // A notice can still be queued after its socket was closed or detached; with no entry in the map
  // it is dropped.
  if (it == local.sockets.end()) return 0;
  CAsyncSocket* socket = it->second;
  const int error = net::WSAGETSELECTERROR(lParam);
  // A handler may delete its own object, so neither socket nor it may be used after these calls.
  switch (net::WSAGETSELECTEVENT(lParam)) {
    case net::FD_READ: socket->OnReceive(error); break;
    case net::FD_WRITE: socket->OnSend(error); break;
    case net::FD_OOB: socket->OnOutOfBandData(error); break;
    case net::FD_ACCEPT: socket->OnAccept(error); break;
    case net::FD_CONNECT: socket->OnConnect(error); break;
    case net::FD_CLOSE: socket->OnClose(error); break;
    default: break;
  }
  return 0;
}

windows::HWND Sink() {
  auto& local = Local();
  // IsWindow catches a sink that was destroyed in the meantime; a new one is then made.
  if (local.sink && windows::IsWindow(local.sink)) return local.sink;
  windows::RegisterWindowClass(kSinkClass, SinkProc);  // a second thread finds it registered
  local.sink = windows::CreateWindow(kSinkClass, "", SinkProc);
  return local.sink;
}

}  // namespace

int LiveSocketCount() { return static_cast<int>(Local().sockets.size()); }

// In a destructor a derived Close no longer runs, and the qualified call makes that plain.
CAsyncSocket::~CAsyncSocket() { CAsyncSocket::Close(); }

// Overwrites m_hSocket without closing what it held, so the object must hold no socket at this
// point.
void CAsyncSocket::AttachHandle(net::SOCKET s) {
  m_hSocket = s;
  Local().sockets[s] = this;
}

void CAsyncSocket::DetachHandle() {
  auto& local = Local();
  auto it = local.sockets.find(m_hSocket);
  // The owner check keeps an entry that another object has since made under the same handle.
  if (it != local.sockets.end() && it->second == this) local.sockets.erase(it);
  m_hSocket = net::INVALID_SOCKET;
}

// From AttachHandle on, every failure goes through Close, so a false result leaves no socket or
// map entry behind.
bool CAsyncSocket::Create(unsigned port, int type, long events, const char* address) {
  net::SOCKET s = net::socket(net::WS_AF_INET, type, 0);
  if (s == net::INVALID_SOCKET) return false;
  AttachHandle(s);
  if (!AsyncSelect(events)) {
    // Saved before Close and put back after it, because closing may change the last error the
    // caller is to read.
    const int error = net::WSAGetLastError();
    Close();
    net::WSASetLastError(error);
    return false;
  }
  net::SOCKADDR_IN local{};
  local.sin_family = net::WS_AF_INET;
  local.sin_port = net::htons(static_cast<net::u_short>(port));
  local.sin_addr.s_addr = net::WS_INADDR_ANY;
  if (address && *address) {
    local.sin_addr.s_addr = net::inet_addr(address);
    if (local.sin_addr.s_addr == net::WS_INADDR_NONE) {
      Close();
      net::WSASetLastError(10022);  // WSAEINVAL
      return false;
    }
  }
  if (net::bind(s, reinterpret_cast<const net::SOCKADDR*>(&local), sizeof local) != 0) {
    const int error = net::WSAGetLastError();
    Close();
    net::WSASetLastError(error);
    return false;
  }
  return true;
}

// Notices go to the calling thread's sink, so call this on the thread whose map holds the object.
// A new event set replaces the earlier one.
bool CAsyncSocket::AsyncSelect(long events) {
  return net::WSAAsyncSelect(m_hSocket, Sink(), kSocketNotify, events) == 0;
}

bool CAsyncSocket::Listen(int backlog) { return net::listen(m_hSocket, backlog) == 0; }

bool CAsyncSocket::Accept(CAsyncSocket& connected, net::SOCKADDR* address, int* length) {
  net::SOCKET s = net::accept(m_hSocket, address, length);
  if (s == net::INVALID_SOCKET) return false;
  // Entered in the calling thread's map before any notice is asked for, so that the first one
  // finds its object.
  connected.AttachHandle(s);
  if (!connected.AsyncSelect(kAllEvents)) {
    const int error = net::WSAGetLastError();
    connected.Close();
    net::WSASetLastError(error);
    return false;
  }
  return true;
}

bool CAsyncSocket::Attach(net::SOCKET s) {
  AttachHandle(s);
  if (AsyncSelect(kAllEvents)) return true;
  const int error = net::WSAGetLastError();
  // DetachHandle and not Close: on failure the caller still owns s.
  DetachHandle();
  net::WSASetLastError(error);
  return false;
}

// The notices are not switched off here; those that still reach the sink find no entry. An object
// without a socket returns INVALID_SOCKET.
net::SOCKET CAsyncSocket::Detach() {
  const net::SOCKET s = m_hSocket;
  DetachHandle();
  return s;
}

bool CAsyncSocket::Connect(const char* address, unsigned port) {
  net::SOCKADDR_IN remote{};
  remote.sin_family = net::WS_AF_INET;
  remote.sin_port = net::htons(static_cast<net::u_short>(port));
  remote.sin_addr.s_addr = net::inet_addr(address);
  if (remote.sin_addr.s_addr == net::WS_INADDR_NONE) {
    net::WSASetLastError(10022);
    return false;
  }
  // With notices on, the socket does not block, so false with 10035 is the usual result and
  // OnConnect brings the outcome.
  return net::connect(m_hSocket, reinterpret_cast<const net::SOCKADDR*>(&remote), sizeof remote) == 0;
}

void CAsyncSocket::Close() {
  // Makes a second Close harmless, such as the destructor's after an explicit one.
  if (m_hSocket == net::INVALID_SOCKET) return;
  net::SOCKET s = m_hSocket;
  // Detached before closing, since the system may give the same handle value to a new socket once
  // it is free.
  DetachHandle();
  net::closesocket(s);
}

int CAsyncSocket::Receive(void* buffer, int length, int flags) {
  return net::recv(m_hSocket, static_cast<char*>(buffer), length, flags);
}

int CAsyncSocket::Send(const void* buffer, int length, int flags) {
  return net::send(m_hSocket, static_cast<const char*>(buffer), length, flags);
}

bool CAsyncSocket::ShutDown(int how) { return net::shutdown(m_hSocket, how) == 0; }

bool CAsyncSocket::SetSockOpt(int option, const void* value, int length, int level) {
  return net::setsockopt(m_hSocket, level, option, static_cast<const char*>(value), length) == 0;
}

bool CAsyncSocket::SetLinger(bool on, int seconds) {
  // SetLinger(true, 0) gives {1, 0}. The seconds are cut to 16 bits, so keep them within 0..65535.
  net::LINGER linger{static_cast<net::u_short>(on ? 1 : 0), static_cast<net::u_short>(seconds)};
  return SetSockOpt(net::WS_SO_LINGER, &linger, sizeof linger);
}

namespace {
bool Split(const net::SOCKADDR_IN& in, std::string& address, unsigned& port) {
  // Copied at once, because inet_ntoa reuses one buffer per thread.
  address = net::inet_ntoa(in.sin_addr);
  port = net::ntohs(in.sin_port);
  return true;
}
}  // namespace

bool CAsyncSocket::GetPeerName(std::string& address, unsigned& port) {
  net::SOCKADDR_IN in{};
  int length = sizeof in;
  // On failure address and port keep their old values.
  if (net::getpeername(m_hSocket, reinterpret_cast<net::SOCKADDR*>(&in), &length) != 0) return false;
  return Split(in, address, port);
}

bool CAsyncSocket::GetSockName(net::SOCKADDR* address, int* length) {
  return net::getsockname(m_hSocket, address, length) == 0;
}

bool CAsyncSocket::GetSockName(std::string& address, unsigned& port) {
  net::SOCKADDR_IN in{};
  int length = sizeof in;
  if (!GetSockName(reinterpret_cast<net::SOCKADDR*>(&in), &length)) return false;
  return Split(in, address, port);
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}

}  // namespace qk::frame
