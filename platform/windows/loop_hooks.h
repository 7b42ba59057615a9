// What other platform services (sockets, host lookups) need from the
// message loop: descriptors watched by a window's thread, and posted
// messages that may turn stale before they are taken.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/windows/window.h"

namespace qk::windows {

// Runs on the loop thread that owns the watched window, with the epoll
// events that were ready.
using FdCallback = std::function<void(std::uint32_t events)>;

// Watches fd (level-triggered epoll events) in the loop of the thread that
// owns hwnd. Returns a watch id, 0 when hwnd is no live window of this
// process. Events of a removed watch are never delivered, even when the
// host reuses the descriptor at once.
std::uint64_t WatchFd(HWND hwnd, int fd, std::uint32_t events, FdCallback callback);
bool SetWatchEvents(std::uint64_t watch, std::uint32_t events);
void Unwatch(std::uint64_t watch);

// A posted message that is dropped when stillWanted answers false at the
// moment the loop takes it.
bool PostMessageIf(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::function<bool()> stillWanted);

// Number of times the calling thread's loop woke from its wait; tests use it
// to see that an idle loop sleeps.
std::uint64_t LoopWakeups();

// The process never ends on SIGPIPE; called by every service that writes to
// sockets or pipes.
void IgnoreSigpipe();

}  // namespace qk::windows
