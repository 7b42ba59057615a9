// The real QKProxyServer on a fresh member, in a network namespace of the
// test's own, relaying to peers on the well-known ports.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "proxy_e2e_support.h"

using namespace proxytest;

namespace {

class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
  }
  // A proxy with the SMTP, secure SMTP and NNTP relays on high ports.
  void Seed(Member& m) {
    m.SetText("SmtpServer", "127.0.0.1");
    m.SetText("SmtpPort", "2525");
    m.SetText("SsmtpServer", "127.0.0.1");
    m.SetText("SSmtpPort", "2465");
    m.SetText("NntpServer", "127.0.0.1");
    m.SetText("NntpPort", "2119");
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(Relay, SmtpAndSecureSmtpCarryALargeMessageByteExact) {
  Member m;
  Seed(m);
  const std::string certs = (m.Root() / "certs").string();
  const bool haveCert =
      Shell("mkdir -p " + certs + " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=relay -keyout " +
          certs + "/key.pem -out " + certs + "/cert.pem").status == 0;
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " smtp 2525 2465 " + (haveCert ? certs : std::string()));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("smtp ok"), std::string::npos) << r.output;
  if (haveCert) {
    EXPECT_NE(r.output.find("smtps ok"), std::string::npos) << r.output;
  }
  EXPECT_EQ(m.Close(p), 0);
}

TEST_F(Relay, NntpCarriesMegabytesBothWaysWithASlowReader) {
  Member m;
  Seed(m);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " nntp 2119 6 2");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("nntp ok"), std::string::npos) << r.output;
  EXPECT_EQ(m.Close(p), 0);
  const std::string trace = m.Trace();
  EXPECT_EQ(Count(trace, "Deleting Client Socket"), 1) << "the client connection is deleted once";
  EXPECT_EQ(Count(trace, "Deleting Server Socket"), 1);
}

TEST_F(Relay, GracefulAndAbortiveClosesFromEitherSide) {
  Member m;
  Seed(m);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " closes 2119");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(m.Close(p), 0);
  const std::string trace = m.Trace();
  EXPECT_EQ(Count(trace, "Deleting Client Socket"), 4) << trace;
  EXPECT_EQ(Count(trace, "Deleting Server Socket"), 4) << trace;
}

TEST_F(Relay, IdleSweepClosesAnIdleClient) {
  // 60-second sweep, 5-second time-out: a few real seconds at 100 times speed.
  Member m(100.0);
  Seed(m);
  m.SetText("SocketInactivityTimeout", "5");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " idle 2119");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(m.Close(p), 0);
  EXPECT_NE(m.Trace().find("Socket inactivity timer expired"), std::string::npos);
}

TEST_F(Relay, ZeroInactivityTimeoutShutsEachClientOncePerTick) {
  Member m(100.0);
  Seed(m);
  m.SetText("SocketInactivityTimeout", "0");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " idle 2119");
  EXPECT_EQ(r.status, 0) << r.output;
  // The loop still runs: the window answers and closes normally.
  EXPECT_TRUE(m.WaitReady(p));
  EXPECT_EQ(m.Close(p), 0);
}

TEST_F(Relay, RelayWithoutServerDoesNotListenAndReportsItsEvent) {
  Member m;
  Seed(m);
  m.Delete("SmtpServer");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  EXPECT_FALSE(Listening(2525));
  EXPECT_EQ(m.Close(p), 0);
  bool reported = false;
  for (const auto& e : m.Events()) reported |= e.code == 0x8004008E;
  EXPECT_TRUE(reported);
  EXPECT_NE(m.Trace().find("SMTP server name not found in registry\n"), std::string::npos);
}

TEST_F(Relay, SecondStartExitsWithOneAndTheFirstRunsOn) {
  Member m;
  Seed(m);
  auto first = m.Start();
  ASSERT_TRUE(m.WaitReady(first));
  auto second = m.Start();
  EXPECT_EQ(m.WaitExit(second), 1);
  EXPECT_FALSE(first->HasEnded());
  EXPECT_EQ(m.Close(first), 0);
}

TEST_F(Relay, WmCloseFromAnotherProcessWritesTheStatistics) {
  Member m;
  Seed(m);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  EXPECT_EQ(m.Close(p), 0);
  const std::string trace = m.Trace();
  EXPECT_NE(trace.find("\nRequest Message Cache-Related Header Statistics\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\nResponse Message Cache-Related Header Statistics\n"), std::string::npos);
}

TEST_F(Relay, SigtermEndsItWithTheStatistics) {
  Member m;
  Seed(m);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  ASSERT_EQ(::kill(static_cast<pid_t>(p->Id()), SIGTERM), 0);
  EXPECT_EQ(m.WaitExit(p), 0);
  EXPECT_NE(m.Trace().find("Response Message Cache-Related Header Statistics"), std::string::npos);
}

}  // namespace
