// QKShutdownWarning on a fresh member: the session's queries through
// qksession, the connection manager's stand-in, a proxy window held by
// qksession, the engine stand-in, scripted answers and a scaled clock.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/process.h"
#include "platform/process/session.h"
#include "platform/ui/journal.h"
#include "platform/windows/window.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

// These names and the log-off value repeat constants that the program keeps in unnamed namespaces,
// so a change there has to be made here too.
constexpr char kProgramClass[] = "GenericAppClass";
constexpr char kManagerClass[] = "QKVURORU_WIND_CLASS-315a59c0-8b25-11d0-89f3-444553540000";
constexpr char kProxyClass[] = "ProxyServerClass";
constexpr DWORD kLogOff = 0x80000000;

// The three texts are compared whole with the recorded box, line breaks included, so an edit to
// the program's string table must be repeated here.
constexpr char kQuorumText[] =
    "Shutting down your computer will cause the Pelmor drive to be inaccessible from any computer.\nA majority of "
    "computers in the pool must be available for the pool to operate.\n\nDo you wish to continue shutting down?";
constexpr char kDataText[] =
    "Pelmor98 is currently unable to move the pooled data stored on your computer to other computers in the "
    "pool.\nThis can be caused by multiple computers in the pool shutting down at the same time.\nIf you continue "
    "to shut down your computer, you might lose data. Please wait a few minutes and try gain.\n\nDo you wish to "
    "continue shutting down?";
constexpr char kInternetText[] =
    "This computer is providing Pooled Internet Access.\nShutting down this computer will prevent other computers "
    "from accessing the Internet via this computer.\n\nDo you wish to continue shutting down?";
// Both share MB_SYSTEMMODAL 0x1000, MB_DEFBUTTON2 0x100 and MB_YESNO 0x4; the icon adds 0x10 for
// stop or 0x30 for exclamation.
constexpr UINT kStopType = 0x00001114, kExclamationType = 0x00001134;
constexpr int kYes = 6, kNo = 7;

