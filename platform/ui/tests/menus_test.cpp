/*
 * Checks menus loaded from registered resources, as a window's menu bar and system menu and then
 * as popups. Chosen commands arrive at the owner window, whose procedure records them, so one list
 * shows what got through. Popups leave a second trail, since the journal tells who answered each.
 * The fixture registers the templates and creates the owner before a test chooses anything.
 */
#include "platform/ui/menus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/journal.h"
#include "platform/ui/tests/ui_member.h"

using namespace qk;
using namespace qk::ui;

namespace {

constexpr UINT kSave = 40001, kExit = 40002, kCopy = 40003, kSelectAll = 40004;

// Menu 200 is a bar with two submenus. Menu 201 wraps the Copy and Select All pair in one untitled
// submenu, because the popup test fetches its popup as submenu 0 of a loaded menu.
void RegisterSampleMenus() {
  ResourceScript s;
  s.menus.push_back(MenuTemplate{
      200,
      {MenuItemTemplate{"&File", 0, MF_POPUP, {{"&Save", kSave, 0}, {"", 0, MF_SEPARATOR}, {"E&xit", kExit, 0}}},
       MenuItemTemplate{"&Edit", 0, MF_POPUP, {{"&Copy", kCopy, MF_GRAYED}, {"Select &All", kSelectAll, 0}}}}});
  s.menus.push_back(MenuTemplate{201, {MenuItemTemplate{"", 0, MF_POPUP, {{"&Copy", kCopy, MF_GRAYED}, {"Select &All", kSelectAll, 0}}}}});
  RegisterResources(s);
}

class Menus : public testkit::UiMemberTest {
 protected:
  Menus() : UiMemberTest([] {
    ResetDialogUser();
    SetPopupUser(nullptr);
  }) {}
  void SetUp() override {
    UiMemberTest::SetUp();
    RegisterSampleMenus();
    windows::RegisterWindowClass("MenuOwner");
    m_window = windows::CreateWindow("MenuOwner", "Owner", [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == windows::WM_COMMAND || m == windows::WM_SYSCOMMAND) commands.emplace_back(m, static_cast<UINT>(w));
      // System commands stop here, so choosing Minimize is recorded without the default procedure
      // acting on it.
      return m == windows::WM_SYSCOMMAND ? 0 : windows::DefWindowProc(h, m, w, l);
    });
  }
  void TearDown() override {
    windows::DestroyWindow(m_window);
    UiMemberTest::TearDown();
  }
  void Pump() {
    windows::MSG msg;
    while (windows::PeekMessage(&msg)) windows::DispatchMessage(msg);
  }
  HWND m_window = nullptr;
  std::vector<std::pair<UINT, UINT>> commands;
};

}  // namespace

TEST_F(Menus, ItemsStatesAndChoices) {
  HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(200));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(299)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  ASSERT_TRUE(SetMenu(m_window, menu));
  EXPECT_EQ(GetMenu(m_window), menu);
  HMENU edit = GetSubMenu(menu, 1);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetMenuItemCount(edit), 2);
  EXPECT_EQ(GetMenuItemID(edit, 1), kSelectAll);
  EXPECT_EQ(GetMenuItemID(menu, 0), 0xFFFFFFFFu);  // a submenu

  // A greyed item cannot be chosen; the previous state comes back.
  EXPECT_FALSE(ChooseMenuItem(m_window, kCopy));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The return value is the state before the call, so the second call reports the enabled state
  // left by the first. Copy ends greyed again, which the summary at the end relies on. The search
  // starts at the bar yet finds an item inside Edit.
  EXPECT_EQ(EnableMenuItem(menu, kCopy, MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
  EXPECT_EQ(EnableMenuItem(menu, kCopy, MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
  EXPECT_EQ(EnableMenuItem(menu, 999, MF_GRAYED), -1);
  EXPECT_EQ(CheckMenuItem(menu, kSave, MF_CHECKED), 0u);
  EXPECT_EQ(CheckMenuItem(menu, kSave, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  // Only the popup bit is compared, so other bits in the returned state do not matter.
  EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION) & MF_POPUP, static_cast<UINT>(MF_POPUP));
  EXPECT_FALSE(ChooseMenuItem(m_window, 999));
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  EXPECT_TRUE(ChooseMenuItem(m_window, kExit));

  // A greyed Close of the system menu refuses closing.
  HMENU system = GetSystemMenu(m_window, FALSE);
  EXPECT_EQ(GetSystemMenu(m_window, FALSE), system);
  EnableMenuItem(system, SC_CLOSE, MF_GRAYED);
  EXPECT_FALSE(ChooseSystemMenuItem(m_window, SC_CLOSE));
  EXPECT_TRUE(ChooseSystemMenuItem(m_window, SC_MINIMIZE));
  // The greyed Copy, the unknown 999 and the greyed Close left no entry.
  EXPECT_EQ(commands, (std::vector<std::pair<UINT, UINT>>{{windows::WM_COMMAND, kExit},
                                                           {windows::WM_SYSCOMMAND, SC_MINIMIZE}}));
  EXPECT_EQ(MenuSummary(edit), "40003:&Copy grayed\n40004:Select &All");
}

TEST_F(Menus, PopupsAreAnsweredByTestThenScriptAndJournalled) {
  HMENU popup = GetSubMenu(LoadMenuA(nullptr, MAKEINTRESOURCEA(201)), 0);
  ASSERT_NE(popup, nullptr);
  // Nobody: nothing is chosen.
  EXPECT_FALSE(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 0, 0, 0, m_window, nullptr));
  std::string path = (m_dir / "popup.txt").string();
  // The first block serves one popup only; the second has no limit and takes over after it.
  std::ofstream(path) << "popup times 1\n  choose 40004\nend\npopup\n  choose 40003\nend\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  EXPECT_TRUE(TrackPopupMenu(popup, 0, 0, 0, 0, m_window, nullptr));
  // The second block picks the greyed Copy: nothing happens.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, m_window, nullptr), 0);
  SetPopupUser([](HMENU, HWND) { return std::optional<UINT>(kSelectAll); });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, m_window, nullptr), static_cast<BOOL>(kSelectAll));
  // Without TPM_RETURNCMD the choice goes to the owner as WM_COMMAND; with it the id is only
  // returned. Emptying the queue first makes sure a stray second message would show in the list.
  Pump();
  EXPECT_EQ(commands, (std::vector<std::pair<UINT, UINT>>{{windows::WM_COMMAND, kSelectAll}}));
  std::vector<std::string> seen;
  for (const auto& r : ReadJournal())
    if (r.kind == "menu") seen.push_back(r.source + " " + std::to_string(r.answer));
  // A popup nobody answers is journalled as default, but a script block whose pick is greyed still
  // counts as the source, with answer 0.
  EXPECT_EQ(seen, (std::vector<std::string>{"default 0", "script 40004", "script 0", "test 40004"}));
  EXPECT_EQ(ReadJournal().back().text, "40003:&Copy grayed\n40004:Select &All");
}
