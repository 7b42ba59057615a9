/*
 * Requests are taken one at a time from the front of the browser's receive block by Advance and
 * handed to the partner server socket, after which parsing waits until ResponseFinished starts it
 * again. The server socket gathers a header, settles how the body ends and passes the bytes back
 * through the client's queue or pipe. The two sockets point at each other through m_server and
 * m_client, and both links must be cut before one side closes alone. A send can call back into
 * these methods, so request state is updated before data is handed on.
 */
#include "http_relay.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "dialup.h"
#include "platform/files/files.h"
#include "platform/ras/ras.h"
#include "proxy/server/http/header_fields.h"
#include "proxy/server/http/http_trace.h"
#include "proxy/server/http/trace_mask.h"
#include "proxy_trace.h"
#include "proxy_view.h"

namespace qk::proxy {
namespace {

int Sock(const frame::CAsyncSocket& s) { return static_cast<int>(s.m_hSocket); }

// The largest block a body read takes when more is waiting than a receive
// block holds.
constexpr net::u_long kLargeBlock = 65536;

}  // namespace

// Listener ----------------------------------------------------------------

CHttpListener::CHttpListener() {
  // The message code's diagnostics go to the proxy's trace.
  http::SetTraceLevel(TraceLevel());
  http::SetTraceSink([](std::string_view line) {
    TraceOut("%.*s", static_cast<int>(line.size()), line.data());
  });
}

CClientToPSConnections* CHttpListener::CreateClientSocket() { return new (std::nothrow) CHttpClientSocket(); }

// Client side -------------------------------------------------------------

CHttpClientSocket::CHttpClientSocket() { m_port = 80; }

CHttpClientSocket::~CHttpClientSocket() = default;

// Reports success without connecting, because the target is unknown until a request is parsed.
// ConnectAndProcessRequest later calls the base class's version by its qualified name.
int CHttpClientSocket::RelayConnectToWellKnownPort() {
  // Small messages go out at once instead of waiting for the peer's ack.
  const int on = 1;
  SetSockOpt(net::WS_TCP_NODELAY, &on, sizeof on, net::WS_IPPROTO_TCP);
  return 1;
}

CPSToServerConnections* CHttpClientSocket::CreateServerSocket() { return new (std::nothrow) CHttpServerSocket(); }

// The view points into the receive block, so it goes stale when Consume moves the bytes and has to
// be taken again.
std::string_view CHttpClientSocket::Held() const {
  if (!m_receiveBuffer || !m_writePosition) return {};
  return std::string_view(m_receiveBuffer.get(), static_cast<std::size_t>(m_writePosition - m_receiveBuffer.get()));
}

// Slides the bytes behind the first n to the front, so the next message starts at offset 0. With
// 700 held and n = 500, the last 200 move down and m_freeSpace becomes kReceiveSpace - 200.
void CHttpClientSocket::Consume(std::size_t n) {
  if (!m_receiveBuffer || !m_writePosition) return;
  const std::string_view held = Held();
  n = std::min(n, held.size());
  const std::size_t rest = held.size() - n;
  if (rest) std::memmove(m_receiveBuffer.get(), m_receiveBuffer.get() + n, rest);
  m_writePosition = m_receiveBuffer.get() + rest;
  m_freeSpace = kReceiveSpace - static_cast<int>(rest);
  *m_writePosition = '\0';
}

void CHttpClientSocket::DropHeld() { ResetReceiveBuffer(false); }

// Clears both links before the shutdown, so the old server socket cannot reach this client while
// it closes and the client can take a new partner.
void CHttpClientSocket::DetachServer() {
  if (CPSToServerConnections* server = m_server) {
    server->m_client = nullptr;
    m_server = nullptr;
    server->ShutdownConnection();
  }
}

void CHttpClientSocket::ProcessClientData(int bytes) {
  if (!m_writePosition) return;
  // The bytes already lie in the block; this accounts for them. The block needs one byte beyond
  // kReceiveSpace, as the terminator lands just past the data even when no free space is left.
  m_writePosition += bytes;
  m_freeSpace -= bytes;
  *m_writePosition = '\0';
  if (m_freeSpace == 0) m_bufferFilled = true;
  if (m_requestState < 0 || m_requestState > 3) {
    TraceOut("Invalid Request State detected on HTTP client socket, State = %d.\n", m_requestState);
    DropHeld();
    ShutdownConnection();
    m_requestState = 3;
    return;
  }
  Advance();
}

// Each pass forwards body bytes (state 2) or parses one request (states 0 and 1). A refused
// request counts as progress, so the next pass sees state 3 and drops the bytes behind it.
void CHttpClientSocket::Advance() {
  // A send below can make the framework read again; the loop here takes
  // those bytes up.
  if (m_advancing) return;
  m_advancing = true;
  for (int guard = 0; guard < 100000; ++guard) {
    if (m_requestState == 3) {
      DropHeld();
      break;
    }
    // Tested before m_awaitingResponse, because body bytes must go on while the response is due:
    // the server may need the whole body before it answers.
    if (m_requestState == 2) {
      if (Held().empty()) break;
      RelayRequestBody();
      continue;
    }
    // The next request waits, in the bytes already held, for the response
    // to the one before it.
    if (m_awaitingResponse || Held().empty()) break;
    const bool progress = m_requestState == 0 ? CollectFirstRequest() : CollectRequest();
    if (!progress) break;
  }
  m_advancing = false;
}

// Returns 1 with m_request and m_methodCode set. 0 means that more bytes are needed or that the
// request was refused; the callers tell these apart by m_requestState, which is 3 after a refusal.
int CHttpClientSocket::ParseClientMessage() {
  std::string_view held = Held();
  // Empty lines ahead of a request are skipped, as some clients send an extra line break after a
  // body.
  std::size_t skip = 0;
  while (skip < held.size() && (held[skip] == '\r' || held[skip] == '\n')) ++skip;
  if (skip) {
    Consume(skip);
    held = Held();
  }
  const std::size_t headEnd = http::FindHeaderEnd(held);
  if (headEnd == 0) {
    // The buffer is full and the head has not ended: it never will.
    if (held.size() >= http::kHeaderBlockLimit) RefuseOverlongHead();
    return 0;
  }
  // Cleared so that the previous request's method cannot shape this answer. While it is 0,
  // SendErrorResponse closes without a page.
  m_methodCode = 0;
  auto request = std::unique_ptr<http::CHttpRequest>(new (std::nothrow) http::CHttpRequest());
  if (!request) {
    Send500(http::kErrRequestNoMemory);
    return 0;
  }
  const int valid = request->IsRequestLineValid(held);
  m_methodCode = request->MethodCodeValue();
  if (valid && http::HoldsUnreadHeaderLine(held.substr(0, headEnd))) {
    // The server could read a field here that the proxy does not, and take
    // another body length.
    TraceOut("%d: Request header line the proxy cannot read as a field on HTTP client socket.\n", Sock(*this));
    Send400(http::kErrRequestHeader);
    return 0;
  }
  if (valid) {
    TraceDetail("%d: Received a client message.  Method: %s, Protocol: %s, Destination: %s, Length: %d\n", Sock(*this),
                request->Method().c_str(), request->Scheme().c_str(), request->Host().c_str(),
                static_cast<int>(held.size()));
    if (DetailTracing())
      TraceDetail("%d:  -- Message: %s\n", Sock(*this), http::MessageForTrace(held).c_str());
    m_request = std::move(request);
    return 1;
  }
  const int error = request->Error();
  if (auto page = http::RequestLinePage(error, m_methodCode)) {
    SendErrorResponse(page->status, page->textId);
  } else {
    ShutdownConnection();
    m_requestState = 3;
  }
  return 0;
}

bool CHttpClientSocket::CollectFirstRequest() {
  TraceDetail("%d: Entering CHttpClientSocket::CollectFirstRequest\n", Sock(*this));
  if (!ParseClientMessage()) return m_requestState == 3;
  // In dial-up mode with ModemState other than 3, a GET gets the status page and a close, and no
  // connect is tried. Other methods go on to the connect.
  if (Context().dialupMode && ModemState != 3 && m_methodCode == http::kMethodGet) {
    SendDialupStatusPage();
    m_request.reset();
    ShutdownConnection();
    m_requestState = 3;
    return true;
  }
  ConnectAndProcessRequest();
  return true;
}

bool CHttpClientSocket::CollectRequest() {
  TraceDetail("%d: Entering CHttpClientSocket::CollectRequest\n", Sock(*this));
  if (!ParseClientMessage()) return m_requestState == 3;
  // The server connection is reused when port and host both match. After port 80, a request for
  // port 8080 on the same host takes a new one. m_host holds a shortened copy of a name too long
  // for it, so such a name does not match and also gets a new connection.
  if (m_server && static_cast<unsigned>(m_request->Port()) == m_port && m_request->Host() == m_host) {
    ProcessRequest();
    return true;
  }
  DetachServer();
  m_requestState = 0;
  ConnectAndProcessRequest();
  return true;
}

void CHttpClientSocket::ConnectAndProcessRequest() {
  m_port = static_cast<unsigned>(m_request->Port());
  std::memset(m_host, 0, sizeof m_host);
  m_request->Host().copy(m_host, sizeof m_host - 1);
  if (CClientToPSConnections::RelayConnectToWellKnownPort() == 1) {
    ProcessRequest();
  } else {
    m_request.reset();
    m_requestState = 3;
  }
}

// Rebuilds the parsed request for the origin and sets the state for the bytes behind it. TRACE,
// OPTIONS and CONNECT end here with a 501.
void CHttpClientSocket::ProcessRequest() {
  ++m_requestCount;
  const int s = Sock(*this);
  switch (m_methodCode) {
    case http::kMethodTrace:
      TraceDetail("%d: Entering CHttpClientSocket::ProcessTraceRequest for Request #%d\n", s, m_requestCount);
      Send501(http::kErrEmpty);
      return;
    case http::kMethodOptions:
      TraceDetail("%d: Entering CHttpClientSocket::ProcessOptionsRequest for Request #%d\n", s, m_requestCount);
      Send501(http::kErrEmpty);
      return;
    case http::kMethodConnect:
      TraceDetail("%d: Entering CHttpClientSocket::ProcessConnectRequest for Request #%d\n", s, m_requestCount);
      Send501(http::kErrEmpty);
      return;
    default: break;
  }
  TraceDetail("%d: Entering CHttpClientSocket::ProcessRequest for Request #%d\n", s, m_requestCount);
  std::string out;
  const int length = m_request->BuildSendBuffer(out, Held());
  if (length <= 0) {
    const http::ErrorPage page = http::RequestBuildPage(m_request->Error(), m_request->LengthKnown());
    SendErrorResponse(page.status, page.textId);
    return;
  }
  // The rebuilt request may be longer than a receive block: it gets a block
  // of its own size.
  std::unique_ptr<char[]> block = CopyBlock(std::string_view(out.data(), static_cast<std::size_t>(length)));
  if (!block) {
    Send500(http::kErrRequestNoMemory);
    return;
  }
  const std::int64_t present = m_request->BodyBytesPresent();
  // With a content length of 1000 and 300 body bytes already held, 700 remain and state 2 forwards
  // them; with all 1000 held, the state goes straight to 1. These values are read before m_request
  // is moved away below.
  m_remainingBody = m_request->ContentLength() - present;
  if (m_remainingBody < 0) m_remainingBody = 0;
  Consume(m_request->ConsumedLength());
  m_requestState = m_remainingBody > 0 ? 2 : 1;
  m_closeAfterResponse = m_request->CloseRequested();
  if (auto* server = dynamic_cast<CHttpServerSocket*>(m_server)) {
    // Set before the hand-over, because SendRequest can answer at once with a 504 that clears this
    // flag. Setting it afterwards would leave a closed client waiting.
    m_awaitingResponse = true;
    server->SendRequest(std::move(m_request), std::move(block), length);
  } else {
    m_request.reset();
  }
}

// With 700 body bytes due and 1000 held, 700 are copied out and 300 stay as the start of the next
// request. With 700 due and 400 held, the receive block itself is handed over without a copy and
// 300 remain due.
void CHttpClientSocket::RelayRequestBody() {
  const std::string_view held = Held();
  // Only the announced body goes to the server; what follows it is the next
  // request.
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(m_remainingBody, held.size()));
  if (CPSToServerConnections* server = m_server) {
    if (n == held.size()) {
      std::unique_ptr<char[]> full = std::move(m_receiveBuffer);
      if (!ResetReceiveBuffer(true)) {
        Send500(http::kErrRequestNoMemory);
        return;
      }
      // Count and state change before SendData, since a send can bring in new bytes that must meet
      // the updated values.
      m_remainingBody -= static_cast<std::int64_t>(n);
      if (m_remainingBody == 0) m_requestState = 1;
      server->SendData(std::move(full), static_cast<int>(n), 1);
      return;
    }
    std::unique_ptr<char[]> part = CopyBlock(held.substr(0, n));
    if (!part) {
      Send500(http::kErrRequestNoMemory);
      return;
    }
    Consume(n);
    m_remainingBody -= static_cast<std::int64_t>(n);
    if (m_remainingBody == 0) m_requestState = 1;
    server->SendData(std::move(part), static_cast<int>(n), 1);
    return;
  }
  // With no server connection the body is still counted off and dropped, so its bytes are not
  // parsed as a request.
  Consume(n);
  m_remainingBody -= static_cast<std::int64_t>(n);
  if (m_remainingBody == 0) m_requestState = 1;
}

