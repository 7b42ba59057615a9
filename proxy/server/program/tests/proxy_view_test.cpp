// The view and the connection framework in this process, on the real
// message loop: list-box lines, deletion through the posted message, the
// inactivity sweep and the bound on what a connection holds for its partner.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connections.h"
#include "foundation/CProxyDB.h"
#include "proxy_secrets.h"
#include "proxy_e2e_support.h"
#include "proxy_view.h"
#include "platform/ui/dialog.h"
#include "platform/windows/window.h"

using namespace qk;
using namespace qk::proxy;
using proxytest::InOwnNamespace;
using proxytest::Member;

namespace {

// Binds to loopback only and gives -1 when bind or listen fails. SO_REUSEADDR lets the next test
// bind the same port while connections of the previous one are still in TIME_WAIT.
int Listen(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A blocking connect on loopback: the kernel completes it from the listen backlog, so it returns
// before the proxy, which runs on this same thread, has accepted anything.
int Connect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// The test plays both ends around the proxy: clients connect to 2119, and server_ listens on 119
// as the news server that the proxy calls. Everything runs on one thread, so the proxy only makes
// progress while PumpUntil runs.
class View : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here but TearDown still runs, which is why the members start as null or
    // -1 and TearDown checks them. Port 119 is below 1024, one reason to need a separate
    // namespace.
    if (!InOwnNamespace()) GTEST_SKIP() << proxytest::NamespaceProblem();
    // The settings have to be written before the view and its connections are created.
    member_ = std::make_unique<Member>();
    member_->SetDword("Tracing", 0);
    member_->SetText("NntpServer", "127.0.0.1");
    member_->SetText("NntpPort", "2119");
    server_ = Listen(119);
    ASSERT_GE(server_, 0);
    windows::RegisterWindowClass("ViewTestFrame");
    frame_ = windows::CreateWindow("ViewTestFrame", "frame");
    view_ = std::make_unique<CProxyServerView>(frame_);
    ASSERT_TRUE(view_->Created());
  }
  void TearDown() override {
    // The view goes first, then the connections, then the frame that was passed to the view. The
    // settings in member_ outlive them all.
    view_.reset();
    FreeLiveConnections();
    if (frame_) windows::DestroyWindow(frame_);
    for (int fd : fds_) ::close(fd);
    if (server_ >= 0) ::close(server_);
    member_.reset();
  }
  void Start(int shown) {
    view_->OnInitialUpdate();
    view_->SetShown(shown);
  }
  // Runs the loop until done() holds; false after a bounded number of rounds.
  bool PumpUntil(const std::function<bool()>& done, int rounds = 400) {
    // A short timer wakes the waiting loop, so each round also takes what
    // the sockets reported meanwhile.
    windows::SetTimer(frame_, 77, 5);
    // A round ends at the frame's timer message, and done() is asked only then, so even a
    // condition that already holds costs one round. When GetMessage returns false only the inner
    // loop ends, and done() is still asked.
    bool met = false;
    for (int i = 0; i < rounds && !met; ++i) {
      windows::MSG msg;
      do {
        if (!windows::GetMessage(&msg)) break;
        windows::DispatchMessage(msg);
      } while (!(msg.hwnd == frame_ && msg.message == windows::WM_TIMER));
      met = done();
    }
    windows::KillTimer(frame_, 77);
    return met;
  }
  // Registers the descriptor before the caller asserts on it, so a failing test still closes it. A
  // failed Connect puts -1 in the list, and closing that merely returns EBADF.
  int Keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  // The listening socket is made non-blocking because a blocking accept would stop the loop the
  // proxy needs to make its outgoing connection. The accepted socket does not inherit the flag on
  // Linux, so the tests read with MSG_DONTWAIT.
  int AcceptServerSide() {
    int s = -1;
    PumpUntil([&] {
      ::fcntl(server_, F_SETFL, O_NONBLOCK);
      s = ::accept(server_, nullptr, nullptr);
      return s >= 0;
    });
    return s < 0 ? s : Keep(s);
  }
  std::vector<std::string> Lines(int box) { return ui::ListItems(view_->Window(), box); }

  std::unique_ptr<Member> member_;
  windows::HWND frame_ = nullptr;
  std::unique_ptr<CProxyServerView> view_;
  int server_ = -1;
  std::vector<int> fds_;
};

// compare clamps the length to what s has, so an s shorter than p simply compares unequal.
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