// A file that does not exist reads as an empty string, so a log nobody has written yet counts as
// no entries.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // Resumes after the whole match, so overlapping matches are not counted.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Polls in real time, bounded.
bool Eventually(const std::function<bool()>& done, int realMs = 20000) {
  // Only the sleeps count towards the limit; time spent inside done() comes on top.
  for (int waited = 0; waited < realMs; waited += 5) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

// One machine in its own temporary directory, with the programs started on it. Its paths go into
// process-wide environment variables, so the Member built last is the one in effect: a test that
// builds its own takes over from the fixture's m and must not go on using m.
class Member {
 public:
  Member() {
    machine::MachineSettings settings;
    // At 50 times real speed the program's 20-second wait takes about 0.4 real seconds, and the
    // "after" times in the scripts shrink alike.
    settings.clockScale = 50;
    testkit::UseFreshMachine(m_root.Path(), settings);
    ::setenv("QK_MACHINE", m_root.Path().c_str(), 1);
    ::setenv("QK_BIN_DIR", QK_BIN_DIR, 1);
    ::unsetenv("QK_CLOCK_SCALE");
    ::setenv("QK_UI_SCRIPT", (m_root.Path() / "ui-script.txt").c_str(), 1);
    // Leaves a script without answers, under which a box gets its default button, No.
    Script("");
    fs::create_directories(Host("drives/C/Pelmor"));
  }
  ~Member() {
    // Everything is told to end before anything is waited for. The waits finish before the members
    // are destroyed, so no started program still uses the directory when it is removed.
    for (auto& p : m_started)
      if (!p->HasEnded()) p->Terminate(99);
    for (auto& p : m_started) p->Wait(INFINITE);
  }

  fs::path Host(const std::string& relative) const { return m_root.Path() / relative; }

  // Replaces the whole script, so the answers of an earlier call are gone.
  void Script(const std::string& lines) { std::ofstream(Host("ui-script.txt")) << lines << "\n"; }
  void Engine(const std::string& lines) {
    fs::create_directories(Host("engine"));
    std::ofstream(Host("engine/engine.ini")) << "[engine]\n" << lines << "\n";
  }
  void RegisterEngine() {
    // Without this step the program cannot create the engine object, and its status stays
    // 0xFFFFFFFF. The assertion leaves only this function; the calling test runs on.
    auto r = Tool("qkregsvr", {"C:\\WINDOWS\\SYSTEM\\QKApiCom.dll"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Appends, unlike the other writers here, so the settings already in the file stay.
  void RefuseExitWindows() { std::ofstream(Host("machine.ini"), std::ios::app) << "\n[session]\nRefuseExitWindows=1\n"; }

  process::ProcessHandle Start(const std::string& commandLine) {
    auto p = process::StartProcess(nullptr, commandLine.c_str(), 0, "C:\\");
    // Only handles that are not null are kept, so the destructor can use them unchecked.
    if (p) m_started.push_back(p);
    return p;
  }
  // A program of the member whose window has come up.
  process::ProcessHandle StartWithWindow(const std::string& commandLine, const char* cls) {
    auto p = Start(commandLine);
    EXPECT_TRUE(p);
    // The program decides by which windows exist at the time of the query, so a test must not
    // query before they are up. A failure is recorded but does not stop the test.
    EXPECT_TRUE(Eventually([&] { return windows::FindWindow(cls, nullptr) != nullptr; }))
        << cls << (p && p->HasEnded() ? " ended with " + std::to_string(p->ExitCode()) : " still running");
    return p;
  }
  process::ProcessHandle StartWarning() {
    m_warning = StartWithWindow("C:\\Pelmor\\QKShutdownWarning.exe", kProgramClass);
    // The baseline for WaitForWorkersToEnd, so it has to be taken before the first query starts a
    // worker.
    m_idleThreads = m_warning ? Threads() : 0;
    return m_warning;
  }
  // Once the program is back to the threads it had before any query, every
  // worker has ended, and so has everything it did after its box.
  bool WaitForWorkersToEnd() const {
    // An ended program counts 0 threads and so passes as well. StartWarning must have succeeded
    // first, since Threads uses its handle unchecked.
    return Eventually([&] { return Threads() <= m_idleThreads; });
  }
  void StartManager() { StartWithWindow("C:\\Pelmor\\QKvuroru.exe", kManagerClass); }
  void HoldProxyWindow() { StartWithWindow("C:\\Pelmor\\qksession.exe hold ProxyServerClass", kProxyClass); }

  testkit::ProgramResult Tool(const char* tool, const std::vector<std::string>& args) {
    return testkit::RunProgram(fs::path(QK_BIN_DIR) / tool, args, m_root.Path());
  }
  // The program's reply to one query, -1 when qksession printed none.
  int Query(DWORD lParam) {
    std::ostringstream hex;
    hex << "0x" << std::hex << lParam;
    auto r = Tool("qksession", {"query", "--class", kProgramClass, "--lparam", hex.str()});
    std::istringstream line(r.out);
    std::string cls;
    unsigned pid = 0;
    int reply = -1;
    // Missing or malformed output and a reply from another window class all become -1, which no
    // test expects.
    if (!(line >> cls >> pid >> reply) || cls != kProgramClass) return -1;
    return reply;
  }

  std::vector<ui::JournalRecord> Boxes() const {
    std::vector<ui::JournalRecord> boxes;
    for (auto& r : ui::ReadJournal())
      if (r.kind == "box") boxes.push_back(r);
    return boxes;
  }
  // Needed where a query ends before its box is answered; at least n is enough, so callers check
  // the exact count themselves.
  bool WaitForBoxes(size_t n) const {
    return Eventually([&] { return Boxes().size() >= n; });
  }
  int EngineCalls() const { return Occurrences(ReadFile(Host("engine/calls.log")), "IQKCloud::GetShutdownStatus"); }
  std::string Trace() const { return ReadFile(Host("drives/C/Pelmor/QKShutdownWarning.trc")); }
  std::vector<std::string> ExitRequests() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(process::SessionLogPath()));
    for (std::string line; std::getline(in, line);)
      if (line.find("ExitWindowsEx ") == 0) lines.push_back(line.substr(line.find("flags=")));
    return lines;
  }

 private:
  size_t Threads() const {
    std::error_code ec;
    // Linux lists one entry per thread in this directory.
    fs::directory_iterator tasks("/proc/" + std::to_string(m_warning->Id()) + "/task", ec);
    return ec ? 0 : static_cast<size_t>(std::distance(tasks, fs::directory_iterator()));
  }

  // Declared first and therefore destroyed last, after the process handles.
  testkit::TempDir m_root{"qk-shutdown-e2e"};
  std::vector<process::ProcessHandle> m_started;
  process::ProcessHandle m_warning;
  size_t m_idleThreads = 0;
};

// Which window is up besides the program's own; no row needs both.
enum Windows { kNeither, kManager, kProxy };

struct Row {
  const char* name;
  Windows windows;
  // Empty means the engine is not registered, which is different from a status of 0: the first
  // leads to the data-loss question, the second to none.
  std::optional<DWORD> status;  // the engine registered with this status
  const char* script;
  DWORD lParam;
  int reply;
  const char* text;  // the box asked, or none
  UINT type;
  int answer;
  // Calls made by the first query alone.
  int engineCalls;
  // A second query right after: its reply and whether it asks again.
  std::optional<int> nextReply;
  // Adds exactly one box and one engine call to the counts when true.
  bool nextAsks;
  // Covers the second query too, where there is one, and is compared for equality, so an extra or
  // missing trace line fails the row.
  std::string trace;  // the whole trace file
};

// These must match the program's trace texts to the letter, odd spelling and parenthesis included.
const std::string kQuery = "WM_QUERYENDSESSION message\n";
const std::string kPassed = "(sGotMsgbefore or No vuroru) and No ProxyServer)\n";
const std::string kGotEvent = "Got Event\n";
std::string Status(const char* hex) { return std::string("Got pICloud, GetShutdownStatus returned ") + hex + "\n"; }

class WarningTest : public ::testing::Test {
 protected:
  Member m;
};

TEST_F(WarningTest, QueriesAnsweredWithinTheWait) {
  // The second queries show what is remembered. With only the manager up, a harmless status
  // answers 1 without a box and the memory stays, so the next query passes without a worker. A No
  // clears the memory, so the next one asks again. With the proxy up the memory does not matter:
  // even after a Yes the question returns.
  const Row rows[] = {
      {"log-off with the proxy", kProxy, std::nullopt, "", kLogOff, 1, nullptr, 0, 0, 0, std::nullopt, false,
       kQuery + "LogOff is OK"},
      {"neither window", kNeither, 0, "", 0, 1, nullptr, 0, 0, 0, std::nullopt, false, kQuery + kPassed},
      {"manager, harmless", kManager, 0, "", 0, 1, nullptr, 0, 0, 1, 1, false,
       kQuery + Status("0x0") + "qkStatus == QKSTATUS_SUCCESS\n" + kGotEvent + kQuery + kPassed},
      {"manager, quorum, No", kManager, 0xE66600EF, "answer no", 0, 0, kQuorumText, kExclamationType, kNo, 1, 0, true,
       kQuery + Status("0xe66600ef") + kGotEvent + kQuery + Status("0xe66600ef") + kGotEvent},
      {"manager, other status", kManager, 0x80004005, "answer yes", 0x43, 1, kDataText, kExclamationType, kYes, 1,
       std::nullopt, false, kQuery + Status("0x80004005") + kGotEvent},
      {"manager, engine not registered", kManager, std::nullopt, "answer no", 0, 0, kDataText, kExclamationType, kNo,
       0, std::nullopt, false, kQuery + kGotEvent},
      {"proxy, harmless, Yes", kProxy, 0, "answer yes", 0, 1, kInternetText, kStopType, kYes, 1, 1, true,
       kQuery + Status("0x0") + kGotEvent + kQuery + Status("0x0") + kGotEvent},
      {"no script: the default No", kProxy, std::nullopt, "", 0, 0, kInternetText, kStopType, kNo, 0, std::nullopt,
       false, kQuery + kGotEvent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new machine for each row, so boxes, engine calls, trace and the program's memory start
    // empty.
    Member member;
    if (row.windows == kManager) member.StartManager();
    if (row.windows == kProxy) member.HoldProxyWindow();
    if (row.status) {
      member.RegisterEngine();
      std::ostringstream s;
      s << "ShutdownStatus=0x" << std::hex << *row.status;
      member.Engine(s.str());
    }
    member.Script(row.script);
    member.StartWarning();
    EXPECT_EQ(member.Query(row.lParam), row.reply);
    // No polling is needed: a reply given within the wait comes after the worker's box has
    // returned.
    auto boxes = member.Boxes();
    if (row.text) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, "Shutdown Warning!");
      EXPECT_EQ(boxes[0].text, row.text);
      EXPECT_EQ(boxes[0].type, row.type);
      EXPECT_EQ(boxes[0].answer, row.answer);
      // The worker passes no owner window.
      EXPECT_EQ(boxes[0].owner, 0u);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(member.EngineCalls(), row.engineCalls);
    if (row.nextReply) {
      // Runs under the same script, so a repeated question gets the same answer as the first.
      EXPECT_EQ(member.Query(0), *row.nextReply);
      EXPECT_EQ(member.Boxes().size(), boxes.size() + (row.nextAsks ? 1 : 0));
      EXPECT_EQ(member.EngineCalls(), row.engineCalls + (row.nextAsks ? 1 : 0));
    }
    EXPECT_EQ(member.Trace(), row.trace);
    // An answer delivered in time is only returned to the session; the worker requests an exit
    // itself only when delivery fails.
    EXPECT_TRUE(member.ExitRequests().empty());
  }
}

struct LateRow {
  const char* name;
  DWORD lParam;
  bool refuse;
  // Null also means that the user answers No, which chooses the script and the branch of checks
  // below.
  const char* exitFlags;  // the ExitWindowsEx request, or none
  const char* traced;
};

// The user answers after the query was refused at 20 seconds: a Yes ends
// the session from the worker, with the flags of the remembered exit kind.
TEST_F(WarningTest, AnswersAfterTheWaitEndedActOnTheirOwn) {
  // Exit kinds 0x42 and 0x43 give EWX_REBOOT, 2; kind 0 gives EWX_SHUTDOWN 1 plus EWX_POWEROFF 8,
  // which is 9. The refused row sends the same flags and fails with error 5, access denied.
  const LateRow rows[] = {
      {"restart 0x42", 0x42, false, "flags=0x00000002", "Should exit now without problems\n"},
      {"restart 0x43", 0x43, false, "flags=0x00000002", "Should exit now without problems\n"},
      {"shut down", 0, false, "flags=0x00000009", "Should exit now without problems\n"},
      {"refused by the member", 0, true, "flags=0x00000009 failed=5", "exitwindows failed error 5\n"},
      {"No", 0, false, nullptr, nullptr},
  };
  for (const LateRow& row : rows) {
    SCOPED_TRACE(row.name);
    Member member;
    if (row.refuse) member.RefuseExitWindows();
    member.StartManager();
    member.RegisterEngine();
    member.Engine("ShutdownStatus=0xE66600EF");
    // 25 seconds is past the 20-second wait: the query is refused at 20, and the answer finds
    // nobody waiting 5 seconds later.
    member.Script(row.exitFlags ? "answer yes after 25" : "answer no after 25");
    member.StartWarning();
    EXPECT_EQ(member.Query(row.lParam), 0);
    EXPECT_NE(member.Trace().find("Timeout waiting for event.\n"), std::string::npos) << member.Trace();
    ASSERT_TRUE(member.WaitForBoxes(1));
    if (row.exitFlags) {
      // The trace line follows the exit call, so once it is there the request can be read without
      // polling.
      ASSERT_TRUE(Eventually([&] { return member.Trace().find(row.traced) != std::string::npos; })) << member.Trace();
      EXPECT_EQ(member.ExitRequests(), std::vector<std::string>{row.exitFlags});
      // After a Yes the connection manager alone no longer asks.
      EXPECT_EQ(member.Query(0), 1);
      EXPECT_EQ(member.Boxes().size(), 1u);
      EXPECT_EQ(member.Trace(), kQuery + Status("0xe66600ef") + "Timeout waiting for event.\n" + row.traced + kQuery +
                                    kPassed);
    } else {
      // A late No leaves no trace to wait for, yet it is what clears the program's memory of
      // having asked. A query sent before that would pass with 1 instead of asking again.
      ASSERT_TRUE(member.WaitForWorkersToEnd());
      member.Script("answer no");
      EXPECT_EQ(member.Query(0), 0);
      EXPECT_EQ(member.Boxes().size(), 2u);
      EXPECT_TRUE(member.ExitRequests().empty());
      EXPECT_EQ(member.Trace(), kQuery + Status("0xe66600ef") + "Timeout waiting for event.\n" + kQuery +
                                    Status("0xe66600ef") + kGotEvent);
    }
  }
}

// A worker whose query has ended never answers the query after it: its
// late Yes ends the session itself, whatever the next query is.
TEST_F(WarningTest, ALateAnswerBelongsToItsOwnQuery) {
  struct Case {
    const char* name;
    DWORD nextLParam;
    const char* nextScript;
    int nextReply;
  };
  const Case cases[] = {
      {"a query that asks and hears No", 0, "answer no after 10", 0},
      {"a log-off passed at once", kLogOff, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Member member;
    // The proxy makes the second query ask again; with the manager alone it would pass, because
    // the first question is still unanswered.
    member.HoldProxyWindow();
    // The first query is refused at 20 seconds and this Yes falls at 25, when the next query has
    // already been sent. In the first case that query is waiting for its own No, due 10 seconds
    // after it asks. The late Yes carries query number 1 while the current one is 2, so it is not
    // delivered, and its worker requests the exit.
    member.Script("answer yes after 25");
    member.StartWarning();
    EXPECT_EQ(member.Query(0), 0);
    member.Script(c.nextScript);
    EXPECT_EQ(member.Query(c.nextLParam), c.nextReply);
    ASSERT_TRUE(Eventually([&] { return member.ExitRequests().size() == 1; })) << member.Trace();
    EXPECT_EQ(member.ExitRequests()[0], "flags=0x00000009");
    EXPECT_EQ(Occurrences(member.Trace(), "Should exit now without problems\n"), 1);
  }
}

// Answers that land at the 20-second mark, and answers that land while the
// next query waits, over and over: each Yes either answers its own query or
// ends the session once; a No never becomes a 1.
TEST_F(WarningTest, AnswersAtTheMarkAreNeverLostNorMisdelivered) {
  // The proxy is needed for every round to ask; under the manager alone, the first Yes would let
  // later queries pass without a box. One program serves all rounds, so late workers overlap with
  // newer queries.
  m.HoldProxyWindow();
  m.StartWarning();
  constexpr int kRounds = 40;
  int yesRefused = 0, yesAgreed = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Every third round, from round 2 on, is a No: 13 of the 40.
    bool yes = round % 3 != 2;
    char seconds[16];
    // Even rounds straddle the mark, from 19.80 in round 0 through 20.00 in round 20 to 20.18 in
    // round 38. Odd rounds answer from 20.55 to 22.45, after their own query was refused and while
    // the next one waits.
    std::snprintf(seconds, sizeof seconds, "%.2f", round % 2 ? 20.5 + 0.05 * round : 19.8 + 0.01 * round);
    m.Script(std::string(yes ? "answer yes after " : "answer no after ") + seconds);
    int reply = m.Query(0);
    SCOPED_TRACE(round);
    // Which reply a Yes near the mark gets depends on timing, so both are allowed; -1, no reply at
    // all, is not.
    ASSERT_TRUE(reply == 0 || reply == 1) << reply;
    if (!yes) {
      EXPECT_EQ(reply, 0);
    } else {
      (reply ? yesAgreed : yesRefused)++;
    }
  }
  ASSERT_TRUE(m.WaitForBoxes(kRounds));
  // A refused Yes requests its exit only after its box has closed, so the counts below are final
  // only when the workers are gone.
  ASSERT_TRUE(m.WaitForWorkersToEnd());
  // Fewer requests than refused answers would mean a lost Yes, more would mean one that was both
  // returned and acted on.
  EXPECT_EQ(static_cast<int>(m.ExitRequests().size()), yesRefused);
  EXPECT_EQ(Occurrences(m.Trace(), "Should exit now without problems\n"), yesRefused);
  std::printf("Yes answered in time %d, after the mark %d\n", yesAgreed, yesRefused);
}

// Also while a worker still shows its question.
TEST_F(WarningTest, ClosingOrTerminatingEndsWithStatusZero) {
  struct Case {
    bool sigterm;
    bool asking;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.sigterm ? "SIGTERM" : "close") + (c.asking ? ", a question up" : ""));
    Member member;
    auto p = member.StartWarning();
    ASSERT_TRUE(p);
    if (c.asking) {
      member.HoldProxyWindow();
      // Long enough for the box to be still open when the query is refused at 20 seconds and the
      // program is told to end.
      member.Script("answer yes after 1000");
      EXPECT_EQ(member.Query(0), 0);
    }
    if (c.sigterm)
      ::kill(static_cast<pid_t>(p->Id()), SIGTERM);
    else
      EXPECT_EQ(member.Tool("qksession", {"close", kProgramClass}).status, 0);
    // The worker is detached, so returning from main ends the process without waiting for the open
    // box.
    ASSERT_TRUE(Eventually([&] { return p->HasEnded(); }));
    // The quit code posted when the window is destroyed; SIGTERM has to give the same status as a
    // close.
    EXPECT_EQ(p->ExitCode(), 0u);
    EXPECT_FALSE(windows::FindWindow(kProgramClass, nullptr));
    // A question cut off by the end of the program must not count as a Yes.
    EXPECT_TRUE(member.ExitRequests().empty());
  }
}

}  // namespace
