// The FTP gateway's answers: the response heads, the chunk encoding, and the
// HTML page made from a server's UNIX-style directory listing.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qk::http {

inline constexpr std::string_view kFtpFileResponseHead =
    "HTTP/1.1 200 Contents follows\r\nProxy-Connection: close\r\nConnection: close\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";
inline constexpr std::string_view kFtpListingResponseHead =
    "HTTP/1.1 200 Contents follows\r\nProxy-Connection: close\r\nConnection: close\r\n"
    "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
inline constexpr std::string_view kFtpListingPageEnd = "</PRE>\r\n<HR>\r\n</BODY>\r\n</HTML>\r\n";

// One chunk of a chunked body: "%x\r\n", the bytes, "\r\n"; no bytes gives the
// chunk of size 0 that ends the body.
std::string EncodeChunk(std::string_view data);

std::string HtmlEscape(std::string_view text);
// Percent-encodes every byte but letters, digits, "-._~/".
std::string PercentEncodePath(std::string_view path);

// The page up to the listing: title and heading with the directory (path,
// as decoded) and host, the server's login message when it has several
// lines, and the opening "<PRE>".
std::string ListingPageStart(std::string_view path, std::string_view host, std::string_view loginMessage);

// Converts one listing line (without its line end) into its HTML line, ended
// with CR LF. currentYear is the four-digit year of today, for entries dated
// with a time.
std::string FormatListLine(std::string_view line, std::string_view path, int currentYear);

// Converts a listing as it arrives: complete lines now, a partial last line
// when the rest of it comes (or at Finish).
class ListingConverter {
 public:
  ListingConverter(std::string path, int currentYear) : path_(std::move(path)), year_(currentYear) {}

  // The HTML of the lines this read completed.
  std::string Feed(std::string_view bytes);
  // The HTML of a last line that had no line end.
  std::string Finish();
  std::size_t Pending() const { return pending_.size(); }

 private:
  std::string path_;
  int year_;
  std::string pending_;
  bool skipLineEnd_ = false;  // the last read ended with a single line-end byte
};

}  // namespace qk::http
