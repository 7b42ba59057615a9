// The member's clipboard: text (CF_TEXT) kept in <machine root>/clipboard.txt,
// so every process of the member shares it, with the platform's calls and
// the movable memory blocks they hand over.
#pragma once
#include <cstddef>

#include "platform/windows/window.h"

namespace qk {

struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;

enum : UINT { GMEM_FIXED = 0x0, GMEM_MOVEABLE = 0x2, GMEM_ZEROINIT = 0x40, GHND = 0x42 };
enum : UINT { CF_TEXT = 1 };

// A block of memory by handle; null with 8 when it cannot be had.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
std::size_t GlobalSize(HGLOBAL block);
// Null when freed, else the handle (6 set).
HGLOBAL GlobalFree(HGLOBAL block);

namespace windows {

// One opener at a time in the process: a second fails with 5.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Needs the clipboard open (else 1418); empties the member's clipboard.
BOOL EmptyClipboard();
// CF_TEXT only: the block's text up to its terminator becomes the member's
// clipboard text; the clipboard takes the block. Null on failure.
HGLOBAL SetClipboardData(UINT format, HGLOBAL block);
// A block with the text, owned by the clipboard until it is closed; null
// when there is none.
HGLOBAL GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

}  // namespace windows
}  // namespace qk
