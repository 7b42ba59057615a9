// qkuisample run as a program of a fresh member, played by a script or by
// nobody.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/process.h"
#include "platform/ui/journal.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the program as a process of its own, steers it through environment variables and judges
// it by what it leaves under m_root: the journal, the clipboard file and the drives.
class Sample : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_root);
    ::setenv("QK_MACHINE", m_root.c_str(), 1);
    ::setenv("QK_BIN_DIR", QK_BIN_DIR, 1);
    ::unsetenv("QK_UI_SCRIPT");
  }
  // The environment belongs to the whole test process, so a script path left behind would also
  // play in the next test.
  void TearDown() override { ::unsetenv("QK_UI_SCRIPT"); }

  // The exit code, or -1 when it had to be stopped.
  int Run() {
    auto p = process::StartProcess(nullptr, "C:\\qkuisample.exe", 0, "C:\\");
    // -2 keeps a program that could not be started apart from one that hung (-1) and from ordinary
    // exit codes.
    if (!p) return -2;
    p->Wait(60000);
    if (!p->HasEnded()) {
      p->Terminate(99);
      // Terminate is followed by a second wait so that Run returns once the process has really
      // ended.
      p->Wait(INFINITE);
      return -1;
    }
    return static_cast<int>(p->ExitCode());
  }

  std::vector<ui::JournalRecord> Records(const std::string& kind) const {
    std::vector<ui::JournalRecord> out;
    for (auto& r : ui::ReadJournal(m_root / "ui-journal.txt"))
      if (r.kind == kind) out.push_back(r);
    return out;
  }
  // The pointer leads into the vector passed in, so the caller keeps that vector in a variable for
  // as long as it uses the record. With equal captions the first one wins.
  const ui::JournalRecord* Dialog(const std::vector<ui::JournalRecord>& dialogs, const std::string& caption) const {
    for (const auto& d : dialogs)
      if (d.caption == caption) return &d;
    return nullptr;
  }

  // Has to stay above m_root, which is built from its path: members are initialised in the order
  // they are declared.
  testkit::TempDir m_tmp{"qk-uisample"};
  const fs::path m_root = m_tmp.Path() / "machine";
};

TEST_F(Sample, AScriptedSessionRunsWizardFillsSavesAndExits) {
  fs::path script = m_root / "ui-script.txt";
  // The unnamed stream closes at the end of the statement, so the whole script is on disk before
  // Run.
  std::ofstream(script) << R"(dialog caption "UI Sample"
  type 1001 hello
  key alt+r
  menu 40003
  menu 40004
  menu 40003
  click 1006
  click 1007
  menu 40001
  menu 40002
end
dialog caption Start
  next
end
dialog caption Name
  next
  type 3011 Pat
  next
end
dialog caption Done
  finish
end
dialog caption "Please Wait"
  wait
end
dialog caption "Save Output As"
  filter 2
  file C:\out.rtf
end
)";
  ::setenv("QK_UI_SCRIPT", script.c_str(), 1);
  ASSERT_EQ(Run(), 0);

  auto refused = Records("refused");
  ASSERT_EQ(refused.size(), 1u);  // the Copy while nothing was selected
  EXPECT_EQ(refused[0].text, "menu 40003");
  EXPECT_EQ(refused[0].answer, 5);

  auto dialogs = Records("dialog");
  const auto* wizard = Dialog(dialogs, "Sample Wizard");
  ASSERT_TRUE(wizard);
  EXPECT_EQ(wizard->answer, 12325);
  const auto* wait = Dialog(dialogs, "Please Wait");
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->answer, 1);
  const auto* main = Dialog(dialogs, "UI Sample");
  ASSERT_TRUE(main);
  EXPECT_NE(main->text.find("1003: rows=100"), std::string::npos) << main->text;
  EXPECT_NE(main->text.find("1004: pos=100"), std::string::npos) << main->text;
  EXPECT_NE(main->text.find("1005:Saved C:\\out.rtf"), std::string::npos) << main->text;
  EXPECT_NE(main->text.find("1001:hello"), std::string::npos) << main->text;

  bool nameRequired = false;
  for (const auto& box : Records("box")) nameRequired = nameRequired || box.text == "A name is required.";
  EXPECT_TRUE(nameRequired);

  EXPECT_EQ(ReadFile(m_root / "clipboard.txt"), ">hello\r\necho hello\r\n");

  // C:\out.rtf of the member is the file drives/C/out.rtf under its root.
  fs::path saved = m_root / "drives" / "C" / "out.rtf";
  std::string rtf = ReadFile(saved);
  EXPECT_NE(rtf.find("\\red0\\green0\\blue255;"), std::string::npos) << rtf;
  std::string command = "unrtf --text '" + saved.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe) << "unrtf could not be run";
  std::string text;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // popen succeeds even when the shell cannot find unrtf; that shows up here, as a non-zero exit
  // status.
  EXPECT_EQ(::pclose(pipe), 0) << "is unrtf installed (scripts/install-deps)?";
  EXPECT_NE(text.find(">hello"), std::string::npos) << text;
  EXPECT_NE(text.find("echo hello"), std::string::npos) << text;
}

TEST_F(Sample, NobodyThereEndsItByItself) {
  ASSERT_EQ(Run(), 0);
  auto turns = Records("turn");
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns[0].caption, "UI Sample");
  EXPECT_EQ(turns[0].source, "default");
  auto dialogs = Records("dialog");
  // Exactly one dialog: with nobody there, neither the wizard nor the wait dialog was opened on
  // the way out.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].caption, "UI Sample");
}

}  // namespace
