// The real QKProxyServer in dial-up mode on a fresh member, in a network
// namespace of the test's own: the first client dials the entry's simulated
// line, the NNTP relay's server connection leaves from the dial-up adapter's
// address, idle hang-up, failed dials, adopted and foreign lines, drops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ras/dial.h"
#include "platform/ras/line.h"
#include "proxy_e2e_support.h"

using namespace proxytest;
using namespace qk;

namespace {

constexpr const char* kEntry = "Net-Server";
constexpr const char* kPassword = "Pw-dial-never-traced";

// A line without the modem's delays.
ras::LineCourse Quick() {
  ras::LineCourse course;
  course.dialTime = 0;
  course.authTime = 0;
  return course;
}

// The news server the relay reaches: greets each connection with the
// address it came from.
class Peer {
 public:
  Peer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(119);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_listener, 16) == 0;
    m_thread = std::thread([this] { Run(); });
  }
  ~Peer() {
    m_stop = true;
    m_thread.join();
    for (int s : m_accepted) ::close(s);
    ::close(m_listener);
  }
  bool Ok() const { return m_ok; }

 private:
  void Run() {
    while (!m_stop) {
      pollfd p{m_listener, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const int s = ::accept(m_listener, reinterpret_cast<sockaddr*>(&from), &length);
      if (s < 0) continue;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      const std::string greeting = std::string("200 peer ") + text + "\r\n";
      (void)!::send(s, greeting.data(), greeting.size(), MSG_NOSIGNAL);
      m_accepted.push_back(s);
    }
  }
  int m_listener = -1;
  bool m_ok = false;
  std::atomic<bool> m_stop{false};
  std::vector<int> m_accepted;
  std::thread m_thread;
};

// A news client of the proxy.
class Client {
 public:
  explicit Client(int port = 2119) {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval t{30, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { Close(); }
  void Close() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
  }
  bool Connected() const { return m_connected; }
  // The first line the server side sends; empty when the proxy closed first.
  std::string Line() {
    std::string line;
    char c;
    while (line.size() < 200 && ::recv(m_socket, &c, 1, 0) == 1) {
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }

 private:
  int m_socket = -1;
  bool m_connected = false;
};

std::vector<ras::RASCONN> Lines() {
  ras::RASCONN list[4];
  DWORD bytes = sizeof list, count = 0;
  if (ras::RasEnumConnections(list, &bytes, &count) != 0) return {};
  return std::vector<ras::RASCONN>(list, list + count);
}

int LineState(ras::HRASCONN h) {
  ras::RASCONNSTATUS s{};
  return ras::RasGetConnectStatus(h, &s) == 0 ? static_cast<int>(s.rasconnstate) : -1;
}

template <class Pred>
bool WaitFor(Pred pred, int realMs = 30000) {
  for (int waited = 0; waited < realMs; waited += 10) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class Dialup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InOwnNamespace()) GTEST_SKIP() << NamespaceProblem();
  }
  // A member whose proxy relays news to 127.0.0.1 and dials kEntry.
  static void Seed(Member& m, const ras::LineCourse& course) {
    m.SetText("NntpServer", "127.0.0.1");
    m.SetText("NntpPort", "2119");
    m.SetText("SocketInactivityTimeout", "100000");
    m.SetText("DialupUserName", "pooluser");
    m.SetText("DialupPassword", kPassword);
    m.AddPhonebookEntry(kEntry);
    m.AddPhonebookEntry("Other-ISP");
    ASSERT_TRUE(ras::SetLineCourse(kEntry, course));
  }
  static std::string DialArgument() { return std::string("-d \"") + kEntry + "\""; }
};

