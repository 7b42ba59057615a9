/*
 * Builds the proxy's form window and, from OnInitialUpdate, turns the command line and registry
 * settings into running listeners. Settings are read into the view and copied to the shared
 * Context(), where the connection code finds them, before the first listener opens. Afterwards the
 * window receives timers and socket messages and hands most of them to HandleConnectionMessage.
 * Connections report back through UpdateListBox, which finds the view through a static pointer.
 * The destructor undoes this in a fixed order, starting with the relay loops.
 */
#include "proxy_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/QKRegKey.h"
#include "QKTrace.h"
#include "foundation/QKUtil.h"
#include "proxy/server/http/header_statistics.h"
#include "platform/process/cmdline.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "ftp_gateway.h"
#include "dialup.h"
#include "proxy_events.h"
#include "proxy_secrets.h"
#include "proxy_trace.h"
#include "relays.h"
#include "http_relay.h"
#include "https_tunnel.h"
#include "relay_loops.h"

namespace qk::proxy {
using namespace qk::foundation;

// Holds the raw text after -d, quotes and leading blank included, cut to 255 characters; the bare
// name is kept in m_dialupEntryText.
char DialupEntryText[256] = {};
char ProxyHostName[256] = {};
// The one live view, or null. UpdateListBox is a static callback and has no other way to reach the
// object.
CProxyServerView* CProxyServerView::s_view = nullptr;

namespace {

constexpr DWORD kProxyKeyFlags = QK_REG_READ | QK_REG_OPEN;
// Room for the burst of connections browsers open at once on several
// members: a full queue drops the rest, which then wait a second or more for
// the retransmitted handshake (a few hundred at once overflowed 128).
constexpr int kListenBacklog = 1024;

QKRegKey ProxyKey() { return QKRegKey("ProxyServer", QK_COMPONENTS_KEY, kProxyKeyFlags); }

// A text value, or nothing when missing (or not text).
bool ReadText(const char* name, std::string& out) {
  QKRegKey key("ProxyServer", QK_COMPONENTS_KEY, kProxyKeyFlags);
  const char* text = key.GetString(name, nullptr);
  if (!text) return false;
  out = text;
  return true;
}

// A text value parsed with "%u"; false when missing or not a number.
bool ReadNumber(const char* name, DWORD& value) {
  std::string text;
  if (!ReadText(name, text)) return false;
  unsigned parsed = 0;
  // Trailing text is ignored, so "80x" is read as 80. On failure value keeps what the caller put
  // there.
  if (std::sscanf(text.c_str(), "%u", &parsed) != 1) return false;
  value = parsed;
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative char values, which bytes above 127 would
  // be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The ids tie the form to the code: UpdateListBox fills 1000 with client lines and 1002 with
// server lines, and OnMessage answers button 1006.
ui::DialogTemplate FormTemplate() {
  using ui::ControlKind;
  ui::DialogTemplate t;
  t.id = 101;
  t.controls = {
      {-1, ControlKind::Static, "Open Client Connections:"},
      {1000, ControlKind::ListBox, ""},
      {-1, ControlKind::Static, "Open Server Connections:"},
      {1002, ControlKind::ListBox, ""},
      {-1, ControlKind::Static, "Log:"},
      {1004, ControlKind::ListBox, ""},
      {1006, ControlKind::PushButton, "MemoryUsage"},
  };
  return t;
}

using ListenerFactory = std::unique_ptr<CClientToPSConnRequests> (*)();
template <class L>
std::unique_ptr<CClientToPSConnRequests> Make() {
  // With nothrow, a failed allocation gives a null pointer, which CreateListener reports instead
  // of an exception ending start-up.
  return std::unique_ptr<CClientToPSConnRequests>(new (std::nothrow) L());
}

// One protocol's listener as data, so that CreateListeners can treat all protocols in one loop.
struct ListenerRow {
  // Index into m_listeners; it must be unique, or a later row would replace an earlier listener.
  int field;
  const char* className;
  const char* portValue;
  unsigned defaultPort;
  // By position: allocation failed, default port used, Create failed, Listen failed.
  DWORD events[4];
  ListenerFactory make;  // null: that protocol is not part of the program yet
  // When true, serverValue names a registry setting that must exist for the listener to be made.
  // When false, relayKind is only a filler and the remaining fields are unused.
  bool relay;
  Relay relayKind;
  const char* serverValue;
  const char* label;
  DWORD missingEvent;
};

// The rows run in the order of the m_listeners fields. For example, row 1 listens on SmtpPort, or
// 25 without that setting, and is skipped with event 0x8004008E if SmtpServer is missing.
const ListenerRow kListeners[] = {
    {0, "CHttpListener", "HttpPort", 80, {0x80040066, 0x8004006F, 0x80040078, 0x80040081}, Make<CHttpListener>, false,
     Relay::Smtp, nullptr, nullptr, 0},
    {1, "CSmtpListener", "SmtpPort", 25, {0x80040068, 0x80040071, 0x8004007A, 0x80040083}, Make<CSmtpListener>,
     true, Relay::Smtp, "SmtpServer", "SMTP", 0x8004008E},
    {2, "CPop3Listener", "Pop3Port", 110, {0x8004006A, 0x80040073, 0x8004007C, 0x80040085}, Make<CPop3Listener>,
     true, Relay::Pop3, "Pop3Server", "POP3", 0x80040090},
    {3, "CNntpListener", "NntpPort", 119, {0x8004006C, 0x80040075, 0x8004007E, 0x80040087}, Make<CNntpListener>,
     true, Relay::Nntp, "NntpServer", "NNTP", 0x80040092},
    {4, "CFtpListener", "FtpPort", 21, {0x8004006E, 0x80040077, 0x80040080, 0x80040089}, Make<CFtpListener>, false,
     Relay::Smtp, nullptr, nullptr, 0},
    {5, "CHttpsListener", "HttpSPort", 443, {0x80040067, 0x80040070, 0x80040079, 0x80040082}, Make<CHttpsListener>,
     false,
     Relay::Smtp, nullptr, nullptr, 0},
    {6, "CSsmtpListener", "SSmtpPort", 465, {0x80040069, 0x80040072, 0x8004007B, 0x80040084}, Make<CSsmtpListener>,
     true, Relay::Ssmtp, "SsmtpServer", "Secure SMTP", 0x8004008F},
    {7, "CSpop3Listener", "SPop3Port", 995, {0x8004006B, 0x80040074, 0x8004007D, 0x80040086}, Make<CSpop3Listener>,
     true, Relay::Spop3, "Spop3Server", "Secure POP3", 0x80040091},
    {8, "CSnntpListener", "SNntpPort", 563, {0x8004006D, 0x80040076, 0x8004007F, 0x80040088}, Make<CSnntpListener>,
     true, Relay::Snntp, "SnntpServer", "Secure NNTP", 0x80040093},
};

}  // namespace

// The static pointer is set before the dialog is created, and the callback is published last, once
// the window handle is known. A failed creation leaves m_window null, which Created() reports.
CProxyServerView::CProxyServerView(windows::HWND frame) {
  s_view = this;
  m_window = CreateDialogIndirectParamA(nullptr, FormTemplate(), frame,
                                        [this](windows::HWND, windows::UINT message, windows::WPARAM wParam,
                                               windows::LPARAM lParam) { return OnMessage(message, wParam, lParam); },
                                        0);
  Context().viewWindow = m_window;
  Context().updateListBox = &CProxyServerView::UpdateListBox;
}

CProxyServerView::~CProxyServerView() {
  // The loops end first: what they carry goes, and nothing of theirs still
  // reaches the listeners, the list boxes or the statistics.
  StopRelayLoops();
  // Closes the listening side before the server names are cleared, so no new connection can come
  // in and find an empty name.
  for (auto& listener : m_listeners) listener.reset();
  for (int r = 0; r < 6; ++r) RelayServerName(static_cast<Relay>(r)).clear();
  // Nonzero is an error code; it is only logged and reported, and the shutdown carries on.
  const int hangUp = HangUpModem();
  if (hangUp) {
    TraceOut("CProxyServerView::~CProxyServerView HangUp Error = %d\n", hangUp);
    ReportEventNumber(0x80040064, hangUp);
  }
  if (TraceLevel() > 0) WriteStatistics();
  windows::KillTimer(m_window, kSocketInactivityTimer);
  windows::KillTimer(m_window, kServerConnectRetryTimer);
  // Connections still alive stay as they are; their notices go nowhere now.
  Context().updateListBox = nullptr;
  if (m_window) windows::DestroyWindow(m_window);
  Context().viewWindow = nullptr;
  // From here on UpdateListBox returns at once.
  s_view = nullptr;
}

void CProxyServerView::WriteStatistics() {
  const std::string text = http::FormatHeaderStatistics(http::Statistics());
  // The text goes in as an argument, not as the format, so a percent sign in it cannot be taken
  // for a conversion.
  QKTracefile::Trace("%s", text.c_str());
}

// Kept twice: UpdateListBox checks the view's copy, while Context() makes it available to the
// connection code.
void CProxyServerView::SetShown(int shown) {
  m_shown = shown;
  Context().shown = shown;
}

// A null line removes the entry that starts with prefix; otherwise the line replaces that entry or
// is added at the end. Case is ignored: prefix "Sock 7:" finds "sock 7: open". The prefix must
// therefore be unique to one connection, since only the first match is touched. While the view is
// hidden nothing is recorded.
void CProxyServerView::UpdateListBox(int listBox, const std::string& prefix, const std::string* line) {
  // Relay loops report their connections too.
  static std::mutex lock;
  // Guards the line vectors and the redraw together, so two threads cannot interleave their
  // updates.
  std::lock_guard guard(lock);
  CProxyServerView* view = s_view;
  if (!view || !view->m_shown) return;
  auto& lines = listBox == 1000 ? view->m_clientLines : view->m_serverLines;
  auto lower = Lower(prefix);
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return Lower(l.substr(0, prefix.size())) == lower; });
  if (!line) {
    if (it != lines.end()) lines.erase(it);
  } else if (it != lines.end()) {
    *it = *line;
  } else {
    lines.push_back(*line);
  }
  // The box is rebuilt from the vector each time, which keeps both in the same order without
  // tracking item indexes.
  ui::ClearListItems(view->m_window, listBox);
  for (const auto& l : lines) ui::AddListItem(view->m_window, listBox, l);
}

