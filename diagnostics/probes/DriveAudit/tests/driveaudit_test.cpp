// Runs the built DriveAudit against the driver stand-in of a fresh member and
// compares what it prints and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/devices/devices.h"
#include "platform/text/format_message.h"

namespace {

namespace fs = std::filesystem;
using namespace qk;

// The fallback differs from the program's empty one, so a code without a text makes the comparison
// fail.
std::string SystemText(DWORD error) {
  return text::FormatMessageString(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error)
      .value_or("<no text>");
}

const std::string kBanner = "DriveAudit - Pelmor Drive Analyzer\nProblems will be reported only.\n";
const std::string kBannerRepair = "DriveAudit - Pelmor Drive Analyzer\nProblems will be reported and repaired.\n";
const std::string kVolume =
    "Volume Information:\n"
    "   Fileset ID:   1\n"
    "   Fileset Name: PELMOR\n"
    "   QKFS Version: 2.10\n"
    "   Permissions:  enabled\n"
    "Starting scan ...\n";
const std::string kUsage = "Usage: DRIVEAUDIT [/F]\n  /F   fixes errors on the Pelmor drive\n\n";

// Adds no line end after text: the caller passes it with the message's own CR and LF, or empty
// when the library is missing.
std::string Problem(int n, const char* id, const std::string& text, const char* type) {
  return "  " + std::to_string(n) + ") DriveAudit Message #" + id + "\n      " + text + "      inode type: " + type +
         "\n";
}
std::string Summary(int n) {
  return "DriveAudit completed, " + std::to_string(n) + " problem" + (n == 1 ? "" : "s") + " reported.\n";
}

// One run of the program: state is written to the device before the start, expected is the whole
// of stdout, and withoutLibrary runs a copy from a directory of its own.
struct Scenario {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> state;  // QKFSIFS device state
  std::string expected;
  int exitCode;
  bool withoutLibrary = false;
};

class DriveAuditTest : public ::testing::Test {
 protected:
  // Each name gets a root of its own, so the device state and transcript of one run stay apart
  // from those of another.
  fs::path NewMember(const std::string& name) {
    fs::path root = m_dir / name;
    machine::CreateMachineRoot(root, {});
    return root;
  }

  // Runs the program with the member's root; returns stdout, sets *code.
  static std::string Run(const fs::path& exe, const fs::path& root, const std::vector<std::string>& args, int* code) {
    // The root goes to the program in QK_MACHINE. Everything is put in single quotes for the
    // shell, so paths and arguments must not contain one.
    std::string cmd = "QK_MACHINE='" + root.string() + "' '" + exe.string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The wait status has to be taken apart: a program ended by a signal gives -1, which matches
    // no expected code.
    int status = ::pclose(p);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }

  // Keeps the lines that begin with the prefix, in file order; a transcript that cannot be opened
  // gives an empty list.
  static std::vector<std::string> Requests(const fs::path& root) {
    std::vector<std::string> out;
    std::ifstream in(root / "devices" / "transcript.log");
    for (std::string l; std::getline(in, l);)
      if (l.rfind("request QKFSIFS", 0) == 0) out.push_back(l);
    return out;
  }

