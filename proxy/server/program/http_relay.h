// The HTTP proxy: browsers send absolute-URL requests; each request is
// rebuilt, sent to the origin named in its URL over a server connection kept
// for the next request to the same host and port, and the response comes back
// with a rebuilt header, its body relayed by length, in chunks or until the
// server closes. Pipelined requests wait, in the bytes already read, until the
// response before them is complete.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connections.h"
#include "proxy/server/http/error_pages.h"
#include "proxy/server/http/http_request.h"
#include "proxy/server/http/http_response.h"
#include "proxy/server/http/message_framing.h"

namespace qk::proxy {

class CHttpServerSocket;

class CHttpClientSocket final : public CClientToPSConnections {
 public:
  CHttpClientSocket();
  ~CHttpClientSocket() override;

  // The connect waits for the request.
  int RelayConnectToWellKnownPort() override;
  void ServerConnectFailed() override;
  CPSToServerConnections* CreateServerSocket() override;
  void ProcessClientData(int bytes) override;

  // The server connection finished the response to the request it held;
  // browserKeepAlive: the browser was told the connection stays.
  void ResponseFinished(bool browserKeepAlive);

  void SendErrorResponse(const http::HttpStatus& status, int textId);
  void Send400(int textId) { SendErrorResponse(http::kStatus400, textId); }
  void Send404(int textId) { SendErrorResponse(http::kStatus404, textId); }
  void Send411(int textId) { SendErrorResponse(http::kStatus411, textId); }
  void Send500(int textId) { SendErrorResponse(http::kStatus500, textId); }
  void Send501(int textId) { SendErrorResponse(http::kStatus501, textId); }
  void Send504(int textId) { SendErrorResponse(http::kStatus504, textId); }
  void Send505(int textId) { SendErrorResponse(http::kStatus505, textId); }

  // 0 first request, 1 further request, 2 request body, 3 discard.
  int m_requestState = 0;
  std::unique_ptr<http::CHttpRequest> m_request;
  int m_requestCount = 0;
  std::int64_t m_remainingBody = 0;
  int m_methodCode = 0;
  // A request is with the server connection and its response is not complete.
  bool m_awaitingResponse = false;
  bool m_closeAfterResponse = false;

 private:
  // Works through the bytes held until it needs more or must wait.
  void Advance();
  bool CollectFirstRequest();
  bool CollectRequest();
  int ParseClientMessage();
  // A server connection for the request's host and port, then the request.
  void ConnectAndProcessRequest();
  void ProcessRequest();
  void RelayRequestBody();
  void SendDialupStatusPage();
  // A head that fills the receive buffer without its end: the 400 page.
  void RefuseOverlongHead();
  // The page of status (none: nothing is sent), then the close.
  void SendPageAndClose(const http::HttpStatus* status, int textId, bool headRequest);
  std::string_view Held() const;
  void Consume(std::size_t n);
  void DropHeld();
  void DetachServer();

  bool m_advancing = false;
  // The receive buffer was full at some point: reads may have stopped.
  bool m_bufferFilled = false;
};

class CHttpServerSocket final : public CPSToServerConnections {
 public:
  CHttpServerSocket();
  ~CHttpServerSocket() override;

  // Takes the request object and its rebuilt block.
  void SendRequest(std::unique_ptr<http::CHttpRequest> request, std::unique_ptr<char[]> block, int length);
  void ProcessServerData(std::unique_ptr<char[]> block, int bytes) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;

  void SendErrorResponse(const http::HttpStatus& status, int textId);
  void Send500(int textId) { SendErrorResponse(http::kStatus500, textId); }
  void Send502(int textId) { SendErrorResponse(http::kStatus502, textId); }
  void Send504(int textId) { SendErrorResponse(http::kStatus504, textId); }

  bool HoldsRequest() const { return m_request != nullptr; }

  // 0 header, 1 body by length, 2 body until close, 3 chunked body, 4 discard.
  int m_responseState = 0;
  std::string m_header;
  std::unique_ptr<http::CHttpRequest> m_request;
  std::unique_ptr<http::CHttpResponse> m_response;

 private:
  void CollectResponse(std::string_view bytes);
  // false when the response cannot be relayed (a page was sent instead).
  bool ProcessHttpResponse(std::string_view header);
  void RelayBody(std::unique_ptr<char[]> block, std::string_view bytes);
  // Moves a large part of a body by length or until close to the browser
  // through the client's pipe, when nothing else waits to go to it; false
  // when the notice is left to the block path.
  bool RelayThroughPipe(net::u_long available);
  void ResponseComplete(bool requestDone, bool reusable);
  void FlushPendingHead();
  void Detach();
  CHttpClientSocket* Client() const;

  std::optional<http::BodyFramer> m_framer;
  // A rebuilt response header that goes out with the body bytes of the same
  // read, in one send.
  std::string m_pendingHead;
  bool m_noDelay = false;
};

class CHttpListener final : public CClientToPSConnRequests {
 public:
  CHttpListener();
  CClientToPSConnections* CreateClientSocket() override;
  bool ServedOnRelayLoops() const override { return true; }
};

}  // namespace qk::proxy
