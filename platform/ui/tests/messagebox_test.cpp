/*
 * Checks which button a message box returns when no person is there to press one, and what the
 * journal keeps about it. An answer is sought from the test's queue or handler, then from the
 * script named by QK_UI_SCRIPT, and at last from the box's default button. Most tests show boxes
 * in a fixed order and then read the journal back, whose records follow that order. Order matters
 * within a test, because queued answers and counted script rules are used up as boxes appear.
 */
#include "platform/ui/messagebox.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/process/module.h"
#include "platform/ui/journal.h"
#include "platform/ui/tests/ui_member.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::ui;

namespace {

class MessageBoxes : public testkit::UiMemberTest {
 protected:
  // The reset function goes to the base fixture because queued answers and the handler live
  // outside the test object.
  MessageBoxes() : UiMemberTest(ResetMessageBoxAnswers) {}

  void UseScript(const std::string& content) {
    std::string path = (m_dir / "ui-script.txt").string();
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before the variable points to it.
    std::ofstream(path, std::ios::binary) << content;
    ::setenv("QK_UI_SCRIPT", path.c_str(), 1);
  }
  std::string ScriptPath() const { return (m_dir / "ui-script.txt").string(); }

};

}  // namespace

// A default position beyond the last button falls back to the first: MB_DEFBUTTON4 on a Yes/No box
// asks for the fourth of two and gets Yes. Type 7 names no button set, so it yields an empty list
// and default 0.
TEST(MessageBoxButtons, ButtonsAndDefaults) {
  struct Case {
    UINT type;
    std::vector<int> buttons;
    int defaultButton;
  } cases[] = {
      {MB_OK, {IDOK}, IDOK},
      {MB_OK | MB_DEFBUTTON2, {IDOK}, IDOK},  // past the last button: the first
      {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3 | MB_ICONSTOP, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON2 | MB_SYSTEMMODAL, {IDYES, IDNO}, IDNO},
      {MB_YESNO | MB_DEFBUTTON4, {IDYES, IDNO}, IDYES},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDTRYAGAIN},
      {7, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ButtonsOf(c.type), c.buttons) << std::hex << c.type;
    EXPECT_EQ(DefaultButtonOf(c.type), c.defaultButton) << std::hex << c.type;
  }
  EXPECT_EQ(ButtonName(IDNO), "NO");
  EXPECT_EQ(ButtonName(0), "UNKNOWN");
  EXPECT_EQ(ButtonName(12), "UNKNOWN");
  // Names are matched without regard to case, and a number is accepted as a button id, so "6"
  // gives IDYES. A number that is no button's id gives 0, just like an unknown word.
  EXPECT_EQ(ButtonFromName("Retry"), IDRETRY);
  EXPECT_EQ(ButtonFromName("6"), IDYES);
  EXPECT_EQ(ButtonFromName("12"), 0);
  EXPECT_EQ(ButtonFromName("maybe"), 0);
}

TEST_F(MessageBoxes, UnansweredBoxTakesItsDefaultAndIsJournalled) {
  EXPECT_EQ(MessageBoxA(nullptr, "Disk full.\r\nRetry?", "QKStart", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION),
            IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "caf\xE9 \"quoted\"", nullptr, MB_OK), IDOK);
  auto records = ReadJournal();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, "box");
  EXPECT_EQ(records[0].pid, static_cast<DWORD>(::getpid()));
  EXPECT_EQ(records[0].program, process::ProgramWindowsName());
  EXPECT_EQ(records[0].text, "Disk full.\r\nRetry?");
  EXPECT_EQ(records[0].caption, "QKStart");
  EXPECT_EQ(records[0].type, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION));
  EXPECT_EQ(records[0].answer, IDNO);
  EXPECT_EQ(records[0].button, "NO");
  EXPECT_EQ(records[0].source, "default");
  // A null caption is journalled as "Error", the title such a box shows.
  EXPECT_EQ(records[1].caption, "Error");
  EXPECT_EQ(records[1].text, "caf\xE9 \"quoted\"");

  // One line of plain ASCII per box.
  std::ifstream in(JournalPath(), std::ios::binary);
  // The raw file is read here because ReadJournal already turns the escapes back into the original
  // bytes.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  // The line break in the text is written as backslash escapes; a real one would split the record
  // and break the count of two lines above.
  EXPECT_NE(all.find("text=\"Disk full.\\r\\nRetry?\""), std::string::npos);
  EXPECT_NE(all.find("caf\\xE9"), std::string::npos);
}

