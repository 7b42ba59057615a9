// Resource scripts are read by qkrc from the source tree; the parser must
// stay safe on any text, including includes of what it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/rc_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // An include or an image file reads the input again, so nesting and odd
  // file contents are reached too.
  qk::ui::RcFileReader reader = [&](const std::filesystem::path&) -> std::optional<std::string> {
    return std::string(in);
  };
  auto result = qk::ui::ParseResourceScript(in, "fuzz.rc", {}, reader);
  if (result.errors.empty()) qk::ui::GenerateResourceCode(result.script, "Fuzz.dll");
  return 0;
}
