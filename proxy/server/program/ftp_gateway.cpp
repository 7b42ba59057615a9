#include "ftp_gateway.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "adapter_addresses.h"
#include "dialup.h"
#include "foundation/QKRegKey.h"
#include "platform/files/files.h"
#include "platform/ras/ras.h"
#include "proxy/server/http/ftp_request.h"
#include "proxy/server/http/header_fields.h"
#include "proxy/server/http/trace_mask.h"
#include "proxy_trace.h"
#include "proxy_view.h"

namespace qk::proxy {
namespace {

// Compared with net::WSAGetLastError() in ConnectDataSocket, where would-block means the connect
// is under way and no-buffers means try again later.
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENOBUFS = 10055;
constexpr const char* kDefaultAnonymousPassword = "relaysrvagent@";

// Control connections alive, so a late data-close notice finds out whether
// its connection is still there.
std::set<CFtpServerSocket*>& LiveControls() {
  // Built on first use, so the set exists before the first control connection registers itself.
  static std::set<CFtpServerSocket*> live;
  return live;
}

// Data-connect retry list, oldest first.
RetryList<CFtpServerSocket> g_dataRetries(&CFtpServerSocket::m_dataRetryLink, kFtpDataConnectRetryTimer);

// The exchange returns the old value, so only the first caller to raise a flag gets true; later
// calls leave it at 1.
bool PostOnce(volatile int& flag) { return __atomic_exchange_n(&flag, 1, __ATOMIC_SEQ_CST) == 0; }

// The calendar year (the suite clock counts from the process start).
// The request with the "user:password@" of its URL's authority removed.
std::string WithoutUserInfo(std::string_view request) {
  std::string out(request);
  const std::size_t lineEnd = out.find_first_of("\r\n");
  const std::size_t scheme = out.find("://");
  // Only a scheme on the request line counts; one in a later header leaves the text unchanged.
  // Without a line end, lineEnd is npos and the comparison is false.
  if (scheme == std::string::npos || scheme > lineEnd) return out;
  const std::size_t start = scheme + 3;
  std::size_t end = start;
  while (end < out.size() && end < lineEnd && out[end] != '/' && out[end] != ' ' && out[end] != '\t') ++end;
  // Searching backwards finds the last '@' of the authority, so a password that itself contains
  // '@' goes completely. The search can run on to before start, hence the range check; an '@' in
  // the path lies past end and stays.
  const std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= start && at < end) out.erase(start, at + 1 - start);
  return out;
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // tm_year counts from 1900, so 100 gives 2000.
  return parts.tm_year + 1900;
}

}  // namespace

// Reads the setting anew at each call, so a changed value is used by the next login without a
// restart.
std::string FtpAnonymousPassword() {
  using namespace foundation;
  QKRegKey key("ProxyServer", QK_COMPONENTS_KEY, QK_REG_READ | QK_REG_OPEN);
  const char* text = key.GetString("FtpAnonymousPassword", nullptr);
  std::string password = text ? text : kDefaultAnonymousPassword;
  // The password goes into one command line.
  const std::size_t end = password.find_first_of(std::string_view("\r\n\0", 3));
  // Text after a line break would reach the server as a further FTP command, so the password is
  // cut there: "a@b\r\nNOOP" becomes "a@b".
  if (end != std::string::npos) password.resize(end);
  return password;
}

// Listener ----------------------------------------------------------------

CClientToPSConnections* CFtpListener::CreateClientSocket() { return new (std::nothrow) CFtpClientSocket(); }

// Browser side ------------------------------------------------------------

CFtpClientSocket::CFtpClientSocket() { m_port = 21; }

// Takes m_path and m_listing as IsValidHTTPMessage stored them, so the request must have been
// accepted before this is called.
CPSToServerConnections* CFtpClientSocket::CreateServerSocket() {
  return new (std::nothrow) CFtpServerSocket(m_path, m_listing);
}

void CFtpClientSocket::ServerConnectFailed() {
  const http::ErrorPage page = http::ConnectFailurePage(m_lastError);
  SendErrorResponse(page.status, page.textId);
}

void CFtpClientSocket::SendErrorResponse(const http::HttpStatus& status, int textId) {
  // Once an answer has begun, a second status line would land inside its body, so closing is all
  // that can still tell the browser of the failure.
  if (m_answered != 0) {
    ShutdownConnection();
    return;
  }
  // Set before sending, and kept even if no block can be allocated: OnDataReceived and
  // FinishTransfer check for 2 and then add nothing more.
  m_answered = 2;
  const std::string response = http::BuildErrorResponse(status, textId, false);
  if (std::unique_ptr<char[]> block = CopyBlock(response)) SendData(std::move(block), static_cast<int>(response.size()), 1);
  ShutdownConnection();
  TraceOut("Sent HTTP response -> %s\n", std::string(status.text).c_str());
}

