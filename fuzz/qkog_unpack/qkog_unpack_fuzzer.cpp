// The unpacker and record formatter on arbitrary record streams: no fault,
// and a stream that lists without failure lists the same when cut in two
// at an offset taken from the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logtools/loglister/unpack.h"

using namespace qk::loglister;

namespace {
class Collect : public Unpack {
 public:
  explicit Collect(std::uint32_t mask) : Unpack(mask) {}
  std::string text;

 protected:
  std::uint32_t Output(const char* t, std::size_t n) override {
    text.append(t, n);
    return 0;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t mask = data[0] & 1 ? 0xFF : 0x307;
  const std::size_t cut = size > 2 ? data[1] % (size - 1) : 0;
  data += 2;
  size -= 2;
  Collect whole(mask);
  const std::uint32_t rc = whole.Feed(data, size);
  whole.Finish();
  Collect parts(mask);
  const std::size_t first = cut < size ? cut : size;
  const std::uint32_t a = parts.Feed(data, first);
  const std::uint32_t b = a == 0 ? parts.Feed(data + first, size - first) : a;
  parts.Finish();
  if (rc == 0 && a == 0 && b == 0 && whole.text != parts.text) std::abort();
  return 0;
}
