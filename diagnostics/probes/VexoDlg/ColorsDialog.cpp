/*
 * Runs a modal dialog on copies of the two colours and writes them back only after OK. The lists
 * hold the current choice while the dialog is open: a new selection repaints its sample, and the
 * sample's colour request reads the list again. OK copies both selections into the ColorsDialog
 * object, from which ChooseColors updates the settings and their dirty bits.
 */
#include "diagnostics/probes/VexoDlg/ColorsDialog.h"

#include <cstdio>

#include "diagnostics/probes/VexoDlg/ColorItem.h"
#include "diagnostics/probes/VexoDlg/resource.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox.h"

namespace vexo {

using namespace qk;
using namespace qk::windows;

namespace {

// A current colour that is not in kColorTable leaves the list without a selection; ChosenColor
// then falls back to the old colour, so OK does not change it.
void FillColorList(HWND dialog, int id, COLORREF current) {
  HWND list = GetDlgItem(dialog, id);
  for (COLORREF color : kColorTable) {
    char name[16];
    if (color == kDefaultColor)
      std::snprintf(name, sizeof name, "Default");
    else
      std::snprintf(name, sizeof name, "0x%06X", static_cast<unsigned>(color));
    LRESULT at = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // The colour is stored as item data at the index the list returned, as a sorted list may not
    // append; drawing and ChosenColor both read it from there.
    SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(color));
    if (color == current) SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
}

COLORREF ChosenColor(HWND dialog, int id, COLORREF otherwise) {
  LRESULT at = SendMessage(GetDlgItem(dialog, id), LB_GETCURSEL, 0, 0);
  if (at == LB_ERR) return otherwise;
  return static_cast<COLORREF>(SendMessage(GetDlgItem(dialog, id), LB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

struct ColorsDialog {
  DisplaySettings& display;
  COLORREF output, command;
  HFONT font = nullptr;

  // The list a sample shows, and the colour it starts at.
  static int ListOf(int sample) { return sample == IDC_OUTPUT_SAMPLE ? IDC_OUTPUT_COLORS : IDC_COMMAND_COLORS; }
  COLORREF Current(int list) const { return list == IDC_OUTPUT_COLORS ? output : command; }

  INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_MEASUREITEM: MeasureColorItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)); return TRUE;
      case WM_DRAWITEM: DrawColorItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
      case WM_INITDIALOG: {
        FillColorList(dialog, IDC_OUTPUT_COLORS, output);
        FillColorList(dialog, IDC_COMMAND_COLORS, command);
        LOGFONTA face = DisplayLogFont(display);
        // The samples use this font without owning it, so it is kept in the object until
        // WM_DESTROY.
        font = CreateFontIndirectA(&face);
        for (int sample : {IDC_OUTPUT_SAMPLE, IDC_COMMAND_SAMPLE})
          SendMessage(GetDlgItem(dialog, sample), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        return TRUE;
      }
      case WM_CTLCOLORSTATIC: {
        int sample = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (sample != IDC_OUTPUT_SAMPLE && sample != IDC_COMMAND_SAMPLE) return FALSE;
        int list = ListOf(sample);
        COLORREF color = ChosenColor(dialog, list, Current(list));
        auto dc = reinterpret_cast<HDC>(wParam);
        // The default colour is a marker, not a colour to paint with, so it is replaced by the
        // system's text colour.
        SetTextColor(dc, color == kDefaultColor ? GetSysColor(COLOR_WINDOWTEXT) : color);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        // The answer is the background brush for the control; a system colour brush belongs to the
        // system and must not be deleted.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
      }
      case WM_COMMAND: {
        int id = LOWORD(wParam);
        if ((id == IDC_OUTPUT_COLORS || id == IDC_COMMAND_COLORS) && HIWORD(wParam) == LBN_SELCHANGE) {
          InvalidateRect(GetDlgItem(dialog, id == IDC_OUTPUT_COLORS ? IDC_OUTPUT_SAMPLE : IDC_COMMAND_SAMPLE),
                         nullptr, TRUE);
          return TRUE;
        }
        if (id == IDOK) {
          output = ChosenColor(dialog, IDC_OUTPUT_COLORS, output);
          command = ChosenColor(dialog, IDC_COMMAND_COLORS, command);
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        return FALSE;
      }
      case WM_DESTROY:
        DeleteObject(font);
        font = nullptr;
        return TRUE;
    }
    return FALSE;
  }
};

}  // namespace

LOGFONTA DisplayLogFont(const DisplaySettings& display) {
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  LOGFONTA font;
  // Adding 36, half of 72, rounds to the nearest pixel: 10 points at 96 dpi give 996 / 72 = 13, so
  // -13. The cast comes before the minus because the sum is unsigned.
  font.lfHeight = -static_cast<LONG>((display.height * static_cast<DWORD>(dpi) + 36) / 72);
  font.lfWeight = display.bold ? FW_BOLD : FW_NORMAL;
  font.lfItalic = display.italic ? 1 : 0;
  std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", display.face.c_str());
  return font;
}

bool ChooseColors(HINSTANCE instance, HWND owner, DisplaySettings& display) {
  ColorsDialog colors{display, display.output, display.command};
  DLGPROC proc = [&colors](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return colors.Handle(dialog, message, wParam, lParam);
  };
  if (DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_COLORS), owner, proc, 0) != IDOK) return false;
  // The comparisons have to come before the assignments below, or no change would be seen.
  if (colors.output != display.output) display.dirty |= kDirtyOutput;
  if (colors.command != display.command) display.dirty |= kDirtyCommand;
  display.output = colors.output;
  display.command = colors.command;
  return true;
}

}  // namespace vexo
