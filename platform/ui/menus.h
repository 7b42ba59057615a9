// Menus, headless: menu objects (from resources or built in code) with
// items' texts, ids and states, a window's menu and system menu, and popup
// menus that the user (a test, a script "popup" block, else nobody)
// chooses from. A chosen item sends WM_COMMAND to the window (WM_SYSCOMMAND
// from the system menu); greyed items cannot be chosen. Each popup shown is
// journalled (kind "menu": its items and states, the choice).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/resources.h"

namespace qk {

struct HMENU__;
using HMENU = HMENU__*;

enum : UINT { MF_BYCOMMAND = 0x0, MF_STRING = 0x0, MF_UNCHECKED = 0x0, MF_BYPOSITION = 0x400 };
enum : UINT { TPM_LEFTALIGN = 0x0, TPM_RIGHTBUTTON = 0x2, TPM_RETURNCMD = 0x100 };
enum : UINT { SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120 };

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// A menu resource along the module search order; null with 1814.
HMENU LoadMenuA(HINSTANCE instance, const char* name);
// MF_POPUP: item is the submenu's handle. MF_SEPARATOR: no text.
BOOL AppendMenuA(HMENU menu, UINT flags, std::uintptr_t item, const char* text);
HMENU GetMenu(HWND window);
BOOL SetMenu(HWND window, HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
// The item's MF_ state flags; 0xFFFFFFFF when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The previous check (MF_CHECKED or 0), or 0xFFFFFFFF for no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// The previous state (MF_GRAYED, MF_DISABLED or 0), or -1 for no such item.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
// The window's system menu (Restore, Move, Size, Minimize, Maximize, Close).
HMENU GetSystemMenu(HWND window, BOOL revert);
// Shows the popup: the user's choice goes to owner as WM_COMMAND, or is the
// answer with TPM_RETURNCMD; 0 when nothing is chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const void* rect);

namespace ui {

// A person chooses an item of the window's menu (its submenus searched) or
// system menu: false with 5 for a greyed or disabled item, 1421 for none.
bool ChooseMenuItem(HWND window, UINT id);
bool ChooseSystemMenuItem(HWND window, UINT id);

// A test's chooser for popups, process-wide: the id chosen, or nothing to
// pass the popup on to the script.
using PopupUser = std::function<std::optional<UINT>(HMENU menu, HWND owner)>;
void SetPopupUser(PopupUser user);

// The items as the journal shows them: "<id>:<text>[ grayed][ checked]" a
// line, separators as "-", submenus as "<text>:" followed by their items.
std::string MenuSummary(HMENU menu);

}  // namespace ui
}  // namespace qk
