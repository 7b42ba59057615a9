// The application's help file path: the program's own by default, swapped
// and put back by whoever shows help of its own.
#include "platform/ui/help_path.h"

#include <gtest/gtest.h>

#include "platform/base/testing/temp_machine.h"
#include "platform/process/module.h"
#include "platform/ui/help.h"
#include "platform/ui/journal.h"

#include <tuple>
#include <vector>

using namespace qk;

TEST(HelpPath, DefaultsToTheProgramsPathAndSwapsBack) {
  testkit::TempDir dir("qk-help");
  testkit::UseFreshMachine(dir.Path());
  // The default path follows this name, with .HLP in place of .exe.
  process::SetProgramWindowsName("QKCpl.exe");
  const std::string own = ui::HelpFilePath();
  EXPECT_EQ(own, "C:\\Pelmor\\QKCpl.HLP");

  // Setting a path returns the one it replaces, which is what a caller needs to put it back. The
  // new path is kept as given, with no directory added.
  EXPECT_EQ(ui::SetHelpFilePath("NSGWizard.hlp"), own);
  EXPECT_EQ(ui::HelpFilePath(), "NSGWizard.hlp");
  EXPECT_EQ(ui::SetHelpFilePath(own), "NSGWizard.hlp");
  EXPECT_EQ(ui::HelpFilePath(), own);
  // Replaces the name set above, so that later tests do not run as QKCpl.exe.
  process::SetProgramWindowsName("platform_ui_tests");
}

// Help requests are journalled; the application's go to its help path.
TEST(HelpPath, HelpIsJournalledWithFileCommandAndTopic) {
  testkit::TempDir dir("qk-help");
  testkit::UseFreshMachine(dir.Path());
  const std::string own = ui::SetHelpFilePath("NSGWizard.hlp");
  EXPECT_TRUE(ui::ShowApplicationHelp(0x20042));
  // A file named in the call is journalled as such, whatever the application's own path is at that
  // moment.
  EXPECT_TRUE(WinHelpA(nullptr, "C:\\Pelmor\\QKCpl.HLP", HELP_FINDER, 0));
  EXPECT_TRUE(WinHelpA(nullptr, nullptr, HELP_QUIT, 0));
  EXPECT_FALSE(WinHelpA(nullptr, "", HELP_CONTEXT, 5));
  // The journal is read after the path is put back, yet the first entry must still show the path
  // in force when help was asked for.
  ui::SetHelpFilePath(own);
  std::vector<std::tuple<std::string, UINT, int>> seen;
  for (const auto& r : ui::ReadJournal())
    if (r.kind == "help") seen.emplace_back(r.caption, r.type, r.answer);
  // Four calls leave three entries, as the refused one is not journalled.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, UINT, int>>{{"NSGWizard.hlp", HELP_CONTEXT, 0x20042},
                                                                   {"C:\\Pelmor\\QKCpl.HLP", HELP_FINDER, 0},
                                                                   {"", HELP_QUIT, 0}}));
}