// Closes when the browser was not promised a lasting connection or its request asked for a close;
// otherwise the next request may start. If Advance is already running further up the call chain,
// the call to it here returns at once and the outer loop goes on.
void CHttpClientSocket::ResponseFinished(bool browserKeepAlive) {
  m_awaitingResponse = false;
  if (m_requestState == 3) return;
  if (!browserKeepAlive || m_closeAfterResponse) {
    ShutdownConnection();
    m_requestState = 3;
    DropHeld();
    return;
  }
  // A request already held goes on without waiting for another read.
  Advance();
  // Reading may have stopped on a full buffer while the response ran:
  // what the browser sent since is taken up now.
  if (m_bufferFilled && m_requestState != 3 && !m_awaitingResponse && m_runState == 0) {
    m_bufferFilled = false;
    if (HasPeekableData(*this)) OnReceive(0);
  }
  // An idle kept-alive connection holds no receive block; the next read
  // takes a fresh one.
  if (m_requestState == 1 && !m_awaitingResponse && Held().empty() && !m_advancing) {
    // Not done while an outer Advance is still working on this block. With m_writePosition null,
    // Held gives an empty view and Consume does nothing.
    m_receiveBuffer.reset();
    m_writePosition = nullptr;
    m_freeSpace = 0;
  }
}

