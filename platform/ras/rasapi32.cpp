/*
 * Copies the phone book's entry names into a caller's array of fixed-size records, and pairs the
 * platform names of the Remote Access calls with the functions behind them, so that a program can
 * bind them by name. The names come from ListPhonebookEntries; sizing the buffer and filling the
 * records is done here.
 */
#include "platform/ras/rasapi32.h"

#include <cstring>

namespace qk::ras {

DWORD RasEnumEntriesA(const char* reserved, const char* phonebook, RASENTRYNAME* entries, DWORD* bytes,
                      DWORD* count) {
  if (reserved || !bytes || !count) return 87;
  // The record's size is read only when the buffer can hold one, so a size query with *bytes 0 is
  // not refused.
  if (entries && *bytes >= sizeof(RASENTRYNAME) && entries->dwSize != sizeof(RASENTRYNAME))
    return ERROR_INVALID_SIZE;
  std::vector<std::string> names;
  if (DWORD error = ListPhonebookEntries(phonebook, names)) return error;
  const DWORD needed = static_cast<DWORD>(names.size() * sizeof(RASENTRYNAME));
  *count = static_cast<DWORD>(names.size());
  if (names.empty()) {
    *bytes = 0;
    return 0;
  }
  if (!entries || *bytes < needed) {
    *bytes = needed;
    return ERROR_BUFFER_TOO_SMALL;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    RASENTRYNAME& record = entries[i];
    record.dwSize = sizeof(RASENTRYNAME);
    // Clearing all 257 bytes first keeps a terminator: strncpy adds none to a name of 256
    // characters.
    std::memset(record.szEntryName, 0, sizeof record.szEntryName);
    std::strncpy(record.szEntryName, names[i].c_str(), RAS_MaxEntryName);
  }
  *bytes = needed;
  return 0;
}

std::vector<process::SystemLibraryExport> RasApiExports() {
  using process::ExportOf;
  return {
      ExportOf("RasDialA", &RasDial),
      ExportOf("RasHangUpA", &RasHangUp),
      ExportOf("RasGetConnectStatusA", &RasGetConnectStatus),
      ExportOf("RasEnumConnectionsA", &RasEnumConnections),
      ExportOf("RasEnumEntriesA", &RasEnumEntriesA),
      ExportOf("RasGetErrorStringA", &RasGetErrorString),
      ExportOf("RasGetEntryDialParamsA", &RasGetEntryDialParams),
      ExportOf("RasSetEntryDialParamsA", &RasSetEntryDialParams),
  };
}

}  // namespace qk::ras
