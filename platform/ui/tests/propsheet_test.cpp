/*
 * Runs property sheets and wizards without a person and checks the exact order in which pages are
 * asked to appear, give way, apply, finish or cancel. Pages write each request to a shared log,
 * while a dialog user callback, a script or the built-in default plays the person and drives the
 * sheet. A page's answer decides where control goes next: it can refuse to leave, jump to another
 * page or keep the sheet open. The result of the sheet, the log and the journal are then compared.
 * Pages and their log must outlive the sheet that shows them.
 */
#include "platform/ui/propsheet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/ui/journal.h"
#include "platform/ui/tests/ui_member.h"
#include "platform/ui/messagebox.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::ui;

namespace {

// The scripts and journal checks below spell this id as plain 7026, so they must change together
// with it.
constexpr int kAddress = 7026;

// A page that logs what the sheet asks of it.
class LoggedPage : public PropertyPage {
 public:
  // The log is kept by reference, so one vector collects the entries of several pages in the order
  // they happen; it must outlive the page.
  LoggedPage(DialogTemplate t, std::vector<std::string>& log, DWORD buttons)
      : PropertyPage(std::move(t)), m_log(log), m_buttons(buttons) {}
  std::string Name() const { return Template().caption; }
  bool OnInitDialog() override {
    m_log.push_back(Name() + ".init");
    return true;
  }
  bool OnSetActive() override {
    m_log.push_back(Name() + ".set");
    // Buttons are chosen at each activation, since the sheet shares one set among its pages and
    // the previous page may have left another choice. A plain sheet has no such buttons.
    if (Sheet()->IsWizard()) Sheet()->SetWizardButtons(m_buttons);
    return allowSet;
  }
  bool OnKillActive() override {
    m_log.push_back(Name() + ".kill");
    return allowKill;
  }
  // The result steers the wizard: 0 goes to the next page, -1 stays, and another value is the
  // template id of the page to jump to.
  INT_PTR OnWizardNext() override {
    m_log.push_back(Name() + ".next");
    if (Template().id == 311) {
      char buf[64];
      // Only the Mail page checks its input. An empty field has no '@', so an unattended run is
      // refused here.
      GetDlgItemTextA(Handle(), kAddress, buf, sizeof buf);
      if (std::string(buf).find('@') == std::string::npos) return -1;  // refused
    }
    return jumpTo;
  }
  INT_PTR OnWizardBack() override {
    m_log.push_back(Name() + ".back");
    return 0;
  }
  bool OnWizardFinish() override {
    m_log.push_back(Name() + ".finish");
    return true;
  }
  bool OnApply() override {
    m_log.push_back(Name() + ".apply");
    // The entry is written before the base class runs, so the log shows the request whatever the
    // base answers.
    return PropertyPage::OnApply();
  }
  void OnCancel() override { m_log.push_back(Name() + ".cancel"); }
  bool OnMessage(UINT message, WPARAM wParam, LPARAM) override {
    // The notification code sits in the high word of wParam. Marking the page modified is what
    // enables Apply after typing; returning false lets normal handling go on.
    if (message == windows::WM_COMMAND && windows::HIWORD(wParam) == EN_CHANGE) SetModified();
    return false;
  }

  bool allowSet = true, allowKill = true;
  // Zero means the following page; a test sets a template id here to make Next jump.
  INT_PTR jumpTo = 0;

 private:
  std::vector<std::string>& m_log;
  DWORD m_buttons;
};

// The caption doubles as the prefix of log entries and as the name scripts match, while the id
// serves for jumps and for telling pages apart in callbacks.
DialogTemplate Page(int id, const char* caption, std::vector<ControlTemplate> controls = {}) {
  DialogTemplate t;
  t.id = id;
  t.caption = caption;
  t.controls = std::move(controls);
  return t;
}

class Sheets : public testkit::UiMemberTest {
 protected:
  Sheets() : UiMemberTest(ResetDialogUser) {}
  // Declared before the pages because they are built with a reference to it: members are
  // constructed in order and destroyed in reverse.
  std::vector<std::string> log;
  LoggedPage welcome{Page(312, "Welcome"), log, PSWIZB_NEXT};
  LoggedPage mail{Page(311, "Mail", {{kAddress, ControlKind::Edit, ""}}), log, PSWIZB_BACK | PSWIZB_NEXT};
  LoggedPage finish{Page(314, "Done"), log, PSWIZB_BACK | PSWIZB_FINISH};
};

}  // namespace