void CHttpClientSocket::ServerConnectFailed() {
  const http::ErrorPage page = http::ConnectFailurePage(m_lastError);
  SendErrorResponse(page.status, page.textId);
}

void CHttpClientSocket::SendErrorResponse(const http::HttpStatus& status, int textId) {
  SendPageAndClose(m_methodCode != 0 ? &status : nullptr, textId, m_methodCode == http::kMethodHead);
}

void CHttpClientSocket::RefuseOverlongHead() {
  TraceOut("%d: Request header over %d bytes on HTTP client socket.\n", Sock(*this),
           static_cast<int>(http::kHeaderBlockLimit));
  // Answered whatever the request line holds; a HEAD request still gets no body.
  http::CHttpRequest line;
  // A local object finds the method, because m_methodCode may still belong to the request before
  // this one.
  line.IsRequestLineValid(Held());
  SendPageAndClose(&http::kStatus400, http::kErrRequestHeader, line.MethodCodeValue() == http::kMethodHead);
}

// The page is handed over before the shutdown, and state 3 makes later input be dropped. If no
// block can be had for the page, the connection still closes.
void CHttpClientSocket::SendPageAndClose(const http::HttpStatus* status, int textId, bool headRequest) {
  m_request.reset();
  m_awaitingResponse = false;
  if (status) {
    const std::string page = http::BuildErrorResponse(*status, textId, headRequest);
    if (auto block = CopyBlock(page)) {
      SendData(std::move(block), static_cast<int>(page.size()), 1);
      TraceOut("Sent HTTP response -> %.*s\n", static_cast<int>(status->text.size()), status->text.data());
    }
  }
  ShutdownConnection();
  m_requestState = 3;
}

