// The request line of a browser's ftp:// request to the FTP gateway.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qk::http {

// The gateway's fields hold 19 characters of method and scheme and 4095 of
// URL and path.
inline constexpr std::size_t kFtpMaxMethod = 19;
inline constexpr std::size_t kFtpMaxUrl = 4095;
inline constexpr std::size_t kFtpMaxScheme = 19;

struct FtpRequestLine {
  int error = 0;  // 0, or the text of the 400 page
  std::string method;
  std::string url;
  std::string scheme;
  std::string host;
  int port = 21;
  std::string path;  // percent-decoded, starts with "/"
  bool listing = false;  // the path ends with "/"
};

// Reads "<method> <scheme>://<host>[:port]<path> ..." from the first line of
// the request. A host, or a path once decoded, holding CR, LF or NUL is refused,
// as is any field longer than the gateway keeps.
FtpRequestLine ParseFtpRequestLine(std::string_view request);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace qk::http
