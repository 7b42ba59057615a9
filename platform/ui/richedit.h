// The rich edit control ("RichEdit"), registered when a program loads
// RICHED32.DLL: text in runs of face, size (twips), bold, italic and colour
// (or the automatic colour). A format set at the insertion point applies
// to the text inserted there next.
#pragma once
#include <cstdint>

#include "platform/ui/controls.h"

namespace qk {

using COLORREF = DWORD;

enum : UINT {
  EM_SCROLLCARET = 0x00B7,
  EM_EXGETSEL = 0x0434,
  EM_EXSETSEL = 0x0437,
  EM_GETCHARFORMAT = 0x043A,
  EM_GETSELTEXT = 0x043E,
  EM_SETCHARFORMAT = 0x0444,
  EM_SETEVENTMASK = 0x0445,
  EM_STREAMOUT = 0x044A,
  EM_GETTEXTRANGE = 0x044B,
  EM_FINDTEXTEX = 0x044F,
  WM_COPY = 0x0301,
};
enum : DWORD { CFM_BOLD = 0x1, CFM_ITALIC = 0x2, CFM_FACE = 0x20000000, CFM_COLOR = 0x40000000, CFM_SIZE = 0x80000000 };
enum : DWORD { CFE_BOLD = 0x1, CFE_ITALIC = 0x2, CFE_AUTOCOLOR = 0x40000000 };
enum : WPARAM { SCF_SELECTION = 0x1, SCF_ALL = 0x4 };
enum : DWORD { ENM_SELCHANGE = 0x00080000 };
enum : UINT { EN_SELCHANGE = 0x0702 };
enum : WPARAM { SF_TEXT = 0x1, SF_RTF = 0x2 };
enum : WPARAM { FR_DOWN = 0x1, FR_WHOLEWORD = 0x2, FR_MATCHCASE = 0x4 };

struct CHARFORMATA {
  UINT cbSize = sizeof(CHARFORMATA);
  DWORD dwMask = 0;
  DWORD dwEffects = 0;
  LONG yHeight = 0;  // twips
  LONG yOffset = 0;
  COLORREF crTextColor = 0;  // 0x00BBGGRR
  BYTE bCharSet = 0;
  BYTE bPitchAndFamily = 0;
  char szFaceName[32] = {};
};

struct CHARRANGE {
  LONG cpMin = 0;
  LONG cpMax = 0;
};

struct TEXTRANGEA {
  CHARRANGE chrg;
  char* lpstrText = nullptr;
};

struct FINDTEXTEXA {
  CHARRANGE chrg;
  const char* lpstrText = nullptr;
  CHARRANGE chrgText;
};

struct SELCHANGE {
  NMHDR nmhdr;
  CHARRANGE chrg;
  WORD seltyp = 0;
};

using EDITSTREAMCALLBACK = DWORD (*)(std::uintptr_t cookie, BYTE* buffer, LONG bytes, LONG* written);
struct EDITSTREAM {
  std::uintptr_t dwCookie = 0;
  DWORD dwError = 0;
  EDITSTREAMCALLBACK pfnCallback = nullptr;
};

namespace ui {
// Registers the "RichEdit" class: RICHED32.DLL's load hook, which the
// dialogs set up with their classes.
void RegisterRichEditClass();
}  // namespace ui

}  // namespace qk
