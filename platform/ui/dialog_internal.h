// Inside the ui layer: what property sheets need from the dialogs.
#pragma once
#include <functional>

#include "platform/ui/dialog.h"

namespace qk::ui::detail {

// A dialog as CreateDialogIndirectParamA makes it; modal only marks how it
// is journalled.
HWND BuildDialog(const DialogTemplate& tpl, HWND owner, DLGPROC proc, LPARAM initParam, bool modal);
// Enter, Escape (also IDOK/IDCANCEL commands left to the default) go to
// these; stillAsked tells the give-up check whether the user's turn on the
// dialog is still open.
void SetKeyHandlers(HWND dialog, std::function<bool()> enter, std::function<bool()> escape,
                    std::function<bool()> stillAsked);
// The user takes a turn on the dialog from its loop.
void PostUserTurn(HWND dialog);
// What the journal records as the dialog's result.
void SetJournalResult(HWND dialog, INT_PTR result, bool modal);

}  // namespace qk::ui::detail
