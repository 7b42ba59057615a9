// A window that records socket notices and lookup replies, on a fresh member.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/net/winsock.h"
#include "platform/windows/window.h"

namespace qk::net::testing {

using namespace qk::windows;

// Gives each test a fresh machine root, a window and a started net layer, and records what the
// layer posts to that window. The window procedure turns socket and lookup messages into entries
// of notices_, which grows only while messages are dispatched, so tests wait with PumpUntil or
// Settle before they count or compare. Sockets passed to Track are closed in TearDown, before the
// window they report to is destroyed.
inline constexpr UINT kSocketMessage = WM_USER + 100;
inline constexpr UINT kLookupMessage = WM_USER + 511;

// One record serves both kinds of message: length stays 0 for a socket notice. Equality over all
// fields lets tests compare whole sequences.
struct Notice {
  WPARAM handle;
  WORD event;  // FD_... or 0 for a lookup reply
  WORD error;
  WORD length;
  bool operator==(const Notice&) const = default;
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings is called here and not in a constructor, so an override in a derived fixture takes
    // effect.
    qk::testkit::UseFreshMachine(root_, Settings());
    RegisterWindowClass("NetTest");
    window_ = CreateWindow("NetTest", "net", [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == kSocketMessage) {
        notices_.push_back({w, WSAGETSELECTEVENT(l), WSAGETSELECTERROR(l), 0});
        // The hook gets a reference into notices_; dispatching more messages inside it can grow
        // the vector and leave that reference dangling.
        if (onNotice_) onNotice_(notices_.back());
        return 0;
      }
      if (m == kLookupMessage) {
        notices_.push_back({w, 0, WSAGETASYNCERROR(l), WSAGETASYNCBUFLEN(l)});
        return 0;
      }
      // Once set, the hook replaces the default handling for all remaining messages.
      if (onMessage_) return onMessage_(m, w, l);
      return DefWindowProc(h, m, w, l);
    });
    ASSERT_TRUE(window_);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  }
  void TearDown() override {
    for (SOCKET s : open_) closesocket(s);
    DestroyWindow(window_);
    UnregisterWindowClass("NetTest");
  }
  virtual qk::machine::MachineSettings Settings() { return {}; }

  // Dispatches messages until pred holds or 5 s pass.
  bool PumpUntil(const std::function<bool()>& pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The predicate runs again after at most one message, so it may do work of its own, such as
    // reading a socket.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MSG m;
      if (PeekMessage(&m))
        DispatchMessage(m);
      else
        usleep(1000);
    }
    return true;
  }
  // Dispatches whatever arrives during ms of real time.
  void Settle(int ms = 100) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      MSG m;
      if (PeekMessage(&m))
        DispatchMessage(m);
      else
        usleep(1000);
    }
  }
  // Keeps arrival order and leaves out lookup replies, whose event is 0.
  std::vector<Notice> Of(SOCKET s) const {
    std::vector<Notice> out;
    for (auto& n : notices_)
      if (n.handle == s && n.event) out.push_back(n);
    return out;
  }
  size_t Count(SOCKET s, long event) const {
    size_t n = 0;
    // Compares for equality, so event has to be a single FD_ value and not a mask.
    for (auto& x : notices_) n += x.handle == s && x.event == event;
    return n;
  }

  SOCKET Track(SOCKET s) {
    open_.push_back(s);
    return s;
  }
  void Close(SOCKET s) {
    closesocket(s);
    // Forget the number as well, or TearDown would close it again when it may belong to another
    // socket.
    std::erase(open_, s);
  }

  static SOCKADDR_IN Address(const char* ip, u_short port) {
    SOCKADDR_IN a{};
    a.sin_family = WS_AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip);
    return a;
  }
  // Tells which port the host picked after a bind to port 0. A failed call leaves the zeroed
  // address, giving 0.
  static u_short PortOf(SOCKET s) {
    SOCKADDR_IN a{};
    int len = sizeof a;
    getsockname(s, reinterpret_cast<SOCKADDR*>(&a), &len);
    return ntohs(a.sin_port);
  }

  // A listener on 127.0.0.1 with every notice.
  SOCKET Listener(u_short port = 0) {
    SOCKET s = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
    SOCKADDR_IN a = Address("127.0.0.1", port);
    EXPECT_EQ(bind(s, reinterpret_cast<SOCKADDR*>(&a), sizeof a), 0);
    // An accepted socket starts with this selection, so Pair needs no WSAAsyncSelect for the
    // server side.
    EXPECT_EQ(WSAAsyncSelect(s, window_, kSocketMessage, FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE), 0);
    EXPECT_EQ(listen(s, 5), 0);
    return s;
  }
  // A connected pair: client (async, all notices) and the accepted server
  // side; the initial connect/write notices are consumed.
  void Pair(SOCKET& client, SOCKET& server) {
    SOCKET l = Listener();
    client = Track(socket(WS_AF_INET, WS_SOCK_STREAM, 0));
    ASSERT_EQ(WSAAsyncSelect(client, window_, kSocketMessage, FD_READ | FD_WRITE | FD_OOB | FD_CONNECT | FD_CLOSE), 0);
    SOCKADDR_IN a = Address("127.0.0.1", PortOf(l));
    int r = connect(client, reinterpret_cast<SOCKADDR*>(&a), sizeof a);
    // 10035 means the connect is still under way, which is as good as success here.
    ASSERT_TRUE(r == 0 || WSAGetLastError() == 10035);
    ASSERT_TRUE(PumpUntil([&] { return Count(l, FD_ACCEPT) == 1 && Count(client, FD_WRITE) == 1; }));
    server = Track(accept(l, nullptr, nullptr));
    ASSERT_NE(server, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return Count(server, FD_WRITE) == 1; }));
    Close(l);
    // Cleared last, so tests using Pair count from zero.
    notices_.clear();
  }

  // Has to stay ahead of root_, since members are initialised in declaration order.
  qk::testkit::TempDir tmp_{"qk-net"};
  const std::filesystem::path root_ = tmp_.Path();
  HWND window_ = nullptr;
  std::vector<Notice> notices_;
  std::vector<SOCKET> open_;
  std::function<void(const Notice&)> onNotice_;
  std::function<LRESULT(UINT, WPARAM, LPARAM)> onMessage_;
};

}  // namespace qk::net::testing
