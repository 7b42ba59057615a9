/*
 * Turns a help request into one journal record: ShowApplicationHelp fills in the main window and
 * the help path, WinHelpA checks the file name and appends.
 */
#include "platform/ui/help.h"

#include <unistd.h>

#include "platform/base/error.h"
#include "platform/process/module.h"
#include "platform/ui/help_path.h"
#include "platform/ui/journal.h"

namespace qk {

BOOL WinHelpA(windows::HWND window, const char* helpFile, UINT command, std::uintptr_t data) {
  // HELP_QUIT may come without a file; a null one is then recorded as an empty caption.
  if ((!helpFile || !*helpFile) && command != HELP_QUIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool written = ui::AppendJournalRecord([&](const std::vector<ui::JournalRecord>&) {
    ui::JournalRecord r;
    r.kind = "help";
    r.pid = static_cast<DWORD>(::getpid());
    r.program = process::ProgramWindowsName();
    r.owner = reinterpret_cast<std::uintptr_t>(window);
    r.type = command;
    r.answer = static_cast<int>(data);
    r.button = "-";
    r.source = "-";
    r.caption = helpFile ? helpFile : "";
    return r;
  });
  return written ? 1 : 0;
}

namespace ui {
BOOL ShowApplicationHelp(std::uintptr_t data, UINT command) {
  // The temporary string lives until WinHelpA returns, which keeps the c_str() pointer valid.
  return WinHelpA(windows::GetMainWindow(), HelpFilePath().c_str(), command, data);
}
}  // namespace ui

}  // namespace qk