void CFtpClientSocket::SendDialupStatusPage() {
  const std::string page = CurrentDialupStatusPage();
  // Counts as an error page, so nothing else is sent after it. An empty page leaves only the
  // close.
  m_answered = 2;
  if (!page.empty())
    if (std::unique_ptr<char[]> block = CopyBlock(page)) SendData(std::move(block), static_cast<int>(page.size()), 1);
  ShutdownConnection();
}

void CFtpClientSocket::ProcessClientData(int bytes) {
  const std::string_view read(m_writePosition, static_cast<std::size_t>(bytes));
  m_writePosition += bytes;
  // In this state the request is not parsed at all: the first bytes bring the status page, and
  // later ones are discarded.
  if (Context().dialupMode && ModemState != 3) {
    if (!m_requestTaken) {
      m_requestTaken = true;
      SendDialupStatusPage();
    }
    ResetReceiveBuffer(false);
    return;
  }
  if (m_requestTaken) {
    ResetReceiveBuffer(false);
    return;
  }
  // The view points into the receive buffer, so the bytes go to the collector before the buffer is
  // reset.
  m_request.Append(read);
  ResetReceiveBuffer(false);
  // Zero means the header is not complete yet; the bytes stay in m_request and the next read
  // continues from there.
  if (const std::size_t head = m_request.CompleteHeader()) {
    m_requestTaken = true;
    // The base version is named explicitly because this class's override only returns 1. It runs
    // after validation, which fills in the host and port to connect to.
    if (IsValidHTTPMessage(m_request.Data().substr(0, head))) CClientToPSConnections::RelayConnectToWellKnownPort();
    m_request.Clear();
    return;
  }
  if (m_request.Overflowed()) {
    m_requestTaken = true;
    m_request.Clear();
    Send400(http::kErrRequestHeader);
  }
}

// Returns 1 with the target fields filled in, or 0 after a 400 has already been sent, so the
// caller has nothing to answer.
int CFtpClientSocket::IsValidHTTPMessage(std::string_view request) {
  const int s = static_cast<int>(m_hSocket);
  TraceDetail("%d: Entering CFtpClientSocket::IsValidHTTPMessage\n", s);
  // A user and password in the URL are not this gateway's to use (the login
  // is anonymous) and must not reach a host lookup.
  const http::FtpRequestLine line = http::ParseFtpRequestLine(WithoutUserInfo(request));
  if (line.error) {
    Send400(line.error);
    return 0;
  }
  if (http::HoldsUnreadHeaderLine(request)) {
    Send400(http::kErrRequestHeader);
    return 0;
  }
  const std::string& host = line.host;
  m_method = line.method;
  m_url = line.url;
  m_scheme = line.scheme;
  m_path = line.path;
  m_listing = line.listing;
  // At most one byte less than the array is copied, so the zero fill always leaves a terminator.
  std::memset(m_host, 0, sizeof m_host);
  host.copy(m_host, sizeof m_host - 1);
  m_port = static_cast<unsigned>(line.port);
  TraceDetail("%d: Received a client message.  Method: %s, Protocol: %s, Destination: %s, Length: %d\n", s,
              m_method.c_str(), m_scheme.c_str(), m_host, static_cast<int>(request.size()));
  TraceDetail("%d:  -- Message: %s\n", s, http::MessageForTrace(request).c_str());
  return 1;
}

// Data connection ---------------------------------------------------------

CFtpServerDataSocket::CFtpServerDataSocket(CFtpServerSocket* control, const std::string& address, int port,
                                           char* receivePosition)
    : m_control(control), m_port(port), m_receivePosition(receivePosition) {
  // The array holds 15 characters and a terminator, just enough for the longest dotted IPv4
  // address. Longer text leaves m_address empty.
  if (address.size() < sizeof m_address) address.copy(m_address, sizeof m_address - 1);
}

CFtpServerDataSocket::~CFtpServerDataSocket() { RemoveListLine(); }

void CFtpServerDataSocket::OnAccept(int error) {
  TraceOut("Unexpected call to CFtpServerDataSocket::OnAccept, Error: %d\n", error);
  frame::CAsyncSocket::OnAccept(error);
}

void CFtpServerDataSocket::OnOutOfBandData(int error) {
  TraceOut("Unexpected call to CFtpServerDataSocket::OnOutOfBandData, Error: %d\n", error);
  frame::CAsyncSocket::OnOutOfBandData(error);
}

// Nothing is ever written to the data connection, so being ready to send needs no action.
void CFtpServerDataSocket::OnSend(int) {}

void CFtpServerDataSocket::OnConnect(int error) {
  const int s = static_cast<int>(m_hSocket);
  TraceDetail("%d: Entering CFtpServerDataSocket::OnConnect\n", s);
  if (error) {
    TraceOut("CFtpServerDataSocket::OnConnect, Error: %d\n", error);
    // The ordinary close runs first, ending reads and posting the close notice; only then does the
    // control connection answer the browser. Passing 0 keeps OnClose from setting the abortive
    // linger.
    OnClose(0);
    if (m_control) m_control->DataConnectFailed();
    return;
  }
  SetLinger(false, 0);
  const auto& context = Context();
  if (context.shown && context.updateListBox) {
    char line[80];
    std::snprintf(line, sizeof line, "FTP Data Socket %d - Server %s:%d", s, m_address, m_port);
    const std::string text = line;
    // RemoveListLine builds the same key from the handle to take the line out again, so the two
    // strings must stay alike.
    context.updateListBox(1002, "FTP Data Socket " + std::to_string(s) + " ", &text);
    m_listed = true;
  }
}

