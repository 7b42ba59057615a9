/*
 * Checks drawing through the text record that LastPaint gives for a window, where each fill,
 * frame, shape or text is one line holding the colours, pen, brush and font in force. A test
 * creates a window or dialog, lets a message loop or UpdateWindow bring WM_PAINT, and compares the
 * record with literal strings. The window and dialog procedures are lambdas that write into locals
 * of the test, so the windows must be gone before those locals are. Measuring text and reporting
 * window changes are tested apart from painting, the latter through an observer.
 */
#include "platform/ui/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/tests/ui_member.h"
#include "platform/windows/window_changes.h"

using namespace qk;
using namespace qk::ui;
using windows::RECT;

namespace {

class Paint : public testkit::UiMemberTest {
 protected:
  // ResetDialogUser goes to the base class because tests here install dialog users that capture
  // their own locals by reference.
  Paint() : UiMemberTest(ResetDialogUser) {}
  void SetUp() override {
    UiMemberTest::SetUp();
    windows::RegisterWindowClass("PaintTarget");
  }
  // Serves the thread's messages until none is left.
  static void Pump() {
    // Messages go straight to DispatchMessage, without IsDialogMessageA, so this loop does no
    // dialog key handling; keyboard tests need a loop of their own.
    windows::MSG msg;
    while (windows::PeekMessage(&msg)) windows::DispatchMessage(msg);
  }
};

TEST_F(Paint, AWindowKeepsTheRecordOfItsLastPaint) {
  int paints = 0;
  HWND w = windows::CreateWindow("PaintTarget", "Canvas", [&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // Counting only WM_PAINT keeps creation and destruction messages out of paints.
    if (m != windows::WM_PAINT) return windows::DefWindowProc(h, m, wp, lp);
    ++paints;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r{2, 2, 40, 20};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &r, blue);
    // Stock objects are shared and are not deleted, unlike the brush, pen and font created here.
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, red);
    // An outline without filling needs the null brush; the record shows it as brush=none.
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 0, 0, 10, 10);
    // The old pen goes back before red is deleted further down, since GDI objects must not be
    // deleted while selected. The font follows the same order.
    SelectObject(dc, oldPen);
    LOGFONTA lf;
    // A negative height asks for a character height, so -16 is recorded as size 16.
    lf.lfHeight = -16;
    lf.lfWeight = FW_BOLD;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 4, 5, "Sample", 6);
    RECT t{0, 20, 100, 40};
    // A length of -1 means the text ends at its null. The & marks a mnemonic and is not drawn, so
    // the record holds "Name"; DT_LEFT is 0, which leaves DT_SINGLELINE as format=0x20.
    DrawTextA(dc, "&Name", -1, &t, DT_LEFT | DT_SINGLELINE);
    DrawFocusRect(dc, &t);
    SelectObject(dc, oldFont);
    DeleteObject(font);
    DeleteObject(red);
    DeleteObject(blue);
    EndPaint(h, &ps);
    return 0;
  });
  ASSERT_TRUE(w);
  EXPECT_TRUE(LastPaint(w).empty());
  // Invalidations before the paint come as one WM_PAINT.
  InvalidateRect(w, nullptr, 1);
  InvalidateRect(w, nullptr, 1);
  Pump();
  EXPECT_EQ(paints, 1);
  // Six drawing calls give six lines in call order. Selecting objects and setting colours add no
  // line but show in the lines after them. The brush, pen and font are already deleted here, so
  // the record must hold values, not handles.
  EXPECT_EQ(LastPaint(w), (std::vector<std::string>{
                              "fill 2,2,40,20 #0000FF",
                              "frame 2,2,40,20 #000000",
                              "rectangle 0,0,10,10 pen=#FF0000 brush=none",
                              "text 4,5 \"Sample\" Arial 16 bold #000080 transparent",
                              "drawtext 0,20,100,40 \"Name\" Arial 16 bold #000080 transparent format=0x20",
                              "focus 0,20,100,40",
                          }));
  // UpdateWindow paints at once, and the posted paint is not taken again.
  InvalidateRect(w, nullptr, 1);
  UpdateWindow(w);
  EXPECT_EQ(paints, 2);
  Pump();
  EXPECT_EQ(paints, 2);
  windows::DestroyWindow(w);
}

