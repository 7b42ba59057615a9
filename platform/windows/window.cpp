/*
 * Implements windows that receive messages, on top of one message queue per thread. One registry
 * under a single mutex maps handle ids to windows, and a window refers weakly to the queue of the
 * thread that created it. Posts and sends look up that queue; the owning thread takes messages
 * from it in GetMessage or PeekMessage, and CallHandler runs the procedure. A handle carries its
 * process id, so many calls first test IsLocal and pass foreign windows to the detail::Remote
 * functions. State changes under the registry lock, but procedures run after it is released
 * because they call back into these functions.
 */
#include "platform/windows/window.h"
#include "platform/windows/window_changes.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/sync/clock.h"
#include "platform/windows/endpoint.h"
#include "platform/windows/foreground.h"
#include "platform/windows/loop_hooks.h"
#include "platform/windows/queue.h"
#include "platform/windows/window_state.h"

namespace qk::windows {

using detail::Queue;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// plain char can give for bytes above 127.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Window {
  HWND handle = nullptr;
  std::string className;
  std::string title;
  // Empty while the window relies on its class's procedure, which is then looked up on each call.
  WindowProc proc;
  // Null for a top-level window. Being a handle and not a pointer, it does not keep the parent
  // alive.
  HWND parent = nullptr;
  bool visible = false;
  bool enabled = true;
  DWORD style = 0;  // without WS_VISIBLE and WS_DISABLED, which are kept above
  DWORD exStyle = 0;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  // Values for SetWindowLong indexes that have no field of their own; an index not yet set reads
  // as 0.
  std::map<int, LONG_PTR> extra;
  RECT rect;
  int shape = 0;  // restored, minimized or maximized
  LPARAM icons[2] = {};  // ICON_SMALL, ICON_BIG
  // Weak, so a window does not keep the queue of an ended thread alive. When lock() gives null,
  // the window can no longer receive messages.
  std::weak_ptr<Queue> owner;
};

// These values are sent as the wParam of WM_SIZE and exchanged as RemoteInfo's shape, so they
// cannot be renumbered freely.
enum : int { kRestored = 0, kMinimized = 1, kMaximized = 2 };

struct ClassInfo {
  // The spelling used at registration. After registering "Edit", a window created as "EDIT"
  // reports "Edit".
  std::string name;
  WindowProc proc;
};

struct Registry {
  // Guards the fields below and the changes made to the windows' own state. It is not recursive,
  // so nothing that locks it again, a window procedure included, may run while it is held.
  std::mutex mutex;
  std::map<std::string, ClassInfo> classes;  // lower-cased name
  // Ordered by id, so searches and lists meet older windows first. Shared ownership lets a caller
  // of Find go on using a window that is erased meanwhile.
  std::map<std::uint32_t, std::shared_ptr<Window>> windows;
  // Starts at 1 and is not wound back when a window is destroyed, so a stale handle does not name
  // the next window created.
  std::uint32_t nextId = 1;
  HWND mainWindow = nullptr;
  // Keyed by the thread that owns the window, not by the thread that called SetFocus.
  std::map<std::thread::id, HWND> focus;
  HWND foreground = nullptr;
};

Registry& R() {
  static Registry* r = new Registry;  // outlives every thread's queue
  return *r;
}

// Asked on every post and dispatch: the host's call is a system call each
// time, so it is kept, and forgotten in a forked child.
std::atomic<std::uint32_t> g_selfPid{0};

// Relaxed order is enough: threads that miss together all store the same number. The fork handler
// is registered before the first store, so no cached id can reach a child without being reset, and
// once is enough because such registrations add up.
std::uint32_t SelfPid() {
  std::uint32_t pid = g_selfPid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { g_selfPid.store(0, std::memory_order_relaxed); }); });
  pid = static_cast<std::uint32_t>(::getpid());
  g_selfPid.store(pid, std::memory_order_relaxed);
  return pid;
}

// Compares process ids and nothing more. A destroyed window of this process still counts as local;
// Find tells whether it exists.
bool IsLocal(HWND h) { return h && detail::HandlePid(h) == SelfPid(); }

// The lock is released on return. The result keeps the object alive but does not prove that the
// window is still registered.
std::shared_ptr<Window> Find(HWND h) {
  if (!IsLocal(h)) return nullptr;
  auto& r = R();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(detail::HandleId(h));
  return it == r.windows.end() ? nullptr : it->second;
}

// The queue of the thread that owns a window of this process; null, with
// 1400 set, when the window or its thread is gone.
std::shared_ptr<Queue> OwnerOrFail(HWND h) {
  auto w = Find(h);
  auto owner = w ? w->owner.lock() : nullptr;
  if (!owner) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return owner;
}

