/*
 * Tests modal and modeless dialogs built from templates, from WM_INITDIALOG through user input to
 * the journal record. Most tests share one settings template and a procedure that notes what it
 * saw in a Seen. The user is played by a callback from SetDialogUser or by a script file named in
 * QK_UI_SCRIPT, and with neither a modal dialog is answered with Enter. The record appears when a
 * dialog closes, so the journal is read after the modal call returns or the window is destroyed.
 * Its source field tells who acted: default, test, script or none.
 */
#include "platform/ui/dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/sync/clock.h"
#include "platform/ui/journal.h"
#include "platform/ui/menus.h"
#include "platform/ui/tests/ui_member.h"
#include "platform/ui/messagebox.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::ui;
using windows::HIWORD;
using windows::LOWORD;
using windows::WM_COMMAND;

namespace {

// The ids of the first radio group must be consecutive, as CheckRadioButton takes the group as a
// range from kFirst to kThird.
constexpr int kName = 100, kSave = 200, kList = 300, kFirst = 201, kSecond = 202, kThird = 203, kOther = 204,
              kOther2 = 205, kLocked = 400;

// Order matters here: the focus test reaches the name edit as controls[1], and the journal lists
// the controls in this sequence. kFirst and kOther each open a radio group.
DialogTemplate SettingsDialog() {
  DialogTemplate t;
  t.id = 7010;
  t.caption = "Settings";
  t.controls = {
      {-1, ControlKind::Static, "Name:"},
      {kName, ControlKind::Edit, "initial"},
      {kSave, ControlKind::AutoCheckBox, "Save"},
      {kList, ControlKind::ListBox, ""},
      {kFirst, ControlKind::RadioButton, "First", true, true},
      {kSecond, ControlKind::RadioButton, "Second"},
      {kThird, ControlKind::RadioButton, "Third"},
      {kOther, ControlKind::RadioButton, "Other", true, true},
      {kOther2, ControlKind::RadioButton, "Other 2"},
      {kLocked, ControlKind::PushButton, "Locked", false},
      {IDOK, ControlKind::DefPushButton, "OK"},
      {IDCANCEL, ControlKind::PushButton, "Cancel"},
  };
  return t;
}

// What the dialog procedure saw.
struct Seen {
  LPARAM init = 0;
  std::vector<std::pair<int, int>> commands;  // id, code
  std::string nameAtOk;
};

// The returned procedure holds a reference, so the Seen must outlive the dialog.
DLGPROC Proc(Seen& seen) {
  return [&seen](HWND dlg, UINT msg, WPARAM wp, LPARAM lp) -> INT_PTR {
    // What the procedure sets here brings no WM_COMMAND back: the first test counts a single
    // command, the OK.
    if (msg == WM_INITDIALOG) {
      seen.init = lp;
      SetDlgItemTextA(dlg, kName, "from init");
      AddListItem(dlg, kList, "alpha");
      AddListItem(dlg, kList, "Beta");
      CheckRadioButton(dlg, kFirst, kThird, kThird);
      return 1;
    }
    if (msg == WM_COMMAND) {
      seen.commands.emplace_back(LOWORD(wp), HIWORD(wp));
      if (LOWORD(wp) == IDOK) {
        char buf[64];
        GetDlgItemTextA(dlg, kName, buf, sizeof buf);
        seen.nameAtOk = buf;
        EndDialog(dlg, IDOK);
        return 1;
      }
    }
    // Cancel is noted but not handled here, so the default handling ends the dialog with IDCANCEL.
    return 0;
  };
}

class Dialogs : public testkit::UiMemberTest {
 protected:
  Dialogs() : UiMemberTest(ResetDialogUser) {}
  // The journal also holds records of other kinds, such as turns and refusals; tests that count
  // dialogs go through this filter.
  std::vector<JournalRecord> Dialogs_() const {
    std::vector<JournalRecord> out;
    for (auto& r : ReadJournal())
      if (r.kind == "dialog") out.push_back(r);
    return out;
  }
};

}  // namespace