// A null m_receivePosition means reading has ended for good, while m_readPaused means it will go
// on later.
bool CFtpServerDataSocket::ReadOnce() {
  if (!m_receivePosition || !m_control) return false;
  // The browser is not taking the bytes as fast as they come: they wait in
  // the socket until its queue drains.
  if (CClientToPSConnections* client = m_control->m_client; client && client->QueuedCount() >= kQueueBound) {
    // Both sides must know: this flag makes ResumeReading act, and DataWaiting arranges for the
    // control connection's OnReceive to call it.
    m_readPaused = true;
    m_control->DataWaiting();
    return false;
  }
  const int s = static_cast<int>(m_hSocket);
  const int bytes = Receive(m_receivePosition, kFtpDataRead);
  if (bytes == 0) {
    TraceDetail("%d: WARNING - Zero bytes received on FTP data connection socket!\n", s);
    return false;
  }
  if (bytes < 0) {
    TraceOut("Error reading data on FTP data connection socket!  Error: %d\n", net::WSAGetLastError());
    return false;
  }
  TraceDetail("%d: Received %d bytes on FTP data connection socket\n", s, bytes);
  // The block has been passed on by the time this returns, so the same buffer can take the next
  // read. Null stops all further reads.
  m_receivePosition = m_control->OnDataReceived(bytes);
  return true;
}

void CFtpServerDataSocket::OnReceive(int error) {
  TraceDetail("%d: Entering CFtpServerDataSocket::OnReceive\n", static_cast<int>(m_hSocket));
  if (error) TraceOut("CFtpServerDataSocket::OnReceive, Error: %d\n", error);
  // After a close the remaining bytes are read in a loop, since further receive events cannot be
  // counted on.
  if (m_closeSeen) {
    DrainClosed();
    return;
  }
  ReadOnce();
}

void CFtpServerDataSocket::ResumeReading() {
  if (!m_readPaused) return;
  // Cleared before reading, because ReadOnce sets it again if the browser's queue is still full.
  m_readPaused = false;
  if (m_closeSeen) DrainClosed();
  else ReadOnce();
}

void CFtpServerDataSocket::DrainClosed() {
  // Every round reads a block or ends; the bound only guards the loop.
  for (int rounds = 0; rounds < (1 << 20) && m_receivePosition && m_control && HasPeekableData(*this); ++rounds) {
    if (!ReadOnce()) break;
  }
  if (m_readPaused) return;  // the rest is read once the browser catches up
  // From here on no late event can read into the control connection's buffer.
  m_receivePosition = nullptr;
  // Posted rather than called: handling the notice can run RetryAsDirectory, which deletes this
  // very object. PostOnce keeps a second close from posting again.
  if (m_control && PostOnce(m_deletePosted))
    windows::PostMessage(Context().viewWindow, WM_SOCKET_DELETE, reinterpret_cast<windows::WPARAM>(m_control),
                         kDeleteFtpData);
  // Done with: the server sees the close now (some wait for it before they
  // end the control connection), not when the object goes.
  RemoveListLine();
  // Comes after RemoveListLine, which needs the handle to name its line.
  Close();
}

void CFtpServerDataSocket::RemoveListLine() {
  const auto& context = Context();
  if (m_listed && context.shown && context.updateListBox && m_hSocket != net::INVALID_SOCKET)
    context.updateListBox(1002, "FTP Data Socket " + std::to_string(static_cast<int>(m_hSocket)) + " ", nullptr);
  // Makes a second call do nothing, as when the destructor runs after DrainClosed.
  m_listed = false;
}

void CFtpServerDataSocket::OnClose(int error) {
  TraceDetail("%d: Entering CFtpServerDataSocket::OnClose\n", static_cast<int>(m_hSocket));
  if (error) {
    TraceOut("CFtpServerDataSocket::OnClose, Error: %d\n", error);
    // Linger on with a zero timeout makes the later close abortive: the connection is reset
    // instead of being shut down in order.
    SetLinger(true, 0);
  }
  // While reading is paused only this flag is set; ResumeReading sees it and drains the rest.
  m_closeSeen = true;
  if (!m_readPaused) DrainClosed();
}

// Control connection ------------------------------------------------------

CFtpServerSocket::CFtpServerSocket(std::string path, bool listing)
    : m_listingFlag(listing ? 1 : 0), m_path(std::move(path)) {
  LiveControls().insert(this);
}

