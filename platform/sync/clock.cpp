#include "platform/sync/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/base/machine.h"

namespace qk::sync {

namespace {

using RealClock = std::chrono::steady_clock;

RealClock::rep RealNow() { return RealClock::now().time_since_epoch().count(); }

// Clock time is base + (real - realBase) * scale; rescaling rebases, so the
// clock stays continuous. Every loop reads the clock many times per message,
// so readers take no lock: a change (under the mutex) makes the sequence odd
// while it writes, and a reader that saw it change reads again.
struct State {
  std::mutex mutex;
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<RealClock::rep> realBase{RealNow()};
  std::atomic<double> baseMs{0};
  std::atomic<double> scale{0};  // 0: not read yet
  std::atomic<ClockMs> last{0};
};

State& S() {
  static State s;
  return s;
}

double InitialScale() {
  if (const char* env = std::getenv("QK_CLOCK_SCALE"); env && *env) {
    char* end = nullptr;
    double v = std::strtod(env, &end);
    if (end != env && v > 0) return v;
  }
  try {
    return qk::machine::Machine::Current().ClockScale();
  } catch (...) {
    return 1.0;
  }
}

// Clock time at a reading of the real clock, from the given parameters.
double ClockAt(RealClock::rep real, RealClock::rep realBase, double baseMs, double scale) {
  return baseMs + std::chrono::duration<double, std::milli>(RealClock::duration(real - realBase)).count() * scale;
}

// Changes the parameters; called with s.mutex held.
template <class Change>
void Rewrite(State& s, Change change) {
  s.sequence.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  change();
  s.sequence.fetch_add(1, std::memory_order_release);
}

// Called with s.mutex held.
double EnsureScale(State& s) {
  double scale = s.scale.load(std::memory_order_relaxed);
  if (scale == 0) {
    scale = InitialScale();
    Rewrite(s, [&] { s.scale.store(scale, std::memory_order_relaxed); });
  }
  return scale;
}

// Called with s.mutex held.
double NowLocked(State& s, RealClock::rep real) {
  const double scale = EnsureScale(s);
  return ClockAt(real, s.realBase.load(std::memory_order_relaxed), s.baseMs.load(std::memory_order_relaxed), scale);
}

// The clock without a lock (the first reading fetches the scale under it).
double NowUnlocked(State& s) {
  for (;;) {
    const std::uint64_t before = s.sequence.load(std::memory_order_acquire);
    const double scale = s.scale.load(std::memory_order_relaxed);
    const double baseMs = s.baseMs.load(std::memory_order_relaxed);
    const RealClock::rep realBase = s.realBase.load(std::memory_order_relaxed);
    // Read before the sequence is checked again: the parameters held then.
    const RealClock::rep real = RealNow();
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) != 0 || s.sequence.load(std::memory_order_relaxed) != before) continue;
    if (scale == 0) {
      std::lock_guard lock(s.mutex);
      return NowLocked(s, RealNow());
    }
    return ClockAt(real, realBase, baseMs, scale);
  }
}

std::mutex g_listenersMutex;
std::vector<std::function<void()>>& Listeners() {
  static auto* v = new std::vector<std::function<void()>>;  // threads may step during exit
  return *v;
}

void NotifyChange() {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(g_listenersMutex);
    copy = Listeners();
  }
  for (auto& fn : copy) fn();
}

}  // namespace

void Clock::OnChange(std::function<void()> fn) {
  std::lock_guard lock(g_listenersMutex);
  Listeners().push_back(std::move(fn));
}

ClockMs Clock::Now() {
  State& s = S();
  const ClockMs now = static_cast<ClockMs>(NowUnlocked(s));
  ClockMs last = s.last.load(std::memory_order_relaxed);
  while (last < now && !s.last.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
  }
  return std::max(last, now);
}

double Clock::Scale() {
  State& s = S();
  if (const double scale = s.scale.load(std::memory_order_acquire); scale != 0) return scale;
  std::lock_guard lock(s.mutex);
  return EnsureScale(s);
}

void Clock::SetScale(double scale) {
  if (!(scale > 0)) return;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    EnsureScale(s);
    Rewrite(s, [&] {
      // One reading of the real clock for both, taken while readers wait,
      // so no time is lost or counted twice.
      const RealClock::rep real = RealNow();
      s.baseMs.store(NowLocked(s, real), std::memory_order_relaxed);
      s.realBase.store(real, std::memory_order_relaxed);
      s.scale.store(scale, std::memory_order_relaxed);
    });
  }
  NotifyChange();
}

void Clock::Step(ClockMs ms) {
  if (ms <= 0) return;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Rewrite(s, [&] {
      s.baseMs.store(s.baseMs.load(std::memory_order_relaxed) + static_cast<double>(ms), std::memory_order_relaxed);
    });
  }
  NotifyChange();
}

std::chrono::nanoseconds Clock::RealDuration(ClockMs ms) {
  if (ms <= 0) return std::chrono::nanoseconds(0);
  double scale = Scale();
  double ns = static_cast<double>(ms) * 1e6 / scale;
  if (ns > 1e17) ns = 1e17;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

void Clock::Sleep(ClockMs ms) {
  ClockMs deadline = Now() + std::max<ClockMs>(ms, 0);
  for (;;) {
    ClockMs left = deadline - Now();
    if (left <= 0) return;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(RealDuration(left), kWakeSlice));
  }
}

}  // namespace qk::sync
