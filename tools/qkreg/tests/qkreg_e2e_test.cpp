// Runs the built qkreg against a fresh member, and reads what it wrote from
// this (another) process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/registry/registry.h"

// Runs the built qkreg as a child process on a fresh machine directory and checks its exit status,
// its captured output and the registry as this process then reads it. Run handles one command from
// start to finish, while the parallel test starts its children first and collects them afterwards.
// The expectations follow one scheme: 0 for success, 1 when the value asked for is absent, 2 for
// bad arguments or input. The registry starts out with seeded keys, so tests can also check that a
// refused command left them alone.
extern char** environ;

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::registry;

namespace {

// A status of -1 means the child did not start or did not exit normally; no exit code can be
// negative, so it fails any comparison with 0, 1 or 2.
struct Result {
  int status = -1;
  std::string out, err;
};

class QkregTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::UseFreshMachine(m_root); }

  // Starts qkreg with args; Run waits for it (waitpid only: no wall clock).
  pid_t Start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    pid_t pid = testkit::StartProgram(QKREG_BINARY, args, m_root, out, err);
    // A fatal ASSERT cannot be used in a function that returns a value, so callers still receive a
    // failed pid and must check it.
    EXPECT_GT(pid, 0);
    return pid;
  }

  // A file that cannot be opened yields an empty string. Binary mode keeps the bytes exactly as
  // qkreg wrote them.
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Result Run(const std::vector<std::string>& args) {
    // Each Run in a test uses these same two names, so both texts are copied into the Result
    // before another command can start.
    fs::path out = m_root / "qkreg.out", err = m_root / "qkreg.err";
    pid_t pid = Start(args, out, err);
    Result r;
    int status = 0;
    // The pid is tested first because waitpid(-1) would wait for whichever child ends next. The
    // exit code means something only after WIFEXITED.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  fs::path Write(const std::string& name, const std::string& text) {
    fs::path p = m_root / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a child gets its path.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  testkit::TempDir m_tmp{"qkreg-e2e"};
  // Members are initialised in declaration order, so this must stay below m_tmp, whose path it
  // copies.
  const fs::path m_root = m_tmp.Path();
};

