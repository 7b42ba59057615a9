// The short (8.3) form of an existing path, as the FAT file system of the
// member would hand it out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk::files {

// Each part of the existing path in its short form: a valid 8.3 name in upper
// case, any other as its first six valid characters, "~N" and the first three
// of its extension, N the smallest from 1 that no other entry of its folder
// takes in name order. Returns the length written (terminator excluded), the
// size needed (terminator included) when the buffer is too small, or 0 with
// the error (2 for a missing part).
DWORD GetShortPathNameA(const char* longPath, char* shortPath, DWORD bufferLength);

// The short form of one name among its folder's entries (helper of the above).
std::string ShortNameAmong(const std::string& name, const std::vector<std::string>& entries);

}  // namespace qk::files
