// The saved-settings record read back from the registry: any bytes either
// decode to a record that encodes to the same bytes, or are refused.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "cache_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto saved = qkcache::DecodeRecovery(std::span<const qk::BYTE>(data, size));
  if (saved) {
    auto again = qkcache::EncodeRecovery(*saved);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
