// The HTTPS tunnel: a browser sends "CONNECT host:port" on its own port; once
// the server connection is up the browser gets "200 Connection established"
// and from then on bytes go through unchanged both ways.
#pragma once
#include "connections.h"
#include "proxy/server/http/connect_request.h"
#include "proxy/server/http/error_pages.h"

namespace qk::proxy {

class CHttpsClientSocket final : public CClientToPSConnections {
 public:
  CHttpsClientSocket();

  // The connect waits for the CONNECT request.
  int RelayConnectToWellKnownPort() override { return 1; }
  void ServerConnectFailed() override;
  CPSToServerConnections* CreateServerSocket() override;
  void ProcessClientData(int bytes) override;

  // Collects the CONNECT head; 1 once it named a host and port (then in the
  // host and port fields), 0 while more is needed or after an error page.
  int GetTunnelData(const char* buffer, int length);

  void SendErrorResponse(const http::HttpStatus& status, int textId);
  void Send400(int textId) { SendErrorResponse(http::kStatus400, textId); }
  void Send404(int textId) { SendErrorResponse(http::kStatus404, textId); }
  void Send500(int textId) { SendErrorResponse(http::kStatus500, textId); }
  void Send504(int textId) { SendErrorResponse(http::kStatus504, textId); }

  // 0 waiting for the CONNECT request, 1 tunnel open, 2 refused.
  int m_tunnelState = 0;

 private:
  http::ConnectRequest m_connect;
};

class CHttpsServerSocket final : public CPSToServerConnections {
 public:
  void OnConnect(int error) override;
};

class CHttpsListener final : public CClientToPSConnRequests {
 public:
  CClientToPSConnections* CreateClientSocket() override;
};

}  // namespace qk::proxy
