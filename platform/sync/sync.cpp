/*
 * Implements events, mutexes and threads that can be waited for, and the waits themselves, over
 * one process-wide lock and one condition variable. A change that may satisfy a wait is made under
 * the lock, then wakes all waiters after the lock is released. Each waiter tests its own objects
 * with ReadyLocked and takes them with AcquireLocked without letting go of the lock in between, so
 * two threads cannot take the same signal. Owned mutexes are also listed by thread, so that a
 * thread's exit can abandon them.
 */
#include "platform/sync/sync.h"

#include <condition_variable>
#include <future>
#include <map>
#include <set>
#include <vector>

#include "platform/base/error.h"
#include "platform/sync/clock.h"

namespace qk::sync {

namespace {

// One lock and one wake-up for all waitable objects: a wait on several
// objects then needs no registration with each, and waits stay simple.
// Never destroyed: threads that outlive main (a child's watcher, say) still
// signal through them while the statics are torn down.
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& Wake() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

std::atomic<DWORD> g_nextThreadId{0x100};

// Owned mutexes by owning thread, under Lock().
std::map<DWORD, std::set<Mutex*>>& Owned() {
  // A mutex is listed only while owned: the last Release, its destructor and its owner's exit each
  // take it out, so no pointer here outlives its mutex.
  static std::map<DWORD, std::set<Mutex*>> owned;
  return owned;
}

}  // namespace

// Ends the thread's ownerships when it exits: its mutexes become abandoned.
struct MutexOwnerList {
  DWORD tid;
  ~MutexOwnerList() {
    {
      std::lock_guard lock(Lock());
      auto it = Owned().find(tid);
      if (it == Owned().end()) return;
      for (Mutex* m : it->second) m->AbandonLocked();
      Owned().erase(it);
    }
    Wake().notify_all();
  }
};

DWORD CurrentThreadId() {
  // Drawn once per thread, on its first call: 0x100, then 0x104 and so on. Mutex uses 0 for "no
  // owner".
  thread_local DWORD id = g_nextThreadId.fetch_add(4);
  return id;
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  if (ms == INFINITE) {
    for (;;) Clock::Sleep(Clock::kInfinite);
  }
  Clock::Sleep(ms);
}

void Waitable::NotifyAll() { Wake().notify_all(); }
std::mutex& Waitable::SharedLock() { return Lock(); }

// Event ---------------------------------------------------------------------

Event::Event(ResetMode mode, bool initiallySet) : m_mode(mode), m_set(initiallySet) {}

void Event::Set() {
  {
    std::lock_guard lock(Lock());
    m_set = true;
  }
  NotifyAll();
}

void Event::Reset() {
  std::lock_guard lock(Lock());
  m_set = false;
}

void Event::Pulse() {
  {
    std::lock_guard lock(Lock());
    // A manual pulse reaches those whose wait began before it: a waiter that noted count 3 is
    // ready at 4, while one arriving later notes 4 and keeps waiting. An auto pulse leaves one
    // token, which a single waiter takes.
    if (m_waiters > 0) {
      if (m_mode == ResetMode::Manual) ++m_pulses;
      else if (!m_set) m_autoTokens = 1;
    }
    m_set = false;
  }
  NotifyAll();
}

bool Event::IsSet() const {
  std::lock_guard lock(Lock());
  return m_set;
}

int Event::WaiterCount() const {
  std::lock_guard lock(Lock());
  return m_waiters;
}

bool Event::ReadyLocked(DWORD, std::uint64_t pulseSince) const {
  return m_set || m_pulses > pulseSince || m_autoTokens > 0;
}

bool Event::AcquireLocked(DWORD) {
  if (m_mode == ResetMode::Auto) {
    if (m_set) m_set = false;
    else if (m_autoTokens > 0) --m_autoTokens;
  }
  return false;
}

void Event::WaiterLocked(int delta) {
  m_waiters += delta;
  // If the last waiter timed out without taking the token, it is dropped here, or it would release
  // a later wait.
  if (m_waiters <= 0) m_autoTokens = 0;
}

// Mutex ---------------------------------------------------------------------

Mutex::Mutex(bool initiallyOwned) {
  if (initiallyOwned) {
    std::lock_guard lock(Lock());
    AcquireLocked(CurrentThreadId());
  }
}

Mutex::~Mutex() {
  std::lock_guard lock(Lock());
  // Without this, the owner's exit would call AbandonLocked on a destroyed mutex.
  if (m_owner) {
    auto it = Owned().find(m_owner);
    if (it != Owned().end()) it->second.erase(this);
  }
}

bool Mutex::Release() {
  DWORD tid = CurrentThreadId();
  {
    std::lock_guard lock(Lock());
    if (m_owner != tid || m_count == 0) {
      SetLastError(ERROR_NOT_OWNER);
      return false;
    }
    if (--m_count == 0) {
      m_owner = 0;
      auto it = Owned().find(tid);
      if (it != Owned().end()) it->second.erase(this);
    }
  }
  NotifyAll();
  return true;
}

bool Mutex::ReadyLocked(DWORD tid, std::uint64_t) const { return m_owner == 0 || m_owner == tid; }

// The tid must be the calling thread's own: the thread_local below belongs to whichever thread
// runs this, and abandons what is listed under tid when that thread exits.
bool Mutex::AcquireLocked(DWORD tid) {
  // The owner list of this thread must exist before it can end.
  thread_local MutexOwnerList ownerList{tid};
  (void)ownerList;
  bool abandoned = m_abandoned;
  m_abandoned = false;
  if (m_owner != tid) {
    m_owner = tid;
    m_count = 0;
    Owned()[tid].insert(this);
  }
  ++m_count;
  return abandoned;
}

void Mutex::AbandonLocked() {
  m_owner = 0;
  m_count = 0;
  m_abandoned = true;
}

// Thread --------------------------------------------------------------------

Thread::Thread(Body body) {
  std::promise<DWORD> started;
  auto id = started.get_future();
  m_thread = std::thread([this, body = std::move(body), started = std::move(started)]() mutable {
    started.set_value(CurrentThreadId());
    DWORD code;
    try {
      code = body();
    } catch (...) {
      // An exception leaving a thread: the platform's code for it.
      code = 0xE06D7363;
    }
    {
      // Code and flag change together, so whoever sees the thread ended reads its final code. Its
      // thread_local owner list is destroyed after this, so mutexes it still holds become
      // abandoned slightly later than the thread is signalled.
      std::lock_guard lock(Lock());
      m_exitCode = code;
      m_done = true;
    }
    NotifyAll();
  });
  m_id = id.get();
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (!m_thread.joinable()) return;
  // A thread cannot join itself, so a call from the body detaches it instead.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
    return;
  }
  m_thread.join();
}

