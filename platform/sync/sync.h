// Waitable objects with the platform's wait semantics: events (manual and
// auto reset, set/reset/pulse), mutexes (owned, recursive, abandoned when the
// owning thread ends) and threads (signalled when they end), waited on one at
// a time or several together with a time-out. All time is clock time
// (platform/sync/clock.h), so a scaled or stepped clock shortens every wait.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/base/types.h"

namespace qk {

enum : DWORD {
  WAIT_OBJECT_0 = 0,
  WAIT_ABANDONED = 0x80,
  WAIT_ABANDONED_0 = 0x80,
  WAIT_TIMEOUT = 258,
  WAIT_FAILED = 0xFFFFFFFF,
  INFINITE = 0xFFFFFFFF,
  MAXIMUM_WAIT_OBJECTS = 64,
  STILL_ACTIVE = 259,
};

namespace sync {

// The platform's thread id of the calling thread (small, nonzero, unique in
// the process while the thread lives).
DWORD CurrentThreadId();

// Sleep: clock milliseconds; 0 yields; INFINITE sleeps for good.
void Sleep(DWORD ms);

// Something a thread can wait for. The objects share one lock inside the
// layer; a derived object answers under it.
class Waitable {
 public:
  Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable() = default;

 protected:
  friend DWORD WaitForMultipleObjects(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs);
  // Under the shared lock: whether a wait by thread tid would be satisfied
  // now, with pulseSince the pulse count the waiter saw when it started.
  virtual bool ReadyLocked(DWORD tid, std::uint64_t pulseSince) const = 0;
  // Under the shared lock: the wait by tid is satisfied; take what it takes
  // (an auto-reset event resets, a mutex becomes owned). Returns true when
  // the object was abandoned (a mutex whose owner ended).
  virtual bool AcquireLocked(DWORD tid) = 0;
  // Under the shared lock: the pulse count now (events only).
  virtual std::uint64_t PulseCountLocked() const { return 0; }
  virtual void WaiterLocked(int /*delta*/) {}
  // Wakes every waiter after a change; call with the shared lock NOT held.
  static void NotifyAll();
  static std::mutex& SharedLock();
};

class Event final : public Waitable {
 public:
  enum class ResetMode { Manual, Auto };
  Event(ResetMode mode, bool initiallySet);

  void Set();
  void Reset();
  // Releases the threads waiting now (manual: all, auto: one) and leaves the
  // event reset; nobody waiting: just resets.
  void Pulse();
  bool IsSet() const;
  // Threads blocked on this event now; lets a test know a pulse will meet them.
  int WaiterCount() const;

 protected:
  bool ReadyLocked(DWORD tid, std::uint64_t pulseSince) const override;
  bool AcquireLocked(DWORD tid) override;
  std::uint64_t PulseCountLocked() const override { return m_pulses; }
  void WaiterLocked(int delta) override;

 private:
  ResetMode m_mode;
  bool m_set;
  int m_waiters = 0;
  std::uint64_t m_pulses = 0;  // manual pulses so far
  int m_autoTokens = 0;        // auto pulses not yet taken by a waiter
};

// A mutex as the platform has it: a wait takes ownership, the owner may take
// it again (counted), Release gives up one count. When the owning thread ends
// still holding it, the next wait gets WAIT_ABANDONED and owns it.
class Mutex final : public Waitable {
 public:
  explicit Mutex(bool initiallyOwned = false);
  ~Mutex() override;
  // False (last error 288) when the calling thread does not own it.
  bool Release();

 protected:
  bool ReadyLocked(DWORD tid, std::uint64_t pulseSince) const override;
  bool AcquireLocked(DWORD tid) override;

 private:
  friend struct MutexOwnerList;
  void AbandonLocked();
  DWORD m_owner = 0;
  int m_count = 0;
  bool m_abandoned = false;
};

// A critical section: recursive, not waitable.
class CriticalSection {
 public:
  void Enter() { m_mutex.lock(); }
  bool TryEnter() { return m_mutex.try_lock(); }
  void Leave() { m_mutex.unlock(); }
  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex m_mutex;
};

// A thread that returns an exit code, signalled when it ends. The destructor
// waits for it to end (a thread is never left running unowned).
class Thread final : public Waitable {
 public:
  using Body = std::function<DWORD()>;
  explicit Thread(Body body);
  ~Thread() override;

  DWORD Id() const { return m_id.load(); }
  // STILL_ACTIVE (259) while running, then the body's result.
  DWORD ExitCode() const;
  bool Running() const;
  void Join();

 protected:
  bool ReadyLocked(DWORD tid, std::uint64_t pulseSince) const override;
  bool AcquireLocked(DWORD) override { return false; }

 private:
  std::atomic<DWORD> m_id{0};
  bool m_done = false;
  DWORD m_exitCode = STILL_ACTIVE;
  std::thread m_thread;
};

// WaitForSingleObject: WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT.
DWORD WaitForSingleObject(Waitable& object, DWORD timeoutMs);
// WaitForMultipleObjects: with waitAll false, WAIT_OBJECT_0 + the index of the
// first ready object (WAIT_ABANDONED_0 + index for an abandoned mutex); with
// waitAll true, WAIT_OBJECT_0 once all are ready at the same time and all
// are taken together (WAIT_ABANDONED_0 when one was abandoned).
// WAIT_TIMEOUT after timeoutMs of clock time; WAIT_FAILED with last error 87
// for no objects, more than 64, a null entry, or one object twice with waitAll.
DWORD WaitForMultipleObjects(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs);

}  // namespace sync
}  // namespace qk
