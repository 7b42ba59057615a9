// An origin server's response header: the status line, the header rules and
// the rebuilt header sent to the browser.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/server/http/http_errors.h"

namespace qk::http {

enum : int {  // Cache-Control flags of a response
  kRspCcPublic = 1,
  kRspCcPrivate = 2,
  kRspCcNoCache = 4,
  kRspCcNoStore = 8,
  kRspCcNoTransform = 16,
  kRspCcMustRevalidate = 32,
  kRspCcProxyRevalidate = 64,
  kRspCcMaxAge = 128,
  kRspCcSMaxAge = 256,
};
enum : int { kRspPragmaNoCache = 4 };

class CHttpResponse {
 public:
  CHttpResponse() = default;
  virtual ~CHttpResponse() = default;

  // 1 when the text starts with a valid status line, else 0 with Error().
  int IsStatusLineValid(std::string_view text);

  // Rebuilds the header (which ends with its empty line) for the browser into
  // out; returns its length, or 0 with Error() set.
  int BuildSendBuffer(std::string& out, std::string_view header);

  int MajorVersion() const { return major_; }
  int MinorVersion() const { return minor_; }
  int StatusCode() const { return status_; }
  int Error() const { return error_; }
  int Chunked() const { return chunked_; }
  // -1 when the response has no Content-Length.
  std::int64_t ContentLength() const { return contentLength_; }
  std::time_t Date() const { return date_; }
  std::time_t Expires() const { return expires_; }
  std::time_t LastModified() const { return lastModified_; }
  std::int64_t Age() const { return age_; }
  int CacheControl() const { return cacheControl_; }
  std::uint32_t MaxAge() const { return maxAge_; }
  std::uint32_t SMaxAge() const { return sMaxAge_; }
  const std::string& PrivateFields() const { return privateFields_; }
  const std::string& NoCacheFields() const { return noCacheFields_; }
  int Pragma() const { return pragma_; }
  const std::vector<std::string>& ETag() const { return etag_; }
  const std::string& Vary() const { return vary_; }
  // What the server said in Connection, and what the browser was told.
  bool ServerClose() const { return serverClose_; }
  bool ServerKeepAlive() const { return serverKeepAlive_; }
  bool ProxyKeepAlive() const { return proxyKeepAlive_; }

 private:
  bool ParseHeader(std::string_view name, std::string_view value, std::string_view line, bool& copy);
  bool ParseCacheControl(std::string_view value);

  int major_ = 0, minor_ = 0, status_ = 0;
  int error_ = kErrNone;
  int chunked_ = 0;
  std::int64_t contentLength_ = -1;
  std::time_t date_ = 0, expires_ = 0, lastModified_ = 0;
  std::int64_t age_ = 0;
  int cacheControl_ = 0;
  std::uint32_t maxAge_ = 0, sMaxAge_ = 0;
  std::string privateFields_, noCacheFields_;
  int pragma_ = 0;
  std::vector<std::string> etag_;
  std::string vary_;
  bool serverClose_ = false, serverKeepAlive_ = false, proxyKeepAlive_ = false;
  bool badTransferCoding_ = false;
};

}  // namespace qk::http
