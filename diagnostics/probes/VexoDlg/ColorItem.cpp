/*
 * Gives owner-drawn list items a fixed height and paints them. Painting goes from back to front:
 * the row's background, then the swatch or the word in an inset rectangle, then the focus frame
 * over the whole row. No state is kept between calls; the GDI objects created for an item are
 * deleted before the call returns.
 */
#include "diagnostics/probes/VexoDlg/ColorItem.h"

#include <cstring>

#include "diagnostics/probes/VexoDlg/Settings.h"

namespace vexo {

using namespace qk;

namespace {
constexpr UINT kItemHeight = 16;
constexpr int kInset = 2;
}  // namespace

void MeasureColorItem(MEASUREITEMSTRUCT* item) { item->itemHeight = kItemHeight; }

void DrawColorItem(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  bool selected = (item.itemState & ODS_SELECTED) != 0;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  windows::RECT inner{item.rcItem.left + kInset, item.rcItem.top + kInset, item.rcItem.right - kInset,
                      item.rcItem.bottom - kInset};
  auto color = static_cast<COLORREF>(item.itemData);
  if (color == kDefaultColor) {
    LOGFONTA face;
    // A negative height asks for the character height without internal leading; a 16-pixel row
    // gives 16 - 2 * 2 = 12, so -12.
    face.lfHeight = -(inner.bottom - inner.top);
    face.lfWeight = FW_NORMAL;
    std::strcpy(face.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&face);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextA(dc, "Default", -1, &inner, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // The font must be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(font);
  } else {
    HBRUSH fill = CreateSolidBrush(color);
    FillRect(dc, &inner, fill);
    DeleteObject(fill);
    HBRUSH black = CreateSolidBrush(0);
    FrameRect(dc, &inner, black);
    DeleteObject(black);
  }
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
}

}  // namespace vexo
