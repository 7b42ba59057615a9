/*
 * Posts keys written as text to a dialog's focused control and checks where the focus ends, which
 * buttons report a click and what an edit holds. KeysDialog supplies the same controls to both
 * tests, and SetDialogUser is called before a dialog is created. Focus must be set before
 * PostKeys, which is given the focused window, and nothing happens until the message loop hands
 * the keys to IsDialogMessageA.
 */
#include "platform/ui/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/tests/ui_member.h"

using namespace qk;
using namespace qk::ui;

namespace {

// The ids kR1 to kR3 must stay consecutive, because CheckRadioButton takes them as a range.
constexpr int kFirst = 100, kApply = 101, kDisabled = 102, kHidden = 103, kAfterLabel = 104, kR1 = 105, kR2 = 106,
              kR3 = 107, kS1 = 108, kS2 = 109, kOther = 110;

// The order of the controls is the Tab order. A disabled edit, a hidden edit and a label stand
// between kApply and kAfterLabel, so one Tab has to pass all three.
DialogTemplate KeysDialog() {
  // Among the radio buttons only kR1 and kS1, the first of each group, get this style.
  constexpr DWORD kTab = windows::WS_TABSTOP;
  DialogTemplate t;
  t.id = 130;
  t.caption = "Keys";
  t.controls = {{kFirst, ControlKind::Edit, ""},
                {kApply, ControlKind::PushButton, "&Apply"},
                {kDisabled, ControlKind::Edit, "", false},
                {kHidden, ControlKind::Edit, "", true, false, false},
                {-1, ControlKind::Static, "&Label:"},
                {kAfterLabel, ControlKind::Edit, ""},
                {kR1, ControlKind::RadioButton, "R1", true, true, true, kTab},
                {kR2, ControlKind::RadioButton, "R2"},
                {kR3, ControlKind::RadioButton, "R3"},
                {kS1, ControlKind::RadioButton, "S1", true, true, true, kTab},
                {kS2, ControlKind::RadioButton, "S2"},
                {IDOK, ControlKind::DefPushButton, "OK", true, true},
                {IDCANCEL, ControlKind::PushButton, "Cancel"},
                {kOther, ControlKind::PushButton, "Other"}};
  return t;
}

class Keyboard : public testkit::UiMemberTest {
 protected:
  Keyboard() : UiMemberTest(ResetDialogUser) {}
};

}  // namespace

