// A module's resources: dialogs, menus, strings, icons and bitmaps, written
// as .rc scripts that our qkrc compiles into C++ registering them for the
// program or for a library compiled into it (platform/ui/rc_script.h holds
// the parser). Lookups by id follow platform/ui/module_state.h; a missing
// resource fails with 1814.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"

namespace qk {

// A resource named by its number.
inline const char* MAKEINTRESOURCEA(int id) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
// The number of a name made by MAKEINTRESOURCEA; nothing for a real name.
inline std::optional<int> ResourceNumber(const char* name) {
  auto v = reinterpret_cast<std::uintptr_t>(name);
  if (v >> 16) return std::nullopt;
  return static_cast<int>(v);
}

// Menu item flags.
enum : UINT {
  MF_ENABLED = 0x0,
  MF_GRAYED = 0x1,
  MF_DISABLED = 0x2,
  MF_CHECKED = 0x8,
  MF_POPUP = 0x10,
  MF_MENUBARBREAK = 0x20,
  MF_MENUBREAK = 0x40,
  MF_SEPARATOR = 0x800,
  MF_HELP = 0x4000,
};

struct HICON__;
using HICON = HICON__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

enum : UINT { IMAGE_BITMAP = 0, IMAGE_ICON = 1, IMAGE_CURSOR = 2 };
// The system's icons (LoadIconA(nullptr, IDI_...)).
inline const char* const IDI_APPLICATION = reinterpret_cast<const char*>(std::uintptr_t{32512});
inline const char* const IDI_HAND = reinterpret_cast<const char*>(std::uintptr_t{32513});
inline const char* const IDI_QUESTION = reinterpret_cast<const char*>(std::uintptr_t{32514});
inline const char* const IDI_EXCLAMATION = reinterpret_cast<const char*>(std::uintptr_t{32515});
inline const char* const IDI_ASTERISK = reinterpret_cast<const char*>(std::uintptr_t{32516});

namespace ui {

struct MenuItemTemplate {
  std::string text;
  UINT id = 0;
  UINT flags = 0;  // MF_GRAYED, MF_CHECKED, MF_SEPARATOR; MF_POPUP with items
  std::vector<MenuItemTemplate> items{};
};

struct MenuTemplate {
  int id = 0;
  std::vector<MenuItemTemplate> items;
};

struct ImageTemplate {
  int id = 0;
  bool bitmap = false;  // else an icon
  int width = 0, height = 0;
};

struct ResourceScript {
  std::vector<DialogTemplate> dialogs;
  std::vector<MenuTemplate> menus;
  std::vector<std::pair<UINT, std::string>> strings;
  std::vector<ImageTemplate> images;
};

// Adds the script's resources to the module's (null: the program's); an id
// given again takes the new resource.
void RegisterResources(const ResourceScript& script, HMODULE module = nullptr);
// What qkrc's output does at start: the resources of the program, or of the
// library of that Windows name compiled into it.
struct ResourceRegistration {
  ResourceRegistration(ResourceScript (*make)(), const char* libraryName);
};

// Lookups along the module search order; nothing with 1814.
std::optional<DialogTemplate> FindDialogTemplate(HMODULE instance, int id);
std::optional<MenuTemplate> FindMenuTemplate(HMODULE instance, int id);
std::optional<ImageTemplate> FindImage(HMODULE instance, int id, bool bitmap);
// The image a handle from LoadIconA/LoadImageA stands for.
std::optional<ImageTemplate> ImageOf(const void* handle);

// Dialog units to pixels, with base units 6 x 13.
inline constexpr int kDialogBaseUnitX = 6, kDialogBaseUnitY = 13;

}  // namespace ui

// Dialogs by template id; -1 (nullptr) with 1814 when the template is
// missing, else as the Indirect forms (platform/ui/dialog.h).
INT_PTR DialogBoxParamA(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc, LPARAM initParam);
HWND CreateDialogParamA(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc, LPARAM initParam);

// A registered icon of the module, or a system icon (instance null, IDI_).
HICON LoadIconA(HINSTANCE instance, const char* name);
// IMAGE_ICON or IMAGE_BITMAP by id; sizes and flags are not looked at.
void* LoadImageA(HINSTANCE instance, const char* name, UINT type, int cx, int cy, UINT flags);

// "The base units": low word 6, high word 13.
LONG GetDialogBaseUnits();
// Dialog units of the dialog to pixels, in place.
BOOL MapDialogRect(HWND dialog, windows::RECT* rect);

}  // namespace qk
