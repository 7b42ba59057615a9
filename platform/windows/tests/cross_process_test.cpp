// Windows of one member's processes find and message each other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/windows/enum_windows.h"
#include "platform/windows/window.h"
#include "platform/windows/window_state.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

using namespace qk::windows;
namespace fs = std::filesystem;

namespace {

// A child process holding a window; its stdout lines are read with a bound.
class Holder {
 public:
  // Starts the holder with its standard output tied to a pipe and with root as its machine, which
  // decides whether it shares the member of this test. The checks are EXPECT because ASSERT
  // returns from the function, which a constructor does not allow.
  Holder(const fs::path& root, const char* cls, const char* title, int exitCode, const char* mode = nullptr) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string code = std::to_string(exitCode);
    std::string env = "QK_MACHINE=" + root.string();
    std::vector<char*> envp;
    // An inherited QK_MACHINE is left out, so the child sees one value, the root passed in. The 11
    // is the length of the name with its equals sign.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "QK_MACHINE=", 11) != 0) envp.push_back(*e);
    // The list holds plain pointers into env and environ; both stay alive until the spawn has
    // returned.
    envp.push_back(env.data());
    envp.push_back(nullptr);
    // A null mode ends the list one entry early, so the child gets three arguments instead of
    // four.
    const char* argv[] = {QK_WINDOW_HOLDER, cls, title, code.c_str(), mode, nullptr};
    EXPECT_EQ(posix_spawn(&pid_, QK_WINDOW_HOLDER, &fa, nullptr, const_cast<char**>(argv), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // With the parent's write end closed, the end of the child shows up in Line() as end of file
    // instead of silence.
    out_ = fds[0];
  }
  // Kills and collects a child that Wait() did not, so a test that stops early leaves no process
  // behind. Once a child is collected, the system may give its number to another process, hence
  // the check of reaped_.
  ~Holder() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The next line the child printed, or "" after 10 s.
  std::string Line() {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      // The short poll lets the loop look at its time limit even when the child prints nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      // One byte at a time, because anything read past the newline would be lost to the next call.
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    // Text still without its newline is returned as it stands, after end of file as well as after
    // the time limit.
    return line;
  }
  // The exit code, or -1 when the child did not end within 10 s.
  int Wait() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // An end by signal is told as 128 plus the signal number, as shells do: SIGKILL, 9, gives
        // 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // reaped_ is still false here, so the destructor kills the child.
    return -1;
  }
  void Kill(int sig) { ::kill(pid_, sig); }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override { qk::testkit::UseFreshMachine(root_); }
  qk::testkit::TempDir tmp_{"qk-xwin"};
  // Copied from tmp_, so it has to stay declared after it.
  const fs::path root_ = tmp_.Path();
};

TEST_F(CrossProcess, AnotherProcessFindsTheWindowAndClosesIt) {
  Holder h(root_, "ProxyServerClass", "Pelmor98 Proxy Server", 7);
  ASSERT_EQ(h.Line(), "ready");
  HWND w = FindWindow("ProxyServerClass", nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FindWindow("proxyserverclass", "Pelmor98 Proxy Server"), w);
  EXPECT_EQ(FindWindow(nullptr, "Pelmor98 Proxy Server"), w);
  EXPECT_EQ(FindWindow("ProxyServerClass", "other title"), nullptr);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(GetClassName(w), "ProxyServerClass");
  // The holder doubles wParam, so 42 shows that the number went over and the answer came back.
  EXPECT_EQ(SendMessage(w, WM_USER + 1, 21, 0), 42);
  // The holder prints "closed", the default handling destroys the window, and WM_DESTROY posts the
  // quit whose code, 7, becomes the exit code.
  ASSERT_TRUE(PostMessage(w, WM_CLOSE, 0, 0));
  EXPECT_EQ(h.Line(), "closed");
  EXPECT_EQ(h.Wait(), 7);
  // Its endpoint went with it.
  EXPECT_EQ(FindWindow("ProxyServerClass", nullptr), nullptr);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_CLOSE, 0, 0));
}

TEST_F(CrossProcess, SigtermBecomesCloseOfTheMainWindow) {
  Holder h(root_, "ProxyServerClass", "main", 9);
  ASSERT_EQ(h.Line(), "ready");
  // The signal ends up as WM_CLOSE for the window the holder named with SetMainWindow. It
  // therefore leaves through its normal path with 9, where an end by the signal itself would read
  // as 128 + 15 = 143.
  h.Kill(SIGTERM);
  EXPECT_EQ(h.Line(), "closed");
  EXPECT_EQ(h.Wait(), 9);
}

