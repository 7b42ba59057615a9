// The command history kept in a combo box of the dialog layer.
#include <gtest/gtest.h>

#include "diagnostics/probes/VexoDlg/History.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/ui/dialog.h"

using namespace qk;

namespace {

// Feeds commands one by one to a combo box and reads its list back after each. A command goes to
// the top, an entry that differs only in case is replaced by it, and the oldest entry falls off
// beyond fifty.
TEST(HistoryTest, NewestFirstOneSpellingAndAtMostFifty) {
  testkit::TempDir root("vexodlg-history");
  testkit::UseFreshMachine(root.Path());
  ui::DialogTemplate t;
  t.caption = "History";
  ui::ControlTemplate combo;
  combo.id = 1001;
  combo.kind = ui::ControlKind::ComboBox;
  combo.className = "ComboBox";
  combo.style = DWORD{CBS_DROPDOWN} | windows::WS_CHILD | windows::WS_VISIBLE;
  // The combo must be in the template before the dialog is created from it.
  t.controls.push_back(combo);
  HWND dialog = CreateDialogIndirectParamA(nullptr, t, nullptr, {}, 0);
  ASSERT_TRUE(dialog);
  HWND box = GetDlgItem(dialog, 1001);

  // The steps build on one another: each list is what remains after all commands so far.
  struct Step {
    const char* command;
    std::vector<std::string> after;
  } steps[] = {
      {"echo one", {"echo one"}},
      {"echo two", {"echo two", "echo one"}},
      {"ECHO ONE", {"ECHO ONE", "echo two"}},  // the newer spelling, moved up
      {"echo two", {"echo two", "ECHO ONE"}},
      {"echo two", {"echo two", "ECHO ONE"}},
  };
  for (const auto& s : steps) {
    vexo::RememberCommand(box, s.command);
    EXPECT_EQ(ui::ListItems(dialog, 1001), s.after) << s.command;
  }
  // Two entries are left from the steps, so "cmd 47" brings the list to 50 and "cmd 48" is one too
  // many.
  for (int i = 0; i < 49; ++i) vexo::RememberCommand(box, "cmd " + std::to_string(i));
  auto items = ui::ListItems(dialog, 1001);
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items.front(), "cmd 48");
  EXPECT_EQ(items.back(), "echo two");  // the 51st command dropped "ECHO ONE"
  windows::DestroyWindow(dialog);
}

}  // namespace
