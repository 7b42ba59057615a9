#include "relay_loops.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "proxy_trace.h"

namespace qk::proxy {
namespace {

constexpr const char* kLoopClass = "ProxyServerRelayLoop";
// Half the cores, the other half left to the browsers and servers the
// proxy talks to on the same machine.
constexpr int kMostLoops = 8;

struct RelayLoop {
  std::thread thread;
  windows::HWND window = nullptr;
};

std::vector<std::unique_ptr<RelayLoop>>& Loops() {
  static std::vector<std::unique_ptr<RelayLoop>> loops;
  return loops;
}
std::atomic<unsigned> g_next{0};
// Set by the loop's WM_CLOSE. The loop ends right after it, not once the
// queue is empty: while browsers keep sending, it never would be.
thread_local bool t_closing = false;

windows::LRESULT LoopProc(windows::HWND hwnd, windows::UINT message, windows::WPARAM wParam,
                          windows::LPARAM lParam) {
  if (message == WM_ADOPT_CLIENT) {
    reinterpret_cast<CClientToPSConnRequests*>(lParam)->AdoptAccepted(static_cast<net::SOCKET>(wParam));
    return 0;
  }
  if (message == windows::WM_CLOSE) {
    t_closing = true;
    return 0;
  }
  if (HandleConnectionMessage(message, wParam, lParam)) return 0;
  return windows::DefWindowProc(hwnd, message, wParam, lParam);
}

void RunLoop(RelayLoop& loop, std::mutex& started, std::condition_variable& ready, int& waiting) {
  windows::HWND window = windows::CreateWindow(kLoopClass, "", LoopProc);
  if (window) {
    SetLoopWindow(window);
    if (!windows::SetTimer(window, kSocketInactivityTimer, 60000))
      TraceOut("Could not start the Socket Inactivity Timer.\n");
  }
  {
    // Told under the lock: the starter's condition ends with its call.
    std::lock_guard lock(started);
    loop.window = window;
    --waiting;
    ready.notify_all();
  }
  if (!window) return;
  windows::MSG msg;
  while (!t_closing && windows::GetMessage(&msg)) windows::DispatchMessage(msg);
  // What the loop still carries goes with it; the sockets close.
  FreeLiveConnections();
  SetLoopWindow(nullptr);
  windows::DestroyWindow(window);
}

}  // namespace

int DefaultRelayLoopCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores / 2), 0, kMostLoops);
}

bool StartRelayLoops(int count) {
  if (count <= 0 || !Loops().empty()) return !Loops().empty();
  windows::RegisterWindowClass(kLoopClass, LoopProc);
  std::mutex started;
  std::condition_variable ready;
  int waiting = count;
  std::vector<std::unique_ptr<RelayLoop>> loops;
  for (int i = 0; i < count; ++i) {
    auto loop = std::make_unique<RelayLoop>();
    RelayLoop& ref = *loop;
    loop->thread = std::thread([&ref, &started, &ready, &waiting] { RunLoop(ref, started, ready, waiting); });
    loops.push_back(std::move(loop));
  }
  {
    std::unique_lock lock(started);
    ready.wait(lock, [&] { return waiting == 0; });
  }
  for (auto& loop : loops) {
    if (loop->window) {
      Loops().push_back(std::move(loop));
    } else {
      loop->thread.join();
    }
  }
  if (Loops().empty()) TraceOut("Could not start the relay loops; connections stay on the main loop.\n");
  return !Loops().empty();
}

void StopRelayLoops() {
  for (auto& loop : Loops()) windows::PostMessage(loop->window, windows::WM_CLOSE, 0, 0);
  for (auto& loop : Loops()) loop->thread.join();
  Loops().clear();
}

int RelayLoopCount() { return static_cast<int>(Loops().size()); }

bool AdoptOnRelayLoop(net::SOCKET socket, CClientToPSConnRequests& listener) {
  auto& loops = Loops();
  if (loops.empty()) return false;
  const RelayLoop& loop = *loops[g_next.fetch_add(1) % loops.size()];
  return windows::PostMessage(loop.window, WM_ADOPT_CLIENT, static_cast<windows::WPARAM>(socket),
                              reinterpret_cast<windows::LPARAM>(&listener));
}

}  // namespace qk::proxy
