// Inside the ui layer: what property sheets need from the dialogs.
#pragma once
#include <functional>

#include "platform/ui/dialog.h"

namespace qk::ui::detail {

// System-range messages of our own.
// The user's turn, taken from the dialog's loop once everything
// WM_INITDIALOG posted has been handled.
constexpr UINT kPlayUser = 0x03FE;
// Sent after the user's Enter: a dialog still up then is cancelled, so an
// unattended program never waits for good on a dialog that refused.
constexpr UINT kGiveUp = 0x03FD;
// EndDialog, run on the dialog's thread (lParam: the result).
constexpr UINT kEndDialog = 0x03FC;
// A sheet's end, run on the sheet's thread (lParam: the result).
constexpr UINT kEndSheet = 0x03FB;
// A tab click on a sheet (lParam: const std::string* caption); 0 with 1421
// when no page has that caption.
constexpr UINT kSelectTab = 0x03F1;
// 0x03F2: a common dialog opens a folder (platform/ui/common_dialogs.cpp).

// A dialog as CreateDialogIndirectParamA makes it, under parent when given
// (pages are children of their sheet); modal only marks how it is
// journalled.
HWND BuildDialog(const DialogTemplate& tpl, HWND owner, DLGPROC proc, LPARAM initParam, bool modal,
                 HWND parent = nullptr);
// Enter, Escape (also IDOK/IDCANCEL commands left to the default) go to
// these; stillAsked tells the give-up check whether the user's turn on the
// dialog is still open.
void SetKeyHandlers(HWND dialog, std::function<bool()> enter, std::function<bool()> escape,
                    std::function<bool()> stillAsked);
// The user takes a turn on the dialog from its loop.
void PostUserTurn(HWND dialog);
// What the journal records as the dialog's result.
void SetJournalResult(HWND dialog, INT_PTR result, bool modal);

// The owner of a modal dialog or sheet is disabled while it runs, and
// enabled again after, when it was enabled before.
class OwnerDisabled {
 public:
  explicit OwnerDisabled(HWND owner);
  ~OwnerDisabled() { Restore(); }
  OwnerDisabled(const OwnerDisabled&) = delete;
  OwnerDisabled& operator=(const OwnerDisabled&) = delete;
  void Restore();

 private:
  HWND m_owner = nullptr;
};

}  // namespace qk::ui::detail
