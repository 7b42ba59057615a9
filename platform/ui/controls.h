// The standard controls, headless: child windows of the classes "Button",
// "Static", "Edit", "ListBox", "ComboBox", "SysListView32",
// "msctls_progress32" and "msctls_updown32", whose procedures keep their state and answer their
// messages on the thread that owns them. Every call of the layer that reads
// or changes a control sends it a message, so a worker's call waits for
// the owner, which serves it in whatever loop it runs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/windows/window_state.h"

namespace qk {

using windows::HWND;
using windows::LPARAM;
using windows::LRESULT;
using windows::WPARAM;

// Button styles (the low four bits are the type).
enum : DWORD {
  BS_PUSHBUTTON = 0x0,
  BS_DEFPUSHBUTTON = 0x1,
  BS_CHECKBOX = 0x2,
  BS_AUTOCHECKBOX = 0x3,
  BS_RADIOBUTTON = 0x4,
  BS_3STATE = 0x5,
  BS_AUTO3STATE = 0x6,
  BS_GROUPBOX = 0x7,
  BS_AUTORADIOBUTTON = 0x9,
  BS_OWNERDRAW = 0xB,
  BS_TYPEMASK = 0xF,
  BS_ICON = 0x40,
  BS_BITMAP = 0x80,
};
// Static styles.
enum : DWORD {
  SS_LEFT = 0x0,
  SS_CENTER = 0x1,
  SS_RIGHT = 0x2,
  SS_ICON = 0x3,
  SS_BLACKRECT = 0x4,
  SS_SIMPLE = 0xB,
  SS_LEFTNOWORDWRAP = 0xC,
  SS_BITMAP = 0xE,
  SS_ETCHEDHORZ = 0x10,
  SS_TYPEMASK = 0x1F,
  SS_NOPREFIX = 0x80,
};
// Edit styles.
enum : DWORD {
  ES_LEFT = 0x0,
  ES_MULTILINE = 0x4,
  ES_UPPERCASE = 0x8,
  ES_LOWERCASE = 0x10,
  ES_PASSWORD = 0x20,
  ES_AUTOVSCROLL = 0x40,
  ES_AUTOHSCROLL = 0x80,
  ES_NOHIDESEL = 0x100,
  ES_READONLY = 0x800,
  ES_WANTRETURN = 0x1000,
  ES_NUMBER = 0x2000,
};
// List box styles.
enum : DWORD {
  LBS_NOTIFY = 0x1,
  LBS_SORT = 0x2,
  LBS_MULTIPLESEL = 0x8,
  LBS_OWNERDRAWFIXED = 0x10,
  LBS_HASSTRINGS = 0x40,
  LBS_NOINTEGRALHEIGHT = 0x100,
  LBS_EXTENDEDSEL = 0x800,
  LBS_STANDARD = 0x00A00003,
};
// Combo box styles.
enum : DWORD {
  CBS_SIMPLE = 0x1,
  CBS_DROPDOWN = 0x2,
  CBS_DROPDOWNLIST = 0x3,
  CBS_OWNERDRAWFIXED = 0x10,
  CBS_AUTOHSCROLL = 0x40,
  CBS_SORT = 0x100,
  CBS_HASSTRINGS = 0x200,
};
// Up-down styles.
enum : DWORD { UDS_WRAP = 0x1, UDS_SETBUDDYINT = 0x2, UDS_ALIGNRIGHT = 0x4, UDS_ARROWKEYS = 0x20 };

enum : UINT {
  BM_GETCHECK = 0x00F0,
  BM_SETCHECK = 0x00F1,
  BM_GETSTATE = 0x00F2,
  BM_SETSTATE = 0x00F3,
  BM_SETSTYLE = 0x00F4,
  BM_CLICK = 0x00F5,
  BM_GETIMAGE = 0x00F6,
  BM_SETIMAGE = 0x00F7,

  EM_GETSEL = 0x00B0,
  EM_SETSEL = 0x00B1,
  EM_REPLACESEL = 0x00C2,
  EM_LIMITTEXT = 0x00C5,
  EM_SETREADONLY = 0x00CF,

  STM_SETICON = 0x0170,
  STM_GETICON = 0x0171,
  STM_SETIMAGE = 0x0172,
  STM_GETIMAGE = 0x0173,

  LB_ADDSTRING = 0x0180,
  LB_INSERTSTRING = 0x0181,
  LB_DELETESTRING = 0x0182,
  LB_RESETCONTENT = 0x0184,
  LB_SETSEL = 0x0185,
  LB_SETCURSEL = 0x0186,
  LB_GETSEL = 0x0187,
  LB_GETCURSEL = 0x0188,
  LB_GETTEXT = 0x0189,
  LB_GETTEXTLEN = 0x018A,
  LB_GETCOUNT = 0x018B,
  LB_GETSELCOUNT = 0x0190,
  LB_GETSELITEMS = 0x0191,
  LB_GETITEMDATA = 0x0199,
  LB_SETITEMDATA = 0x019A,
  LB_FINDSTRINGEXACT = 0x01A2,

