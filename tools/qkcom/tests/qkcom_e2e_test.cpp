// qkregsvr, qkcom and qkreg on a fresh member, with the engine stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/testing/run_program.h"
#include "platform/base/testing/temp_machine.h"

namespace fs = std::filesystem;
using namespace qk;

namespace {

constexpr char kEngine[] = "{AC8C965A-C0B7-11D0-843F-00A02498B24C}";
constexpr char kDiagnostics[] = "{AC8C965F-C0B7-11D0-843F-00A02498B24C}";
const std::string kKey = std::string("CLSID\\") + kEngine + "\\InprocServer32";

class ComToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::UseFreshMachine(m_root.Path()); }

  testkit::ProgramResult Run(const char* tool, const std::vector<std::string>& args) {
    return testkit::RunProgram(fs::path(QK_BIN_DIR) / tool, args, m_root.Path());
  }
  void Script(const std::string& engine) {
    fs::create_directories(m_root.Path() / "engine");
    std::ofstream(m_root.Path() / "engine" / "engine.ini") << "[engine]\n" << engine;
  }
  int CallsTo(const std::string& method) {
    std::ifstream in(m_root.Path() / "engine" / "calls.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(" " + method + " ") != std::string::npos;
    return n;
  }

  testkit::TempDir m_root{"qkcom-e2e"};
};

TEST_F(ComToolsTest, RegisterCreateRunAndUnregister) {
  auto r = Run("qkcom", {"create", kEngine, kDiagnostics});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, 11), "0x80040154\n");

  r = Run("qkregsvr", {"C:\\WINDOWS\\SYSTEM\\QKApiCom.dll"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string root : {"HKCR\\", "HKLM\\SOFTWARE\\Classes\\"}) {
    r = Run("qkreg", {"get", root + kKey});
    EXPECT_EQ(r.out, "C:\\WINDOWS\\SYSTEM\\QKApiCom.dll\n") << root;
  }

  r = Run("qkcom", {"create", kEngine, kDiagnostics});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, std::string("0x00000000\n") + kDiagnostics + " 0x00000000\n");

  r = Run("qkcom", {"dbg", "echo", "hello", "world"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello world");

  r = Run("qkcom", {"dbg", "long", "1300"});
  EXPECT_EQ(r.out.size(), 1300u);
  EXPECT_EQ(r.out.substr(0, 12), "012345678901");
  EXPECT_EQ(CallsTo("IQKDiagnostics::GetDbgExtCmdOutput"), 3 + 1);  // and one for the echo

  r = Run("qkcom", {"dbg", "crlf"});
  EXPECT_EQ(r.out, "one\r\ntwo\r\n");

  Script("ExecuteDbgExtCmd.Result=0x80004005\n");
  r = Run("qkcom", {"dbg", "echo", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ExecuteDbgExtCmd"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0x80004005"), std::string::npos) << r.err;
  Script("");
  r = Run("qkcom", {"dbg", "raise", "0xC0000005"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0xC0000005"), std::string::npos) << r.err;

  r = Run("qkregsvr", {"/u", "C:\\WINDOWS\\SYSTEM\\QKApiCom.dll"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run("qkreg", {"get", std::string("HKCR\\CLSID\\") + kEngine});
  EXPECT_EQ(r.status, 1);
}

TEST_F(ComToolsTest, TwoCopiesAnswerWithTheirOwnPaths) {
  auto cDrive = m_root.Path() / "drives" / "C";
  for (const char* folder : {"First", "Second"}) {
    fs::create_directories(cDrive / folder);
    fs::copy_file(fs::path(QK_BIN_DIR) / "QKApiCom.dll", cDrive / folder / "QKApiCom.dll");
    std::string path = std::string("C:\\") + folder + "\\QKApiCom.dll";
    ASSERT_EQ(Run("qkregsvr", {path}).status, 0);
    auto r = Run("qkcom", {"dbg", "version"});
    EXPECT_EQ(r.out, "QKApiCom " + path);
  }
}

TEST_F(ComToolsTest, BadArgumentsAndMissingLibraries) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {"qkregsvr", {}, 2, "usage"},
      {"qkregsvr", {"/u"}, 2, "usage"},
      {"qkregsvr", {"a.dll", "b.dll"}, 2, "usage"},
      {"qkregsvr", {"C:\\Nowhere\\NoSuchServer.dll"}, 1, "0x8007007E"},
      {"qkregsvr", {"C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"}, 1, "0x8007007F"},
      {"qkcom", {}, 2, "usage"},
      {"qkcom", {"create", kEngine}, 2, "usage"},
      {"qkcom", {"create", "not-a-guid", kDiagnostics}, 2, "usage"},
      {"qkcom", {"dbg"}, 2, "usage"},
      {"qkcom", {"dbg", "echo", "x"}, 1, "0x80040154"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.tool, c.args);
    EXPECT_EQ(r.status, c.status) << c.tool << " " << (c.args.empty() ? "" : c.args[0]);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