TEST_F(Sheets, UnattendedWizardStopsWhereAPageRefuses) {
  PropertySheet wizard("Wizard");
  wizard.SetWizardMode();
  wizard.AddPage(welcome);
  wizard.AddPage(mail);
  wizard.AddPage(finish);
  // With no user and no script, each page gets the default press. Welcome lets Next through, but
  // Mail's address is empty and its refusal ends the sheet as cancelled instead of asking forever.
  EXPECT_EQ(wizard.DoModal(), IDCANCEL);
  // Done has no entry at all, not even a cancel: a page is initialised when first shown, and
  // cancelling reaches only pages that were.
  std::vector<std::string> expected = {"Welcome.init", "Welcome.set", "Welcome.next", "Welcome.kill",
                                       "Mail.init",    "Mail.set",    "Mail.next",    "Welcome.cancel",
                                       "Mail.cancel"};
  EXPECT_EQ(log, expected);
  EXPECT_FALSE(mail.Handle());
}

TEST_F(Sheets, WizardRunsToFinishWithAUser) {
  SetDialogUser([&](HWND page, const DialogTemplate& shown) {
    if (shown.id == 311) {
      EXPECT_TRUE(TypeText(page, kAddress, "user@company"));
      // Back and forth once: the page comes up again.
      static bool once = false;
      // Mail has two turns. The first goes Back, and the second skips this block and falls through
      // to Enter, which presses Next.
      if (!once) {
        once = true;
        EXPECT_TRUE(ClickControl(welcome.Sheet()->Handle(), ID_WIZBACK));
        return true;
      }
    }
    if (shown.id == 314) {
      // Next has given way to Finish.
      EXPECT_FALSE(ClickControl(welcome.Sheet()->Handle(), ID_WIZNEXT));
    }
    return PressEnter(page);
  });
  PropertySheet wizard("Wizard");
  wizard.SetWizardMode();
  wizard.AddPage(welcome);
  wizard.AddPage(mail);
  wizard.AddPage(finish);
  EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
  // Welcome and Mail are activated twice but initialised once, so a page is kept when the wizard
  // leaves it. Back also asks Mail to give way, and Finish is reached without a kill of Done.
  std::vector<std::string> expected = {
      "Welcome.init", "Welcome.set", "Welcome.next", "Welcome.kill", "Mail.init",   "Mail.set",
      "Mail.back",    "Mail.kill",   "Welcome.set",  "Welcome.next", "Welcome.kill", "Mail.set",
      "Mail.next",    "Mail.kill",   "Done.init",    "Done.set",     "Done.finish"};
  EXPECT_EQ(log, expected);

  // Every page and the sheet are journalled when the sheet goes.
  std::vector<std::string> captions;
  for (const auto& r : ReadJournal())
    if (r.kind == "dialog") captions.push_back(r.caption);
  // The pages come in sheet order, with the sheet itself last.
  EXPECT_EQ(captions, (std::vector<std::string>{"Welcome", "Mail", "Done", "Wizard"}));
}

TEST_F(Sheets, NextCanJumpAndScriptsPlayPages) {
  std::string path = (m_dir / "user.txt").string();
  std::ofstream(path) << "dialog caption Mail\n  type 7026 a@b\nend\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  // The pages are added as Welcome, Done, Mail, so plain Next would show Done. The jump to 311
  // must skip it.
  welcome.jumpTo = 311;
  PropertySheet wizard("Wizard");
  wizard.SetWizardMode();
  wizard.AddPage(welcome);
  wizard.AddPage(finish);  // out of order: the jump finds Mail by its id
  wizard.AddPage(mail);
  EXPECT_EQ(wizard.DoModal(), IDCANCEL);  // Mail's Next goes past the last page: refused
  EXPECT_NE(std::find(log.begin(), log.end(), "Mail.set"), log.end());
  // Done was passed over both by the jump and by the refused step after Mail.
  EXPECT_EQ(std::find(log.begin(), log.end(), "Done.set"), log.end());
  bool scripted = false;
  for (const auto& r : ReadJournal())
    if (r.kind == "dialog" && r.caption == "Mail") {
      scripted = r.source == "script";
      EXPECT_NE(r.text.find("7026:a@b"), std::string::npos);
    }
  EXPECT_TRUE(scripted);
}