TEST_F(Dialogs, NobodyThereMeansEnterAndTheDialogIsJournalled) {
  Seen seen;
  INT_PTR r = DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, Proc(seen), 1234);
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(seen.init, 1234);
  EXPECT_EQ(seen.nameAtOk, "from init");
  ASSERT_EQ(seen.commands.size(), 1u);
  EXPECT_EQ(seen.commands[0], std::make_pair(int{IDOK}, 0));
  auto j = Dialogs_();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].caption, "Settings");
  EXPECT_EQ(j[0].type, 7010u);
  EXPECT_EQ(j[0].answer, IDOK);
  EXPECT_EQ(j[0].source, "default");
  // One line per control, with its id, text and state. The label with id -1 is left out, and a
  // list shows the index of its selection but not its items.
  EXPECT_EQ(j[0].text,
            "100:from init\n200:Save check=0\n300: sel=-1\n201:First check=0\n202:Second check=0\n"
            "203:Third check=1\n204:Other check=0\n205:Other 2 check=0\n400:Locked disabled\n1:OK\n2:Cancel");
}

TEST_F(Dialogs, TestUserActsThroughTheControls) {
  Seen seen;
  bool lockedClicked = true;
  SetDialogUser([&](HWND dlg, const DialogTemplate& shown) {
    EXPECT_EQ(shown.caption, "Settings");
    EXPECT_TRUE(TypeText(dlg, kName, "typed"));
    EXPECT_TRUE(ClickControl(dlg, kSave));
    // "beta" matches "Beta" without regard to case, giving index 1.
    EXPECT_TRUE(SelectListItem(dlg, kList, "beta"));
    EXPECT_TRUE(ClickControl(dlg, kSecond));
    // This button belongs to the second group, so kSecond stays checked.
    EXPECT_TRUE(ClickControl(dlg, kOther2));
    lockedClicked = ClickControl(dlg, kLocked);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(TypeText(dlg, 999, "x"));
    EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kSave), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kFirst), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kSecond), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kThird), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kOther2), BST_CHECKED);
    EXPECT_EQ(ListSelection(dlg, kList), 1);
    EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dlg, kList)), kList);
    EXPECT_TRUE(PressEscape(dlg));
    return true;
  });
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, Proc(seen), 0), IDCANCEL);
  EXPECT_FALSE(lockedClicked);
  // One command per accepted action, in order; the refused click and the unknown id leave no
  // trace. Typing counts as a single EN_CHANGE, and Escape arrives as a click on Cancel. kThird
  // loses its check without a command.
  std::vector<std::pair<int, int>> expected = {
      {kName, EN_CHANGE}, {kSave, BN_CLICKED}, {kList, LBN_SELCHANGE}, {kSecond, BN_CLICKED},
      {kOther2, BN_CLICKED}, {IDCANCEL, BN_CLICKED}};
  EXPECT_EQ(seen.commands, expected);
  auto j = Dialogs_();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].source, "test");
  EXPECT_EQ(j[0].button, "CANCEL");
  EXPECT_NE(j[0].text.find("100:typed\n200:Save check=1\n300: sel=1\n"), std::string::npos) << j[0].text;
}

TEST_F(Dialogs, ScriptBlocksPlayMatchingDialogs) {
  std::string path = (m_dir / "user.txt").string();
  std::ofstream(path) << "answer no\n"
                         "dialog caption Set* times 1\n"
                         "  type 100 \"from the script\"\n"
                         "  click 201\n"
                         "  select 300 ALPHA\n"
                         "end\n"
                         "dialog caption Other\n"
                         "  escape\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  Seen first, second;
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, Proc(first), 0), IDOK);  // Enter follows
  EXPECT_EQ(first.nameAtOk, "from the script");
  // "times 1" lets the block play once. The second dialog has the same caption but falls back to
  // the default Enter.
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, Proc(second), 0), IDOK);  // used up
  EXPECT_EQ(second.nameAtOk, "from init");
  DialogTemplate other = SettingsDialog();
  other.caption = "Other";
  Seen third;
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, other, nullptr, Proc(third), 0), IDCANCEL);
  // Message boxes still take their own rules.
  EXPECT_EQ(MessageBoxA(nullptr, "q", "c", MB_YESNO), IDNO);

  auto j = Dialogs_();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0].source, "script");
  EXPECT_EQ(j[0].rule, path + ":2");
  EXPECT_NE(j[0].text.find("300: sel=0"), std::string::npos);
  EXPECT_NE(j[0].text.find("201:First check=1"), std::string::npos);
  EXPECT_EQ(j[1].source, "default");
  EXPECT_EQ(j[2].rule, path + ":7");
}

