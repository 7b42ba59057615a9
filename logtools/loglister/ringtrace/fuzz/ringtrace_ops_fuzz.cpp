// RingTrace byte strings of any shape, listed into lines of any size, with
// Urgent records nesting through a lister that lists them again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "logtools/loglister/ringtrace/ringtrace.h"

namespace {

std::size_t Nested(std::span<const std::uint8_t> wire, char* text, std::size_t size, std::uint32_t) {
  if (wire.empty() || size < 12) return 0;
  int n = std::snprintf(text, size, "%08x| ", 0x1234u);
  std::size_t use = wire[0] % (wire.size() + 1);
  qk::ringtrace::ListRingTraceBytes(wire.subspan(1, use > 0 ? use - 1 : 0), text + n, text + size);
  return use;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t lineSize = 1 + ((data[0] | (data[1] << 8)) % 1024);
  qk::ringtrace::SetRtNestedLister((data[1] & 0x80) != 0 ? Nested : nullptr);
  std::vector<char> line(lineSize);
  char* end = qk::ringtrace::ListRingTraceBytes(std::span<const std::uint8_t>(data + 2, size - 2), line.data(),
                                                line.data() + line.size());
  if (end < line.data() || end >= line.data() + line.size() || *end != 0) __builtin_trap();
  return 0;
}
