/*
 * Checks an origin server's response header and rewrites it for the browser; the body is not
 * handled here. BuildSendBuffer has IsStatusLineValid read version and status, copies the status
 * line, then gives each header line to ParseHeader, which records its value and may hold the line
 * back. At the empty line the recorded version and Connection tokens decide whether the browser is
 * told to keep its connection. A failure empties the output and returns 0.
 */
#include "proxy/server/http/http_response.h"

#include "proxy/server/http/header_fields.h"
#include "proxy/server/http/header_statistics.h"
#include "proxy/server/http/http_trace.h"
#include "proxy/server/http/message_framing.h"

namespace qk::http {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives 2 for CR LF, 1 for a lone CR or LF, and 0 at the end of the text or on any other
// character, so adding the result never moves past the end.
std::size_t LineEndLength(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  if (t[i] == '\r') return (i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1;
  return t[i] == '\n' ? 1 : 0;
}

}  // namespace

int CHttpResponse::IsStatusLineValid(std::string_view text) {
  major_ = minor_ = 0;
  status_ = 0;
  if (text.data() == nullptr) {
    Trace(kTraceError, "NULL pointer passed to CHttpResponse::IsStatusLineValid\n");
    error_ = kErrResponseStatusLine;
    return 0;
  }
  // The size test comes before text[4] is read, so a bare "HTTP" is refused without reading beyond
  // the view.
  if (text.substr(0, 4) != "HTTP" || text.size() < 5 || (text[4] != '/' && text[4] != ' ')) {
    error_ = kErrResponseVersionInvalid;
    return 0;
  }
  std::size_t i = 4;
  if (text[4] == ' ') {
    minor_ = 9;  // a status line without a version counts as 0.9
  } else {
    ++i;
    auto number = [&](int& out) {
      std::size_t start = i;
      int n = 0;
      while (i < text.size() && IsDigit(text[i])) {
        // The value stops growing at 100000 while its digits are still consumed, which keeps the
        // int from overflowing.
        if (n < 100000) n = n * 10 + (text[i] - '0');
        ++i;
      }
      out = n;
      return i > start;
    };
    // The order matters: the comma expression steps over the point only once it has been found.
    // Both numbers are cleared on failure because the major one may already be stored.
    if (!number(major_) || i >= text.size() || text[i] != '.' || (++i, !number(minor_))) {
      major_ = minor_ = 0;
      error_ = kErrResponseVersionInvalid;
      return 0;
    }
  }
  std::size_t blanks = i;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // Needs at least one blank, three digits from 100 to 599, and a blank or line end after them.
  // That fourth byte must be present: "200" at the very end of the text fails, "200" and a CR
  // passes.
  if (i == blanks || i + 4 > text.size() || text[i] < '1' || text[i] > '5' || !IsDigit(text[i + 1]) ||
      !IsDigit(text[i + 2]) || !(IsBlank(text[i + 3]) || IsLineEnd(text[i + 3]))) {
    error_ = kErrResponseStatusLine;
    return 0;
  }
  status_ = (text[i] - '0') * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
  error_ = kErrNone;
  return 1;
}

bool CHttpResponse::ParseCacheControl(std::string_view value) {
  FieldList items;
  if (!GetFieldNamesAndValues(value, items)) return false;
  auto& counts = Statistics().response;
  for (const auto& [name, item] : items) {
    if (name == "max-age") {
      ++counts[kStatRspMaxAge];
      cacheControl_ |= kRspCcMaxAge;
      if (!ScanUnsigned(item, maxAge_)) {
        Trace(kTraceError, "HTTP message contained an invalid value for max-age.\n");
        return false;
      }
    } else if (name == "must-revalidate") {
      ++counts[kStatRspMustRevalidate];
      cacheControl_ |= kRspCcMustRevalidate;
    } else if (name == "no-cache") {
      ++counts[kStatRspNoCache];
      cacheControl_ |= kRspCcNoCache;
      // The directive may name particular fields. A bare one sets the flag but keeps a list stored
      // earlier; private works the same way.
      if (!item.empty()) noCacheFields_ = item;
    } else if (name == "no-store") {
      ++counts[kStatRspNoStore];
      cacheControl_ |= kRspCcNoStore;
    } else if (name == "no-transform") {
      ++counts[kStatRspNoTransform];
      cacheControl_ |= kRspCcNoTransform;
    } else if (name == "private") {
      ++counts[kStatRspPrivate];
      cacheControl_ |= kRspCcPrivate;
      if (!item.empty()) privateFields_ = item;
    } else if (name == "proxy-revalidate") {
      ++counts[kStatRspProxyRevalidate];
      cacheControl_ |= kRspCcProxyRevalidate;
    } else if (name == "public") {
      ++counts[kStatRspPublic];
      cacheControl_ |= kRspCcPublic;
    } else if (name == "s-max-age") {
      ++counts[kStatRspSMaxAge];
      cacheControl_ |= kRspCcSMaxAge;
      if (!ScanUnsigned(item, sMaxAge_)) {
        Trace(kTraceError, "HTTP message contained an invalid value for s-max-age.\n");
        return false;
      }
    }
  }
  return true;
}

// The whole line is passed only so that an unreadable Expires can be dumped. Headers not named
// here are forwarded unchanged.
bool CHttpResponse::ParseHeader(std::string_view name, std::string_view value, std::string_view line,
                                bool& copy) {
  auto& counts = Statistics().response;
  copy = true;
  if (name == "age") return GetIntFieldValue(value, age_);
  if (name == "cache-control") return ParseCacheControl(value);
  if (name == "connection") {
    std::string token;
    if (GetStringFieldValue(value, token)) {
      if (token == "close") serverClose_ = true;
      if (token == "keep-alive") {
        serverKeepAlive_ = true;
        // Keep-alive concerns the link to the server, so the line is dropped and BuildSendBuffer
        // writes its own Proxy-Connection. A close token is recorded and its line still forwarded.
        copy = false;
      }
    }
    return true;
  }
  if (name == "content-length") {
    // Two different lengths leave the end of the body in doubt.
    std::int64_t length;
    // The starting value of -1 doubles as "none seen", so a repeated equal length passes, and 0
    // followed by 5 fails.
    if (!GetIntFieldValue(value, length) || (contentLength_ >= 0 && length != contentLength_)) return false;
    contentLength_ = length;
    return true;
  }
  if (name == "date") return GetHttpDate(value, date_);
  if (name == "etag") {
    ++counts[kStatRspETag];
    return GetEntityTags(value, etag_);
  }
  if (name == "expires") {
    if (!GetHttpDate(value, expires_)) {
      // An unreadable date means already expired.
      TraceHexDump(line);
      // Goes back 31536000 seconds, or 365 days of 86400. The response continues and the line is
      // forwarded as received, whereas an unreadable Date or Last-Modified fails the whole header.
      expires_ = std::time(nullptr) - 31536000;
    }
    return true;
  }
  if (name == "keep-alive") {
    copy = false;
    return true;
  }
  if (name == "last-modified") return GetHttpDate(value, lastModified_);
  if (name == "pragma") {
    FieldList items;
    if (!GetFieldNamesAndValues(value, items)) return false;
    for (const auto& item : items)
      if (item.first == "no-cache") {
        ++counts[kStatRspPragmaNoCache];
        pragma_ |= kRspPragmaNoCache;
      }
    return true;
  }
  if (name == "transfer-encoding") {
    std::string token;
    if (!GetStringFieldValue(value, token)) return false;
    // Identity changes nothing. Any other coding sets badTransferCoding_, by which BuildSendBuffer
    // picks the transfer coding error over the general header error.
    if (token == "chunked") chunked_ = 1;
    else if (token != "identity") badTransferCoding_ = true;
    return !badTransferCoding_;
  }
  if (name == "vary") {
    ++counts[kStatRspVary];
    return GetStringFieldValue(value, vary_);
  }
  return true;
}

int CHttpResponse::BuildSendBuffer(std::string& out, std::string_view header) {
  out.clear();
  chunked_ = 0;
  contentLength_ = -1;
  cacheControl_ = 0;
  pragma_ = 0;
  etag_.clear();
  vary_.clear();
  privateFields_.clear();
  noCacheFields_.clear();
  serverClose_ = serverKeepAlive_ = proxyKeepAlive_ = false;
  badTransferCoding_ = false;
  if (header.data() == nullptr || header.empty()) {
    Trace(kTraceError, "NULL pointer or ZERO length passed to CHttpResponse::BuildSendBuffer\n");
    error_ = kErrResponseHeader;
    return 0;
  }
  if (!IsStatusLineValid(header)) return 0;

  // The status line and its continuation lines go out as received.
  std::size_t pos = 0;
  // Each pass moves to the start of the next line and goes on while that line begins with a blank.
  // Without a line end pos stops at the end of the text.
  while (true) {
    while (pos < header.size() && !IsLineEnd(header[pos])) ++pos;
    pos += LineEndLength(header, pos);
    if (pos < header.size() && IsBlank(header[pos])) continue;
    break;
  }
  out.reserve(header.size() + 32);
  out += header.substr(0, pos);

  while (true) {
    auto line = GetHeader(header.substr(pos));
    if (!line) {
      error_ = kErrResponseHeader;
      out.clear();
      return 0;
    }
    if (line->empty) {
      bool keepAlive;
      // Version 1.1 keeps the connection unless the server said close; 1.0 only if it said
      // keep-alive; 0.9 needs keep-alive and no close. Other versions, such as 2.0, are refused
      // here, after their headers have been parsed.
      if (major_ == 1 && minor_ == 1) keepAlive = !serverClose_;
      else if (major_ == 1 && minor_ == 0) keepAlive = serverKeepAlive_;
      else if (major_ == 0 && minor_ == 9) keepAlive = serverKeepAlive_ && !serverClose_;
      else {
        error_ = kErrResponseVersionUnsupported;
        out.clear();
        return 0;
      }
      // Kept for the caller, so that its handling of the connection can match what the browser is
      // told in the next line.
      proxyKeepAlive_ = keepAlive;
      out += keepAlive ? "Proxy-Connection: keep-alive\r\n" : "Proxy-Connection: close\r\n";
      out += header.substr(pos, line->lineLength);
      // The end found line by line must agree with FindHeaderEnd, or header and body would be
      // divided at different places.
      if (FindHeaderEnd(header) != pos + line->lineLength) {
        error_ = kErrResponseHeader;
        out.clear();
        return 0;
      }
      break;
    }
    const std::string_view text = header.substr(pos, line->lineLength);
    bool copy = true;
    if (!ParseHeader(line->name, line->value, text, copy)) {
      TraceHexDump(text);
      error_ = badTransferCoding_ ? kErrResponseTransferCoding : kErrResponseHeader;
      out.clear();
      return 0;
    }
    if (copy) out += text;
    pos += line->lineLength;
  }
  error_ = kErrNone;
  return static_cast<int>(out.size());
}

}  // namespace qk::http