void CHttpClientSocket::SendDialupStatusPage() {
  const std::string page = CurrentDialupStatusPage();
  // Through the queue, so a partial send cannot cut the page.
  if (page.empty()) return;
  if (auto block = CopyBlock(page)) SendData(std::move(block), static_cast<int>(page.size()), 1);
}

// Server side -------------------------------------------------------------

CHttpServerSocket::CHttpServerSocket() = default;
CHttpServerSocket::~CHttpServerSocket() = default;

CHttpClientSocket* CHttpServerSocket::Client() const { return dynamic_cast<CHttpClientSocket*>(m_client); }

// The client's link is cleared only if it still points here, as the client may have another server
// connection by then. A caller that needs the client afterwards must fetch the pointer first.
void CHttpServerSocket::Detach() {
  if (CClientToPSConnections* client = m_client) {
    if (client->m_server == this) client->m_server = nullptr;
    m_client = nullptr;
  }
}

// The request is kept while its response is due: the response code reads the method from it, and a
// null m_request means that nothing was asked.
void CHttpServerSocket::SendRequest(std::unique_ptr<http::CHttpRequest> request, std::unique_ptr<char[]> block,
                                    int length) {
  m_request = std::move(request);
  if (!m_noDelay && m_hSocket != net::INVALID_SOCKET) {
    const int on = 1;
    m_noDelay = SetSockOpt(net::WS_TCP_NODELAY, &on, sizeof on, net::WS_IPPROTO_TCP);
  }
  const int method = m_request->MethodCodeValue();
  // With the cache flag on, a GET or HEAD marked only-if-cached gets a 504 and its block is freed
  // unsent, unless no-cache or the fragment flag is also set. m_request is stored before this,
  // since SendErrorResponse reads the method from it.
  if (CacheEnabledFlag && (method == http::kMethodGet || method == http::kMethodHead) &&
      !(m_request->CacheControl() & http::kReqCcNoCache) && !(m_request->Pragma() & http::kReqPragmaNoCache) &&
      !(m_request->UrlFlags() & http::kUrlFragment) && (m_request->CacheControl() & http::kReqCcOnlyIfCached)) {
    Send504(http::kErrEmpty);
    return;
  }
  if (m_connected)
    SendData(std::move(block), length, 1);
  else
    QueueMessageToSendToServer(std::move(block), length);
}

