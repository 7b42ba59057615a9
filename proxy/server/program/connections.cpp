#include "connections.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "adapter_addresses.h"
#include "dialup.h"
#include "platform/base/error.h"
#include "platform/net/adapters.h"
#include "platform/sync/clock.h"
#include "proxy_trace.h"
#include "relay_loops.h"

namespace qk::proxy {
namespace {

constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;

// Each loop keeps its own lists: a connection is only ever touched by the
// loop it lives on.
// Activity list: head most recently active, tail the oldest.
thread_local CClientToPSConnections* g_activityHead = nullptr;
thread_local CClientToPSConnections* g_activityTail = nullptr;
thread_local int g_activityCount = 0;
// Retry list: oldest at the head.
thread_local RetryList<CClientToPSConnections> g_retries(&CClientToPSConnections::m_retryLink,
                                                         kServerConnectRetryTimer);
thread_local windows::HWND t_loopWindow = nullptr;

// Every connection object alive on this loop, so that it can free them after
// the loop has ended.
std::set<frame::CAsyncSocket*>& Live() {
  thread_local std::set<frame::CAsyncSocket*> live;
  return live;
}

bool PostOnce(volatile int& flag) { return __atomic_exchange_n(&flag, 1, __ATOMIC_SEQ_CST) == 0; }

std::string Prefix(net::SOCKET s) { return "Socket " + std::to_string(static_cast<int>(s)) + " "; }

// How many reads can empty what is readable now (at least one, so a close
// that races the data still gets its last read).
int DrainBound(frame::CAsyncSocket& socket) {
  net::u_long available = 0;
  if (net::ioctlsocket(socket.m_hSocket, net::WS_FIONREAD, &available) != 0) return 1;
  return static_cast<int>(available / kReceiveSpace) + 2;
}

}  // namespace

ProxyContext& Context() {
  static ProxyContext context;
  return context;
}

windows::HWND LoopWindow() { return t_loopWindow ? t_loopWindow : Context().viewWindow; }
void SetLoopWindow(windows::HWND window) { t_loopWindow = window; }

std::unique_ptr<char[]> NewReceiveBlock() {
  return std::unique_ptr<char[]>(new (std::nothrow) char[kReceiveBlock]);
}

bool HandleConnectionMessage(windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam) {
  switch (message) {
    case windows::WM_TIMER:
      if (wParam == kServerConnectRetryTimer) {
        CClientToPSConnections::ConnectRetryTimerExpired();
        return true;
      }
      if (wParam == kSocketInactivityTimer) {
        CClientToPSConnections::InactivityTimerExpired();
        return true;
      }
      return false;
    case WM_SOCKET_DELETE:
      if (lParam == kDeleteClient) {
        TraceDetail("Deleting Client Socket, address: 0x%08x\n", static_cast<unsigned>(wParam));
        delete reinterpret_cast<CClientToPSConnections*>(wParam);
        return true;
      }
      if (lParam == kDeleteServer) {
        TraceDetail("Deleting Server Socket, address: 0x%08x\n", static_cast<unsigned>(wParam));
        delete reinterpret_cast<CPSToServerConnections*>(wParam);
        return true;
      }
      return false;
    case WM_HOSTNAME_LOOKUP_DONE:
      CClientToPSConnections::DispatchHostNameLookup(reinterpret_cast<net::HANDLE>(wParam),
                                                     net::WSAGETASYNCERROR(lParam), net::WSAGETASYNCBUFLEN(lParam));
      return true;
    default:
      return false;
  }
}

std::time_t Now() { return static_cast<std::time_t>(sync::Clock::Now() / 1000); }

std::atomic<int> CClientToPSConnections::ClientConnectionCount{0};
std::atomic<std::time_t> CClientToPSConnections::LastClientDisconnectTime{-1};
int CClientToPSConnections::ActivityCount() { return g_activityCount; }
int CClientToPSConnections::RetryCount() { return g_retries.Count(); }

std::size_t QueuedBlocks() {
  std::size_t blocks = 0;
  for (frame::CAsyncSocket* socket : Live()) {
    if (auto* client = dynamic_cast<CClientToPSConnections*>(socket)) blocks += client->QueuedCount();
    if (auto* server = dynamic_cast<CPSToServerConnections*>(socket)) blocks += server->QueuedCount();
  }
  return blocks;
}

// Listener ----------------------------------------------------------------

int CClientToPSConnRequests::DialISP() { return DialIsp(); }

bool CClientToPSConnRequests::IsLanPeer(std::uint32_t address) {
  const std::uint32_t host = net::ntohl(address);
  if ((host >> 24) == 127) return true;
  const auto& context = Context();
  const std::uint32_t own = context.cableModem ? net::inet_addr(context.psAddress.c_str()) : 0;
  for (const auto& adapter : net::MemberAdapters()) {
    if (adapter.address == 0) continue;
    if (context.cableModem) {
      if (adapter.address != own || own == net::WS_INADDR_NONE) continue;
    } else if (adapter.pointToPoint || adapter.hardware == net::kDialupHardware) {
      continue;
    }
    if ((address & adapter.mask) == (adapter.address & adapter.mask)) return true;
  }
  return false;
}

void CClientToPSConnRequests::OnAccept(int error) {
  TraceDetail("Entering CClientToPSConnRequests::OnAccept\n");
  if (error) TraceOut("CClientToPSConnRequest::OnAccept, Error: %d\n", error);
  // A connection carried by a relay loop is made there; here the socket is
  // only accepted and checked.
  const bool onRelayLoop = ServedOnRelayLoops() && RelayLoopCount() > 0;
  std::unique_ptr<CClientToPSConnections> client;
  std::unique_ptr<char[]> buffer;
  frame::CAsyncSocket handOff;
  if (!onRelayLoop && !MakeClient(client, buffer)) return;
  frame::CAsyncSocket& accepted = onRelayLoop ? handOff : *client;
  net::SOCKADDR_IN peer{};
  int peerLength = sizeof peer;
  if (!Accept(accepted, reinterpret_cast<net::SOCKADDR*>(&peer), &peerLength)) {
    TraceOut("Could not accept connection on Client socket, Error: %d\n", net::WSAGetLastError());
    return;
  }
  // Only the pool's own members may use the proxy; the check comes before
  // anything that could make the modem dial.
  if (!IsLanPeer(peer.sin_addr.s_addr)) {
    TraceOut("Refused connection from %s, Port: %d - not a LAN address\n", net::inet_ntoa(peer.sin_addr),
             net::ntohs(peer.sin_port));
    accepted.SetLinger(true, 0);
    return;
  }
  DialISP();
  if (onRelayLoop) {
    const net::SOCKET s = handOff.Detach();
    if (!AdoptOnRelayLoop(s, *this)) {
      TraceOut("Could not hand the Client connection to a relay loop\n");
      net::closesocket(s);
    }
    return;
  }
  StartClient(std::move(client), std::move(buffer));
}

bool CClientToPSConnRequests::MakeClient(std::unique_ptr<CClientToPSConnections>& client,
                                         std::unique_ptr<char[]>& buffer) {
  client.reset(CreateClientSocket());
  buffer = NewReceiveBlock();
  if (client && buffer) return true;
  TraceOut("Cannot accept connection on Client socket - Not enough memory\n");
  return false;
}

void CClientToPSConnRequests::StartClient(std::unique_ptr<CClientToPSConnections> client,
                                          std::unique_ptr<char[]> buffer) {
  client->AcceptedSetup(std::move(buffer));
  client.release()->RelayConnectToWellKnownPort();
}

void CClientToPSConnRequests::AdoptAccepted(net::SOCKET socket) {
  std::unique_ptr<CClientToPSConnections> client;
  std::unique_ptr<char[]> buffer;
  if (!MakeClient(client, buffer)) {
    net::closesocket(socket);
    return;
  }
  if (!client->Attach(socket)) {
    TraceOut("Could not accept connection on Client socket, Error: %d\n", net::WSAGetLastError());
    net::closesocket(socket);
    return;
  }
  StartClient(std::move(client), std::move(buffer));
}

#define QK_UNEXPECTED(Class, Method, Base)                                   \
  void Class::Method(int error) {                                            \
    TraceOut("Unexpected call to " #Class "::" #Method ", Error: %d\n", error); \
    Base::Method(error);                                                     \
  }
QK_UNEXPECTED(CClientToPSConnRequests, OnConnect, frame::CAsyncSocket)
QK_UNEXPECTED(CClientToPSConnRequests, OnReceive, frame::CAsyncSocket)
QK_UNEXPECTED(CClientToPSConnRequests, OnClose, frame::CAsyncSocket)
QK_UNEXPECTED(CClientToPSConnRequests, OnSend, frame::CAsyncSocket)
QK_UNEXPECTED(CClientToPSConnRequests, OnOutOfBandData, frame::CAsyncSocket)
QK_UNEXPECTED(CClientToPSConnections, OnAccept, frame::CAsyncSocket)
QK_UNEXPECTED(CClientToPSConnections, OnConnect, frame::CAsyncSocket)
QK_UNEXPECTED(CClientToPSConnections, OnOutOfBandData, frame::CAsyncSocket)
QK_UNEXPECTED(CPSToServerConnections, OnAccept, frame::CAsyncSocket)
QK_UNEXPECTED(CPSToServerConnections, OnOutOfBandData, frame::CAsyncSocket)
#undef QK_UNEXPECTED

// Client side -------------------------------------------------------------

CClientToPSConnections::CClientToPSConnections() {
  Live().insert(this);
  ++ClientConnectionCount;
  AddToActivityList();
}

CClientToPSConnections::~CClientToPSConnections() {
  UpdateClientListBox(1);
  ClearQueue();
  RemoveFromActivityList();
  CancelConnectRetry();
  --ClientConnectionCount;
  LastClientDisconnectTime = Now();
  Live().erase(this);
}

void CClientToPSConnections::AcceptedSetup(std::unique_ptr<char[]> buffer) {
  SetLinger(false, 0);
  m_receiveBuffer = std::move(buffer);
  m_writePosition = m_receiveBuffer.get();
  m_freeSpace = kReceiveSpace;
  TraceDetail("  > Accepted Client connection on Socket %d\n", static_cast<int>(m_hSocket));
  TraceDetail("  > Client Socket Address: 0x%08x\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
  std::string address;
  unsigned port = 0;
  if (GetPeerName(address, port))
    TraceDetail("  > Client IP Address: %s, Client Port: %d\n", address.c_str(), static_cast<int>(port));
  else
    TraceDetail("  > Client IP Address: UNKNOWN, Client Port: UNKNOWN\n");
}

bool CClientToPSConnections::ResetReceiveBuffer(bool fresh) {
  if (fresh || !m_receiveBuffer) {
    auto block = NewReceiveBlock();
    if (!block) return false;
    m_receiveBuffer = std::move(block);
  }
  m_writePosition = m_receiveBuffer.get();
  m_freeSpace = kReceiveSpace;
  return true;
}

void CClientToPSConnections::AddToActivityList() {
  if (m_inActivityList) return;
  m_lastActivity = Now();
  m_activityOlder = g_activityHead;
  m_activityNewer = nullptr;
  if (g_activityHead) g_activityHead->m_activityNewer = this;
  g_activityHead = this;
  if (!g_activityTail) g_activityTail = this;
  m_inActivityList = true;
  ++g_activityCount;
}

void CClientToPSConnections::RemoveFromActivityList() {
  if (!m_inActivityList) return;
  if (m_activityNewer) m_activityNewer->m_activityOlder = m_activityOlder;
  else g_activityHead = m_activityOlder;
  if (m_activityOlder) m_activityOlder->m_activityNewer = m_activityNewer;
  else g_activityTail = m_activityNewer;
  m_activityNewer = m_activityOlder = nullptr;
  m_inActivityList = false;
  --g_activityCount;
}

void CClientToPSConnections::RefreshActivity() {
  if (!m_inActivityList) return;
  RemoveFromActivityList();
  AddToActivityList();
}

void CClientToPSConnections::UpdateClientListBox(int kind) {
  const auto& context = Context();
  if (!context.shown || !context.updateListBox || m_hSocket == net::INVALID_SOCKET) return;
  char line[400];
  const int s = static_cast<int>(m_hSocket);
  switch (kind) {
    case 0: {
      std::string address;
      unsigned port;
      if (GetPeerName(address, port))
        std::snprintf(line, sizeof line, "Socket %d - Accepted Client (%s) connection", s, address.c_str());
      else
        std::snprintf(line, sizeof line, "Socket %d - Accepted Client (UNKNOWN) connection", s);
      break;
    }
    case 2:
      if (!m_listed) return;
      std::snprintf(line, sizeof line, "Socket %d - Received Client message number %d", s, m_messagesReceived);
      break;
    default:
      if (!m_listed) return;
      context.updateListBox(1000, Prefix(m_hSocket), nullptr);
      m_listed = false;
      return;
  }
  const std::string text = line;
  context.updateListBox(1000, Prefix(m_hSocket), &text);
  m_listed = true;
}

void CClientToPSConnections::OnReceive(int error) {
  TraceDetail("%d: Entering CClientToPSConnections::OnReceive\n", static_cast<int>(m_hSocket));
  if (m_runState == 1 || m_runState == 2) {
    char scratch[kReceiveSpace];
    Receive(scratch, sizeof scratch);
    return;
  }
  if (error) TraceOut("CClientToPSConnections::OnReceive, Error: %d\n", error);
  // The server is not taking bytes as fast as they come: leave them in the
  // socket until its queue drains (ResumeReading).
  if (m_server && !m_draining && m_server->QueuedCount() >= kQueueBound) {
    m_readPaused = true;
    return;
  }
  ++m_messagesReceived;
  UpdateClientListBox(2);
  if (!m_receiveBuffer && !ResetReceiveBuffer(true)) return;
  int bytes = 0;
  if (m_freeSpace > 0) bytes = Receive(m_writePosition, m_freeSpace);
  if (bytes == 0) {
    if (m_freeSpace > 0)
      TraceOut("Read attempt from Client socket returned zero bytes! Remaining buffer space: %d\n", m_freeSpace);
    else
      TraceOut("Read attempt from Client socket returned zero bytes! Read buffer overflow.\n");
    return;
  }
  if (bytes < 0) {
    TraceOut("Read attempt from Client socket failed!  Error: %d.\n", net::WSAGetLastError());
    return;
  }
  RefreshActivity();
  ProcessClientData(bytes);
}

void CClientToPSConnections::ProcessClientData(int bytes) {
  CPSToServerConnections* server = m_server;
  if (server) {
    std::unique_ptr<char[]> full = std::move(m_receiveBuffer);
    ResetReceiveBuffer(true);
    server->SendData(std::move(full), bytes, 1);
  }
  ResetReceiveBuffer(false);
}

void CClientToPSConnections::ResumeReading() {
  if (!m_readPaused) return;
  m_readPaused = false;
  OnReceive(0);
}

void CClientToPSConnections::QueueMessageToSendBackToClient(std::unique_ptr<char[]> buffer, int length) {
  m_sendQueue.push_back(std::make_unique<CQueuedMessage>(std::move(buffer), length));
}

bool CClientToPSConnections::GetNextMessageToSendBackToClient(char** buffer, int* length) {
  if (m_sendQueue.empty() || !m_sendQueue.front()) return false;
  *buffer = m_sendQueue.front()->m_buffer.get();
  *length = m_sendQueue.front()->m_length;
  return true;
}

void CClientToPSConnections::RemoveMessage() {
  if (!m_sendQueue.empty()) m_sendQueue.pop_front();
}

void CClientToPSConnections::ClearQueue() {
  m_sendQueue.clear();
  m_pipe.Discard();
}

int CClientToPSConnections::SendPiped() {
  while (m_pipe.Held() > 0) {
    const int held = static_cast<int>(m_pipe.Held());
    const int sent = m_pipe.Drain(m_hSocket);
    if (sent > 0) {
      RefreshActivity();
      continue;
    }
    const int error = sent == 0 ? WSAEWOULDBLOCK : net::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return 0;
    TraceOut("Sending data to Client socket failed! Error: %d, Bytes to Send: %d\n", error, held);
    AbortPair(error);
    return -1;
  }
  return 1;
}

int CClientToPSConnections::SendData(std::unique_ptr<char[]> buffer, int length, int queue) {
  const int s = static_cast<int>(m_hSocket);
  if (queue == 1) {
    if (!buffer || length <= 0) {
      TraceOut("Attempt to queue a bad message to a client socket, pointer: 0x%08x, length: %d\n",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(buffer.get())), length);
    } else {
      QueueMessageToSendBackToClient(std::move(buffer), length);
      RefreshActivity();
    }
  }
  if (const int piped = SendPiped(); piped != 1) return piped < 0 ? 1 : 0;
  while (!m_sendQueue.empty()) {
    CQueuedMessage* head = m_sendQueue.front().get();
    if (!head) {
      TraceOut("Invalid message detected in client queue!\n");
      return 1;
    }
    const int sent = Send(head->m_buffer.get(), head->m_length);
    if (sent == head->m_length) {
      TraceDetail("%d: Complete send of %d bytes to client\n", s, sent);
      RemoveMessage();
      RefreshActivity();
      continue;
    }
    if (sent >= 0) {
      TraceDetail("%d: Complete partial send of %d bytes (out of %d) to client\n", s, sent, head->m_length);
      std::memmove(head->m_buffer.get(), head->m_buffer.get() + sent, static_cast<std::size_t>(head->m_length - sent));
      head->m_length -= sent;
      if (sent > 0) RefreshActivity();
      continue;
    }
    const int error = net::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      TraceDetail("%d: Sending data to Client socket failed! Error: WSAEWOULDBLOCK\n", s);
      return 0;
    }
    TraceOut("Sending data to Client socket failed! Error: %d, Bytes to Send: %d\n", error, head->m_length);
    AbortPair(error);
    return 1;
  }
  if (m_server) m_server->ResumeReading();
  return 1;
}

int CClientToPSConnections::Flush() { return SendData(nullptr, 0, 0); }

void CClientToPSConnections::AbortPair(int error) {
  ClearQueue();
  m_runState = 2;
  SetLinger(true, 0);
  if (CPSToServerConnections* server = m_server) {
    m_server = nullptr;
    server->m_client = nullptr;
    server->m_sendQueue.clear();
    server->m_runState = 2;
    server->SetLinger(true, 0);
    server->OnClose(error);
  }
  OnClose(error);
}

void CClientToPSConnections::OnSend(int error) {
  TraceDetail("%d: Entering CClientToPSConnections::OnSend\n", static_cast<int>(m_hSocket));
  if (m_runState == 2) return;
  if (error) TraceOut("CClientToPSConnections::OnSend, Error: %d\n", error);
  if (m_runState == 0) {
    SendData(nullptr, 0, 0);
  } else if (Flush() == 1 && m_runState == 1) {
    ShutDown(net::SD_SEND);
    m_runState = 2;
  }
}

void CClientToPSConnections::ShutdownConnection() {
  TraceDetail("%d: Entering CClientToPSConnections::ShutdownConnection\n", static_cast<int>(m_hSocket));
  if (m_runState == 0) {
    ShutDown(net::SD_RECEIVE);
    m_runState = 1;
  }
  if (m_runState == 1 && Flush() == 1 && m_runState == 1) {
    ShutDown(net::SD_SEND);
    m_runState = 2;
  }
}

void CClientToPSConnections::OnClose(int error) {
  TraceDetail("%d: Entering CClientToPSConnections::OnClose\n", static_cast<int>(m_hSocket));
  if (error && !(m_runState == 2 && (error == WSAECONNABORTED || error == WSAECONNRESET)))
    TraceOut("CClientToPSConnections::OnClose, Error: %d, m_runState: %d\n", error, m_runState);
  if (error) SetLinger(true, 0);
  if (m_server) m_server->m_client = nullptr;
  // What is still readable goes on to the server before it is shut.
  m_draining = true;
  for (int bound = DrainBound(*this); bound > 0 && HasPeekableData(*this); --bound) OnReceive(0);
  m_draining = false;
  if (CPSToServerConnections* server = m_server) {
    m_server = nullptr;
    server->ShutdownConnection();
  }
  RemoveFromActivityList();
  CancelConnectRetry();
  if (PostOnce(m_deletePosted))
    windows::PostMessage(LoopWindow(), WM_SOCKET_DELETE, reinterpret_cast<windows::WPARAM>(this),
                         kDeleteClient);
}

int CClientToPSConnections::RelayConnectToWellKnownPort() {
  TraceDetail("%d: Entering CClientToPSConnections::RelayConnectToWellKnownPort()\n", static_cast<int>(m_hSocket));
  if (m_connectAttempts == 0) UpdateClientListBox(0);
  m_connectAttempts = 0;
  m_lastError = 0;
  m_serverSocketCreated = 0;
  m_hostLookup = nullptr;
  std::memset(m_dottedAddress, 0, sizeof m_dottedAddress);
  std::memset(m_hostLookupBuffer, 0, sizeof m_hostLookupBuffer);
  CPSToServerConnections* server = CreateServerSocket();
  if (!server) {
    m_lastError = 8;
    TraceOut("Could not allocate server socket for client socket");
    ServerConnectFailed();
    return 0;
  }
  m_server = server;
  server->m_client = this;
  const int result = ConnectToServer();
  if (result == 0) ServerConnectFailed();
  return result;
}

void CClientToPSConnections::ServerConnectFailed() { ShutdownConnection(); }

int CClientToPSConnections::ConnectToServer() {
  const auto& context = Context();
  m_lastConnectAttempt = Now();
  if (m_hostLookup) {
    RefreshActivity();
    return 1;
  }
  ++m_connectAttempts;
  const unsigned limit = context.dialupMode ? 4 * context.connectionRetryLimit : context.connectionRetryLimit;
  if (!m_server) {
    m_lastError = 8;
    CancelConnectRetry();
    return 0;
  }
  if (context.dialupMode && ModemState != 3) return ScheduleConnectRetry(WSAENETUNREACH, limit);
  if (!m_serverSocketCreated) {
    std::string bindAddress;
    if (context.dialupMode) {
      CAdapterAddresses adapters(1);
      net::HOSTENT* dialup = adapters.GetDialupAddresses();
      if (!dialup || !dialup->h_addr_list || !dialup->h_addr_list[0]) {
        m_lastError = WSAENETUNREACH;
        TraceOut("Remote Server connect failure: Modem IP address not available.\n");
        CancelConnectRetry();
        return 0;
      }
      net::IN_ADDR in;
      std::memcpy(&in, dialup->h_addr_list[0], 4);
      bindAddress = net::inet_ntoa(in);
    } else if (context.cableModem) {
      CAdapterAddresses adapters(1);
      net::HOSTENT* lan = adapters.GetLanAddresses();
      if (!lan || !lan->h_addr_list || !lan->h_addr_list[0]) {
        m_lastError = WSAENETUNREACH;
        TraceOut("Remote Server connect failure: LAN IP address not available.\n");
        CancelConnectRetry();
        return 0;
      }
      if (adapters.LanCount() != 2) {
        m_lastError = WSAENETUNREACH;
        TraceOut("Remote Server connect failure: Did not find 2 LAN adapters.\n");
        CancelConnectRetry();
        return 0;
      }
      net::SOCKADDR_IN own{};
      int ownLength = sizeof own;
      if (!GetSockName(reinterpret_cast<net::SOCKADDR*>(&own), &ownLength)) {
        m_lastError = net::WSAGetLastError();
        TraceOut("Remote Server connect failure: GetSockName Error = %d.\n", m_lastError);
        CancelConnectRetry();
        return 0;
      }
      net::IN_ADDR first, second;
      std::memcpy(&first, lan->h_addr_list[0], 4);
      std::memcpy(&second, lan->h_addr_list[1], 4);
      bindAddress = net::inet_ntoa(first.s_addr == own.sin_addr.s_addr ? second : first);
    }
    if (!m_server->Create(0, net::WS_SOCK_STREAM, frame::CAsyncSocket::kAllEvents,
                          bindAddress.empty() ? nullptr : bindAddress.c_str())) {
      const int error = net::WSAGetLastError();
      if (error == WSAENOBUFS) return ScheduleConnectRetry(WSAENOBUFS, limit);
      m_lastError = error;
      TraceOut("Remote Server connect failure: Create Error = %d\n", error);
      CancelConnectRetry();
      return 0;
    }
    m_serverSocketCreated = 1;
  }
  if (m_dottedAddress[0] == '\0') {
    if (net::inet_addr(m_host) == net::WS_INADDR_NONE) {
      m_hostLookup = net::WSAAsyncGetHostByName(LoopWindow(), WM_HOSTNAME_LOOKUP_DONE, m_host,
                                                m_hostLookupBuffer, sizeof m_hostLookupBuffer);
      if (m_hostLookup) return ScheduleConnectRetry(WSAENOBUFS, limit);
      m_lastError = net::WSAGetLastError();
      TraceOut("Remote Server connect failure: GetHostByName Error = %d\n", m_lastError);
      CancelConnectRetry();
      return 0;
    }
    const std::size_t n = strnlen(m_host, sizeof m_dottedAddress - 1);
    std::memcpy(m_dottedAddress, m_host, n);
    m_dottedAddress[n] = '\0';
  }
  int error = 0;
  if (m_server->StartConnect(m_dottedAddress, m_port, &error) == 1 || error == WSAEWOULDBLOCK) {
    CancelConnectRetry();
    return 1;
  }
  if (error == WSAENOBUFS) return ScheduleConnectRetry(WSAENOBUFS, limit);
  m_lastError = error;
  TraceOut("Remote Server connect failure: Connect Error = %d\n", error);
  CancelConnectRetry();
  return 0;
}

int CClientToPSConnections::ScheduleConnectRetry(int error, unsigned limit) {
  if (m_connectAttempts >= limit) {
    TraceOut("Connection retry limit reached on connect to remote server.\n");
    CancelConnectRetry();
    m_lastError = error;
    return 0;
  }
  if (!g_retries.HaveTimer()) {
    TraceOut("Could not allocate a connection retry timer on connect to remote server.\n");
    m_lastError = error;
    return 0;
  }
  g_retries.Add(*this);
  RefreshActivity();
  return 1;
}

void CClientToPSConnections::CancelConnectRetry() {
  if (m_hostLookup) {
    net::WSACancelAsyncRequest(m_hostLookup);
    m_hostLookup = nullptr;
  }
  g_retries.Remove(*this);
}

void CClientToPSConnections::ConnectRetryTimerExpired() {
  g_retries.Tick([](const CClientToPSConnections& entry) { return entry.m_lastConnectAttempt; },
                 [](CClientToPSConnections& entry) {
                   TraceDetail("%d: Server connection retry timer expired\n", static_cast<int>(entry.m_hSocket));
                   if (entry.ConnectToServer() == 0) entry.ServerConnectFailed();
                 });
}

void CClientToPSConnections::DispatchHostNameLookup(net::HANDLE handle, int error, int length) {
  for (CClientToPSConnections* entry = g_retries.Head(); entry; entry = g_retries.Next(*entry)) {
    if (entry->m_hostLookup == handle) {
      entry->HostNameLookupCompleted(error, length);
      return;
    }
  }
}

void CClientToPSConnections::HostNameLookupCompleted(int error, int) {
  m_hostLookup = nullptr;
  if (error) {
    m_lastError = error;
    TraceOut("Remote Server connect failure: HostNameLookup Error = %d\n", error);
    CancelConnectRetry();
    ServerConnectFailed();
    return;
  }
  const auto* entry = reinterpret_cast<const net::HOSTENT*>(m_hostLookupBuffer);
  if (!entry->h_addr_list || !entry->h_addr_list[0]) {
    m_lastError = 0;
    TraceOut("Remote Server connect failure: HostNameLookup produced no data.\n");
    CancelConnectRetry();
    ServerConnectFailed();
    return;
  }
  net::IN_ADDR in;
  std::memcpy(&in, entry->h_addr_list[0], 4);
  std::strncpy(m_dottedAddress, net::inet_ntoa(in), sizeof m_dottedAddress - 1);
  if (ConnectToServer() == 0) ServerConnectFailed();
}

void CClientToPSConnections::InactivityTimerExpired() {
  const auto& context = Context();
  const std::time_t now = Now();
  if (g_activityCount > 0) {
    // Each entry at most once a tick, so a time-out of 0 cannot spin.
    for (int visits = g_activityCount; visits > 0 && g_activityTail; --visits) {
      CClientToPSConnections* oldest = g_activityTail;
      if (oldest->m_lastActivity + static_cast<std::time_t>(context.socketInactivityTimeout) > now) break;
      TraceDetail("%d: Socket inactivity timer expired\n", static_cast<int>(oldest->m_hSocket));
      oldest->RefreshActivity();
      oldest->ShutdownConnection();
    }
    return;
  }
  // The line is the main loop's to hang up.
  if (t_loopWindow) return;
  if (context.dialupMode && ClientConnectionCount == 0 && LastClientDisconnectTime != -1 &&
      LastClientDisconnectTime + static_cast<std::time_t>(context.dialupInactivityTimeout) <= now) {
    const int result = HangUpModem();
    if (result)
      TraceOut("CClientToPSConnections::InactivityTimerExpired HangUp Error = %d\n", result);
    else
      TraceOut("Hung up modem due to inactivity.\n");
    LastClientDisconnectTime = -1;
  }
}

// Server side -------------------------------------------------------------

CPSToServerConnections::CPSToServerConnections() { Live().insert(this); }

CPSToServerConnections::~CPSToServerConnections() {
  UpdateServerListBox(1);
  m_sendQueue.clear();
  Live().erase(this);
}

void FreeLiveConnections() {
  while (!Live().empty()) {
    frame::CAsyncSocket* socket = *Live().begin();
    if (auto* client = dynamic_cast<CClientToPSConnections*>(socket)) {
      client->m_server = nullptr;
      delete client;
    } else if (auto* server = dynamic_cast<CPSToServerConnections*>(socket)) {
      server->m_client = nullptr;
      delete server;
    } else {
      Live().erase(socket);
    }
  }
}

void CPSToServerConnections::UpdateServerListBox(int kind) {
  const auto& context = Context();
  if (!context.shown || !context.updateListBox || m_hSocket == net::INVALID_SOCKET) return;
  char line[400];
  const int s = static_cast<int>(m_hSocket);
  if (kind == 0) {
    if (!m_client) return;
    std::snprintf(line, sizeof line, "Socket %d - Server %s", s, m_client->m_host);
  } else if (kind == 2) {
    if (!m_listed) return;
    std::snprintf(line, sizeof line, "Socket %d - Received Server message number %d", s, m_messagesReceived);
  } else {
    if (!m_listed) return;
    context.updateListBox(1002, Prefix(m_hSocket), nullptr);
    m_listed = false;
    return;
  }
  const std::string text = line;
  context.updateListBox(1002, Prefix(m_hSocket), &text);
  m_listed = true;
}

void CPSToServerConnections::OnReceive(int error) {
  TraceDetail("%d: Entering CPSToServerConnections::OnReceive\n", static_cast<int>(m_hSocket));
  if (m_runState == 1 || m_runState == 2) {
    char scratch[kReceiveSpace];
    Receive(scratch, sizeof scratch);
    return;
  }
  if (error) TraceOut("CPSToServerConnections::OnReceive, Error: %d\n", error);
  if (m_client && !m_draining && m_client->QueuedCount() >= kQueueBound) {
    m_readPaused = true;
    return;
  }
  ++m_messagesReceived;
  UpdateServerListBox(2);
  std::unique_ptr<char[]> block = NewReceiveBlock();
  if (!block) return;
  const int bytes = Receive(block.get(), kReceiveSpace);
  if (bytes > 0) {
    TraceDetail("%d: Received %d bytes from server\n", static_cast<int>(m_hSocket), bytes);
    ProcessServerData(std::move(block), bytes);
  } else if (bytes == 0) {
    TraceDetail("%d: WARNING - Zero bytes received when reading data on server socket!\n", static_cast<int>(m_hSocket));
  } else {
    TraceOut("Error reading data on server socket! Error: %d\n", net::WSAGetLastError());
  }
}

void CPSToServerConnections::ProcessServerData(std::unique_ptr<char[]> block, int bytes) {
  if (CClientToPSConnections* client = m_client) client->SendData(std::move(block), bytes, 1);
}

void CPSToServerConnections::ResumeReading() {
  if (!m_readPaused) return;
  m_readPaused = false;
  OnReceive(0);
}

void CPSToServerConnections::QueueMessageToSendToServer(std::unique_ptr<char[]> buffer, int length) {
  m_sendQueue.push_back(std::make_unique<CQueuedMessage>(std::move(buffer), length));
}

bool CPSToServerConnections::GetNextMessageToSendToServer(char** buffer, int* length) {
  if (m_sendQueue.empty() || !m_sendQueue.front()) return false;
  *buffer = m_sendQueue.front()->m_buffer.get();
  *length = m_sendQueue.front()->m_length;
  return true;
}

void CPSToServerConnections::RemoveMessage() {
  if (!m_sendQueue.empty()) m_sendQueue.pop_front();
}

int CPSToServerConnections::SendData(std::unique_ptr<char[]> buffer, int length, int queue) {
  const int s = static_cast<int>(m_hSocket);
  if (queue == 1) {
    if (!buffer || length <= 0)
      TraceOut("Attempt to queue a bad message to a server socket, pointer: 0x%08x, length: %d\n",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(buffer.get())), length);
    else
      QueueMessageToSendToServer(std::move(buffer), length);
  }
  if (!m_connected) return m_sendQueue.empty() ? 1 : 0;
  while (!m_sendQueue.empty()) {
    CQueuedMessage* head = m_sendQueue.front().get();
    if (!head) {
      TraceOut("Invalid message detected in server queue!\n");
      return 1;
    }
    const int sent = Send(head->m_buffer.get(), head->m_length);
    if (sent == head->m_length) {
      TraceDetail("%d: Complete send of %d bytes to server\n", s, sent);
      RemoveMessage();
      if (m_client) m_client->RefreshActivity();
      continue;
    }
    if (sent >= 0) {
      TraceDetail("%d: Complete partial send of %d bytes (out of %d) to server\n", s, sent, head->m_length);
      std::memmove(head->m_buffer.get(), head->m_buffer.get() + sent, static_cast<std::size_t>(head->m_length - sent));
      head->m_length -= sent;
      if (sent > 0 && m_client) m_client->RefreshActivity();
      continue;
    }
    const int error = net::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      TraceDetail("%d: Sending data to Server socket failed! Error: WSAEWOULDBLOCK\n", s);
      return 0;
    }
    TraceOut("Sending data to Server socket failed! Error: %d, Bytes to Send: %d\n", error, head->m_length);
    AbortPair(error);
    return 1;
  }
  if (m_client) m_client->ResumeReading();
  return 1;
}

