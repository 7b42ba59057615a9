// Leaving the pool and restoring a user's own settings: the filters and
// clean-ups over the settings file (the pooled one or the uninstall copy),
// the uninstall folder, and the rename list the system works off at restart.
#pragma once
#include <list>
#include <string>

#include "platform/base/types.h"

namespace resolver {

// "<windows drive>:\Program Files\Uninstall information\Varko"; 1, or 0 with
// an empty path when the Windows folder cannot be read.
qk::BOOL GetUninstallFolder(std::string& path);
// The settings file a restore reads: the pooled one, or the uninstall copy.
std::string SettingsPath(qk::BOOL fromPooledFile);

// The listed users whose "<user>,Home" is this computer (with regard to case).
void UsersHomedHere(qk::BOOL fromPooledFile, const std::list<std::string>& users, std::list<std::string>& out);
// The listed users whose "<user>,OEFoldersOnPelmor" is "TRUE".
void UsersWithFolders(qk::BOOL fromPooledFile, const std::list<std::string>& users, std::list<std::string>& out);

// With values: the user's eight backups of the machine, "<user>,Home" when
// it names the machine, and the user's place on the machine's list; with
// folders: the user's folder flag cleared. A file that cannot be opened is
// skipped; 1.
qk::BOOL DeleteBackups(qk::BOOL fromPooledFile, const std::string& machine, const std::string& user, qk::BOOL values,
                       qk::BOOL folders);
// DeleteBackups for each user, then the machine's key and, when the machine
// provided Internet access, PSName and PSAddress; 0 when the file could not
// be opened.
qk::BOOL RemoveMachineEntries(qk::BOOL fromPooledFile, const std::string& machine,
                              const std::list<std::string>& users, qk::BOOL values, qk::BOOL folders);

// Lists the short form of the path for deletion at the next start in
// WININIT.INI's [Rename] section; 1 when the line was written.
qk::BOOL ScheduleDeleteAtRestart(const std::string& path);

}  // namespace resolver