CFtpServerSocket::~CFtpServerSocket() {
  // A close notice already posted with this pointer will no longer find it in the set and is
  // dropped.
  LiveControls().erase(this);
  // The list is linked through a member of this object, so the entry must leave before the object
  // does.
  CancelDataRetry();
  // The data socket points at this object and at m_dataBuffer. The buffer is declared after m_data
  // and would otherwise be destroyed first.
  m_data.reset();
}

int CFtpServerSocket::DataRetryCount() { return g_dataRetries.Count(); }

void CFtpServerSocket::DataSocketClosedNotice(windows::WPARAM control) {
  auto* socket = reinterpret_cast<CFtpServerSocket*>(control);
  // The pointer may be stale, so it is only looked up here and not dereferenced until found.
  if (!LiveControls().count(socket)) return;
  // Only the notice of the data connection it has now.
  if (!socket->m_data || !socket->m_data->m_deletePosted || socket->m_dataClosed) return;
  // A notice from before RetryAsDirectory does not get here: the replacement socket has not posted
  // its own yet, so its m_deletePosted is 0.
  socket->OnDataSocketClosed();
}

// Returns 0 when no block could be made for the command and 1 once it is handed to SendData, which
// does not mean the server has it. Apart from SendQuitCommand, callers advance m_ftpState only on
// 1.
int CFtpServerSocket::SendCommand(std::string_view command) {
  std::unique_ptr<char[]> block = CopyBlock(command);
  if (!block) return 0;
  SendData(std::move(block), static_cast<int>(command.size()), 1);
  return 1;
}

void CFtpServerSocket::OnReceive(int error) {
  if (m_dataWaiting) {
    // Called by the browser's drain: the data side goes on first.
    m_dataWaiting = false;
    if (m_data) m_data->ResumeReading();
    // The drain's call says nothing about this socket, so the base class reads only if a reply is
    // really waiting.
    if (!HasPeekableData(*this)) return;
  }
  CPSToServerConnections::OnReceive(error);
}

void CFtpServerSocket::OnClose(int error) {
  // The last replies count before the browser learns the outcome.
  m_draining = true;
  // Replies still in the socket can finish the transfer or choose a better answer than the plain
  // 502 below. The loop stops early if m_runState changes.
  for (int rounds = 0; rounds < 64 && m_runState == 0 && HasPeekableData(*this); ++rounds)
    CPSToServerConnections::OnReceive(0);
  m_draining = false;
  if (CFtpClientSocket* client = Client(); client && client->m_answered == 0 && m_ftpState != 10)
    client->Send502(http::kErrEmpty);
  CPSToServerConnections::OnClose(error);
}

void CFtpServerSocket::TraceReplyBuffers() {
  if (TraceLevel() == 0) return;
  const std::string equals(60, '=');
  std::string text = "\nResponse buffer contents\n" + equals + "\n";
  if (m_replies.Reply().empty()) text += "EMPTY!\n";
  else text += std::string(m_replies.Reply()) + "\n";
  if (m_replies.HasSecond()) text += "------\nSecondary Response Buffer is non-empty!\n";
  text += equals + "\n\n";
  TraceOut("%s", text.c_str());
}

void CFtpServerSocket::ProcessServerData(std::unique_ptr<char[]> block, int bytes) {
  TraceDetail("%d: Entering CFtpServerSocket::IsValidFtpResponse.\n", static_cast<int>(m_hSocket));
  // Kept so that the collector can be told, after a reply is handled, whether that reply moved the
  // session on.
  const int stateAtArrival = m_ftpState;
  http::FtpReplyCollector::Result result =
      m_replies.Collect(std::string_view(block.get(), static_cast<std::size_t>(bytes)));
  // The view given to Collect ends here; the handlers read the reply from m_replies.
  block.reset();
  // Each round handles one reply; a read holds at most two.
  for (int rounds = 0; rounds < 4; ++rounds) {
    if (result == http::FtpReplyCollector::Result::kSyntaxError) {
      SyntaxError();
      return;
    }
    // An incomplete reply waits in the collector for the next read.
    if (result != http::FtpReplyCollector::Result::kComplete) return;
    Dispatch();
    if (!m_replies.Next(m_ftpState == stateAtArrival)) return;
    TraceDetail("%d: Entering CFtpServerSocket::IsValidFtpResponse.\n", static_cast<int>(m_hSocket));
    // Adds no bytes; it only judges the text left over after the first reply.
    result = m_replies.Collect({});
  }
}

void CFtpServerSocket::Dispatch() {
  const char digit = m_replies.FirstDigit();
  if (digit < '1' || digit > '5') {
    // A reply that does not start with 1 to 5 is ignored, except after QUIT, where whatever
    // arrives ends the session.
    if (m_ftpState == 9) QUITresponse();
    return;
  }
  // The state names the reply awaited: 0 greeting, 1 USER, 2 PASS, 3 TYPE, 4 PASV, 5 LIST, 6 RETR,
  // 9 QUIT. In 7 a finished transfer waits for the data close, in 8 a refused RETR waits for it
  // before a directory listing is tried, and 10 is the end.
  switch (m_ftpState) {
    case 0: ConnectResponse(); break;
    case 1: USERresponse(); break;
    case 2: PASSresponse(); break;
    case 3: TYPEresponse(); break;
    case 4: PASVresponse(); break;
    case 5: LISTresponse(); break;
    case 6: RETRresponse(); break;
    case 9: QUITresponse(); break;
    case 10: break;
    default: TraceOut("Invalid FTP state detected on server socket, State = %d.\n", m_ftpState); break;
  }
}