TEST_F(MessageBoxes, WideBoxIsJournalledInTheAnsiCodePage) {
  EXPECT_EQ(MessageBoxW(nullptr, u"Preis: 5 \u20AC", nullptr, MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  // Style 9 is no valid button set, so this call returns 0 and adds no record, which is why one
  // record is expected below.
  EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", 9), 0);
  auto r = ReadJournal();
  ASSERT_EQ(r.size(), 1u);
  // The euro sign U+20AC is the single byte 0x80 in code page 1252.
  EXPECT_EQ(r[0].text, "Preis: 5 \x80");
  EXPECT_EQ(r[0].caption, "Error");
}

TEST_F(MessageBoxes, BadArgumentsFailWithoutABox) {
  // Clearing the error first keeps a leftover code from an earlier call from satisfying the check.
  SetLastError(0);
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
  EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(std::uintptr_t{0x7777}), "x", "y", MB_OK), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(ReadJournal().empty());
}

TEST_F(MessageBoxes, TestAnswersComeFirstThenScriptThenDefault) {
  UseScript("answer retry\n");
  QueueMessageBoxAnswer(IDNO);
  QueueMessageBoxAnswer(IDYES);  // not a button of the second box: passed on
  int handled = 0;
  SetMessageBoxHandler([&](const MessageBoxRequest& box) -> std::optional<int> {
    ++handled;
    if (box.caption == "ask") return IDCANCEL;
    return std::nullopt;
  });
  // The first queued answer fits and is used; the script's retry would not fit a Yes/No box
  // anyway.
  EXPECT_EQ(MessageBoxA(nullptr, "one", "c", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "two", "c", MB_RETRYCANCEL | MB_DEFBUTTON2), IDRETRY);  // the script
  EXPECT_EQ(MessageBoxA(nullptr, "three", "ask", MB_RETRYCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "four", "c", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);  // default
  // Four boxes were shown but the handler ran twice: a box that draws from the queue does not ask
  // it, even when the drawn answer does not fit, as with Yes on the second box.
  EXPECT_EQ(handled, 2);
  auto r = ReadJournal();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].source, "test");
  EXPECT_EQ(r[1].source, "script");
  // A rule is named by script path and line number, counted from 1.
  EXPECT_EQ(r[1].rule, ScriptPath() + ":1");
  EXPECT_EQ(r[2].source, "test");
  EXPECT_EQ(r[3].source, "default");
}

TEST_F(MessageBoxes, ScriptRulesMatchAndRunOut) {
  UseScript(
      "# the user\n"
      "answer no caption QKStart text \"*retry*\" times 2\n"
      "answer ignore caption \"Check*\"\n"
      "answer close text \"*stop*\"\n"
      "answer yes\n");
  UINT q = MB_YESNO | MB_ICONQUESTION;
  // Rules are tried from the top and the first that matches wins. These two calls use up the
  // "times 2" rule, the second showing that caption and text are compared without regard to case;
  // the third call then falls through to the final "answer yes".
  EXPECT_EQ(MessageBoxA(nullptr, "Load failed. Retry?", "QKStart", q), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Load failed. RETRY?", "qkstart", q), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Load failed. Retry?", "QKStart", q), IDYES);  // used up
  EXPECT_EQ(MessageBoxA(nullptr, "x", "Check failed", MB_ABORTRETRYIGNORE), IDIGNORE);
  // A rule whose button the box lacks does not match it.
  EXPECT_EQ(MessageBoxA(nullptr, "x", "Check failed", MB_YESNO), IDYES);
  // The close answer takes the button that closing such a box would give: Cancel where there is
  // one, OK on a box with only OK. A Yes/No box has neither, so the rule is passed over.
  EXPECT_EQ(MessageBoxA(nullptr, "will stop", "c", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "will stop", "c", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "will stop", "c", MB_YESNO), IDYES);  // no close on Yes/No
}

