/*
 * Checks a browser's request and rewrites it for the origin server. BuildSendBuffer drives the
 * work: it resets the per-request state, has IsRequestLineValid split the first line, then walks
 * the header lines, passing them to ParseHeader for recording and for the decision to forward
 * them. The request line parser leaves offsets into the same text, which the rebuild uses to cut
 * out scheme and host, so both must see identical bytes. On failure the output is emptied and 0 is
 * returned.
 */
#include "proxy/server/http/http_request.h"

#include "proxy/server/http/header_fields.h"
#include "proxy/server/http/header_statistics.h"
#include "proxy/server/http/http_trace.h"
#include "proxy/server/http/message_framing.h"

namespace qk::http {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits '.' digits at i; false when the shape differs.
bool ReadVersionNumbers(std::string_view t, std::size_t& i, unsigned& major, unsigned& minor) {
  // Stops adding digits once the value reaches 100000 but still steps over them, so a long run
  // cannot overflow: the result is at most 999999. Leading zeros are accepted, so 01 reads as 1.
  auto number = [&](unsigned& out) {
    std::size_t start = i;
    unsigned long long n = 0;
    while (i < t.size() && IsDigit(t[i])) {
      if (n < 100000) n = n * 10 + static_cast<unsigned>(t[i] - '0');
      ++i;
    }
    out = static_cast<unsigned>(n);
    return i > start;
  };
  if (!number(major)) return false;
  if (i >= t.size() || t[i] != '.') return false;
  ++i;
  return number(minor);
}

}  // namespace

