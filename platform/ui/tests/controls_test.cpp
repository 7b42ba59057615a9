/*
 * Drives the controls of in-memory dialogs through window messages and simulated user input, then
 * checks return values, texts, notifications and journal records. The fixture puts up a gallery
 * dialog before a test body runs, and the tests reach its controls by id; the list view tests
 * build another dialog of their own. Program-side changes go through SendMessage, user-side ones
 * through TypeText, SelectListItem and SendUserInput, which return false and set the last error
 * when a control refuses. Tests that look at the journal first destroy or end the dialog, because
 * they want the record of its final state.
 */
#include "platform/ui/controls.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dialog.h"
#include "platform/ui/image_list.h"
#include "platform/ui/resources.h"
#include "platform/ui/journal.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/tests/ui_member.h"

using namespace qk;
using namespace qk::ui;
using windows::SendMessage;

namespace {

// The ids have to differ, since GetDlgItem and the journal lines identify a control by id. The
// journal test spells two of them out as 19 and 15, so renumbering means changing its strings too.
constexpr int kList = 10, kSorted = 11, kMulti = 12, kCombo = 13, kDropList = 14, kProgress = 15, kUpDown = 16,
              kBuddy = 17, kEdit = 18, kPassword = 19, kReadOnly = 20, kGroup = 21;

// The progress bar and the up-down pass ControlKind::Static together with a class name, yet answer
// PBM_ and UDM_ messages below: the class name decides what gets created.
DialogTemplate Gallery() {
  DialogTemplate t;
  t.id = 900;
  t.caption = "Gallery";
  auto add = [&](int id, ControlKind kind, DWORD style = 0, const char* cls = "") {
    ControlTemplate c;
    c.id = id;
    c.kind = kind;
    c.style = style;
    c.className = cls;
    t.controls.push_back(c);
  };
  add(kList, ControlKind::ListBox);
  add(kSorted, ControlKind::ListBox, LBS_SORT);
  add(kMulti, ControlKind::ListBox, LBS_EXTENDEDSEL);
  add(kCombo, ControlKind::ComboBox);
  add(kDropList, ControlKind::ComboBox, CBS_DROPDOWNLIST, "ComboBox");
  add(kProgress, ControlKind::Static, 0, "msctls_progress32");
  add(kBuddy, ControlKind::Edit);
  // UDS_SETBUDDYINT makes the up-down write its position as text into its buddy. The buddy is
  // attached later, by UDM_SETBUDDY in the test.
  add(kUpDown, ControlKind::Static, UDS_SETBUDDYINT, "msctls_updown32");
  add(kEdit, ControlKind::Edit);
  add(kPassword, ControlKind::Edit, ES_PASSWORD);
  add(kReadOnly, ControlKind::Edit, ES_READONLY);
  add(kGroup, ControlKind::GroupBox);
  return t;
}

// The message carries just the pointer, so the string must stay alive for the whole SendMessage
// call.
LPARAM Text(const char* s) { return reinterpret_cast<LPARAM>(s); }

// Works for list boxes and combos alike, as the caller supplies the message. Neither LB_GETTEXT
// nor CB_GETLBTEXT passes a buffer size, so an item may have at most 63 characters plus the
// terminator. The buffer starts empty, so a read that writes nothing yields an empty string.
std::string ItemText(HWND c, UINT getText, WPARAM i) {
  char buf[64] = "";
  SendMessage(c, getText, i, reinterpret_cast<LPARAM>(buf));
  return buf;
}

// The base SetUp runs before the dialog is created and the base TearDown after it is destroyed, so
// the dialog lives entirely inside the base's environment.
class Controls : public testkit::UiMemberTest {
 protected:
  Controls() : UiMemberTest(ResetDialogUser) {}
  void SetUp() override {
    UiMemberTest::SetUp();
    // A modeless dialog returns control at once, which lets the test body send messages without
    // running a loop. The empty procedure leaves the messages to default handling.
    m_dialog = CreateDialogIndirectParamA(nullptr, Gallery(), nullptr, {}, 0);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use m_dialog
    // without checking it again.
    ASSERT_TRUE(m_dialog);
  }
  void TearDown() override {
    // The journal test has already destroyed the dialog by now, hence the check before destroying
    // it.
    if (windows::IsWindow(m_dialog)) windows::DestroyWindow(m_dialog);
    UiMemberTest::TearDown();
  }
  HWND Item(int id) const { return GetDlgItem(m_dialog, id); }
  HWND m_dialog = nullptr;
};

}  // namespace

