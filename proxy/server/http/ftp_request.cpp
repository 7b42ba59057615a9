/*
 * Splits the first line of a browser's request into method, URL, scheme, host, port and path. The
 * scan runs left to right over views of the request and copies each accepted piece into the
 * result. The path is decoded before it is checked, so the checks see the bytes that the escapes
 * stood for. Any failure goes through Refuse, which returns a fresh result with just the error
 * set.
 */
#include "proxy/server/http/ftp_request.h"

#include "proxy/server/http/header_fields.h"
#include "proxy/server/http/http_errors.h"

namespace qk::http {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HoldsControl(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

FtpRequestLine Refuse(int error) {
  FtpRequestLine r;
  r.error = error;
  return r;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text before they are read. The output is not decoded again:
    // "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

FtpRequestLine ParseFtpRequestLine(std::string_view request) {
  std::size_t lineEnd = 0;
  while (lineEnd < request.size() && !IsLineEnd(request[lineEnd])) ++lineEnd;
  const std::string_view line = request.substr(0, lineEnd);

  std::size_t i = 0;
  while (i < line.size() && !IsBlank(line[i])) ++i;
  if (i >= line.size() || i == 0 || i > kFtpMaxMethod) return Refuse(kErrRequestNoMethod);
  FtpRequestLine r;
  r.method = std::string(line.substr(0, i));
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::size_t urlStart = i;
  while (i < line.size() && !IsBlank(line[i])) ++i;
  // The URL must be followed by a blank (the version comes after it).
  if (i >= line.size() || i == urlStart || i - urlStart > kFtpMaxUrl) return Refuse(kErrRequestNoUrl);
  const std::string_view url = line.substr(urlStart, i - urlStart);
  r.url = std::string(url);

  std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > kFtpMaxScheme || url.substr(colon, 3) != "://")
    return Refuse(kErrRequestNoHost);
  r.scheme = std::string(url.substr(0, colon));
  std::size_t hostStart = colon + 3;
  std::size_t slash = url.find('/', hostStart);
  if (slash == std::string_view::npos || slash == hostStart) return Refuse(kErrRequestNoHost);
  std::string_view host = url.substr(hostStart, slash - hostStart);
  std::size_t portColon = host.find(':');
  if (portColon != std::string_view::npos && portColon > 0) {
    std::uint32_t port;
    if (ScanUnsigned(host.substr(portColon + 1), port)) {
      // ScanUnsigned saturates, so a port such as 99999999999 stays above 65535 and is refused
      // instead of wrapping into range.
      if (port == 0 || port > 65535) return Refuse(kErrRequestNoHost);
      r.port = static_cast<int>(port);
      host = host.substr(0, portColon);
    }
  }
  r.host = std::string(host);
  r.path = PercentDecode(url.substr(slash));
  // "%0D%0A" in the URL is a real CR LF in r.path by now, which a test of the raw URL would miss.
  if (r.host.empty() || r.host.size() > kMaxHostLength || HoldsControl(r.host) || HoldsControl(r.path) ||
      r.path.size() > kFtpMaxUrl)
    return Refuse(kErrRequestNoHost);
  // The path begins at the slash found above, so it has a last character. The test follows
  // decoding: "/pub%2F" counts as a listing too.
  r.listing = r.path.back() == '/';
  return r;
}

}  // namespace qk::http
