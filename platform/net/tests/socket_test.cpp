// The asynchronous-select rules on real loopback sockets.
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "net_fixture.h"
#include "platform/base/error.h"
#include "platform/windows/loop_hooks.h"

namespace qk::net::testing {
namespace {

using Sockets = NetTest;

// Runs the layer over real loopback connections and checks which notices come, in what order and
// how often, and what the calls around them return. Many tests take a connected client and server
// from Pair, act on one end and pump until the other end's notice is counted. Settle then gives an
// unwanted extra notice time to show up before the counts are checked again. The last test needs
// no socket and checks the error-number table alone.
int Send(SOCKET s, const std::string& text) { return send(s, text.data(), static_cast<int>(text.size()), 0); }
// The end of the stream and an error both give an empty string; tests that must tell them apart
// call recv directly.
std::string Recv(SOCKET s, int max = 4096, int flags = 0) {
  std::string buf(max, '\0');
  int n = recv(s, buf.data(), max, flags);
  buf.resize(n > 0 ? n : 0);
  return buf;
}

TEST_F(Sockets, ReadNoticeComesAgainOnlyAfterARead) {
  SOCKET c, s;
  Pair(c, s);
  ASSERT_EQ(Send(c, "abc"), 3);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));
  // The first notice has not been answered by a read yet, so these bytes must arrive silently.
  ASSERT_EQ(Send(c, "def"), 3);
  Settle();
  EXPECT_EQ(Count(s, FD_READ), 1u) << "no second notice before a read";
  // A read that leaves data gives the next notice at once.
  EXPECT_EQ(Recv(s, 2), "ab");
  // Taking 2 of 6 bytes leaves "cdef", so this notice comes although the peer has sent nothing
  // new.
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 2; }));
  EXPECT_EQ(Recv(s), "cdef");
  Settle();
  EXPECT_EQ(Count(s, FD_READ), 2u) << "nothing left, no notice";
  ASSERT_EQ(Send(c, "g"), 1);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 3; }));
  EXPECT_EQ(Of(s), (std::vector<Notice>{{s, FD_READ, 0, 0}, {s, FD_READ, 0, 0}, {s, FD_READ, 0, 0}}));
  // Pair already cleared the client's connect and write notices, and the server side sent nothing.
  EXPECT_TRUE(Of(c).empty());
}

TEST_F(Sockets, ConnectGivesConnectThenOneWriteAndAcceptGivesWrite) {
  SOCKET l = Listener();
  SOCKET c = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
  ASSERT_EQ(WSAAsyncSelect(c, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
  SOCKADDR_IN a = Address("127.0.0.1", PortOf(l));
  int r = connect(c, reinterpret_cast<SOCKADDR*>(&a), sizeof a);
  ASSERT_TRUE(r == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
  // The client's write notice comes after its connect notice, so waiting for it covers both.
  ASSERT_TRUE(PumpUntil([&] { return Count(l, FD_ACCEPT) == 1 && Count(c, FD_WRITE) == 1; }));
  SOCKET s = Track(accept(l, nullptr, nullptr));
  ASSERT_NE(s, INVALID_SOCKET);
  // Selecting what it already has from the listener brings nothing new.
  ASSERT_EQ(WSAAsyncSelect(s, window_, kSocketMessage, FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE), 0);
  // The socket already had these events from the listener. Selecting them again must not lead to a
  // second write notice.
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_WRITE) == 1; }));
  Settle();
  EXPECT_EQ(Of(c), (std::vector<Notice>{{c, FD_CONNECT, 0, 0}, {c, FD_WRITE, 0, 0}}));
  EXPECT_EQ(Of(s), (std::vector<Notice>{{s, FD_WRITE, 0, 0}}));
  // The connection was accepted and no other waits, so the listener has nothing more to report.
  EXPECT_EQ(Of(l), (std::vector<Notice>{{l, FD_ACCEPT, 0, 0}}));

  // The accept notice comes again after an accept, for the next client.
  SOCKET c2 = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
  ASSERT_EQ(WSAAsyncSelect(c2, window_, kSocketMessage, FD_CONNECT), 0);
  connect(c2, reinterpret_cast<SOCKADDR*>(&a), sizeof a);
  // The count reaches 2 only because the first connection was accepted; that call enabled the
  // notice again.
  ASSERT_TRUE(PumpUntil([&] { return Count(l, FD_ACCEPT) == 2; }));
}

