// qksession against the real proxy's window and windows it holds itself.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "proxy_e2e_support.h"

namespace {

using proxytest::Member;
using proxytest::Shell;

const std::string kTool = std::string(QK_BIN_DIR) + "/qksession";

// A file that cannot be opened reads as an empty string, so a missing capture fails the text
// searches made on it instead of raising an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own member, while m_proxy stays null unless the test calls StartProxy.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!proxytest::InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
    m_member = std::make_unique<Member>();
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped the test, and then no member was made.
    if (!m_member) return;
    // Every holder is asked to close before the first wait, so they wind down side by side. The
    // wait then allows each class 500 polls of 10 ms, about 5 seconds, before the member is
    // closed.
    for (const auto& cls : m_held) Shell(kTool + " close " + cls);
    for (const auto& cls : m_held)
      for (int i = 0; i < 500 && Shell(kTool + " find " + cls).status == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_proxy) m_member->Close(m_proxy);
  }

  void StartProxy() {
    // m_proxy is set before the readiness check, so TearDown also closes a proxy that started but
    // never became ready.
    m_proxy = m_member->Start();
    ASSERT_TRUE(m_member->WaitReady(m_proxy));
  }
  // A window of that class held by another process; what it receives goes
  // to <root>/<class>.txt.
  void Hold(const std::string& cls, const std::string& extra = "") {
    std::string out = (m_member->Root() / (cls + ".txt")).string();
    // The trailing & puts the holder in the background, so a 0 here says only that the shell
    // launched it. Whether the window exists is settled by the polling below.
    ASSERT_EQ(std::system(("'" + kTool + "' hold " + cls + " " + extra + " > '" + out + "' 2>&1 &").c_str()), 0);
    // Recorded before the wait, so TearDown still closes a holder whose window shows up late.
    m_held.push_back(cls);
    // Up to 1000 polls of 10 ms, about 10 seconds. The loop ends silently on a timeout, and the
    // find after it turns that into a failure.
    for (int i = 0; i < 1000 && Shell(kTool + " find " + cls).status != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Shell(kTool + " find " + cls).status, 0);
  }
  std::string Received(const std::string& cls) { return ReadFile(m_member->Root() / (cls + ".txt")); }

  std::unique_ptr<Member> m_member;
  qk::process::ProcessHandle m_proxy;
  std::vector<std::string> m_held;
};

TEST_F(SessionTest, ShutdownAsksEveryWindowAndEndsTheSessionWhenAllAgree) {
  StartProxy();
  Hold("HOLDA", "--title First");
  Hold("HOLDB");
  auto r = Shell(kTool + " shutdown");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* cls : {"ProxyServerClass", "HOLDA", "HOLDB"}) {
    SCOPED_TRACE(cls);
    EXPECT_NE(r.output.find(std::string(cls) + " "), std::string::npos) << r.output;
  }
  // One window that refused, or one that was told the session goes on, would put one of these
  // texts in the output.
  EXPECT_EQ(r.output.find("query=0"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("end=0"), std::string::npos) << r.output;
  for (const char* cls : {"HOLDA", "HOLDB"}) {
    SCOPED_TRACE(cls);
    // Both lines are searched for as one text, which also proves their order: the window answered
    // the query before it was told of the end, with nothing logged between.
    EXPECT_NE(Received(cls).find("query lparam=0x00000000 reply=1\nendsession wparam=1 lparam=0x00000000\n"),
              std::string::npos)
        << Received(cls);
  }
  // The tool ends no process.
  EXPECT_FALSE(m_proxy->HasEnded());
  EXPECT_EQ(Shell(kTool + " find HOLDA").status, 0);
  auto list = Shell(kTool + " list");
  // The list separates class and title by tabs; First is the title given to Hold above.
  EXPECT_NE(list.output.find("HOLDA\tFirst\t"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("ProxyServerClass\tUntitled - Pelmor98 Proxy Server\t"), std::string::npos);
}

TEST_F(SessionTest, ARefusalTellsThoseThatAgreedTheSessionGoesOn) {
  StartProxy();
  Hold("HOLDA");
  Hold("HOLDR", "--refuse");
  auto r = Shell(kTool + " shutdown --lparam 0x80000000");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("HOLDR "), std::string::npos);
  // HOLDR's refusal decides for all: no window may be told that the session ends, not even those
  // that agreed.
  EXPECT_EQ(r.output.find("end=1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ProxyServerClass"), std::string::npos);
  // HOLDA agreed, so it is told with wparam=0 that the session goes on, and the lparam from the
  // command line reaches both messages.
  EXPECT_NE(Received("HOLDA").find("query lparam=0x80000000 reply=1\nendsession wparam=0 lparam=0x80000000\n"),
            std::string::npos)
      << Received("HOLDA");
  // This match shows that HOLDR's output was captured, which gives the absence checked next its
  // meaning.
  EXPECT_NE(Received("HOLDR").find("query lparam=0x80000000 reply=0"), std::string::npos);
  EXPECT_EQ(Received("HOLDR").find("endsession"), std::string::npos) << "the refusing window is not told";
  EXPECT_FALSE(m_proxy->HasEnded());
}

TEST_F(SessionTest, AddressingWindowsAndArguments) {
  Hold("HOLDA");
  Hold("HOLDR", "--refuse");
  struct Case {
    std::string arguments;
    int status;
    const char* output;  // a text the output holds, or nullptr
  };
  // Status 0 is success, 1 a refusal or a find without a match, 2 bad arguments and 3 no window to
  // address. The lower-case holda shows that class names match in any case, and the bare query
  // gives 1 because HOLDR is among the windows asked. No row closes HOLDA or HOLDR, so all rows
  // run against the same two windows.
  const Case cases[] = {
      {"query --class holda", 0, "HOLDA "},
      {"query --class HOLDR", 1, "HOLDR "},
      {"query", 1, nullptr},
      {"end --class HOLDA --wparam 0x0 --lparam 12", 0, "HOLDA "},
      {"find NOSUCH", 1, nullptr},
      {"close NOSUCH", 3, nullptr},
      {"query --class NOSUCH", 3, nullptr},
      {"end --class NOSUCH", 3, nullptr},
      {"", 2, nullptr},
      {"frobnicate", 2, nullptr},
      {"find", 2, nullptr},
      {"query --lparam 12x", 2, nullptr},
      {"query --lparam", 2, nullptr},
      {"end --refuse", 2, nullptr},
      {"hold", 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto r = Shell(kTool + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.output;
    if (c.output) {
      EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    }
  }
  // The row with --lparam 12 left this line: the argument is read as decimal, and 12 is logged as
  // 0x0000000C.
  EXPECT_NE(Received("HOLDA").find("endsession wparam=0 lparam=0x0000000C"), std::string::npos);
}

}  // namespace
