/*
 * Puts a command at the top of a combo box's list, removing an equal entry first so that it moves
 * instead of appearing twice.
 */
#include "diagnostics/probes/VexoDlg/History.h"

#include "platform/ui/controls.h"

namespace vexo {

using namespace qk;
using namespace qk::windows;

void RememberCommand(HWND combo, const std::string& command) {
  LRESULT found =
      SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(command.c_str()));
  if (found != CB_ERR) SendMessage(combo, CB_DELETESTRING, static_cast<WPARAM>(found), 0);
  SendMessage(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(command.c_str()));
  LRESULT count = SendMessage(combo, CB_GETCOUNT, 0, 0);
  // One call adds at most one entry, so dropping the last is enough: at 51, index 50 goes.
  if (count > kHistorySize) SendMessage(combo, CB_DELETESTRING, static_cast<WPARAM>(count - 1), 0);
}

}  // namespace vexo
