// Process-wide counters of the cache-related headers seen in requests and
// responses, written to the trace when the program ends.
#pragma once
#include <array>
#include <atomic>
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

// One count, added to by every relay loop at once.
class HeaderCounter {
 public:
  HeaderCounter() = default;
  HeaderCounter(const HeaderCounter& other) : m_value(other.Value()) {}
  HeaderCounter& operator=(const HeaderCounter& other) {
    m_value.store(other.Value(), std::memory_order_relaxed);
    return *this;
  }
  HeaderCounter& operator=(std::uint32_t value) {
    m_value.store(value, std::memory_order_relaxed);
    return *this;
  }
  HeaderCounter& operator++() {
    m_value.fetch_add(1, std::memory_order_relaxed);
    return *this;
  }
  std::uint32_t Value() const { return m_value.load(std::memory_order_relaxed); }
  operator std::uint32_t() const { return Value(); }

 private:
  std::atomic<std::uint32_t> m_value{0};
};

struct HeaderStatistics {
  std::array<HeaderCounter, kRequestCounterCount> request{};
  std::array<HeaderCounter, kResponseCounterCount> response{};
};

// The one instance of the process.
HeaderStatistics& Statistics();

// The two tables as written at exit.
std::string FormatHeaderStatistics(const HeaderStatistics& stats);

}  // namespace qk::http