TEST_F(Dialogs, EndedInInitAndQuitDuringTheLoop) {
  int played = 0;
  SetDialogUser([&](HWND, const DialogTemplate&) {
    ++played;
    return false;
  });
  DLGPROC endAtOnce = [](HWND dlg, UINT msg, WPARAM, LPARAM) -> INT_PTR {
    // Ending the dialog during initialisation skips the loop: the user gets no turn and the result
    // is passed through.
    if (msg == WM_INITDIALOG) EndDialog(dlg, 55);
    return 0;
  };
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, endAtOnce, 0), 55);
  EXPECT_EQ(played, 0);

  SetDialogUser([](HWND, const DialogTemplate&) {
    // A quit message ends the modal loop with result 0. It is then left in the queue for the outer
    // loop, with the exit code 7 in wParam.
    windows::PostQuitMessage(7);
    return true;
  });
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, {}, 0), 0);
  windows::MSG msg;
  ASSERT_TRUE(windows::PeekMessage(&msg));
  EXPECT_EQ(msg.message, windows::WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);

  // The owner is not an existing window, so no dialog comes up and the result is -1.
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), reinterpret_cast<HWND>(std::uintptr_t{0x9999}), {},
                                    0),
            -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Dialogs, ModelessDialogLivesUntilDestroyed) {
  Seen seen;
  HWND dlg = CreateDialogIndirectParamA(nullptr, SettingsDialog(), nullptr, Proc(seen), 9);
  ASSERT_TRUE(dlg);
  EXPECT_EQ(seen.init, 9);
  EXPECT_TRUE(windows::IsWindowVisible(dlg));
  EXPECT_EQ(windows::GetClassName(dlg), "#32770");
  // What its procedure leaves goes to the default one: it agrees to the end
  // of the session.
  EXPECT_EQ(windows::SendMessage(dlg, windows::WM_QUERYENDSESSION, 0, 0), 1);
  EXPECT_TRUE(TypeText(dlg, kName, "kept"));
  EXPECT_FALSE(EnableControl(GetDlgItem(dlg, kName), false));  // it was enabled
  EXPECT_FALSE(TypeText(dlg, kName, "refused"));
  // Four bytes hold three characters and the terminator, so "kept" is shortened and the copied
  // length is 3.
  char buf[4];
  EXPECT_EQ(GetDlgItemTextA(dlg, kName, buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "kep");
  // A hidden control is out of the user's reach.
  windows::ShowWindow(GetDlgItem(dlg, kSave), windows::SW_HIDE);
  EXPECT_FALSE(ClickControl(dlg, kSave));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(windows::DestroyWindow(dlg));
  // Destroying the dialog takes its controls with it.
  EXPECT_FALSE(GetDlgItem(dlg, kName));
  auto j = Dialogs_();
  ASSERT_EQ(j.size(), 1u);
  // The test runs no message loop, so no user's turn took place.
  EXPECT_EQ(j[0].source, "none");
  EXPECT_NE(j[0].text.find("100:kept disabled\n200:Save check=0 hidden\n"), std::string::npos) << j[0].text;
}

TEST_F(Dialogs, AWorkerFillsControlsAndEndsTheDialogAtOnce) {
  std::thread worker;
  std::vector<std::string> items;
  SetDialogUser([&](HWND dlg, const DialogTemplate&) {
    // The additions come from another thread and are carried out by the loop of the modal call
    // below, which must keep running until the worker is done.
    worker = std::thread([dlg, &items] {
      for (int i = 0; i < 1000; ++i) AddListItem(dlg, kList, "row " + std::to_string(i));
      items = ListItems(dlg, kList);
      SetDlgItemTextA(dlg, kName, "from the worker");
      CheckDlgButton(dlg, kSave, BST_CHECKED);
      // Nothing else comes to the dialog's loop: ending must wake it.
      EndDialog(dlg, 77);
    });
    // Saying true keeps the default Enter away, which would otherwise close the dialog under the
    // worker.
    return true;
  });
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, {}, 0), 77);
  // The join also makes the worker's writes to items visible here before they are read.
  worker.join();
  ASSERT_EQ(items.size(), 1000u);
  EXPECT_EQ(items[999], "row 999");
  auto j = Dialogs_();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].text.find("100:from the worker\n200:Save check=1"), std::string::npos) << j[0].text;
}