// SIGTERM: the handler only sets a flag and wakes the main window's queue.
std::atomic<int> g_mainWakeFd{-1};
// Compared but not dereferenced, so a raw pointer is enough; ForgetQueue clears it.
std::atomic<Queue*> g_mainQueue{nullptr};
// Set by the handler on whichever thread takes the signal; lock-free, so
// safe in a handler.
std::atomic<int> g_terminate{0};
// A lock inside a signal handler could deadlock with the thread it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);

void OnSigterm(int) {
  int fd = g_mainWakeFd.load();
  // With no main window to close, the default action is restored and the signal raised again.
  // SIGTERM is blocked while its handler runs, so the process ends when the handler returns.
  if (fd < 0) {
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
    return;
  }
  // The flag is set before the write, so the thread that the write wakes finds it in
  // CheckTerminate.
  g_terminate = 1;
  std::uint64_t one = 1;
  ssize_t r = ::write(fd, &one, sizeof one);
  (void)r;
}

struct WatchEntry {
  std::weak_ptr<Queue> queue;
};
// Guards the table of watches. It is released before a queue method is called, so it does not nest
// with a lock inside the queue.
std::mutex g_watchMutex;
// Allocated once and not deleted, so it stays usable while static objects are being destroyed at
// exit.
std::map<std::uint64_t, WatchEntry>& Watches() {
  static auto* m = new std::map<std::uint64_t, WatchEntry>;
  return *m;
}
// Starts at 1 because WatchFd returns 0 for failure.
std::atomic<std::uint64_t> g_nextWatch{1};

// The initializer runs during static initialization. From then on, writing to a closed pipe or
// socket fails with EPIPE instead of ending the process.
[[maybe_unused]] const bool g_sigpipeIgnored = (IgnoreSigpipe(), true);

}  // namespace

namespace detail {

// Runs the procedure on the calling thread, so other threads must go through the owner's queue.
// The window's own procedure comes first, then its class's, then DefWindowProc. The local copy
// lets a procedure replace itself or destroy its window during the call. A window that is gone
// gives 0.
LRESULT CallHandler(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return 0;
  WindowProc proc = w->proc;
  if (!proc) {
    auto& r = R();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(Lower(w->className));
    if (it != r.classes.end()) proc = it->second.proc;
  }
  if (!proc) return DefWindowProc(hwnd, message, wParam, lParam);
  return proc(hwnd, message, wParam, lParam);
}

// The compare-and-exchange leaves SIGTERM delivery alone unless q is the main window's queue. Once
// the descriptor is -1, SIGTERM ends the process in the default way.
void ForgetQueue(Queue* q) {
  Queue* expected = q;
  if (g_mainQueue.compare_exchange_strong(expected, nullptr)) g_mainWakeFd = -1;
}

// The queue is compared first, so another thread cannot use up the flag. The exchange takes it
// once: signals that arrive before this check merge into one WM_CLOSE, which is posted and so goes
// through the normal loop.
void CheckTerminate(Queue& q) {
  if (g_mainQueue.load() != &q || !g_terminate.exchange(0)) return;
  HWND main = GetMainWindow();
  if (main) PostMessage(main, WM_CLOSE, 0, 0);
}

// The desktop (GetDesktopWindow) is no top-level window a search finds.
bool IsDesktop(const Window& w) { return w.className == "#32769"; }

// A null argument matches anything, and comparison ignores case. Of several matches the one with
// the lowest id, the oldest, is returned.
HWND FindLocal(const char* className, const char* title) {
  auto& r = R();
  std::lock_guard lock(r.mutex);
  std::string cls = className ? Lower(className) : std::string();
  std::string text = title ? Lower(title) : std::string();
  for (auto& [id, w] : r.windows) {
    if (w->parent || IsDesktop(*w)) continue;
    if (className && Lower(w->className) != cls) continue;
    if (title && Lower(w->title) != text) continue;
    return w->handle;
  }
  return nullptr;
}

std::vector<HWND> ListLocal() {
  auto& r = R();
  std::lock_guard lock(r.mutex);
  std::vector<HWND> list;
  for (auto& [id, w] : r.windows)
    if (!w->parent && !IsDesktop(*w)) list.push_back(w->handle);
  return list;
}

// Copies the state under the lock, so the caller works on a snapshot that later changes do not
// touch.
std::optional<RemoteInfo> QueryLocal(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return std::nullopt;
  auto& r = R();
  std::lock_guard lock(r.mutex);
  return RemoteInfo{w->className, w->title, w->visible, w->shape};
}

}  // namespace detail

// Done once, so a SIGPIPE handler the program installs afterwards survives further calls.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool RegisterWindowClass(std::string_view className, WindowProc proc) {
  if (className.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto& r = R();
  std::lock_guard lock(r.mutex);
  // try_emplace leaves an existing entry as it was. Registering "EDIT" after "Edit" therefore
  // fails and the first procedure stays in use.
  auto [it, added] = r.classes.try_emplace(Lower(className), ClassInfo{std::string(className), std::move(proc)});
  if (!added) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return false;
  }
  return true;
}

