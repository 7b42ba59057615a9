/*
 * Exercises the message loop, the life of windows, sends between threads, timers and the main
 * window, all on one machine directory shared by the suite. Recording windows note what reaches
 * them in order of arrival. Posted messages and timers appear when a test takes them from its
 * queue, whereas sent messages are answered within the call. Tests with a worker thread get its
 * window through a promise and end it with a posted WM_CLOSE, which lets the worker's loop finish
 * before the join.
 */
#include "platform/windows/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/sync/clock.h"
#include "platform/windows/loop_hooks.h"

using namespace qk::windows;
namespace fs = std::filesystem;

namespace {

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<qk::testkit::TempDir>("qk-win");
    qk::testkit::UseFreshMachine(root_->Path());
    RegisterWindowClass("TestWindow");
  }
  static void TearDownTestSuite() { root_.reset(); }

  // A window that records what reaches it.
  HWND Recorder(std::vector<Seen>& seen, const char* title = "rec", HWND parent = nullptr) {
    // The handler holds a reference to seen, so the vector must live as long as the window.
    return CreateWindow("TestWindow", title,
                        [&seen](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                          seen.push_back({h, m, w});
                          return DefWindowProc(h, m, w, l);
                        },
                        parent);
  }

  // Dispatches what is waiting, without blocking.
  static void Pump() {
    MSG m;
    while (PeekMessage(&m)) DispatchMessage(m);
  }

  static std::unique_ptr<qk::testkit::TempDir> root_;  // the member, for the whole suite
};
std::unique_ptr<qk::testkit::TempDir> WindowTest::root_;

TEST_F(WindowTest, PostedMessagesKeepOrderAcrossWindowsAndQuitComesLast) {
  std::vector<Seen> seen;
  HWND a = Recorder(seen, "a"), b = Recorder(seen, "b");
  seen.clear();  // WM_CREATE
  for (WPARAM i = 0; i < 6; ++i) ASSERT_TRUE(PostMessage(i % 2 ? b : a, WM_USER + 7, i, 0));
  ASSERT_TRUE(PostMessage(nullptr, WM_USER + 8, 99, 0));  // a thread message keeps its place too
  PostQuitMessage(42);
  ASSERT_TRUE(PostMessage(a, WM_USER + 7, 6, 0));  // posted after the quit, still comes before it
  MSG m;
  int n = 0;
  int threadMessages = 0;
  // GetMessage answers false for the quit but still fills m, so its code can be checked after the
  // loop.
  while (GetMessage(&m)) {
    if (!m.hwnd) {
      EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 8));
      // Six window messages were posted ahead of this one, and they must have been dispatched by
      // now.
      EXPECT_EQ(seen.size(), 6u);
      ++threadMessages;
    }
    DispatchMessage(m);
    // Eight messages are expected; the bound stops the test if they keep coming.
    ASSERT_LT(++n, 100);
  }
  EXPECT_EQ(threadMessages, 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 42u);
  ASSERT_EQ(seen.size(), 7u);
  for (WPARAM i = 0; i < 7; ++i) {
    EXPECT_EQ(seen[i].wParam, i);
    EXPECT_EQ(seen[i].hwnd, (i % 2 && i != 6) ? b : a);
  }
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(WindowTest, ClassesCreationAndDestruction) {
  // Class names are compared without case, so this counts as a second registration.
  EXPECT_FALSE(RegisterWindowClass("testwindow"));
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindow("NoSuchClass", "x"), nullptr);
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_CLASS_DOES_NOT_EXIST);
  // WM_CREATE answering -1 refuses the window.
  HWND refused = CreateWindow("TestWindow", "refused", [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    return m == WM_CREATE ? -1 : 0;
  });
  EXPECT_EQ(refused, nullptr);

  std::vector<Seen> seen;
  HWND parent = Recorder(seen, "parent");
  HWND child = Recorder(seen, "child", parent);
  ASSERT_TRUE(child);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetClassName(parent), "TestWindow");
  EXPECT_EQ(GetWindowText(child), "child");
  seen.clear();
  // The default close handling destroys, children first.
  SendMessage(parent, WM_CLOSE, 0, 0);
  // One close for the parent, then a destruction each for child and parent: the child gets no
  // WM_CLOSE of its own.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_CLOSE));
  EXPECT_EQ(seen[1].hwnd, child);
  EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(seen[2].hwnd, parent);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(PostMessage(parent, WM_USER, 0, 0));
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, SentMessagesAcrossThreadsAnswerAndNest) {
  std::vector<Seen> mine;
  HWND here = Recorder(mine, "here");
  std::promise<HWND> made;
  std::thread worker([&] {
    HWND there = CreateWindow("TestWindow", "there", [here](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_USER + 1) return static_cast<LRESULT>(w + 1);
      // Sends back to the first thread while that one waits for us.
      if (m == WM_USER + 2) return SendMessage(here, WM_USER + 9, w, 0) + 100;
      if (m == WM_DESTROY) PostQuitMessage(0);
      return DefWindowProc(h, m, w, l);
    });
    made.set_value(there);
    RunMessageLoop();
  });
  // Waits until the worker has made its window, so the handle is valid for the sends below.
  HWND there = made.get_future().get();
  EXPECT_EQ(SendMessage(there, WM_USER + 1, 41, 0), 42);
  mine.clear();
  // Our window handles the nested WM_USER + 9 while this call waits. Its default answer is 0, and
  // the worker adds 100.
  EXPECT_EQ(SendMessage(there, WM_USER + 2, 5, 0), 100);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].message, static_cast<UINT>(WM_USER + 9));
  EXPECT_EQ(mine[0].wParam, 5u);
  // A window of another thread is not ours to destroy; a posted close is.
  EXPECT_FALSE(DestroyWindow(there));
  ASSERT_TRUE(PostMessage(there, WM_CLOSE, 0, 0));
  worker.join();
  EXPECT_FALSE(IsWindow(there));
  LRESULT r = 7;
  EXPECT_FALSE(SendMessageTimeout(there, WM_USER + 1, 1, 0, 100, &r));
  DestroyWindow(here);
}

