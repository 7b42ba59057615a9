// The one clock of the suite. Every timer, sleep and wait measures time on
// it, so a test can run it faster (scale) or jump it (step): a 60-second
// sweep then takes milliseconds.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qk::sync {

// Milliseconds of clock time since the process started.
using ClockMs = std::int64_t;

class Clock {
 public:
  // Clock time now, in milliseconds; never goes back.
  static ClockMs Now();
  // Clock milliseconds per real millisecond. Starts from QK_CLOCK_SCALE, or
  // the machine's ClockScale when that is unset.
  static double Scale();
  static void SetScale(double scale);
  // Moves the clock forward; sleepers and waiters notice within a few real ms.
  static void Step(ClockMs ms);

  // Runs fn after every Step and SetScale, on the thread that made the
  // change, so a waiter sleeping in the kernel (an epoll loop) can wake and
  // recompute its deadline. Listeners stay for the life of the process.
  static void OnChange(std::function<void()> fn);

  // Sleeps for ms of clock time.
  static void Sleep(ClockMs ms);

  // Real time that ms of clock time lasts at the current scale (at least 0).
  static std::chrono::nanoseconds RealDuration(ClockMs ms);

  // Waits on cv until pred holds or deadline (clock time) passes. Returns
  // pred's last value. Wakes in short real slices, so a Step is noticed.
  template <class Pred>
  static bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, ClockMs deadline,
                        Pred pred) {
    while (!pred()) {
      ClockMs left = deadline - Now();
      if (left <= 0) return pred();
      auto slice = std::min<std::chrono::nanoseconds>(RealDuration(left), kWakeSlice);
      if (slice.count() <= 0) slice = std::chrono::microseconds(50);
      cv.wait_for(lock, slice);
    }
    return true;
  }

  // An infinite wait, for time-out arguments.
  static constexpr ClockMs kInfinite = INT64_MAX / 4;
  static constexpr std::chrono::milliseconds kWakeSlice{5};
};

}  // namespace qk::sync
