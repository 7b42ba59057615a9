// Drawing, headless: a device context records what is drawn on it, and a
// window keeps the record of its last paint (ui::LastPaint), one line per
// call, so tests and the journal can see what a program drew. Pens,
// brushes and fonts are objects of their own; the screen is 1024 x 768 at
// 96 dots per inch, and text has fixed metrics: a font's characters are
// its height in pixels high and 6/13 of that wide (the dialog font's 6 x
// 13). Windows get WM_PAINT once invalidated (InvalidateRect, a dialog when
// it is shown); owner-drawn buttons, list and combo boxes ask their parent
// with WM_MEASUREITEM and WM_DRAWITEM, drawing into their own record.
//
// A text static (SS_LEFT, SS_CENTER, SS_RIGHT, SS_SIMPLE, SS_LEFTNOWORDWRAP)
// paints itself when shown, when its text or enabled state changes, when a
// font is set with redraw and when it is invalidated: its font (WM_SETFONT,
// the system font when it has none) is selected into the DC, the text
// colour is the window-text colour and the background the dialog face
// (COLOR_BTNFACE); then its parent gets WM_CTLCOLORSTATIC (wParam: the DC,
// lParam: the static) and may set the DC's text and background colours and
// answer a brush, which fills the static (a dialog procedure answers it as
// its result). Without a brush the face fills it. The text follows, with
// DrawTextA.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/windows/window_state.h"

namespace qk {

using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

struct LOGFONTA {
  LONG lfHeight = 0;  // negative: the character height in pixels
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;  // 400 normal, 700 bold
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char lfFaceName[32] = {};
};
enum : LONG { FW_NORMAL = 400, FW_BOLD = 700 };

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;


struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

enum : int { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5 };
enum : int {
  WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4, NULL_BRUSH = 5,
  WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, SYSTEM_FONT = 13, DEFAULT_GUI_FONT = 17,
};
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, LOGPIXELSX = 88, LOGPIXELSY = 90 };
enum : UINT {
  DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800,
};
enum : UINT { ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4 };
enum : DWORD { SRCCOPY = 0x00CC0020 };
enum : int {
  COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3, COLOR_MENU = 4,
  COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8, COLOR_CAPTIONTEXT = 9,
  COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18, COLOR_BTNHIGHLIGHT = 20,
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = 0;
  windows::RECT rcPaint;
};

// Owner drawing.
enum : UINT { WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C };
// A control's font: WM_SETFONT (wParam: the HFONT; lParam's low word
// nonzero: redraw now) and WM_GETFONT (null: the system font). The colours
// of a static, asked of its parent.
enum : UINT { WM_SETFONT = 0x0030, WM_GETFONT = 0x0031, WM_CTLCOLORSTATIC = 0x0138 };
enum : UINT { ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4 };
enum : UINT { ODA_DRAWENTIRE = 0x1, ODA_SELECT = 0x2, ODA_FOCUS = 0x4 };
enum : UINT { ODS_SELECTED = 0x1, ODS_DISABLED = 0x4, ODS_CHECKED = 0x8, ODS_FOCUS = 0x10 };
struct MEASUREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  std::uintptr_t itemData = 0;
};
struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  windows::HWND hwndItem = nullptr;
  HDC hDC = nullptr;
  windows::RECT rcItem;
  std::uintptr_t itemData = 0;
};

HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// The same brush for every call with the index; never deleted.
HBRUSH GetSysColorBrush(int index);
HFONT CreateFontIndirectA(const LOGFONTA* font);
HGDIOBJ GetStockObject(int which);
// The object it replaces; null for a DC or object that is none.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Stock objects are never deleted (TRUE, nothing done).
BOOL DeleteObject(HGDIOBJ object);
// A font's description (GetObject for fonts).
BOOL GetFontOf(HFONT font, LOGFONTA* out);

COLORREF GetSysColor(int index);
int GetDeviceCaps(HDC dc, int index);

HDC GetDC(windows::HWND window);
// The DC's record becomes the window's last paint.
int ReleaseDC(windows::HWND window, HDC dc);
HDC BeginPaint(windows::HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(windows::HWND window, const PAINTSTRUCT* paint);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// WM_PAINT comes once for any number of invalidations before it.
BOOL InvalidateRect(windows::HWND window, const windows::RECT* rect, BOOL erase);
// Sends WM_PAINT now when the window is invalid.
BOOL UpdateWindow(windows::HWND window);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
int FillRect(HDC dc, const windows::RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const windows::RECT* rect, HBRUSH brush);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL DrawFocusRect(HDC dc, const windows::RECT* rect);
BOOL TextOutA(HDC dc, int x, int y, const char* text, int length);
BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const windows::RECT* rect, const char* text, UINT length,
                 const int* dx);
// The text's height; DT_CALCRECT only measures (the rectangle grows to fit).
int DrawTextA(HDC dc, const char* text, int length, windows::RECT* rect, UINT format);
BOOL DrawIcon(HDC dc, int x, int y, const void* icon);
BOOL BitBlt(HDC dc, int x, int y, int cx, int cy, HDC source, int sx, int sy, DWORD rop);
BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size);

namespace ui {
// The last paint of a window (EndPaint or ReleaseDC of its DC), one line a
// call: "fill 0,0,10,10 #0000FF", "text 2,2 \"Name\" Arial 13 bold #000000"...
// Empty before the first paint.
std::vector<std::string> LastPaint(windows::HWND window);
}  // namespace ui

}  // namespace qk