TEST_F(WindowTest, SendToABusyThreadTimesOutOnTheClock) {
  std::promise<HWND> made;
  std::promise<void> release;
  std::promise<void> entered;
  // Shared, because the handler keeps a copy of the future in its closure.
  std::shared_future<void> released = release.get_future().share();
  std::thread worker([&] {
    HWND busy = CreateWindow("TestWindow", "busy", [released, &entered](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_USER + 1) {
        entered.set_value();
        released.wait();
        return 5;
      }
      if (m == WM_DESTROY) PostQuitMessage(0);
      return DefWindowProc(h, m, w, l);
    });
    made.set_value(busy);
    RunMessageLoop();
  });
  HWND busy = made.get_future().get();
  PostMessage(busy, WM_USER + 1, 0, 0);  // keeps its thread in the handler
  // A sent message goes before posted ones, so send only once the thread is busy.
  entered.get_future().wait();
  LRESULT r = 9;
  // The clock jumps by the full 5000 ms of the timeout after a short real pause, so the send gives
  // up without five seconds passing.
  std::thread stepper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qk::sync::Clock::Step(5000);
  });
  EXPECT_FALSE(SendMessageTimeout(busy, WM_USER + 2, 0, 0, 5000, &r));
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_TIMEOUT);
  stepper.join();
  // The handler has to be let go first, or the worker could not get to WM_CLOSE and the join would
  // not return.
  release.set_value();
  PostMessage(busy, WM_CLOSE, 0, 0);
  worker.join();
}

TEST_F(WindowTest, TimersFollowTheSteppedClock) {
  // The scale belongs to the whole process, so it is kept here and put back at the end for the
  // tests that follow.
  double scale = qk::sync::Clock::Scale();
  qk::sync::Clock::SetScale(0.001);  // real time hardly moves the clock
  std::vector<Seen> seen;
  HWND w = Recorder(seen, "timers");
  seen.clear();
  ASSERT_EQ(SetTimer(w, 3, 60000), 3u);
  ASSERT_EQ(SetTimer(w, 1, 1000), 1u);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m));

  // A step from another thread wakes the waiting loop.
  std::thread stepper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qk::sync::Clock::Step(1000);
  });
  // At this scale the 1000 ms timer is about 1000 real seconds away, so a prompt return shows that
  // the step woke the loop.
  ASSERT_TRUE(GetMessage(&m));
  stepper.join();
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_FALSE(PeekMessage(&m));

  // A long step brings each due timer once, not once per missed period;
  // posted messages come before timers.
  qk::sync::Clock::Step(60000);
  PostMessage(w, WM_USER, 0, 0);
  std::vector<UINT_PTR> order;
  while (PeekMessage(&m)) order.push_back(m.message == WM_TIMER ? m.wParam : 0);
  // The posted message is noted as 0. Timer 3 comes before timer 1 although timer 1, set again
  // after its first firing, was due earlier, so the order does not follow the due times.
  EXPECT_EQ(order, (std::vector<UINT_PTR>{0, 3, 1}));

  EXPECT_TRUE(KillTimer(w, 1));
  EXPECT_FALSE(KillTimer(w, 1));
  qk::sync::Clock::Step(60000);
  order.clear();
  while (PeekMessage(&m)) order.push_back(m.wParam);
  EXPECT_EQ(order, (std::vector<UINT_PTR>{3}));
  DestroyWindow(w);
  // Timers die with their window.
  qk::sync::Clock::Step(60000);
  EXPECT_FALSE(PeekMessage(&m));
  qk::sync::Clock::SetScale(scale);
}

TEST_F(WindowTest, MainWindowIsKeptUntilDestroyed) {
  std::vector<Seen> seen;
  HWND w = Recorder(seen, "main");
  EXPECT_FALSE(IsWindowVisible(w));
  SetMainWindow(w);
  EXPECT_EQ(GetMainWindow(), w);
  // ShowWindow answers whether the window was visible before, and a new window starts hidden.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(GetMainWindow()));
  EXPECT_EQ(FindWindow("testWINDOW", "main"), w);
  DestroyWindow(w);
  EXPECT_EQ(GetMainWindow(), nullptr);
  EXPECT_EQ(FindWindow("TestWindow", "main"), nullptr);
}

}  // namespace

namespace {

TEST(Signals, WritingToAClosedPipeDoesNotEndTheProcess) {
  // Without this call the write below would raise SIGPIPE, whose default action ends the whole
  // test program.
  qk::windows::IgnoreSigpipe();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  char c = 'x';
  EXPECT_EQ(::write(fds[1], &c, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
