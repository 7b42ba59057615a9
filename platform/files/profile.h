// Profile (.ini) files: [section] and key=value lines, names without regard
// to case. A file name without a folder lies in the Windows folder.
#pragma once
#include "platform/base/types.h"

namespace qk {

// A null value deletes the key, a null key the whole section. The file and
// the section are made when missing. False with the file call's error.
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName);
// The value (or the default) copied into buffer, cut to size - 1; returns the
// length copied. A null key gives every key of the section, each ended by a
// zero, with one more zero at the end.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer,
                               DWORD size, const char* fileName);

}  // namespace qk
