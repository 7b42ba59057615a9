// The command combo's history: newest first, no two entries equal without
// regard to case, at most 50.
#pragma once
#include <string>

#include "platform/windows/window.h"

namespace vexo {

inline constexpr int kHistorySize = 50;

void RememberCommand(qk::windows::HWND combo, const std::string& command);

}  // namespace vexo