void CFtpServerSocket::AnswerFailure(const http::HttpStatus& status) {
  CFtpClientSocket* client = Client();
  if (client && client->m_answered == 0) client->SendErrorResponse(status, http::kErrEmpty);
}

void CFtpServerSocket::Unexpected() {
  const std::string code(m_replies.Reply().substr(0, 3));
  TraceOut("Unexpected FTP reply code (%s) in state (%d) detected on server socket.\n", code.c_str(), m_ftpState);
  TraceReplyBuffers();
  AnswerFailure(http::kStatus502);
  AbortSession();
}

// Any other answer to a login step: a preliminary or intermediate reply is
// unexpected there, anything else is a refusal (502).
void CFtpServerSocket::OtherReply(char digit) {
  // Both branches answer 502, but only the first traces the reply: 332 to USER is traced, 530 is
  // not.
  if (digit == '1' || digit == '3') {
    Unexpected();
    return;
  }
  AnswerFailure(http::kStatus502);
  AbortSession();
}

void CFtpServerSocket::SyntaxError() {
  TraceOut("Invalid syntax detected in FTP response on server socket.\n");
  TraceReplyBuffers();
  // Done after the trace, which still has to show the faulty text.
  m_replies.Clear();
  AnswerFailure(http::kStatus502);
  AbortSession();
}

void CFtpServerSocket::ConnectResponse() {
  const char digit = m_replies.FirstDigit();
  // A 120 only announces a delay, so the state stays 0 until the real greeting comes.
  if (digit == '1') return;
  if (m_replies.Code() == 220) {
    if (SendCommand("USER anonymous\r\n")) m_ftpState = 1;
    else AbortSession();
  } else if (digit == '2') {
    // Another positive greeting, such as 230, is taken as already logged in: the same reply is
    // handled as if it answered PASS.
    m_ftpState = 2;
    PASSresponse();
  } else if (digit == '3') {
    Unexpected();
  } else {
    AnswerFailure(http::kStatus502);
    AbortSession();
  }
}

void CFtpServerSocket::USERresponse() {
  const char digit = m_replies.FirstDigit();
  if (digit == '2') {
    // The server wants no password, so this reply goes straight on to the step after the login.
    m_ftpState = 2;
    PASSresponse();
  } else if (m_replies.Code() == 331) {
    const std::string command = "PASS " + FtpAnonymousPassword() + "\r\n";
    if (SendCommand(command)) m_ftpState = 2;
    else AbortSession();
  } else {
    OtherReply(digit);
  }
}

void CFtpServerSocket::PASSresponse() {
  const char digit = m_replies.FirstDigit();
  if (digit == '2') {
    // Kept for the top of a directory page; other positive codes, such as 202, carry no login
    // message.
    if (m_replies.Code() == 230) m_loginMessage = std::string(m_replies.Reply());
    // Listings are fetched as text (A), files as unchanged bytes (I).
    if (SendCommand(m_listingFlag ? "TYPE A\r\n" : "TYPE I\r\n")) m_ftpState = 3;
    else AbortSession();
  } else {
    OtherReply(digit);
  }
}

void CFtpServerSocket::TYPEresponse() {
  const char digit = m_replies.FirstDigit();
  if (digit == '2') {
    if (SendCommand("PASV\r\n")) m_ftpState = 4;
    else AbortSession();
  } else {
    OtherReply(digit);
  }
}

void CFtpServerSocket::PASVresponse() {
  const char digit = m_replies.FirstDigit();
  if (m_replies.Code() == 227) {
    // On any other result the failure has been answered and the session is ending, so no further
    // command may go out. A result of 1 may also mean the connect is still pending or waiting for
    // a retry; the transfer command is sent regardless.
    if (OpenDataConnection() != 1) return;
    const std::string command = (m_listingFlag ? "LIST " : "RETR ") + m_path + "\r\n";
    if (SendCommand(command)) m_ftpState = m_listingFlag ? 5 : 6;
    else AbortSession();
  } else if (digit == '1' || digit == '2' || digit == '3') {
    Unexpected();
  } else {
    AnswerFailure(http::kStatus502);
    AbortSession();
  }
}

// Acts only while a LIST or RETR is awaiting its reply; in other states the reply handling decides
// how the session ends.
void CFtpServerSocket::DataConnectFailed() {
  // The server would only time out waiting for the connection.
  if (m_ftpState != 5 && m_ftpState != 6) return;
  AnswerFailure(http::kStatus502);
  AbortSession();
}