int CPSToServerConnections::Flush() {
  if (!m_connected) {
    m_sendQueue.clear();  // never connected: nobody to send to
    return 1;
  }
  return SendData(nullptr, 0, 0);
}

void CPSToServerConnections::AbortPair(int error) {
  m_sendQueue.clear();
  m_runState = 2;
  SetLinger(true, 0);
  if (CClientToPSConnections* client = m_client) {
    m_client = nullptr;
    client->m_server = nullptr;
    client->ClearQueue();
    client->m_runState = 2;
    client->SetLinger(true, 0);
    client->OnClose(error);
  }
  OnClose(error);
}

int CPSToServerConnections::StartConnect(const char* address, unsigned port, int* error) {
  if (Connect(address, port)) {
    *error = 0;
    return 1;
  }
  *error = net::WSAGetLastError();
  if (*error == WSAEWOULDBLOCK) m_connectPending = 1;
  return 0;
}

void CPSToServerConnections::OnConnect(int error) {
  TraceDetail("%d: Entering CPSToServerConnections::OnConnect\n", static_cast<int>(m_hSocket));
  m_connectPending = 0;
  if (error) {
    TraceOut("CPSToServerConnections::OnConnect, Error: %d\n", error);
    if (m_client) {
      m_client->m_lastError = error;
      m_client->ServerConnectFailed();
    } else {
      ShutdownConnection();
    }
    return;
  }
  m_connected = 1;
  SetLinger(false, 0);
  UpdateServerListBox(0);
  if (!m_client) ShutdownConnection();
}