TEST_F(Sockets, WriteNoticeAfterASendThatWouldHaveBlocked) {
  SOCKET c, s;
  Pair(c, s);
  EXPECT_EQ(Send(s, "fits"), 4);
  ASSERT_TRUE(PumpUntil([&] { return Count(c, FD_READ) == 1; }));
  EXPECT_EQ(Recv(c), "fits");
  EXPECT_EQ(Count(s, FD_WRITE), 0u) << "a send that went through brings no write notice";

  // A small send buffer makes the sends below block sooner.
  int small = 4096;
  setsockopt(s, WS_SOL_SOCKET, WS_SO_SNDBUF, reinterpret_cast<char*>(&small), sizeof small);
  std::string block(65536, 'x');
  long sent = 0;
  int r = 0;
  // The limit ends the loop if send never blocks: 10000 blocks of 65536 bytes are about 655 MB.
  for (int i = 0; i < 10000; ++i) {
    r = send(s, block.data(), static_cast<int>(block.size()), 0);
    if (r < 0) break;
    // A send may take part of a block, so the total adds what was accepted and not the block size.
    sent += r;
  }
  ASSERT_EQ(r, SOCKET_ERROR);
  ASSERT_EQ(WSAGetLastError(), static_cast<int>(WSAEWOULDBLOCK));
  EXPECT_GT(sent, 0);
  // The peer reads everything; the write notice comes once.
  long got = 0;
  // The predicate drains the client on each pass while the pump dispatches the server's notices.
  // An empty read adds 0, so it can keep running until the write notice arrives too.
  ASSERT_TRUE(PumpUntil([&] {
    std::string chunk = Recv(c, 65536);
    got += static_cast<long>(chunk.size());
    return got == sent && Count(s, FD_WRITE) == 1;
  }));
  Settle();
  // The peer drained the data in many reads, yet the blocked send earns a single notice.
  EXPECT_EQ(Count(s, FD_WRITE), 1u);
  EXPECT_EQ(Send(s, "more"), 4);
  Settle();
  EXPECT_EQ(Count(s, FD_WRITE), 1u);
}

TEST_F(Sockets, FailedConnectGivesOnlyItsConnectNotice) {
  // A port nobody listens on: bind one, note it, close it.
  SOCKET probe = socket(WS_AF_INET, WS_SOCK_STREAM, 0);
  SOCKADDR_IN any = Address("127.0.0.1", 0);
  // Port 0 lets the host choose; after the close below, a connect to that port is refused.
  bind(probe, reinterpret_cast<SOCKADDR*>(&any), sizeof any);
  u_short port = PortOf(probe);
  closesocket(probe);

  SOCKET c = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
  ASSERT_EQ(WSAAsyncSelect(c, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
  SOCKADDR_IN a = Address("127.0.0.1", port);
  // The call reports only that the connect is pending, even if the host refuses at once; the
  // refusal arrives as the error of the connect notice.
  EXPECT_EQ(connect(c, reinterpret_cast<SOCKADDR*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEWOULDBLOCK));
  ASSERT_TRUE(PumpUntil([&] { return Count(c, FD_CONNECT) == 1; }));
  Settle(200);
  // Comparing the whole list also rules out a write or close notice after the failure.
  EXPECT_EQ(Of(c), (std::vector<Notice>{{c, FD_CONNECT, static_cast<WORD>(WSAECONNREFUSED), 0}}));
}

// One way for the peer to close. The name becomes part of the test name, so it may hold only
// letters, digits and underscores; unread is an empty string, not null, when nothing is sent.
struct CloseCase {
  const char* name;
  bool reset;          // the peer closes abortively
  const char* unread;  // data the peer sends before closing
  WORD error;
};

class CloseNotice : public NetTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseNotice, ComesOnceWithItsCode) {
  const CloseCase& k = GetParam();
  SOCKET c, s;
  Pair(c, s);
  if (*k.unread) {
    ASSERT_EQ(Send(c, k.unread), static_cast<int>(strlen(k.unread)));
  }
  if (k.reset) {
    // Let the data arrive first; a reset may drop what is queued.
    ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1 || !*k.unread; }));
    // Lingering switched on with a time of 0 makes the close send a reset instead of an orderly
    // end.
    LINGER abortive{1, 0};
    ASSERT_EQ(setsockopt(c, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&abortive), sizeof abortive), 0);
  }
  Close(c);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
  Settle(200);
  EXPECT_EQ(Count(s, FD_CLOSE), 1u);
  // A case with data also has a read notice here, so only the close notice is checked for its
  // code.
  for (auto& n : Of(s)) {
    if (n.event == FD_CLOSE) {
      EXPECT_EQ(n.error, k.error);
    }
  }
  if (!k.reset && *k.unread) {
    // The data is still there after the close notice.
    char b;
    // The peek leaves the byte queued, so the read after it still gets the whole text. The 0 from
    // the last recv is the orderly end, reached only after all data.
    EXPECT_EQ(recv(s, &b, 1, WS_MSG_PEEK), 1);
    EXPECT_EQ(Recv(s), k.unread);
    EXPECT_EQ(recv(s, &b, 1, 0), 0);
  }
  Settle();
  // Reading up to the end must not bring the close notice a second time.
  EXPECT_EQ(Count(s, FD_CLOSE), 1u);
}