// Clears the earlier result first, so a rejected line leaves URL, host and scheme empty and the
// port at 80. Only the first line of text is looked at, and the version must be exactly 1.1.
int CHttpRequest::IsRequestLineValid(std::string_view text) {
  method_.clear();
  url_.clear();
  host_.clear();
  scheme_.clear();
  port_ = 80;
  urlFlags_ = 0;
  methodCode_ = kMethodOther;
  if (text.data() == nullptr) {
    Trace(kTraceError, "NULL pointer passed to CHttpRequest::IsRequestLineValid\n");
    error_ = kErrRequestNoMethod;
    return 0;
  }
  const std::size_t n = text.size();
  std::size_t lineEnd = 0;
  while (lineEnd < n && !IsLineEnd(text[lineEnd])) ++lineEnd;
  const std::string_view line = text.substr(0, lineEnd);

  std::size_t i = 0;
  while (i < lineEnd && !IsBlank(line[i])) ++i;
  if (i == 0) {
    error_ = kErrRequestNoMethod;
    return 0;
  }
  std::string_view method = line.substr(0, i);
  // The order must match MethodCode, since the code is the index plus one: GET at 0 gives 1,
  // CONNECT at 7 gives 8. The comparison is case-sensitive, so "get" is refused.
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "OPTIONS", "CONNECT"};
  for (int m = 0; m < 8; ++m)
    if (method == kMethods[m]) methodCode_ = m + 1;
  if (methodCode_ == kMethodOther) {
    error_ = kErrRequestMethod;
    return 0;
  }
  method_ = std::string(method);

  while (i < lineEnd && IsBlank(line[i])) ++i;
  const std::size_t urlStart = i;
  while (i < lineEnd && line[i] != '?' && line[i] != '#' && !IsBlank(line[i])) ++i;
  if (i == urlStart) {
    error_ = kErrRequestNoUrl;
    return 0;
  }
  // The stored URL stops before any query or fragment. urlEnd_ marks that point so BuildSendBuffer
  // can copy the rest of the line as received.
  const std::string_view url = line.substr(urlStart, i - urlStart);
  urlEnd_ = i;

  std::size_t versionStart;
  if (i < lineEnd && line[i] == '#') {
    urlFlags_ |= kUrlFragment;
    while (i < lineEnd && !IsBlank(line[i])) ++i;
    while (i < lineEnd && IsBlank(line[i])) ++i;
    versionStart = i;
  } else if (i < lineEnd && line[i] == '?') {
    urlFlags_ |= kUrlQuery;
    // A query may hold blanks: the version follows the line's last blank.
    std::size_t last = lineEnd;
    while (last > i && IsBlank(line[last - 1])) --last;
    // For "?b c HTTP/1.1" this walks back from the end to the H, leaving "b c" in the query. With
    // no blank after the question mark, versionStart falls at the end of the text and the version
    // check below fails.
    std::size_t b = last;
    while (b > i && !IsBlank(line[b - 1])) --b;
    versionStart = b > i ? b : last;
  } else {
    while (i < lineEnd && IsBlank(line[i])) ++i;
    versionStart = i;
  }

  // scheme "://" host [":" port] [path]
  std::size_t colon = url.find(':');
  // The target must be absolute; a bare path or a host:port pair stops here. The npos test has to
  // come before substr, which throws on a position beyond the end.
  if (colon == 0 || colon == std::string_view::npos || url.substr(colon, 3) != "://") {
    error_ = kErrRequestNoHost;
    return 0;
  }
  std::size_t hostStart = colon + 3;
  std::size_t hostEnd = url.find('/', hostStart);
  // Without a slash the host runs to the end of the URL, the path is empty, and BuildSendBuffer
  // writes "/" in its place.
  if (hostEnd == std::string_view::npos) hostEnd = url.size();
  if (hostEnd == hostStart) {
    error_ = kErrRequestNoHost;
    return 0;
  }
  std::string_view host = url.substr(hostStart, hostEnd - hostStart);
  int port = 80;
  std::size_t portColon = host.find(':');
  if (portColon != std::string_view::npos) {
    std::uint32_t p;
    if (ScanUnsigned(host.substr(portColon + 1), p)) {
      // A port the socket layer cannot take would connect somewhere else.
      if (p == 0 || p > 65535) {
        error_ = kErrRequestNoHost;
        return 0;
      }
      port = static_cast<int>(p);
    }
    // Cut the port off before measuring, so the limit applies to the name alone: 303 characters
    // pass, 304 do not.
    host = host.substr(0, portColon);
  }
  if (host.empty() || host.size() > kMaxHostLength) {
    error_ = kErrRequestNoHost;
    return 0;
  }

  // versionStart is never beyond the line's end, so substr cannot throw; a missing version gives
  // an empty piece and counts as invalid.
  std::size_t v = versionStart;
  unsigned major = 0, minor = 0;
  bool shaped = line.substr(v, 5) == "HTTP/";
  if (shaped) {
    v += 5;
    shaped = ReadVersionNumbers(line, v, major, minor);
    while (shaped && v < lineEnd && IsBlank(line[v])) ++v;
    // Blanks may follow the version but nothing else may, so "HTTP/1.1x" is invalid, while a
    // well-formed "HTTP/1.0" gets the unsupported error instead.
    shaped = shaped && v == lineEnd;
  }
  if (!shaped) {
    error_ = kErrRequestVersionInvalid;
    return 0;
  }
  if (major != 1 || minor != 1) {
    error_ = kErrRequestVersionUnsupported;
    return 0;
  }

  // Stored only now that all checks have passed. hostEnd counts from the start of the URL, so
  // urlStart is added to make it an offset into text: with "GET " before a URL whose host ends at
  // 8, the path begins at 12.
  url_ = std::string(url);
  scheme_ = std::string(url.substr(0, colon));
  host_ = std::string(host);
  port_ = port;
  pathStart_ = urlStart + hostEnd;
  error_ = kErrNone;
  return 1;
}

