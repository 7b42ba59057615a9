/*
 * Imitates GDI without a screen by writing each drawing call as a line of text into the record of
 * its device context. Handles are the addresses of heap objects, and Dc and Object check them
 * against the sets in the shared Gdi state before they are used. GetDC or BeginPaint opens a
 * record, and ReleaseDC or EndPaint moves it into lastPaint, where ui::LastPaint reads it.
 * InvalidateRect marks a window and posts one WM_PAINT; BeginPaint, UpdateWindow or the posted
 * message itself takes the mark away. One mutex guards the shared tables and is not recursive, so
 * helpers that lock it must be called without it held.
 */
#include "platform/ui/gdi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/base/error.h"
#include "platform/ui/resources.h"
#include "platform/windows/loop_hooks.h"
#include "platform/windows/window_changes.h"

namespace qk {
namespace {

using windows::HWND;
using windows::RECT;

// One type serves all three kinds. The style is a PS_ value for a pen, while for a brush any
// nonzero value means hollow. Objects marked stock are shared, and DeleteObject leaves them alone.
struct GdiObject {
  enum class Kind { Pen, Brush, Font } kind;
  COLORREF color = 0;
  int style = 0;
  int width = 1;
  LOGFONTA font{};
  bool stock = false;
};

// A null pen, brush or font stands for the default: black pen, white brush, system font. The
// pointers are not owned, so a selected object has to outlive its selection.
struct DeviceContext {
  HWND window = nullptr;
  bool memory = false;
  GdiObject* pen = nullptr;
  GdiObject* brush = nullptr;
  GdiObject* font = nullptr;
  COLORREF text = 0;
  COLORREF back = 0xFFFFFF;
  int bkMode = OPAQUE;
  std::vector<std::string> record;
};

// The two owned sets also serve as the lists of valid handles. Stock objects and system brushes
// are found through their maps but are entered in objects too, or SelectObject and FillRect would
// refuse them.
struct Gdi {
  std::mutex lock;
  std::set<GdiObject*> objects;  // owned
  std::set<DeviceContext*> dcs;  // owned
  std::map<int, GdiObject*> stock;
  std::map<int, GdiObject*> systemBrushes;
  std::map<HWND, std::vector<std::string>> lastPaint;
  std::set<HWND> invalid;
};

Gdi& G() {
  // Never destroyed, so that calls from the destructors of other static objects still find it.
  static Gdi* g = new Gdi;  // lives as long as the process
  return *g;
}

// Makes a stock object at its first request and returns the same one from then on; null for an
// unknown index. The caller must hold the lock.
GdiObject* Stock(Gdi& g, int which) {
  auto it = g.stock.find(which);
  if (it != g.stock.end()) return it->second;
  // Starts as a brush; the pen and font cases below change the kind.
  auto* o = new GdiObject{GdiObject::Kind::Brush};
  o->stock = true;
  switch (which) {
    case WHITE_BRUSH: o->color = 0xFFFFFF; break;
    case LTGRAY_BRUSH: o->color = RGB(192, 192, 192); break;
    case GRAY_BRUSH: o->color = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: o->color = RGB(64, 64, 64); break;
    case BLACK_BRUSH: o->color = 0; break;
    case NULL_BRUSH: o->style = 1; break;  // hollow
    case WHITE_PEN: o->kind = GdiObject::Kind::Pen, o->color = 0xFFFFFF; break;
    case BLACK_PEN: o->kind = GdiObject::Kind::Pen; break;
    case NULL_PEN: o->kind = GdiObject::Kind::Pen, o->style = PS_NULL; break;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
      o->kind = GdiObject::Kind::Font;
      o->font.lfHeight = -13;
      o->font.lfWeight = FW_NORMAL;
      std::strcpy(o->font.lfFaceName, "MS Sans Serif");
      break;
    default: delete o; return nullptr;
  }
  g.stock[which] = o;
  g.objects.insert(o);
  return o;
}

// The address is looked up without being dereferenced, so a null, ended or foreign handle gives
// null. Takes the lock.
DeviceContext* Dc(HDC dc) {
  auto* d = reinterpret_cast<DeviceContext*>(dc);
  auto& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  return g.dcs.count(d) ? d : nullptr;
}

GdiObject* Object(HGDIOBJ object) {
  auto* o = reinterpret_cast<GdiObject*>(object);
  auto& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  return g.objects.count(o) ? o : nullptr;
}

HGDIOBJ Handle(GdiObject* o) { return reinterpret_cast<HGDIOBJ>(o); }

HGDIOBJ Add(GdiObject o) {
  auto* made = new GdiObject(o);
  auto& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  g.objects.insert(made);
  return Handle(made);
}

// Red is in the lowest byte of a COLORREF but comes first in the text: RGB(0, 0, 128) is 0x800000
// and becomes "#000080". The buffer holds exactly the seven characters and the terminator.
std::string Hex(COLORREF c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buffer;
}

std::string Box(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Escapes quotes and backslashes, so the end of the text stays recognizable within a record line.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

const LOGFONTA& FontOf(const DeviceContext& d) {
  // Looked up once and kept, which works because stock fonts are never deleted. The first call
  // takes the lock, so the caller must not hold it.
  static const LOGFONTA* system = [] {
    auto& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    return &Stock(g, SYSTEM_FONT)->font;
  }();
  return d.font ? d.font->font : *system;
}

// The sign of lfHeight makes no difference here: -16 and 16 both give 16. Zero means the default
// of 13.
int CharHeight(const LOGFONTA& f) { return f.lfHeight ? std::abs(f.lfHeight) : 13; }
// Rounded down but at least 1: a height of 16 gives 96 / 13 = 7, and a height of 2 would give 0. A
// width set in the font wins.
int CharWidth(const LOGFONTA& f) { return f.lfWidth ? f.lfWidth : std::max(1, CharHeight(f) * 6 / 13); }

std::string FontWords(const LOGFONTA& f) {
  // strnlen keeps the read inside the array even if a face name fills it without a terminator.
  std::string out = std::string(f.lfFaceName, strnlen(f.lfFaceName, sizeof f.lfFaceName)) + " " +
                    std::to_string(CharHeight(f));
  if (f.lfWeight > FW_NORMAL) out += " bold";
  if (f.lfItalic) out += " italic";
  return out;
}

std::string TextWords(const DeviceContext& d) {
  std::string out = FontWords(FontOf(d)) + " " + Hex(d.text);
  out += d.bkMode == TRANSPARENT ? " transparent" : " back " + Hex(d.back);
  return out;
}

void Record(DeviceContext& d, std::string line) {
  // Memory contexts belong to no window, so nothing drawn on them is kept.
  if (!d.memory) d.record.push_back(std::move(line));
}

// A negative length means that the text runs to its terminator; a null text counts as empty.
std::string_view TextOf(const char* text, int length) {
  if (!text) return {};
  return length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
}

// The text as shown: "&" marks the next character, "&&" is one "&".
std::string WithoutPrefixes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips the marker and lets the next character through, even another "&": "&Save && E&xit"
    // becomes "Save & Exit". A lone "&" at the end is dropped.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    else if (text[i] == '&') continue;
    out += text[i];
  }
  return out;
}

HDC NewDc(HWND window, bool memory) {
  auto* d = new DeviceContext;
  d->window = window;
  d->memory = memory;
  auto& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  g.dcs.insert(d);
  return reinterpret_cast<HDC>(d);
}

// With keep, the record replaces the window's last paint, even when nothing was drawn. Dc locks by
// itself, so it is called before the lock is taken here.
void EndDc(HDC dc, bool keep) {
  auto* d = Dc(dc);
  if (!d) return;
  auto& g = G();
  // Copied because the context is deleted before the notification at the end.
  HWND window = d->window;
  {
    std::lock_guard<std::mutex> l(g.lock);
    if (keep && window) g.lastPaint[window] = std::move(d->record);
    g.dcs.erase(d);
  }
  delete d;
  // Sent after the lock is released, so that a listener can call LastPaint, which takes the same
  // lock.
  if (keep && window) windows::NotifyWindowChange(window, windows::WindowChange::Painted);
}

}  // namespace

