// String tables: each deliverable carries its resource strings (id to text)
// in its code and registers them at start, for itself (module nullptr) or,
// for a library deliverable compiled into a program, under the handle
// process::RegisterModule gave it. LoadString then works as the platform's.
//
//   static const qk::ui::ResourceString kStrings[] = {{129, "Command line usage error..."}};
//   static const qk::ui::StringTableRegistration kRegistered(kStrings);
#pragma once
#include <span>
#include <string_view>

#include "platform/base/types.h"

namespace qk {

// LoadStringA: copies the string into the buffer, cut to size - 1
// characters and terminated; returns the characters copied (without the
// terminator). A missing id (an empty string counts as missing, as on the
// platform) returns 0 with last error 1814; a null buffer or a size below 1
// returns 0 with 87.
int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int bufferMax);
// LoadStringW: as above in UTF-16; bufferMax 0 stores a read-only pointer to
// the string (not terminated) in *buffer, taken as a const char16_t**, and
// returns its length.
int LoadStringW(HINSTANCE instance, UINT id, char16_t* buffer, int bufferMax);

namespace ui {

struct ResourceString {
  UINT id;
  std::string_view text;  // ANSI
};

// Adds the strings to the module's table (nullptr or the program's own
// handle: the program's); an id given again takes the new text. The texts
// are copied.
void RegisterStringTable(std::span<const ResourceString> strings, HMODULE module = nullptr);
// Empties every table (tests).
void ClearStringTables();
// The string, or nothing.
bool FindResourceString(HMODULE module, UINT id, std::string_view& text);

// Registers a table when constructed, for a static object in the
// deliverable's own code.
struct StringTableRegistration {
  explicit StringTableRegistration(std::span<const ResourceString> strings, HMODULE module = nullptr) {
    RegisterStringTable(strings, module);
  }
};

}  // namespace ui
}  // namespace qk