TEST_F(View, ListBoxLinesFollowTheConnectionsWhileShown) {
  Start(1);
  int client = Keep(Connect(2119));
  ASSERT_GE(client, 0);
  int server = AcceptServerSide();
  ASSERT_GE(server, 0);
  // Box 1000 lists the client connections and box 1002 the server connections.
  ASSERT_TRUE(PumpUntil([&] { return Lines(1000).size() == 1 && Lines(1002).size() == 1; }));
  const std::string clientLine = Lines(1000)[0];
  EXPECT_TRUE(StartsWith(clientLine, "Socket ")) << clientLine;
  EXPECT_NE(clientLine.find(" - Accepted Client (127.0.0.1) connection"), std::string::npos) << clientLine;
  EXPECT_NE(Lines(1002)[0].find(" - Server 127.0.0.1"), std::string::npos) << Lines(1002)[0];

  ASSERT_EQ(::send(client, "ARTICLE 1\r\n", 11, 0), 11);
  ASSERT_TRUE(PumpUntil([&] {
    auto l = Lines(1000);
    return l.size() == 1 && l[0].find("Received Client message number 1") != std::string::npos;
  }));
  // The text before " - " names the socket. It must stay the same, which shows that the line was
  // updated for the same connection.
  EXPECT_EQ(Lines(1000)[0].substr(0, clientLine.find(" - ")), clientLine.substr(0, clientLine.find(" - ")));

  ::close(client);
  // Once closed, the number may be given to another descriptor, so TearDown must not close it
  // again.
  fds_.erase(std::find(fds_.begin(), fds_.end(), client));
  // The client's close shuts the server side; the server's peer then closes.
  char buf[64];
  // recv gives 0 only at the end of the stream. Bytes forwarded earlier give a positive count and
  // are used up by the rounds before.
  ASSERT_TRUE(PumpUntil([&] { return ::recv(server, buf, sizeof buf, MSG_DONTWAIT) == 0; }));
  ::shutdown(server, SHUT_WR);
  ASSERT_TRUE(PumpUntil([&] { return Lines(1000).empty() && Lines(1002).empty(); }));
  EXPECT_EQ(CClientToPSConnections::ClientConnectionCount, 0);
  // A value still at -1 would mean that no disconnect was recorded.
  EXPECT_NE(CClientToPSConnections::LastClientDisconnectTime, -1);
}

TEST_F(View, HiddenViewFillsNoLines) {
  Start(0);
  int client = Keep(Connect(2119));
  ASSERT_GE(client, 0);
  ASSERT_GE(AcceptServerSide(), 0);
  ASSERT_EQ(::send(client, "x", 1, 0), 1);
  // The condition never holds, so this runs exactly 40 rounds. That gives unwanted lines time to
  // appear; the accept above proves that there was a connection to list.
  PumpUntil([] { return false; }, 40);
  EXPECT_TRUE(Lines(1000).empty());
  EXPECT_TRUE(Lines(1002).empty());
}

TEST_F(View, SweepWithZeroTimeoutShutsEveryClientOnceAndReturns) {
  // With a timeout of 0 every connection counts as overdue at once, so the test need not wait.
  member_->SetText("SocketInactivityTimeout", "0");
  Start(0);
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Keep(Connect(2119)));
    ASSERT_GE(AcceptServerSide(), 0);
  }
  ASSERT_TRUE(PumpUntil([] { return CClientToPSConnections::ActivityCount() == 3; }));
  CClientToPSConnections::InactivityTimerExpired();  // would spin if it revisited entries
  // The sweep shuts the connections but leaves their entries in place. No message has been
  // dispatched since, so the count is still 3.
  EXPECT_EQ(CClientToPSConnections::ActivityCount(), 3);
  // Each client got the end of its stream from the proxy.
  for (int c : clients) {
    char b;
    EXPECT_TRUE(PumpUntil([&] { return ::recv(c, &b, 1, MSG_DONTWAIT) == 0; })) << "client " << c;
  }
}

TEST_F(View, ReadingStopsWhileThePartnerHoldsItsBound) {
  Start(0);
  int client = Keep(Connect(2119));
  ASSERT_GE(client, 0);
  int server = AcceptServerSide();
  ASSERT_GE(server, 0);
  ::fcntl(client, F_SETFL, O_NONBLOCK);
  // The server's peer reads nothing; the client sends all it can.
  std::vector<char> block(65536, 'n');
  std::size_t pushed = 0, most = 0;
  for (int round = 0; round < 300; ++round) {
    // At most 300 * 65536 = 19660800 bytes are offered. When the buffers are full, send takes a
    // part or returns -1, and only accepted bytes are counted.
    ssize_t n = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
    if (n > 0) pushed += static_cast<std::size_t>(n);
    // One round gives the proxy a turn to read and queue before the peak is sampled.
    PumpUntil([] { return true; }, 1);
    most = std::max(most, QueuedBlocks());
  }
  // If less got through, the socket buffers alone might have held it and the bound would not have
  // been tested.
  ASSERT_GT(pushed, 2u * 1024 * 1024) << "the client could not push enough to test the bound";
  EXPECT_LE(most, kQueueBound + 1);
  // Draining the server's side lets everything through, in order.
  std::size_t received = 0;
  char buf[65536];
  bool ordered = true;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (;;) {
          ssize_t n = ::recv(server, buf, sizeof buf, MSG_DONTWAIT);
          if (n <= 0) break;
          // Every byte sent is 'n', so a foreign byte clears the flag, while lost or repeated
          // bytes show in the count, which has to match exactly.
          for (ssize_t i = 0; i < n; ++i) ordered &= buf[i] == 'n';
          received += static_cast<std::size_t>(n);
        }
        return received == pushed;
      },
      4000))
      << "received " << received << " of " << pushed << ", queued blocks " << QueuedBlocks();
  EXPECT_TRUE(ordered);
}

TEST(Secrets, TheDialupPasswordIsUnscrambledWithThePoolsScrambler) {
  foundation::CProxyDB db("");
  std::string scrambled;
  db.Scramble("dial-up secret", scrambled);
  // Without this check a scrambler that returned its input unchanged would pass the round trip
  // below.
  ASSERT_NE(scrambled, "dial-up secret");
  EXPECT_EQ(UnscrambleSetting(scrambled), "dial-up secret");
}

}  // namespace
