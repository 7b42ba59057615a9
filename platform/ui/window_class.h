// Window classes and windows in the platform's own form: a class record
// (styles, procedure, icon, cursor, background, menu name) registered by
// name, and windows made from it with a style, place and size. The class
// record is kept as given, for GetClassInfoA; the window is a window of
// platform/windows, its style and rectangle those of window_state.h.
#pragma once
#include <cstdint>

#include "platform/ui/cursor.h"
#include "platform/ui/menus.h"
#include "platform/ui/resources.h"
#include "platform/windows/window_state.h"

namespace qk {

using ATOM = WORD;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using WNDPROC = windows::LRESULT (*)(HWND, windows::UINT, windows::WPARAM, windows::LPARAM);

enum : UINT { CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008, CS_OWNDC = 0x0020 };
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = windows::WS_OVERLAPPED | windows::WS_CAPTION | windows::WS_SYSMENU |
                                             windows::WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
enum : int { COLOR_WINDOW = 5 };
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
// The size and place CW_USEDEFAULT stands for.
inline constexpr int kDefaultWindowX = 0, kDefaultWindowY = 0, kDefaultWindowWidth = 640,
                     kDefaultWindowHeight = 480;

struct WNDCLASSA {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;  // a brush, or a system colour + 1
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;
};

// The class's atom (0xC000 and up); 0 with 87 for no record, name or
// procedure, 1410 for a name registered before (compared without case).
ATOM RegisterClassA(const WNDCLASSA* wndClass);
// The record as registered (its texts kept by the platform); false with
// 1411 for a class not registered with RegisterClassA.
BOOL GetClassInfoA(HINSTANCE instance, const char* className, WNDCLASSA* wndClass);

// A window of the class on the calling thread, WM_CREATE sent first. A menu
// given is the window's menu; else the class's menu name is loaded from the
// class's module, and a name no menu has leaves the window without one.
// CW_USEDEFAULT for x or width takes the default place or size. Shown only
// with WS_VISIBLE. createParam is not passed on.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* createParam);
inline HWND CreateWindowA(const char* className, const char* title, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, HINSTANCE instance, void* createParam) {
  return CreateWindowExA(0, className, title, style, x, y, width, height, parent, menu, instance, createParam);
}

}  // namespace qk