TEST_F(Paint, MetricsAreFixedAndTheScreenIs96Dpi) {
  HDC dc = GetDC(nullptr);
  ASSERT_TRUE(dc);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1024);
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "abcd", 4, &size));
  EXPECT_EQ(size.cx, 4 * 6);  // the dialog font: 6 x 13
  EXPECT_EQ(size.cy, 13);
  LOGFONTA lf;
  // Twice the default height of 13 also doubles the width of a character, from 6 to 12.
  lf.lfHeight = -26;
  HFONT big = CreateFontIndirectA(&lf);
  SelectObject(dc, big);
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "ab", 2, &size));
  EXPECT_EQ(size.cx, 2 * 12);
  EXPECT_EQ(size.cy, 26);
  // DT_CALCRECT measures without drawing and moves only right and bottom. The longer line has 6
  // characters, 6 * 12 = 72, so right becomes 82; two lines of 26 make 52, so bottom becomes 62.
  RECT r{10, 10, 10, 10};
  EXPECT_EQ(DrawTextA(dc, "one\r\nlonger", -1, &r, DT_CALCRECT), 52);
  EXPECT_EQ(r.right, 10 + 6 * 12);
  EXPECT_EQ(r.bottom, 10 + 52);
  // The font is still selected into dc, so the context is given back before the font is deleted.
  ReleaseDC(nullptr, dc);
  DeleteObject(big);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
  EXPECT_FALSE(SelectObject(nullptr, GetStockObject(WHITE_BRUSH)));
}

// An owner-drawn list asks its dialog for the item height once, then to
// draw each item into the list's own paint.
TEST_F(Paint, OwnerDrawnListsAreDrawnByTheirDialog) {
  constexpr int kColours = 1005;
  DialogTemplate t;
  t.caption = "Colors";
  ControlTemplate list{kColours, ControlKind::ListBox, ""};
  list.style = LBS_OWNERDRAWFIXED;
  // Dialog units become pixels by the 6 x 13 font: 60 * 6 / 4 = 90 wide and 40 * 13 / 8 = 65 high.
  // The 88 in the expected lines is 90 less the inset of 2.
  list.cx = 60, list.cy = 40;
  t.controls = {list, {IDOK, ControlKind::DefPushButton, "OK"}};
  std::vector<UINT> measured;
  std::vector<std::pair<UINT, UINT>> drawn;  // item, state
  HWND listSeen = nullptr;
  SetDialogUser([&](HWND dialog, const DialogTemplate&) {
    // The handle is kept because the modal call has returned, and the dialog is gone, before
    // LastPaint is asked for the list's record.
    listSeen = GetDlgItem(dialog, kColours);
    return false;
  });
  // No branch here ends the dialog, yet the modal call is expected to return IDOK.
  DLGPROC proc = [&](HWND dialog, UINT m, WPARAM, LPARAM lp) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      for (COLORREF c : {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}) {
        int at = AddListItem(dialog, kColours, "");
        // The colour travels as item data, set at the index AddListItem returned, and comes back
        // in itemData when the item is drawn.
        windows::SendMessage(GetDlgItem(dialog, kColours), LB_SETITEMDATA, static_cast<WPARAM>(at), c);
      }
      SetListSelection(dialog, kColours, 1);
      return 1;
    }
    if (m == WM_MEASUREITEM) {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      measured.push_back(mi->CtlID);
      // With a height of 12 the items start at 0, 12 and 24; the inset of 2 then gives 2 to 10, 14
      // to 22 and 26 to 34.
      mi->itemHeight = 12;
      return 1;
    }
    if (m == WM_DRAWITEM) {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      drawn.emplace_back(di->itemID, di->itemState);
      RECT inside{di->rcItem.left + 2, di->rcItem.top + 2, di->rcItem.right - 2, di->rcItem.bottom - 2};
      HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(di->itemData));
      FillRect(di->hDC, &inside, b);
      DeleteObject(b);
      FrameRect(di->hDC, &inside, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      return 1;
    }
    return 0;
  };
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, t, nullptr, proc, 0), IDOK);
  // One entry for three items shows that the height is asked for the list, not for each item.
  EXPECT_EQ(measured, (std::vector<UINT>{kColours}));
  ASSERT_GE(drawn.size(), 3u);
  // The list may be painted more than once while the dialog runs, so only the last round of three
  // items is compared.
  std::vector<std::pair<UINT, UINT>> last(drawn.end() - 3, drawn.end());
  EXPECT_EQ(last, (std::vector<std::pair<UINT, UINT>>{{0, 0}, {1, ODS_SELECTED}, {2, 0}}));
  auto paint = LastPaint(listSeen);
  // Each item adds a fill and then a frame: index 0 is the fill of item 0, 2 the fill of item 1,
  // and 5 the frame of item 2.
  ASSERT_EQ(paint.size(), 6u);
  EXPECT_EQ(paint[0], "fill 2,2,88,10 #FF0000");
  EXPECT_EQ(paint[2], "fill 2,14,88,22 #00FF00");
  EXPECT_EQ(paint[5], "frame 2,26,88,34 #000000");
}

