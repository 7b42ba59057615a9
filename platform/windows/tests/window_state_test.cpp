/*
 * Checks the state a window carries: styles and words, handlers, focus, placement, parents, shape
 * and icons. The tests share one machine directory and one window class, set up once for the
 * suite. Apart from one frame with its own handler, the windows come from a recorder that notes
 * messages and passes them on. No test here runs a message loop: the messages arrive inside the
 * calls that cause them, so a record can be compared right after a call.
 */
#include "platform/windows/window_state.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"

using namespace qk::windows;

namespace {

struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class WindowState : public ::testing::Test {
 protected:
  // Runs once for the suite, because a class name can be registered only once. The machine
  // directory has to be in place before windows are made.
  static void SetUpTestSuite() {
    root_ = std::make_unique<qk::testkit::TempDir>("qk-winstate");
    qk::testkit::UseFreshMachine(root_->Path());
    RegisterWindowClass("StateWindow");
  }
  static void TearDownTestSuite() { root_.reset(); }

  // The handler keeps a reference to seen, so the vector has to outlive the window.
  HWND Recorder(std::vector<Seen>& seen, HWND parent = nullptr) {
    return CreateWindow("StateWindow", "w",
                        [&seen](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                          // Creation and destruction are left out, so that the expected lists hold
                          // just what a test's own calls cause.
                          if (m != WM_CREATE && m != WM_DESTROY) seen.push_back({m, w, l});
                          return DefWindowProc(h, m, w, l);
                        },
                        parent);
  }
  static std::unique_ptr<qk::testkit::TempDir> root_;
};
std::unique_ptr<qk::testkit::TempDir> WindowState::root_;

}  // namespace