// Existing windows stay. Those without a procedure of their own fall back to DefWindowProc from
// their next message on.
bool UnregisterWindowClass(std::string_view className) {
  auto& r = R();
  std::lock_guard lock(r.mutex);
  if (r.classes.erase(Lower(className)) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  return true;
}

// The new window belongs to the calling thread, which must run a message loop for posted messages
// to arrive. An empty proc means the class's procedure is used.
HWND CreateWindow(std::string_view className, std::string_view title, WindowProc proc, HWND parent) {
  auto queue = detail::ThisQueueShared();
  auto w = std::make_shared<Window>();
  {
    auto& r = R();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(Lower(className));
    if (it == r.classes.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    // The map is searched directly because Find would lock the mutex already held here.
    if (parent && (!IsLocal(parent) || !r.windows.count(detail::HandleId(parent)))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    w->className = it->second.name;
    w->title = std::string(title);
    w->proc = std::move(proc);
    w->parent = parent;
    w->owner = queue;
    std::uint32_t id = r.nextId++;
    w->handle = detail::MakeHandle(SelfPid(), id);
    // Registered before WM_CREATE is delivered, so the procedure can already use the handle.
    r.windows[id] = w;
  }
  // Needed for top-level windows, the ones that FindLocal and ListLocal report. It runs after the
  // registry lock is released.
  if (!parent) detail::EnsureEndpoint();
  // A procedure refuses creation by returning -1. The window then goes through DestroyWindow, so
  // it still gets WM_DESTROY; the error is set afterwards because that call may set one itself.
  if (detail::CallHandler(w->handle, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(w->handle);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  NotifyWindowChange(w->handle, WindowChange::Created);
  return w->handle;
}

bool DestroyWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto owner = w->owner.lock();
  // Another thread is refused while the owner's queue exists. Once the queue is gone, any thread
  // may remove the window.
  if (owner && owner->Thread() != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Collected under the lock and destroyed without it, since each recursive call takes the lock
  // again.
  std::vector<HWND> children;
  {
    auto& r = R();
    std::lock_guard lock(r.mutex);
    for (auto& [id, c] : r.windows)
      if (c->parent == hwnd) children.push_back(c->handle);
  }
  // Children go first, so their WM_DESTROY handlers run while the parent still exists.
  for (HWND c : children) DestroyWindow(c);
  detail::CallHandler(hwnd, WM_DESTROY, 0, 0);
  {
    auto& r = R();
    std::lock_guard lock(r.mutex);
    // Erased after WM_DESTROY, so the procedure can still read the window's title, user data and
    // the rest.
    r.windows.erase(detail::HandleId(hwnd));
    std::erase_if(r.focus, [&](const auto& f) { return f.second == hwnd; });
    if (r.foreground == hwnd) r.foreground = nullptr;
    // Without a main window, SIGTERM returns to ending the process.
    if (r.mainWindow == hwnd) {
      r.mainWindow = nullptr;
      g_mainQueue = nullptr;
      g_mainWakeFd = -1;
    }
  }
  if (owner) owner->DropWindow(hwnd);
  // Announced after removal, so a listener that asks IsWindow gets false.
  NotifyWindowChange(hwnd, WindowChange::Destroyed);
  return true;
}

bool IsWindow(HWND hwnd) {
  if (!hwnd) return false;
  if (IsLocal(hwnd)) return Find(hwnd) != nullptr;
  return detail::RemoteQuery(hwnd).has_value();
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  // The bound on wParam keeps the index inside icons, which has two slots. Both messages return
  // the icon held before the call, so WM_SETICON hands back the one it replaces.
  if ((message == WM_SETICON || message == WM_GETICON) && wParam <= ICON_BIG) {
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard lock(R().mutex);
    LPARAM icon = w->icons[wParam];
    if (message == WM_SETICON) w->icons[wParam] = lParam;
    return icon;
  }
  // Answering 1 agrees to the end of the session; a procedure that wants to refuse must handle the
  // message itself.
  if (message == WM_QUERYENDSESSION) return 1;
  return 0;
}

// Works on windows of this process. The title is written directly, so the window's procedure gets
// no message about it.
bool SetWindowText(HWND hwnd, std::string_view text) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  {
    std::lock_guard lock(R().mutex);
    w->title = std::string(text);
  }
  NotifyWindowChange(hwnd, WindowChange::Text);
  return true;
}

std::string GetWindowText(HWND hwnd) {
  if (auto info = IsLocal(hwnd) ? detail::QueryLocal(hwnd) : detail::RemoteQuery(hwnd)) return info->title;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return {};
}

std::string GetClassName(HWND hwnd) {
  if (auto info = IsLocal(hwnd) ? detail::QueryLocal(hwnd) : detail::RemoteQuery(hwnd)) return info->className;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return {};
}

// Null for a top-level window, for one that is gone and for one of another process alike.
HWND GetParent(HWND hwnd) {
  auto w = Find(hwnd);
  return w ? w->parent : nullptr;
}

// Returns whether the window was visible before, not whether the call succeeded. For a hidden,
// restored window, SW_MAXIMIZE sends WM_SHOWWINDOW with 1, then WM_SIZE with 2, and returns false.
bool ShowWindow(HWND hwnd, int command) {
  if (hwnd && !IsLocal(hwnd)) {
    // Another process's window changes on its owner's side.
    if (auto was = detail::RemoteShow(hwnd, command)) return *was;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto w = Find(hwnd);
  if (!w) return false;
  bool was;
  int oldShape, shape;
  {
    std::lock_guard lock(R().mutex);
    was = w->visible;
    // Every command except SW_HIDE makes the window visible, SW_MINIMIZE included.
    w->visible = command != SW_HIDE;
    oldShape = w->shape;
    if (command == SW_MINIMIZE) w->shape = kMinimized;
    if (command == SW_MAXIMIZE) w->shape = kMaximized;
    if (command == SW_RESTORE || command == SW_SHOWNORMAL) w->shape = kRestored;
    shape = w->shape;
  }
  if (was != (command != SW_HIDE)) {
    SendMessage(hwnd, WM_SHOWWINDOW, command != SW_HIDE, 0);
    NotifyWindowChange(hwnd, WindowChange::Shown);
  }
  // Minimizing or maximizing does not alter the stored rectangle, so WM_SIZE carries the same size
  // as before with a new kind.
  if (shape != oldShape) {
    RECT r;
    GetClientRect(hwnd, &r);
    // The size's kind: restored 0, minimized 1, maximized 2.
    SendMessage(hwnd, WM_SIZE, static_cast<WPARAM>(shape), MAKELPARAM(static_cast<WORD>(r.right), static_cast<WORD>(r.bottom)));
  }
  return was;
}

bool IsWindowVisible(HWND hwnd) {
  auto info = IsLocal(hwnd) ? detail::QueryLocal(hwnd) : detail::RemoteQuery(hwnd);
  return info && info->visible;
}

void SetMainWindow(HWND hwnd) {
  auto w = Find(hwnd);
  auto owner = w ? w->owner.lock() : nullptr;
  {
    std::lock_guard lock(R().mutex);
    R().mainWindow = w ? hwnd : nullptr;
  }
  // Set before the descriptor. The signal handler goes by the descriptor, and the thread it wakes
  // must already match g_mainQueue in CheckTerminate.
  g_mainQueue = owner.get();
  g_mainWakeFd = owner ? owner->WakeFd() : -1;
  static std::once_flag once;
  // The handler is installed with the first main window that has a live queue; until then SIGTERM
  // keeps the action it had.
  if (owner)
    std::call_once(once, [] {
      struct sigaction sa {};
      sa.sa_handler = OnSigterm;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(SIGTERM, &sa, nullptr);
    });
}

HWND GetMainWindow() {
  std::lock_guard lock(R().mutex);
  return R().mainWindow;
}

// A match in this process wins, and then no other process is asked.
HWND FindWindow(const char* className, const char* title) {
  if (HWND h = detail::FindLocal(className, title)) return h;
  return detail::RemoteFind(className, title);
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageIf(hwnd, message, wParam, lParam, nullptr);
}

// stillWanted travels with the message in a local queue. It cannot cross to another process, so a
// foreign window gets a plain post.
bool PostMessageIf(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::function<bool()> stillWanted) {
  if (hwnd && !IsLocal(hwnd)) {
    if (detail::RemotePost(hwnd, message, wParam, lParam)) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (!hwnd) {
    // A thread message: it goes to the calling thread's own queue.
    detail::ThisQueue().Post(detail::PostedMessage{
        MSG{nullptr, message, wParam, lParam, static_cast<DWORD>(sync::Clock::Now())}, std::move(stillWanted)});
    return true;
  }
  auto owner = OwnerOrFail(hwnd);
  if (!owner) return false;
  // The time is cut to 32 bits and starts again from 0 after 4294967296 ms, about 49.7 days.
  // Compare two times by unsigned subtraction, not by size.
  owner->Post(detail::PostedMessage{MSG{hwnd, message, wParam, lParam, static_cast<DWORD>(sync::Clock::Now())},
                                    std::move(stillWanted)});
  return true;
}

// Acts on the calling thread's queue, so it must be called on the thread whose loop is to end.
void PostQuitMessage(int exitCode) {
  auto& q = detail::ThisQueue();
  q.Quit(exitCode);
  q.Wake();
}

// Delivers a message and waits for the answer. A window of the calling thread is called directly,
// and the timeout does not apply. For another thread's window the message is queued, and this
// thread serves messages sent to it while it waits; otherwise two threads sending to each other
// would block for good.
bool SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs,
                        LRESULT* result) {
  LRESULT dummy = 0;
  if (!result) result = &dummy;
  *result = 0;
  if (hwnd && !IsLocal(hwnd)) {
    if (detail::RemoteSend(hwnd, message, wParam, lParam, timeoutMs, result)) return true;
    // Callers can tell a timeout from other failures; those others are all reported as an invalid
    // window.
    if (GetLastError() != ERROR_TIMEOUT) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto owner = OwnerOrFail(hwnd);
  if (!owner) return false;
  if (owner->Thread() == std::this_thread::get_id()) {
    *result = detail::CallHandler(hwnd, message, wParam, lParam);
    return true;
  }
  auto me = detail::ThisQueueShared();
  // Shared with the queued message because the sender may time out and leave while the receiver
  // still holds it.
  auto state = std::make_shared<detail::SendState>();
  state->sender = me;
  owner->PushSent(detail::SentMessage{hwnd, message, wParam, lParam, state});
  // Released so that this wait does not keep the receiver's queue alive after its thread ends.
  owner.reset();
  sync::ClockMs deadline =
      timeoutMs == 0xFFFFFFFFu ? sync::Clock::kInfinite : sync::Clock::Now() + static_cast<sync::ClockMs>(timeoutMs);
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->done) {
        *result = state->result;
        return true;
      }
    }
    // After serving sent messages the loop checks for the answer again before it looks at the
    // deadline, so an answer that came meanwhile is not reported as a timeout.
    if (me->HandleSent()) continue;
    sync::ClockMs now = sync::Clock::Now();
    if (deadline != sync::Clock::kInfinite && now >= deadline) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    // Only the wake descriptor matters here; watched descriptors wait for
    // the thread's own loop.
    pollfd p{me->WakeFd(), POLLIN, 0};
    // At most 1000 ms of clock time per round, so the answer and the deadline are checked again
    // even if no wake arrives.
    sync::ClockMs left = deadline == sync::Clock::kInfinite ? 1000 : std::min<sync::ClockMs>(deadline - now, 1000);
    // Nanoseconds are rounded up to whole milliseconds for poll: 1500000 becomes 2. Rounding down
    // could give 0 and make the loop spin.
    auto ns = sync::Clock::RealDuration(left).count();
    ::poll(&p, 1, static_cast<int>(std::clamp<long long>((ns + 999999) / 1000000, 1, 1000)));
    // Emptied so that the next poll sleeps instead of returning at once.
    if (p.revents) me->DrainWake();
    // The wake just drained may have been the one from SIGTERM, so the flag is checked here as
    // well.
    detail::CheckTerminate(*me);
  }
}

// A failed send gives 0, the same as a procedure that returns 0. Use SendMessageTimeout where the
// difference matters.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  SendMessageTimeout(hwnd, message, wParam, lParam, 0xFFFFFFFFu, &r);
  return r;
}

namespace {
// Which keys are down, as the key messages this thread took say.
thread_local std::uint8_t t_keysDown[256];

void NoteKey(const MSG& msg) {
  bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
  // The mask keeps the index within the 256 entries whatever wParam holds.
  if (down || up) t_keysDown[msg.wParam & 0xFF] = down ? 1 : 0;
}
}  // namespace

// A key that is down sets the top bit, so the result is negative. It changes as messages are
// taken, so it fits the message being handled, not the keyboard at this instant.
std::int16_t GetKeyState(int virtualKey) {
  return t_keysDown[virtualKey & 0xFF] ? static_cast<std::int16_t>(0x8000) : std::int16_t{0};
}

bool GetMessage(MSG* msg, HWND hwnd) {
  auto& q = detail::ThisQueue();
  for (;;) {
    q.Poll();
    // Sent messages are served before a posted one is taken, since their senders are blocked until
    // they get an answer.
    q.HandleSent();
    if (q.Take(msg, hwnd, true)) {
      NoteKey(*msg);
      // False ends the caller's loop. The message is filled in even then, and RunMessageLoop reads
      // the exit code from its wParam.
      return msg->message != WM_QUIT;
    }
    q.Wait(q.TimerWait(hwnd));
  }
}

// Does not wait. Unlike GetMessage it returns true for WM_QUIT, so a loop built on it must test
// for that message itself.
bool PeekMessage(MSG* msg, HWND hwnd, bool remove) {
  auto& q = detail::ThisQueue();
  q.Poll();
  q.HandleSent();
  if (!q.Take(msg, hwnd, remove)) return false;
  // A message that is merely looked at stays queued, and its key counts when it is really taken.
  if (remove) NoteKey(*msg);
  return true;
}

LRESULT DispatchMessage(const MSG& msg) {
  // A message without a window has no procedure; the loop must handle it before dispatching or it
  // is dropped.
  if (!msg.hwnd) return 0;
  return detail::CallHandler(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

int RunMessageLoop() {
  MSG msg;
  while (GetMessage(&msg)) DispatchMessage(msg);
  return static_cast<int>(msg.wParam);
}

// The timer goes to the owning thread's queue, whichever thread calls. The id is also the success
// value and 0 means failure, so ids should start at 1.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms) {
  auto owner = OwnerOrFail(hwnd);
  if (!owner) return 0;
  return owner->SetTimer(hwnd, id, ms) ? id : 0;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
  auto w = Find(hwnd);
  auto owner = w ? w->owner.lock() : nullptr;
  if (!owner || !owner->KillTimer(hwnd, id)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

std::uint64_t WatchFd(HWND hwnd, int fd, std::uint32_t events, FdCallback callback) {
  auto w = Find(hwnd);
  auto owner = w ? w->owner.lock() : nullptr;
  if (!owner) return 0;
  std::uint64_t id = g_nextWatch.fetch_add(1);
  {
    std::lock_guard lock(g_watchMutex);
    // Entered before AddWatch, so a callback that fires at once can already pass its id to
    // SetWatchEvents or Unwatch. The entry is taken back if adding fails.
    Watches()[id] = WatchEntry{owner};
  }
  if (!owner->AddWatch(id, fd, events, std::move(callback))) {
    std::lock_guard lock(g_watchMutex);
    Watches().erase(id);
    return 0;
  }
  return id;
}

bool SetWatchEvents(std::uint64_t watch, std::uint32_t events) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lock(g_watchMutex);
    auto it = Watches().find(watch);
    if (it == Watches().end()) return false;
    // Null when the owning thread's queue is gone; the call then returns false.
    q = it->second.queue.lock();
  }
  return q && q->ModifyWatch(watch, events);
}

void Unwatch(std::uint64_t watch) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lock(g_watchMutex);
    auto it = Watches().find(watch);
    if (it == Watches().end()) return;
    q = it->second.queue.lock();
    // Erased first, so a second Unwatch with the same id does nothing.
    Watches().erase(it);
  }
  if (q) q->RemoveWatch(watch);
}

std::uint64_t LoopWakeups() { return detail::ThisQueue().Wakeups(); }

// Styles, procedures, enabling, focus and position.

namespace {

// Runs f on the window's state under the registry's lock; false (1400) for
// a window that is no window of this process.
template <class F>
bool WithWindow(HWND hwnd, F&& f) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // f must not send messages or call functions that look up windows: they would lock this mutex
  // again.
  std::lock_guard lock(R().mutex);
  f(*w);
  return true;
}

// The style with the window's state in it.
LONG_PTR StyleWord(const Window& w) {
  DWORD style = w.style;
  if (w.visible) style |= WS_VISIBLE;
  if (!w.enabled) style |= WS_DISABLED;
  return static_cast<LONG_PTR>(style);
}

}  // namespace

