// The common dialogs, built from the layer's own templates and run as any
// dialog of the layer (played by the user of platform/ui/dialog.h and
// journalled): the file Open and Save As dialogs, the folder browser, the
// font chooser and the modeless Find dialog. Files and folders are the
// member's (platform/files).
//
// The file dialogs carry the controls under their usual ids: file name
// edit 1152 (edt1) with its label 1090 (stc3), file list 1120 (lst1), type
// list 1136 (cmb1) with its label 1089 (stc2), folder list 1121 (lst2),
// drive list 1137 (cmb2), read-only box 1040, network button 1037. The
// folder list shows the current folder's components ("c:\", "pelmor",
// "sub"), then its subfolders; a double click opens an entry. A program
// template replaces the standard controls in the old style and is added
// below them, as a child dialog whose procedure is the hook, with
// OFN_EXPLORER. An old-style hook sees every message first (WM_INITDIALOG
// once the lists are filled), LBSELCHSTRING for each selection change in
// the lists and FILEOKSTRING before a name is accepted.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"

namespace qk {

using windows::UINT_PTR;
// A hook or the Find dialog's hook: nonzero when it handled the message.
using LPOFNHOOKPROC = std::function<UINT_PTR(HWND, UINT, WPARAM, LPARAM)>;

enum : DWORD {
  OFN_READONLY = 0x1,
  OFN_OVERWRITEPROMPT = 0x2,
  OFN_HIDEREADONLY = 0x4,
  OFN_NOCHANGEDIR = 0x8,
  OFN_SHOWHELP = 0x10,
  OFN_ENABLEHOOK = 0x20,
  OFN_ENABLETEMPLATE = 0x40,
  OFN_NOVALIDATE = 0x100,
  OFN_PATHMUSTEXIST = 0x800,
  OFN_FILEMUSTEXIST = 0x1000,
  OFN_CREATEPROMPT = 0x2000,
  OFN_NONETWORKBUTTON = 0x20000,
  OFN_EXPLORER = 0x80000,
  OFN_NODEREFERENCELINKS = 0x100000,
  OFN_LONGNAMES = 0x200000,
};

// The controls of the common dialogs.
enum : int {
  chx1 = 1040, chx2 = 1041, psh14 = 1037, pshHelp = 1038,
  stc2 = 1089, stc3 = 1090, stc4 = 1091, stc5 = 1092,
  lst1 = 1120, lst2 = 1121,
  cmb1 = 1136, cmb2 = 1137, cmb3 = 1138,
  edt1 = 1152,
  rad1 = 1056, rad2 = 1057,
};

struct OPENFILENAMEA {
  DWORD lStructSize = 0;
  HWND hwndOwner = nullptr;
  HINSTANCE hInstance = nullptr;
  // Pairs of name and pattern(s) ("Text\0*.txt\0All\0*.*\0\0"); several
  // patterns are separated by ';'.
  const char* lpstrFilter = nullptr;
  char* lpstrCustomFilter = nullptr;
  DWORD nMaxCustFilter = 0;
  DWORD nFilterIndex = 0;  // 1-based, in and out
  char* lpstrFile = nullptr;  // the initial name in, the full path out
  DWORD nMaxFile = 0;
  char* lpstrFileTitle = nullptr;  // the name without its folder, out
  DWORD nMaxFileTitle = 0;
  const char* lpstrInitialDir = nullptr;
  const char* lpstrTitle = nullptr;
  DWORD Flags = 0;
  WORD nFileOffset = 0;
  WORD nFileExtension = 0;
  const char* lpstrDefExt = nullptr;
  LPARAM lCustData = 0;
  LPOFNHOOKPROC lpfnHook{};
  const char* lpTemplateName = nullptr;  // MAKEINTRESOURCEA(id) of hInstance
};

// Explorer-style notices to the template's child dialog (WM_NOTIFY with an
// OFNOTIFYA); a nonzero DWL_MSGRESULT on CDN_FILEOK refuses the name.
enum : UINT {
  CDN_INITDONE = static_cast<UINT>(-601),
  CDN_SELCHANGE = static_cast<UINT>(-602),
  CDN_FOLDERCHANGE = static_cast<UINT>(-603),
  CDN_FILEOK = static_cast<UINT>(-606),
};
struct OFNOTIFYA {
  NMHDR hdr;
  OPENFILENAMEA* lpOFN = nullptr;
  char* pszFile = nullptr;
};

// Registered messages for old-style hooks.
inline constexpr const char* LBSELCHSTRING = "commdlg_LBSelChangedNotify";
inline constexpr const char* FILEOKSTRING = "commdlg_FileNameOK";
inline constexpr const char* FINDMSGSTRING = "commdlg_FindReplace";
// LBSELCHSTRING: wParam the list's id, lParam MAKELPARAM(index, code).
enum : WORD { CD_LBSELNOITEMS = static_cast<WORD>(-1), CD_LBSELCHANGE = 0, CD_LBSELSUB = 1, CD_LBSELADD = 2 };

// CommDlgExtendedError's answers.
enum : DWORD {
  CDERR_STRUCTSIZE = 0x0001,
  CDERR_FINDRESFAILURE = 0x0006,
  CDERR_NOHOOK = 0x000B,
  FNERR_BUFFERTOOSMALL = 0x3003,
  FRERR_BUFFERLENGTHZERO = 0x4001,
};

// TRUE with the chosen path; FALSE when cancelled (CommDlgExtendedError 0)
// or on failure (its error). A buffer too small for the path gets the size
// needed in its first two bytes (FNERR_BUFFERTOOSMALL).
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);
DWORD CommDlgExtendedError();