TEST_F(WindowState, LongsKeepStylesAndWordsAndReportTheState) {
  std::vector<Seen> seen;
  HWND w = Recorder(seen);
  EXPECT_EQ(SetWindowLong(w, GWL_STYLE, WS_CAPTION | WS_VISIBLE), 0);
  // The style word shows the window's state, not what was written.
  EXPECT_EQ(GetWindowLong(w, GWL_STYLE), static_cast<LONG_PTR>(WS_CAPTION));
  ShowWindow(w, SW_SHOW);
  EnableWindow(w, false);
  EXPECT_EQ(GetWindowLong(w, GWL_STYLE), static_cast<LONG_PTR>(WS_CAPTION | WS_VISIBLE | WS_DISABLED));
  // The first write answers the initial 0 and the second answers the first value. GWL_USERDATA,
  // for example, answers 0, then -7, and ends at -6.
  struct Case {
    int index;
    LONG_PTR value;
  } cases[] = {{GWL_EXSTYLE, 0x200}, {GWL_USERDATA, -7}, {GWL_ID, 1001}, {0, 12325}, {8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(SetWindowLong(w, c.index, c.value), 0);
    EXPECT_EQ(SetWindowLong(w, c.index, c.value + 1), c.value);
    EXPECT_EQ(GetWindowLong(w, c.index), c.value + 1);
  }
  DestroyWindow(w);
  // 0 can also be a stored value, so it is the last error, cleared here first, that tells a dead
  // window from an empty word.
  qk::SetLastError(0);
  EXPECT_EQ(GetWindowLong(w, GWL_USERDATA), 0);
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowState, SubclassSeesFirstAndPassesOn) {
  std::vector<Seen> seen;
  HWND w = Recorder(seen);
  std::vector<UINT> sub;
  // The handler refers to old by reference, and old gets its value when SubclassWindow returns; no
  // message may be passed on before that.
  WindowProc old = SubclassWindow(w, [&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    sub.push_back(m);
    if (m == WM_USER + 1) return 99;  // kept from the window
    return CallWindowProc(old, h, m, wp, lp);
  });
  EXPECT_EQ(SendMessage(w, WM_USER + 1, 0, 0), 99);
  SendMessage(w, WM_USER + 2, 5, 0);
  EXPECT_EQ(sub, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  // The first message stopped at the subclass with 99, so the window's own handler saw just the
  // second.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_USER + 2u);
  DestroyWindow(w);
}

TEST_F(WindowState, EnablingSendsWmEnableOnceAndTakesTheFocusAway) {
  std::vector<Seen> seen;
  HWND w = Recorder(seen);
  SetFocus(w);
  seen.clear();
  EXPECT_FALSE(EnableWindow(w, true));  // was enabled: no message
  EXPECT_TRUE(seen.empty());
  // EnableWindow answers whether the window was disabled before the call: false for this first
  // disabling, true for the repeated one and for the enabling after it.
  EXPECT_FALSE(EnableWindow(w, false));
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_TRUE(EnableWindow(w, false));  // already disabled
  EXPECT_TRUE(EnableWindow(w, true));
  std::vector<UINT> messages;
  for (auto& s : seen) messages.push_back(s.message);
  // Disabling takes the focus away before it sends WM_ENABLE with 0, the repeated disabling sends
  // nothing, and enabling sends WM_ENABLE with 1.
  EXPECT_EQ(messages, (std::vector<UINT>{WM_KILLFOCUS, WM_ENABLE, WM_ENABLE}));
  EXPECT_EQ(seen[1].wParam, 0u);
  EXPECT_EQ(seen[2].wParam, 1u);
  DestroyWindow(w);
}

TEST_F(WindowState, FocusIsPerThreadAndMovesWithMessages) {
  std::vector<Seen> a, b;
  HWND wa = Recorder(a), wb = Recorder(b);
  EXPECT_EQ(SetFocus(wa), nullptr);
  EXPECT_EQ(SetFocus(wb), wa);
  EXPECT_EQ(GetFocus(), wb);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].message, WM_SETFOCUS);
  EXPECT_EQ(a[1].message, WM_KILLFOCUS);
  // Each focus message names the other window: WM_KILLFOCUS the one that gains the focus,
  // WM_SETFOCUS the one that loses it.
  EXPECT_EQ(a[1].wParam, reinterpret_cast<WPARAM>(wb));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].wParam, reinterpret_cast<WPARAM>(wa));
  // Another thread has a focus of its own.
  std::async(std::launch::async, [] { EXPECT_EQ(GetFocus(), nullptr); }).get();
  DestroyWindow(wb);
  EXPECT_EQ(GetFocus(), nullptr);  // a destroyed window keeps no focus
  DestroyWindow(wa);
}

TEST_F(WindowState, MovingReportsSizeAndPlace) {
  std::vector<Seen> seen;
  HWND w = Recorder(seen);
  ASSERT_TRUE(MoveWindow(w, 10, 20, 300, 200));
  RECT r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 10);
  // MoveWindow takes a width and a height while the rectangle holds edges: 20 + 200 = 220.
  EXPECT_EQ(r.bottom, 220);
  ASSERT_TRUE(GetClientRect(w, &r));
  // The client area starts at 0, 0 and here is as wide as the whole window.
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.top, 0);
  ASSERT_EQ(seen.size(), 3u);  // a new size is asked of a top-level window first
  EXPECT_EQ(seen[0].message, WM_GETMINMAXINFO);
  EXPECT_EQ(seen[1].message, WM_MOVE);
  EXPECT_EQ(seen[2].message, WM_SIZE);
  EXPECT_EQ(seen[2].lParam, MAKELPARAM(300, 200));
  seen.clear();
  MoveWindow(w, 11, 20, 300, 200);  // same size: only the move
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_MOVE);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
  DestroyWindow(w);
}

