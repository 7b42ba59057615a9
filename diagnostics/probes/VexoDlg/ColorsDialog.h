// The Colors dialog: the output and command colours chosen from two
// owner-drawn lists, each shown on its sample in the display font.
#pragma once
#include "diagnostics/probes/VexoDlg/Settings.h"
#include "platform/ui/gdi.h"
#include "platform/ui/resources.h"

namespace vexo {

// The display font as the screen shows it (points at its vertical
// resolution, weight 700 or 400).
qk::LOGFONTA DisplayLogFont(const DisplaySettings& display);

// Dialog 105 of the module, starting at the current colours. After OK a
// changed colour is taken with its dirty bit; false when cancelled.
bool ChooseColors(qk::HINSTANCE instance, qk::HWND owner, DisplaySettings& display);

}  // namespace vexo