LONG_PTR GetWindowLong(HWND hwnd, int index) {
  LONG_PTR value = 0;
  WithWindow(hwnd, [&](Window& w) {
    switch (index) {
      case GWL_STYLE:
        value = StyleWord(w);
        break;
      case GWL_EXSTYLE: value = static_cast<LONG_PTR>(w.exStyle); break;
      case GWL_USERDATA: value = w.userData; break;
      case GWL_ID: value = w.id; break;
      default: {
        auto it = w.extra.find(index);
        value = it == w.extra.end() ? 0 : it->second;
      }
    }
  });
  return value;
}

LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  WithWindow(hwnd, [&](Window& w) {
    switch (index) {
      case GWL_STYLE:
        old = StyleWord(w);
        // The two state bits are dropped, so a style word cannot show or enable a window. For a
        // visible, enabled window, writing 0 returns the old style with WS_VISIBLE in it, and the
        // window stays visible.
        w.style = static_cast<DWORD>(value) & ~static_cast<DWORD>(WS_VISIBLE | WS_DISABLED);
        break;
      case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(w.exStyle);
        w.exStyle = static_cast<DWORD>(value);
        break;
      case GWL_USERDATA: old = std::exchange(w.userData, value); break;
      case GWL_ID: old = std::exchange(w.id, value); break;
      // An index used for the first time is created as 0, so the first call returns 0.
      default: old = std::exchange(w.extra[index], value);
    }
  });
  if ((index == GWL_STYLE || index == GWL_EXSTYLE) && old != value) NotifyWindowChange(hwnd, WindowChange::State);
  return old;
}

