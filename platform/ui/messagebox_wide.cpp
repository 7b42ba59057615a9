// The wide message box, apart so that programs with only narrow boxes do
// not pull in the code-page tables.
#include "platform/base/error.h"
#include "platform/text/codepage.h"
#include "platform/ui/messagebox.h"

namespace qk {
namespace ui::detail {
int ShowBox(const MessageBoxRequest& box);
}

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  if ((type & MB_TYPEMASK) > MB_CANCELTRYCONTINUE) {
    SetLastError(ERROR_INVALID_MSGBOX_STYLE);
    return 0;
  }
  if (owner && !windows::IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ui::MessageBoxRequest box;
  box.owner = owner;
  box.text = text ? text::WideToAnsi(text) : std::string();
  box.caption = caption ? text::WideToAnsi(caption) : std::string("Error");
  box.type = type;
  return ui::detail::ShowBox(box);
}

}  // namespace qk