// The generator names each case after its first field, so a failure shows the kind of close
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Cases, CloseNotice,
                         ::testing::Values(CloseCase{"Orderly", false, "", 0},
                                           CloseCase{"OrderlyWithUnreadData", false, "left over", 0},
                                           CloseCase{"Reset", true, "", static_cast<WORD>(WSAECONNRESET)},
                                           CloseCase{"ResetAfterData", true, "data", static_cast<WORD>(WSAECONNRESET)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sockets, TheBareEndAfterTheCloseNoticeBringsNoReadNotice) {
  SOCKET c, s;
  Pair(c, s);
  ASSERT_EQ(Send(c, "data"), 4);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));
  // The peer's end comes while the read notice is still unanswered.
  Close(c);
  // The close notice does not wait for the outstanding read notice to be answered.
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
  EXPECT_EQ(Recv(s), "data");
  // The read above enables read notices again, and a socket at its end counts as readable for the
  // host. That state has already been reported as FD_CLOSE and must not show up as FD_READ.
  Settle();
  char b;
  EXPECT_EQ(recv(s, &b, 1, 0), 0);
  Settle();
  EXPECT_EQ(Of(s), (std::vector<Notice>{{s, FD_READ, 0, 0}, {s, FD_CLOSE, 0, 0}}));
}

TEST_F(Sockets, ReceiveShutdownKeepsReadNoticesAndThePeersClose) {
  SOCKET c, s;
  Pair(c, s);
  // Shut down before the peer sends, so the data below arrives entirely after it.
  ASSERT_EQ(shutdown(s, SD_RECEIVE), 0);
  ASSERT_EQ(Send(c, "late"), 4);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));
  EXPECT_EQ(Recv(s), "late");
  Close(c);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
  Settle();
  EXPECT_EQ(Of(s), (std::vector<Notice>{{s, FD_READ, 0, 0}, {s, FD_CLOSE, 0, 0}}));
}

TEST_F(Sockets, SendShutdownHalfCloses) {
  SOCKET c, s;
  Pair(c, s);
  ASSERT_EQ(shutdown(c, SD_SEND), 0);
  // The sender's own side refuses this, so the peer gets no data from it.
  EXPECT_EQ(Send(c, "x"), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAESHUTDOWN));
  // The peer sees the half close as FD_CLOSE although the client socket is still open.
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_CLOSE) == 1; }));
  // The other direction still works.
  ASSERT_EQ(Send(s, "reply"), 5);
  ASSERT_TRUE(PumpUntil([&] { return Count(c, FD_READ) == 1; }));
  EXPECT_EQ(Recv(c), "reply");
  // The server has not closed its side, so the client has no end to report.
  EXPECT_EQ(Count(c, FD_CLOSE), 0u);
}