WindowProc SubclassWindow(HWND hwnd, WindowProc proc) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return {};
  }
  auto& r = R();
  std::lock_guard lock(r.mutex);
  WindowProc old = std::exchange(w->proc, std::move(proc));
  // An empty old procedure means the class's was in use, so that is looked up. For an existing
  // window the result can thus always be called, and the new procedure can hand messages on
  // through CallWindowProc.
  if (!old) {
    auto it = r.classes.find(Lower(w->className));
    if (it != r.classes.end()) old = it->second.proc;
  }
  if (!old) old = DefWindowProc;
  return old;
}

LRESULT CallWindowProc(const WindowProc& proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProc(hwnd, message, wParam, lParam);
}

// Returns true when the window was disabled before, so false is the answer both for one that was
// enabled and for one that does not exist.
bool EnableWindow(HWND hwnd, bool enable) {
  bool was = true;
  if (!WithWindow(hwnd, [&](Window& w) { was = std::exchange(w.enabled, enable); })) return false;
  if (was != enable) {
    // A disabled window gives up the calling thread's focus before it hears WM_ENABLE.
    if (!enable && GetFocus() == hwnd) SetFocus(nullptr);
    SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    NotifyWindowChange(hwnd, WindowChange::Enabled);
  }
  return !was;
}

