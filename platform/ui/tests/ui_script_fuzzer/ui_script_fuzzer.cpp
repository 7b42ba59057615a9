// Script files and journal lines come from outside the program.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ui/journal.h"
#include "platform/ui/ui_script.h"

// The same bytes serve as script, box text, dialog caption and journal line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  qk::ui::Script s = qk::ui::ParseScript(in, "fuzz");
  qk::ui::MessageBoxRequest box;
  box.caption = "QKStart";
  box.text = std::string(in.substr(0, 64));
  box.type = static_cast<qk::UINT>(size % 7) | 0x100;
  qk::ui::ChooseAnswer(s, box, [](const std::string&) { return 0; });
  // One use is reported for every rule, so blocks limited to one time are passed over.
  qk::ui::ChooseDialog(s, box.text, [](const std::string&) { return 1; });
  qk::ui::JournalRecord r;
  qk::ui::ParseJournalRecord(in, r);
  // The first half is the pattern and the rest the text; one byte gives an empty pattern.
  if (size > 0) qk::ui::GlobMatch(in.substr(0, size / 2), in.substr(size / 2));
  return 0;
}
