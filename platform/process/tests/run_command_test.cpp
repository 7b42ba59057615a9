/*
 * Runs command lines through process::RunCommandLine on a temporary machine and checks the exit
 * code, the last error and the arguments that arrived. Scripts are written into the host folder
 * behind drive C. What a script received is visible only to its own process, so it reports through
 * a file named by an environment variable, which the fixture reads back.
 */
#include "platform/process/run_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_tmp.Path() / "m");
    // Write creates no folders, so this one has to exist once the machine is set up.
    m_c = m_tmp.Path() / "m" / "drives" / "C";
    ::setenv("QK_TEST_OUT", (m_tmp.Path() / "args.txt").c_str(), 1);
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(m_c / name) << text; }
  std::vector<std::string> Received() {
    std::ifstream in(m_tmp.Path() / "args.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  testkit::TempDir m_tmp{"qk-runcmd"};
  fs::path m_c;
};

TEST_F(RunCommand, AHostScriptGetsItsArgumentsAsAVectorWithoutAShell) {
  // One argument per output line keeps "two words" a single entry, and exit code 5 can't be
  // mistaken for success or for -1.
  Write("go.bat", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$QK_TEST_OUT\"\nexit 5\n");
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"\"C:\\go.bat\" -auto C:\\SICE", {"-auto", "C:\\SICE"}},
      {"c:\\GO.BAT a;touch b \"two words\" $(x) `y` |z", {"a;touch", "b", "two words", "$(x)", "`y`", "|z"}},
      {"C:\\go.bat", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Removing the last case's output stops a script that never ran from passing on old lines.
    fs::remove(m_tmp.Path() / "args.txt");
    EXPECT_EQ(process::RunCommandLine(c.line), 5);
    EXPECT_EQ(Received(), c.args);
  }
  // A shell would split the second line at the semicolon and run "touch b".
  EXPECT_FALSE(fs::exists(m_c / "b"));
}

TEST_F(RunCommand, WhatDoesNotStartAnswersMinusOne) {
  Write("plain.bat", "@echo off\r\necho hi\r\n");
  Write("run.cmd", "#!/bin/sh\nexit 0\n");
  struct Case {
    const char* line;
    int result;
    DWORD error;  // for -1
  };
  const Case cases[] = {
      {"C:\\plain.bat", -1, ERROR_FILE_NOT_FOUND},  // no batch interpreter yet
      {"C:\\missing.bat x", -1, ERROR_FILE_NOT_FOUND},
      {"Q:\\x.bat", -1, ERROR_PATH_NOT_FOUND},
      {"NoSuchProgram.exe -x", -1, ERROR_FILE_NOT_FOUND},
      {"", -1, ERROR_INVALID_PARAMETER},
      {"C:\\run.cmd", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Cleared so that the code compared below must come from this call.
    SetLastError(0);
    EXPECT_EQ(process::RunCommandLine(c.line), c.result);
    if (c.result == -1) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(RunCommand, AProgramRunsToItsEnd) {
  std::string report = (m_tmp.Path() / "probe.txt").string();
  // The probe gets the report path first, and the 42 after it is expected back as the exit code.
  EXPECT_EQ(process::RunCommandLine("QKProbe.exe " + report + " 42 a"), 42);
  std::ifstream in(report);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("arg=a\n"), std::string::npos);
}

}  // namespace