HPEN CreatePen(int style, int width, COLORREF color) {
  GdiObject o{GdiObject::Kind::Pen};
  o.style = style, o.width = width, o.color = color;
  return Add(o);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiObject o{GdiObject::Kind::Brush};
  o.color = color;
  return Add(o);
}

HBRUSH GetSysColorBrush(int index) {
  auto& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  // A reference to the map's slot: a first request finds null there, and the new brush is stored
  // through it.
  GdiObject*& brush = g.systemBrushes[index];
  if (!brush) {
    brush = new GdiObject{GdiObject::Kind::Brush};
    brush->color = GetSysColor(index);
    // Marked as stock so that DeleteObject does not free a brush that every caller shares.
    brush->stock = true;
    g.objects.insert(brush);
  }
  return Handle(brush);
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject o{GdiObject::Kind::Font};
  o.font = *font;
  // Callers may pass a name that fills the whole array; the last byte is forced to end it.
  o.font.lfFaceName[sizeof o.font.lfFaceName - 1] = '\0';
  return Add(o);
}

HGDIOBJ GetStockObject(int which) {
  auto& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  return Handle(Stock(g, which));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto* d = Dc(dc);
  auto* o = Object(object);
  if (!d || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The kind of the object decides which slot it goes into, so selecting a pen leaves brush and
  // font as they were.
  GdiObject** slot = o->kind == GdiObject::Kind::Pen ? &d->pen : o->kind == GdiObject::Kind::Brush ? &d->brush : &d->font;
  GdiObject* old = std::exchange(*slot, o);
  // Nothing of this kind was selected yet, so the default that was in effect is returned. The
  // usual select, draw and select back then works from the first call.
  if (!old) {
    auto& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    old = Stock(g, o->kind == GdiObject::Kind::Pen ? BLACK_PEN : o->kind == GdiObject::Kind::Brush ? WHITE_BRUSH : SYSTEM_FONT);
  }
  return Handle(old);
}

// An unknown or already deleted handle gives 0. A stock object reports success but stays, since
// other users hold the same pointer.
BOOL DeleteObject(HGDIOBJ object) {
  auto* o = Object(object);
  if (!o) return 0;
  if (o->stock) return 1;
  auto& g = G();
  {
    std::lock_guard<std::mutex> l(g.lock);
    g.objects.erase(o);
  }
  delete o;
  return 1;
}

BOOL GetFontOf(HFONT font, LOGFONTA* out) {
  auto* o = Object(font);
  if (!o || o->kind != GdiObject::Kind::Font || !out) return 0;
  *out = o->font;
  return 1;
}

// A fixed palette, so records do not depend on the machine's colours. Indexes without a case are
// black.
COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_CAPTIONTEXT:
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_SCROLLBAR:
    case COLOR_MENU:
    case COLOR_BTNFACE: return RGB(192, 192, 192);
    case COLOR_BTNSHADOW:
    case COLOR_GRAYTEXT:
    case COLOR_INACTIVECAPTION: return RGB(128, 128, 128);
    case COLOR_HIGHLIGHT:
    case COLOR_ACTIVECAPTION: return RGB(0, 0, 128);
    case COLOR_BACKGROUND: return RGB(0, 128, 128);
    default: return RGB(0, 0, 0);  // the texts and frames
  }
}

