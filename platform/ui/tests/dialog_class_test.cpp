/*
 * Runs Dialog objects whose members travel to and from the controls, and checks both directions.
 * OptionsDialog lists its exchanges once in DoDataExchange; the same list fills the controls when
 * the dialog comes up and reads them back on OK, where a failed check shows a warning box and
 * keeps the dialog open. The callback given to SetDialogUser plays the user while DoModal is still
 * running, so it stores what it sees in locals for checking afterwards.
 */
#include "platform/ui/dialog_class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/journal.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/tests/ui_member.h"

using namespace qk;
using namespace qk::ui;

namespace {

constexpr int kName = 10, kCount = 11, kSave = 12, kFirst = 13, kSecond = 14, kThird = 15;

DialogTemplate Options() {
  DialogTemplate t;
  t.id = 120;
  t.caption = "Options";
  t.controls = {{kName, ControlKind::Edit, ""},
                {kCount, ControlKind::Edit, ""},
                {kSave, ControlKind::AutoCheckBox, "Save"},
                {kFirst, ControlKind::RadioButton, "First", true, true},
                {kSecond, ControlKind::RadioButton, "Second"},
                {kThird, ControlKind::RadioButton, "Third"},
                {IDOK, ControlKind::DefPushButton, "OK"},
                {IDCANCEL, ControlKind::PushButton, "Cancel"}};
  return t;
}

class OptionsDialog : public Dialog {
 public:
  OptionsDialog() : Dialog(Options()) {}
  std::string name = "initial";
  int count = 5;
  UINT limit = 3;
  int save = 1;
  int choice = 2;
  std::vector<std::string> commands;

 protected:
  // A check comes directly after the exchange of its value, because a failure puts the focus on
  // the control exchanged last.
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, kName, name);
    DDV_MaxChars(dx, name, 8);
    DDX_Text(dx, kCount, count);
    DDV_MinMaxInt(dx, count, 1, 10);
    DDX_Check(dx, kSave, save);
    // The value is a zero-based place in the group starting at kFirst: 2 checks kThird, and
    // clicking kFirst brings back 0.
    DDX_Radio(dx, kFirst, choice);
  }
  bool OnCommand(WPARAM wParam, LPARAM) override {
    commands.push_back(std::to_string(windows::LOWORD(wParam)));
    // False leaves the command to the default handling.
    return false;
  }
};

class DialogObjects : public testkit::UiMemberTest {
 protected:
  DialogObjects() : UiMemberTest([] {
    ResetDialogUser();
    ResetMessageBoxAnswers();
  }) {}
  std::vector<JournalRecord> Boxes() {
    std::vector<JournalRecord> out;
    for (auto& r : ReadJournal())
      if (r.kind == "box") out.push_back(r);
    return out;
  }
};

}  // namespace

TEST_F(DialogObjects, MembersFillTheControlsAndComeBackOnOk) {
  OptionsDialog dialog;
  std::string shownName;
  UINT shownThird = 0;
  SetDialogUser([&](HWND dlg, const DialogTemplate&) {
    char buf[32];
    GetDlgItemTextA(dlg, kName, buf, sizeof buf);
    shownName = buf;
    shownThird = IsDlgButtonChecked(dlg, kThird);
    // The length check limits the edit as it fills it.
    EXPECT_TRUE(TypeText(dlg, kName, "typed beyond"));
    // The integer exchange accepts the blanks around the digit and brings back 7.
    EXPECT_TRUE(TypeText(dlg, kCount, " 7 "));
    EXPECT_TRUE(ClickControl(dlg, kSave));
    EXPECT_TRUE(ClickControl(dlg, kFirst));
    return false;  // Enter: OK
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(shownName, "initial");
  EXPECT_EQ(shownThird, BST_CHECKED);
  // The limit of 8 counts the blank too, so "typed beyond" ends after "be".
  EXPECT_EQ(dialog.name, "typed be");
  EXPECT_EQ(dialog.count, 7);
  EXPECT_EQ(dialog.save, 0);
  EXPECT_EQ(dialog.choice, 0);
  // Filling the controls at the start adds no entries, and neither does OK; what remains is one
  // entry per user action.
  EXPECT_EQ(dialog.commands, (std::vector<std::string>{"10", "11", "12", "13"}));
}

TEST_F(DialogObjects, AFailedCheckWarnsFocusesTheControlAndKeepsTheDialog) {
  struct Case {
    int control;
    const char* typed;
    const char* warning;
  } cases[] = {
      {kCount, "twelve", "Enter a whole number."},
      {kCount, "11", "Enter a number from 1 to 10."},
      {kCount, "", "Enter a whole number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ResetMessageBoxAnswers();
    OptionsDialog dialog;
    int turns = 0;
    HWND focused = nullptr, expected = nullptr;
    bool stillUp = false;
    SetDialogUser([&](HWND dlg, const DialogTemplate&) {
      ++turns;
      EXPECT_TRUE(TypeText(dlg, c.control, c.typed));
      EXPECT_TRUE(PressEnter(dlg));
      focused = windows::GetFocus();
      expected = GetDlgItem(dlg, c.control);
      // Read inside the callback, since the window is gone once DoModal returns.
      stillUp = windows::IsWindowVisible(dlg);
      // The failed check keeps the dialog open, so the user has to cancel for DoModal to return.
      EXPECT_TRUE(PressEscape(dlg));
      return true;
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(stillUp);
    EXPECT_EQ(focused, expected);
    auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, c.warning);
    EXPECT_EQ(boxes.back().type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
  }
}

TEST_F(DialogObjects, TextLongerThanTheCheckAllowsIsRefused) {
  OptionsDialog dialog;
  bool refused = false;
  SetDialogUser([&](HWND dlg, const DialogTemplate&) {
    SetDlgItemTextA(dlg, kName, "nine char");  // past the limit, as a program may set it
    PressEnter(dlg);
    refused = windows::IsWindowVisible(dlg);
    PressEscape(dlg);
    return true;
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(refused);
  EXPECT_EQ(Boxes().back().text, "Enter at most 8 characters.");
}

TEST_F(DialogObjects, ModelessObjectAndMissingTemplate) {
  Dialog missing(4711);
  SetLastError(0);
  EXPECT_EQ(missing.DoModal(), -1);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  OptionsDialog dialog;
  ASSERT_TRUE(dialog.Create());
  EXPECT_TRUE(windows::IsWindowVisible(dialog.Handle()));
  char buf[8];
  GetDlgItemTextA(dialog.Handle(), kCount, buf, sizeof buf);
  EXPECT_STREQ(buf, "5");
  // The handle is copied first because destroying the window clears the one in the object.
  HWND h = dialog.Handle();
  windows::DestroyWindow(h);
  EXPECT_EQ(dialog.Handle(), nullptr);
}