TEST_F(QkregTest, ImportedValueIsReadByAnotherProcess) {
  fs::path file = Write("in.reg",
                        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Varko\\Pelmor\\Components\\ProxyServer]\n"
                        "\"HttpPort\"=\"8080\"\n\"Tracing\"=dword:00000064\n");
  Result r = Run({"import", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Key k;
  // The path and the value name below differ in case from the imported text, so this also checks
  // that lookups ignore case.
  ASSERT_EQ(Key::OpenRoot(Root::LocalMachine).Open("SOFTWARE\\Varko\\Pelmor\\Components\\ProxyServer", k), 0u);
  Value v;
  ASSERT_EQ(k.GetValue("httpport", v), 0u);
  // The explicit length 5 keeps the terminating NUL, which is part of the stored REG_SZ data.
  EXPECT_EQ(std::string(v.data.begin(), v.data.end()), std::string("8080\0", 5));
  ASSERT_EQ(k.GetValue("Tracing", v), 0u);
  EXPECT_EQ(v.type, REG_DWORD);
  // dword: takes hex digits, so 00000064 is 100, stored low byte first; get prints the same value
  // in decimal.
  EXPECT_EQ(v.data, (std::vector<BYTE>{100, 0, 0, 0}));

  r = Run({"get", "HKLM\\Software\\Varko\\Pelmor\\Components\\ProxyServer", "Tracing"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "100\n");
}

TEST_F(QkregTest, BadImportWritesNothing) {
  // The error is on the last line: the first lines must not land.
  fs::path file = Write("bad.reg",
                        "REGEDIT4\n\n[HKLM\\Software\\Half]\n\"ok\"=\"1\"\n[-HKLM\\Software\\Varko]\n"
                        "\"broken\"=dword:xyz\n");
  Result r = Run({"import", file.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.reg:6"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  Key k;
  EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Open("Software\\Half", k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Open("Software\\Varko\\Pelmor", k), 0u);

  // Each command line must be refused with status 2 and a single line of error text. 4294967296 is
  // 2^32, one more than a DWORD can hold.
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{}},
      {{"frobnicate"}},
      {{"import", (m_root / "no-such.reg").string()}},
      {{"get", "HKEY_NOWHERE\\x", "v"}},
      {{"set", "HKLM\\Software\\S", "v", "dword", "12x"}},
      {{"set", "HKLM\\Software\\S", "v", "dword", "4294967296"}},
      {{"set", "HKLM\\Software\\S", "v", "binary", "0g"}},
      {{"set", "HKLM\\Software\\S", "v", "word", "1"}},
      {{"delete", "HKLM"}},
  };
  for (const auto& c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.status, 2) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // The refused set commands all name this key, so it would exist if one of them created the key
  // before checking its type and value.
  EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Open("Software\\S", k), ERROR_FILE_NOT_FOUND);
}

TEST_F(QkregTest, SetGetDeleteAndDump) {
  // set holds the value name, an optional type and the data. Without a type the data is stored as
  // text, and a type may be written short or with its REG_ prefix.
  struct Case {
    std::vector<std::string> set;
    std::string got;
  } cases[] = {
      {{"Text", "hello world"}, "hello world\n"},
      {{"Exp", "expand_sz", "%SystemRoot%"}, "%SystemRoot%\n"},
      {{"Num", "REG_DWORD", "0x10"}, "16\n"},
      {{"Multi", "multi_sz", "one", "two"}, "one\ntwo\n"},
      {{"Bin", "binary", "01,ab,ff"}, "01,ab,ff\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", "HKCU\\Software\\Tool"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"get", "HKEY_CURRENT_USER\\Software\\Tool", c.set[0]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.got);
  }
  Result r = Run({"dump", "HKCU\\Software\\Tool"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Values come out in the order they were set. Num is 16, hence 00000010, and hex(7) shows a NUL
  // after each string plus one that closes the list.
  EXPECT_EQ(r.out,
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tool]\n"
            "\"Text\"=\"hello world\"\n"
            "\"Exp\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,00\n"
            "\"Num\"=dword:00000010\n"
            "\"Multi\"=hex(7):6f,6e,65,00,74,77,6f,00,00\n"
            "\"Bin\"=hex:01,ab,ff\n\n");

  // A dump imports back to the same registry.
  fs::path dumped = Write("dump.reg", r.out);
  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Tool"}).status, 0);
  // The arguments are valid but the key is gone, so the status is 1 and not 2.
  EXPECT_EQ(Run({"get", "HKCU\\Software\\Tool", "Text"}).status, 1);
  EXPECT_EQ(Run({"import", dumped.string()}).status, 0);
  // r still holds the first dump, since the runs in between return their own results. Equal text
  // means the types, data and value order all survived.
  EXPECT_EQ(Run({"dump", "HKCU\\Software\\Tool"}).out, r.out);

  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Tool", "Num"}).status, 0);
  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Tool", "Num"}).status, 1);
  EXPECT_EQ(Run({"get", "HKCU\\Software\\Tool", "Num"}).status, 1);

  // The whole dump shows the seeded member, the logon user once.
  r = Run({"dump"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[HKEY_LOCAL_MACHINE\\Software\\Varko\\Pelmor\\Configuration]\n"
                       "\"RootDirectory\"=\"C:\\\\Pelmor\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[HKEY_LOCAL_MACHINE\\Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives\\P]"),
            std::string::npos);
  EXPECT_NE(r.out.find("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]"),
            std::string::npos);
  // The logon user's keys must appear under HKEY_CURRENT_USER alone, without a second copy under
  // HKEY_USERS.
  EXPECT_EQ(r.out.find("[HKEY_USERS\\user"), std::string::npos);
}

TEST_F(QkregTest, ImportsAMemberSettingsFile) {
  // A member's proxy settings as a .reg file of the Windows 95 editor.
  fs::path file = Write("member.reg",
                        "REGEDIT4\n\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Varko\\Pelmor\\Components\\ProxyServer]\n"
                        "\"HttpPort\"=\"8080\"\n"
                        "\"Tracing\"=\"0\"\n"
                        "\"CacheEnabled\"=\"yes\"\n");
  Result r = Run({"import", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"get", "HKLM\\Software\\Varko\\Pelmor\\Components\\ProxyServer", "HttpPort"});
  EXPECT_EQ(r.out, "8080\n");
}

TEST_F(QkregTest, TwoProcessesSetting200ValuesEachLoseNone) {
  // Two imports of 200 values each, under one key, at the same time.
  std::vector<pid_t> pids;
  // Each writer has its own letter, giving names such as a0 to a199, so no two writers set the
  // same value and a lost write shows up as a missing name.
  for (const char* who : {"a", "b"}) {
    std::string text = "REGEDIT4\n\n";
    for (int i = 0; i < 200; ++i) {
      // One key per value: every value is its own write of the registry.
      text += std::string("[HKLM\\Software\\Parallel]\n\"") + who + std::to_string(i) + "\"=dword:" +
              std::to_string(i % 10) + "\n";
    }
    fs::path file = Write(std::string(who) + ".reg", text);
    // Start is used because Run would wait and make the imports take turns. Each child also needs
    // its own output files.
    pids.push_back(Start({"import", file.string()}, m_root / (std::string(who) + ".out"),
                         m_root / (std::string(who) + ".err")));
  }
  // And 200 separate set commands from each of two shells.
  for (const char* who : {"c", "d"}) {
    // Single quotes keep the shell from touching the backslashes, and exit 1 turns the first
    // failed set into the status of the whole script.
    std::string script = "for i in $(seq 0 199); do \"" + std::string(QKREG_BINARY) +
                         "\" set 'HKLM\\Software\\Parallel' " + who + "$i dword $i || exit 1; done";
    std::vector<std::string> env = {"QK_MACHINE=" + m_root.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    // envp points into the strings of env, so the loop must take references and env must not
    // change before the spawn. The list ends with a null pointer.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string sh = "/bin/sh", dashc = "-c";
    char* argv[] = {sh.data(), dashc.data(), script.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()), 0);
    pids.push_back(pid);
  }
  // All writers must have finished before the key is read, or the count below could miss values
  // still to come.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Key k;
  ASSERT_EQ(Key::OpenRoot(Root::LocalMachine).Open("Software\\Parallel", k), 0u);
  std::set<std::string> names;
  Value v;
  // Enumeration ends at the first nonzero status. The set drops repeated names, so 800 means 4
  // writers times 200 distinct values.
  for (DWORD i = 0; k.EnumValue(i, v) == 0; ++i) names.insert(v.name);
  EXPECT_EQ(names.size(), 800u);
  for (const char* who : {"a", "b", "c", "d"})
    EXPECT_TRUE(names.count(std::string(who) + "0") && names.count(std::string(who) + "199")) << who;
}

}  // namespace