TEST_F(Dialup, FirstClientDialsOnceAndTheRelayLeavesFromTheDialupAddress) {
  Member m(20.0);
  ras::LineCourse course = Quick();
  course.dialTime = 8000;
  course.authTime = 2000;
  course.address = "127.0.0.5";
  Seed(m, course);
  Peer peer;
  ASSERT_TRUE(peer.Ok());
  auto p = m.Start(DialArgument());
  ASSERT_TRUE(m.WaitReady(p));
  EXPECT_EQ(ras::DialCount(kEntry), 0) << "no dial before a client comes";
  EXPECT_TRUE(Lines().empty());

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(clients.back()->Connected());
  }
  for (auto& c : clients) EXPECT_EQ(c->Line(), "200 peer 127.0.0.5");
  EXPECT_EQ(ras::DialCount(kEntry), 1);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_STREQ(lines[0].szEntryName, kEntry);
  EXPECT_EQ(LineState(lines[0].hrasconn), ras::RASCS_Connected);
  clients.clear();

  EXPECT_EQ(m.Close(p), 0);
  EXPECT_TRUE(Lines().empty()) << "the line is hung up at exit";
  const std::string trace = m.Trace();
  EXPECT_NE(trace.find("Entering CClientToPSConnRequests::DialISP"), std::string::npos);
  EXPECT_EQ(trace.find(kPassword), std::string::npos);
  EXPECT_EQ(trace.find("HangUp Error"), std::string::npos) << trace;
}

TEST_F(Dialup, IdleLineIsHungUpAfterTheLastClientLeftAndDialledAgainLater) {
  Member m(100.0);
  ras::LineCourse course = Quick();
  course.address = "127.0.0.5";
  Seed(m, course);
  m.SetText("DialupInactivityTimeout", "1");
  Peer peer;
  ASSERT_TRUE(peer.Ok());
  auto p = m.Start(DialArgument());
  ASSERT_TRUE(m.WaitReady(p));
  {
    Client first, second;
    EXPECT_EQ(first.Line(), "200 peer 127.0.0.5");
    EXPECT_EQ(second.Line(), "200 peer 127.0.0.5");
    first.Close();
    // Five time-outs and more sweeps pass; the second client keeps the line.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(m.Trace().find("Hung up modem due to inactivity."), std::string::npos);
  }
  EXPECT_TRUE(WaitFor([] { return Lines().empty(); })) << "hung up once the last client has gone";
  // Traced once the port has had its time to reset.
  EXPECT_TRUE(WaitFor([&] { return m.Trace().find("Hung up modem due to inactivity.\n") != std::string::npos; }));
  EXPECT_EQ(ras::DialCount(kEntry), 1);

  Client later;
  EXPECT_EQ(later.Line(), "200 peer 127.0.0.5") << "the proxy's trace:\n" << m.Trace();
  EXPECT_EQ(ras::DialCount(kEntry), 2);
  later.Close();
  EXPECT_EQ(m.Close(p), 0);
}

TEST_F(Dialup, FailedDialLeavesTheClientUnservedAndTheNextClientDialsAgain) {
  Member m(20.0);
  ras::LineCourse course = Quick();
  course.results = {ras::ERROR_LINE_BUSY, 0};
  course.dialTime = 2000;
  course.hangUpTime = 500;
  course.address = "127.0.0.5";
  Seed(m, course);
  Peer peer;
  ASSERT_TRUE(peer.Ok());
  auto p = m.Start(DialArgument());
  ASSERT_TRUE(m.WaitReady(p));
  {
    Client unserved;
    EXPECT_EQ(unserved.Line(), "") << "closed after its connect attempts";
  }
  EXPECT_TRUE(Lines().empty());
  EXPECT_NE(m.Trace().find("Connection retry limit reached on connect to remote server.\n"), std::string::npos);
  Client served;
  EXPECT_EQ(served.Line(), "200 peer 127.0.0.5");
  EXPECT_EQ(ras::DialCount(kEntry), 2);
  served.Close();
  EXPECT_EQ(m.Close(p), 0);
}