TEST_F(WindowState, ParentsAndChildren) {
  std::vector<Seen> seen;
  HWND top = Recorder(seen), other = Recorder(seen);
  HWND c1 = Recorder(seen, top), c2 = Recorder(seen, top);
  HWND grand = Recorder(seen, c1);
  EXPECT_EQ(ChildWindows(top), (std::vector<HWND>{c1, c2}));
  EXPECT_TRUE(IsChild(top, grand));
  EXPECT_FALSE(IsChild(other, grand));
  // SetParent answers the former parent. The move also decides which windows survive the
  // destruction of top below.
  EXPECT_EQ(SetParent(c2, other), top);
  EXPECT_EQ(GetParent(c2), other);
  EXPECT_EQ(ChildWindows(top), (std::vector<HWND>{c1}));
  qk::SetLastError(0);
  EXPECT_EQ(SetParent(top, grand), nullptr);  // would make a cycle
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetParent(top), nullptr);
  DestroyWindow(top);
  // Destruction goes down the whole tree, top to c1 to grand, while c2 now belongs to other and
  // stays.
  EXPECT_FALSE(IsWindow(grand));
  EXPECT_TRUE(IsWindow(c2));
  DestroyWindow(other);
  EXPECT_FALSE(IsWindow(c2));
}

TEST_F(WindowState, ShapesAndTheForegroundWindow) {
  std::vector<Seen> a, b;
  HWND wa = Recorder(a), wb = Recorder(b);
  HWND child = Recorder(b, wb);
  ShowWindow(wa, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(wa));
  // Being minimized and being visible are separate states.
  EXPECT_TRUE(IsWindowVisible(wa));
  ShowWindow(wa, SW_MAXIMIZE);
  EXPECT_FALSE(IsIconic(wa));
  EXPECT_TRUE(IsZoomed(wa));
  ShowWindow(wa, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(wa));
  std::vector<WPARAM> sizes;
  for (auto& s : a)
    if (s.message == WM_SIZE) sizes.push_back(s.wParam);
  // One WM_SIZE for each change of shape: 1 for minimized, 2 for maximized, 0 for restored.
  EXPECT_EQ(sizes, (std::vector<WPARAM>{1, 2, 0}));

  a.clear();
  b.clear();
  EXPECT_TRUE(SetForegroundWindow(wa));
  EXPECT_TRUE(SetForegroundWindow(child));  // its top-level window comes forward
  EXPECT_EQ(GetForegroundWindow(), wb);
  std::vector<std::pair<UINT, WPARAM>> seenA, seenB;
  for (auto& s : a) seenA.emplace_back(s.message, s.wParam);
  for (auto& s : b) seenB.emplace_back(s.message, s.wParam);
  EXPECT_EQ(seenA, (std::vector<std::pair<UINT, WPARAM>>{
                       {WM_NCACTIVATE, 1}, {WM_ACTIVATE, WA_ACTIVE}, {WM_NCACTIVATE, 0}, {WM_ACTIVATE, WA_INACTIVE}}));
  // wb and its child record into the same vector, so two entries in all show that just one of them
  // was told.
  EXPECT_EQ(seenB, (std::vector<std::pair<UINT, WPARAM>>{{WM_NCACTIVATE, 1}, {WM_ACTIVATE, WA_ACTIVE}}));
  DestroyWindow(wb);
  // The foreground is left empty; it does not fall back to wa.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  DestroyWindow(wa);
}