TEST_F(MessageBoxes, ScriptCountsAndJournalAreSharedByProcesses) {
  UseScript("answer retry times 1\nanswer cancel\n");
  // Several processes show boxes at once: each rule use is seen by all, and
  // no record is lost or torn.
  constexpr int kChildren = 4;
  constexpr int kBoxes = 10;
  pid_t kids[kChildren];
  for (int i = 0; i < kChildren; ++i) {
    kids[i] = ::fork();
    ASSERT_GE(kids[i], 0);
    if (kids[i] == 0) {
      // The child leaves through _exit so that it does not run the test program's exit handlers or
      // flush output buffers copied from the parent.
      for (int b = 0; b < kBoxes; ++b) MessageBoxA(nullptr, "child box", "c", MB_RETRYCANCEL);
      ::_exit(0);
    }
  }
  for (pid_t k : kids) {
    int status = 0;
    ::waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto r = ReadJournal();
  ASSERT_EQ(r.size(), static_cast<size_t>(kChildren * kBoxes));
  int retries = 0;
  for (const auto& rec : r) {
    EXPECT_EQ(rec.text, "child box");
    retries += rec.answer == IDRETRY;
  }
  // The "times 1" rule is spent once among all the children, so of the 40 boxes one gets Retry and
  // 39 get Cancel.
  EXPECT_EQ(retries, 1);
}

TEST_F(MessageBoxes, BadScriptLinesAreSkipped) {
  UseScript("answer perhaps\npress ok\nanswer no text \"open\nanswer no times 0\nanswer no\n");
  testing::internal::CaptureStderr();
  // The default here would be Yes, so No proves that the fifth line still works after four bad
  // ones.
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNO), IDNO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(":1: unknown button"), std::string::npos) << err;
  EXPECT_NE(err.find(":2: unknown command"), std::string::npos) << err;
  EXPECT_NE(err.find(":3: unterminated"), std::string::npos) << err;
  EXPECT_NE(err.find(":4: times"), std::string::npos) << err;
  // A missing script: the default, with a note.
  ::setenv("QK_UI_SCRIPT", (m_dir / "absent.txt").c_str(), 1);
  testing::internal::CaptureStderr();
  // The second button is made the default so that this No can only come from the default, not from
  // a general preference for the first button.
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
}

TEST_F(MessageBoxes, ApplicationBoxOwnerAndModality) {
  SetApplicationName("Vigilon - Scan Utility");
  windows::SetMainWindow(nullptr);
  EXPECT_EQ(ShowApplicationBox("no window", MB_OK | MB_ICONHAND), IDOK);

  // The class may be left over from an earlier run in the same process, which is as good as
  // registering it now.
  ASSERT_TRUE(windows::RegisterWindowClass("QkUiTestMain") || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
  HWND main = windows::CreateWindow("QkUiTestMain", "main");
  ASSERT_TRUE(main);
  windows::SetMainWindow(main);
  EXPECT_EQ(ShowApplicationBox("hidden window", MB_YESNO), IDYES);
  windows::ShowWindow(main, windows::SW_SHOW);
  EXPECT_EQ(ShowApplicationBox("shown window", MB_YESNO), IDYES);
  windows::DestroyWindow(main);
  // The main window is cleared after its destruction so that later application boxes do not take a
  // dead handle as owner.
  windows::SetMainWindow(nullptr);

  auto r = ReadJournal();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].caption, "Vigilon - Scan Utility");
  EXPECT_EQ(r[0].owner, 0u);
  // With no main window the box has no owner, so task modality is added along with the foreground
  // flag. A hidden main window owns its box and adds only the foreground flag; a visible one adds
  // nothing. MB_OK is zero and so does not appear.
  EXPECT_EQ(r[0].type, static_cast<UINT>(MB_ICONHAND | MB_TASKMODAL | MB_SETFOREGROUND));
  EXPECT_EQ(r[1].owner, reinterpret_cast<std::uintptr_t>(main));
  EXPECT_EQ(r[1].type, static_cast<UINT>(MB_YESNO | MB_SETFOREGROUND));
  EXPECT_EQ(r[2].type, static_cast<UINT>(MB_YESNO));
  // Puts back a name made from the program name up to its first dot, replacing the one set at the
  // start of this test.
  SetApplicationName(process::ProgramWindowsName().substr(0, process::ProgramWindowsName().find('.')));
  EXPECT_EQ(ApplicationName(), "platform_ui_tests");
}
