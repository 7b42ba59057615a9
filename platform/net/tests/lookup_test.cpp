// Host-name lookups posted as window messages.
#include <cstring>
#include <fstream>

#include "net_fixture.h"
#include "platform/base/error.h"

namespace qk::net::testing {
namespace {

// Checks host-name lookups, both blocking and posted to a window, on a fresh member whose settings
// and hosts file are written here. A posted lookup goes out on window_, its reply lands in
// notices_ while messages are pumped, and Reply picks it out by handle. The entry itself is packed
// into buf_, which the lookups of one test share, so it has to be read before the next posted
// lookup writes there.
class Lookups : public NetTest {
 protected:
  qk::machine::MachineSettings Settings() override {
    qk::machine::MachineSettings s;
    s.computerName = "POOLHOST";
    s.extra["adapters"] = {{"lan0", "127.0.0.2/255.0.0.0 00-11-22-33-44-55"},
                           {"lan1", "127.0.0.3/255.0.0.0 00-11-22-33-44-66"},
                           {"lo", "127.0.0.1/255.0.0.0"}};
    return s;
  }
  void SetUp() override {
    // The base set-up makes root_ the machine root, so the hosts file goes in after it and before
    // any lookup.
    NetTest::SetUp();
    // The lines cover a full-line comment, a trailing comment, an alias, one name at two
    // addresses, and a line without an address. The stream is a temporary, so the file is closed
    // and complete when the statement ends.
    std::ofstream(root_ / "hosts") << "# member hosts\n"
                                   << "127.0.0.5 printer.pool.lan printer  # the pool printer\n"
                                   << "127.0.0.6 printer.pool.lan\n"
                                   << "bad-line\n";
  }
  // Event 0 tells a lookup reply from a socket notice with the same number. After a timeout the
  // test is marked failed and an all-zero notice comes back.
  Notice Reply(HANDLE h) {
    auto handle = reinterpret_cast<WPARAM>(h);
    EXPECT_TRUE(PumpUntil([&] {
      for (auto& n : notices_)
        if (n.handle == handle && n.event == 0) return true;
      return false;
    }));
    for (auto& n : notices_)
      if (n.handle == handle && n.event == 0) return n;
    return {};
  }
  // Tests read a HOSTENT straight out of this buffer, so it needs pointer alignment.
  alignas(8) char buf_[MAXGETHOSTSTRUCT];
};

// The list ends at a null pointer. Each address is copied out bytewise because a char pointer
// promises no alignment, and its text is copied at once because inet_ntoa reuses one buffer per
// thread.
std::vector<std::string> Addresses(const HOSTENT* h) {
  std::vector<std::string> out;
  for (char** a = h->h_addr_list; *a; ++a) {
    IN_ADDR in;
    std::memcpy(&in, *a, 4);
    out.push_back(inet_ntoa(in));
  }
  return out;
}

TEST_F(Lookups, MemberHostsFileAnswersFirst) {
  // The case differs from the hosts file on purpose: matching ignores it, and h_name comes back in
  // the file's spelling.
  HANDLE h = WSAAsyncGetHostByName(window_, kLookupMessage, "Printer.Pool.Lan", buf_, sizeof buf_);
  ASSERT_NE(h, nullptr);
  Notice n = Reply(h);
  EXPECT_EQ(n.error, 0);
  ASSERT_GT(n.length, sizeof(HOSTENT));
  EXPECT_LE(n.length, sizeof buf_);
  auto* he = reinterpret_cast<HOSTENT*>(buf_);
  EXPECT_STREQ(he->h_name, "printer.pool.lan");
  ASSERT_NE(he->h_aliases[0], nullptr);
  EXPECT_STREQ(he->h_aliases[0], "printer");
  EXPECT_EQ(he->h_aliases[1], nullptr);
  EXPECT_EQ(he->h_addrtype, WS_AF_INET);
  EXPECT_EQ(he->h_length, 4);
  // Both lines with this name add their address, in file order.
  EXPECT_EQ(Addresses(he), (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}));
  // Every pointer points into the buffer.
  EXPECT_GE(he->h_addr_list[0], buf_);
  EXPECT_LT(he->h_addr_list[0], buf_ + n.length);
  // An alias finds its own line only.
  HOSTENT* alias = gethostbyname("PRINTER");
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(Addresses(alias), (std::vector<std::string>{"127.0.0.5"}));
}

TEST_F(Lookups, ReverseLookupTakesTheFirstHostsLineOfTheAddress) {
  const IN_ADDR printer{inet_addr("127.0.0.5")};
  HOSTENT* he = gethostbyaddr(reinterpret_cast<const char*>(&printer), 4, AF_INET);
  ASSERT_NE(he, nullptr);
  EXPECT_STREQ(he->h_name, "printer.pool.lan");
  ASSERT_NE(he->h_aliases[0], nullptr);
  EXPECT_STREQ(he->h_aliases[0], "printer");
  EXPECT_EQ(he->h_addrtype, AF_INET);
  // The forward lookup of this name gives two addresses; the reverse one gives just the address
  // asked for.
  EXPECT_EQ(Addresses(he), (std::vector<std::string>{"127.0.0.5"}));
  // Only IPv4 addresses of 4 bytes are asked.
  EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&printer), 16, AF_INET), nullptr);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEFAULT));
  EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&printer), 4, 23), nullptr);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEAFNOSUPPORT));
}

