// Help, headless: nothing is shown; each request is journalled (kind
// "help": the file as caption, the command as type, its data as answer) so
// a test or a script's reader sees which topic a program asked for.
#pragma once
#include <cstdint>

#include "platform/base/types.h"
#include "platform/windows/window.h"

namespace qk {

enum : UINT {
  HELP_CONTEXT = 0x1,
  HELP_QUIT = 0x2,
  HELP_INDEX = 0x3,
  HELP_CONTENTS = 0x3,
  HELP_HELPONHELP = 0x4,
  HELP_CONTEXTPOPUP = 0x8,
  HELP_FINDER = 0xB,
};

// FALSE (87) without a file, unless the command is HELP_QUIT.
BOOL WinHelpA(windows::HWND window, const char* helpFile, UINT command, std::uintptr_t data);

namespace ui {
// The application's help (the class library's WinHelp): the file is the
// application's help path (platform/ui/help_path.h), the window its main
// window.
BOOL ShowApplicationHelp(std::uintptr_t data, UINT command = HELP_CONTEXT);
}  // namespace ui

}  // namespace qk