TEST_F(Controls, ListBoxMessages) {
  HWND list = Item(kList), sorted = Item(kSorted);
  for (const char* s : {"pear", "Apple", "fig"}) {
    SendMessage(list, LB_ADDSTRING, 0, Text(s));
    SendMessage(sorted, LB_ADDSTRING, 0, Text(s));
  }
  // LB_ADDSTRING appends in a plain list but picks the sorted place when the list has LBS_SORT.
  EXPECT_EQ(ListItems(m_dialog, kList), (std::vector<std::string>{"pear", "Apple", "fig"}));
  EXPECT_EQ(ListItems(m_dialog, kSorted), (std::vector<std::string>{"Apple", "fig", "pear"}));
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 0, Text("kiwi")), 0);
  // Index -1 means append: the list is kiwi, pear, Apple, fig, so the new item gets index 4. Index
  // 9 lies past the end and is refused, leaving five items.
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), Text("last")), 4);
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 9, Text("x")), LB_ERR);
  // The search begins after the start index and wraps round. From 2, "apple" is looked for at 3,
  // 4, 0, 1 and finally found at 2 itself. Case is ignored, but the whole text must match, so
  // "appl" finds nothing.
  struct Find {
    WPARAM start;
    const char* text;
    LRESULT index;
  } finds[] = {{static_cast<WPARAM>(-1), "APPLE", 2}, {2, "apple", 2}, {0, "kiwi", 0}, {0, "appl", LB_ERR}};
  for (const auto& f : finds) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(SendMessage(list, LB_FINDSTRINGEXACT, f.start, Text(f.text)), f.index);
  }
  EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0, 0), 4);  // items left
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);     // the selection follows its item
  // Without kiwi the list is pear, Apple, fig, last, so index 1 now means Apple. Its length of 5
  // leaves out the terminator.
  EXPECT_EQ(SendMessage(list, LB_SETITEMDATA, 1, 4242), 0);
  EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 1, 0), 4242);
  EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 1, 0), 5);
  EXPECT_EQ(ItemText(list, LB_GETTEXT, 1), "Apple");
  EXPECT_EQ(SendMessage(list, LB_GETTEXT, 7, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_GETSELCOUNT, 0, 0), LB_ERR);  // single selection
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(Controls, MultipleSelectionListsAndTheUser) {
  HWND multi = Item(kMulti);
  for (const char* s : {"a", "b", "c", "d"}) SendMessage(multi, LB_ADDSTRING, 0, Text(s));
  // Selections add up in this list instead of replacing one another: "B" matches item 1 without
  // regard to case, the user adds item 3, and LB_SETSEL adds item 0.
  EXPECT_TRUE(SelectListItem(m_dialog, kMulti, "B"));
  EXPECT_TRUE(SendUserInput(multi, UserInputKind::SelectIndex, {}, 3));
  EXPECT_EQ(SendMessage(multi, LB_SETSEL, 1, 0), 0);
  EXPECT_EQ(SendMessage(multi, LB_GETSELCOUNT, 0, 0), 3);
  int sel[8] = {};
  // Up to 8 indices are written, in ascending order, and the count comes back. It is asserted
  // because the next line takes three entries from the array.
  ASSERT_EQ(SendMessage(multi, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(sel)), 3);
  EXPECT_EQ((std::vector<int>(sel, sel + 3)), (std::vector<int>{0, 1, 3}));
  // LB_SETSEL takes on or off in wParam and the item in lParam; -1 there addresses the whole list.
  SendMessage(multi, LB_SETSEL, 0, -1);
  EXPECT_EQ(SendMessage(multi, LB_GETSELCOUNT, 0, 0), 0);
  EXPECT_FALSE(SelectListItem(m_dialog, kMulti, "zz"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Controls, CombosShowTheirSelection) {
  HWND combo = Item(kCombo), drop = Item(kDropList);
  for (HWND c : {combo, drop})
    for (const char* s : {"one", "two"}) SendMessage(c, CB_ADDSTRING, 0, Text(s));
  // Choosing an item in a combo also changes its window text, which is why the text can be read
  // with GetWindowText.
  EXPECT_EQ(SendMessage(drop, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(windows::GetWindowText(drop), "two");
  EXPECT_EQ(ItemText(drop, CB_GETLBTEXT, 0), "one");
  EXPECT_EQ(SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), Text("TWO")), 1);
  // A drop-down takes typing, a drop-down list does not.
  SendMessage(combo, CB_LIMITTEXT, 4, 0);
  // Input longer than the limit is shortened, not refused: TypeText still returns true and four of
  // the five characters arrive.
  EXPECT_TRUE(TypeText(m_dialog, kCombo, "typed"));
  EXPECT_EQ(windows::GetWindowText(combo), "type");
  EXPECT_FALSE(TypeText(m_dialog, kDropList, "x"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Here the selected item itself goes, so no selection is left. In the list box test an earlier
  // item went and the selection moved down with its own item.
  SendMessage(drop, CB_DELETESTRING, 1, 0);
  EXPECT_EQ(SendMessage(drop, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessage(drop, CB_GETCOUNT, 0, 0), 1);
}

TEST_F(Controls, ProgressAndUpDown) {
  HWND bar = Item(kProgress), spin = Item(kUpDown), buddy = Item(kBuddy);
  SendMessage(bar, PBM_SETRANGE, 0, windows::MAKELPARAM(0, 50));
  // PBM_SETSTEP returns the step it replaces; 10 is the default of a new bar.
  EXPECT_EQ(SendMessage(bar, PBM_SETSTEP, 20, 0), 10);
  // PBM_STEPIT returns the position before the step, so the three calls give 0, 20 and 40. The
  // third one would reach 60, which is 10 past the end of 50, and the bar lands on 10.
  EXPECT_EQ(SendMessage(bar, PBM_STEPIT, 0, 0), 0);
  EXPECT_EQ(SendMessage(bar, PBM_STEPIT, 0, 0), 20);
  EXPECT_EQ(SendMessage(bar, PBM_STEPIT, 0, 0), 40);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 10);  // past the end it starts over
  // The return value is again the old position, here the 10 left by the wrap.
  EXPECT_EQ(SendMessage(bar, PBM_SETPOS, 99, 0), 10);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 50);  // kept in range

  SendMessage(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
  SendMessage(spin, UDM_SETRANGE, 0, windows::MAKELPARAM(10, 1));  // high word: the lower end
  EXPECT_EQ(SendMessage(spin, UDM_GETRANGE, 0, 0), windows::MAKELPARAM(10, 1));
  SendMessage(spin, UDM_SETPOS, 0, windows::MAKELPARAM(7, 0));
  EXPECT_EQ(windows::GetWindowText(buddy), "7");
  // The value is clamped before it is passed on: 70 is above the upper end, so both the up-down
  // and the text of its buddy show 10.
  SendMessage(spin, UDM_SETPOS, 0, windows::MAKELPARAM(70, 0));
  EXPECT_EQ(SendMessage(spin, UDM_GETPOS, 0, 0), 10);
  EXPECT_EQ(windows::GetWindowText(buddy), "10");
}

TEST_F(Controls, EditsAndTheUsersReach) {
  HWND edit = Item(kEdit);
  SendMessage(edit, EM_LIMITTEXT, 5, 0);
  EXPECT_TRUE(TypeText(m_dialog, kEdit, "abcdefgh"));
  EXPECT_EQ(windows::GetWindowText(edit), "abcde");
  // The selection runs from 1 up to but not including 3, so it covers "bc". Replacing that turns
  // "abcde" into "aXYZde".
  SendMessage(edit, EM_SETSEL, 1, 3);
  DWORD start = 0, end = 0;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 3u);
  // The result has six characters although the limit is 5: the limit holds back the user's typing,
  // not text the program puts in.
  SendMessage(edit, EM_REPLACESEL, 0, Text("XYZ"));
  EXPECT_EQ(windows::GetWindowText(edit), "aXYZde");
  SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(-1), 0);  // the caret to the end
  SendMessage(edit, EM_REPLACESEL, 0, Text("!"));
  EXPECT_EQ(windows::GetWindowText(edit), "aXYZde!");

  // A control that cannot take the input at all answers ERROR_ACCESS_DENIED. A list box can take a
  // selection, but nothing was added to this one, so "x" matches no item and the error is
  // ERROR_INVALID_PARAMETER.
  struct Refusal {
    int id;
    UserInputKind kind;
    DWORD error;
  } refusals[] = {
      {kReadOnly, UserInputKind::Type, ERROR_ACCESS_DENIED},
      {kGroup, UserInputKind::Click, ERROR_ACCESS_DENIED},
      {kProgress, UserInputKind::Type, ERROR_ACCESS_DENIED},
      {kList, UserInputKind::Select, ERROR_INVALID_PARAMETER},  // no such item
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.id);
    // Cleared so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(SendUserInput(Item(r.id), r.kind, "x"));
    EXPECT_EQ(GetLastError(), r.error);
  }
  // A control of a disabled or hidden dialog is out of reach too.
  windows::EnableWindow(m_dialog, false);
  EXPECT_FALSE(TypeText(m_dialog, kEdit, "no"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The dialog is enabled again before it is hidden, so the second refusal comes from the hiding
  // alone.
  windows::EnableWindow(m_dialog, true);
  windows::ShowWindow(m_dialog, windows::SW_HIDE);
  EXPECT_FALSE(TypeText(m_dialog, kEdit, "no"));
}

TEST_F(Controls, JournalShowsPasswordsAsAsterisksAndPositions) {
  EXPECT_TRUE(TypeText(m_dialog, kPassword, "secret"));
  char buf[16];
  // The returned length leaves out the terminator.
  EXPECT_EQ(GetDlgItemTextA(m_dialog, kPassword, buf, sizeof buf), 6u);
  EXPECT_STREQ(buf, "secret");  // the program reads the text itself
  SendMessage(Item(kProgress), PBM_SETPOS, 40, 0);
  windows::DestroyWindow(m_dialog);
  std::string text;
  // Keeps the last dialog record. If there is none, text stays empty and the first find below
  // fails the test.
  for (const auto& r : ReadJournal())
    if (r.kind == "dialog") text = r.text;
  // The newline in the pattern fixes the number of asterisks at six, one for each character of the
  // password.
  EXPECT_NE(text.find("19:******\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("15: pos=40\n"), std::string::npos) << text;
}

namespace {

// The second column is set through the index the insert returned, not through the requested
// position. In a sorted view they differ: "Apple" asked for 5 and landed at 0, so using the
// request would address the wrong row.
int InsertRow(HWND view, int at, const std::string& name, const std::string& value, LPARAM data = 0) {
  LVITEMA item;
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = at;
  // The structure's text pointer is not const because it also serves for reading, as in Cell;
  // hence the cast.
  item.pszText = const_cast<char*>(name.c_str());
  item.lParam = data;
  int index = static_cast<int>(SendMessage(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  LVITEMA sub;
  sub.iSubItem = 1;
  sub.pszText = const_cast<char*>(value.c_str());
  SendMessage(view, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&sub));
  return index;
}

// Column 0 is the row's own text and 1 its first sub-item. The buffer size goes along in
// cchTextMax, so a cell longer than 31 characters would come back shortened.
std::string Cell(HWND view, int row, int column) {
  char buf[32] = "";
  LVITEMA item;
  item.iSubItem = column;
  item.pszText = buf;
  item.cchTextMax = sizeof buf;
  SendMessage(view, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return buf;
}

// Id 910 sets this dialog's journal record apart from that of the gallery, which has 900. The
// caller adds sorting or single selection through viewStyle.
DialogTemplate Viewer(DWORD viewStyle) {
  DialogTemplate t;
  t.id = 910;
  t.caption = "Viewer";
  ControlTemplate view;
  view.id = 1003;
  view.className = "SysListView32";
  view.style = windows::WS_CHILD | windows::WS_TABSTOP | LVS_REPORT | viewStyle;
  t.controls = {view, {IDOK, ControlKind::DefPushButton, "OK"}};
  return t;
}

}  // namespace

TEST_F(Controls, ListViewRowsSelectionAndNotices) {
  std::vector<std::pair<UINT, int>> notices;  // code, item
  HWND dlg = CreateDialogIndirectParamA(nullptr, Viewer(LVS_SINGLESEL | LVS_SORTASCENDING), nullptr,
                                        [&](HWND, UINT msg, WPARAM, LPARAM lp) -> INT_PTR {
                                          // The notice behind lParam belongs to the sender and is
                                          // good for the duration of the message, so its code and
                                          // item are copied out. The vector must outlive the
                                          // dialog, as the lambda refers to it.
                                          if (msg == windows::WM_NOTIFY) {
                                            auto* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
                                            notices.emplace_back(nm->hdr.code, nm->iItem);
                                          }
                                          return 0;
                                        },
                                        0);
  HWND view = GetDlgItem(dlg, 1003);
  LVCOLUMNA column;
  EXPECT_EQ(SendMessage(view, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)), 0);
  EXPECT_EQ(SendMessage(view, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column)), 1);
  EXPECT_EQ(InsertRow(view, 0, "pear", "3", 30), 0);
  EXPECT_EQ(InsertRow(view, 5, "Apple", "1", 10), 0);  // sorted: goes first
  // Position 0 is requested, but fig sorts between Apple and pear and gets 1.
  EXPECT_EQ(InsertRow(view, 0, "fig", "2", 20), 1);
  EXPECT_EQ(Cell(view, 2, 0), "pear");
  // The sub-item moved with its row: fig was inserted last, and its "2" is found at row 1.
  EXPECT_EQ(Cell(view, 1, 1), "2");
  LVITEMA get;
  get.mask = LVIF_PARAM;
  // The row data moves in the same way. Pear came first with 30 and has been pushed down to row 2.
  get.iItem = 2;
  ASSERT_TRUE(SendMessage(view, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)));
  EXPECT_EQ(get.lParam, 30);

  EXPECT_TRUE(SelectListItem(dlg, 1003, "FIG"));
  EXPECT_TRUE(SendUserInput(view, UserInputKind::SelectIndex, {}, 2));  // single selection: fig is dropped
  // The search looks after the given index: -1 covers the view from its first row, while from 2
  // there is nothing left to find.
  EXPECT_EQ(SendMessage(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  EXPECT_EQ(SendMessage(view, LVM_GETNEXTITEM, 2, LVNI_SELECTED), -1);
  // Without a row given, the double click falls on the selected one, as the last notice with item
  // 2 shows.
  EXPECT_TRUE(SendUserInput(view, UserInputKind::DoubleClick));
  auto changed = std::count_if(notices.begin(), notices.end(), [](auto& n) { return n.first == LVN_ITEMCHANGED; });
  EXPECT_EQ(changed, 3);  // fig on, fig off, pear on
  EXPECT_EQ(notices.back(), std::make_pair(static_cast<UINT>(NM_DBLCLK), 2));
  // Row 0 is Apple, which is not selected. Pear moves from 2 to 1, and this is the sel=1 expected
  // in the journal.
  EXPECT_TRUE(SendMessage(view, LVM_DELETEITEM, 0, 0));
  EXPECT_EQ(SendMessage(view, LVM_GETITEMCOUNT, 0, 0), 2);
  windows::DestroyWindow(dlg);
  std::string text;
  for (const auto& r : ReadJournal())
    if (r.kind == "dialog" && r.type == 910) text = r.text;
  EXPECT_NE(text.find("1003: rows=2 sel=1"), std::string::npos) << text;
}

TEST_F(Controls, AWorkerFillsAListViewWhileTheOwnerSitsInAModalDialog) {
  std::thread worker;
  // Returning true says that the user has acted, so no Enter is supplied and the dialog stays up
  // until the worker ends it. Dialogs with another id get false.
  SetDialogUser([&](HWND dlg, const DialogTemplate& shown) {
    if (shown.id != 910) return false;
    // The handle is copied into the thread because the callback returns, and its parameter goes,
    // while the worker is still running. The worker's messages are served by the modal loop on the
    // dialog's own thread.
    worker = std::thread([dlg] {
      HWND view = GetDlgItem(dlg, 1003);
      for (int i = 1; i <= 1000; ++i) InsertRow(view, i - 1, "Row " + std::to_string(i), std::to_string(i));
      SetDlgItemTextA(dlg, IDOK, "Done");
      EndDialog(dlg, IDOK);
    });
    return true;
  });
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, Viewer(0), nullptr, {}, 0), IDOK);
  // EndDialog can let the modal call return before the thread function has finished, and a thread
  // must be joined before its object is destroyed.
  worker.join();
  std::string text;
  for (const auto& r : ReadJournal())
    if (r.kind == "dialog" && r.type == 910) text = r.text;
  // The line for button 1 shows that the worker's last text arrived before the dialog closed;
  // sel=-1 means no row is selected.
  EXPECT_NE(text.find("1003: rows=1000 sel=-1\n1:Done"), std::string::npos) << text;
}

// A click off the items cancels a list's selection; the pointer over a
// control lets its dialog set the cursor first.
TEST_F(Controls, SelectionCancelAndTheCursorOverAControl) {
  HWND list = Item(kList);
  for (const char* s : {"a", "b"}) SendMessage(list, LB_ADDSTRING, 0, Text(s));
  std::vector<WORD> codes;
  int cursorAsks = 0;
  bool keepWait = false;
  // Declared ahead of the assignment so the lambda can refer to it. By the time a message arrives
  // it holds the procedure that was replaced, and the rest is forwarded there.
  windows::WindowProc dialogProc;
  dialogProc = windows::SubclassWindow(m_dialog, [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == windows::WM_COMMAND && windows::LOWORD(w) == kList) codes.push_back(windows::HIWORD(w));
    if (m == windows::WM_SETCURSOR) {
      ++cursorAsks;
      if (keepWait) {
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        // A result of 1 says the dialog has dealt with the cursor, so the arrow is not put back
        // over the wait cursor.
        return 1;
      }
    }
    return windows::CallWindowProc(dialogProc, h, m, w, l);
  });
  // Starting from another shape proves that the arrow below was set by the pointer passing over
  // the list.
  SetCursor(LoadCursorA(nullptr, IDC_IBEAM));
  EXPECT_TRUE(SelectListItem(m_dialog, kList, "b"));
  EXPECT_EQ(CursorName(GetCursor()), "arrow");
  keepWait = true;
  EXPECT_TRUE(SendUserInput(list, UserInputKind::SelectIndex, {}, -1));
  EXPECT_EQ(CursorName(GetCursor()), "wait");
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(codes, (std::vector<WORD>{LBN_SELCHANGE, LBN_SELCANCEL}));
  // One question for each of the two user actions; LB_GETCURSEL moves no pointer and adds none.
  EXPECT_EQ(cursorAsks, 2);
  // TearDown destroys the dialog after these locals are gone, so the former procedure has to be
  // back in place by then.
  windows::SubclassWindow(m_dialog, dialogProc);  // the lambda's captures end here
}

// A list view keeps a 16-pixel image list per kind, and each row its image.
TEST_F(Controls, ListViewImageLists) {
  HWND dlg = CreateDialogIndirectParamA(nullptr, Viewer(0), nullptr, {}, 0);
  ASSERT_TRUE(dlg);
  HWND view = GetDlgItem(dlg, 1003);
  HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 2);
  ASSERT_TRUE(small);
  const void* app = LoadIconA(nullptr, IDI_APPLICATION);
  const void* question = LoadIconA(nullptr, IDI_QUESTION);
  EXPECT_EQ(ImageList_AddIcon(small, app), 0);
  EXPECT_EQ(ImageList_AddIcon(small, question), 1);
  EXPECT_EQ(ImageList_AddIcon(small, nullptr), -1);
  // Replacing needs an existing index: 0 is overwritten in place, 5 is refused, and the count
  // stays at 2.
  EXPECT_EQ(ImageList_ReplaceIcon(small, 0, question), 0);
  EXPECT_EQ(ImageList_ReplaceIcon(small, 5, question), -1);
  EXPECT_EQ(ImageList_GetImageCount(small), 2);
  EXPECT_EQ(ImageList_IconOf(small, 0), question);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(small, &cx, &cy));
  EXPECT_EQ(std::make_pair(cx, cy), std::make_pair(16, 16));
  auto asParam = [](HIMAGELIST l) { return reinterpret_cast<LPARAM>(l); };
  // Setting a list returns the one it replaces, and 0 means there was none. The normal-size slot
  // is separate and stays empty.
  EXPECT_EQ(SendMessage(view, LVM_SETIMAGELIST, LVSIL_SMALL, asParam(small)), 0);
  EXPECT_EQ(SendMessage(view, LVM_GETIMAGELIST, LVSIL_SMALL, 0), asParam(small));
  EXPECT_EQ(SendMessage(view, LVM_GETIMAGELIST, LVSIL_NORMAL, 0), 0);
  std::string name = "Disk";
  LVITEMA item;
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.pszText = name.data();
  item.iImage = 1;
  ASSERT_EQ(SendMessage(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)), 0);
  LVITEMA back;
  back.mask = LVIF_IMAGE;
  ASSERT_TRUE(SendMessage(view, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&back)));
  EXPECT_EQ(back.iImage, 1);
  // The first call ends the list. After that the handle is known to be dead: a second destroy
  // fails and the count reads 0.
  EXPECT_TRUE(ImageList_Destroy(small));
  EXPECT_FALSE(ImageList_Destroy(small));
  EXPECT_EQ(ImageList_GetImageCount(small), 0);
  windows::DestroyWindow(dlg);
}
