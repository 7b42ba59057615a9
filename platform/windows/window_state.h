// What a window is besides its class, title and handler: styles and extra
// words (GetWindowLong/SetWindowLong), its procedure (subclassing), enabled
// state, keyboard focus, position and size, and the messages that report
// them. Windows of this process only; headless, so a window's client area
// is its whole rectangle.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/windows/window.h"

namespace qk::windows {

using LONG_PTR = std::intptr_t;

enum : UINT {
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_ENABLE = 0x000A,
  WM_SETTEXT = 0x000C,
  WM_GETTEXT = 0x000D,
  WM_GETTEXTLENGTH = 0x000E,
  WM_PAINT = 0x000F,
  WM_SETCURSOR = 0x0020,
  WM_GETMINMAXINFO = 0x0024,
  WM_NOTIFY = 0x004E,
  WM_CONTEXTMENU = 0x007B,
  WM_NCACTIVATE = 0x0086,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_SYSCHAR = 0x0106,
  WM_SYSCOMMAND = 0x0112,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
};

// Window styles.
enum : DWORD {
  WS_OVERLAPPED = 0x00000000,
  WS_TABSTOP = 0x00010000,
  WS_GROUP = 0x00020000,
  WS_THICKFRAME = 0x00040000,
  WS_SYSMENU = 0x00080000,
  WS_HSCROLL = 0x00100000,
  WS_VSCROLL = 0x00200000,
  WS_DLGFRAME = 0x00400000,
  WS_BORDER = 0x00800000,
  WS_CAPTION = 0x00C00000,
  WS_MAXIMIZE = 0x01000000,
  WS_CLIPCHILDREN = 0x02000000,
  WS_CLIPSIBLINGS = 0x04000000,
  WS_DISABLED = 0x08000000,
  WS_VISIBLE = 0x10000000,
  WS_MINIMIZE = 0x20000000,
  WS_CHILD = 0x40000000,
  WS_POPUP = 0x80000000,
};

// GetWindowLong indexes; 0 and up are the window's extra words (a dialog's
// DWL_MSGRESULT is 0).
enum : int { GWL_USERDATA = -21, GWL_EXSTYLE = -20, GWL_STYLE = -16, GWL_ID = -12 };

struct POINT {
  LONG x = 0;
  LONG y = 0;
};
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};
// WM_GETMINMAXINFO's question to a top-level window before it is sized:
// it may narrow the track sizes, which the new size is kept within.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize{1024, 768};
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize{0x7FFF, 0x7FFF};
};

// 0 with 1400 for a window that is no window of this process. The style
// word carries WS_VISIBLE and WS_DISABLED as the window's state; setting
// the style does not show, hide, enable or disable it (as on the platform,
// use ShowWindow and EnableWindow).
LONG_PTR GetWindowLong(HWND hwnd, int index);
// Returns the previous value.
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value);

// Replaces the window's procedure and returns the one it had (the class
// procedure when it had none of its own), so a subclass can pass on what
// it leaves alone with CallWindowProc.
WindowProc SubclassWindow(HWND hwnd, WindowProc proc);
LRESULT CallWindowProc(const WindowProc& proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Returns whether the window was disabled before. A change sends WM_ENABLE
// (wParam: the new state) on the owner's thread; a disabled window's
// keyboard focus moves away.
bool EnableWindow(HWND hwnd, bool enable);
bool IsWindowEnabled(HWND hwnd);

// Keyboard focus, one per thread: the window's thread's focus moves to it
// (WM_KILLFOCUS to the old one, WM_SETFOCUS to it, each with the other's
// handle). Returns the previous focus of that thread; null (1400) for a dead
// window. SetFocus(nullptr) clears the calling thread's focus.
HWND SetFocus(HWND hwnd);
// The calling thread's focus window.
HWND GetFocus();

// Position in the parent (the screen for top-level windows). A change of
// size sends WM_SIZE (lParam: width, height), of place WM_MOVE.
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint = true);
bool GetWindowRect(HWND hwnd, RECT* rect);
bool GetClientRect(HWND hwnd, RECT* rect);

// SetWindowPos: place, size and order; HWND_TOPMOST/NOTOPMOST set or clear
// WS_EX_TOPMOST.
enum : UINT {
  SWP_NOSIZE = 0x1,
  SWP_NOMOVE = 0x2,
  SWP_NOZORDER = 0x4,
  SWP_NOACTIVATE = 0x10,
  SWP_SHOWWINDOW = 0x40,
  SWP_HIDEWINDOW = 0x80,
};
enum : DWORD { WS_EX_TOPMOST = 0x8 };
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(std::intptr_t{1});
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(std::intptr_t{-1});
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(std::intptr_t{-2});
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
// Centres the window over another (its parent when null, else the screen).
bool CenterWindow(HWND hwnd, HWND over = nullptr);
// The first child whose rectangle holds the point (parent's client
// coordinates); the parent itself when none does; null outside it.
HWND ChildWindowFromPoint(HWND parent, POINT point);
// The screen's window (1024 x 768), the same handle for the whole process.
HWND GetDesktopWindow();

// The window's children in the order they were made.
std::vector<HWND> ChildWindows(HWND parent);
// Moves the window under another parent (nullptr: top level); returns the
// old parent, null with 1400 for a dead window or parent.
HWND SetParent(HWND hwnd, HWND parent);
// True when the window is a descendant of parent.
bool IsChild(HWND parent, HWND hwnd);

// Virtual keys.
enum : UINT {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_DELETE = 0x2E,
  VK_F1 = 0x70,
};
// The key's state as of the key message the calling thread took last:
// 0x8000 set while it is down.
std::int16_t GetKeyState(int virtualKey);

// ShowWindow's SW_MINIMIZE, SW_MAXIMIZE and SW_RESTORE change the window's
// shape (WM_SIZE with 1, 2 or 0 in wParam). Both ShowWindow and these work
// on another process's window too.
bool IsIconic(HWND hwnd);
bool IsZoomed(HWND hwnd);

// The member's foreground window, the same in all its processes: a window's
// top-level window (or another process's window) moves forward,
// WM_NCACTIVATE and WM_ACTIVATE (WA_INACTIVE to the old one with the new
// one's handle, WA_ACTIVE to the new one with the old one's), each handled
// in the process that owns it. A window destroyed, or whose process ended,
// is no longer the foreground.
enum : WPARAM { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// The screen: 1024 x 768.
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1 };
int GetSystemMetrics(int index);

}  // namespace qk::windows