void CHttpServerSocket::ProcessServerData(std::unique_ptr<char[]> block, int bytes) {
  // The view stays valid when the block is moved into RelayBody, because moving the unique_ptr
  // does not move the bytes.
  const std::string_view data(block.get(), static_cast<std::size_t>(bytes));
  switch (m_responseState) {
    case 0: CollectResponse(data); return;
    case 1:
    case 2:
    case 3: RelayBody(std::move(block), data); return;
    case 4: return;
    default:
      TraceOut("Invalid Response State detected on HTTP server socket, State = %d.\n", m_responseState);
      ShutdownConnection();
      m_responseState = 4;
  }
}

// Gathers header bytes across reads until an empty line ends them. An unfinished header under the
// limit stays in m_header for the next read.
void CHttpServerSocket::CollectResponse(std::string_view bytes) {
  TraceDetail("%d: Entering CHttpServerSocket::CollectResponse\n", Sock(*this));
  m_header.append(bytes);
  // Several messages may sit in one read (an interim answer and the final
  // one), so this goes round until the bytes are used up.
  for (int guard = 0; guard < 1000 && m_responseState == 0 && !m_header.empty(); ++guard) {
    std::size_t skip = 0;
    while (skip < m_header.size() && (m_header[skip] == '\r' || m_header[skip] == '\n')) ++skip;
    m_header.erase(0, skip);
    if (m_header.empty()) return;
    if (!m_request) {
      // Nothing was asked: the server connection cannot be trusted further.
      TraceOut("%d: Response without a request on HTTP server socket.\n", Sock(*this));
      m_header.clear();
      Detach();
      ShutdownConnection();
      m_responseState = 4;
      return;
    }
    const std::size_t end = http::FindHeaderEnd(m_header);
    if (end == 0 || end > http::kHeaderBlockLimit) {
      if (end > http::kHeaderBlockLimit || m_header.size() >= http::kHeaderBlockLimit) {
        m_header.clear();
        Send500(http::kErrResponseNoMemory);
      }
      return;
    }
    std::string rest = m_header.substr(end);
    m_header.resize(end);
    // A local string holds the header, because ProcessHttpResponse works on a view of it and an
    // error in there clears m_header.
    const std::string header = std::move(m_header);
    m_header.clear();
    // A 100 header followed by a 200 header in one read takes two passes: the first relays the 100
    // and keeps m_request, the second parses the 200 from rest.
    if (!ProcessHttpResponse(header)) return;
    if (rest.empty()) {
      FlushPendingHead();
      return;
    }
    if (m_responseState == 0) {
      if (m_request) {
        m_header = std::move(rest);  // the final answer after an interim one
        continue;
      }
      // More than the complete response announced: not part of anything.
      TraceOut("%d: Dropped %d bytes after a complete response on HTTP server socket.\n", Sock(*this),
               static_cast<int>(rest.size()));
      Detach();
      ShutdownConnection();
      m_responseState = 4;
      return;
    }
    if (m_responseState == 4) return;
    RelayBody(nullptr, rest);
    return;
  }
}

