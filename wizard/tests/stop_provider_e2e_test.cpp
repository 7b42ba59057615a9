// Giving up the provider role with the real QKProxyServer running on the
// member, with none running, and with the settings file out of reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CNSGUtil.h"
#include "CNSGWizard.h"
#include "QKTrace.h"
#include "foundation/CProxyDB.h"
#include "foundation/QKRegKey.h"
#include "platform/sync/clock.h"
#include "proxy_e2e_support.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;

namespace {

constexpr const char* kRunServices = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
// The quoted argument makes this a value that is easy to damage; the test with the unreachable
// file compares it whole.
constexpr const char* kServerCommand = "C:\\Pelmor\\Proxy\\QKProxyServer.exe -d \"Office Line\"";

// Binary mode keeps the line ends as stored. A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StopProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member comes first because the settings file and the trace below are placed under its
    // root.
    m_member = std::make_unique<proxytest::Member>();
    const fs::path admin = m_member->Root() / "drives" / "P" / "Varko System";
    fs::create_directories(admin);
    // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
    // before a test starts.
    std::ofstream(admin / "proxyfile.txt", std::ios::binary)
        << "Internet Connection Type=Proxy\r\nPSAddress=127.0.0.1\r\nPSName=PROXYHOST\r\nHttpPort=8080\r\n";
    QKRegKey services(kRunServices, QK_ROOT_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
    services.SetString("ProxyServer", kServerCommand);
    m_trace = m_member->Root() / "test.trc";
    QKTracefile::Init(m_trace.c_str(), 0, 1);
  }
  void TearDown() override {
    // The trace file lies under the member's root, so it is closed before the member is released.
    QKTracefile::Close();
    m_member.reset();
  }
  static std::string RunServicesValue() {
    QKRegKey services(kRunServices, QK_ROOT_KEY, QK_REG_READ);
    // The text is copied into the returned string while the key object still exists. A null
    // default tells a missing value apart from an empty one.
    const char* text = services.GetString("ProxyServer", nullptr);
    return text ? text : "(none)";
  }
  std::string TestTrace() const { return ReadFile(m_trace); }

  std::unique_ptr<proxytest::Member> m_member;
  fs::path m_trace;
};

// Serves both ways: the line must be missing when a running proxy was found and present when there
// was none.
constexpr const char* kNotFound = "StopBeingProxyServer: Proxy Server process/window not found\n";

TEST_F(StopProvider, TheRunningProxyEndsAndTheRecordGoes) {
  if (!proxytest::InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
  auto proxy = m_member->Start();
  // Stopping before the proxy is ready would test its start-up instead of its orderly end.
  ASSERT_TRUE(m_member->WaitReady(proxy));
  EXPECT_TRUE(CNSGUtil::IsProxyExist());
  EXPECT_EQ(CNSGUtil::StopBeingProxyServer(), 1);
  // Exit code 0 and the statistics heading in the proxy's own trace are the signs that it closed
  // down in order.
  EXPECT_EQ(m_member->WaitExit(proxy), 0);
  EXPECT_NE(m_member->Trace().find("Request Message Cache-Related Header Statistics"), std::string::npos);
  EXPECT_EQ(TestTrace().find(kNotFound), std::string::npos);
  EXPECT_FALSE(CNSGUtil::IsProxyExist());
  std::string name = "kept";
  // True with the preset kept means the file was read and holds no PSName, as opposed to a failed
  // read.
  EXPECT_TRUE(CNSGUtil::GetProxyServerName(name));
  EXPECT_EQ(name, "kept");
  // Giving up the role takes away who provides the connection; a new wizard still comes up with
  // the type Proxy.
  CNSGWizard next;
  EXPECT_EQ(next.GetConnectionType(), "Proxy");
  const std::string file = ReadFile(m_member->Root() / "drives" / "P" / "Varko System" / "proxyfile.txt");
  EXPECT_EQ(file.find("PSName=PROXYHOST"), std::string::npos);
  EXPECT_EQ(file.find("PSAddress=127"), std::string::npos);
  EXPECT_EQ(RunServicesValue(), "(none)");
}

TEST_F(StopProvider, WithoutAProxyTheRecordStillGoes) {
  EXPECT_EQ(CNSGUtil::StopBeingProxyServer(), 1);
  EXPECT_EQ(TestTrace().find(kNotFound) != std::string::npos, true);
  EXPECT_FALSE(CNSGUtil::IsProxyExist());
  EXPECT_EQ(RunServicesValue(), "(none)");
}

TEST_F(StopProvider, AnUnreachableFileFailsAndKeepsTheService) {
  // The scale belongs to the whole process, so it is put back for the tests that follow.
  const double scale = sync::Clock::Scale();
  sync::Clock::SetScale(2000);
  {
    CProxyDB holder(PROXYDB_FILE_NAME);
    // The lock lasts for the inner block only. It has to be gone before IsProxyExist below, which
    // would answer false for a locked file.
    QKWithAdminData held(holder, TRUE, 0, 0);
    EXPECT_EQ(CNSGUtil::StopBeingProxyServer(), 0);
  }
  sync::Clock::SetScale(scale);
  // When the file cannot be changed the RunServices value must stay too, so the member is left a
  // complete provider and not half of one.
  EXPECT_EQ(RunServicesValue(), kServerCommand);
  EXPECT_TRUE(CNSGUtil::IsProxyExist());
}

}  // namespace
