// Windows, window classes, the per-thread message loop, timers and window
// messages between threads and between processes of one member.
//
// Each thread has one message queue (made on first use). A window belongs to
// the thread that created it; its handler runs on that thread. Top-level
// windows are findable by class and title from any process of the member,
// through the endpoint the process keeps under the machine root's run/.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace qk::windows {

struct HWND__;
using HWND = HWND__*;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

enum : UINT {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_CLOSE = 0x0010,
  WM_QUERYENDSESSION = 0x0011,
  WM_QUIT = 0x0012,
  WM_ENDSESSION = 0x0016,
  WM_SHOWWINDOW = 0x0018,
  WM_GETICON = 0x007F,
  WM_SETICON = 0x0080,
  WM_COMMAND = 0x0111,
  WM_TIMER = 0x0113,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
};

// WM_SETICON/WM_GETICON's wParam: which of the window's two icons.
enum : WPARAM { ICON_SMALL = 0, ICON_BIG = 1 };

enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_MAXIMIZE = 3, SW_SHOW = 5, SW_MINIMIZE = 6, SW_RESTORE = 9 };

inline constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
  return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // clock milliseconds, low 32 bits
};

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Classes are per process. A class without a procedure uses DefWindowProc.
// Registering a name twice fails with 1410 (compared without case).
bool RegisterWindowClass(std::string_view className, WindowProc proc = {});
bool UnregisterWindowClass(std::string_view className);

// Creates a window of a registered class on the calling thread; proc, when
// given, replaces the class procedure for this window. WM_CREATE is sent
// first; a result of -1 fails the creation. Windows start hidden. Fails
// with 1411 for an unknown class, 1400 for a bad parent.
HWND CreateWindow(std::string_view className, std::string_view title, WindowProc proc = {},
                  HWND parent = nullptr);
// Sends WM_DESTROY (children first), then the handle is dead. Only the
// owning thread may destroy a window.
bool DestroyWindow(HWND hwnd);
// Also answers for windows of other processes of the member.
bool IsWindow(HWND hwnd);
// WM_CLOSE destroys the window; WM_SETICON keeps the icon (lParam) of its
// kind and answers the one it replaces, WM_GETICON answers it (0 when none
// was set); everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

bool SetWindowText(HWND hwnd, std::string_view text);
std::string GetWindowText(HWND hwnd);
std::string GetClassName(HWND hwnd);
HWND GetParent(HWND hwnd);
// Returns whether the window was visible before.
bool ShowWindow(HWND hwnd, int command);
bool IsWindowVisible(HWND hwnd);

// The program's main window: the owner of its message boxes, and the window
// SIGTERM sends WM_CLOSE to. Setting it installs the SIGTERM handling; a
// SIGTERM with no main window ends the process as before.
void SetMainWindow(HWND hwnd);
HWND GetMainWindow();

// Finds a top-level window by class and title (nullptr: any; both compared
// without case), first in this process, then in the member's other live
// processes.
HWND FindWindow(const char* className, const char* title);

// Posted messages reach the owner's queue in order; false with 1400 for a
// dead window. Only integers cross processes. A null hwnd posts a thread
// message to the calling thread (GetMessage returns it with hwnd null).
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Quit for the calling thread's loop: GetMessage then answers false.
void PostQuitMessage(int exitCode);
// Runs the handler on the owning thread and returns its answer; while it
// waits, messages sent to the calling thread are still handled.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessage but gives up after timeoutMs of clock time (false, 1460).
bool SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs,
                        LRESULT* result);

// Waits for the next message of the calling thread (any window when hwnd is
// nullptr). False for WM_QUIT, whose wParam holds the exit code.
bool GetMessage(MSG* msg, HWND hwnd = nullptr);
// Takes (remove) or looks at the next message without waiting.
bool PeekMessage(MSG* msg, HWND hwnd = nullptr, bool remove = true);
LRESULT DispatchMessage(const MSG& msg);
// GetMessage/DispatchMessage until WM_QUIT; returns the exit code.
int RunMessageLoop();

// WM_TIMER with wParam = id every ms of clock time, delivered when the
// queue is otherwise empty, at most one pending per timer. Setting an
// existing id restarts it. Returns the id, 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms);
bool KillTimer(HWND hwnd, UINT_PTR id);

}  // namespace qk::windows
