// A browser's request: the request line, the header rules and the rebuilt
// request sent to the origin server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/server/http/http_errors.h"

namespace qk::http {

enum MethodCode : int {
  kMethodOther = 0,
  kMethodGet = 1,
  kMethodHead = 2,
  kMethodPost = 3,
  kMethodPut = 4,
  kMethodDelete = 5,
  kMethodTrace = 6,
  kMethodOptions = 7,
  kMethodConnect = 8,
};

enum : int {  // Cache-Control flags of a request
  kReqCcNoCache = 1,
  kReqCcNoStore = 2,
  kReqCcMaxAge = 4,
  kReqCcMaxStale = 8,
  kReqCcMinFresh = 16,
  kReqCcNoTransform = 32,
  kReqCcOnlyIfCached = 64,
};
enum : int { kReqPragmaNoCache = 1 };
enum : int {  // condition flags
  kCondIfModifiedSince = 1,
  kCondIfUnmodifiedSince = 2,
  kCondIfRangeTag = 4,
  kCondIfRangeDate = 8,
  kCondIfMatch = 16,
  kCondIfNoneMatch = 32,
};
enum : int { kUrlFragment = 1, kUrlQuery = 2 };

class CHttpRequest {
 public:
  CHttpRequest() = default;
  virtual ~CHttpRequest() = default;

  // Parses the request line at the start of text. Returns 1 (the major
  // version) or 0 with Error() set.
  int IsRequestLineValid(std::string_view text);

  // Rebuilds the request for the origin server into out: the request line
  // with the path alone, the header rules, the added keep-alive line, and the
  // body bytes of this request that text already holds (at most
  // Content-Length of them; bytes beyond belong to the next request). Returns
  // the length, or 0 with Error() set, or 0 with LengthKnown() 0.
  int BuildSendBuffer(std::string& out, std::string_view text);

  const std::string& Method() const { return method_; }
  const std::string& Url() const { return url_; }
  const std::string& Host() const { return host_; }
  const std::string& Scheme() const { return scheme_; }
  int Port() const { return port_; }
  int MethodCodeValue() const { return methodCode_; }
  std::int64_t ContentLength() const { return contentLength_; }
  std::int64_t BodyBytesPresent() const { return bodyBytesPresent_; }
  // Bytes of the text the rebuilt request used: header and body bytes.
  std::size_t ConsumedLength() const { return consumed_; }
  int Error() const { return error_; }
  int LengthKnown() const { return lengthKnown_; }
  // A Connection or Proxy-Connection header asked for close.
  bool CloseRequested() const { return close_; }

  int CacheControl() const { return cacheControl_; }
  std::uint32_t MaxAge() const { return maxAge_; }
  std::uint32_t MaxStale() const { return maxStale_; }
  std::uint32_t MinFresh() const { return minFresh_; }
  int Pragma() const { return pragma_; }
  int Conditions() const { return conditions_; }
  std::time_t IfModifiedSince() const { return ifModifiedSince_; }
  std::time_t IfUnmodifiedSince() const { return ifUnmodifiedSince_; }
  const std::vector<std::string>& IfMatch() const { return ifMatch_; }
  const std::vector<std::string>& IfNoneMatch() const { return ifNoneMatch_; }
  const std::vector<std::string>& IfRangeTag() const { return ifRangeTag_; }
  std::time_t IfRangeDate() const { return ifRangeDate_; }
  int UrlFlags() const { return urlFlags_; }

 private:
  bool ParseHeader(std::string_view name, std::string_view value, bool& copy);
  bool ParseCacheControl(std::string_view value);

  std::string method_, url_, host_, scheme_;
  int port_ = 80;
  int methodCode_ = kMethodOther;
  std::int64_t contentLength_ = 0;
  std::int64_t bodyBytesPresent_ = 0;
  int error_ = kErrNone;
  int lengthKnown_ = 1;
  int cacheControl_ = 0;
  std::uint32_t maxAge_ = 0, maxStale_ = 0, minFresh_ = 0;
  int pragma_ = 0;
  int conditions_ = 0;
  std::time_t ifModifiedSince_ = 0, ifUnmodifiedSince_ = 0, ifRangeDate_ = 0;
  std::vector<std::string> ifMatch_, ifNoneMatch_, ifRangeTag_;
  int urlFlags_ = 0;

  bool close_ = false;
  bool sawLength_ = false;
  std::size_t consumed_ = 0;
  // Where the URL's path begins and the URL ends in the parsed request line.
  std::size_t pathStart_ = 0, urlEnd_ = 0;
};

}  // namespace qk::http