bool CHttpServerSocket::ProcessHttpResponse(std::string_view header) {
  TraceDetail("%d: Entering CHttpServerSocket::ProcessHttpResponse\n", Sock(*this));
  auto response = std::unique_ptr<http::CHttpResponse>(new (std::nothrow) http::CHttpResponse());
  if (!response) {
    Send500(http::kErrResponseNoMemory);
    return false;
  }
  if (!response->IsStatusLineValid(header)) {
    const http::ErrorPage page = http::ResponsePage(response->Error());
    SendErrorResponse(page.status, page.textId);
    return false;
  }
  std::string out;
  const int length = response->BuildSendBuffer(out, header);
  if (length <= 0) {
    const http::ErrorPage page = http::ResponsePage(response->Error());
    SendErrorResponse(page.status, page.textId);
    return false;
  }
  CClientToPSConnections* client = m_client;
  if (!client) {
    m_responseState = 4;
    return false;
  }
  out.resize(static_cast<std::size_t>(length));
  m_pendingHead = std::move(out);
  // The method matters as well as the header: a HEAD answer may state a length of 5000 and bring
  // no body, and waiting for it would stall the connection.
  const http::BodyMode mode =
      http::ChooseBodyMode(response->StatusCode(), m_request->MethodCodeValue() == http::kMethodHead,
                           response->Chunked() != 0, response->ContentLength());
  m_response = std::move(response);
  // Sent before ResponseComplete, which may cut the link to the client.
  if (mode == http::BodyMode::kInterim || mode == http::BodyMode::kNone) FlushPendingHead();
  switch (mode) {
    case http::BodyMode::kInterim: ResponseComplete(false, true); break;
    case http::BodyMode::kNone: ResponseComplete(true, true); break;
    case http::BodyMode::kChunked:
      m_framer = http::BodyFramer::Chunked();
      m_responseState = 3;
      break;
    case http::BodyMode::kLength:
      m_framer = http::BodyFramer::Length(m_response->ContentLength());
      m_responseState = 1;
      break;
    case http::BodyMode::kUntilClose:
      m_framer = http::BodyFramer::UntilClose();
      m_responseState = 2;
      break;
  }
  return true;
}