// Flags are OR-ed in, so several Cache-Control lines add up, while a repeated value replaces the
// earlier one. A directive is counted and flagged before its number is read, so one with a bad
// number still shows in the statistics although the request fails. Unknown directives are skipped.
bool CHttpRequest::ParseCacheControl(std::string_view value) {
  FieldList items;
  if (!GetFieldNamesAndValues(value, items)) return false;
  auto& counts = Statistics().request;
  for (const auto& [name, item] : items) {
    if (name == "max-age") {
      ++counts[kStatReqMaxAge];
      cacheControl_ |= kReqCcMaxAge;
      if (!ScanUnsigned(item, maxAge_)) {
        Trace(kTraceError, "HTTP message contained an invalid value for max-age.\n");
        return false;
      }
    } else if (name == "max-stale") {
      ++counts[kStatReqMaxStale];
      cacheControl_ |= kReqCcMaxStale;
      if (item.empty()) {
        // A bare max-stale accepts a response of any staleness, hence the largest value the field
        // can hold.
        maxStale_ = 0xFFFFFFFFu;
      } else if (!ScanUnsigned(item, maxStale_)) {
        Trace(kTraceError, "HTTP message contained an invalid value for max-stale.\n");
        return false;
      }
    } else if (name == "min-fresh") {
      ++counts[kStatReqMinFresh];
      cacheControl_ |= kReqCcMinFresh;
      if (!ScanUnsigned(item, minFresh_)) {
        Trace(kTraceError, "HTTP message contained an invalid value for min-fresh.\n");
        return false;
      }
    } else if (name == "no-cache") {
      ++counts[kStatReqNoCache];
      cacheControl_ |= kReqCcNoCache;
    } else if (name == "no-store") {
      ++counts[kStatReqNoStore];
      cacheControl_ |= kReqCcNoStore;
    } else if (name == "no-transform") {
      ++counts[kStatReqNoTransform];
      cacheControl_ |= kReqCcNoTransform;
    } else if (name == "only-if-cached") {
      ++counts[kStatReqOnlyIfCached];
      cacheControl_ |= kReqCcOnlyIfCached;
    }
  }
  return true;
}

// Applies one header; false when its value does not parse. copy tells whether
// the line goes on to the server.
bool CHttpRequest::ParseHeader(std::string_view name, std::string_view value, bool& copy) {
  auto& counts = Statistics().request;
  copy = true;
  if (name == "cache-control") return ParseCacheControl(value);
  if (name == "connection" || name == "proxy-connection") {
    // Proxy-Connection speaks to this proxy and is dropped, while Connection is forwarded. Either
    // one can set close_, which later suppresses the added keep-alive line.
    copy = name == "connection";
    std::string token;
    if (GetStringFieldValue(value, token) && token == "close") close_ = true;
    return true;
  }
  if (name == "content-length") {
    // Two different lengths would let the server cut the body elsewhere.
    std::int64_t length;
    if (!GetIntFieldValue(value, length) || (sawLength_ && length != contentLength_)) return false;
    contentLength_ = length;
    // Needed because contentLength_ is also 0 before any header is seen: lengths 0 and then 5 must
    // conflict, but a first 5 must not. Setting lengthKnown_ lets methods with a body through.
    sawLength_ = true;
    lengthKnown_ = 1;
    return true;
  }
  if (name == "if-match") {
    ++counts[kStatReqIfMatch];
    conditions_ |= kCondIfMatch;
    return GetEntityTags(value, ifMatch_);
  }
  if (name == "if-modified-since") {
    ++counts[kStatReqIfModifiedSince];
    conditions_ |= kCondIfModifiedSince;
    return GetHttpDate(value, ifModifiedSince_);
  }
  if (name == "if-none-match") {
    ++counts[kStatReqIfNoneMatch];
    conditions_ |= kCondIfNoneMatch;
    return GetEntityTags(value, ifNoneMatch_);
  }
  if (name == "if-range") {
    ++counts[kStatReqIfRange];
    // An entity tag and a date share this header and are told apart by their first characters.
    // Both characters of "W/" are tested because a date may begin with "Wed".
    if (value.substr(0, 2) == "W/" || value.substr(0, 1) == "\"" || value.substr(0, 1) == "*") {
      conditions_ |= kCondIfRangeTag;
      return GetEntityTags(value, ifRangeTag_);
    }
    conditions_ |= kCondIfRangeDate;
    return GetHttpDate(value, ifRangeDate_);
  }
  if (name == "if-unmodified-since") {
    ++counts[kStatReqIfUnmodifiedSince];
    conditions_ |= kCondIfUnmodifiedSince;
    return GetHttpDate(value, ifUnmodifiedSince_);
  }
  if (name == "pragma") {
    FieldList items;
    if (!GetFieldNamesAndValues(value, items)) return false;
    for (const auto& item : items)
      if (item.first == "no-cache") {
        ++counts[kStatReqPragmaNoCache];
        pragma_ |= kReqPragmaNoCache;
      }
    return true;
  }
  return true;
}

