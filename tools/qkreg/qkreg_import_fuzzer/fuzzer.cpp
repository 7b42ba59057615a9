// Feeds arbitrary bytes to the .reg reader; it must reject or parse, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<qk::regfile::Change> changes;
  qk::regfile::ParseError error;
  qk::regfile::Parse(std::string_view(reinterpret_cast<const char*>(data), size), changes, error);
  for (const auto& c : changes) {
    qk::registry::Value v{c.name, c.type, c.data};
    (void)qk::regfile::FormatValue(v);
  }
  return 0;
}