// The same answers for any context, even null; an index without a case gives 0.
int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case HORZRES: return 1024;
    case VERTRES: return 768;
    case BITSPIXEL: return 8;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
  }
}

HDC GetDC(HWND window) {
  // A null window is accepted: its context can be drawn on and measured with, but EndDc has no
  // window to keep the record for.
  if (window && !windows::IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return NewDc(window, false);
}

int ReleaseDC(HWND, HDC dc) {
  if (!Dc(dc)) return 0;
  EndDc(dc, true);
  return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (!windows::IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  {
    auto& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    // Cleared before the drawing starts, so an InvalidateRect made while painting asks for a new
    // WM_PAINT instead of being swallowed. A WM_PAINT still posted for the old mark finds it gone.
    g.invalid.erase(window);
  }
  HDC dc = NewDc(window, false);
  if (paint) {
    paint->hdc = dc;
    paint->fErase = 1;
    // Always the whole client area, because InvalidateRect does not keep the rectangle it is
    // given.
    windows::GetClientRect(window, &paint->rcPaint);
  }
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint || !Dc(paint->hdc)) return 0;
  EndDc(paint->hdc, true);
  return 1;
}

HDC CreateCompatibleDC(HDC) { return NewDc(nullptr, true); }

BOOL DeleteDC(HDC dc) {
  if (!Dc(dc)) return 0;
  // Drops the record instead of keeping it: the window's last paint stays as it was, and no change
  // is announced.
  EndDc(dc, false);
  return 1;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
  if (!windows::IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto& g = G();
  {
    std::lock_guard<std::mutex> l(g.lock);
    // Marked already: insert reports false, and a second message would only paint twice.
    if (!g.invalid.insert(window).second) return 1;  // its WM_PAINT is on the way
  }
  // Taken once: an UpdateWindow before it has painted already.
  windows::PostMessageIf(window, windows::WM_PAINT, 0, 0, [window] {
    auto& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    // Erasing tests and clears the mark in one step under the lock.
    return g.invalid.erase(window) > 0;
  });
  return 1;
}

BOOL UpdateWindow(HWND window) {
  if (!windows::IsWindow(window)) return 0;
  bool due;
  {
    auto& g = G();
    std::lock_guard<std::mutex> l(g.lock);
    due = g.invalid.erase(window) > 0;
  }
  // Sent without the lock, because the window's paint handler will normally call BeginPaint, which
  // takes it. The mark is already cleared, so the posted message does not paint again.
  if (due) windows::SendMessage(window, windows::WM_PAINT, 0, 0);
  return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  auto* d = Dc(dc);
  // The failure value cannot be mistaken for an old colour made by RGB, whose top byte is zero.
  return d ? std::exchange(d->text, color) : 0xFFFFFFFF;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  auto* d = Dc(dc);
  return d ? std::exchange(d->back, color) : 0xFFFFFFFF;
}

int SetBkMode(HDC dc, int mode) {
  auto* d = Dc(dc);
  return d ? std::exchange(d->bkMode, mode) : 0;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto* d = Dc(dc);
  // The brush has to be a real handle: a colour index cast to HBRUSH is not in the set and gives 0
  // with nothing recorded.
  auto* b = Object(brush);
  if (!d || !rect || !b) return 0;
  Record(*d, "fill " + Box(*rect) + " " + Hex(b->color));
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto* d = Dc(dc);
  auto* b = Object(brush);
  if (!d || !rect || !b) return 0;
  Record(*d, "frame " + Box(*rect) + " " + Hex(b->color));
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  auto* d = Dc(dc);
  if (!d) return 0;
  // Without a selected pen or brush the outline is black and the inside white; a PS_NULL pen or a
  // hollow brush is recorded as "none".
  std::string pen = d->pen && d->pen->style == PS_NULL ? "none" : Hex(d->pen ? d->pen->color : 0);
  std::string brush = d->brush && d->brush->style ? "none" : Hex(d->brush ? d->brush->color : 0xFFFFFF);
  Record(*d, "rectangle " + Box(RECT{left, top, right, bottom}) + " pen=" + pen + " brush=" + brush);
  return 1;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  auto* d = Dc(dc);
  if (!d || !rect) return 0;
  Record(*d, "focus " + Box(*rect));
  return 1;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int length) {
  auto* d = Dc(dc);
  if (!d || !text) return 0;
  Record(*d, "text " + std::to_string(x) + "," + std::to_string(y) + " " + Quoted(TextOf(text, length)) + " " +
                 TextWords(*d));
  return 1;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length, const int*) {
  auto* d = Dc(dc);
  if (!d) return 0;
  // The background line comes before the text line, in the order the two are painted. With empty
  // text the fill alone still counts as success.
  if ((options & ETO_OPAQUE) && rect) Record(*d, "fill " + Box(*rect) + " " + Hex(d->back));
  if (!text || !length) return 1;
  return TextOutA(dc, x, y, text, static_cast<int>(length));
}

// Counts lines and the longest one in bytes, then either sizes the rectangle or records the call.
// With the system font, "Name\r\nAge" gives 2 lines and a longest line of 4, so it is 24 wide and
// 26 high. Lines end only at a newline; the rectangle's width does not wrap them.
int DrawTextA(HDC dc, const char* text, int length, RECT* rect, UINT format) {
  auto* d = Dc(dc);
  if (!d || !rect) return 0;
  std::string shown = format & DT_NOPREFIX ? std::string(TextOf(text, length)) : WithoutPrefixes(TextOf(text, length));
  const LOGFONTA& font = FontOf(*d);
  int lines = 1;
  size_t widest = 0, at = 0;
  while (true) {
    // With DT_SINGLELINE no newline is looked for, so the whole text is one line.
    size_t end = format & DT_SINGLELINE ? std::string::npos : shown.find('\n', at);
    std::string_view line = std::string_view(shown).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The carriage return of a "\r\n" pair must not count towards the width.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    widest = std::max(widest, line.size());
    if (end == std::string::npos) break;
    ++lines;
    at = end + 1;
  }
  int height = lines * CharHeight(font);
  // Measuring moves only the right and bottom edges and returns before anything is recorded.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + static_cast<LONG>(widest) * CharWidth(font);
    rect->bottom = rect->top + height;
    return height;
  }
  char flags[16];
  // At most "0x" and eight digits, which fit the buffer.
  std::snprintf(flags, sizeof flags, "0x%X", format);
  Record(*d, "drawtext " + Box(*rect) + " " + Quoted(shown) + " " + TextWords(*d) + " format=" + flags);
  return height;
}

BOOL DrawIcon(HDC dc, int x, int y, const void* icon) {
  auto* d = Dc(dc);
  auto image = ui::ImageOf(icon);
  // An icon that ImageOf does not find is refused, so the image id below can be relied on.
  if (!d || !image) return 0;
  Record(*d, "icon " + std::to_string(x) + "," + std::to_string(y) + " #" + std::to_string(image->id));
  return 1;
}

BOOL BitBlt(HDC dc, int x, int y, int cx, int cy, HDC source, int sx, int sy, DWORD) {
  auto* d = Dc(dc);
  // The source only has to be a live context. Its contents are not copied, so the record names
  // just the target box and the source corner.
  if (!d || !Dc(source)) return 0;
  Record(*d, "blt " + Box(RECT{x, y, x + cx, y + cy}) + " from " + std::to_string(sx) + "," + std::to_string(sy));
  return 1;
}

BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size) {
  auto* d = Dc(dc);
  if (!d || !size || (length > 0 && !text)) return 0;
  const LOGFONTA& font = FontOf(*d);
  // Each byte counts, "&" and newlines included, and a negative length counts as zero. Five
  // characters in the system font measure 30 by 13.
  size->cx = static_cast<LONG>(std::max(0, length)) * CharWidth(font);
  size->cy = CharHeight(font);
  return 1;
}

namespace ui {
// Returns a copy made under the lock, so a later paint does not change what the caller holds.
std::vector<std::string> LastPaint(HWND window) {
  auto& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  auto it = g.lastPaint.find(window);
  return it == g.lastPaint.end() ? std::vector<std::string>{} : it->second;
}
}  // namespace ui

}  // namespace qk
