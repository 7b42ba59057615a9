/*
 * Checks that a registered window class can be read back unchanged, that windows made from it get
 * its procedure, style, default size and menu, and that bad records fail with the right error. A
 * counting window procedure shared by the tests shows whether creation and later messages reach
 * the class's own code.
 */
#include "platform/ui/window_class.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/error.h"
#include "platform/ui/tests/ui_member.h"

using namespace qk;

namespace {

int g_created = 0;

// Counts creations and answers WM_USER with a value of its own, so a result of 42 proves the
// message got here and not just to the default procedure.
windows::LRESULT CountingProc(HWND hwnd, windows::UINT message, windows::WPARAM wParam, windows::LPARAM lParam) {
  if (message == windows::WM_CREATE) ++g_created;
  if (message == windows::WM_USER) return 42;
  return windows::DefWindowProc(hwnd, message, wParam, lParam);
}

class WindowClassTest : public testkit::UiMemberTest {
 protected:
  // These tests install no answer handlers, so the reset the base class asks for does nothing.
  WindowClassTest() : UiMemberTest([] {}) {}
};

TEST_F(WindowClassTest, TheRecordIsKeptAndTheWindowHasItsStyleSizeAndMenu) {
  ui::ResourceScript menus;
  menus.menus.push_back(ui::MenuTemplate{300, {ui::MenuItemTemplate{"&File", 1, 0}}});
  ui::RegisterResources(menus);

  struct Case {
    const char* className;
    const char* menuName;
    bool hasMenu;
  };
  const Case cases[] = {
      {"GenericAppClass", "GenericAppMenu", false},  // a name no menu has
      {"ClassWithMenu", MAKEINTRESOURCEA(300), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    // A menu name may be a number packed into the pointer, which must not be read as a string. The
    // local copy is made for real names only.
    std::string menuName = ResourceNumber(c.menuName) ? "" : c.menuName;
    WNDCLASSA wc;
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = CountingProc;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszMenuName = menuName.empty() ? c.menuName : menuName.c_str();
    wc.lpszClassName = c.className;
    ATOM atom = RegisterClassA(&wc);
    EXPECT_GE(atom, 0xC000);
    menuName = "changed";  // the platform keeps its own copy

    WNDCLASSA got;
    ASSERT_TRUE(GetClassInfoA(nullptr, c.className, &got));
    // CS_OWNDC is 0x20, CS_HREDRAW 2 and CS_VREDRAW 1, together 0x23.
    EXPECT_EQ(got.style, 0x23u);
    EXPECT_EQ(got.lpfnWndProc, &CountingProc);
    EXPECT_EQ(got.hIcon, wc.hIcon);
    EXPECT_EQ(got.hCursor, wc.hCursor);
    // COLOR_WINDOW is 5, and a system colour used as a class brush is stored plus one.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(got.hbrBackground), 6u);
    // A packed number is compared as a pointer, a real name by its characters.
    if (ResourceNumber(c.menuName))
      EXPECT_EQ(got.lpszMenuName, c.menuName);
    else
      EXPECT_STREQ(got.lpszMenuName, c.menuName);

    // Set back for each case, so the count below belongs to this window alone.
    g_created = 0;
    HWND h = CreateWindowA(c.className, "Generic Application",
                           WS_OVERLAPPEDWINDOW | windows::WS_HSCROLL | windows::WS_VSCROLL, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(windows::GetWindowText(h), "Generic Application");
    // WS_OVERLAPPEDWINDOW is 0x00CF0000 and the two scroll bars add 0x00300000. WS_VISIBLE is not
    // among them, so the window starts hidden.
    EXPECT_EQ(static_cast<DWORD>(windows::GetWindowLong(h, windows::GWL_STYLE)), 0x00FF0000u);
    EXPECT_FALSE(windows::IsWindowVisible(h));
    windows::RECT r;
    ASSERT_TRUE(windows::GetWindowRect(h, &r));
    EXPECT_EQ(r.right - r.left, kDefaultWindowWidth);
    EXPECT_EQ(r.bottom - r.top, kDefaultWindowHeight);
    // A menu name that matches no resource does not stop the creation; the window just has no
    // menu.
    EXPECT_EQ(GetMenu(h) != nullptr, c.hasMenu);
    EXPECT_EQ(windows::SendMessage(h, windows::WM_USER, 0, 0), 42);
    windows::DestroyWindow(h);
  }
}

TEST_F(WindowClassTest, BadRecordsAndNamesFailWithThePlatformsErrors) {
  WNDCLASSA wc;
  wc.lpszClassName = "NoProcedure";
  // The record has a name but no window procedure.
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegisterClassA(nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "TwiceClass";
  EXPECT_NE(RegisterClassA(&wc), 0);
  // Class names are compared without case, so this counts as the same class.
  wc.lpszClassName = "TWICECLASS";
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  WNDCLASSA got;
  EXPECT_FALSE(GetClassInfoA(nullptr, "NeverRegistered", &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
  EXPECT_FALSE(CreateWindowA("NeverRegistered", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

}  // namespace