TEST_F(Dialogs, ModalDialogDisablesItsOwnerWhileItRuns) {
  windows::RegisterWindowClass("OwnerFrame");
  HWND owner = windows::CreateWindow("OwnerFrame", "owner");
  // Starts as true, so a callback that did not run would fail the check below.
  bool enabledDuring = true;
  SetDialogUser([&](HWND, const DialogTemplate&) {
    enabledDuring = windows::IsWindowEnabled(owner);
    return false;
  });
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), owner, {}, 0), IDOK);
  EXPECT_FALSE(enabledDuring);
  EXPECT_TRUE(windows::IsWindowEnabled(owner));
  // An owner the program disabled itself stays so.
  windows::EnableWindow(owner, false);
  // The dialog puts back the state it found instead of simply enabling the owner.
  DialogBoxIndirectParamA(nullptr, SettingsDialog(), owner, {}, 0);
  EXPECT_FALSE(windows::IsWindowEnabled(owner));
  windows::DestroyWindow(owner);
}

TEST_F(Dialogs, TopLevelModelessDialogsGetATurnAndFormsDoNot) {
  std::vector<std::string> played;
  SetDialogUser([&](HWND dlg, const DialogTemplate& shown) {
    played.push_back(shown.caption);
    EXPECT_TRUE(TypeText(dlg, kName, "played"));
    return true;
  });
  DialogTemplate form = SettingsDialog();
  // With an empty caption the dialog is created as a child window, and children get no user's
  // turn.
  form.caption = "";  // a view's form
  HWND modeless = CreateDialogIndirectParamA(nullptr, SettingsDialog(), nullptr, {}, 0);
  HWND child = CreateDialogIndirectParamA(nullptr, form, nullptr, {}, 0);
  ASSERT_TRUE(modeless && child);
  EXPECT_TRUE(windows::GetWindowLong(child, windows::GWL_STYLE) & windows::WS_CHILD);
  // A modeless dialog has no loop of its own, so the turn comes while the test empties the queue.
  windows::MSG msg;
  while (windows::PeekMessage(&msg)) windows::DispatchMessage(msg);
  EXPECT_EQ(played, (std::vector<std::string>{"Settings"}));
  windows::DestroyWindow(modeless);
  windows::DestroyWindow(child);
  auto j = Dialogs_();
  // The records follow the order of destruction, the modeless dialog first.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].source, "test");
  EXPECT_NE(j[0].text.find("100:played"), std::string::npos);
  EXPECT_EQ(j[1].source, "none");
}

