// The unpacker and record formatter on arbitrary record streams: no fault,
// a stream that lists without failure lists the same when cut in two at an
// offset taken from the input, and formatting in batches on worker threads
// gives what formatting record by record gives, failures included. RingTrace records go through their
// decoder when it is built.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logtools/loglister/app.h"
#include "logtools/loglister/unpack.h"
#ifdef QK_HAVE_RINGTRACE
#include "logtools/loglister/ringtrace/rtdecode.h"
#endif

using namespace qk::loglister;

namespace {
// The RingTrace decoder keeps a context across the records of a run; both
// runs of one input start from a fresh one.
void FreshRun() {
#ifdef QK_HAVE_RINGTRACE
  qk::ringtrace::TheRtContext() = qk::ringtrace::RtContext();
#endif
}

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
  static const bool installed = (InstallRecordDecoders(), true);
  (void)installed;
  if (size < 2) return 0;
  const std::uint32_t mask = data[0] & 1 ? 0xFF : 0x307;
  const std::size_t cut = size > 2 ? data[1] % (size - 1) : 0;
  data += 2;
  size -= 2;
  FreshRun();
  Collect whole(mask);
  whole.SetBatching(0, 0);
  const std::uint32_t rc = whole.Feed(data, size);
  const bool carried = whole.IsCarrying();
  whole.Finish();

  // Kept from input to input: its workers start once.
  static Collect batched(mask);
  static const bool batching = (batched.SetBatching(2, 1), true);
  (void)batching;
  batched.SetFieldMask(mask);
  batched.text.clear();
  if (batched.Feed(data, size) != rc || batched.IsCarrying() != carried || batched.text != whole.text) std::abort();
  batched.Finish();

  FreshRun();
  Collect parts(mask);
  const std::size_t first = cut < size ? cut : size;
  const std::uint32_t a = parts.Feed(data, first);
  const std::uint32_t b = a == 0 ? parts.Feed(data + first, size - first) : a;
  parts.Finish();
  if (rc == 0 && a == 0 && b == 0 && whole.text != parts.text) std::abort();
  return 0;
}
