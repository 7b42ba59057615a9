/*
 * Checks events, mutexes, threads and the clock behind their time-outs, with real threads
 * contending for them. Each test builds its own objects; the clock scale is shared, so the fixture
 * raises it before a test and restores it afterwards. Worker threads report through exit codes or
 * atomics, while the test thread polls with Eventually or waits on the Thread object itself. Where
 * a signal must find somebody waiting, the test first makes sure that the waiter has got that far.
 */
#include "platform/sync/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/sync/clock.h"

using namespace qk;
using namespace qk::sync;

namespace {

// Clock time runs 1000 times faster than real time: a 5-second time-out
// takes 5 real milliseconds.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::SetScale(1000); }
  // SetScale is static, so the scale outlives the fixture object; without this, later tests in the
  // same process would inherit 1000.
  void TearDown() override { Clock::SetScale(1); }
};

// Waits (bounded, in clock time) until pred holds.
template <class Pred>
bool Eventually(Pred pred) {
  // The sleeps are in real time whatever the scale: 20000 rounds of at least 100 microseconds give
  // pred two real seconds or more.
  for (int i = 0; i < 20000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  // Asked once more, so a condition that came true during the last sleep still counts. pred must
  // therefore bear being called repeatedly.
  return pred();
}

}  // namespace

// A time-out of 0 polls: the wait reports the state at once, and a successful poll still resets an
// auto event but leaves a manual one set.
TEST_F(SyncTest, AutoAndManualResetEvents) {
  Event autoEvent(Event::ResetMode::Auto, true);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);  // the first wait reset it
  EXPECT_FALSE(autoEvent.IsSet());

  Event manual(Event::ResetMode::Manual, false);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  manual.Set();
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  manual.Reset();
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST_F(SyncTest, TimeOutIsClockTime) {
  Event e(Event::ResetMode::Manual, false);
  ClockMs start = Clock::Now();
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_TIMEOUT);
  // A lower bound only, since the clock runs on between the end of the wait and this reading.
  EXPECT_GE(Clock::Now() - start, 5000);
}