TEST_F(Sheets, SheetTabsApplyAndOk) {
  LoggedPage general{Page(401, "General", {{10, ControlKind::Edit, "x"}}), log, 0};
  LoggedPage disks{Page(402, "Disks"), log, 0};
  SetDialogUser([&](HWND page, const DialogTemplate& shown) {
    PropertySheet* sheet = general.Sheet();
    if (shown.id == 401) {
      HWND apply = GetDlgItem(sheet->Handle(), ID_APPLY_NOW);
      // Apply starts disabled and follows the page's state: typing raises EN_CHANGE, which marks
      // the page modified and enables it, and a successful Apply disables it again.
      EXPECT_FALSE(IsControlEnabled(apply));
      EXPECT_TRUE(TypeText(page, 10, "changed"));
      EXPECT_TRUE(IsControlEnabled(apply));
      EXPECT_TRUE(ClickControl(sheet->Handle(), ID_APPLY_NOW));
      EXPECT_FALSE(IsControlEnabled(apply));
      // A page that refuses to give way blocks the tab change, and the user's turn goes on with
      // the same page.
      general.allowKill = false;
      EXPECT_FALSE(sheet->SetActivePage(1));  // the page keeps the focus
      general.allowKill = true;
      EXPECT_TRUE(sheet->SetActivePage(1));
      return true;
    }
    return PressEnter(page);  // OK
  });
  PropertySheet sheet("Pelmor98 Properties");
  sheet.AddPage(general);
  sheet.AddPage(disks);
  EXPECT_EQ(sheet.DoModal(), IDOK);
  // General is asked to give way three times: for Apply, for the refused move and for the move
  // that works. OK asks only the active page, Disks, to give way, then applies both pages in sheet
  // order, so General applies twice.
  std::vector<std::string> expected = {"General.init",  "General.set", "General.kill", "General.apply",
                                       "General.kill",  "General.kill", "Disks.init",  "Disks.set",
                                       "Disks.kill",    "General.apply", "Disks.apply"};
  EXPECT_EQ(log, expected);
}