DWORD Thread::ExitCode() const {
  std::lock_guard lock(Lock());
  return m_exitCode;
}

bool Thread::Running() const {
  std::lock_guard lock(Lock());
  return !m_done;
}

bool Thread::ReadyLocked(DWORD, std::uint64_t) const { return m_done; }

// Waits ---------------------------------------------------------------------

DWORD WaitForMultipleObjects(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs) {
  if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    // An auto-reset event listed twice would pass both readiness tests on one signal. Waiting for
    // any one object takes just one entry, so duplicates are allowed there.
    if (waitAll)
      for (std::size_t j = 0; j < i; ++j)
        if (objects[j] == objects[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  const DWORD tid = CurrentThreadId();
  // A time-out of 0 still tests the objects once, since WaitUntil tries the predicate before the
  // deadline.
  const ClockMs deadline = timeoutMs == INFINITE ? Clock::kInfinite : Clock::Now() + timeoutMs;
  std::unique_lock lock(Lock());
  std::vector<std::uint64_t> since(objects.size());
  // Noted under the same hold of the lock as the first test, so no pulse can slip in between.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    since[i] = objects[i]->PulseCountLocked();
    objects[i]->WaiterLocked(+1);
  }
  DWORD result = WAIT_TIMEOUT;
  // Tests and takes in one step, with the lock held. For any one object the lowest ready index
  // wins: index 2 gives 2, or 0x82 if it is an abandoned mutex.
  auto satisfied = [&] {
    if (!waitAll) {
      for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->ReadyLocked(tid, since[i])) {
          bool abandoned = objects[i]->AcquireLocked(tid);
          result = static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
          return true;
        }
      }
      return false;
    }
    // Nothing is taken until all are ready, so a waiting thread never holds part of the set.
    for (std::size_t i = 0; i < objects.size(); ++i)
      if (!objects[i]->ReadyLocked(tid, since[i])) return false;
    bool abandoned = false;
    for (std::size_t i = 0; i < objects.size(); ++i) abandoned |= objects[i]->AcquireLocked(tid);
    result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    return true;
  };
  Clock::WaitUntil(Wake(), lock, deadline, satisfied);
  // Runs after a time-out too, still under the lock, so the objects must outlive the wait.
  for (Waitable* o : objects) o->WaiterLocked(-1);
  return result;
}

DWORD WaitForSingleObject(Waitable& object, DWORD timeoutMs) {
  Waitable* one[] = {&object};
  return WaitForMultipleObjects(one, false, timeoutMs);
}

}  // namespace sync