// Relays the bytes that the framer counts as body. A null block means that the bytes belong to the
// caller's memory, so they are copied.
void CHttpServerSocket::RelayBody(std::unique_ptr<char[]> block, std::string_view bytes) {
  if (!m_framer) return;
  CClientToPSConnections* client = m_client;
  if (!client) {
    m_responseState = 4;
    return;
  }
  const http::BodyFramer::Step step = m_framer->Feed(bytes);
  if (step.invalid) {
    // A broken chunk: the browser must see the body fail, not end.
    TraceOut("Invalid chunk size detected on HTTP server socket.\n");
    TraceOut("Invalid response chunk detected on HTTP server socket.\n");
    // The bytes already queued go out; the close without a final chunk
    // tells the browser the body is incomplete.
    FlushPendingHead();
    Detach();
    client->ShutdownConnection();
    if (auto* http = dynamic_cast<CHttpClientSocket*>(client)) http->m_requestState = 3;
    ShutdownConnection();
    m_responseState = 4;
    return;
  }
  if (!m_pendingHead.empty()) {
    m_pendingHead.append(bytes.substr(0, step.body));
    FlushPendingHead();
  } else if (step.body > 0) {
    // A block that is body from end to end is handed over as it is. With 1000 body bytes left and
    // a read of 1200, the first 1000 are copied out; the other 200 are excess and rule out reuse
    // of the server connection.
    if (block && step.body == bytes.size())
      client->SendData(std::move(block), static_cast<int>(step.body), 1);
    else if (auto part = CopyBlock(bytes.substr(0, step.body)))
      client->SendData(std::move(part), static_cast<int>(step.body), 1);
  }
  if (step.complete) {
    const std::size_t excess = bytes.size() - step.body;
    if (excess)
      TraceOut("%d: Dropped %d bytes after a complete response on HTTP server socket.\n", Sock(*this),
               static_cast<int>(excess));
    ResponseComplete(true, excess == 0);
  }
}

void CHttpServerSocket::FlushPendingHead() {
  if (m_pendingHead.empty()) return;
  std::string head = std::move(m_pendingHead);
  m_pendingHead.clear();
  CClientToPSConnections* client = m_client;
  if (!client) return;
  if (auto block = CopyBlock(head)) client->SendData(std::move(block), static_cast<int>(head.size()), 1);
}

// Ends one message. An interim answer passes requestDone as false, which leaves m_request in place
// for the final answer.
void CHttpServerSocket::ResponseComplete(bool requestDone, bool reusable) {
  m_framer.reset();
  m_responseState = 0;
  const bool browserKeepAlive = m_response ? m_response->ProxyKeepAlive() : false;
  // The server connection is kept if no excess bytes came, the server did not announce a close and
  // the browser's connection stays too.
  const bool serverStays = reusable && m_response && !m_response->ServerClose() && browserKeepAlive;
  m_response.reset();
  if (!requestDone) return;
  m_request.reset();
  CHttpClientSocket* client = Client();
  if (!serverStays) {
    // Not used again: the next request gets a connection of its own.
    Detach();
    ShutdownConnection();
    m_responseState = 4;
  }
  // Comes last, since the client can send its next request through this object from inside the
  // call; the state and m_request must be reset by then.
  if (client) client->ResponseFinished(browserKeepAlive);
}