bool IsWindowEnabled(HWND hwnd) {
  bool enabled = false;
  WithWindow(hwnd, [&](Window& w) { enabled = w.enabled; });
  return enabled;
}

HWND SetFocus(HWND hwnd) {
  std::thread::id thread = std::this_thread::get_id();
  if (hwnd) {
    auto w = Find(hwnd);
    auto owner = w ? w->owner.lock() : nullptr;
    if (!owner) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    thread = owner->Thread();
  }
  HWND old;
  {
    auto& r = R();
    std::lock_guard lock(r.mutex);
    // A thread without an entry gets a null one here, so clearing a focus that was never set
    // counts as no change.
    old = r.focus[thread];
    if (old == hwnd) return old;
    r.focus[thread] = hwnd;
  }
  // The new focus is stored before either message goes out, so a procedure that calls GetFocus
  // sees the new window. The loser is told first.
  if (old) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  // When focus is cleared, the window that lost it is announced. Both cannot be null, since equal
  // handles returned earlier.
  NotifyWindowChange(hwnd ? hwnd : old, WindowChange::Focus);
  return old;
}

HWND GetFocus() {
  auto& r = R();
  std::lock_guard lock(r.mutex);
  auto it = r.focus.find(std::this_thread::get_id());
  return it == r.focus.end() ? nullptr : it->second;
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool) {
  RECT now{};
  GetWindowRect(hwnd, &now);
  bool resized = now.right - now.left != width || now.bottom - now.top != height;
  if (resized && IsWindow(hwnd) && !GetParent(hwnd)) {
    MINMAXINFO limits;
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // The upper bound is raised to the lower one because std::clamp needs them in order. With a
    // minimum of 200 and a maximum of 100, a width of 50 becomes 200.
    width = std::clamp(width, static_cast<int>(limits.ptMinTrackSize.x), static_cast<int>(std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x)));
    height = std::clamp(height, static_cast<int>(limits.ptMinTrackSize.y), static_cast<int>(std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y)));
  }
  RECT old;
  if (!WithWindow(hwnd, [&](Window& w) {
        old = w.rect;
        w.rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
      }))
    return false;
  // Each coordinate is cut to 16 bits: an x of -5 travels as 65531, so the receiver must read it
  // back as signed.
  if (old.left != x || old.top != y) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
  if (old.right - old.left != width || old.bottom - old.top != height)
    SendMessage(hwnd, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
  NotifyWindowChange(hwnd, WindowChange::Moved);
  return true;
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return WithWindow(hwnd, [&](Window& w) { *rect = w.rect; });
}