// Both sides wait in a send at the same time, so a waiting sender must go on handling what is sent
// to it, or neither would return.
TEST_F(CrossProcess, SendsNestBetweenProcesses) {
  RegisterWindowClass("HolderAsker");
  // The 5 sent to the holder comes back here and is answered with 5 + 10 = 15; the holder adds 1,
  // which makes 16 for the outer send.
  HWND asker = CreateWindow("HolderAsker", "asker", [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_USER + 3 ? static_cast<LRESULT>(w + 10) : DefWindowProc(h, m, w, l);
  });
  ASSERT_TRUE(asker);
  Holder h(root_, "NestClass", "nest", 0);
  ASSERT_EQ(h.Line(), "ready");
  HWND w = FindWindow("NestClass", nullptr);
  ASSERT_TRUE(w);
  // The holder sends to our window while we wait for its answer.
  EXPECT_EQ(SendMessage(w, WM_USER + 2, 5, 0), 16);
  PostMessage(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(h.Line(), "closed");
  EXPECT_EQ(h.Wait(), 0);
  DestroyWindow(asker);
  UnregisterWindowClass("HolderAsker");
}

TEST_F(CrossProcess, EndpointsOfDeadProcessesAreNotFoundAndCleanedUp) {
  fs::path run = qk::machine::Machine::Current().RunDir();
  {
    Holder h(root_, "DeadClass", "dead", 0);
    ASSERT_EQ(h.Line(), "ready");
    ASSERT_TRUE(FindWindow("DeadClass", nullptr));
    // SIGKILL cannot be caught, so the holder has no chance to remove its own endpoint.
    h.Kill(SIGKILL);
    h.Wait();
  }
  // The name has the form of a process's endpoint, so the search takes the file for one.
  fs::path left = run / ("win-" + std::to_string(999999) + ".sock");
  {
    // A bound socket closed without unlinking leaves a file nobody listens on.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = left.string();
    // sun_path is a fixed array, and the copy below includes the terminating zero, hence less than
    // and not equal.
    ASSERT_LT(p.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
  }
  ASSERT_TRUE(fs::exists(left));
  // The search does the cleaning itself: the files it cannot get an answer from are gone when it
  // returns, which the checks after it rely on.
  EXPECT_EQ(FindWindow("DeadClass", nullptr), nullptr);
  EXPECT_FALSE(fs::exists(left));
  for (auto& e : fs::directory_iterator(run))
    EXPECT_EQ(e.path().filename().string(), "win-" + std::to_string(::getpid()) + ".sock") << e.path();
}

// The class name matches, but the holder runs under another machine root, so the search must come
// back empty while that window exists.
TEST_F(CrossProcess, OtherMembersWindowsAreNotSeen) {
  fs::path other = root_ / "other-member";
  qk::machine::CreateMachineRoot(other, {});
  Holder h(other, "ProxyServerClass", "elsewhere", 0);
  ASSERT_EQ(h.Line(), "ready");
  EXPECT_EQ(FindWindow("ProxyServerClass", nullptr), nullptr);
  h.Kill(SIGTERM);
  EXPECT_EQ(h.Line(), "closed");
  EXPECT_EQ(h.Wait(), 0);
}

}  // namespace

TEST_F(CrossProcess, EnumWindowsSeesTheTopLevelWindowsOfEveryProcess) {
  RegisterWindowClass("EnumLocal");
  HWND local = CreateWindow("EnumLocal", "mine");
  ASSERT_TRUE(local);
  // Has a parent, so it must be missing from the list below.
  HWND child = CreateWindow("EnumLocal", "child", {}, local);
  ASSERT_TRUE(child);
  Holder a(root_, "EnumRemoteA", "a", 0);
  Holder b(root_, "EnumRemoteB", "b", 0);
  ASSERT_EQ(a.Line(), "ready");
  ASSERT_EQ(b.Line(), "ready");
  std::vector<std::pair<std::string, qk::DWORD>> seen;
  EXPECT_TRUE(EnumWindows(
      [&](HWND h, LPARAM tag) {
        EXPECT_EQ(tag, 77);
        seen.emplace_back(GetClassName(h), GetWindowThreadProcessId(h, nullptr));
        return qk::TRUE;
      },
      77));
  // The comparison covers the order too: the local window first, then the two holders. Each entry
  // pairs a class with the process number of its owner.
  const std::vector<std::pair<std::string, qk::DWORD>> expected = {
      {"EnumLocal", static_cast<qk::DWORD>(::getpid())},
      {"EnumRemoteA", static_cast<qk::DWORD>(a.Pid())},
      {"EnumRemoteB", static_cast<qk::DWORD>(b.Pid())}};
  EXPECT_EQ(seen, expected) << "children are not top-level windows";
  // A callback that answers false ends the enumeration.
  int calls = 0;
  // The second call answers false, so the third window is not visited.
  EnumWindows([&](HWND, LPARAM) { return ++calls == 2 ? qk::FALSE : qk::TRUE; }, 0);
  EXPECT_EQ(calls, 2);
  qk::DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(FindWindow("EnumRemoteB", nullptr), &pid), static_cast<qk::DWORD>(b.Pid()));
  EXPECT_EQ(pid, static_cast<qk::DWORD>(b.Pid()));
  EXPECT_EQ(GetWindowThreadProcessId(nullptr, &pid), 0u);
  DestroyWindow(local);
}