TEST_F(Sockets, NoticeOfAClosedSocketIsDroppedWhenItsNumberIsReused) {
  SOCKET c, s;
  Pair(c, s);
  ASSERT_EQ(Send(c, "data"), 4);
  u_long avail = 0;
  // Waits for the data without pumping, so the read notice is not dispatched meanwhile; 5000
  // rounds of 1 ms are about 5 s.
  for (int i = 0; i < 5000 && avail == 0; ++i) {
    ioctlsocket(s, WS_FIONREAD, &avail);
    if (!avail) usleep(1000);
  }
  ASSERT_GT(avail, 0u);
  // The loop sees the data: the read notice is queued, not yet taken.
  MSG m{};
  // Looks at the head of the queue without removing it. Other messages in front are taken and
  // dispatched until this socket's notice is the next one, and it is then left in the queue.
  for (int i = 0; i < 100 && PeekMessage(&m, nullptr, false) &&
                  !(m.message == kSocketMessage && m.wParam == static_cast<WPARAM>(s));
       ++i)
    if (PeekMessage(&m)) DispatchMessage(m);
  ASSERT_EQ(m.message, kSocketMessage);
  ASSERT_EQ(m.wParam, static_cast<WPARAM>(s));
  // Closes while the notice is still queued, which is the case under test. It also drops s from
  // open_, as the same number is tracked again below.
  Close(s);
  // Take descriptors until the host hands out the old number again (another
  // thread may hold it for a moment).
  SOCKET reused = INVALID_SOCKET;
  for (int round = 0; round < 50 && reused != s; ++round) {
    // Unwanted sockets stay open until the round ends; closed at once, their numbers would be
    // handed out again instead of the one wanted.
    std::vector<SOCKET> others;
    for (int i = 0; i < 64 && reused != s; ++i) {
      SOCKET n = socket(WS_AF_INET, WS_SOCK_STREAM, 0);
      if (n == s)
        reused = Track(n);
      else
        others.push_back(n);
    }
    for (SOCKET o : others) closesocket(o);
    if (reused != s) usleep(1000);
  }
  ASSERT_EQ(reused, s) << "the host reused the descriptor number";
  WSAAsyncSelect(reused, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE);
  Settle();
  // A notice names its socket by number only, so the old FD_READ would pass for one of the new
  // socket if it were not dropped.
  EXPECT_TRUE(Of(s).empty());
}

TEST_F(Sockets, LoopSleepsWhileASocketIsLeftUnread) {
  SOCKET c, s;
  Pair(c, s);
  ASSERT_EQ(Send(c, "never read"), 10);
  ASSERT_TRUE(PumpUntil([&] { return Count(s, FD_READ) == 1; }));
  // The timer gives the loop a reason to wake, so the loop below ends after three ticks, about 300
  // ms.
  SetTimer(window_, 1, 100);
  std::uint64_t before = qk::windows::LoopWakeups();
  int timers = 0;
  MSG msg;
  while (timers < 3 && GetMessage(&msg)) timers += msg.message == WM_TIMER;
  KillTimer(window_, 1);
  // Unread data keeps the descriptor readable. A loop still watching it would wake again and
  // again, far beyond the few wakeups that three ticks need, for which 12 leaves room.
  EXPECT_LE(qk::windows::LoopWakeups() - before, 12u);
  EXPECT_EQ(Count(s, FD_READ), 1u);
}