// Takes the socket's normal close path so that its notice is still posted; RETRresponse depends on
// that notice to start the directory attempt.
void CFtpServerSocket::CloseDataConnection() {
  if (m_data) m_data->OnClose(0);
}

void CFtpServerSocket::LISTresponse() {
  const char digit = m_replies.FirstDigit();
  const int code = m_replies.Code();
  // A preliminary reply such as 150 only says the transfer is starting.
  if (digit == '1') return;
  if (code == 226 || code == 250) {
    // The data connection is read to its end (its own close) before the
    // body is finished, whichever of the two comes first.
    m_transferReplySeen = 1;
    m_ftpState = 7;
    FinishTransfer();
  } else if (digit == '2') {
    Unexpected();
  } else if (digit == '3') {
    CloseDataConnection();
    Unexpected();
  } else {
    CloseDataConnection();
    // RETRresponse keeps its own 550 away from here, so 404 is the answer when a listing is
    // refused. A missing file gets it after both RETR and LIST have failed.
    AnswerFailure(code == 550 ? http::kStatus404 : http::kStatus502);
    AbortSession();
  }
}

void CFtpServerSocket::RETRresponse() {
  // The path may name a directory, so a refused RETR is tried again as a listing before the
  // browser is told anything.
  if (m_replies.Code() == 550) {
    CloseDataConnection();
    m_transferReplySeen = 1;
    m_ftpState = 8;
    // Goes ahead only if the close notice was already handled; otherwise OnDataSocketClosed makes
    // the call later, on finding state 8.
    RetryAsDirectory();
    return;
  }
  LISTresponse();
}

void CFtpServerSocket::QUITresponse() {
  if (m_replies.Code() != 221) {
    const std::string code(m_replies.Reply().substr(0, 3));
    TraceOut("Unexpected FTP reply code (%s) in state (%d) detected on server socket.\n", code.c_str(), m_ftpState);
    TraceReplyBuffers();
  }
  // The session is over whatever the code was; one other than 221 is only traced.
  m_ftpState = 10;
}

void CFtpServerSocket::SendQuitCommand() {
  TraceDetail("%d: Entering CFtpServerSocket::SendQuitCommand.\n", static_cast<int>(m_hSocket));
  SendCommand("QUIT\r\n");
  m_ftpState = 9;
}

// Before the login is answered, or in state 7, the connection is shut down at once; from 2 to 6
// the server gets a QUIT. States 9 and 10 are left alone, so a repeated call does not send a
// second QUIT.
void CFtpServerSocket::AbortSession() {
  switch (m_ftpState) {
    case 0:
    case 1:
    case 7:
      ShutdownConnection();
      m_ftpState = 10;
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: SendQuitCommand(); break;
    default: break;
  }
}

void CFtpServerSocket::CloseAfterFailure() {
  AnswerFailure(http::kStatus502);
  ShutdownConnection();
  // Marks the end without a QUIT; the data callbacks see 10 and pass nothing more on.
  m_ftpState = 10;
}

int CFtpServerSocket::OpenDataConnection() {
  const http::PasvReply pasv = http::ParsePasvReply(m_replies.Reply());
  if (!pasv.ok) {
    SyntaxError();
    return 0;
  }
  // The data connection goes where the control connection goes; a reply
  // naming another host is not followed.
  std::string server;
  unsigned serverPort = 0;
  if (!GetPeerName(server, serverPort)) {
    TraceOut("FTP Server Data Port connect failure: GetPeerName Error = %d.\n", net::WSAGetLastError());
    CloseAfterFailure();
    return 0;
  }
  const int s = static_cast<int>(m_hSocket);
  if (pasv.address != server)
    TraceOut("%d: FTP server named data address %s; connecting to %s\n", s, pasv.address.c_str(), server.c_str());
  TraceDetail("%d: Connecting to FTP server data port (%s:%d)\n", s, server.c_str(), pasv.port);
  // Allocated before the data socket, which receives a pointer into it. The buffer must outlive
  // that socket's reads.
  m_dataBuffer.reset(new (std::nothrow) char[kFtpDataRead + 1]);
  if (m_dataBuffer) m_data.reset(new (std::nothrow) CFtpServerDataSocket(this, server, pasv.port, m_dataBuffer.get()));
  if (!m_dataBuffer || !m_data) {
    TraceOut("Could not allocate FTP server data socket for server socket!");
    AnswerFailure(http::kStatus500);
    AbortSession();
    return 0;
  }
  if (m_listingFlag) m_converter = std::make_unique<http::ListingConverter>(m_path, CurrentYear());
  return ConnectDataSocket();
}

