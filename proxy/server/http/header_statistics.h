// Process-wide counters of the cache-related headers seen in requests and
// responses, written to the trace when the program ends.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace qk::http {

enum RequestCounter : int {
  kStatReqMaxAge,
  kStatReqMaxStale,
  kStatReqMinFresh,
  kStatReqNoCache,
  kStatReqNoStore,
  kStatReqNoTransform,
  kStatReqOnlyIfCached,
  kStatReqIfMatch,
  kStatReqIfModifiedSince,
  kStatReqIfNoneMatch,
  kStatReqIfRange,
  kStatReqIfUnmodifiedSince,
  kStatReqPragmaNoCache,
  kRequestCounterCount
};

enum ResponseCounter : int {
  kStatRspMaxAge,
  kStatRspMustRevalidate,
  kStatRspNoCache,
  kStatRspNoStore,
  kStatRspNoTransform,
  kStatRspPrivate,
  kStatRspProxyRevalidate,
  kStatRspPublic,
  kStatRspSMaxAge,
  kStatRspETag,
  kStatRspPragmaNoCache,
  kStatRspVary,
  kResponseCounterCount
};

struct HeaderStatistics {
  std::array<std::uint32_t, kRequestCounterCount> request{};
  std::array<std::uint32_t, kResponseCounterCount> response{};
};

// The one instance of the process; the program's thread alone touches it.
HeaderStatistics& Statistics();

// The two tables as written at exit.
std::string FormatHeaderStatistics(const HeaderStatistics& stats);

}  // namespace qk::http
