// The bodies the tests and the probe write: a pattern made from a seed, so
// either side can check the other's bytes.
#pragma once
#include <cstddef>
#include <string>

namespace qkcache::testing {

inline std::string Body(std::size_t size, int seed) {
  std::string b(size, '\0');
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>((seed * 31 + i * 7 + i / 251) & 0xFF);
  return b;
}

}  // namespace qkcache::testing
