/*
 * Reads a browser's CONNECT request, connects to the host and port it names, and leaves later
 * bytes to the base class's relay. On the client side m_tunnelState is 0 while the request is
 * gathered, 1 while relaying and 2 when input is dropped. The server socket sends the success
 * answer once its connect succeeds; a failure gets an error page and a close.
 */
#include "https_tunnel.h"

#include <cstring>
#include <new>

#include "http_relay.h"
#include "proxy_trace.h"

namespace qk::proxy {

CClientToPSConnections* CHttpsListener::CreateClientSocket() { return new (std::nothrow) CHttpsClientSocket(); }

CHttpsClientSocket::CHttpsClientSocket() { m_port = 443; }

CPSToServerConnections* CHttpsClientSocket::CreateServerSocket() { return new (std::nothrow) CHttpsServerSocket(); }

// Returns 1 once m_host and m_port are set, and 0 when more bytes are needed or the request was
// refused. m_connect carries its progress from call to call, so a request may be split over
// several reads.
int CHttpsClientSocket::GetTunnelData(const char* buffer, int length) {
  TraceDetail("%d: Entering CHttpsClientSocket::GetTunnelData\n", static_cast<int>(m_hSocket));
  switch (m_connect.Feed(std::string_view(buffer, static_cast<std::size_t>(length)))) {
    case http::ConnectRequest::Status::kNeedMore: return 0;
    case http::ConnectRequest::Status::kRefused:
      m_tunnelState = 2;
      Send400(m_connect.Target().error);
      return 0;
    case http::ConnectRequest::Status::kReady: break;
  }
  const http::ConnectTarget& target = m_connect.Target();
  std::memset(m_host, 0, sizeof m_host);
  target.host.copy(m_host, sizeof m_host - 1);
  m_port = static_cast<unsigned>(target.port);
  return 1;
}

void CHttpsClientSocket::ProcessClientData(int bytes) {
  if (m_tunnelState == 1) {
    TraceDetail("%d: Received a secure client message. Destination: %s, Length %d\n", static_cast<int>(m_hSocket),
                m_host, bytes);
    CClientToPSConnections::ProcessClientData(bytes);
    return;
  }
  if (m_tunnelState == 2) {
    ResetReceiveBuffer(false);
    return;
  }
  const int ready = GetTunnelData(m_receiveBuffer.get(), bytes);
  // Emptied after each feed, so the next read starts at the front of the block, where
  // GetTunnelData looks for it.
  ResetReceiveBuffer(false);
  if (!ready) return;
  TraceDetail("%d: Received a secure client message. Destination: %s, Length %d\n", static_cast<int>(m_hSocket),
              m_host, bytes);
  if (CClientToPSConnections::RelayConnectToWellKnownPort() != 1) return;
  m_tunnelState = 1;
  // Bytes that came after the empty line are the tunnel's first bytes: they
  // wait in the server's queue for the connect.
  const std::string rest = m_connect.TakeRest();
  if (!rest.empty() && m_server) {
    if (auto block = CopyBlock(rest)) m_server->SendData(std::move(block), static_cast<int>(rest.size()), 1);
  }
}

void CHttpsClientSocket::ServerConnectFailed() {
  const http::ErrorPage page = http::ConnectFailurePage(m_lastError);
  SendErrorResponse(page.status, page.textId);
}

void CHttpsClientSocket::SendErrorResponse(const http::HttpStatus& status, int textId) {
  const std::string page = http::BuildErrorResponse(status, textId, false);
  if (auto block = CopyBlock(page)) {
    SendData(std::move(block), static_cast<int>(page.size()), 1);
    TraceOut("Sent HTTP response -> %.*s\n", static_cast<int>(status.text.size()), status.text.data());
  }
  ShutdownConnection();
  // Later input is then dropped instead of being parsed as a CONNECT request.
  if (m_tunnelState == 0) m_tunnelState = 2;
}

void CHttpsServerSocket::OnConnect(int error) {
  TraceDetail("%d: Entering CHttpsServerSocket::OnConnect\n", static_cast<int>(m_hSocket));
  // Sent only after a successful connect, because the browser starts its own protocol as soon as
  // it sees this answer.
  if (error == 0 && m_client) {
    // Through the queue: a partial send cannot cut the answer, and it goes
    // out before anything the server sends.
    const std::string_view answer = http::kTunnelEstablished;
    if (auto block = CopyBlock(answer)) m_client->SendData(std::move(block), static_cast<int>(answer.size()), 1);
  }
  CPSToServerConnections::OnConnect(error);
}

}  // namespace qk::proxy
