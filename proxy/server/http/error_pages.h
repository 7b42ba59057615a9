// The proxy's answers when it cannot serve a request: the HTML error pages,
// which page a failure gets, and the dial-up status page.
#pragma once
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/server/http/http_errors.h"

namespace qk::http {

// A status the proxy answers with: its status text and page head string.
struct HttpStatus {
  std::string_view text;
  int headId;
};
inline constexpr HttpStatus kStatus400{"400 Bad Request", 58400};
inline constexpr HttpStatus kStatus404{"404 Not Found", 58404};
inline constexpr HttpStatus kStatus411{"411 Length Required", 58411};
inline constexpr HttpStatus kStatus500{"500 Internal Server Error", 58500};
inline constexpr HttpStatus kStatus501{"501 Not Implemented", 58501};
inline constexpr HttpStatus kStatus502{"502 Bad Gateway", 58502};
inline constexpr HttpStatus kStatus504{"504 Gateway Timeout", 58504};
inline constexpr HttpStatus kStatus505{"505 HTTP Version Not Supported", 58505};

// The proxy's string table: page heads, explanations and dial-up texts. An
// unknown identifier gives an empty text.
std::string_view ProxyString(int id);

// The full answer: status line, the two close headers, and (except for a HEAD
// request) the HTML page of the head string and the explanation.
std::string BuildErrorResponse(const HttpStatus& status, int textId, bool headRequest);

struct ErrorPage {
  HttpStatus status;
  int textId;
};

// The page for a failed server connect, by the connection's last error.
ErrorPage ConnectFailurePage(int lastError);
// The page for a request line the parser refused; none when no method was
// recognised (the connection is then only shut down).
std::optional<ErrorPage> RequestLinePage(int error, int methodCode);
// The page when the rebuilt request came out empty.
ErrorPage RequestBuildPage(int error, int lengthKnown);
// The page for a response the proxy could not take (status line or header).
ErrorPage ResponsePage(int error);

// The "200 Connection established" answer that opens a tunnel.
inline constexpr std::string_view kTunnelEstablished =
    "HTTP/1.1 200 Connection established\r\nProxy-Connection: keep-alive\r\n\r\n";

// Replaces %1 ... %9 with the inserts (an insert is not scanned again).
std::string InsertStrings(std::string_view text, std::initializer_list<std::string_view> inserts);

// The dial-up state the status page reads and updates.
struct DialupState {
  int dialErrorCode = 0;
  int rasConnState = -1;
  std::time_t dialStartTime = 0;
};

struct DialupPageInput {
  std::string_view normal;   // contents of normal.txt (empty when it cannot be read)
  std::string_view refresh;  // refresh.txt
  std::string_view tail;     // tail.txt
  std::string_view dialupEntryText;
  std::string_view proxyHostName;
  std::time_t now = 0;
  // The dial-up layer's text for an error code.
  std::function<std::string(int)> errorText;
};

// Assembles the status page shown while the line is not up.
std::string BuildDialupStatusPage(const DialupPageInput& in, DialupState& state);

}  // namespace qk::http