// Returns 1 for messages dealt with here and 0 for those left to the dialog's default handling.
std::intptr_t CProxyServerView::OnMessage(windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam) {
  switch (message) {
    case windows::WM_TIMER:
      OnTimer(wParam);
      return 1;
    case WM_SOCKET_DELETE:
      // One message serves two kinds of socket, and lParam tells them apart: FTP data sockets go
      // to the FTP gateway, the rest to the common connection handler.
      if (lParam == kDeleteFtpData) {
        TraceDetail("FTP Data Socket closed, address: 0x%08x\n", static_cast<unsigned>(wParam));
        CFtpServerSocket::DataSocketClosedNotice(wParam);
      } else {
        HandleConnectionMessage(message, wParam, lParam);
      }
      return 1;
    case WM_HOSTNAME_LOOKUP_DONE:
      HandleConnectionMessage(message, wParam, lParam);
      return 1;
    case windows::WM_COMMAND:
      if (windows::LOWORD(wParam) == 1006) {
        TraceDetail("Entering CProxyServerView::OnMemoryUsageCheck\n");
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

void CProxyServerView::OnTimer(windows::UINT_PTR id) {
  // The connection code gets first claim on each timer. What it does not take is either the FTP
  // data retry or an unknown timer, which is killed so that it stops firing.
  if (HandleConnectionMessage(windows::WM_TIMER, id, 0)) return;
  if (id == kFtpDataConnectRetryTimer)
    CFtpServerSocket::DataConnectRetryTimerExpired();
  else
    windows::KillTimer(m_window, id);
}

// The order matters: ReadTimeouts copies the dial-up and cable modem modes that ParseCommandLine
// sets, and the listeners come after both so that Context() is filled before a connection arrives.
// A refused command line only posts WM_CLOSE, so the remaining steps still run and the close is
// handled once the message loop starts.
void CProxyServerView::OnInitialUpdate() {
  TraceDetail("Entering CProxyServerView::OnInitialUpdate\n");
  ParseCommandLine();
  ReadTimeouts();
  StartCacheSubsystem();
  CreateListeners();
  // Can only be asked after CreateListeners. Skipped protocols leave null slots, hence the check
  // before the call.
  const bool relayLoopsWanted =
      std::any_of(m_listeners.begin(), m_listeners.end(), [](const auto& l) { return l && l->ServedOnRelayLoops(); });
  if (relayLoopsWanted) StartRelayLoops(DefaultRelayLoopCount());
  // Fires every 60000 ms, once a minute.
  if (!windows::SetTimer(m_window, kSocketInactivityTimer, 60000))
    TraceOut("Could not start the Socket Inactivity Timer.\n");
}

void CProxyServerView::ReadTimeouts() {
  DWORD minutes = 0;
  // Given in minutes but kept in seconds: the default 20 becomes 1200. This is the only one of the
  // four settings whose default is reported as an event; the others fall back silently.
  if (!ReadNumber("DialupInactivityTimeout", minutes)) {
    minutes = 20;
    ReportEvent(0x80040065, "20");
  }
  m_dialupInactivityTimeout = minutes * 60;
  if (!ReadNumber("SocketInactivityTimeout", m_socketInactivityTimeout)) m_socketInactivityTimeout = 180;
  if (!ReadNumber("ConnectionRetryLimit", m_connectionRetryLimit)) m_connectionRetryLimit = 3;
  if (!ReadNumber("ConnectionRetryTimer", m_connectionRetryTimer)) m_connectionRetryTimer = 5;
  auto& context = Context();
  context.dialupInactivityTimeout = m_dialupInactivityTimeout;
  context.socketInactivityTimeout = m_socketInactivityTimeout;
  context.connectionRetryLimit = m_connectionRetryLimit;
  context.connectionRetryTimer = m_connectionRetryTimer;
  context.dialupMode = m_dialupMode;
  context.cableModem = m_cableModem;
  std::string address;
  // Without the setting, the address already in the context stays.
  if (ReadText("PSAddress", address)) context.psAddress = address;
}

// Decides between LAN, cable modem and dial-up. m_dialupMode starts at 0 and is set to 1 only at
// the very end, so a refusal that returns early leaves dial-up off and never calls SetDialParams.
void CProxyServerView::ParseCommandLine() {
  TraceDetail("Entering CProxyServerView::ParseCommandLine\n");
  {
    QKRegKey key = ProxyKey();
    // The registry setting outranks the command line: with CableModem nonzero, a -d switch is not
    // even looked at.
    if (key.GetDword("CableModem", 0) != 0) {
      m_dialupMode = 0;
      m_cableModem = 1;
      return;
    }
  }
  const std::string typed(process::ArgumentsPart(GetCommandLineA()));
  const std::string lowered = Lower(typed);
  // Searched in the lowered copy but cut from the typed text. Both have the same length, so the
  // position fits, and the name keeps its case.
  const auto at = lowered.find("-d");
  if (at == std::string::npos) {
    m_dialupMode = 0;
    return;
  }
  m_dialupEntryText = typed.substr(at + 2);
  std::memset(DialupEntryText, 0, sizeof DialupEntryText);
  // std::string::copy adds no terminator; the memset before it and the byte held back here supply
  // one.
  m_dialupEntryText.copy(DialupEntryText, sizeof DialupEntryText - 1);
  net::gethostname(ProxyHostName, sizeof ProxyHostName);
  const windows::HWND frame = windows::GetMainWindow();
  const auto open = m_dialupEntryText.find('"');
  if (open == std::string::npos) {
    foundation::DisplayErrorMessage("ProxyServerView", 532, 129, MB_ICONSTOP, 0);
    windows::PostMessage(frame, windows::WM_CLOSE, 0, 0);
    return;
  }
  const auto close = m_dialupEntryText.find('"', open + 1);
  if (close == std::string::npos) {
    foundation::DisplayErrorMessage("ProxyServerView", 547, 129, MB_ICONSTOP, 0);
    windows::PostMessage(frame, windows::WM_CLOSE, 0, 0);
    return;
  }
  // For -d "Office Line" the text after the switch has its quotes at 1 and 13, so 11 characters
  // from position 2 are taken: Office Line.
  m_dialupEntryText = m_dialupEntryText.substr(open + 1, close - open - 1);
  if (m_dialupEntryText.empty()) {
    foundation::DisplayErrorMessage("ProxyServerView", 559, 129, MB_ICONSTOP, 0);
    windows::PostMessage(frame, windows::WM_CLOSE, 0, 0);
  } else if (m_dialupEntryText.size() > 256) {
    // Refused; the name never reaches the 257-byte entry field.
    foundation::DisplayErrorMessage("ProxyServerView", 567, 131, MB_ICONEXCLAMATION, 0);
    windows::PostMessage(frame, windows::WM_CLOSE, 0, 0);
    return;
  }
  m_dialParams = ras::RASDIALPARAMS{};
  m_dialupEntryText.copy(m_dialParams.szEntryName, sizeof m_dialParams.szEntryName - 1);
  BOOL passwordKept = FALSE;
  // Fills in the user name and password saved with the phonebook entry; the registry values below
  // then overwrite them where present.
  const DWORD result = ras::RasGetEntryDialParams(nullptr, &m_dialParams, &passwordKept);
  if (result == ras::ERROR_CANNOT_FIND_PHONEBOOK_ENTRY) {
    foundation::DisplayErrorMessage("ProxyServerView", 620, 130, MB_ICONEXCLAMATION, 0);
    windows::PostMessage(frame, windows::WM_CLOSE, 0, 0);
    return;
  }
  if (result != 0) {
    foundation::DisplayErrorMessage("ProxyServerView", 627, 132, MB_ICONSTOP, 0, static_cast<int>(result));
    windows::PostMessage(frame, windows::WM_CLOSE, 0, 0);
    return;
  }
  std::string user;
  if (!ReadText("DialupUserName", user)) {
    TraceOut("Dialup User Name not found in system registry\n");
    ReportEvent(0x8004008A);
  } else if (user.size() < 257) {
    std::memset(m_dialParams.szUserName, 0, sizeof m_dialParams.szUserName);
    user.copy(m_dialParams.szUserName, sizeof m_dialParams.szUserName - 1);
  } else {
    TraceOut("Dialup User Name length error detected in system registry\n");
    ReportEvent(0x8004008B);
  }
  std::string password;
  if (!ReadText("DialupPassword", password)) {
    TraceOut("Dialup Password not found in system registry\n");
    ReportEvent(0x8004008C);
  } else if (password.size() < 257) {
    // The length test above applies to the scrambled text; the copy below is bounded separately by
    // the size of the field.
    const std::string plain = UnscrambleSetting(password);
    std::memset(m_dialParams.szPassword, 0, sizeof m_dialParams.szPassword);
    plain.copy(m_dialParams.szPassword, sizeof m_dialParams.szPassword - 1);
  } else {
    TraceOut("Dialup Password length error detected in system registry\n");
    ReportEvent(0x8004008D);
  }
  m_dialupMode = 1;
  SetDialParams(m_dialParams);
}

// Makes a listener for each row that has a factory. A relay without a server name has nowhere to
// forward to, so it is reported and skipped, and its slot in m_listeners stays null.
void CProxyServerView::CreateListeners() {
  for (const auto& row : kListeners) {
    if (!row.make) continue;  // that protocol is not part of the program yet
    if (row.relay) {
      std::string server;
      if (!ReadText(row.serverValue, server)) {
        TraceOut("%s server name not found in registry\n", row.label);
        ReportEvent(row.missingEvent);
        continue;
      }
      // Stored before the listener exists, so the name is in place for the first client.
      RelayServerName(row.relayKind) = server;
      TraceDetail("  > %s server name = %s\n", row.label, server.c_str());
    }
    CreateListener(row.make(), row.field, row.className, row.portValue, row.defaultPort, row.events);
  }
}

// Takes ownership of the listener, opens it on the configured port and files it under field. Each
// failure is traced and reported with its own event, and none stops the other protocols.
void CProxyServerView::CreateListener(std::unique_ptr<CClientToPSConnRequests> listener, int field,
                                      const char* className, const char* portValue, unsigned defaultPort,
                                      const DWORD events[4]) {
  if (!listener) {
    TraceOut("Failed to new up a %s socket\n", className);
    ReportEvent(events[0]);
    return;
  }
  DWORD port = 0;
  if (!ReadNumber(portValue, port)) {
    port = defaultPort;
    // The insert is the port chosen instead: without HttpPort, event 0x8004006F carries "80".
    ReportEventNumber(events[1], static_cast<long>(defaultPort));
  }
  if (!listener->Create(port, net::WS_SOCK_STREAM, frame::CAsyncSocket::kAllEvents, nullptr)) {
    // Fetched before tracing and reporting, because later calls could overwrite the thread's last
    // error.
    const int error = net::WSAGetLastError();
    TraceOut("Failed to Create() a %s socket, Error: %d\n", className, error);
    ReportEventNumber(events[2], error);
  } else if (!listener->Listen(kListenBacklog)) {
    const int error = net::WSAGetLastError();
    TraceOut("Failed to Listen() on a %s socket, Error: %d\n", className, error);
    ReportEventNumber(events[3], error);
  } else {
    TraceDetail("Created a %s socket, listening on port %d\n", className, static_cast<int>(port));
  }
  // Also reached after a failed Create or Listen, so a filled slot does not prove that the port is
  // open.
  m_listeners[static_cast<std::size_t>(field)] = std::move(listener);
}

}  // namespace qk::proxy
