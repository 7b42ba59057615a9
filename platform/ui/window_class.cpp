/*
 * Keeps a process-wide list of registered window classes behind one lock and builds windows from
 * it. RegisterClassA hands the procedure to the windows layer first and stores a record when that
 * succeeds; GetClassInfoA copies a record out. CreateWindowExA uses that copy for the class's menu
 * name and module, then applies styles, place, menu and visibility in that order.
 */
#include "platform/ui/window_class.h"

#include <strings.h>

#include <list>
#include <mutex>
#include <string>

#include "platform/base/error.h"

namespace qk {
namespace {

// A registered record with its own copies of the texts it points to.
struct ClassRecord {
  WNDCLASSA record;
  std::string className;
  std::string menuName;  // empty when the menu is named by a number or none
  ATOM atom = 0;
};

struct Classes {
  std::mutex lock;
  std::list<ClassRecord> records;  // stable addresses for the texts
  ATOM nextAtom = 0xC000;
};

Classes& C() {
  static Classes* c = new Classes;  // outlives windows made at exit
  return *c;
}

ClassRecord* FindLocked(Classes& c, const char* name) {
  for (auto& r : c.records)
    if (::strcasecmp(r.className.c_str(), name) == 0) return &r;
  return nullptr;
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* wndClass) {
  if (!wndClass || !wndClass->lpszClassName || !*wndClass->lpszClassName || !wndClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDPROC proc = wndClass->lpfnWndProc;
  // A refusal here returns before the list is touched, so the list gains no second record for a
  // refused name. The lambda holds the procedure by value and does not need the caller's record
  // later.
  if (!windows::RegisterWindowClass(wndClass->lpszClassName,
                                    [proc](HWND h, windows::UINT m, windows::WPARAM w, windows::LPARAM l) {
                                      return proc(h, m, w, l);
                                    }))
    return 0;
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  ClassRecord& r = c.records.emplace_back();
  // The plain copy still points at the caller's texts. The pointers are turned to this record's
  // own strings below, so the caller may free its texts afterwards.
  r.record = *wndClass;
  r.className = wndClass->lpszClassName;
  r.record.lpszClassName = r.className.c_str();
  // A menu given by number is carried in the pointer itself and must stay as it is; reading it as
  // text would follow a bad address.
  if (wndClass->lpszMenuName && !ResourceNumber(wndClass->lpszMenuName)) {
    r.menuName = wndClass->lpszMenuName;
    r.record.lpszMenuName = r.menuName.c_str();
  }
  r.atom = c.nextAtom++;
  return r.atom;
}

BOOL GetClassInfoA(HINSTANCE, const char* className, WNDCLASSA* wndClass) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  ClassRecord* r = className ? FindLocked(c, className) : nullptr;
  if (!r || !wndClass) {
    SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wndClass = r->record;
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void*) {
  if (!className) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  const char* classMenu = nullptr;
  HINSTANCE classModule = instance;
  {
    WNDCLASSA record;
    if (GetClassInfoA(instance, className, &record)) {
      classMenu = record.lpszMenuName;
      if (record.hInstance) classModule = record.hInstance;
    }
  }
  HWND hwnd = windows::CreateWindow(className, title ? title : "", {}, parent);
  if (!hwnd) return nullptr;
  // WS_VISIBLE is held back here so that the window is shown at the end, already placed and with
  // its menu.
  windows::SetWindowLong(hwnd, windows::GWL_STYLE, static_cast<windows::LONG_PTR>(style & ~windows::WS_VISIBLE));
  windows::SetWindowLong(hwnd, windows::GWL_EXSTYLE, static_cast<windows::LONG_PTR>(exStyle));
  // The default for x replaces y as well: CW_USEDEFAULT with y 50 gives 0, 0. Width and height
  // work the same way.
  if (x == CW_USEDEFAULT) x = kDefaultWindowX, y = kDefaultWindowY;
  if (width == CW_USEDEFAULT) width = kDefaultWindowWidth, height = kDefaultWindowHeight;
  windows::MoveWindow(hwnd, x, y, width, height);
  if (!menu && classMenu) {
    // A menu that cannot be loaded does not fail the window, so the last error is put back as it
    // was.
    DWORD before = GetLastError();
    menu = LoadMenuA(classModule, classMenu);
    SetLastError(before);
  }
  if (menu) SetMenu(hwnd, menu);
  if (style & windows::WS_VISIBLE) windows::ShowWindow(hwnd, windows::SW_SHOW);
  return hwnd;
}

}  // namespace qk
