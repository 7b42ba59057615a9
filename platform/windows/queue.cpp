/*
 * Gives each thread a queue of posted messages, sent messages, timers and watched descriptors.
 * Other threads add under m_mutex and then write to an eventfd; the owner sleeps in epoll_wait on
 * that eventfd and the watched descriptors, and takes work with HandleSent, Take and Poll. Window
 * handlers, watch callbacks and stillWanted checks run with m_mutex released, since they may call
 * back into the queue. A clock step wakes the queues so that waits are worked out anew.
 */
#include "platform/windows/queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>
#include <stdexcept>

namespace qk::windows::detail {

namespace {

// Every live queue, so a clock step wakes them all to recompute deadlines.
// Never destroyed: threads still running at exit may end their queues.
std::mutex g_queuesMutex;
std::set<Queue*>& Queues() {
  static auto* s = new std::set<Queue*>;
  return *s;
}

// Holding the lock keeps the queues alive meanwhile: a queue's destructor has to take it to
// unregister before it closes its eventfd.
void WakeAllQueues() {
  std::lock_guard lock(g_queuesMutex);
  for (Queue* q : Queues()) q->Wake();
}

void RegisterQueue(Queue* q) {
  static std::once_flag once;
  std::call_once(once, [] { sync::Clock::OnChange(WakeAllQueues); });
  std::lock_guard lock(g_queuesMutex);
  Queues().insert(q);
}

void UnregisterQueue(Queue* q) {
  std::lock_guard lock(g_queuesMutex);
  Queues().erase(q);
}

thread_local std::shared_ptr<Queue> t_queue;

// Shares the epoll tag space with the watch ids, so no watch may have id 0.
constexpr std::uint64_t kWakeTag = 0;

}  // namespace

// Has to run on the thread that will own the queue, as it records the caller's id. Registering
// comes last, when the eventfd is there to be written to.
Queue::Queue() : m_thread(std::this_thread::get_id()) {
  IgnoreSigpipe();
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_epoll < 0 || m_eventFd < 0) throw std::runtime_error("cannot make a message queue");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_eventFd, &ev);
  RegisterQueue(this);
}

Queue::~Queue() {
  ForgetQueue(this);
  UnregisterQueue(this);
  std::deque<SentMessage> sent;
  {
    std::lock_guard lock(m_mutex);
    sent.swap(m_sent);
  }
  // Senders waiting on a thread that ends get 0.
  for (auto& s : sent) {
    std::shared_ptr<Queue> sender;
    {
      std::lock_guard l(s.state->mutex);
      s.state->done = true;
      sender = s.state->sender.lock();
    }
    if (sender) sender->Wake();
  }
  ::close(m_eventFd);
  ::close(m_epoll);
}

void Queue::Wake() {
  // The owner thread is not waiting while it runs this: whatever it queued
  // is seen before its next wait, so it needs no wake-up of its own.
  if (std::this_thread::get_id() == m_thread) return;
  std::uint64_t one = 1;
  // A write that fails because the count is full loses nothing: the eventfd is readable already.
  ssize_t r = ::write(m_eventFd, &one, sizeof one);
  (void)r;
}

void Queue::DrainWake() {
  // One read takes the whole count.
  std::uint64_t v;
  ssize_t r = ::read(m_eventFd, &v, sizeof v);
  (void)r;
}

void Queue::Post(PostedMessage m) {
  {
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(m));
  }
  Wake();
}

void Queue::PushSent(SentMessage m) {
  {
    std::lock_guard lock(m_mutex);
    m_sent.push_back(std::move(m));
  }
  Wake();
}

void Queue::Quit(int code) {
  std::lock_guard lock(m_mutex);
  m_quit = true;
  m_quitCode = code;
}

// One message per round, with the lock released, so a handler may post, send or come back here
// itself; messages that arrive meanwhile are handled too.
bool Queue::HandleSent() {
  bool any = false;
  for (;;) {
    SentMessage s;
    {
      std::lock_guard lock(m_mutex);
      if (m_sent.empty()) return any;
      s = std::move(m_sent.front());
      m_sent.pop_front();
    }
    any = true;
    LRESULT r = CallHandler(s.hwnd, s.message, s.wParam, s.lParam);
    std::shared_ptr<Queue> sender;
    {
      std::lock_guard l(s.state->mutex);
      s.state->result = r;
      s.state->done = true;
      sender = s.state->sender.lock();
    }
    if (sender) sender->Wake();
  }
}

static bool Matches(HWND filter, HWND hwnd) { return !filter || filter == hwnd; }