  // Must stay declared before m_dir, which is initialised from it.
  testkit::TempDir m_tmp{"driveaudit"};
  const fs::path m_dir = m_tmp.Path();
};

// Every scenario gets a new member, its device state and one run, and both the exact output and
// the exit status are compared. These are expectations, not assertions, so one bad scenario does
// not hide the rest.
TEST_F(DriveAuditTest, Scenarios) {
  const std::string noProblems = kBanner + kVolume + Summary(0);
  // An entry with empty state runs on the device's defaults, which kVolume describes. The name
  // length of 200 bytes is cut to 16 characters and still has to print PELMOR; /F /X /? has to
  // fail at /X before the help is reached.
  const Scenario scenarios[] = {
      {"no driver", {}, {{"Loaded", "0"}},
       kBanner + "Error while opening QKFSIFS device:\n  (2) " + SystemText(2), 1},
      {"operation 3 failing", {}, {{"Status.3", "0xE7770005"}},
       kBanner + "Error: The file set does not exist.\r\n\n", 1},
      {"no problems", {}, {}, noProblems, 0},
      {"a name length past the record", {}, {{"FilesetNameBytes", "200"}}, noProblems, 0},
      {"disabled, other version", {}, {{"Permissions", "1"}, {"VersionMajor", "3"}, {"VersionMinor", "0"}},
       kBanner +
           "Volume Information:\n   Fileset ID:   1\n   Fileset Name: PELMOR\n   QKFS Version: 3.0\n"
           "   Permissions:  disabled\nStarting scan ...\n" +
           Summary(0),
       0},
      {"one problem", {}, {{"CheckScript", "phase 1;msg 0xA7770040 1;finish"}},
       kBanner + kVolume + Problem(1, "a7770040", "A directory entry refers to a missing inode.\r\n", "file") +
           Summary(1),
       0},
      {"three problems and the finishing message", {},
       {{"CheckScript", "msg 0xA7770040 1;sleep 40;msg 0xA7770041 2;sleep 20;msg 0xA7770045 7;finish"}},
       kBanner + kVolume + Problem(1, "a7770040", "A directory entry refers to a missing inode.\r\n", "file") +
           Problem(2, "a7770041", "An inode is not referenced by any directory.\r\n", "directory") +
           Problem(3, "a7770045", "A block is claimed by more than one file.\r\n", "unknown (7)") +
           "DriveAudit completed, 3 problems reported.\n",
       0},
      {"a failing check", {}, {{"CheckScript", "phase 1;status 0xE7770031"}},
       kBanner + kVolume + "Error: A check of the file set is already running.\r\n\n" + Summary(0), 1},
      {"reset only", {"/R"}, {{"CheckScript", "msg 0xA7770040 1;finish"}}, noProblems, 0},
      {"repair", {"/F"}, {}, kBannerRepair + kVolume + Summary(0), 0},
      {"repair, lower case", {"-f"}, {}, kBannerRepair + kVolume + Summary(0), 0},
      {"repair, long switch", {"-Fix"}, {}, kBannerRepair + kVolume + Summary(0), 0},
      {"message library missing", {}, {{"CheckScript", "msg 0xA7770040 1;finish"}},
       kBanner + kVolume + "Error while opening QKFSERR.DLL:\n  (126) " + SystemText(126) +
           Problem(1, "a7770040", "", "file") + Summary(1),
       0, true},
      {"usage", {"/?"}, {}, "Checks the Pelmor drive for errors.\n\n" + kUsage, 0},
      {"usage by H", {"-h"}, {}, "Checks the Pelmor drive for errors.\n\n" + kUsage, 0},
      {"lone dash", {"-"}, {}, "invalid arguments\n\n" + kUsage, 87},
      {"a drive name", {"C:"}, {}, "invalid arguments\n\n" + kUsage, 87},
      {"unknown switch", {"/F", "/X", "/?"}, {}, "invalid arguments\n\n" + kUsage, 87},
  };
  int index = 0;
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    fs::path root = NewMember("m" + std::to_string(index++));
    // Selects the member for this process first, as SetStateValue takes no root; the program
    // itself gets it through Run.
    machine::Machine::Use(root);
    for (const auto& [k, v] : s.state) devices::SetStateValue("QKFSIFS", k, v);
    fs::path exe = DRIVEAUDIT_EXE;
    if (s.withoutLibrary) {
      // From here the copy is expected not to find QKFSERR.DLL, hence error 126 in that scenario.
      fs::path alone = m_dir / "alone";
      fs::create_directories(alone);
      fs::copy_file(exe, alone / "DriveAudit", fs::copy_options::overwrite_existing);
      exe = alone / "DriveAudit";
    }
    int code = -1;
    std::string out = Run(exe, root, s.args, &code);
    EXPECT_EQ(out, s.expected);
    EXPECT_EQ(code, s.exitCode);
  }
}