// Makes one attempt, called first from OpenDataConnection and then from the retry timer. Returns 1
// if connected, connecting or queued for a retry, and 0 after the failure has been dealt with.
int CFtpServerSocket::ConnectDataSocket() {
  const auto& context = Context();
  ++m_dataAttempts;
  m_lastDataAttempt = Now();
  // The limit counts all attempts including the first: with 5, the fifth failure is final, and in
  // dial-up mode the twentieth.
  const unsigned limit = context.dialupMode ? 4 * context.connectionRetryLimit : context.connectionRetryLimit;
  auto fail = [this]() {
    // A call from the timer may find this entry still on the retry list, so it is taken off before
    // the session is closed.
    CancelDataRetry();
    CloseAfterFailure();
    return 0;
  };
  if (!m_data) return fail();
  CFtpClientSocket* client = Client();
  if (!client) {
    TraceOut("FTP Server Data Port connect failure: Client Socket Gone.\n");
    return fail();
  }
  if (context.dialupMode && ModemState != 3) return ScheduleDataRetry(WSAENETUNREACH, limit);
  // The socket is kept between attempts, so a retry after a failed connect goes straight to
  // Connect.
  if (!m_dataSocketCreated) {
    std::string bindAddress;
    if (context.dialupMode) {
      CAdapterAddresses adapters(1);
      net::HOSTENT* dialup = adapters.GetDialupAddresses();
      if (!dialup || !dialup->h_addr_list || !dialup->h_addr_list[0]) {
        TraceOut("FTP Server Data Port connect failure: Modem IP address not available.\n");
        return fail();
      }
      net::IN_ADDR in;
      std::memcpy(&in, dialup->h_addr_list[0], 4);
      // inet_ntoa returns a buffer that later calls overwrite, so the text is copied into the
      // string at once.
      bindAddress = net::inet_ntoa(in);
    } else if (context.cableModem) {
      CAdapterAddresses adapters(1);
      net::HOSTENT* lan = adapters.GetLanAddresses();
      if (!lan || !lan->h_addr_list || !lan->h_addr_list[0]) {
        TraceOut("FTP Server Data Port connect failure: LAN IP address not available.\n");
        return fail();
      }
      // The choice below is "the adapter the browser did not use", which is only clear with
      // exactly two.
      if (adapters.LanCount() != 2) {
        TraceOut("FTP Server Data Port connect failure: Did not find 2 LAN adapters.\n");
        return fail();
      }
      net::SOCKADDR_IN own{};
      int ownLength = sizeof own;
      if (!client->GetSockName(reinterpret_cast<net::SOCKADDR*>(&own), &ownLength)) {
        TraceOut("FTP Server Data Port connect failure: GetSockName Error = %d.\n", net::WSAGetLastError());
        return fail();
      }
      net::IN_ADDR first, second;
      std::memcpy(&first, lan->h_addr_list[0], 4);
      std::memcpy(&second, lan->h_addr_list[1], 4);
      // own is the local address of the browser's connection: if that is the first adapter, the
      // second is bound, and otherwise the first.
      bindAddress = net::inet_ntoa(first.s_addr == own.sin_addr.s_addr ? second : first);
    }
    if (!m_data->Create(0, net::WS_SOCK_STREAM, frame::CAsyncSocket::kAllEvents,
                        bindAddress.empty() ? nullptr : bindAddress.c_str())) {
      const int error = net::WSAGetLastError();
      // m_dataSocketCreated is still 0 here, so the next attempt creates the socket again.
      if (error == WSAENOBUFS) return ScheduleDataRetry(WSAENOBUFS, limit);
      TraceOut("FTP Server Data Port connect failure: Create Error = %d\n", error);
      return fail();
    }
    m_dataSocketCreated = 1;
  }
  if (m_data->Connect(m_data->m_address, static_cast<unsigned>(m_data->m_port))) {
    CancelDataRetry();
    return 1;
  }
  const int error = net::WSAGetLastError();
  // The normal case for a non-blocking connect; the outcome arrives later in OnConnect.
  if (error == WSAEWOULDBLOCK) {
    CancelDataRetry();
    return 1;
  }
  if (error == WSAENOBUFS) return ScheduleDataRetry(WSAENOBUFS, limit);
  TraceOut("Remote Server connect failure: Connect Error = %d\n", error);
  return fail();
}

// A queued retry returns 1, just like a connect under way, so PASVresponse goes on to send its
// transfer command.
int CFtpServerSocket::ScheduleDataRetry(int, unsigned limit) {
  if (m_dataAttempts >= limit) {
    TraceOut("Connection retry limit reached on connect to FTP server data port.\n");
    CancelDataRetry();
    CloseAfterFailure();
    return 0;
  }
  if (!g_dataRetries.HaveTimer()) {
    TraceOut("Could not allocate a connection retry timer on connect to FTP server data port.\n");
    CloseAfterFailure();
    return 0;
  }
  g_dataRetries.Add(*this);
  return 1;
}

void CFtpServerSocket::CancelDataRetry() {
  // Also reached for sockets that were never queued, as from the destructor, so removal must
  // accept an entry that is not on the list.
  g_dataRetries.Remove(*this);
}

