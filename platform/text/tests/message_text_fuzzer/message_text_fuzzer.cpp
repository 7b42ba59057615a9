// Message module files and message texts come from outside: a module file
// on disk, a source for mcwrite, a format string. None may crash the parser
// or the formatter.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/text/format_message.h"
#include "platform/text/message_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto t = qk::text::MessageTable::Parse(bytes)) {
        auto again = qk::text::MessageTable::Parse(t->Serialize());
        if (!again || again->entries() != t->entries()) __builtin_trap();
      }
      break;
    case 1:
      if (auto t = qk::text::MessageTable::ParseSource(text)) (void)t->Serialize();
      break;
    default: {
      auto args = qk::Inserts({"one", 2, u"three", -4, 5.5, "six", 7u, "eight", 9, "ten"});
      qk::DWORD flags = data[0] & 0xFF;  // the width byte
      if (data[0] & 0x80) flags |= qk::FORMAT_MESSAGE_IGNORE_INSERTS;
      (void)qk::text::FormatText(text, flags, args);
      std::u16string wide(text.begin(), text.end());
      (void)qk::text::FormatTextW(wide, flags, args);
    }
  }
  return 0;
}
