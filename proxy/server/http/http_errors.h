// Identifiers of the proxy's failure texts; each names an explanation string
// of the error pages.
#pragma once

namespace qk::http {

enum : int {
  kErrNone = 0,
  // No explanation: the page's body is empty.
  kErrEmpty = 58700,
  // Responses.
  kErrResponseNoMemory = 58701,
  kErrResponseTransferCoding = 58702,
  kErrResponseVersionUnsupported = 58703,
  kErrResponseVersionInvalid = 58704,
  kErrResponseStatusLine = 58705,
  kErrResponseHeader = 58706,
  // Requests.
  kErrRequestNoMethod = 58800,
  kErrRequestMethod = 58801,
  kErrRequestNoUrl = 58802,
  kErrRequestNoHost = 58803,
  kErrRequestTransferCoding = 58804,
  kErrConnectRefused = 58805,
  kErrConnectFailed = 58806,
  kErrConnectNoResources = 58807,
  kErrConnectNoMemory = 58808,
  kErrRequestNoMemory = 58809,
  kErrRequestHeader = 58810,
  kErrRequestVersionUnsupported = 58811,
  kErrRequestVersionInvalid = 58812,
};

// Longest host name a connection keeps (its host field holds 304 bytes).
inline constexpr unsigned kMaxHostLength = 303;

}  // namespace qk::http