// The object can be reused, so the previous request's values are reset before anything can fail. A
// return of 0 with kErrNone means the length is unknown, not that the request is malformed.
int CHttpRequest::BuildSendBuffer(std::string& out, std::string_view text) {
  out.clear();
  contentLength_ = 0;
  bodyBytesPresent_ = 0;
  consumed_ = 0;
  cacheControl_ = 0;
  maxAge_ = maxStale_ = minFresh_ = 0;
  pragma_ = 0;
  conditions_ = 0;
  ifModifiedSince_ = ifUnmodifiedSince_ = ifRangeDate_ = 0;
  ifMatch_.clear();
  ifNoneMatch_.clear();
  ifRangeTag_.clear();
  close_ = false;
  sawLength_ = false;
  if (text.data() == nullptr || text.empty()) {
    Trace(kTraceError, "NULL pointer or ZERO length passed to CHttpRequest::BuildSendBuffer\n");
    error_ = kErrRequestHeader;
    return 0;
  }
  if (!IsRequestLineValid(text)) return 0;
  // GET, HEAD and DELETE may come without Content-Length and then have no body. For the other
  // methods this stays 0 until ParseHeader meets a length.
  lengthKnown_ = (methodCode_ == kMethodGet || methodCode_ == kMethodHead || methodCode_ == kMethodDelete) ? 1 : 0;

  std::size_t lineEnd = 0;
  while (lineEnd < text.size() && !IsLineEnd(text[lineEnd])) ++lineEnd;
  std::size_t pos = lineEnd;
  // Steps over CR LF as two bytes, or over a lone CR or LF as one.
  if (pos < text.size()) pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;

  out.reserve(text.size() + 32);
  out += method_;
  out += ' ';
  std::string_view path = text.substr(pathStart_, urlEnd_ - pathStart_);
  if (path.empty()) out += '/';
  out += path;
  // Query or fragment, version and line end follow unchanged, so a host followed directly by
  // "?x=1" is sent as "/?x=1".
  out += text.substr(urlEnd_, pos - urlEnd_);

  while (true) {
    auto header = GetHeader(text.substr(pos));
    if (!header) {
      error_ = kErrRequestHeader;
      out.clear();
      return 0;
    }
    if (header->empty) {
      // Added just before the empty line, because only now have all the Connection headers been
      // seen; the length test waits for the same reason.
      if (!close_) out += "Connection: keep-alive\r\n";
      if (lengthKnown_ == 0) {
        out.clear();
        error_ = kErrNone;
        return 0;
      }
      out += text.substr(pos, header->lineLength);
      pos += header->lineLength;
      // Where the header ends must be where the collector saw it end, or
      // the body and the next request would be cut elsewhere (a lone CR).
      if (FindHeaderEnd(text) != pos) {
        error_ = kErrRequestHeader;
        out.clear();
        return 0;
      }
      break;
    }
    const std::string_view line = text.substr(pos, header->lineLength);
    // The body is measured by Content-Length alone, so a body framed in another way has no known
    // end here and is refused.
    if (header->name == "transfer-encoding" || header->name == "trailer") {
      error_ = kErrRequestTransferCoding;
      out.clear();
      return 0;
    }
    bool copy = true;
    if (!ParseHeader(header->name, header->value, copy)) {
      TraceHexDump(line);
      error_ = kErrRequestHeader;
      out.clear();
      return 0;
    }
    if (copy) out += line;
    pos += header->lineLength;
  }

  std::size_t available = text.size() - pos;
  // With a length of 100 and 40 bytes at hand, 40 are taken and the rest is still to come. With a
  // length of 10, only 10 are taken and 30 remain for the next request.
  std::size_t body = contentLength_ < static_cast<std::int64_t>(available) ? static_cast<std::size_t>(contentLength_)
                                                                           : available;
  out += text.substr(pos, body);
  bodyBytesPresent_ = static_cast<std::int64_t>(body);
  // Counted in the received text, not in out, whose size differs after the rewrite.
  consumed_ = pos + body;
  error_ = kErrNone;
  return static_cast<int>(out.size());
}

}  // namespace qk::http