// Windows have no frame here, so the client area is the whole window moved to the origin: {10, 20,
// 110, 70} gives {0, 0, 100, 50}.
bool GetClientRect(HWND hwnd, RECT* rect) {
  if (!GetWindowRect(hwnd, rect)) return false;
  *rect = RECT{0, 0, rect->right - rect->left, rect->bottom - rect->top};
  return true;
}

// Direct children only, oldest first. A null parent gives an empty list, not the top-level
// windows.
std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> out;
  auto& r = R();
  std::lock_guard lock(r.mutex);
  for (auto& [id, w] : r.windows)
    if (parent && w->parent == parent) out.push_back(w->handle);
  return out;
}

// Null is also the result for a window that had no parent before.
HWND SetParent(HWND hwnd, HWND parent) {
  if (parent && !Find(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // IsChild and SetForegroundWindow walk up until they meet a null parent, so a cycle would keep
  // them running forever.
  if (parent && (parent == hwnd || IsChild(hwnd, parent))) {  // no cycles
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND old = nullptr;
  WithWindow(hwnd, [&](Window& w) { old = std::exchange(w.parent, parent); });
  return old;
}

// Finds ancestors at any depth; a window is not its own child.
bool IsChild(HWND parent, HWND hwnd) {
  if (!parent) return false;
  for (HWND p = GetParent(hwnd); p; p = GetParent(p))
    if (p == parent) return true;
  return false;
}

// A fixed screen size, which also sizes the desktop window and is CenterWindow's default area.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    default: return 0;
  }
}

namespace {

int WindowShape(HWND hwnd) {
  auto info = IsLocal(hwnd) ? detail::QueryLocal(hwnd) : detail::RemoteQuery(hwnd);
  // A window that cannot be found counts as restored, so IsIconic and IsZoomed both give false for
  // it.
  return info ? info->shape : kRestored;
}

}  // namespace

bool IsIconic(HWND hwnd) { return WindowShape(hwnd) == kMinimized; }

bool IsZoomed(HWND hwnd) { return WindowShape(hwnd) == kMaximized; }

bool SetForegroundWindow(HWND hwnd) {
  // A child brings its top-level window forward; another process's window
  // is one of its top-level windows.
  HWND top = hwnd;
  if (IsLocal(top))
    while (HWND p = GetParent(top)) top = p;
  if (!IsWindow(top)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  HWND old;
  {
    auto& r = R();
    std::lock_guard lock(r.mutex);
    old = std::exchange(r.foreground, top);
  }
  // The member's foreground, when it has a run folder, is the one that
  // counts: the old window may be another process's.
  if (auto shared = detail::ExchangeForeground(top)) old = *shared;
  // Nothing is sent when the window is already in front.
  if (old == top) return true;
  if (old && IsWindow(old)) {
    // The old window is deactivated before the new one is activated, and the lParam of each
    // WM_ACTIVATE names the other window.
    SendMessage(old, WM_NCACTIVATE, 0, 0);
    SendMessage(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(top)));
  }
  SendMessage(top, WM_NCACTIVATE, 1, 0);
  SendMessage(top, WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(old)));
  return true;
}

