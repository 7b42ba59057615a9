/*
 * Starts the real probe program through the process layer and judges the child from outside: by
 * its exit code, by the report file it writes and by the process list. Each test has its own
 * temporary folder, which holds both the machine root and the reports. A report is read only after
 * the child has ended or its closing line has appeared, because an earlier read could see half of
 * it.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/cmdline.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

struct Report {
  std::string cmdline, module, leaked, nullStreams, session, cwd;
  std::vector<std::string> args;
  // Set only by the closing "end" line, which tells a whole report from one still being written.
  bool complete = false;
};

class StartProgram : public ::testing::Test {
 protected:
  // The machine gets a subfolder, so reports and scripts written beside it stay out of its root.
  void SetUp() override { testkit::UseFreshMachine(m_dir / "machine"); }

  // A report file path that holds no blank, for a plain argument.
  std::string ReportPath(const std::string& name) const { return (m_dir / name).string(); }

  // A missing file gives an empty, incomplete report and no error, which lets WaitForReport poll
  // before the child has created it.
  static Report Read(const std::string& path) {
    Report r;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // rfind with position 0 tests for a prefix, and each substr skips that prefix: 8 characters
      // for "cmdline=", 4 for "arg=". Only "arg=" lines add up; for the others a later line
      // replaces an earlier one.
      if (line.rfind("cmdline=", 0) == 0) r.cmdline = line.substr(8);
      else if (line.rfind("module=", 0) == 0) r.module = line.substr(7);
      else if (line.rfind("arg=", 0) == 0) r.args.push_back(line.substr(4));
      else if (line.rfind("leaked=", 0) == 0) r.leaked = line.substr(7);
      else if (line.rfind("nullstreams=", 0) == 0) r.nullStreams = line.substr(12);
      else if (line.rfind("session=", 0) == 0) r.session = line.substr(8);
      else if (line.rfind("cwd=", 0) == 0) r.cwd = line.substr(4);
      else if (line == "end") r.complete = true;
    }
    return r;
  }

  // Waits for the probe to have written its report (bounded).
  static Report WaitForReport(const std::string& path) {
    // 1000 tries of 10 ms each, so about ten seconds. On expiry the caller gets whatever is there,
    // with complete still false.
    for (int i = 0; i < 1000; ++i) {
      Report r = Read(path);
      if (r.complete) return r;
      ::usleep(10000);
    }
    return Read(path);
  }

  // Must stay declared before m_dir, which is initialised from it.
  testkit::TempDir m_tmp{"qk-process"};
  const fs::path m_dir = m_tmp.Path();
};

}  // namespace

TEST_F(StartProgram, QuotedArgumentsAndExitCode) {
  std::string report = ReportPath("quoted.txt");
  // Covers the quoting rules in one line: a quoted blank, escaped quotes, a trailing backslash
  // outside quotes (kept single), an empty argument, and a doubled backslash before a closing
  // quote (read as one).
  std::string line = "QKProbe.exe " + report + " 42 \"two words\" \"say \\\"hi\\\"\" c:\\dir\\ \"\" \"tail\\\\\"";
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessA(nullptr, line.c_str(), DETACHED_PROCESS, &pi)) << GetLastError();
  ASSERT_TRUE(pi.hProcess);
  EXPECT_EQ(pi.dwProcessId, pi.hProcess->Id());
  EXPECT_EQ(pi.hProcess->Wait(INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 42u);

  Report r = Read(report);
  ASSERT_TRUE(r.complete);
  // The child sees the line character for character, not one rebuilt from its split arguments.
  EXPECT_EQ(r.cmdline, line);
  EXPECT_EQ(r.args, (std::vector<std::string>{"two words", "say \"hi\"", "c:\\dir\\", "", "tail\\"}));
  // Started by a bare name: the module lies under the root directory.
  EXPECT_EQ(r.module, "C:\\Pelmor\\qkprobe.exe");
  // The probe looks for the starter's command line variable in its own environment; it must have
  // been removed before main.
  EXPECT_EQ(r.leaked, "no");
}

TEST_F(StartProgram, ADetachedChildHasNoConsoleAndASessionOfItsOwn) {
  struct stat out{}, null{};
  // A child that inherits its output reports what this test itself has, which depends on how the
  // test was run, so the expected digit is worked out here.
  const bool outIsNull = ::fstat(1, &out) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) &&
                         out.st_rdev == null.st_rdev;
  const std::string inherited = outIsNull ? "1" : "0";
  struct Case {
    DWORD flags;
    std::string outputNull;  // standard output and error
    bool inputNull;
    const char* session;
  } cases[] = {
      {DETACHED_PROCESS, "11", true, "own"},
      {CREATE_NO_WINDOW, inherited + inherited, true, "shared"},
  };
  for (const auto& c : cases) {
    const std::string report = ReportPath("console" + std::to_string(c.flags) + ".txt");
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CreateProcessA(nullptr, ("QKProbe.exe " + report + " 0").c_str(), c.flags, &pi));
    pi.hProcess->Wait(INFINITE);
    const Report r = Read(report);
    ASSERT_TRUE(r.complete);
    // One digit per stream, input first. A detached child gives "111"; the other gives "100" when
    // this test's output is not the null device, and "111" when it is.
    EXPECT_EQ(r.nullStreams, std::string(c.inputNull ? "1" : "0") + c.outputNull) << c.flags;
    EXPECT_EQ(r.session, c.session) << c.flags;
  }
}

TEST_F(StartProgram, FullPathBecomesTheModulePath) {
  std::string report = ReportPath("full.txt");
  std::string line = "\"C:\\Program Files\\Pelmor\\qkprobe.EXE\" " + report + " 0";
  auto p = process::StartProcess(nullptr, line.c_str());
  ASSERT_TRUE(p) << GetLastError();
  EXPECT_EQ(p->Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(p->ExitCode(), 0u);
  Report r = Read(report);
  // The module path keeps the caller's folder and spelling, down to the upper-case extension.
  EXPECT_EQ(r.module, "C:\\Program Files\\Pelmor\\qkprobe.EXE");
  EXPECT_EQ(r.cmdline, line);

  // Unquoted with blanks: tried at each blank until a program is found.
  std::string report2 = ReportPath("unquoted.txt");
  std::string line2 = "C:\\Pelmor\\Bin\\QKProbe " + report2 + " 7 x";
  p = process::StartProcess(nullptr, line2.c_str());
  ASSERT_TRUE(p) << GetLastError();
  p->Wait(INFINITE);
  EXPECT_EQ(p->ExitCode(), 7u);
  // The line named the program without an extension; the module path has ".exe" added.
  EXPECT_EQ(Read(report2).module, "C:\\Pelmor\\Bin\\QKProbe.exe");
}

TEST_F(StartProgram, ApplicationNameWithItsOwnCommandLine) {
  std::string report = ReportPath("app.txt");
  // The command line goes whole: its first word is only the child's argv[0].
  std::string line = "anything.exe " + report + " 3 one";
  auto p = process::StartProcess("C:\\Pelmor\\QKProbe.exe", line.c_str());
  ASSERT_TRUE(p) << GetLastError();
  p->Wait(INFINITE);
  EXPECT_EQ(p->ExitCode(), 3u);
  Report r = Read(report);
  EXPECT_EQ(r.cmdline, line);
  // The report path and the exit code are the probe's first two arguments, so only "one" is left
  // to list.
  EXPECT_EQ(r.args, std::vector<std::string>{"one"});
  // The module comes from the application name, not from the line's "anything.exe".
  EXPECT_EQ(r.module, "C:\\Pelmor\\QKProbe.exe");
}

TEST_F(StartProgram, FailuresGiveThePlatformErrors) {
  SetLastError(0);
  PROCESS_INFORMATION pi;
  EXPECT_FALSE(CreateProcessA(nullptr, "NoSuchProgram.exe -x", 0, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A failed start leaves no process handle behind.
  EXPECT_FALSE(pi.hProcess);
  // With no application name, an empty line names nothing to start: a bad parameter, not a missing
  // file.
  EXPECT_FALSE(CreateProcessA(nullptr, "", 0, &pi));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A path that ends in a backslash has no file part, so it counts as not found.
  EXPECT_FALSE(CreateProcessA("C:\\Pelmor\\", nullptr, 0, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // WinExec returns the error code itself; 2 is the file-not-found error.
  EXPECT_EQ(WinExec("NoSuchProgram.exe", 0), 2u);
  // No such process, or one of another member (init runs on none).
  EXPECT_FALSE(process::OpenProcess(0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(process::OpenProcess(1));
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(StartProgram, RunningTerminatedAndCrashedCodes) {
  std::string report = ReportPath("sleep.txt");
  auto p = process::StartProcess(nullptr, ("QKProbe.exe " + report + " sleep").c_str());
  ASSERT_TRUE(p);
  // Once the report is complete, the probe has only its sleep of about 60 seconds ahead, so the
  // checks below meet a running process.
  WaitForReport(report);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(p->Wait(20), WAIT_TIMEOUT);

  // It shows in the member's process list, by its Windows path.
  bool listed = false;
  for (const auto& e : process::ListProcesses())
    if (e.processId == p->Id()) {
      listed = true;
      EXPECT_EQ(e.exeFile, "C:\\Pelmor\\qkprobe.exe");
      // The child hangs directly under this process, with no helper process in between.
      EXPECT_EQ(e.parentProcessId, static_cast<DWORD>(::getpid()));
    }
  EXPECT_TRUE(listed);

  // Another handle on the same process ends it with the platform's -1.
  auto other = process::OpenProcess(p->Id());
  // Opened while the process still runs, so that both handles can be seen to end with the same
  // code.
  ASSERT_TRUE(other);
  EXPECT_TRUE(TerminateProcess(p, 0xFFFFFFFFu));
  EXPECT_EQ(p->Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(p->ExitCode(), 0xFFFFFFFFu);
  EXPECT_EQ(other->Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(other->ExitCode(), 0xFFFFFFFFu);
  SetLastError(0);
  EXPECT_FALSE(p->Terminate(5));  // already ended: the code stays
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(p->ExitCode(), 0xFFFFFFFFu);

  auto crash = process::StartProcess(nullptr, ("QKProbe.exe " + ReportPath("abort.txt") + " abort").c_str());
  ASSERT_TRUE(crash);
  crash->Wait(INFINITE);
  // The Windows C runtime's abort ends a program with code 3, and a child killed by the abort
  // signal is reported the same way.
  EXPECT_EQ(crash->ExitCode(), 3u);
}

TEST_F(StartProgram, ClosedHandleStillReapsTheChild) {
  pid_t pid;
  {
    auto p = process::StartProcess(nullptr, ("QKProbe.exe " + ReportPath("closed.txt") + " 0").c_str());
    ASSERT_TRUE(p);
    pid = static_cast<pid_t>(p->Id());
  }
  // The watcher reaps it: not even a zombie's entry stays behind.
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    // A zombie keeps its /proc entry until its parent has waited for it, so the entry's absence
    // proves the reaping.
    gone = !fs::exists("/proc/" + std::to_string(pid));
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone);
}

TEST_F(StartProgram, WaitsTogetherWithAnEvent) {
  // As the starter watches its engine: the process or a stop event.
  auto p = process::StartProcess(nullptr, ("QKProbe.exe " + ReportPath("wait.txt") + " sleep").c_str());
  ASSERT_TRUE(p);
  sync::Event stop(sync::Event::ResetMode::Manual, false);
  // The order matters: a wait for any of them returns the index of the one that is set, 0 for the
  // process and 1 for the event.
  sync::Waitable* both[] = {p.get(), &stop};
  EXPECT_EQ(sync::WaitForMultipleObjects(both, false, 30), WAIT_TIMEOUT);
  stop.Set();
  EXPECT_EQ(sync::WaitForMultipleObjects(both, false, INFINITE), WAIT_OBJECT_0 + 1);
  // A manual event stays set until it is reset; otherwise the next wait could return because of
  // the event before the process has ended.
  stop.Reset();
  ASSERT_TRUE(TerminateProcess(p, 9));
  EXPECT_EQ(sync::WaitForMultipleObjects(both, false, INFINITE), WAIT_OBJECT_0);
  // A zero timeout succeeds only if the process is still signalled, so the wait before it did not
  // use the signal up.
  EXPECT_EQ(sync::WaitForSingleObject(*p, 0), WAIT_OBJECT_0);
  EXPECT_EQ(p->ExitCode(), 9u);
}

TEST_F(StartProgram, ChildAnswersFromTheScriptOnTheSameMember) {
  // The started program runs on the starter's machine root (not the one its
  // environment named) and its box lands in that member's journal.
  std::string script = (m_dir / "user.txt").string();
  // Picks the "no" button for the box whose caption is QKProbe, which the probe returns as its
  // exit code.
  std::ofstream(script) << "answer no caption QKProbe\n";
  ::setenv("QK_UI_SCRIPT", script.c_str(), 1);
  ::setenv("QK_MACHINE", "/nonexistent/elsewhere", 1);
  // The variables are removed before the start is checked, because a failed ASSERT leaves the test
  // at once and later tests would inherit them.
  auto p = process::StartProcess(nullptr, ("QKProbe.exe " + ReportPath("box.txt") + " box").c_str());
  ::unsetenv("QK_UI_SCRIPT");
  ::unsetenv("QK_MACHINE");
  ASSERT_TRUE(p);
  p->Wait(INFINITE);
  EXPECT_EQ(p->ExitCode(), 7u);  // IDNO
  std::ifstream journal(m_dir / "machine" / "ui-journal.txt");
  std::string line;
  ASSERT_TRUE(std::getline(journal, line));
  // The trailing blank keeps process 12 from matching a line of process 123.
  EXPECT_NE(line.find("pid=" + std::to_string(p->Id()) + " "), std::string::npos) << line;
  EXPECT_NE(line.find("program=\"qkprobe.exe\""), std::string::npos) << line;
  EXPECT_NE(line.find("button=NO source=script"), std::string::npos) << line;
}

TEST_F(StartProgram, TheChildsCurrentFolder) {
  struct Case {
    const char* folder;
    const char* cwd;  // nullptr: the start fails
    DWORD error;
  };
  // The second case reaches the folder through lower case and a trailing backslash, yet the child
  // reports the folder's own spelling.
  const Case cases[] = {
      {"C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM", 0},
      {"c:\\windows\\system\\", "C:\\WINDOWS\\SYSTEM", 0},
      {nullptr, "C:\\", 0},  // the starter's (outside every drive here)
      {"C:\\NoSuchFolder", nullptr, ERROR_DIRECTORY},
      {"Q:\\", nullptr, ERROR_DIRECTORY},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder : "(none)");
    // A file of its own for each case, so a report left by an earlier one cannot be taken for this
    // one's.
    std::string report = ReportPath("cwd" + std::to_string(++n) + ".txt");
    std::string line = "QKProbe.exe " + report + " 0";
    auto p = process::StartProcess(nullptr, line.c_str(), 0, c.folder);
    if (!c.cwd) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      // Nothing was started, so there is no report or process to wait for.
      continue;
    }
    ASSERT_NE(p, nullptr) << GetLastError();
    EXPECT_EQ(WaitForReport(report).cwd, c.cwd);
    p->Wait(INFINITE);
  }
}

TEST_F(StartProgram, AProgramMarkedAbsentDoesNotStart) {
  machine::MachineSettings s;
  // The key's spelling differs from both lines below: the match ignores case, the folder and a
  // missing extension.
  s.extra["absent"] = {{"qkprobe.EXE", "1"}, {"Other.exe", "0"}};
  testkit::UseFreshMachine(m_dir / "machine", s);
  std::string report = ReportPath("absent.txt");
  for (const char* line : {"QKProbe.exe x 0", "C:\\Pelmor\\QKPROBE x 0"}) {
    SCOPED_TRACE(line);
    SetLastError(0);
    EXPECT_EQ(process::StartProcess(nullptr, line), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  PROCESS_INFORMATION pi;
  // The mark also holds for a program given as the application name with no command line.
  EXPECT_FALSE(CreateProcessA("QKProbe.exe", nullptr, 0, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A 0 leaves it present.
  s.extra["absent"] = {{"QKProbe.exe", "0"}};
  // Sets up the same root again with the new value, so the start that failed above now succeeds.
  testkit::UseFreshMachine(m_dir / "machine", s);
  auto p = process::StartProcess(nullptr, ("QKProbe.exe " + report + " 3").c_str());
  ASSERT_NE(p, nullptr);
  p->Wait(INFINITE);
  EXPECT_EQ(p->ExitCode(), 3u);
}
