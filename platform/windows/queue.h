// The message queue of one thread (internal to platform/windows).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/clock.h"
#include "platform/windows/loop_hooks.h"

namespace qk::windows::detail {

class Queue;

// One pending SendMessage: the handler's thread fills it and wakes the sender.
struct SendState {
  std::mutex mutex;
  bool done = false;
  LRESULT result = 0;
  std::weak_ptr<Queue> sender;
};

struct PostedMessage {
  MSG msg;
  std::function<bool()> stillWanted;
};

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<SendState> state;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  sync::ClockMs due;
};

struct Watch {
  std::uint64_t id;
  int fd;
  FdCallback callback;
};

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  Queue();
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  void Post(PostedMessage m);
  void PushSent(SentMessage m);
  void Wake();
  void Quit(int code);

  // Handles every message sent to this thread; true when it handled any.
  bool HandleSent();
  // The next message for hwnd (nullptr: any), without waiting.
  bool Take(MSG* out, HWND filter, bool remove);
  // Sleeps until something may have arrived or timeoutMs (clock) passed,
  // then runs ready descriptor callbacks.
  void Wait(sync::ClockMs timeoutMs);
  // Runs ready descriptor callbacks without sleeping. While posted messages
  // wait, the descriptors are looked at only every few messages: they are
  // taken first, so a notice already posted is not reported again.
  void Poll();
  // Milliseconds of clock time until the first timer is due (kInfinite: none).
  sync::ClockMs TimerWait(HWND filter);

  bool SetTimer(HWND hwnd, UINT_PTR id, UINT ms);
  bool KillTimer(HWND hwnd, UINT_PTR id);
  void DropWindow(HWND hwnd);

  bool AddWatch(std::uint64_t id, int fd, std::uint32_t events, FdCallback cb);
  bool ModifyWatch(std::uint64_t id, std::uint32_t events);
  void RemoveWatch(std::uint64_t id);

  std::thread::id Thread() const { return m_thread; }
  int WakeFd() const { return m_eventFd; }
  std::uint64_t Wakeups() const { return m_wakeups.load(); }
  void DrainWake();

 private:
  void RunReady(int timeoutRealMs);

  std::thread::id m_thread;
  int m_epoll = -1;
  int m_eventFd = -1;
  std::mutex m_mutex;
  std::deque<PostedMessage> m_posted;
  std::deque<SentMessage> m_sent;
  std::vector<Timer> m_timers;
  std::map<std::uint64_t, std::shared_ptr<Watch>> m_watches;
  bool m_quit = false;
  int m_quitCode = 0;
  std::atomic<std::uint64_t> m_wakeups{0};
  int m_takenSincePoll = 0;
};

// The calling thread's queue, made on first use.
Queue& ThisQueue();
std::shared_ptr<Queue> ThisQueueShared();

// Runs a message's handler (shared by DispatchMessage and sent messages).
LRESULT CallHandler(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Called by a queue that ends: SIGTERM must not write to its descriptor.
void ForgetQueue(Queue* q);

// Called by a queue that woke up: turns a pending SIGTERM into WM_CLOSE.
void CheckTerminate(Queue& q);

}  // namespace qk::windows::detail