HWND GetForegroundWindow() {
  if (auto shared = detail::StoredForeground())
    // A window destroyed, or whose process ended, is no longer the foreground.
    return *shared && IsWindow(*shared) ? *shared : nullptr;
  auto& r = R();
  std::lock_guard lock(r.mutex);
  // Needs no IsWindow check, since DestroyWindow clears this field.
  return r.foreground;
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return false;
  // Topmost is kept as a bit of the extended style. Other values of insertAfter have no effect.
  if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
    auto ex = static_cast<DWORD>(GetWindowLong(hwnd, GWL_EXSTYLE));
    SetWindowLong(hwnd, GWL_EXSTYLE,
                  static_cast<LONG_PTR>(insertAfter == HWND_TOPMOST ? ex | WS_EX_TOPMOST : ex & ~static_cast<DWORD>(WS_EX_TOPMOST)));
  }
  // Flagged values are replaced by the current ones. With both flags set, MoveWindow finds no
  // difference and sends neither WM_MOVE nor WM_SIZE.
  if (flags & SWP_NOMOVE) {
    x = r.left;
    y = r.top;
  }
  if (flags & SWP_NOSIZE) {
    width = r.right - r.left;
    height = r.bottom - r.top;
  }
  MoveWindow(hwnd, x, y, width, height);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return true;
}

bool CenterWindow(HWND hwnd, HWND over) {
  RECT r, around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (!GetWindowRect(hwnd, &r)) return false;
  if (!over) over = GetParent(hwnd);
  // If this fails, around keeps the screen's rectangle. A 200 by 100 window centered on the 1024
  // by 768 screen lands at 412, 334.
  if (over) GetWindowRect(over, &around);
  int width = r.right - r.left, height = r.bottom - r.top;
  return MoveWindow(hwnd, around.left + (around.right - around.left - width) / 2,
                    around.top + (around.bottom - around.top - height) / 2, width, height);
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  RECT client;
  if (!GetClientRect(parent, &client)) return nullptr;
  if (point.x < 0 || point.y < 0 || point.x >= client.right || point.y >= client.bottom) return nullptr;
  for (HWND c : ChildWindows(parent)) {
    RECT r;
    GetWindowRect(c, &r);
    // The right and bottom edges lie outside: a child from 10 to 20 contains 10 but not 20. Where
    // children overlap, the oldest wins, whether or not it is visible.
    if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) return c;
  }
  return parent;
}

// Created on the first call and owned by the thread that makes it. Later calls return the same
// handle.
HWND GetDesktopWindow() {
  static HWND desktop = [] {
    RegisterWindowClass("#32769");
    HWND h = CreateWindow("#32769", "");
    MoveWindow(h, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    ShowWindow(h, SW_SHOW);
    return h;
  }();
  return desktop;
}

}  // namespace qk::windows