TEST_F(Sockets, SecondListenerOnAPortInUseFails) {
  SOCKET first = Listener();
  u_short port = PortOf(first);
  SOCKET second = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
  SOCKADDR_IN a = Address("127.0.0.1", port);
  // The first listener is still open, so address reuse must not let this bind through.
  EXPECT_EQ(bind(second, reinterpret_cast<SOCKADDR*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEADDRINUSE));

  // A connection whose server side closed first leaves the port waiting;
  // the next listener still binds it.
  SOCKET c = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
  ASSERT_EQ(WSAAsyncSelect(c, window_, kSocketMessage, FD_CONNECT | FD_CLOSE), 0);
  connect(c, reinterpret_cast<SOCKADDR*>(&a), sizeof a);
  ASSERT_TRUE(PumpUntil([&] { return Count(first, FD_ACCEPT) == 1; }));
  SOCKET s = accept(first, nullptr, nullptr);
  ASSERT_NE(s, INVALID_SOCKET);
  // The server side closes first, which leaves the waiting state on the listener's port and not on
  // the client's.
  closesocket(s);
  // Wait until the client has seen the end, so that its own close completes the connection before
  // the port is bound again.
  ASSERT_TRUE(PumpUntil([&] { return Count(c, FD_CLOSE) == 1; }));
  Close(c);
  Close(first);
  SOCKET again = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
  EXPECT_EQ(bind(again, reinterpret_cast<SOCKADDR*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(again, 5), 0);
}

TEST_F(Sockets, NamesPeekLocalBindAndLinger) {
  SOCKET l = Listener();
  SOCKET c = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
  SOCKADDR_IN local = Address("127.0.0.2", 0);
  ASSERT_EQ(bind(c, reinterpret_cast<SOCKADDR*>(&local), sizeof local), 0);
  ASSERT_EQ(WSAAsyncSelect(c, window_, kSocketMessage, FD_CONNECT | FD_WRITE | FD_READ), 0);
  SOCKADDR_IN a = Address("127.0.0.1", PortOf(l));
  connect(c, reinterpret_cast<SOCKADDR*>(&a), sizeof a);
  ASSERT_TRUE(PumpUntil([&] { return Count(l, FD_ACCEPT) == 1 && Count(c, FD_CONNECT) == 1; }));
  SOCKADDR_IN peer{};
  int len = sizeof peer;
  SOCKET s = Track(accept(l, reinterpret_cast<SOCKADDR*>(&peer), &len));
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(len, static_cast<int>(sizeof peer));
  EXPECT_STREQ(inet_ntoa(peer.sin_addr), "127.0.0.2");
  SOCKADDR_IN name{};
  len = sizeof name;
  ASSERT_EQ(getsockname(c, reinterpret_cast<SOCKADDR*>(&name), &len), 0);
  EXPECT_STREQ(inet_ntoa(name.sin_addr), "127.0.0.2");
  // Both ends must agree on the port the host chose. They are compared in network order, so no
  // conversion is needed.
  EXPECT_EQ(name.sin_port, peer.sin_port);
  len = sizeof name;
  ASSERT_EQ(getpeername(c, reinterpret_cast<SOCKADDR*>(&name), &len), 0);
  EXPECT_EQ(ntohs(name.sin_port), PortOf(l));
  // A SOCKADDR_IN takes 16 bytes, so a length of 8 is refused.
  len = 8;
  EXPECT_EQ(getpeername(c, reinterpret_cast<SOCKADDR*>(&name), &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEFAULT));

  ASSERT_EQ(Send(s, "peek"), 4);
  ASSERT_TRUE(PumpUntil([&] { return Count(c, FD_READ) == 1; }));
  // The peek takes two bytes without consuming them, so the next read starts at "p" again.
  EXPECT_EQ(Recv(c, 2, WS_MSG_PEEK), "pe");
  EXPECT_EQ(Recv(c), "peek");

  // got starts as zeros, so reading back l_onoff as 1 proves that the value came from the socket.
  LINGER set{1, 0}, got{};
  ASSERT_EQ(setsockopt(c, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&set), sizeof set), 0);
  len = sizeof got;
  ASSERT_EQ(getsockopt(c, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&got), &len), 0);
  EXPECT_EQ(got.l_onoff, 1);
  EXPECT_EQ(got.l_linger, 0);
  int type = 0;
  len = sizeof type;
  ASSERT_EQ(getsockopt(c, WS_SOL_SOCKET, WS_SO_TYPE, reinterpret_cast<char*>(&type), &len), 0);
  EXPECT_EQ(type, WS_SOCK_STREAM);
  EXPECT_EQ(setsockopt(c, WS_SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&type), sizeof type), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAENOPROTOOPT));
  // A socket with notices cannot go back to blocking.
  u_long blocking = 0;
  EXPECT_EQ(ioctlsocket(c, WS_FIONBIO, &blocking), SOCKET_ERROR);
  // No socket has this number, and that is reported although the buffer is null too.
  EXPECT_EQ(recv(12345, nullptr, 0, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAENOTSOCK));
}

TEST_F(Sockets, StartupReportsTheDescriptorLimit) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // extra rights.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  WSADATA d{};
  int r = WSAStartup(MAKEWORD(1, 1), &d);
  // Restore before the checks: a failing ASSERT leaves the test at once and would keep the low
  // limit for later tests.
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(d.wVersion, MAKEWORD(1, 1));
  EXPECT_EQ(d.iMaxSockets, 64);
  // Version 1.0 is refused through the return value itself and not through WSAGetLastError.
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &d), static_cast<int>(WSAVERNOTSUPPORTED));
}

// Pairs a host errno with the error number callers of the layer see.
struct ErrnoCase {
  int err;
  DWORD winsock;
};

// The mapping is not one to one: EAGAIN and EINPROGRESS both become 10035, and ECONNRESET and
// EPIPE both become 10054, so the host's errno cannot be recovered from the result.
TEST(WinsockErrors, HostErrorsMapToPlatformNumbers) {
  const ErrnoCase cases[] = {{EAGAIN, 10035},       {EINPROGRESS, 10035}, {EADDRINUSE, 10048},
                             {EADDRNOTAVAIL, 10049}, {ENETUNREACH, 10051}, {ECONNABORTED, 10053},
                             {ECONNRESET, 10054},    {EPIPE, 10054},       {ENOBUFS, 10055},
                             {ENOTCONN, 10057},      {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
                             {EHOSTUNREACH, 10065},  {EMFILE, 10024}};
  for (auto& k : cases) EXPECT_EQ(qk::WinsockErrorFromErrno(k.err), k.winsock) << k.err;
}

}  // namespace
}  // namespace qk::net::testing