// Puts a page in place of the response and closes both connections. The method is read before
// m_request is dropped, and the client is fetched before Detach clears the link.
void CHttpServerSocket::SendErrorResponse(const http::HttpStatus& status, int textId) {
  m_responseState = 4;
  m_header.clear();
  m_pendingHead.clear();
  m_framer.reset();
  const bool head = m_request && m_request->MethodCodeValue() == http::kMethodHead;
  m_request.reset();
  m_response.reset();
  if (CHttpClientSocket* client = Client()) {
    const std::string page = http::BuildErrorResponse(status, textId, head);
    if (auto block = CopyBlock(page)) {
      client->SendData(std::move(block), static_cast<int>(page.size()), 1);
      TraceOut("Sent HTTP response -> %.*s\n", static_cast<int>(status.text.size()), status.text.data());
    }
    Detach();
    client->m_awaitingResponse = false;
    client->m_requestState = 3;
    client->ShutdownConnection();
  }
  ShutdownConnection();
}

void CHttpServerSocket::OnReceive(int error) {
  // A body that has more waiting than one block holds is read in a larger
  // one: fewer, larger sends to the browser. The partner's queue bound still
  // holds (the base pauses reading when it is reached).
  if (m_responseState >= 1 && m_responseState <= 3 && m_runState == 0 && !m_draining && m_client &&
      m_client->QueuedCount() < kQueueBound) {
    net::u_long available = 0;
    if (net::ioctlsocket(m_hSocket, net::WS_FIONREAD, &available) == 0 && available > kReceiveSpace) {
      if (RelayThroughPipe(available)) return;
      // With 200000 bytes waiting, this read takes at most 65536 and leaves the rest for later
      // reads.
      const int size = static_cast<int>(std::min<net::u_long>(available, kLargeBlock));
      std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
      if (block) {
        const int bytes = Receive(block.get(), size);
        if (bytes > 0) {
          ++m_messagesReceived;
          UpdateServerListBox(2);
          TraceDetail("%d: Received %d bytes from server\n", Sock(*this), bytes);
          ProcessServerData(std::move(block), bytes);
          return;
        }
      }
    }
  }
  CPSToServerConnections::OnReceive(error);
}

// A false result leaves the read to the caller's block path. The caller has already checked that
// m_client is set.
bool CHttpServerSocket::RelayThroughPipe(net::u_long available) {
  // The detail trace shows every block, so it keeps the block path.
  CClientToPSConnections* client = m_client;
  // Pipe data does not pass through the send queue, so a pending header or queued blocks must have
  // gone out first. A chunked body stays out, as its chunk sizes have to be read and the framer
  // gets just a byte count here. The pipe is opened last, once the other tests pass.
  if (DetailTracing() || (m_responseState != 1 && m_responseState != 2) || !m_framer || !m_pendingHead.empty() ||
      client->QueuedCount() != 0 || !client->m_pipe.Open())
    return false;
  // The same read as the block path's; one that would reach past the
  // body's length is left to it, with its trace of what follows.
  const net::u_long size = std::min<net::u_long>(available, kLargeBlock);
  // With 65536 bytes to take and 50000 of the body left, the block path does the read; with
  // exactly 65536 left, the pipe may take them.
  if (m_responseState == 1 && static_cast<std::int64_t>(size) > m_framer->Remaining()) return false;
  const int bytes = client->m_pipe.Fill(m_hSocket, static_cast<int>(size));
  if (bytes <= 0) return false;
  ++m_messagesReceived;
  UpdateServerListBox(2);
  const http::BodyFramer::Step step = m_framer->Count(static_cast<std::size_t>(bytes));
  client->RefreshActivity();
  client->Flush();
  if (step.complete) ResponseComplete(true, true);
  return true;
}

void CHttpServerSocket::OnClose(int error) {
  TraceDetail("%d: Entering CHttpServerSocket::OnClose\n", Sock(*this));
  // Supplies the missing empty line when the server closes after a finished header line, so a lone
  // status line still becomes a complete header. Unread data is ruled out first, as it could hold
  // the rest.
  if (m_responseState == 0 && !m_header.empty() && m_header.back() == '\n' && !HasPeekableData(*this))
    CollectResponse("\r\n");
  // An idle kept-alive connection that the origin closes: the browser's
  // connection stays for its next request.
  if (m_responseState == 0 && !m_request && m_header.empty() && !HasPeekableData(*this)) Detach();
  CPSToServerConnections::OnClose(error);
}

}  // namespace qk::proxy