void CFtpServerSocket::DataConnectRetryTimerExpired() {
  g_dataRetries.Tick([](const CFtpServerSocket& entry) { return entry.m_lastDataAttempt; },
                     [](CFtpServerSocket& entry) {
                       TraceDetail("%d: FTP server data connection retry timer expired\n",
                                   static_cast<int>(entry.m_hSocket));
                       entry.ConnectDataSocket();
                     });
}

// Empty input encodes the zero-length chunk that ends the HTTP body, so only FinishTransfer may
// pass it.
int CFtpServerSocket::SendChunk(std::string_view bytes) {
  CClientToPSConnections* client = m_client;
  if (!client) return 0;
  const std::string chunk = http::EncodeChunk(bytes);
  std::unique_ptr<char[]> block = CopyBlock(chunk);
  if (!block) return 0;
  client->SendData(std::move(block), static_cast<int>(chunk.size()), 1);
  return 1;
}

int CFtpServerSocket::SendResponseHead() {
  CFtpClientSocket* client = Client();
  if (!client) return 0;
  const std::string_view head = m_listingFlag ? http::kFtpListingResponseHead : http::kFtpFileResponseHead;
  std::unique_ptr<char[]> block = CopyBlock(head);
  if (!block) {
    AbortSession();
    return 0;
  }
  // Set before the head is sent: from now on a failure can only close the connection, not send an
  // error page.
  client->m_answered = 1;
  m_headSent = 1;
  client->SendData(std::move(block), static_cast<int>(head.size()), 1);
  if (m_listingFlag) {
    // Fetched again in case the browser side went away during the send above.
    CFtpClientSocket* still = Client();
    if (!still || !SendChunk(http::ListingPageStart(m_path, still->m_host, m_loginMessage))) {
      AbortSession();
      return 0;
    }
  }
  return 1;
}

char* CFtpServerSocket::OnDataReceived(int bytes) {
  CFtpClientSocket* client = Client();
  // State 7 is not refused, because the server's final reply can overtake the last data bytes.
  if (!client || m_ftpState == 9 || m_ftpState == 10 || client->m_answered == 2 || !m_dataBuffer) return nullptr;
  // The head waits for the first data, so a RETR refused before that leaves the browser unanswered
  // and the directory attempt possible.
  if (!m_headSent && !SendResponseHead()) return nullptr;
  const std::string_view data(m_dataBuffer.get(), static_cast<std::size_t>(bytes));
  if (m_listingFlag) {
    const std::string html = m_converter ? m_converter->Feed(data) : std::string();
    // The converter may have no output for a block yet, and sending an empty chunk would end the
    // page early.
    if (!html.empty() && !SendChunk(html)) {
      AbortSession();
      return nullptr;
    }
  } else if (!SendChunk(data)) {
    AbortSession();
    return nullptr;
  }
  // m_client is read again, since sending may have cost the browser connection.
  return m_client ? m_dataBuffer.get() : nullptr;
}

void CFtpServerSocket::OnDataSocketClosed() {
  // In states 5 and 6 this is only recorded; the server's reply then finds the flag set and
  // finishes the transfer.
  m_dataClosed = 1;
  if (m_ftpState == 7) FinishTransfer();
  else if (m_ftpState == 8) RetryAsDirectory();
}

void CFtpServerSocket::FinishTransfer() {
  // Called once for the reply and once for the close; the first call returns here and the second
  // does the work.
  if (!m_transferReplySeen || !m_dataClosed) return;
  CFtpClientSocket* client = Client();
  if (client && client->m_answered != 2) {
    // An empty file or directory still gets its (empty) answer.
    if (m_headSent || SendResponseHead()) {
      if (m_listingFlag) {
        std::string html = m_converter ? m_converter->Finish() : std::string();
        html += http::kFtpListingPageEnd;
        SendChunk(html);
      }
      // The zero-length chunk tells the browser that the body is complete.
      SendChunk({});
    }
  }
  m_dataBuffer.reset();
  SendQuitCommand();
}

void CFtpServerSocket::RetryAsDirectory() {
  if (!m_transferReplySeen || !m_dataClosed) return;
  if (m_headSent) {  // a file already begun cannot become a page
    SendQuitCommand();
    return;
  }
  // "/pub" becomes "/pub/". With the listing flag set, another 550 goes to LISTresponse and ends
  // in 404, so the retry happens only once.
  m_path += "/";
  m_listingFlag = 1;
  CancelDataRetry();
  // The old data socket goes before the buffer it points into.
  m_data.reset();
  m_dataBuffer.reset();
  m_converter.reset();
  m_dataWaiting = false;
  m_dataAttempts = 0;
  m_headSent = 0;
  m_dataSocketCreated = 0;
  m_transferReplySeen = 0;
  // Both end-of-transfer flags start over, or the new listing would count as finished before it
  // began.
  m_dataClosed = 0;
  // The login still holds, so the dialogue resumes at TYPE, now as text, and continues with a new
  // PASV.
  if (SendCommand("TYPE A\r\n")) m_ftpState = 3;
  else AbortSession();
}

}  // namespace qk::proxy