// A text static paints itself in its font, asking its dialog for colours;
// a change of text, font (with redraw) or an invalidation paints it again.
TEST_F(Paint, TextStaticsAreColouredByTheirDialog) {
  constexpr int kColoured = 1007, kPlain = 1008, kHidden = 1009;
  DialogTemplate t;
  t.caption = "Samples";
  ControlTemplate coloured{kColoured, ControlKind::Static, "Sample"};
  coloured.cx = 40, coloured.cy = 16;  // 60 x 26 pixels
  ControlTemplate plain{kPlain, ControlKind::Static, "&Plain"};
  // Centring adds DT_CENTER, 1, to the 0x10 of a plain static, hence format=0x11 below.
  plain.style = SS_CENTER;
  plain.cx = 40, plain.cy = 8;
  ControlTemplate hidden{kHidden, ControlKind::Static, "Hidden"};
  hidden.visible = false;
  t.controls = {coloured, plain, hidden, {IDOK, ControlKind::DefPushButton, "OK"}};
  LOGFONTA lf;
  lf.lfHeight = -12;
  lf.lfWeight = FW_BOLD;
  std::strcpy(lf.lfFaceName, "Arial");
  HFONT font = CreateFontIndirectA(&lf);
  // Captured by reference, so a later assignment changes the answer to the next WM_CTLCOLORSTATIC.
  COLORREF text = RGB(255, 0, 0);
  std::vector<HWND> asked;
  SetDialogUser([](HWND, const DialogTemplate&) { return true; });
  DLGPROC proc = [&](HWND dialog, UINT m, WPARAM wp, LPARAM lp) -> INT_PTR {
    if (m == WM_INITDIALOG) {
      windows::SendMessage(GetDlgItem(dialog, kColoured), WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
      return 1;
    }
    if (m != WM_CTLCOLORSTATIC) return 0;
    auto* control = reinterpret_cast<HWND>(lp);
    asked.push_back(control);
    if (control != GetDlgItem(dialog, kColoured)) return 1;  // no brush: the face stays
    SetTextColor(reinterpret_cast<HDC>(wp), text);
    SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOW));
    // The returned brush fills the background, while the colours set on the context reach the
    // drawtext line.
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
  };
  HWND dialog = CreateDialogIndirectParamA(nullptr, t, nullptr, proc, 0);
  ASSERT_TRUE(dialog);
  HWND sample = GetDlgItem(dialog, kColoured);
  EXPECT_EQ(windows::SendMessage(sample, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
  // Without WM_SETFONT a control reports no font, though it still draws in MS Sans Serif 13.
  EXPECT_EQ(windows::SendMessage(GetDlgItem(dialog, kPlain), WM_GETFONT, 0, 0), 0);
  Pump();
  EXPECT_EQ(LastPaint(sample), (std::vector<std::string>{
                                   "fill 0,0,60,26 #FFFFFF",
                                   "drawtext 0,0,60,26 \"Sample\" Arial 12 bold #FF0000 back #FFFFFF format=0x10",
                               }));
  EXPECT_EQ(LastPaint(GetDlgItem(dialog, kPlain)),
            (std::vector<std::string>{
                "fill 0,0,60,13 #C0C0C0",
                "drawtext 0,0,60,13 \"Plain\" MS Sans Serif 13 #000000 back #C0C0C0 format=0x11",
            }));
  EXPECT_TRUE(LastPaint(GetDlgItem(dialog, kHidden)).empty());
  EXPECT_EQ(std::count(asked.begin(), asked.end(), GetDlgItem(dialog, kHidden)), 0);

  // The changes build on each other: the blue of the first stays in the second, and the text of
  // the second in the third. Reordering them would break the expected strings.
  struct Change {
    const char* name;
    std::function<void()> make;
    std::string drawn;  // the text line painted after it
  } changes[] = {
      {"an invalidation after the colour changed",
       [&] {
         text = RGB(0, 0, 255);
         // Assigning the variable tells the window nothing, so the repaint has to be asked for.
         InvalidateRect(sample, nullptr, 1);
       },
       "drawtext 0,0,60,26 \"Sample\" Arial 12 bold #0000FF back #FFFFFF format=0x10"},
      {"a new text", [&] { SetDlgItemTextA(dialog, kColoured, "Other"); },
       "drawtext 0,0,60,26 \"Other\" Arial 12 bold #0000FF back #FFFFFF format=0x10"},
      {"a new font, redrawn",
       [&] { windows::SendMessage(sample, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), 1); },
       "drawtext 0,0,60,26 \"Other\" MS Sans Serif 13 #0000FF back #FFFFFF format=0x10"},
  };
  for (const auto& c : changes) {
    c.make();
    Pump();
    auto paint = LastPaint(sample);
    // Stops the test before paint[1] is read from a record that is too short.
    ASSERT_EQ(paint.size(), 2u) << c.name;
    EXPECT_EQ(paint[1], c.drawn) << c.name;
  }
  // A font set without redraw waits for the next paint.
  windows::SendMessage(sample, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  Pump();
  // The record still names the system font of the last change, which shows that nothing was
  // painted since.
  EXPECT_EQ(LastPaint(sample).back(), changes[2].drawn);
  // The sample still uses the font, so the dialog goes first.
  windows::DestroyWindow(dialog);
  DeleteObject(font);
}

// A presenter sees each change of a window pass one point.
TEST_F(Paint, EveryChangePassesTheOneNotificationPoint) {
  using windows::WindowChange;
  std::vector<std::pair<HWND, WindowChange>> seen;
  windows::SetWindowChangeObserver([&](HWND h, WindowChange c) { seen.emplace_back(h, c); });
  DialogTemplate t;
  t.caption = "Watched";
  t.controls = {{10, ControlKind::AutoCheckBox, "Box"}, {IDOK, ControlKind::DefPushButton, "OK"}};
  HWND dialog = CreateDialogIndirectParamA(nullptr, t, nullptr, {}, 0);
  ASSERT_TRUE(dialog);
  HWND box = GetDlgItem(dialog, 10);
  // Looks for the pair anywhere in seen, so neither order nor repeated reports matter.
  auto saw = [&](HWND h, WindowChange c) {
    return std::find(seen.begin(), seen.end(), std::make_pair(h, c)) != seen.end();
  };
  EXPECT_TRUE(saw(dialog, WindowChange::Created));
  EXPECT_TRUE(saw(dialog, WindowChange::Shown));
  seen.clear();
  EXPECT_TRUE(ClickControl(dialog, 10));
  SetDlgItemTextA(dialog, 10, "Other");
  windows::EnableWindow(box, false);
  windows::MoveWindow(box, 1, 2, 30, 10, true);
  EXPECT_TRUE(saw(box, WindowChange::State));
  EXPECT_TRUE(saw(box, WindowChange::Text));
  EXPECT_TRUE(saw(box, WindowChange::Enabled));
  EXPECT_TRUE(saw(box, WindowChange::Moved));
  seen.clear();
  // A style bit is reported as State, the same kind as the click above; the list was cleared so
  // that the click cannot satisfy the check.
  windows::SetWindowLong(box, windows::GWL_STYLE, windows::GetWindowLong(box, windows::GWL_STYLE) | windows::WS_GROUP);
  EXPECT_TRUE(saw(box, WindowChange::State));
  seen.clear();
  // A read is no change.
  IsDlgButtonChecked(dialog, 10);
  EXPECT_TRUE(seen.empty());
  // Destroying the dialog must report its child too. The observer has to stay installed until
  // then.
  windows::DestroyWindow(dialog);
  EXPECT_TRUE(saw(dialog, WindowChange::Destroyed));
  EXPECT_TRUE(saw(box, WindowChange::Destroyed));
  // The observer refers to seen, a local, so it is removed before the test returns.
  windows::SetWindowChangeObserver(nullptr);
}

}  // namespace