TEST_F(Dialogs, InitDialogFocusesTheFirstReachableTabStopUnlessItAnswersFalse) {
  // Answering 1 leaves the focus to the dialog, which picks the first control that can take it:
  // the name edit, or the check box when the edit is disabled. Answering 0 means that the
  // procedure looks after the focus itself, and here it sets none.
  struct Case {
    INT_PTR answer;
    bool disableName;
    int focused;  // 0: none
  } cases[] = {{1, false, kName}, {1, true, kSave}, {0, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focused);
    // Cleared so that a focus left by the previous case is not counted.
    windows::SetFocus(nullptr);
    DialogTemplate t = SettingsDialog();
    t.controls[1].enabled = !c.disableName;
    HWND dlg = CreateDialogIndirectParamA(nullptr, t, nullptr,
                                          [&](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR {
                                            return msg == WM_INITDIALOG ? c.answer : 0;
                                          },
                                          0);
    HWND focus = windows::GetFocus();
    EXPECT_EQ(focus ? GetDlgCtrlID(focus) : 0, c.focused);
    windows::DestroyWindow(dlg);
  }
}

TEST_F(Dialogs, ScriptActionsOfThePlayerAndWhatTheyRefuse) {
  sync::Clock::SetScale(1000);  // a clock second passes in a millisecond
  std::string path = (m_dir / "player.txt").string();
  // The block mixes accepted actions with two that must fail: 400 is disabled and 999 does not
  // exist. Play goes on after a refusal, as the later typing shows. "#1" selects by index, and the
  // focus is put on the edit before the keys are sent.
  std::ofstream(path) << "dialog id 7010\n"
                         "  check 200\n"
                         "  check 200\n"
                         "  select 300 #1\n"
                         "  click 400\n"
                         "  click 999\n"
                         "  sleep 5\n"
                         "  focus 100\n"
                         "  key \"xy\" tab\n"
                         "  uncheck 200\n"
                         "end\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  Seen seen;
  int focusAfter = 0;
  DLGPROC base = Proc(seen);
  DLGPROC proc = [&](HWND dlg, UINT msg, WPARAM wp, LPARAM lp) -> INT_PTR {
    // The focus is read before the inner procedure handles OK, because that ends the dialog.
    if (msg == WM_COMMAND && LOWORD(wp) == IDOK) focusAfter = GetDlgCtrlID(windows::GetFocus());
    INT_PTR r = base(dlg, msg, wp, lp);
    // Runs after the inner procedure has put "from init" there, so the typed "xy" stands alone.
    if (msg == WM_INITDIALOG) SetDlgItemTextA(dlg, kName, "");
    return r;
  };
  sync::ClockMs before = sync::Clock::Now();
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, proc, 0), IDOK);
  // The scale is shared by the whole process, so it goes back to 1 for the tests that follow. The
  // sleep of 5 clock seconds still shows up as at least 5000 clock milliseconds.
  sync::Clock::SetScale(1);
  EXPECT_GE(sync::Clock::Now() - before, 5000);
  EXPECT_EQ(seen.nameAtOk, "xy");  // typed at the focus, then Tab moved on
  auto j = ReadJournal();
  std::vector<std::string> refused;
  std::string dialogText;
  for (const auto& r : j) {
    if (r.kind == "refused") refused.push_back(r.text + " " + std::to_string(r.answer));
    if (r.kind == "dialog") dialogText = r.text;
  }
  // The number after the action is the error code: 5 is ERROR_ACCESS_DENIED and 1421 is
  // ERROR_CONTROL_ID_NOT_FOUND.
  EXPECT_EQ(refused, (std::vector<std::string>{"click 400 5", "click 999 1421"}));
  EXPECT_NE(dialogText.find("200:Save check=0\n300: sel=1"), std::string::npos) << dialogText;
  EXPECT_EQ(focusAfter, kSave);
  // The block counts as one turn, however many actions it holds.
  EXPECT_EQ(std::count_if(j.begin(), j.end(), [](const JournalRecord& r) { return r.kind == "turn"; }), 1);
}

