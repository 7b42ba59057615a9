/*
 * Runs the control panel's dialogs, the configuration wizard and the search window on a temporary
 * machine without a person at the screen. A test first writes its scenario or builds its setup
 * data, then installs a dialog user, a callback that types and presses buttons once a dialog is
 * shown. DoModal blocks until that user or a worker ends the dialog, so the user must be set
 * before it. Outcomes are read from the return value, the CSetupInfo that the dialog changed, and
 * the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QKConfigWizard.h"
#include "QKInstall.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/sync/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/propsheet.h"

namespace {

using namespace qkinstall;
namespace fs = std::filesystem;

// The dialog user and the clock scale are set outside the fixture object, so TearDown puts them
// back for the next test. The clock runs at scale 100 by default here to shorten scripted waits.
class ControlPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    qk::testkit::UseFreshMachine(m_dir.Path());
    qk::sync::Clock::SetScale(100);
  }
  void TearDown() override {
    qk::ui::ResetDialogUser();
    qk::sync::Clock::SetScale(1);
  }
  // Overwrites the file, so each call replaces the whole scenario and adds nothing to the last
  // one. The temporary stream closes at the end of the statement, before a dialog reads the file.
  void Scenario(const std::string& text) {
    fs::create_directories(m_dir.Path() / "devices");
    std::ofstream(m_dir.Path() / "devices/QKInstall.ini") << text;
  }
  std::string Log() const {
    std::ifstream in(m_dir.Path() / "devices/QKInstall.log");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  qk::testkit::TempDir m_dir{"qk-cpl"};
};

TEST_F(ControlPanel, TheLeaveProgressEndsWithItsResultOrZeroOnCancel) {
  struct Case {
    const char* scenario;
    bool cancel;
    std::intptr_t result;
  };
  // The last case gives the worker 600 seconds, so the Escape comes first and the 0 is from the
  // cancel, not from the worker.
  const Case cases[] = {{"", false, 1}, {"LeaveResult=0\nLeaveSeconds=1\n", false, 0}, {"LeaveSeconds=600\n", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scenario(c.scenario);
    qk::ui::SetDialogUser([&](qk::windows::HWND dialog, const qk::ui::DialogTemplate&) {
      if (c.cancel) qk::ui::PressEscape(dialog);
      return true;  // otherwise the worker ends it
    });
    CLeaveProgressDlg leave(nullptr, nullptr);
    ASSERT_TRUE(leave.CreateThreads());
    EXPECT_EQ(leave.DoModal(), c.result);
    EXPECT_EQ(leave.GetLdcPushStatus(), 0u);
  }
  // A dialog that is never shown can still report the push status. The log line checked afterwards
  // was left by the first case above.
  Scenario("LdcPushStatus=0xE6660023\n");
  EXPECT_EQ(CLeaveProgressDlg(nullptr, nullptr).GetLdcPushStatus(), 0xE6660023u);
  EXPECT_NE(Log().find("CLeaveProgressDlg result=1\n"), std::string::npos);
}

// The list shows megabytes while the record holds bytes: 300 typed on the page is stored as
// 314572800.
TEST_F(ControlPanel, TheContributionSheetStoresSizesAndSelection) {
  CSetupInfo info(nullptr, INSTALL_JOIN);
  ASSERT_EQ(info.GetDriveMap().size(), 1u);  // C:, the pooled P: left out
  qk::ui::SetDialogUser([](qk::windows::HWND shown, const qk::ui::DialogTemplate&) {
    // The user may be handed the sheet or its page.
    auto page = reinterpret_cast<qk::windows::HWND>(
        qk::windows::SendMessage(shown, qk::PSM_GETCURRENTPAGEHWND, 0, 0));
    if (!page) page = shown;
    // The list and the edit box belong to the page, but Enter has to go to the sheet around it.
    const qk::windows::HWND sheet = qk::windows::GetParent(page);
    EXPECT_EQ(qk::ui::ListItems(page, 6021), std::vector<std::string>{"C: 100 MB"});
    qk::ui::TypeText(page, 6022, "300");
    qk::ui::PressEnter(sheet);
    return true;
  });
  CCustomLDCDlg sheet(521, nullptr, 0);
  sheet.SetData(&info, 0, 1, nullptr);
  sheet.AddPages();
  EXPECT_EQ(sheet.DoModal(), qk::IDOK);
  EXPECT_EQ(info.GetDriveMap().at("C:\\").size, 300u * 1048576u);
  EXPECT_TRUE(info.GetDriveMap().at("C:\\").selected);
}

}  // namespace

namespace {

// Runs the same wizard twice, once through to Finish and once cancelled on the first page, to tell
// the two results apart.
TEST_F(ControlPanel, TheWizardRunModallyAnswersCompletedOnlyAfterFinish) {
  struct Case {
    bool finish;
    std::intptr_t result;
  };
  for (const Case c : {Case{true, kWizardCompleted}, Case{false, qk::IDCANCEL}}) {
    SCOPED_TRACE(c.finish);
    CSetupInfo info(nullptr, INSTALL_JOIN);
    CCWDCloudWatch watch;
    qk::ui::SetDialogUser([&](qk::windows::HWND shown, const qk::ui::DialogTemplate&) {
      // Only a sheet answers this message with its page. A null answer means that the page itself
      // was shown, and its parent is the sheet.
      auto page = reinterpret_cast<qk::windows::HWND>(qk::windows::SendMessage(shown, qk::PSM_GETCURRENTPAGEHWND, 0, 0));
      const qk::windows::HWND sheet = page ? shown : qk::windows::GetParent(shown);
      if (!c.finish) {
        qk::windows::PostMessage(sheet, qk::PSM_PRESSBUTTON, qk::PSBTN_CANCEL, 0);
        return true;
      }
      qk::ui::TypeText(page ? page : shown, 6013, "Office");
      // The presses are posted, not sent, so they wait in the queue until this callback has
      // returned and are then handled in order, after the name was typed.
      qk::windows::PostMessage(sheet, qk::PSM_PRESSBUTTON, qk::PSBTN_NEXT, 0);
      qk::windows::PostMessage(sheet, qk::PSM_PRESSBUTTON, qk::PSBTN_NEXT, 0);
      qk::windows::PostMessage(sheet, qk::PSM_PRESSBUTTON, qk::PSBTN_FINISH, 0);
      qk::ui::ResetDialogUser();
      return true;
    });
    CCONWizard wizard(501, nullptr, 0);
    wizard.ClearHelp();
    wizard.SetOption(0);
    wizard.SetSetupInfo(&info);
    wizard.SetCloudWatch(&watch);
    EXPECT_EQ(wizard.DoModal(), c.result);
    if (c.finish) {
      EXPECT_EQ(info.GetPoolName(), "Office");
      EXPECT_TRUE(info.GetCreateNetwork());  // no pool heard: a new one
    }
  }
}

}  // namespace

namespace {

TEST_F(ControlPanel, TheSearchWindowCountsClockSecondsAndFills) {
  // Back to scale 1, so that the steps below move the count and not the time spent waiting.
  qk::sync::Clock::SetScale(1);
  CSearchCompDlg search;
  search.EnableTitlebar(1);
  search.SetText(525);
  ASSERT_TRUE(search.Construct(nullptr));
  char text[128] = "";
  qk::GetDlgItemTextA(search.GetSafeHwnd(), 2001, text, sizeof text);
  EXPECT_STREQ(text, "Searching for Pelmor pools on the network...");
  search.SetProgressMax(30, 1);
  const qk::windows::HWND bar = qk::GetDlgItem(search.GetSafeHwnd(), 2002);
  auto position = [&] { return qk::windows::SendMessage(bar, qk::PBM_GETPOS, 0, 0); };
  EXPECT_EQ(position(), 0);
  // Three clock seconds, each let through the thread's messages.
  for (int second = 1; second <= 3; ++second) {
    qk::sync::Clock::Step(1000);
    qk::windows::MSG msg;
    // The bar moves only while messages are dispatched. The limit of 200 rounds lets a stuck bar
    // fail the check below where it would otherwise hang the test.
    for (int i = 0; i < 200 && position() < second; ++i) {
      while (qk::windows::PeekMessage(&msg)) qk::windows::DispatchMessage(msg);
      qk::sync::Clock::Sleep(1);
    }
    EXPECT_EQ(position(), second);
  }
  // Done jumps to the maximum set above, from 3 straight to 30.
  search.SetProgressDone();
  EXPECT_EQ(position(), 30);
}

}  // namespace