TEST_F(Keyboard, KeysMoveTheFocusAndPressButtons) {
  struct Case {
    const char* name;
    int focus;
    const char* keys;
    bool defaultOther;  // DM_SETDEFID to kOther first
    int focusAfter;     // 0: not looked at
    std::vector<int> clicked;
    // Unchecked is the usual result because each case starts with kR1 checked; only the arrow from
    // kR1 to kR2 changes it. The arrow from kR3 round to kR1 expects a click even though kR1 is
    // checked already.
    UINT checkedR2 = BST_UNCHECKED;
  } cases[] = {
      {"tab", kFirst, "tab", false, kApply, {}},
      {"tab skips disabled, hidden and labels", kApply, "tab", false, kAfterLabel, {}},
      {"shift+tab goes back", kAfterLabel, "shift+tab", false, kApply, {}},
      {"tab into a group lands on its checked button", kAfterLabel, "tab", false, kR1, {}},
      {"tab leaves the group as one stop", kR1, "tab", false, kS1, {}},
      {"an arrow moves and checks within the group", kR1, "down", false, kR2, {kR2}, BST_CHECKED},
      {"arrows go round the group, not across WS_GROUP", kR3, "down", false, kR1, {kR1}},
      {"enter clicks the default button", kFirst, "enter", false, 0, {IDOK}},
      {"enter after DM_SETDEFID", kFirst, "enter", true, 0, {kOther}},
      {"enter on a push button clicks it", kApply, "enter", false, 0, {kApply}},
      {"escape cancels", kFirst, "escape", false, 0, {IDCANCEL}},
      {"a mnemonic on a button clicks it", kFirst, "alt+a", false, kApply, {kApply}},
      {"a mnemonic on a label focuses the next control", kFirst, "alt+L", false, kAfterLabel, {}},
  };
  SetDialogUser([](HWND, const DialogTemplate&) { return true; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> clicked;
    // Each case gets a new dialog, so checks, focus and default button do not carry over.
    HWND dlg = CreateDialogIndirectParamA(nullptr, KeysDialog(), nullptr,
                                          [&](HWND, UINT msg, WPARAM wp, LPARAM) -> INT_PTR {
                                            if (msg == windows::WM_COMMAND && windows::HIWORD(wp) == BN_CLICKED) {
                                              clicked.push_back(windows::LOWORD(wp));
                                              return 1;  // nothing ends
                                            }
                                            return 0;
                                          },
                                          0);
    ASSERT_TRUE(dlg);
    CheckRadioButton(dlg, kR1, kR3, kR1);
    if (c.defaultOther) windows::SendMessage(dlg, DM_SETDEFID, kOther, 0);
    windows::SetFocus(GetDlgItem(dlg, c.focus));
    ASSERT_TRUE(PostKeys(windows::GetFocus(), c.keys));
    windows::MSG msg;
    // IsDialogMessageA comes first because it turns Tab, arrows, Enter, Escape and mnemonics into
    // focus moves and clicks. Only what it does not take is dispatched, and dispatching everything
    // directly would lose that.
    while (windows::PeekMessage(&msg))
      if (!IsDialogMessageA(dlg, &msg)) windows::DispatchMessage(msg);
    if (c.focusAfter) {
      EXPECT_EQ(GetDlgCtrlID(windows::GetFocus()), c.focusAfter);
    }
    EXPECT_EQ(clicked, c.clicked);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kR2), c.checkedR2);
    windows::DestroyWindow(dlg);
  }
}

TEST_F(Keyboard, TypedTextGoesToTheFocusedEditAndUnknownKeysAreRefused) {
  SetDialogUser([](HWND, const DialogTemplate&) { return true; });
  std::vector<int> changes;
  HWND dlg = CreateDialogIndirectParamA(nullptr, KeysDialog(), nullptr,
                                        [&](HWND, UINT msg, WPARAM wp, LPARAM) -> INT_PTR {
                                          // Only EN_CHANGE is collected, giving one entry for each
                                          // edit of the text.
                                          if (msg == windows::WM_COMMAND && windows::HIWORD(wp) == EN_CHANGE)
                                            changes.push_back(windows::LOWORD(wp));
                                          return 0;
                                        },
                                        0);
  windows::SetFocus(GetDlgItem(dlg, kFirst));
  // Quoted parts are typed character by character, and bare words name keys. Typing "ab c",
  // deleting the c and typing d leaves "ab d".
  ASSERT_TRUE(PostKeys(windows::GetFocus(), "\"ab c\" backspace \"d\""));
  // The known key comes before the unknown one, so this also shows that a sequence is refused as a
  // whole rather than posted up to the bad word.
  EXPECT_FALSE(PostKeys(windows::GetFocus(), "tab wobble"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  windows::MSG msg;
  while (windows::PeekMessage(&msg))
    if (!IsDialogMessageA(dlg, &msg)) windows::DispatchMessage(msg);
  char buf[16];
  GetDlgItemTextA(dlg, kFirst, buf, sizeof buf);
  EXPECT_STREQ(buf, "ab d");
  // Four characters, one backspace and one more character make 4 + 1 + 1 = 6 changes.
  EXPECT_EQ(changes.size(), 6u);
  EXPECT_EQ(GetDlgCtrlID(windows::GetFocus()), kFirst);  // the refused keys were not posted
  windows::DestroyWindow(dlg);
}