// A resize goes through the window's tracking sizes; the dialog lays its
// controls out again, and the size it got is journalled with them. A
// dialog without a sizing frame cannot be resized.
TEST_F(Dialogs, TheScriptedUserResizesWithinTheTrackingSizes) {
  constexpr int kFill = 500;
  std::string path = (m_dir / "resize.txt").string();
  std::ofstream(path) << "dialog id 7020\n  resize 50 40\n  resize 300 250\nend\n"
                         "dialog id 7021\n  resize 300 250\nend\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  DialogTemplate sizable;
  sizable.id = 7020;
  sizable.caption = "Sizable";
  sizable.style = windows::WS_POPUP | windows::WS_CAPTION | windows::WS_THICKFRAME;
  // Template sizes are dialog units, a quarter of the base width and an eighth of the base height.
  // With a base of 6 x 13, 100 * 6 / 4 is 150 and 80 * 13 / 8 is 130.
  sizable.cx = 100, sizable.cy = 80;  // 150 x 130 pixels
  sizable.controls = {{kFill, ControlKind::ListBox, ""}, {-1, ControlKind::Static, "label"}};
  DLGPROC proc = [](HWND dlg, UINT msg, WPARAM, LPARAM lp) -> INT_PTR {
    if (msg == windows::WM_GETMINMAXINFO) {
      // The smallest size the user may drag to: the request for 50 x 40 ends up as 120 x 100.
      reinterpret_cast<windows::MINMAXINFO*>(lp)->ptMinTrackSize = {120, 100};
      return 1;
    }
    // The new width and height arrive in the low and high word of lParam. The list keeps a margin
    // of 4 on each side: at 120 x 100 it is 112 x 92, so its right and bottom edges lie at 116 and
    // 96, as journalled.
    if (msg == windows::WM_SIZE)
      windows::MoveWindow(GetDlgItem(dlg, kFill), 4, 4, LOWORD(static_cast<std::uintptr_t>(lp)) - 8,
                          HIWORD(static_cast<std::uintptr_t>(lp)) - 8);
    return 0;
  };
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, sizable, nullptr, proc, 0), IDOK);
  DialogTemplate fixed = sizable;
  fixed.id = 7021;
  // Without WS_THICKFRAME the same request is refused with error 5.
  fixed.style = windows::WS_POPUP | windows::WS_CAPTION;
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, fixed, nullptr, proc, 0), IDOK);
  std::vector<std::string> sizes, refused;
  for (const auto& r : ReadJournal()) {
    if (r.kind == "size") sizes.push_back(std::to_string(r.type) + " " + r.text);
    if (r.kind == "refused") refused.push_back(std::to_string(r.type) + " " + r.text + " " + std::to_string(r.answer));
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"7020 120x100\n500:4,4,116,96", "7020 300x250\n500:4,4,296,246"}));
  EXPECT_EQ(refused, (std::vector<std::string>{"7021 resize 300 250 5"}));
}

// The command a popup posts is handled before the block's next action.
TEST_F(Dialogs, AContextMenuChoiceIsHandledBeforeTheNextAction) {
  constexpr UINT kUnlock = 41;
  std::string path = (m_dir / "context.txt").string();
  // The popup block answers the menu that the context action brings up, and the dialog block then
  // clicks the button which that choice unlocks.
  std::ofstream(path) << "popup\n  choose 41\nend\ndialog id 7010\n  context 300\n  click 400\nend\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  DLGPROC proc = [](HWND dlg, UINT msg, WPARAM wp, LPARAM) -> INT_PTR {
    if (msg == windows::WM_CONTEXTMENU) {
      HMENU menu = CreatePopupMenu();
      AppendMenuA(menu, MF_STRING, kUnlock, "&Unlock");
      // The chosen id comes back to the dialog as a WM_COMMAND, not as a result of this call. Were
      // it still waiting at the next action, the button would be disabled and the click refused.
      TrackPopupMenu(menu, 0, 0, 0, 0, dlg, nullptr);
      DestroyMenu(menu);
      return 1;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == kUnlock) EnableControl(GetDlgItem(dlg, kLocked), true);
    if (msg == WM_COMMAND && LOWORD(wp) == kLocked) EndDialog(dlg, kLocked);
    return 0;
  };
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, proc, 0), kLocked);
  for (const auto& r : ReadJournal()) EXPECT_NE(r.kind, "refused") << r.text;
}

