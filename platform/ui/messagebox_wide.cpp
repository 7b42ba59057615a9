// The wide message box, apart so that programs with only narrow boxes do
// not pull in the code-page tables.
#include "platform/text/codepage.h"
#include "platform/ui/messagebox.h"

namespace qk {
namespace ui::detail {
// Checks the box's style and owner, then answers and journals it.
int CheckAndShow(const MessageBoxRequest& box);
}

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  return ui::detail::CheckAndShow(
      {owner, text ? text::WideToAnsi(text) : std::string(), caption ? text::WideToAnsi(caption) : "Error", type});
}

}  // namespace qk
