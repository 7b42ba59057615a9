/*
 * Checks the name table lookups and the check facility: how a failed check is reported, who is
 * asked for an answer, and which answers end the process. The check handler, the message box
 * function and the last report outlive a single call, so a test that goes on after a failure sets
 * its hooks back to null. Cases that end the process run under EXPECT_EXIT in a child process, so
 * the hooks they install do not reach the other tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "logtools/common/check.h"
#include "logtools/common/names.h"
#include "platform/ui/messagebox.h"

namespace qk::logtools {
namespace {

TEST(NameTables, LocalStates) {
  struct Case {
    int value;
    const char* name;
  } cases[] = {{0, "NOQUORUM"}, {3, "NORMAL"}, {12, "TIDYING"}, {13, "*unknown local state*"},
               {-5, "*unknown local state*"}, {-1, "*unknown local state*"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(FindNameByValue(LocalStateTable, c.value)->name, c.name) << c.value;
    EXPECT_STREQ(LocalStateName(c.value), c.name);
    EXPECT_STREQ(GetLocalStateName(c.value), c.name);
  }
  EXPECT_STREQ(FindNameEntry(LocalStateTable, "normal")->name, "NORMAL");
  EXPECT_STREQ(FindNameEntry(LocalStateTable, "Tidying")->name, "TIDYING");
  // The text of a miss is an ordinary string, so the key is what tells a miss from a hit.
  EXPECT_EQ(FindNameEntry(LocalStateTable, "norma")->key, kNameTableEnd);
}

// Values and keys repeat across rows so that a lookup by one of them must give the first match,
// and just the pair picks out B1 or B7.
const NameEntry kPairs[] = {
    {"A0", 1, 0}, {"A1", 1, 1}, {"B1", 2, 1}, {"B7", 2, 7}, {"*none*", -1, kNameTableEnd},
};

TEST(NameTables, KeysAndPairs) {
  EXPECT_STREQ(FindEntryByKey(kPairs, 1)->name, "A1");  // first row with the key
  EXPECT_STREQ(FindEntryByKey(kPairs, 7)->name, "B7");
  EXPECT_STREQ(FindEntryByKey(kPairs, 3)->name, "*none*");
  EXPECT_STREQ(FindNameByPair(kPairs, 2, 1)->name, "B1");
  // Value 1 and key 7 both occur, but in different rows, so the pair is not found.
  EXPECT_STREQ(FindNameByPair(kPairs, 1, 7)->name, "*none*");
  EXPECT_STREQ(FindNameByValue(kPairs, 2)->name, "B1");
}

// The 60-character path loses its part up to the backslash, while one without a backslash stays
// whole despite its length. For the 50-character path the pointers themselves are compared, so it
// must come back uncopied. The last path has 72 characters and is cut after its first backslash,
// keeping the second.
TEST(CheckFacility, ShortNames) {
  const std::string sixty = "abcde\\" + std::string(54, 'x');
  ASSERT_EQ(sixty.size(), 60u);
  EXPECT_EQ(std::string(CheckShortName(sixty.c_str())), sixty.substr(6));
  const std::string plain(60, 'y');
  EXPECT_EQ(std::string(CheckShortName(plain.c_str())), plain);
  const std::string fifty = "a\\" + std::string(48, 'z');
  EXPECT_EQ(CheckShortName(fifty.c_str()), fifty.c_str());
  const std::string deep = std::string(30, 'p') + "\\" + std::string(10, 'q') + "\\" + std::string(30, 'r');
  EXPECT_EQ(std::string(CheckShortName(deep.c_str())), std::string(10, 'q') + "\\" + std::string(30, 'r'));
}

int Ignore(int) { return 'i'; }
int Unusable(int) { return 'x'; }
int NoBox(const char*, const char*, unsigned) { return 0; }
int RetryBox(const char*, const char*, unsigned) { return QK_IDRETRY; }
std::string g_caption;
int CaptureBox(const char*, const char* caption, unsigned) {
  g_caption = caption;
  return QK_IDIGNORE;
}
// EXPECT_EXIT matches its pattern against the child's stderr, so debug output has to be sent there
// to be seen.
void DebugToStderr(const char* text) { std::fputs(text, stderr); }

TEST(CheckFacility, ReportTextAndKinds) {
  QKSetCheckHandler(&Ignore);
  // Kind 7 is reported as QKCRASH, with the expression alone and no "not satisfied".
  QKCheckFailed(7, "x > 0", "src\\unpack.cpp", 99);
  const std::string crash = check_testing::LastReport();
  EXPECT_NE(crash.find("\n QKCRASH\n in program "), std::string::npos);
  EXPECT_NE(crash.find("\n in file src\\unpack.cpp at line 99\n\n x > 0\n\n"), std::string::npos);
  EXPECT_EQ(crash.find("not satisfied"), std::string::npos);

  QKCheckFailed(QKCHECK_FATAL, nullptr, nullptr, 5);
  const std::string fatal = check_testing::LastReport();
  EXPECT_NE(fatal.find("\n QKCHECK_FATAL\n"), std::string::npos);
  EXPECT_NE(fatal.find("in file <unknown> at line 5\n\n  : not satisfied\n\n"), std::string::npos);
  QKSetCheckHandler(nullptr);

  // The box goes through the platform's message boxes.
  std::string caption, text;
  unsigned type = 0;
  // The handler holds references to this test's locals, so it must not be called after they are
  // gone.
  qk::ui::SetMessageBoxHandler([&](const qk::ui::MessageBoxRequest& box) -> std::optional<int> {
    caption = box.caption;
    text = box.text;
    type = box.type;
    return qk::IDIGNORE;
  });
  QKCheckFailed(QKCHECK_ASSERT, "ok", "f.cpp", 1);  // Ignore returns
  qk::ui::ResetMessageBoxAnswers();
  EXPECT_EQ(caption, "ASSERTION FAILURE");
  EXPECT_EQ(text, check_testing::LastReport());
  EXPECT_EQ(type, 0x2u | 0x10u | 0x2000u | 0x10000u);
  SetCheckMessageBoxFunction(&CaptureBox);
  QKCheckFailed(QKCHECK_DEBUG, "ok", "f.cpp", 1);
  EXPECT_EQ(g_caption, "QKCHECK_DEBUG");
  SetCheckMessageBoxFunction(&RetryBox);
  QKCheckFailed(QKCHECK_DEBUG, "ok", "f.cpp", 1);  // break without a debugger returns
  SetCheckMessageBoxFunction(nullptr);
}

TEST(CheckFacilityDeathTest, DefaultAnswerTerminates) {
  EXPECT_EXIT(QKCheckFailed(QKCHECK_FATAL, "a == b", "f.cpp", 10), testing::ExitedWithCode(3),
              "a == b : not satisfied");
}

// Exit code 3 is expected both for a box that returns 0 and for a handler that answers 'x'.
TEST(CheckFacilityDeathTest, NoUsableAnswerTerminates) {
  EXPECT_EXIT(
      {
        SetCheckMessageBoxFunction(&NoBox);
        QKCheckFailed(QKCHECK_FATAL, "no answer", "f.cpp", 10);
      },
      testing::ExitedWithCode(3), "no answer");
  EXPECT_EXIT(
      {
        QKSetCheckHandler(&Unusable);
        QKCheckFailed(QKCHECK_FATAL, "handler", "f.cpp", 10);
      },
      testing::ExitedWithCode(3), "handler");
}

// The prompt must appear twice: 'x' is tried and not accepted, then T is answered automatically
// and ends the process. The (.|\n)* part lets the pattern run across the lines between them.
TEST(CheckFacilityDeathTest, AutoAnswerBecomesTerminate) {
  EXPECT_EXIT(
      {
        SetDebugOutputFunction(&DebugToStderr);
        check_testing::SetAutoAnswer('x');
        QKCheckFailed(QKCHECK_FATAL, "auto", "f.cpp", 10);
      },
      testing::ExitedWithCode(3), "Break/Ignore/Terminate\\? x \\(auto\\)(.|\n)*Break/Ignore/Terminate\\? T \\(auto\\)");
}

}  // namespace
}  // namespace qk::logtools