// Checks the words the program sends, which the printed output cannot show, by searching the
// transcript for their hexadecimal form. Separate members cover repair, report only, reset, a slow
// check and the help.
TEST_F(DriveAuditTest, TranscriptShowsTheCheckRequests) {
  fs::path root = NewMember("repair");
  int code = -1;
  Run(DRIVEAUDIT_EXE, root, {"/F"}, &code);
  ASSERT_EQ(code, 0);
  auto requests = Requests(root);
  ASSERT_FALSE(requests.empty());
  // Operation 3 for file set 1 with a 52-byte record.
  EXPECT_NE(requests[0].find(" in=00000100 00000003 00000000 00000001 b"), std::string::npos) << requests[0];
  // 52 bytes are 104 hex digits; all zero shows that the record was cleared before it was sent.
  EXPECT_NE(requests[0].find("buf4.sent=" + std::string(104, '0')), std::string::npos);
  // Operation 14: report-only 0, repair 1, reset 0, p1 32.
  bool sawStart = false;
  for (const auto& r : requests) {
    if (r.find(" in=00000100 0000000e ") == std::string::npos) continue;
    sawStart = true;
    // The block is listed byte by byte, low byte first: 01000000 00000000 01000000 is block[0] =
    // 1, block[1] = 0, block[2] = 1.
    EXPECT_NE(r.find("buf3.sent=0100000000000000010000000000000000000000000000000000000000000000"), std::string::npos)
        << r;
    EXPECT_NE(r.find(" 00000020 00000000"), std::string::npos) << r;
  }
  EXPECT_TRUE(sawStart);

  // Report only: b1 1, b2 0; the reset sets b6.
  fs::path plain = NewMember("plain");
  Run(DRIVEAUDIT_EXE, plain, {}, &code);
  bool sawReport = false;
  for (const auto& r : Requests(plain))
    if (r.find(" in=00000100 0000000e ") != std::string::npos)
      sawReport = r.find("buf3.sent=0100000001000000000000000000000000000000000000000000000000000000") !=
                  std::string::npos;
  EXPECT_TRUE(sawReport);
  fs::path reset = NewMember("reset");
  Run(DRIVEAUDIT_EXE, reset, {"/R"}, &code);
  bool sawReset = false;
  // The 1 in the seventh word is block[6]; with /R the start operation is still sent, here as
  // report only.
  for (const auto& r : Requests(reset))
    if (r.find(" in=00000100 0000000e ") != std::string::npos)
      sawReset = r.find("buf3.sent=0100000001000000000000000000000000000000000000000100000000000000") !=
                 std::string::npos;
  EXPECT_TRUE(sawReset);
  // While the check runs, the message polls answered "not active" fold.
  fs::path slow = NewMember("slow");
  machine::Machine::Use(slow);
  // The script holds the first message back, so that the reader meets "not active" answers before
  // it.
  devices::SetStateValue("QKFSIFS", "CheckScript", "sleep 200;msg 0xA7770040 1;finish");
  EXPECT_NE(Run(DRIVEAUDIT_EXE, slow, {}, &code).find(Summary(1)), std::string::npos);
  auto polls = Requests(slow);
  EXPECT_LT(polls.size(), 20u);
  bool folded = false;
  // A folded line carries a repeat mark at its end: " x" has to stand behind the last "=".
  for (const auto& r : polls)
    if (r.find(" in=00000100 0000000f ") != std::string::npos && r.find(" out=00000100 0000000f e7770008") != std::string::npos &&
        r.rfind(" x") != std::string::npos && r.rfind(" x") > r.rfind("="))
      folded = true;
  EXPECT_TRUE(folded);
  // The usage never touches the driver.
  fs::path usage = NewMember("usage");
  Run(DRIVEAUDIT_EXE, usage, {"/?"}, &code);
  // Holds because the help returns before the device is opened.
  EXPECT_TRUE(Requests(usage).empty());
}

}  // namespace