  CB_GETEDITSEL = 0x0140,
  CB_LIMITTEXT = 0x0141,
  CB_ADDSTRING = 0x0143,
  CB_DELETESTRING = 0x0144,
  CB_GETCOUNT = 0x0146,
  CB_GETCURSEL = 0x0147,
  CB_GETLBTEXT = 0x0148,
  CB_GETLBTEXTLEN = 0x0149,
  CB_INSERTSTRING = 0x014A,
  CB_RESETCONTENT = 0x014B,
  CB_SETCURSEL = 0x014E,
  CB_GETITEMDATA = 0x0150,
  CB_SETITEMDATA = 0x0151,
  CB_FINDSTRINGEXACT = 0x0158,

  PBM_SETRANGE = 0x0401,
  PBM_SETPOS = 0x0402,
  PBM_DELTAPOS = 0x0403,
  PBM_SETSTEP = 0x0404,
  PBM_STEPIT = 0x0405,
  PBM_GETPOS = 0x0408,

  UDM_SETRANGE = 0x0465,
  UDM_GETRANGE = 0x0466,
  UDM_SETPOS = 0x0467,
  UDM_GETPOS = 0x0468,
  UDM_SETBUDDY = 0x0469,
  UDM_GETBUDDY = 0x046A,
};

// List views ("SysListView32"), report view.
enum : DWORD {
  LVS_REPORT = 0x1,
  LVS_SINGLESEL = 0x4,
  LVS_SHOWSELALWAYS = 0x8,
  LVS_SORTASCENDING = 0x10,
  LVS_NOCOLUMNHEADER = 0x4000,
};
enum : UINT {
  LVM_SETIMAGELIST = 0x1003,
  LVM_GETITEMCOUNT = 0x1004,
  LVM_GETITEMA = 0x1005,
  LVM_SETITEMA = 0x1006,
  LVM_INSERTITEMA = 0x1007,
  LVM_DELETEITEM = 0x1008,
  LVM_DELETEALLITEMS = 0x1009,
  LVM_GETNEXTITEM = 0x100C,
  LVM_ENSUREVISIBLE = 0x1013,
  LVM_INSERTCOLUMNA = 0x101B,
  LVM_DELETECOLUMN = 0x101C,
  LVM_SETCOLUMNWIDTH = 0x101E,
  LVM_SETITEMSTATE = 0x102B,
  LVM_GETITEMSTATE = 0x102C,
  LVM_GETITEMTEXTA = 0x102D,
  LVM_SETITEMTEXTA = 0x102E,
  LVM_SETITEMCOUNT = 0x102F,
  LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036,
};
enum : UINT { LVIF_TEXT = 0x1, LVIF_IMAGE = 0x2, LVIF_PARAM = 0x4, LVIF_STATE = 0x8 };
enum : UINT { LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2 };
enum : UINT { LVNI_ALL = 0x0, LVNI_FOCUSED = 0x1, LVNI_SELECTED = 0x2 };
enum : UINT { LVCF_FMT = 0x1, LVCF_WIDTH = 0x2, LVCF_TEXT = 0x4, LVCF_SUBITEM = 0x8 };
// WM_NOTIFY codes.
enum : UINT {
  NM_CLICK = static_cast<UINT>(-2),
  NM_DBLCLK = static_cast<UINT>(-3),
  NM_SETFOCUS = static_cast<UINT>(-7),
  LVN_ITEMCHANGED = static_cast<UINT>(-101),
};

struct LVITEMA {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
};

struct LVCOLUMNA {
  UINT mask = 0;
  int fmt = 0;
  int cx = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iSubItem = 0;
};

// Notification codes (the high word of WM_COMMAND's wParam).
enum : WORD {
  BN_CLICKED = 0,
  BN_DOUBLECLICKED = 5,
  LBN_SELCHANGE = 1,
  LBN_DBLCLK = 2,
  LBN_SELCANCEL = 3,
  CBN_SELCHANGE = 1,
  CBN_DBLCLK = 2,
  CBN_EDITCHANGE = 5,
  EN_SETFOCUS = 0x0100,
  EN_KILLFOCUS = 0x0200,
  EN_CHANGE = 0x0300,
};
enum : UINT { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2 };
// Errors of the list and combo boxes.
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT CB_ERR = -1;

// The header of every WM_NOTIFY.
struct NMHDR {
  HWND hwndFrom = nullptr;
  std::uintptr_t idFrom = 0;
  UINT code = 0;
};

// A list view's notice of an item.
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  windows::POINT ptAction;
  LPARAM lParam = 0;
};

namespace ui {

// Registers the control classes once (the layer does it before its first
// dialog).
void EnsureControlClasses();

// What a person does to a control, through its own procedure on the owning
// thread. Each fails (false, last error 5) on a control that is disabled or
// hidden, or whose dialog is, as a person could not use it either, and on
// a control that does not take the action; 87 for an item it lacks.
enum class UserInputKind { Type, Click, DoubleClick, Select, SelectIndex };
bool SendUserInput(HWND control, UserInputKind kind, std::string_view text = {}, int index = -1);

// A control's items (list and combo boxes), as it answers them.
std::vector<std::string> ControlItems(HWND control);

}  // namespace ui
}  // namespace qk