void CPSToServerConnections::OnSend(int error) {
  TraceDetail("%d: Entering CPSToServerConnections::OnSend\n", static_cast<int>(m_hSocket));
  if (m_runState == 2) return;
  if (error) TraceOut("CPSToServerConnections::OnSend, Error: %d\n", error);
  if (m_runState == 0) {
    SendData(nullptr, 0, 0);
  } else if (Flush() == 1 && m_runState == 1) {
    ShutDown(net::SD_SEND);
    m_runState = 2;
  }
}

void CPSToServerConnections::ShutdownConnection() {
  TraceDetail("%d: Entering CPSToServerConnections::ShutdownConnection\n", static_cast<int>(m_hSocket));
  if (!m_connected && m_connectPending) return;
  if (m_runState == 0) {
    ShutDown(net::SD_RECEIVE);
    m_runState = 1;
  }
  if (m_runState == 1 && Flush() == 1 && m_runState == 1) {
    ShutDown(net::SD_SEND);
    m_runState = 2;
    if (!m_connected) OnClose(0);
  }
}

void CPSToServerConnections::OnClose(int error) {
  TraceDetail("%d: Entering CPSToServerConnections::OnClose\n", static_cast<int>(m_hSocket));
  if (error && !(m_runState == 2 && (error == WSAECONNABORTED || error == WSAECONNRESET)))
    TraceOut("CPSToServerConnections::OnClose, Error: %d, m_runState: %d\n", error, m_runState);
  if (error) SetLinger(true, 0);
  if (m_client) m_client->m_server = nullptr;
  // What the server sent last still goes to the client.
  m_draining = true;
  for (int bound = DrainBound(*this); bound > 0 && HasPeekableData(*this); --bound) OnReceive(0);
  m_draining = false;
  if (CClientToPSConnections* client = m_client) {
    m_client = nullptr;
    client->ShutdownConnection();
  }
  if (PostOnce(m_deletePosted))
    windows::PostMessage(LoopWindow(), WM_SOCKET_DELETE, reinterpret_cast<windows::WPARAM>(this),
                         kDeleteServer);
}

std::unique_ptr<char[]> CopyBlock(std::string_view bytes) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[bytes.size() + 1]);
  if (!block) return block;
  std::memcpy(block.get(), bytes.data(), bytes.size());
  block[bytes.size()] = '\0';
  return block;
}

bool HasPeekableData(frame::CAsyncSocket& socket) {
  char c;
  return socket.Receive(&c, 1, net::WS_MSG_PEEK) > 0;
}

}  // namespace qk::proxy