namespace {

// Callers that keep looking while a process starts never take its endpoint
// for a dead one's.
TEST_F(CrossProcess, AWindowLookedForAllAlongItsStartIsFound) {
  // Each round races the search against a new start; repeating it gives a rare timing the chance
  // to occur.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    Holder h(root_, "StartingClass", "starting", 0);
    HWND w = nullptr;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!w && std::chrono::steady_clock::now() < end) w = FindWindow("StartingClass", nullptr);
    ASSERT_NE(w, nullptr);
    // The window can be found before the holder has printed this, so the line is read only now.
    ASSERT_EQ(h.Line(), "ready");
    ASSERT_TRUE(PostMessage(w, WM_CLOSE, 0, 0));
    EXPECT_EQ(h.Line(), "closed");
    EXPECT_EQ(h.Wait(), 0);
  }
}

}  // namespace

TEST_F(CrossProcess, ASecondInstanceRestoresTheFirstAndBringsItForward) {
  Holder first(root_, "SingleInstanceClass", "First Instance", 0, "minimized");
  // The holder's first show reports nothing; the minimizing that follows gives this line, with 1
  // for the minimized shape.
  ASSERT_EQ(first.Line(), "size 1");
  ASSERT_EQ(first.Line(), "ready");
  std::vector<std::pair<UINT, WPARAM>> seen;
  RegisterWindowClass("SecondInstanceClass");
  HWND own = CreateWindow("SecondInstanceClass", "Second Instance", [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_ACTIVATE || m == WM_NCACTIVATE) seen.emplace_back(m, wp);
    return DefWindowProc(h, m, wp, lp);
  });
  // Our window has to hold the foreground first, or there would be nothing to deactivate later.
  // The messages of this step are cleared.
  ASSERT_TRUE(SetForegroundWindow(own));
  seen.clear();
  using Seen = std::vector<std::pair<UINT, WPARAM>>;
  const Seen deactivated{{WM_NCACTIVATE, 0}, {WM_ACTIVATE, WA_INACTIVE}};
  const Seen activated{{WM_NCACTIVATE, 1}, {WM_ACTIVATE, WA_ACTIVE}};

  HWND w = FindWindow("SingleInstanceClass", nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsIconic(w));
  EXPECT_TRUE(ShowWindow(w, SW_RESTORE));  // it was visible, minimized
  EXPECT_EQ(first.Line(), "size 0");
  EXPECT_FALSE(IsIconic(w));
  EXPECT_FALSE(IsZoomed(w));
  ASSERT_TRUE(SetForegroundWindow(w));
  EXPECT_EQ(first.Line(), "ncactivate 1");
  EXPECT_EQ(first.Line(), "activate 1");
  // No message loop has run since the call, so the deactivation reached our window while
  // SetForegroundWindow was still at work.
  EXPECT_EQ(seen, deactivated);
  // Both processes see the same foreground window.
  auto foregroundThere = [&] { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(SendMessage(w, WM_USER + 4, 0, 0))); };
  EXPECT_EQ(GetForegroundWindow(), w);
  // The holder answers with its own GetForegroundWindow(), and the handle names the same window in
  // both processes.
  EXPECT_EQ(foregroundThere(), w);
  ASSERT_TRUE(SetForegroundWindow(w));  // already forward: no messages
  EXPECT_EQ(seen, deactivated);

  // The other way round: our window comes forward, then the first takes the
  // foreground back itself.
  seen.clear();
  ASSERT_TRUE(SetForegroundWindow(own));
  EXPECT_EQ(seen, activated);
  EXPECT_EQ(first.Line(), "ncactivate 0");
  EXPECT_EQ(first.Line(), "activate 0");
  EXPECT_EQ(foregroundThere(), own);
  seen.clear();
  // The holder calls SetForegroundWindow inside its handler while we wait for the answer, and our
  // deactivation is delivered during that wait. The 1 is the result of its call.
  EXPECT_EQ(SendMessage(w, WM_USER + 5, 0, 0), 1);
  EXPECT_EQ(seen, deactivated);
  EXPECT_EQ(first.Line(), "ncactivate 1");
  EXPECT_EQ(first.Line(), "activate 1");
  EXPECT_EQ(GetForegroundWindow(), w);

  // Its process ends without a word: its window is no longer the
  // foreground, and nothing can be done to it.
  first.Kill(SIGKILL);
  // Waiting here makes sure the process is gone before its window is asked about.
  EXPECT_EQ(first.Wait(), 128 + SIGKILL);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_FALSE(ShowWindow(w, SW_RESTORE));
  EXPECT_FALSE(SetForegroundWindow(w));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  DestroyWindow(own);
  UnregisterWindowClass("SecondInstanceClass");
}
