/*
 * Holds the process's one window change observer behind a mutex and calls it on the thread that
 * reports a change; with none set, a change is dropped.
 */
#include "platform/windows/window_changes.h"

#include <memory>
#include <mutex>

namespace qk::windows {
namespace {

struct Observer {
  std::mutex lock;
  std::shared_ptr<const WindowChangeObserver> current;
};

Observer& O() {
  static Observer* o = new Observer;  // lives as long as the process
  return *o;
}

}  // namespace

void SetWindowChangeObserver(WindowChangeObserver observer) {
  auto& o = O();
  std::lock_guard<std::mutex> g(o.lock);
  o.current = observer ? std::make_shared<const WindowChangeObserver>(std::move(observer)) : nullptr;
}

void NotifyWindowChange(HWND hwnd, WindowChange change) {
  std::shared_ptr<const WindowChangeObserver> observer;
  {
    auto& o = O();
    std::lock_guard<std::mutex> g(o.lock);
    // The shared copy keeps the function alive if another thread replaces it during the call
    // below.
    observer = o.current;
  }
  if (observer) (*observer)(hwnd, change);
}

}  // namespace qk::windows