TEST_F(Dialogs, ABoxAnsweredAfterAWhileServesTheWorkersOfItsOwner) {
  sync::Clock::SetScale(1000);
  std::string path = (m_dir / "after.txt").string();
  std::ofstream(path) << "answer yes text \"Go on?\" after 600\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  std::thread worker;
  bool servedWhileUp = false;
  int answer = 0;
  SetDialogUser([&](HWND dlg, const DialogTemplate&) {
    // The worker starts before the box and waits for the owner to be disabled, which marks the box
    // as up. Its requests to the dialog then depend on the box's own waiting loop serving them.
    worker = std::thread([&, dlg] {
      while (windows::IsWindowEnabled(dlg)) std::this_thread::yield();  // the box is up
      for (int i = 0; i < 100; ++i) AddListItem(dlg, kList, "line");
      SetDlgItemTextA(dlg, kName, "while the box was up");
      // If the owner is still disabled after the last request, they were all served before the box
      // was answered.
      servedWhileUp = !windows::IsWindowEnabled(dlg);
    });
    answer = MessageBoxA(dlg, "Go on?", "Question", MB_YESNO);
    // Joined before the dialog ends, so the worker does not address a window that is gone.
    worker.join();
    EndDialog(dlg, IDOK);
    return true;
  });
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, SettingsDialog(), nullptr, {}, 0), IDOK);
  sync::Clock::SetScale(1);
  EXPECT_EQ(answer, IDYES);
  EXPECT_TRUE(servedWhileUp);
  auto j = Dialogs_();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_NE(j[0].text.find("100:while the box was up"), std::string::npos);
}

TEST_F(Dialogs, ATemplateBackForAFourthUnattendedTurnIsStuckAndClosesTheMainWindow) {
  windows::RegisterWindowClass("StuckMain");
  int closes = 0;
  HWND main = windows::CreateWindow("StuckMain", "main", [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == windows::WM_CLOSE) {
      ++closes;
      // The close is counted and swallowed, so the window survives for the rest of the test.
      return 0;
    }
    return windows::DefWindowProc(h, m, w, l);
  });
  windows::SetMainWindow(main);
  DialogTemplate again = SettingsDialog();
  // Unattended turns are counted per template, so a shared id could bring in counts from other
  // tests.
  again.id = 7777;  // a template of this test alone
  // With no user, these runs end by default. The fourth is reported as stuck, and the fifth adds
  // neither a second record nor a second close.
  for (int i = 0; i < 5; ++i) DialogBoxIndirectParamA(nullptr, again, nullptr, {}, 0);
  windows::MSG msg;
  while (windows::PeekMessage(&msg)) windows::DispatchMessage(msg);
  EXPECT_EQ(closes, 1);
  auto j = ReadJournal();
  EXPECT_EQ(std::count_if(j.begin(), j.end(), [](const JournalRecord& r) { return r.kind == "stuck"; }), 1);
  // The registration is removed before the window goes, so later tests are not left with a dead
  // main window.
  windows::SetMainWindow(nullptr);
  windows::DestroyWindow(main);
}

// The owner's last popup: the dialog it owns that came up last and is
// still up.
TEST_F(Dialogs, LastActivePopupIsTheNewestDialogStillUp) {
  windows::RegisterWindowClass("PopupOwner");
  HWND owner = windows::CreateWindow("PopupOwner", "Owner");
  ASSERT_TRUE(owner);
  // With no dialog to report, the owner itself is returned.
  EXPECT_EQ(GetLastActivePopup(owner), owner);
  DialogTemplate t;
  t.caption = "First";
  HWND first = CreateDialogIndirectParamA(nullptr, t, owner, {}, 0);
  t.caption = "Second";
  HWND second = CreateDialogIndirectParamA(nullptr, t, owner, {}, 0);
  t.caption = "Elsewhere";
  HWND other = CreateDialogIndirectParamA(nullptr, t, nullptr, {}, 0);
  // "Elsewhere" is newer but has no owner, so it does not count.
  EXPECT_EQ(GetLastActivePopup(owner), second);
  windows::ShowWindow(second, windows::SW_HIDE);
  EXPECT_EQ(GetLastActivePopup(owner), first);
  windows::DestroyWindow(first);
  // The second dialog still exists but is hidden, so the answer is the owner again.
  EXPECT_EQ(GetLastActivePopup(owner), owner);
  for (HWND h : {second, other, owner}) windows::DestroyWindow(h);
  // Once the owner is destroyed, its handle yields null instead of itself.
  EXPECT_EQ(GetLastActivePopup(owner), nullptr);
}