TEST_F(Sheets, PagesAreChildrenAndTalkToTheirSheetByMessages) {
  HWND sheetWindow = nullptr, parentOfPage = nullptr;
  LRESULT current = 0;
  SetDialogUser([&](HWND page, const DialogTemplate& shown) {
    // Other pages return false and are left to the default press.
    if (shown.id != 312) return false;
    parentOfPage = windows::GetParent(page);
    sheetWindow = welcome.Sheet()->Handle();
    // The current page is asked for while Welcome is in front, so a non-zero answer is its window.
    current = windows::SendMessage(parentOfPage, PSM_GETCURRENTPAGEHWND, 0, 0);
    // Buttons from the page's own code, as a page procedure sets them.
    windows::SendMessage(parentOfPage, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK);
    EXPECT_FALSE(IsControlEnabled(GetDlgItem(parentOfPage, ID_WIZNEXT)));
    // Sending a new set replaces the old one, so Next is offered again after the check that it was
    // disabled.
    windows::SendMessage(parentOfPage, PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
    // A jump by the page's template id, then a press that waits its turn.
    EXPECT_EQ(windows::SendMessage(parentOfPage, PSM_SETCURSELID, 0, 314), 1);
    windows::SendMessage(parentOfPage, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    // The sheet is still on Done here, so the Finish press sent just before has not ended it
    // inside this callback.
    EXPECT_EQ(finish.Sheet()->GetActivePage(), &finish);
    return true;
  });
  PropertySheet wizard("Wizard");
  wizard.SetWizardMode();
  wizard.AddPage(welcome);
  wizard.AddPage(mail);
  wizard.AddPage(finish);
  EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
  EXPECT_EQ(parentOfPage, sheetWindow);
  EXPECT_NE(current, 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Done.finish"), 1);
  // The jump went from Welcome to Done by id, so Mail between them was never activated.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Mail.set"), 0);
}

TEST_F(Sheets, EndSheetFromAWorkerEndsTheLoopAtOnce) {
  std::thread worker;
  SetDialogUser([&](HWND, const DialogTemplate& shown) {
    if (shown.id == 312)
      worker = std::thread([&] { welcome.Sheet()->EndSheet(IDCANCEL); });
    return true;
  });
  PropertySheet wizard("Wizard");
  wizard.SetWizardMode();
  wizard.AddPage(welcome);
  // The callback presses nothing, so the modal loop can only return because the other thread's
  // call wakes it.
  EXPECT_EQ(wizard.DoModal(), IDCANCEL);
  // The join must come before the wizard goes out of scope, as the worker uses it, and before the
  // thread object is destroyed, since destroying a joinable std::thread ends the program.
  worker.join();
}

TEST_F(Sheets, CloseCancelsAndNoApplyLeavesTheButtonOut) {
  SetDialogUser([&](HWND page, const DialogTemplate&) {
    HWND sheet = windows::GetParent(page);
    EXPECT_FALSE(GetDlgItem(sheet, ID_APPLY_NOW));
    EXPECT_TRUE(GetDlgItem(sheet, IDHELP));
    // The close message is posted, not sent, so it is handled after this callback has returned.
    windows::PostMessage(sheet, windows::WM_CLOSE, 0, 0);
    return true;
  });
  PropertySheet sheet("Props");
  sheet.AddFlags(PSH_NOAPPLYNOW | PSH_HASHELP);
  sheet.AddPage(welcome);
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  // Closing the window reaches the page as a cancel, the same as the Cancel button.
  EXPECT_EQ(log.back(), "Welcome.cancel");
}

TEST_F(Sheets, ApplyRefusedByAPageKeepsTheSheetOnThatPage) {
  // The second page refuses through its own answer to PSN_APPLY.
  class Refusing : public LoggedPage {
   public:
    using LoggedPage::LoggedPage;
    bool OnMessage(UINT message, WPARAM, LPARAM lParam) override {
      if (message != windows::WM_NOTIFY || reinterpret_cast<const NMHDR*>(lParam)->code != PSN_APPLY) return false;
      // A dialog procedure can only return handled or not, so the real answer goes into
      // DWL_MSGRESULT, and returning true tells the sheet to look there.
      windows::SetWindowLong(Handle(), DWL_MSGRESULT, PSNRET_INVALID);
      return true;
    }
  };
  LoggedPage general{Page(401, "General"), log, 0};
  Refusing disks{Page(402, "Disks"), log, 0};
  int turns = 0;
  SetDialogUser([&](HWND, const DialogTemplate& shown) {
    ++turns;
    PropertySheet* sheet = general.Sheet();
    if (shown.id == 401 && turns == 1) {
      // Visiting Disks and coming back leaves General in front, so Disks being active after OK can
      // only be due to its refusal.
      EXPECT_TRUE(sheet->SetActivePage(1));
      EXPECT_TRUE(sheet->SetActivePage(0));
      EXPECT_FALSE(sheet->PressButton(IDOK));  // Disks refuses and comes up
      EXPECT_EQ(sheet->GetActivePage(), &disks);
      return true;
    }
    // On the next turn the sheet is still open, as the refused OK did not end it, and Cancel
    // closes it.
    EXPECT_TRUE(sheet->PressButton(IDCANCEL));
    return true;
  });
  PropertySheet sheet("Props");
  sheet.AddPage(general);
  sheet.AddPage(disks);
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  // General had already applied when Disks refused, and cancelling afterwards does not apply it
  // again.
  EXPECT_EQ(std::count(log.begin(), log.end(), "General.apply"), 1);
}

TEST_F(Sheets, AModalSheetRunsInsideAPageHandler) {
  // The inner page writes to its own log, which keeps the nested sheet's entries apart from the
  // outer wizard's.
  std::vector<std::string> inner;
  LoggedPage innerPage{Page(501, "Inner"), inner, 0};
  INT_PTR innerResult = 0;
  SetDialogUser([&](HWND page, const DialogTemplate& shown) {
    if (shown.id == 312) {
      PropertySheet nested("Nested", page);
      nested.AddPage(innerPage);
      // The inner loop calls this same callback for page 501, which skips the block and returns
      // false, so the default Enter presses OK there.
      innerResult = nested.DoModal();  // its page is answered by Enter (OK)
      // The outer page owns the nested sheet and must be usable again once that sheet has ended.
      EXPECT_TRUE(windows::IsWindowEnabled(page));
    }
    return false;  // then Enter on the outer page
  });
  PropertySheet wizard("Wizard");
  wizard.SetWizardMode();
  wizard.AddPage(welcome);
  wizard.AddPage(finish);
  EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
  EXPECT_EQ(innerResult, IDOK);
  EXPECT_NE(std::find(inner.begin(), inner.end(), "Inner.apply"), inner.end());
}

TEST_F(Sheets, ModelessWizardEndsWithANullCurrentPage) {
  windows::RegisterWindowClass("SheetOwner");
  HWND owner = windows::CreateWindow("SheetOwner", "owner");
  PropertySheet wizard("Setup");
  wizard.SetWizardMode();
  wizard.AddPage(welcome);
  wizard.AddPage(finish);
  // Create returns at once with the sheet's window, unlike DoModal, so the messages must be pumped
  // below before a result exists.
  HWND sheet = wizard.Create(owner);
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(windows::IsWindowEnabled(owner));  // modeless: the owner stays usable
  // Unattended: each page gets its turn from the owner's own loop.
  windows::MSG msg;
  // A finished modeless sheet reports no current page, which is the owner's sign to destroy it.
  // The limit of 100 rounds makes a sheet that never ends fail the test instead of hanging it.
  for (int i = 0; i < 100 && windows::SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0); ++i)
    while (windows::PeekMessage(&msg)) windows::DispatchMessage(msg);
  EXPECT_EQ(windows::SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0), 0);
  EXPECT_EQ(wizard.Result(), ID_WIZFINISH);
  // Ending hides the sheet but leaves its window in place until the owner destroys it.
  EXPECT_FALSE(windows::IsWindowVisible(sheet));
  windows::DestroyWindow(sheet);  // the owner's part
  EXPECT_FALSE(welcome.Handle());
  bool journalled = false;
  // The sheet's record is looked up after the window is destroyed, and its answer must be the
  // Finish result.
  for (const auto& r : ReadJournal())
    if (r.kind == "dialog" && r.caption == "Setup") journalled = r.answer == ID_WIZFINISH;
  EXPECT_TRUE(journalled);
  windows::DestroyWindow(owner);
}

TEST_F(Sheets, ScriptsPressTheSheetsButtonsFromItsPages) {
  std::string path = (m_dir / "sheet.txt").string();
  // Welcome offers only Next, so the script's back cannot be pressed. The refusal is journalled
  // and the script goes on with the next line, so the wizard still reaches Done.
  std::ofstream(path) << "dialog caption Welcome\n  back\n  next\nend\n"
                         "dialog id 314\n  finish\nend\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  PropertySheet wizard("Wizard");
  wizard.SetWizardMode();
  wizard.AddPage(welcome);
  wizard.AddPage(finish);
  EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
  std::vector<std::string> refused;
  for (const auto& r : ReadJournal())
    if (r.kind == "refused") refused.push_back(r.caption + ": " + r.text + " " + std::to_string(r.answer));
  // Back is disabled on the first page.
  EXPECT_EQ(refused, (std::vector<std::string>{"Welcome: back 5"}));
}

TEST_F(Sheets, AModelessDialogEnabledAgainByItsProgramGetsAnotherTurn) {
  int turns = 0;
  SetDialogUser([&](HWND shownDialog, const DialogTemplate& shown) {
    ++turns;
    // Escape closes the modal question; without it the call that shows it would not return.
    if (shown.id == 601) PressEscape(shownDialog);
    return true;
  });
  HWND dlg = CreateDialogIndirectParamA(nullptr, Page(600, "Setup step"), nullptr, {}, 0);
  windows::MSG msg;
  auto pump = [&] {
    while (windows::PeekMessage(&msg)) windows::DispatchMessage(msg);
  };
  pump();
  EXPECT_EQ(turns, 1);
  // Disabling and enabling the dialog from the program's side is taken as a request for more
  // input, so the user is called a second time.
  windows::EnableWindow(dlg, false);
  windows::EnableWindow(dlg, true);
  pump();
  EXPECT_EQ(turns, 2);
  // The layer's own disabling of an owner while a modal dialog runs does not count.
  DialogBoxIndirectParamA(nullptr, Page(601, "Question"), dlg, {}, 0);
  pump();
  // Two earlier turns plus the question's make three; a fourth would mean that enabling the owner
  // again after the modal dialog was mistaken for the program's own call.
  EXPECT_EQ(turns, 3);  // the question's turn only
  windows::DestroyWindow(dlg);
}

// The player's tab action moves to the page of that caption, as a click on
// its tab; a caption no page has is refused.
TEST_F(Sheets, ScriptedTabClicksMoveBetweenPages) {
  std::string path = (m_dir / "user.txt").string();
  // The script asks for "disks" while the page is called "Disks", so captions match without regard
  // to case. The refused tab comes first to show that the script carries on after it.
  std::ofstream(path) << "dialog caption General\n  tab Nowhere\n  tab disks\nend\n"
                         "dialog caption Disks\n  enter\nend\n";
  ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  LoggedPage general{Page(401, "General"), log, 0};
  LoggedPage disks{Page(402, "Disks"), log, 0};
  PropertySheet sheet("Pelmor98 Properties");
  sheet.AddPage(general);
  sheet.AddPage(disks);
  // Disks has its own script block, whose Enter presses OK and ends the sheet.
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_NE(std::find(log.begin(), log.end(), "Disks.set"), log.end());
  std::vector<std::pair<std::string, int>> refused;
  for (const auto& r : ReadJournal())
    if (r.kind == "refused") refused.emplace_back(r.text, r.answer);
  EXPECT_EQ(refused, (std::vector<std::pair<std::string, int>>{{"tab Nowhere", 1421}}));
}
