// Requests to end the session: recorded, never carried out, refused while
// the member says so.
#include "platform/process/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/process/module.h"

using namespace qk;

namespace {

// The log path is asked for on every call, so the result follows a switch of machine: the last
// check below sees one line, not three.
std::string SessionLog() {
  std::ifstream in(process::SessionLogPath(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Session, ExitWindowsIsRecordedOrRefused) {
  testkit::TempDir dir("qk-session");
  // The program name is shared by the whole process and appears in each log line, so the test sets
  // another name at its end.
  process::SetProgramWindowsName("QKCpl.exe");
  const std::string who = "ExitWindowsEx pid=" + std::to_string(::getpid()) + " program=QKCpl.exe ";

  testkit::UseFreshMachine(dir.Path() / "allowed");
  EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_TRUE(ExitWindowsEx(EWX_SHUTDOWN | EWX_FORCE, 0));
  // Requests are appended in call order with their flags combined: EWX_SHUTDOWN 1 and EWX_FORCE 4
  // give 5.
  EXPECT_EQ(SessionLog(), who + "flags=0x00000002\n" + who + "flags=0x00000005\n");

  machine::MachineSettings refusing;
  refusing.extra["session"] = {{"RefuseExitWindows", "1"}};
  testkit::UseFreshMachine(dir.Path() / "refusing", refusing);
  SetLastError(0);
  EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A refused request is logged too, with ERROR_ACCESS_DENIED (5) as its failure.
  EXPECT_EQ(SessionLog(), who + "flags=0x00000002 failed=5\n");
  process::SetProgramWindowsName("platform_process_tests");
}

}  // namespace
