// The reader of resource scripts (.rc), shared by qkrc, the tests and a
// fuzz target. The subset:
//
//   #include "ids.h"            a header of "#define NAME number" lines
//   #define NAME expr, #ifdef/#ifndef/#else/#endif, #pragma (ignored)
//   100 DIALOG[EX] x, y, cx, cy   then STYLE, EXSTYLE, CAPTION, FONT, MENU,
//       CLASS lines and BEGIN (or {) controls END (or }):
//       CONTROL text, id, class, style, x, y, cx, cy[, exstyle]
//       LTEXT/CTEXT/RTEXT/PUSHBUTTON/DEFPUSHBUTTON/CHECKBOX/AUTOCHECKBOX/
//       RADIOBUTTON/AUTORADIOBUTTON/STATE3/AUTO3STATE/GROUPBOX
//           text, id, x, y, cx, cy[, style[, exstyle]]
//       EDITTEXT/LISTBOX/COMBOBOX id, x, y, cx, cy[, style[, exstyle]]
//       ICON text, id, x, y[, cx, cy[, style[, exstyle]]]
//   200 MENU  BEGIN POPUP "text" BEGIN MENUITEM "text", id[, GRAYED]
//       [, CHECKED] ... MENUITEM SEPARATOR END END
//   STRINGTABLE BEGIN id, "text" ... END
//   1 ICON "file.ico"   and   2 BITMAP "file.bmp" (their size only)
//
// Numbers are decimal or 0x hex; expressions combine numbers and names with
// | + - and parentheses, and a control's style may drop a default with NOT.
// Style names come from a table of our own. Errors read "file:line: what".
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/resources.h"

namespace qk::ui {

struct RcParseResult {
  ResourceScript script;
  std::vector<std::string> errors;  // empty when the script was read
  std::vector<std::string> files;   // every file read, the script first
};

// Reads a file for an include (a path relative to the including file's
// folder, then to each include folder); nothing when it cannot.
using RcFileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Parses text as the script at path. Includes and image files are read
// through reader (the host's files when null).
RcParseResult ParseResourceScript(std::string_view text, const std::filesystem::path& path,
                                  const std::vector<std::filesystem::path>& includeDirs = {},
                                  const RcFileReader& reader = {});

// The value of a style or id name of the table (WS_CHILD, IDOK...).
std::optional<long long> RcNamedValue(std::string_view name);

// The C++ that registers the script's resources at start, for the program
// or, with a library name, for that library.
std::string GenerateResourceCode(const ResourceScript& script, std::string_view libraryName);

}  // namespace qk::ui