// The folder browser. An item list is a folder path in a block of
// CoTaskMemAlloc (freed with CoTaskMemFree).
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
enum : UINT { BIF_RETURNONLYFSDIRS = 0x1, BIF_DONTGOBELOWDOMAIN = 0x2, BIF_STATUSTEXT = 0x4 };
// The browser's callback: BFFM_INITIALIZED, then BFFM_SELCHANGED with the
// selection's item list; it may send BFFM_SETSELECTIONA (wParam TRUE, lParam
// a path) to the browser.
enum : UINT { BFFM_INITIALIZED = 1, BFFM_SELCHANGED = 2, BFFM_SETSELECTIONA = 0x0400 + 102 };
using BFFCALLBACK = std::function<int(HWND, UINT, LPARAM lParam, LPARAM data)>;
struct BROWSEINFOA {
  HWND hwndOwner = nullptr;
  LPCITEMIDLIST pidlRoot = nullptr;
  char* pszDisplayName = nullptr;  // the chosen folder's name, out (260)
  const char* lpszTitle = nullptr;
  UINT ulFlags = 0;
  BFFCALLBACK lpfn{};
  LPARAM lParam = 0;
  int iImage = 0;
};
// The chosen folder, or null when cancelled.
LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info);
// Copies the folder path (260 characters at most); FALSE for a list that
// is no folder.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, char* path);

// Fonts (LOGFONTA: platform/ui/gdi.h).
enum : DWORD {
  CF_SCREENFONTS = 0x1,
  CF_PRINTERFONTS = 0x2,
  CF_SHOWHELP = 0x4,
  CF_ENABLEHOOK = 0x8,
  CF_INITTOLOGFONTSTRUCT = 0x40,
  CF_EFFECTS = 0x100,
  CF_NOSIMULATIONS = 0x1000,
  CF_LIMITSIZE = 0x2000,
  CF_FORCEFONTEXIST = 0x10000,
};
struct CHOOSEFONTA {
  DWORD lStructSize = 0;
  HWND hwndOwner = nullptr;
  void* hDC = nullptr;
  LOGFONTA* lpLogFont = nullptr;  // in with CF_INITTOLOGFONTSTRUCT, out
  int iPointSize = 0;             // tenths of a point, out
  DWORD Flags = 0;
  DWORD rgbColors = 0;
  LPARAM lCustData = 0;
  LPOFNHOOKPROC lpfnHook{};
  const char* lpTemplateName = nullptr;
  HINSTANCE hInstance = nullptr;
  char* lpszStyle = nullptr;
  WORD nFontType = 0;
  int nSizeMin = 0;
  int nSizeMax = 0;
};
// The faces the member has, as the font dialog lists them.
const std::vector<std::string>& ScreenFontFaces();
BOOL ChooseFontA(CHOOSEFONTA* font);

// The modeless Find dialog: edit 1152, whole word 1040, match case 1041,
// up 1056 / down 1057, Find Next (IDOK), Cancel. Each Find Next, and its
// end, sends FINDMSGSTRING to the owner with the FINDREPLACEA, whose Flags
// then hold FR_FINDNEXT (or FR_DIALOGTERM) and the options chosen.
enum : DWORD {
  FR_FINDNEXT = 0x8,
  FR_REPLACE = 0x10,
  FR_REPLACEALL = 0x20,
  FR_DIALOGTERM = 0x40,
  FR_SHOWHELP = 0x80,
  FR_NOUPDOWN = 0x400,
  FR_NOMATCHCASE = 0x800,
  FR_NOWHOLEWORD = 0x1000,
  FR_HIDEUPDOWN = 0x4000,
  FR_HIDEMATCHCASE = 0x8000,
  FR_HIDEWHOLEWORD = 0x10000,
};
struct FINDREPLACEA {
  DWORD lStructSize = 0;
  HWND hwndOwner = nullptr;
  HINSTANCE hInstance = nullptr;
  DWORD Flags = 0;  // FR_DOWN, FR_MATCHCASE, FR_WHOLEWORD (platform/ui/richedit.h) and the ones above
  char* lpstrFindWhat = nullptr;
  char* lpstrReplaceWith = nullptr;
  WORD wFindWhatLen = 0;
  WORD wReplaceWithLen = 0;
  LPARAM lCustData = 0;
  LPOFNHOOKPROC lpfnHook{};
  const char* lpTemplateName = nullptr;
};
// The dialog, or null (CommDlgExtendedError). The structure must live as
// long as the dialog.
HWND FindTextA(FINDREPLACEA* find);

namespace ui {
// What the player's file, filter, folder, font and find actions do on a
// common dialog; false with 1421 when the dialog is none of the kind.
bool ChooseFile(HWND dialog, std::string_view path);
bool ChooseFilter(HWND dialog, int index);  // 1-based
bool OpenFolder(HWND dialog, std::string_view path);
bool ChooseFont(HWND dialog, std::string_view face, int points, bool bold, bool italic);
bool FillFind(HWND dialog, std::string_view text, bool matchCase, bool wholeWord);
}  // namespace ui

}  // namespace qk
