// Start-up of the real QKProxyServer: command lines and registry contents
// against the message boxes shown, the events reported, the listeners open
// and the trace; and the LAN check on accepted clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/journal.h"
#include "platform/windows/window.h"
#include "proxy_e2e_support.h"

using namespace proxytest;

namespace {

struct ExpectedEvent {
  std::uint32_t code;
  std::optional<std::string> insert;
};

struct StartupCase {
  const char* name = "";
  std::string arguments = "";
  std::function<void(Member&)> seed = [](Member&) {};
  std::vector<std::string> boxes = {};  // text prefixes, in order
  bool closesItself = false;
  std::vector<ExpectedEvent> events = {};
  std::vector<std::uint32_t> absentEvents = {};
  std::vector<int> listening = {};
  std::vector<int> notListening = {};
  std::vector<std::string> traced = {};
  std::vector<std::string> notTraced = {};
};

const std::string kUsage = "Command line usage error - the proper syntax is:\n\n qkproxyserver.exe";
const std::string kUnknown = "Unknown dialup network connection name.";
const std::string kTooLong = "Invalid dialup network connection name.  The name is too long.";

void Relays(Member& m) {
  m.SetText("SmtpServer", "127.0.0.1");
  m.SetText("SmtpPort", "2525");
  m.SetText("NntpServer", "127.0.0.1");
  m.SetText("NntpPort", "2119");
  m.SetText("SsmtpServer", "127.0.0.1");
  m.SetText("SSmtpPort", "2465");
  m.AddPhonebookEntry("Net-Server");
}

std::vector<StartupCase> Cases() {
  const std::string longName(300, 'N');
  return {
      {.name = "NoArguments",
       .events = {{0x80040090, ""}, {0x80040091, ""}, {0x80040093, ""}},
       .absentEvents = {0x80040065, 0x8004008E, 0x80040092, 0x8004008F},
       .listening = {2525, 2119, 2465},
       .notListening = {110, 995, 563}},
      {.name = "ShowUpperCase", .arguments = "-S", .listening = {2525, 2119}},
      {.name = "DialupEntryNeedsItsCredentials",
       .arguments = "-d \"Net-Server\"",
       .events = {{0x8004008A, ""}, {0x8004008C, ""}},
       .listening = {2525, 2119},
       .traced = {"Dialup User Name not found in system registry\n", "Dialup Password not found in system registry\n"}},
      {.name = "DialupPasswordIsNeverTraced",
       .arguments = "-D \"net-server\"",
       .seed =
           [](Member& m) {
             m.SetText("DialupUserName", "pooluser");
             m.SetText("DialupPassword", "Pw-never-in-trace");
           },
       .absentEvents = {0x8004008A, 0x8004008B, 0x8004008C, 0x8004008D},
       .listening = {2525},
       .notTraced = {"Pw-never-in-trace"}},
      {.name = "DialupWithoutQuotes",
       .arguments = "-d Net",
       .boxes = {kUsage},
       .closesItself = true,
       .traced = {"Created a CSmtpListener socket, listening on port 2525\n"}},
      {.name = "DialupWithOneQuote", .arguments = "-d \"Net", .boxes = {kUsage}, .closesItself = true},
      {.name = "DialupEmptyName", .arguments = "-d \"\"", .boxes = {kUsage, kUnknown}, .closesItself = true},
      {.name = "DialupNameTooLong", .arguments = "-d \"" + longName + "\"", .boxes = {kTooLong}, .closesItself = true},
      {.name = "DialupUnknownEntry", .arguments = "-d \"Nowhere\"", .boxes = {kUnknown}, .closesItself = true},
      {.name = "CableModemIgnoresDialup",
       .arguments = "-d Net",
       .seed = [](Member& m) { m.SetDword("CableModem", 1); },
       .listening = {2525}},
      {.name = "DialupTimeoutMissing",
       .seed = [](Member& m) { m.Delete("DialupInactivityTimeout"); },
       .events = {{0x80040065, "20"}},
       .listening = {2525}},
      {.name = "DialupTimeoutNotANumber",
       .seed = [](Member& m) { m.SetText("DialupInactivityTimeout", "soon"); },
       .events = {{0x80040065, "20"}}},
      {.name = "SmtpPortMissingTakesTheDefault",
       .seed = [](Member& m) { m.Delete("SmtpPort"); },
       .events = {{0x80040071, "25"}},
       .listening = {25, 2119},
       .notListening = {2525}},
      {.name = "NntpPortNotANumberTakesTheDefault",
       .seed = [](Member& m) { m.SetText("NntpPort", "news"); },
       .events = {{0x80040075, "119"}},
       .listening = {119, 2525}},
      {.name = "MissingServerMeansNoListener",
       .seed = [](Member& m) { m.Delete("NntpServer"); },
       .events = {{0x80040092, ""}},
       .absentEvents = {0x80040075},
       .listening = {2525, 2465},
       .notListening = {2119},
       .traced = {"NNTP server name not found in registry\n"}},
      {.name = "CacheSizeMissing", .traced = {"Cache Size key not found in registry\n"}},
      {.name = "CacheSizeNotANumber",
       .seed = [](Member& m) { m.SetText("CacheSize", "big"); },
       .traced = {"Invalid Cache Size key found in registry\n"}},
      {.name = "CacheSizeZeroIsSilent",
       .seed = [](Member& m) { m.SetText("CacheSize", "0"); },
       .notTraced = {"Cache Size key not found", "Invalid Cache Size", "Cache Location key not found"}},
      {.name = "CacheLocationMissing",
       .seed = [](Member& m) { m.SetText("CacheSize", "1000"); },
       .traced = {"Cache Location key not found in registry\n"}},
      {.name = "TracingOffWritesNothing",
       .seed = [](Member& m) { m.SetDword("Tracing", 0); },
       .listening = {2525},
       .notTraced = {"Created a", "Statistics", "not found in registry"}},
  };
}

class Startup : public ::testing::TestWithParam<StartupCase> {
 protected:
  void SetUp() override {
    if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
  }
};

TEST_P(Startup, BoxesEventsListenersAndTrace) {
  const StartupCase& c = GetParam();
  Member m;
  Relays(m);
  c.seed(m);
  auto p = m.Start(c.arguments);
  ASSERT_TRUE(p);
  int status;
  if (c.closesItself) {
    status = m.WaitExit(p);
  } else {
    ASSERT_TRUE(m.WaitReady(p)) << "the proxy did not come up";
    for (int port : c.listening) EXPECT_TRUE(Listening(port)) << "port " << port;
    for (int port : c.notListening) EXPECT_FALSE(Listening(port)) << "port " << port;
    EXPECT_FALSE(p->HasEnded());
    status = m.Close(p);
  }
  EXPECT_EQ(status, 0);

  const auto boxes = m.Boxes();
  ASSERT_EQ(boxes.size(), c.boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i)
    EXPECT_EQ(boxes[i].substr(0, c.boxes[i].size()), c.boxes[i]) << boxes[i];

  const auto events = m.Events();
  for (const auto& want : c.events) {
    bool found = false;
    for (const auto& e : events) found |= e.code == want.code && (!want.insert || *want.insert == e.insert);
    std::ostringstream seen;
    for (const auto& e : events) seen << std::hex << " 0x" << e.code << "[" << e.insert << "]";
    EXPECT_TRUE(found) << std::hex << "event 0x" << want.code << " " << want.insert.value_or("") << "; seen" << seen.str();
  }
  for (auto code : c.absentEvents)
    for (const auto& e : events) EXPECT_NE(e.code, code) << std::hex << "event 0x" << code;

  const std::string trace = m.Trace();
  for (const auto& t : c.traced) EXPECT_NE(trace.find(t), std::string::npos) << t << "\n---\n" << trace;
  for (const auto& t : c.notTraced) EXPECT_EQ(trace.find(t), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(Table, Startup, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

TEST(StartupPortTaken, ItsEventCarriesTheErrorAndTheOthersStillOpen) {
  if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
  Member m;
  Relays(m);
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(2525);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  EXPECT_TRUE(Listening(2119));
  EXPECT_EQ(m.Close(p), 0);
  ::close(holder);
  bool found = false;
  for (const auto& e : m.Events()) found |= e.code == 0x8004007A && e.insert == "10048";
  EXPECT_TRUE(found);
  EXPECT_NE(m.Trace().find("Failed to Create() a CSmtpListener socket, Error: 10048\n"), std::string::npos);
}

TEST(StartupFewSockets, WarnsAndGoesOn) {
  if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
  Member m;
  Relays(m);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  few.rlim_cur = 64;  // the started program inherits it
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  auto p = m.Start();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(m.WaitReady(p));
  EXPECT_TRUE(Listening(2119));
  EXPECT_EQ(m.Close(p), 0);
  const auto boxes = m.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Warning: Your Window Socket subsystem will allow less than 100 sockets", 0), 0u) << boxes[0];
}

TEST(StartupAbout, TheAboutCommandShowsDialog100) {
  if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
  Member m;
  Relays(m);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  qk::windows::HWND frame = qk::windows::FindWindow("ProxyServerClass", nullptr);
  ASSERT_NE(frame, nullptr);
  qk::windows::PostMessage(frame, qk::windows::WM_COMMAND, 57664, 0);
  ASSERT_TRUE(m.WaitReady(p));  // answered once the dialog has gone
  EXPECT_EQ(m.Close(p), 0);
  bool shown = false;
  for (const auto& r : qk::ui::ReadJournal(m.Root() / "ui-journal.txt"))
    shown |= r.kind == "dialog" && r.caption == "About QKProxyServer";
  EXPECT_TRUE(shown);
}

// A second namespace joined to ours by a veth pair: 10.99.0.1 here,
// 10.99.0.2 there.
class Outside : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
    const std::string id = std::to_string(::getpid());
    ns_ = "qkout" + id;
    const std::string here = "qkv" + id, there = "qkp" + id;
    const RunResult r = Shell("ip netns add " + ns_ + " && ip link add " + here + " type veth peer name " + there +
                              " netns " + ns_ + " && ip addr add 10.99.0.1/24 dev " + here + " && ip link set " +
                              here + " up && ip netns exec " + ns_ + " ip addr add 10.99.0.2/24 dev " + there +
                              " && ip netns exec " + ns_ + " ip link set " + there + " up && ip netns exec " + ns_ +
                              " ip link set lo up");
    if (r.status != 0) {
      Shell("ip netns del " + ns_);
      GTEST_SKIP() << "cannot make the outside namespace: " << r.output;
    }
    made_ = true;
  }
  void TearDown() override {
    if (made_) Shell("ip netns del " + ns_);
  }
  // Connects from outside to the NNTP relay while a peer on the NNTP port
  // counts the connections that reach it.
  int ConnectFromOutside(std::string& output) {
    RunResult counted;
    std::thread counter([&] { counted = Shell(Peers() + " count 3"); });
    ::usleep(300000);
    const RunResult outside = Shell("ip netns exec " + ns_ + " " + Peers() + " outside 10.99.0.1 2119");
    counter.join();
    output = outside.output + counted.output;
    int n = -1;
    auto at = counted.output.find("connections ");
    if (at != std::string::npos) n = std::stoi(counted.output.substr(at + 12));
    return n;
  }
  std::string ns_;
  bool made_ = false;
};

TEST_F(Outside, ClientBeyondTheLanIsRefusedAndNoDialIsAttempted) {
  Member m(1.0, {{"lo", "127.0.0.1/255.0.0.0"}, {"card", "192.168.50.1/255.255.255.0 00-20-af-12-34-56"}});
  Relays(m);
  auto p = m.Start("-d \"Net-Server\"");
  ASSERT_TRUE(m.WaitReady(p));
  std::string output;
  EXPECT_EQ(ConnectFromOutside(output), 0) << output;
  EXPECT_NE(output.find("outside refused"), std::string::npos) << output;
  EXPECT_EQ(m.Close(p), 0);
  const std::string trace = m.Trace();
  EXPECT_NE(trace.find("Refused connection from 10.99.0.2"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Entering CClientToPSConnRequests::DialISP"), std::string::npos) << trace;
}

TEST_F(Outside, ClientInsideACardsNetmaskIsServed) {
  Member m(1.0, {{"lo", "127.0.0.1/255.0.0.0"}, {"card", "10.99.0.1/255.255.255.0 00-20-af-12-34-56"}});
  Relays(m);
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  std::string output;
  EXPECT_EQ(ConnectFromOutside(output), 1) << output;
  EXPECT_EQ(m.Close(p), 0);
  EXPECT_EQ(m.Trace().find("Refused connection"), std::string::npos);
}

TEST_F(Outside, CableModemServesOnlyTheInterfaceOfItsOwnAddress) {
  Member m(1.0, {{"lo", "127.0.0.1/255.0.0.0"},
                 {"card", "192.168.50.1/255.255.255.0 00-20-af-12-34-56"},
                 {"cable", "10.99.0.1/255.255.255.0 00-20-af-12-34-57"}});
  Relays(m);
  m.SetDword("CableModem", 1);
  m.SetText("PSAddress", "192.168.50.1");
  auto p = m.Start();
  ASSERT_TRUE(m.WaitReady(p));
  std::string output;
  EXPECT_EQ(ConnectFromOutside(output), 0) << output;
  EXPECT_EQ(m.Close(p), 0);
  EXPECT_NE(m.Trace().find("Refused connection from 10.99.0.2"), std::string::npos);
}

}  // namespace