TEST_F(Lookups, TooSmallBufferGivesNoBuffersAndTheNeededSize) {
  // With 8-byte pointers a HOSTENT alone takes 32 bytes, so 24 cannot hold any entry. The reply is
  // still posted, and its length is then the size needed.
  HANDLE h = WSAAsyncGetHostByName(window_, kLookupMessage, "printer", buf_, 24);
  Notice n = Reply(h);
  EXPECT_EQ(n.error, WSAENOBUFS);
  EXPECT_GT(n.length, 24);
}

TEST_F(Lookups, UnknownNameGivesHostNotFound) {
  HANDLE h = WSAAsyncGetHostByName(window_, kLookupMessage, "nosuchhost.invalid", buf_, sizeof buf_);
  EXPECT_EQ(Reply(h).error, WSAHOST_NOT_FOUND);
  // A name with a space is also answered by a posted reply.
  HANDLE h2 = WSAAsyncGetHostByName(window_, kLookupMessage, "bad name", buf_, sizeof buf_);
  EXPECT_EQ(Reply(h2).error, WSAHOST_NOT_FOUND);
  EXPECT_EQ(gethostbyname("nosuchhost.invalid"), nullptr);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAHOST_NOT_FOUND));
}

TEST_F(Lookups, CancelledLookupPostsNothingAndHandlesAreNotReused) {
  HANDLE first = WSAAsyncGetHostByName(window_, kLookupMessage, "printer", buf_, sizeof buf_);
  // Nothing has been pumped yet, so even an answer that is already queued must be withdrawn by the
  // cancel.
  ASSERT_EQ(WSACancelAsyncRequest(first), 0);
  EXPECT_EQ(WSACancelAsyncRequest(first), SOCKET_ERROR);
  HANDLE second = WSAAsyncGetHostByName(window_, kLookupMessage, "printer", buf_, sizeof buf_);
  EXPECT_NE(second, first);
  Reply(second);
  // The second reply may overtake a stray first one, so allow time for it.
  Settle(200);
  for (auto& n : notices_) EXPECT_NE(n.handle, reinterpret_cast<WPARAM>(first));
  // An answered request and a handle that was not given out fail with different errors.
  EXPECT_EQ(WSACancelAsyncRequest(second), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEALREADY));
  EXPECT_EQ(WSACancelAsyncRequest(reinterpret_cast<HANDLE>(~std::uintptr_t{0} >> 1)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEINVAL));
}

TEST_F(Lookups, OwnNameIsTheComputerNameAndResolvesToTheAdapters) {
  char name[16];
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_STREQ(name, "POOLHOST");
  char tiny[4];
  // POOLHOST needs 9 bytes with its terminator, so 4 are too few and 16 are enough.
  EXPECT_EQ(gethostname(tiny, sizeof tiny), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEFAULT));

  HOSTENT* he = gethostbyname("poolhost");
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(Addresses(he), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  HANDLE h = WSAAsyncGetHostByName(window_, kLookupMessage, name, buf_, sizeof buf_);
  EXPECT_EQ(Reply(h).error, 0);
  EXPECT_EQ(Addresses(reinterpret_cast<HOSTENT*>(buf_)), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
}

TEST_F(Lookups, DottedAddressesAndTheirText) {
  HOSTENT* he = gethostbyname("10.1.2.3");
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(Addresses(he), (std::vector<std::string>{"10.1.2.3"}));
  EXPECT_EQ(inet_addr("not an address"), WS_INADDR_NONE);
  // 192, 0, 2, 10 are C0, 00, 02, 0A in hex; ntohl turns the network order into that host value.
  EXPECT_EQ(ntohl(inet_addr("192.0.2.10")), 0xC000020Au);
}

}  // namespace
}  // namespace qk::net::testing
