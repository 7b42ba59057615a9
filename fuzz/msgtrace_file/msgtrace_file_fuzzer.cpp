// Whole trace files through the file check, the record walk and the
// formatter, brief and long, with and without the spa and pool filters:
// no fault, the depth back outside every TLV, and a filtered listing never
// longer than the unfiltered one. No host names: nothing is looked up.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logtools/common/ids.h"
#include "logtools/msgtrace/tracefile.h"

using namespace qk::msgtrace;

namespace {
class Collect : public TraceFormatter {
 public:
  using TraceFormatter::TraceFormatter;
  std::string text;

 protected:
  void Write(const char* t, std::size_t n) override { text.append(t, n); }
};

std::string List(std::uint32_t flags, const qk::logtools::Id80* spa, const char* pool, const std::uint8_t* data,
                 std::size_t size) {
  Collect f(flags, spa, pool);
  std::uint32_t records = 0;
  ListTraceRecords(f, data, size, records, {});
  f.Flush();
  if (f.Depth() != -1) std::abort();
  return f.text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (CheckTraceFile(data, size) != 0) return 0;
  const std::uint8_t spaBytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const qk::logtools::Id80 spa(spaBytes);
  for (std::uint32_t flags : {TraceFormatter::kBrief, 0u}) {
    const std::string all = List(flags, nullptr, nullptr, data, size);
    const std::string some = List(flags, &spa, "Pool1", data, size);
    if (some.size() > all.size()) std::abort();
  }
  return 0;
}
