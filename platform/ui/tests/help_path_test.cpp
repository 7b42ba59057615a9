// The application's help file path: the program's own by default, swapped
// and put back by whoever shows help of its own.
#include "platform/ui/help_path.h"

#include <gtest/gtest.h>

#include "platform/base/testing/temp_machine.h"
#include "platform/process/module.h"

using namespace qk;

TEST(HelpPath, DefaultsToTheProgramsPathAndSwapsBack) {
  testkit::TempDir dir("qk-help");
  testkit::UseFreshMachine(dir.Path());
  process::SetProgramWindowsName("QKCpl.exe");
  const std::string own = ui::HelpFilePath();
  EXPECT_EQ(own, "C:\\Pelmor\\QKCpl.HLP");

  EXPECT_EQ(ui::SetHelpFilePath("NSGWizard.hlp"), own);
  EXPECT_EQ(ui::HelpFilePath(), "NSGWizard.hlp");
  EXPECT_EQ(ui::SetHelpFilePath(own), "NSGWizard.hlp");
  EXPECT_EQ(ui::HelpFilePath(), own);
  process::SetProgramWindowsName("platform_ui_tests");
}
