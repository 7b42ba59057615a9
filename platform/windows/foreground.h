// The member's foreground window, kept in its run/ folder so that every
// process of the member sees the same one (internal to platform/windows).
#pragma once
#include <optional>

#include "platform/windows/window.h"

namespace qk::windows::detail {

// The handle last made the foreground, whether or not it still exists;
// nullopt when the member has no run folder to keep it in.
std::optional<HWND> StoredForeground();
// Stores hwnd and answers the handle it replaces, or nullopt as above.
std::optional<HWND> ExchangeForeground(HWND hwnd);

}  // namespace qk::windows::detail
