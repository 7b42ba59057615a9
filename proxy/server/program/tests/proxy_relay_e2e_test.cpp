// The real QKProxyServer on a fresh member, in a network namespace of the
// test's own, relaying to peers on the well-known ports.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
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

TEST_F(Relay, ClientResetMidDownloadEndsTheServerConnection) {
  Member m;
  Seed(m);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " abortdown 2119");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(m.Close(p), 0);
}

// The server named by a host name the member's hosts file knows: a lookup,
// then the connect.
TEST_F(Relay, ServerByHostNameIsLookedUpThenConnected) {
  Member m;
  Seed(m);
  {
    std::ofstream hosts(m.Root() / "hosts");
    hosts << "127.0.0.1 news.pool.example\n";
  }
  m.SetText("NntpServer", "news.pool.example");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " closes 2119");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(m.Close(p), 0);
}

struct Unserved {
  const char* name;
  const char* server;
  const char* retryLimit;
  const char* traced;
};

class RelayUnserved : public Relay, public ::testing::WithParamInterface<Unserved> {};

TEST_P(RelayUnserved, ClientIsClosedWithoutReachingTheServer) {
  const Unserved& c = GetParam();
  Member m(20.0);
  Seed(m);
  {
    std::ofstream hosts(m.Root() / "hosts");
    hosts << "127.0.0.1 news.pool.example\n";
  }
  m.SetText("NntpServer", c.server);
  m.SetText("ConnectionRetryLimit", c.retryLimit);
  m.SetText("ConnectionRetryTimer", "1");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " unserved 2119 2");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(m.Close(p), 0);
  EXPECT_NE(m.Trace().find(c.traced), std::string::npos) << c.traced;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayUnserved,
    ::testing::Values(
        // The lookup already counts as the one attempt allowed.
        Unserved{"HostNameWithRetryLimitOne", "news.pool.example", "1",
                 "Connection retry limit reached on connect to remote server.\n"},
        // A port after a colon is part of the name, whose lookup fails.
        Unserved{"PortInTheServerValue", "127.0.0.1:119", "3", "Remote Server connect failure: HostNameLookup Error = "},
        Unserved{"UnknownHost", "nowhere.invalid", "3", "Remote Server connect failure: HostNameLookup Error = "}),
    [](const ::testing::TestParamInfo<Unserved>& info) { return info.param.name; });

// Cable modem: the server connection leaves from the LAN address that is not
// the one the client came in on.
TEST_F(Relay, CableModemBindsTheOtherLanAddress) {
  const RunResult added = Shell("ip addr add 10.1.0.1/24 dev lo && ip addr add 10.2.0.1/24 dev lo");
  ASSERT_EQ(added.status, 0) << added.output;
  Member m(1.0, {{"lo", "127.0.0.1/255.0.0.0"},
                 {"inside", "10.1.0.1/255.255.255.0 00-20-af-00-00-01"},
                 {"cable", "10.2.0.1/255.255.255.0 00-20-af-00-00-02"}});
  Seed(m);
  m.SetDword("CableModem", 1);
  m.SetText("PSAddress", "10.1.0.1");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " peer 10.1.0.1 2119");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("peer 10.2.0.1"), std::string::npos) << r.output;
  EXPECT_EQ(m.Close(p), 0);
  Shell("ip addr del 10.1.0.1/24 dev lo; ip addr del 10.2.0.1/24 dev lo");
}

TEST_F(Relay, CableModemWithOneLanAddressCannotConnect) {
  Member m(1.0, {{"lo", "127.0.0.1/255.0.0.0"}, {"inside", "10.1.0.1/255.255.255.0 00-20-af-00-00-01"}});
  Seed(m);
  m.SetDword("CableModem", 1);
  m.SetText("PSAddress", "10.1.0.1");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  const RunResult r = Shell(Peers() + " unserved 2119 1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(m.Close(p), 0);
  EXPECT_NE(m.Trace().find("Remote Server connect failure: Did not find 2 LAN adapters.\n"), std::string::npos);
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
