// The setup INF reader on any text: it never fails, and every field it
// reads comes back whole when written quoted on a line of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = qkinstall::InfDocument::Parse(text);
  for (const auto& section : doc.Sections()) {
    if (!doc.Find(section.name)) std::abort();
    for (const auto& line : section.lines) {
      for (const auto& field : line.fields) {
        (void)qkinstall::ParseInfInt(field);
        // Line ends cannot survive a line-based format; the writer never gets them.
        if (field.find_first_of("\r\n") != std::string::npos) continue;
        const auto again = qkinstall::InfDocument::Parse("[S]\r\nk=" + qkinstall::QuoteInfField(field) + "\r\n");
        const auto* s = again.Find("s");
        if (field.empty()) continue;  // "k=" holds no field
        if (!s || s->lines.size() != 1 || s->lines[0].fields.size() != 1 || s->lines[0].fields[0] != field)
          std::abort();
      }
    }
  }
  return 0;
}
