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

// Clock time is base + (real - realBase) * scale; rescaling rebases, so the
// clock stays continuous.
struct State {
  std::mutex mutex;
  RealClock::time_point realBase = RealClock::now();
  double baseMs = 0;
  double scale = 0;  // 0: not read yet
  ClockMs last = 0;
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

double EnsureScale(State& s) {
  if (s.scale == 0) s.scale = InitialScale();
  return s.scale;
}

double NowLocked(State& s) {
  double elapsed = std::chrono::duration<double, std::milli>(RealClock::now() - s.realBase).count();
  return s.baseMs + elapsed * EnsureScale(s);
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
  std::lock_guard lock(s.mutex);
  ClockMs now = static_cast<ClockMs>(NowLocked(s));
  s.last = std::max(s.last, now);
  return s.last;
}

double Clock::Scale() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return EnsureScale(s);
}

void Clock::SetScale(double scale) {
  if (!(scale > 0)) return;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.baseMs = NowLocked(s);
    s.realBase = RealClock::now();
    s.scale = scale;
  }
  NotifyChange();
}

void Clock::Step(ClockMs ms) {
  if (ms <= 0) return;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.baseMs += static_cast<double>(ms);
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