// Posted messages come first, then WM_QUIT, then due timers. A stale message is dropped and the
// search starts again.
bool Queue::Take(MSG* out, HWND filter, bool remove) {
  for (;;) {
    PostedMessage m;
    std::ptrdiff_t at = 0;
    {
      std::lock_guard lock(m_mutex);
      auto it = std::find_if(m_posted.begin(), m_posted.end(),
                             [&](const PostedMessage& p) { return Matches(filter, p.msg.hwnd); });
      if (it == m_posted.end()) break;
      if (!remove && !it->stillWanted) {
        *out = it->msg;
        return true;
      }
      at = it - m_posted.begin();
      m = std::move(*it);
      m_posted.erase(it);
    }
    if (m.stillWanted && !m.stillWanted()) continue;
    *out = m.msg;
    if (!remove) {
      // Put it back where it was (only this thread takes messages), still
      // checked when it is taken for real.
      std::lock_guard lock(m_mutex);
      m_posted.insert(m_posted.begin() + std::min<std::ptrdiff_t>(at, m_posted.size()), std::move(m));
    }
    return true;
  }
  std::lock_guard lock(m_mutex);
  if (m_quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(m_quitCode), 0, 0};
    if (remove) m_quit = false;
    return true;
  }
  sync::ClockMs now = sync::Clock::Now();
  for (auto& t : m_timers) {
    if (!Matches(filter, t.hwnd) || t.due > now) continue;
    *out = MSG{t.hwnd, WM_TIMER, t.id, 0, static_cast<DWORD>(now)};
    // Counted from now and not from the missed due time, so late ticks melt into one: an interval
    // of 100 due at 1000 and taken at 1350 is next due at 1450.
    if (remove) t.due = now + std::max<UINT>(t.interval, 1);
    return true;
  }
  return false;
}

sync::ClockMs Queue::TimerWait(HWND filter) {
  std::lock_guard lock(m_mutex);
  sync::ClockMs best = sync::Clock::kInfinite;
  sync::ClockMs now = sync::Clock::Now();
  for (auto& t : m_timers)
    if (Matches(filter, t.hwnd)) best = std::min(best, std::max<sync::ClockMs>(t.due - now, 0));
  return best;
}

void Queue::Wait(sync::ClockMs timeoutMs) {
  int realMs = -1;
  if (timeoutMs < sync::Clock::kInfinite) {
    auto ns = sync::Clock::RealDuration(timeoutMs).count();
    // Rounded up, 1200000 ns giving 2 ms, because waking before the timer is due would spin. The
    // cap of 10 seconds means the caller must look again after each Wait.
    long long ms = (ns + 999999) / 1000000;
    realMs = static_cast<int>(std::min<long long>(ms, 10000));
  }
  RunReady(realMs);
}

void Queue::Poll() {
  constexpr int kMessagesPerPoll = 64;
  // While messages are waiting, the descriptors are looked at on every 64th call, so a busy queue
  // cannot starve them; an empty queue looks each time.
  if (++m_takenSincePoll < kMessagesPerPoll) {
    std::lock_guard lock(m_mutex);
    if (!m_posted.empty()) return;
  }
  m_takenSincePoll = 0;
  RunReady(0);
}

void Queue::RunReady(int timeoutRealMs) {
  epoll_event events[32];
  int n = ::epoll_wait(m_epoll, events, 32, timeoutRealMs);
  if (timeoutRealMs != 0) m_wakeups.fetch_add(1);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) {
      DrainWake();
      continue;
    }
    std::shared_ptr<Watch> w;
    {
      std::lock_guard lock(m_mutex);
      // Looked up by id, since an earlier callback of this batch may have removed the watch. The
      // copied shared_ptr keeps it alive while its callback runs, even if that removes it.
      auto it = m_watches.find(events[i].data.u64);
      if (it == m_watches.end()) continue;
      w = it->second;
    }
    w->callback(events[i].events);
  }
  CheckTerminate(*this);
}

bool Queue::SetTimer(HWND hwnd, UINT_PTR id, UINT ms) {
  {
    std::lock_guard lock(m_mutex);
    sync::ClockMs due = sync::Clock::Now() + std::max<UINT>(ms, 1);
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != m_timers.end()) {
      it->interval = ms;
      it->due = due;
    } else {
      m_timers.push_back(Timer{hwnd, id, ms, due});
    }
  }
  // A waiting owner has to work out its timeout again, as the new timer may be due sooner.
  Wake();
  return true;
}

bool Queue::KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(m_mutex);
  auto it = std::find_if(m_timers.begin(), m_timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == m_timers.end()) return false;
  m_timers.erase(it);
  return true;
}

void Queue::DropWindow(HWND hwnd) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

bool Queue::AddWatch(std::uint64_t id, int fd, std::uint32_t events, FdCallback cb) {
  auto w = std::make_shared<Watch>(Watch{id, fd, std::move(cb)});
  {
    std::lock_guard lock(m_mutex);
    // Entered before epoll knows the descriptor, so an event that comes at once finds its
    // callback.
    m_watches[id] = w;
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = id;
  if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    std::lock_guard lock(m_mutex);
    m_watches.erase(id);
    return false;
  }
  return true;
}

bool Queue::ModifyWatch(std::uint64_t id, std::uint32_t events) {
  int fd;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_watches.find(id);
    if (it == m_watches.end()) return false;
    fd = it->second->fd;
  }
  epoll_event ev{};
  ev.events = events;
  // EPOLL_CTL_MOD replaces the tag too, so it is set again.
  ev.data.u64 = id;
  return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void Queue::RemoveWatch(std::uint64_t id) {
  int fd = -1;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_watches.find(id);
    if (it == m_watches.end()) return;
    fd = it->second->fd;
    // Erased before the descriptor leaves epoll, so events already fetched find no watch. Call
    // this before closing the descriptor, since epoll is told its number.
    m_watches.erase(it);
  }
  ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

Queue& ThisQueue() { return *ThisQueueShared(); }

std::shared_ptr<Queue> ThisQueueShared() {
  if (!t_queue) t_queue = std::make_shared<Queue>();
  return t_queue;
}

}  // namespace qk::windows::detail