TEST_F(SyncTest, SteppingTheClockEndsALongWait) {
  // At normal speed the hour-long wait cannot run out within Eventually's bound, so only the step
  // can end it in time.
  Clock::SetScale(1);
  Event e(Event::ResetMode::Manual, false);
  // 0xDEAD marks "not returned yet"; it differs from the wait results the test expects.
  std::atomic<DWORD> result{0xDEAD};
  // Declared after e and result, which the lambda captures by reference, so the thread object is
  // destroyed before them.
  Thread waiter([&] {
    result = WaitForSingleObject(e, 3600 * 1000);
    return DWORD{0};
  });
  Clock::Sleep(1);
  Clock::Step(3600 * 1000);
  ASSERT_TRUE(Eventually([&] { return result.load() != 0xDEAD; }));
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST_F(SyncTest, SetWakesAWaiter) {
  Event e(Event::ResetMode::Auto, false);
  Thread waiter([&] { return WaitForSingleObject(e, INFINITE); });
  // A time-out here shows that the thread is still running, held by the unset event.
  EXPECT_EQ(WaitForSingleObject(waiter, 50), WAIT_TIMEOUT);
  e.Set();
  EXPECT_EQ(WaitForSingleObject(waiter, 60000), WAIT_OBJECT_0);
  // The lambda returns its own wait result, so this checks the inner wait, not the wait on the
  // thread above.
  EXPECT_EQ(waiter.ExitCode(), WAIT_OBJECT_0);
  EXPECT_FALSE(e.IsSet());  // taken by the waiter
}

TEST_F(SyncTest, PulseReleasesWaitersNowAndLeavesTheEventReset) {
  for (auto mode : {Event::ResetMode::Manual, Event::ResetMode::Auto}) {
    Event e(mode, false);
    e.Pulse();  // nobody waits: nothing happens
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

    std::atomic<int> released{0}, started{0};
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.push_back(std::make_unique<Thread>([&] {
        ++started;
        // 2000000 clock milliseconds are 2 real seconds at scale 1000, so a waiter that is never
        // released ends with a time-out instead of hanging the test.
        DWORD r = WaitForSingleObject(e, 2000000);
        if (r == WAIT_OBJECT_0) ++released;
        return r;
      }));
    // started alone is not enough, because it is raised before the wait begins. A pulse is not
    // remembered, so all three must be counted as waiting first.
    ASSERT_TRUE(Eventually([&] { return started.load() == 3 && e.WaiterCount() == 3; }));
    e.Pulse();
    if (mode == Event::ResetMode::Manual) {
      ASSERT_TRUE(Eventually([&] { return released.load() == 3; }));
    } else {
      ASSERT_TRUE(Eventually([&] { return released.load() == 1; }));
      // 20 real milliseconds in which a second waiter would show up if the pulse had released more
      // than one.
      Clock::Sleep(20000);
      EXPECT_EQ(released.load(), 1);
      // The pulse freed one waiter and each Set frees one more. The second Set must come after the
      // first was taken, because an auto event holds one signal and two quick ones could merge.
      e.Set();
      ASSERT_TRUE(Eventually([&] { return released.load() == 2; }));
      e.Set();
    }
    // Every waiter has to finish before e and the counters, captured by reference, leave scope at
    // the end of the round.
    for (auto& w : waiters) EXPECT_EQ(WaitForSingleObject(*w, 60000), WAIT_OBJECT_0);
    EXPECT_FALSE(e.IsSet());
  }
  // With nobody waiting, an auto event holds one signal, not two.
  Event e(Event::ResetMode::Auto, false);
  e.Set();
  e.Set();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST_F(SyncTest, WaitForAnyGivesTheFirstReadyIndex) {
  Event a(Event::ResetMode::Auto, false), b(Event::ResetMode::Auto, true), c(Event::ResetMode::Manual, true);
  Waitable* all[] = {&a, &b, &c};
  // b and c are both ready; the lower index wins and only that object is taken, so c stays set.
  EXPECT_EQ(WaitForMultipleObjects(all, false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(all, false, 0), WAIT_OBJECT_0 + 2);  // b was taken
  // A manual event survives the waits it satisfies, so it must be reset by hand before nothing is
  // ready.
  c.Reset();
  EXPECT_EQ(WaitForMultipleObjects(all, false, 1000), WAIT_TIMEOUT);
}

TEST_F(SyncTest, WaitForAllTakesAllOrNothing) {
  Event a(Event::ResetMode::Auto, true), b(Event::ResetMode::Auto, false);
  Waitable* both[] = {&a, &b};
  EXPECT_EQ(WaitForMultipleObjects(both, true, 1000), WAIT_TIMEOUT);
  EXPECT_TRUE(a.IsSet());  // not taken while b was not ready
  b.Set();
  // A wait for all reports plain WAIT_OBJECT_0, without an index, and resets both auto events
  // together.
  EXPECT_EQ(WaitForMultipleObjects(both, true, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(a.IsSet());
  EXPECT_FALSE(b.IsSet());
}

TEST_F(SyncTest, BadWaitArguments) {
  Event a(Event::ResetMode::Manual, true);
  // One more than the 64 objects the platform allows in a single wait.
  std::vector<Waitable*> many(65, &a);
  struct Case {
    std::vector<Waitable*> objects;
    bool waitAll;
  } cases[] = {{{}, false}, {many, false}, {{&a, nullptr}, false}, {{&a, &a}, true}};
  for (auto& c : cases) {
    // Cleared each round so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.objects, c.waitAll, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // A duplicate is refused only when waiting for all; waiting for any accepts it.
  Waitable* twice[] = {&a, &a};
  EXPECT_EQ(WaitForMultipleObjects(twice, false, 0), WAIT_OBJECT_0);
}

TEST_F(SyncTest, MutexOwnershipAndAbandonment) {
  Mutex m;
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // the owner may take it again
  {
    // Needs a thread of its own: the test thread already owns m and would simply take it again.
    Thread other([&] { return WaitForSingleObject(m, 1000); });
    other.Join();
    EXPECT_EQ(other.ExitCode(), WAIT_TIMEOUT);
    Thread stranger([&] {
      SetLastError(0);
      // The error is read on the thread that caused it and carried out as the exit code.
      return m.Release() ? DWORD{0} : GetLastError();
    });
    stranger.Join();
    EXPECT_EQ(stranger.ExitCode(), ERROR_NOT_OWNER);
  }
  // Two successful waits need two releases; the third finds no ownership left and fails.
  EXPECT_TRUE(m.Release());
  EXPECT_TRUE(m.Release());
  EXPECT_FALSE(m.Release());
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A thread that ends holding it leaves it abandoned to the next waiter.
  Thread holder([&] { return WaitForSingleObject(m, 0); });
  // The mutex counts as abandoned only once its owner has ended, so the join comes before the
  // wait.
  holder.Join();
  EXPECT_EQ(holder.ExitCode(), WAIT_OBJECT_0);
  Event never(Event::ResetMode::Manual, false);
  // never stays unset and sits at index 0, which puts the mutex at index 1 and proves the index is
  // added to WAIT_ABANDONED_0.
  Waitable* objects[] = {&never, &m};
  EXPECT_EQ(WaitForMultipleObjects(objects, false, 60000), WAIT_ABANDONED_0 + 1);
  // An abandoned result still grants ownership, so it needs its release like any other.
  EXPECT_TRUE(m.Release());
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandoned only once
  EXPECT_TRUE(m.Release());
}

TEST_F(SyncTest, ThreadsHaveIdsAndExitCodes) {
  Event go(Event::ResetMode::Manual, false);
  Thread t([&] {
    // Holds the thread alive until go is set, so the checks for a running thread cannot race with
    // its end.
    WaitForSingleObject(go, INFINITE);
    return DWORD{42};
  });
  EXPECT_NE(t.Id(), 0u);
  EXPECT_NE(t.Id(), CurrentThreadId());
  EXPECT_TRUE(t.Running());
  EXPECT_EQ(t.ExitCode(), STILL_ACTIVE);
  go.Set();
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(t.ExitCode(), 42u);
  EXPECT_FALSE(t.Running());

  // An exception leaving the function does not bring the process down; the thread ends with this
  // fixed exit code.
  Thread thrower([]() -> DWORD { throw 1; });
  thrower.Join();
  EXPECT_EQ(thrower.ExitCode(), 0xE06D7363u);
}

TEST_F(SyncTest, SleepUsesTheClock) {
  ClockMs start = Clock::Now();
  Sleep(10000);
  EXPECT_GE(Clock::Now() - start, 10000);
  Sleep(0);
}

// Readers take no lock: while steps and rescalings run on another thread,
// every reader still sees a clock that never goes back, and each step is
// seen whole once it has returned.
TEST_F(SyncTest, ReadersSeeEveryChangeWholeAndNeverGoBack) {
  std::atomic<bool> stop{false};
  std::atomic<int> wentBack{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      ClockMs last = Clock::Now();
      while (!stop.load()) {
        const ClockMs now = Clock::Now();
        if (now < last) ++wentBack;
        last = now;
      }
    });
  }
  constexpr ClockMs kStep = 1000000;
  for (int i = 0; i < 2000; ++i) {
    const ClockMs before = Clock::Now();
    if (i % 2) {
      Clock::Step(kStep);
      EXPECT_GE(Clock::Now(), before + kStep);
    } else {
      // Even rounds rescale and odd ones step: i = 0 sets 1, i = 2 sets 1000, with a step after
      // each. The time reached so far must survive both directions.
      Clock::SetScale(i % 4 ? 1000 : 1);
      EXPECT_GE(Clock::Now(), before);
    }
  }
  // The readers loop until they see this, so the joins below would never return without it.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wentBack.load(), 0);
}