TEST_F(WindowState, PositionsOrderCentringAndHitTests) {
  std::vector<Seen> seen;
  HWND top = Recorder(seen);
  MoveWindow(top, 0, 0, 200, 100);
  HWND left = Recorder(seen, top), right = Recorder(seen, top);
  MoveWindow(left, 0, 0, 100, 100);
  MoveWindow(right, 100, 0, 100, 100);
  // The two flags make the call ignore the zeros given for place and size; without SWP_NOSIZE the
  // window would lose its 200 by 100.
  ASSERT_TRUE(SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
  EXPECT_TRUE(GetWindowLong(top, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(top));
  RECT r;
  GetWindowRect(top, &r);
  EXPECT_EQ(r.right, 200);  // the size stayed
  SetWindowPos(top, HWND_NOTOPMOST, 50, 60, 0, 0, SWP_NOSIZE);
  EXPECT_FALSE(GetWindowLong(top, GWL_EXSTYLE) & WS_EX_TOPMOST);
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 50);
  // Only the size is kept this time, so the bottom edge is 60 + 100 = 160.
  EXPECT_EQ(r.bottom, 160);
  ASSERT_TRUE(CenterWindow(top));  // no parent: the screen
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, (1024 - 200) / 2);
  EXPECT_EQ(r.top, (768 - 100) / 2);
  // Right and bottom edges do not belong to a window: 99 is the last row of the 100, and x = 200
  // already lies outside the parent, which gives null.
  struct Hit {
    POINT p;
    HWND expected;
  } hits[] = {{{10, 10}, left}, {{150, 99}, right}, {{200, 10}, nullptr}, {{-1, 5}, nullptr}};
  for (const auto& h : hits) EXPECT_EQ(ChildWindowFromPoint(top, h.p), h.expected);
  DestroyWindow(right);
  // The point is inside the parent but over no child now, so the parent itself is the answer.
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{150, 50}), top);
  HWND desktop = GetDesktopWindow();
  EXPECT_EQ(GetDesktopWindow(), desktop);
  ASSERT_TRUE(GetClientRect(desktop, &r));
  EXPECT_EQ(r.right, 1024);
  DestroyWindow(top);
}

// A top-level window may narrow its sizes; children are not asked.
TEST_F(WindowState, ATopLevelWindowKeepsItsSizeWithinWhatItAnswers) {
  HWND frame = CreateWindow("StateWindow", "frame", [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_GETMINMAXINFO) {
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      // The limits arrive already filled in, with the screen's width as the maximized width; the
      // handler changes just the ones it cares about.
      EXPECT_EQ(limits->ptMaxSize.x, 1024);
      limits->ptMinTrackSize = {200, 100};
      limits->ptMaxTrackSize = {600, 400};
      return 0;
    }
    return DefWindowProc(h, m, w, l);
  });
  std::vector<Seen> seen;
  HWND child = Recorder(seen, frame);
  struct Case {
    int cx, cy, wantCx, wantCy;
  };
  // 50 by 50 is raised to the minimum, 300 by 300 lies within the limits and passes unchanged, and
  // 900 by 900 is cut to the maximum.
  for (const Case& c : {Case{50, 50, 200, 100}, Case{300, 300, 300, 300}, Case{900, 900, 600, 400}}) {
    ASSERT_TRUE(MoveWindow(frame, 0, 0, c.cx, c.cy));
    RECT r;
    GetWindowRect(frame, &r);
    EXPECT_EQ(r.right - r.left, c.wantCx);
    EXPECT_EQ(r.bottom - r.top, c.wantCy);
  }
  ASSERT_TRUE(MoveWindow(child, 0, 0, 5, 5));
  for (const auto& s : seen) EXPECT_NE(s.message, static_cast<UINT>(WM_GETMINMAXINFO));
  DestroyWindow(frame);
}

// The two icons are kept apart; setting one answers the one it replaces.
TEST_F(WindowState, AWindowKeepsItsBigAndSmallIcons) {
  std::vector<Seen> seen;
  HWND w = Recorder(seen);
  EXPECT_EQ(SendMessage(w, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_EQ(SendMessage(w, WM_SETICON, ICON_BIG, 0x104), 0);
  EXPECT_EQ(SendMessage(w, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_EQ(SendMessage(w, WM_SETICON, ICON_SMALL, 0x16), 0);
  EXPECT_EQ(SendMessage(w, WM_SETICON, ICON_BIG, 0x105), 0x104);
  EXPECT_EQ(SendMessage(w, WM_GETICON, ICON_BIG, 0), 0x105);
  EXPECT_EQ(SendMessage(w, WM_GETICON, ICON_SMALL, 0), 0x16);
  // An unknown icon kind answers 0 instead of one of the two stored icons.
  EXPECT_EQ(SendMessage(w, WM_GETICON, 7, 0), 0);
  DestroyWindow(w);
}