TEST_F(Dialup, LineOfTheEntryIsAdoptedAndALineOfAnotherIsLeftAlone) {
  Member m(20.0);
  ras::LineCourse course = Quick();
  course.address = "127.0.0.6";
  Seed(m, course);
  ras::LineCourse other = Quick();
  other.address = "127.0.0.7";
  ASSERT_TRUE(ras::SetLineCourse("Other-ISP", other));
  Peer peer;
  ASSERT_TRUE(peer.Ok());

  // The user's own line of another entry: the proxy neither uses it nor
  // hangs it up.
  ras::RASDIALPARAMS params{};
  std::strcpy(params.szEntryName, "Other-ISP");
  ras::HRASCONN foreign = nullptr;
  ASSERT_EQ(ras::RasDial(nullptr, nullptr, &params, 0, nullptr, &foreign), 0u);
  auto p = m.Start(DialArgument());
  ASSERT_TRUE(m.WaitReady(p));
  {
    Client unserved;
    EXPECT_EQ(unserved.Line(), "");
  }
  EXPECT_EQ(ras::DialCount(kEntry), 0);
  EXPECT_EQ(LineState(foreign), ras::RASCS_Connected);
  EXPECT_NE(m.Trace().find("Dialup Connection Name mismatch! Other-ISP <> Net-Server"), std::string::npos);
  ASSERT_EQ(ras::RasHangUp(foreign), 0u);

  // The entry's line dialled by the user is taken as it is.
  std::strcpy(params.szEntryName, kEntry);
  ras::HRASCONN own = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    own = nullptr;
    return ras::RasDial(nullptr, nullptr, &params, 0, nullptr, &own) == 0;
  }));
  Client served;
  EXPECT_EQ(served.Line(), "200 peer 127.0.0.6");
  EXPECT_EQ(ras::DialCount(kEntry), 1) << "only the user's dial";
  served.Close();
  EXPECT_EQ(m.Close(p), 0);
  EXPECT_EQ(LineState(own), -1) << "hung up at exit";
}

TEST_F(Dialup, LineThatDropsIsNoticedAndDialledAgainByTheNextClient) {
  Member m(20.0);
  ras::LineCourse course = Quick();
  course.dropAfter = 20000;
  course.hangUpTime = 500;
  course.address = "127.0.0.5";
  Seed(m, course);
  Peer peer;
  ASSERT_TRUE(peer.Ok());
  auto p = m.Start(DialArgument());
  ASSERT_TRUE(m.WaitReady(p));
  ras::HRASCONN first = nullptr;
  {
    Client c;
    EXPECT_EQ(c.Line(), "200 peer 127.0.0.5");
    ASSERT_EQ(Lines().size(), 1u);
    first = Lines()[0].hrasconn;
  }
  ASSERT_TRUE(WaitFor([&] { return LineState(first) == ras::RASCS_Disconnected; }));
  Client next;
  EXPECT_EQ(next.Line(), "200 peer 127.0.0.5");
  EXPECT_EQ(ras::DialCount(kEntry), 2);
  EXPECT_EQ(LineState(first), -1) << "the dropped line was hung up";
  next.Close();
  EXPECT_EQ(m.Close(p), 0);
}

// Started from a shell as a user types it. The entry name, quoted for the
// shell or quoted inside the shell's quotes, reaches the proxy as
// -d "Net Server": it dials that entry, and after the dial failed the status
// page names it. Without quotes the proxy shows its usage box and closes.
TEST_F(Dialup, EntryNameTypedInAShell) {
  for (const char* words : {"-d \"Net Server\"", "-d '\"Net Server\"'"}) {
    SCOPED_TRACE(words);
    Member m(20.0);
    m.SetText("HttpPort", "8080");
    m.AddPhonebookEntry("Net Server");
    ras::LineCourse course = Quick();
    course.results = {678};  // no answer
    course.dialTime = 2000;
    ASSERT_TRUE(ras::SetLineCourse("Net Server", course));
    const int pid = m.StartFromShell(words);
    ASSERT_TRUE(m.WaitReady(pid));
    // The code may also be the one of a dial while the failed line hangs up.
    const std::string named = "The last attempt to dial the  \"Net Server\" network has resulted in an error(Error Code: 6";
    RunResult page;
    for (int i = 0; i < 100 && page.output.find(named) == std::string::npos; ++i) {
      page = Shell("curl -sS -i --max-time 10 -x http://127.0.0.1:8080 http://example.invalid/");
      if (page.output.find(named) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(page.output.find(named), std::string::npos) << page.output;
    EXPECT_EQ(page.output.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.output;
    EXPECT_GE(ras::DialCount("Net Server"), 1);
    EXPECT_TRUE(m.Boxes().empty());
    EXPECT_TRUE(m.Close(pid));
  }
  Member m;
  m.AddPhonebookEntry("Net");
  const int pid = m.StartFromShell("-d Net");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(m.WaitGone(pid)) << "closes after the usage box";
  const auto boxes = m.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Command line usage error - the proper syntax is:", 0), 0u) << boxes[0];
  EXPECT_EQ(ras::DialCount("Net"), 0);
}

}  // namespace
