// The built-in "rasapi32.dll": the Remote Access calls a program binds by
// name (GetProcAddress) under their platform names, and the phone book's
// entry list. A member without Dial-Up Networking marks the library absent
// (machine.ini [absent] rasapi32.dll=1); loading it then fails with 126.
#pragma once
#include <string>
#include <vector>

#include "platform/process/system_libraries.h"
#include "platform/ras/dial.h"

namespace qk::ras {

struct RASENTRYNAME {
  DWORD dwSize = sizeof(RASENTRYNAME);
  char szEntryName[RAS_MaxEntryName + 1] = {};
};

// The phone book's entries in its order (reserved must be null; phonebook
// null: the member's). *bytes is the buffer's size and entries[0].dwSize
// must be sizeof(RASENTRYNAME) (632 otherwise); a buffer too small gives 603
// with *bytes the size needed and *count the number of entries. With no
// entry: 0, *bytes 0 and *count 0. 87 for null bytes or count, 621 when the
// phone book cannot be read.
DWORD RasEnumEntriesA(const char* reserved, const char* phonebook, RASENTRYNAME* entries, DWORD* bytes,
                      DWORD* count);

// The library's exports, by name.
std::vector<process::SystemLibraryExport> RasApiExports();

}  // namespace qk::ras
