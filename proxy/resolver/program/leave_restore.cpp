// Leaving the pool, restoring each user's own browser and mail settings, and
// the clean-up once the last user of the machine is restored.
#include "leave_restore.h"

#include <algorithm>
#include <cstdlib>

#include "CQKProxyResolver.h"
#include "CQKResolverUtil.h"
#include "QKTrace.h"
#include "foundation/CProxyDB.h"
#include "foundation/QKAdminData.h"
#include "foundation/QKRegKey.h"
#include "foundation/QKUtil.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/short_names.h"
#include "platform/files/system_folders.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/strings.h"
#include "resolver_objects.h"
#include "user_folders.h"

using namespace qk;
using namespace qk::foundation;

namespace resolver {

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr const char* kClient = "Software\\Microsoft\\Outlook Express";
constexpr const char* kCannotLeave = "Can't leave now! If we leave we won't be able to restore ANY settings";
// Each name ends a settings file key of the form "<user>,<machine>,<name>", for example
// "ann,PC1,Cookies". RestoreSettings picks entries by position, so a change in the order here must
// be made in its enum too.
constexpr const char* kBackupNames[] = {"ProxyServer", "ProxyEnable", "EnableAutoDial", "ProxyHttp1.1",
                                        "Cookies",     "Favorites",   "Connection Type", "Store Root"};
// Each entry begins with its backslash and is appended directly to the uninstall folder.
// SaveUninstallCopy uses the first one as the program to start.
constexpr const char* kProgramFiles[] = {"\\QKProxyResolver.exe", "\\NSGWizard.dll", "\\QKTrace.dll"};

enum : UINT {
  IDS_MOVE_FOLDERS_HOME = 57645,
  IDS_FOLDERS_NOT_MOVED = 57646,
  IDS_USERS_HOMED_HERE = 57639,
  IDS_USERS_ON_POOL = 57647,
};
const ui::ResourceString kStrings[] = {
    {IDS_MOVE_FOLDERS_HOME,
     "Do you wish to move %1!s!'s e-mail messages and personalized Internet settings from the Pelmor drive to the "
     "local drive in this computer? Select Yes to have the existing e-mail messages, cookies, and favorites "
     "available from this computer. Select No to keep these items in the Pelmor drive, where they will be "
     "available from the other systems in the pool."},
    {IDS_FOLDERS_NOT_MOVED,
     "Unable to move the Mail, Favorites, and Cookies folders to the local drive. These folders remain in the "
     "Pelmor drive. Do you wish to continue?"},
    {IDS_USERS_HOMED_HERE,
     "The following users were logged into this computer when they initially chose to have their mail and "
     "Internet settings stored in the Pelmor drive: %1!s!. To allow these users to move their folders to the local "
     "drive in this computer, select No and have each user: (1) Log in; (2) Open Pelmor98 in the Control Panel; "
     "(3) Select the Internet Sharing tab; and (4) Uncheck the \"mail/favorites/cookies\" checkbox. Otherwise, "
     "select Yes to continue. These users' folders will remain in the Pelmor drive, where they will be available "
     "from the other systems in the pool. Do you wish to continue?"},
    {IDS_USERS_ON_POOL,
     "The following users still have their mail and Internet settings stored in the Pelmor drive: %1!s!. To allow "
     "these users to move their folders to the local drive in this computer, select No and have each user: (1) Log "
     "in; (2) Open Pelmor98 in the Control Panel; (3) Select the Internet Sharing tab; and (4) Uncheck the "
     "\"mail/favorites/cookies\" checkbox. Otherwise, select Yes to continue. These mail and Internet settings "
     "will be lost if you choose to continue. Do you wish to continue?"},
};
const ui::StringTableRegistration kRegistered(kStrings);

// Yes/No with the question icon, No the default.
bool AskYes(UINT id, const std::string& insert) {
  // No is the default button, so a hasty Enter does not agree to leaving folders behind or losing
  // settings.
  constexpr UINT kQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  return DisplayErrorMessage("QKProxyResolver", __LINE__, id, kQuestion, 0, insert.c_str()) == IDYES;
}

// Runs work on the settings file in one scope (create, 8 retries, closed at
// once); false when opening, the work or the closing write threw.
template <class Work>
bool WithFile(BOOL fromPooledFile, Work&& work) {
  // An exception ends here and becomes false, so callers need no handler. Variables the work
  // filled before the exception keep what they got.
  try {
    CProxyDB db(SettingsPath(fromPooledFile).c_str());
    {
      // The inner block ends the scope before the return, while db still exists, so true is
      // returned only after the file was closed.
      QKWithAdminData scope(db, TRUE, 8, 0);
      work(db);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The machine's name is itself the key of its user list. DeleteBackups writes the shortened list
// back under the same key.
std::list<std::string> MachineUsers(CProxyDB& db, const std::string& machine) {
  std::string text;
  db.GetNamedValue(machine, text, FALSE);
  std::list<std::string> users;
  SplitList(text, users);
  return users;
}

std::string Value(CProxyDB& db, const std::string& name) {
  std::string value;
  db.GetNamedValue(name, value, FALSE);
  return value;
}

// The users joined by commas, without a final one.
std::string CommaList(const std::list<std::string>& users) {
  // JoinList ends the last user with a separator as well, which is the form DeleteBackups stores.
  // For a message "ann,bob," becomes "ann,bob"; an empty list stays empty.
  std::string text;
  JoinList(users, text);
  if (!text.empty()) text.pop_back();
  return text;
}

bool Contains(const std::list<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// An empty or non-numeric text gives 0, so a missing backup of a switch restores it as off.
DWORD Decimal(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10)); }

// The start of a line whose first 8 characters are "[Rename]" in any case,
// or npos.
size_t FindRenameHeader(const std::string& text) {
  // A bracket counts only at the start of the text or right after a line feed. In
  // "[a]\r\n[Rename]" the bracket at 0 fails the comparison and the one at 5 matches, so 5 is
  // returned; in "x[Rename]" the bracket is passed over. The size test keeps a short tail from
  // being compared.
  for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    if (text.size() - at >= 8 && EqualNoCase(text.substr(at, 8), "[Rename]")) return at;
  }
  return std::string::npos;
}

}  // namespace

// Only the drive letter of the Windows folder is used: "C:\WINDOWS" gives "C:\Program
// Files\Uninstall information\Varko". The folder is not created here; SaveUninstallCopy does that.
BOOL GetUninstallFolder(std::string& path) {
  path.clear();
  char windows[files::MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  // A buffer that is too small is reported by a length at or above its size, not by 0, so both
  // cases must be caught before the first character is used.
  if (length == 0 || length >= sizeof windows) {
    QKTracefile::Trace("CSetupInfo::CSetupInfo(): GetWindowsDirectory() failed, error = %x.\n", GetLastError());
    return 0;
  }
  path = std::string(1, windows[0]) + ":\\" + "Program Files\\Uninstall information\\Varko";
  return 1;
}

// The pooled file goes by its bare name, the uninstall copy by the full path to which
// SaveUninstallCopy writes it.
std::string SettingsPath(BOOL fromPooledFile) {
  if (fromPooledFile) return PROXYDB_FILE_NAME;
  std::string folder;
  GetUninstallFolder(folder);
  return folder + "\\" + PROXYDB_FILE_NAME;
}

// Matches are appended in the order of users and out is not cleared first, so callers pass an
// empty list. When the file cannot be opened, out stays as it was.
void UsersHomedHere(BOOL fromPooledFile, const std::list<std::string>& users, std::list<std::string>& out) {
  std::string computer;
  CQKResolverUtil::GetSystemName(computer);
  WithFile(fromPooledFile, [&](CProxyDB& db) {
    for (const auto& user : users)
      if (Value(db, user + PROXYDB_HOME_SUFFIX) == computer) out.push_back(user);
  });
}

// Only the exact text "TRUE" counts. LeavePool passes the result of UsersHomedHere, so there the
// outcome is the users who are homed here and also keep pooled folders.
void UsersWithFolders(BOOL fromPooledFile, const std::list<std::string>& users, std::list<std::string>& out) {
  WithFile(fromPooledFile, [&](CProxyDB& db) {
    for (const auto& user : users)
      if (Value(db, user + PROXYDB_OE_FOLDERS_SUFFIX) == "TRUE") out.push_back(user);
  });
}

// Takes one user out of one machine's records. The two parts are independent: values works on the
// settings file, folders only on the folder flag, which is cleared even when the file could not be
// opened.
BOOL DeleteBackups(BOOL fromPooledFile, const std::string& machine, const std::string& user, BOOL values,
                   BOOL folders) {
  if (values) {
    WithFile(fromPooledFile, [&](CProxyDB& db) {
      for (const char* name : kBackupNames) db.DeleteNamedValue(user + "," + machine + "," + name);
      // The user may be homed on another member; that entry must survive a clean-up of this
      // machine.
      if (Value(db, user + PROXYDB_HOME_SUFFIX) == machine) db.DeleteNamedValue(user + PROXYDB_HOME_SUFFIX);
      std::list<std::string> users = MachineUsers(db, machine);
      // Removing a user who is not on the list changes nothing, so the call can be repeated. The
      // list is written back even when it has become empty; RemoveMachineEntries is what deletes
      // the key itself.
      users.remove(user);
      std::string text;
      JoinList(users, text);
      db.SetNamedValue(machine, text, FALSE);
    });
  }
  if (folders) WriteFolderFlag(0);
  return 1;
}

// The machine's key must go after the users: each DeleteBackups call with values writes the list
// back under that key and would create it again. Each call also opens and closes the file by
// itself, so the steps are not one transaction.
BOOL RemoveMachineEntries(BOOL fromPooledFile, const std::string& machine, const std::list<std::string>& users,
                          BOOL values, BOOL folders) {
  for (const auto& user : users) DeleteBackups(fromPooledFile, machine, user, values, folders);
  return WithFile(fromPooledFile, [&](CProxyDB& db) {
    // The leaving member provided Internet access.
    if (EqualNoCase(Value(db, PROXYDB_PS_NAME), machine)) {
      db.DeleteNamedValue(PROXYDB_PS_NAME);
      db.DeleteNamedValue(PROXYDB_PS_ADDRESS);
    }
    db.DeleteNamedValue(machine);
  });
}

// WININIT.INI is worked off early in the start of Windows, before long file names are available,
// so the path must be listed in its short form. The path has to exist now, since a short name is
// looked up on the disk.
BOOL ScheduleDeleteAtRestart(const std::string& path) {
  char shortPath[files::MAX_PATH];
  // 0 means failure, while a value at or above the buffer size is the size needed. The second case
  // sets no error code, so the trace supplies one.
  const DWORD length = files::GetShortPathNameA(path.c_str(), shortPath, sizeof shortPath);
  if (length == 0 || length >= sizeof shortPath) {
    QKTracefile::Trace("Failed to create short name, error = %d.\n", length ? ERROR_INSUFFICIENT_BUFFER : GetLastError());
    return 0;
  }
  // In the [Rename] section the target stands left of the equals sign; NUL as the target means
  // delete. A line looks like "NUL=C:\PROGRA~1\X.DLL".
  const std::string line = std::string("NUL") + "=" + shortPath + "\r\n";

  char windows[files::MAX_PATH];
  const UINT folderLength = GetWindowsDirectoryA(windows, sizeof windows);
  const std::string name = std::string(folderLength && folderLength < sizeof windows ? windows : "") + "\\WININIT.INI";
  // Share mode 0 keeps others out until the handle is closed, so no entry added by another program
  // is lost between reading and writing. A file that does not exist is created and then reads as
  // empty text.
  files::HANDLE file = files::CreateFileA(name.c_str(), files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                                          files::OPEN_ALWAYS, files::FILE_ATTRIBUTE_NORMAL);
  if (!files::IsValid(file)) {
    QKTracefile::Trace("Failed to open WININIT.INI. Error = %d\n", GetLastError());
    return 0;
  }
  // The whole file is read and written again under this one open.
  std::string text;
  char buffer[4096];
  for (DWORD read = 0; files::ReadFile(file, buffer, sizeof buffer, &read) && read > 0;) text.append(buffer, read);

  const size_t header = FindRenameHeader(text);
  // Without the section, it is added at the end. A last line without a line feed is ended first,
  // or the header would not stand at the start of a line and the next call would not find it.
  if (header == std::string::npos) {
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += "[Rename]\r\n" + line;
  } else {
    // The entry goes right below the header, so it stays in this section even when others follow.
    // For "[Rename]\r\nA=B" the line feed is at 9 and the entry is inserted at 10. A header that
    // ends the file without a line feed gets one first.
    size_t after = text.find('\n', header);
    if (after == std::string::npos) {
      text += "\r\n";
      after = text.size();
    } else {
      ++after;
    }
    text.insert(after, line);
  }
  DWORD written = 0;
  // Reading left the file position at the end, so it is set back to 0 first. The steps stop at the
  // first failure, and a short write counts as one; the end of the file is set only after a full
  // write.
  const bool ok = files::SetFilePointer(file, 0, nullptr, files::FILE_BEGIN) == 0 &&
                  files::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written) &&
                  written == text.size() && files::SetEndOfFile(file);
  // The error code is read before CloseHandle, which could replace it.
  if (!ok) QKTracefile::Trace("Failed to write WININIT.INI. Error = %d\n", GetLastError());
  files::CloseHandle(file);
  return ok ? 1 : 0;
}

}  // namespace resolver

using namespace resolver;

// The questions come before the machine's entries are removed, though a Yes to the first one
// already restores the current user. 0 means that leaving failed or was stopped over the folder
// move; 1 is returned after a completed leave and also after a No to either of the later two
// questions.
BOOL CQKProxyResolver::LeavePool(BOOL poolWideCheck) {
  const std::string& user = UserName();
  std::list<std::string> registered;
  // This list is kept for the whole call. RestoreSettings below may take the current user off the
  // list in the file, but RemoveMachineEntries still goes through everyone who was registered at
  // the start.
  if (!WithFile(TRUE, [&](CProxyDB& db) { registered = MachineUsers(db, m_computerName); })) {
    QKTracefile::Trace(kCannotLeave);
    return 0;
  }
  std::list<std::string> homed, folderUsers;
  UsersHomedHere(TRUE, registered, homed);
  UsersWithFolders(TRUE, homed, folderUsers);

  BOOL folderFlag = 0;
  ReadFolderFlag(folderFlag);
  if (folderFlag) {
    if (AskYes(IDS_MOVE_FOLDERS_HOME, user)) {
      // The second question appears only when the restore returned 0. The restore runs with values
      // on, so proxy settings and pooled accounts are dealt with here too, not only the folders.
      if (!RestoreSettings(TRUE, TRUE, TRUE) && !AskYes(IDS_FOLDERS_NOT_MOVED, "")) {
        QKTracefile::Trace("Not leaving: the folders could not be moved home\n");
        return 0;
      }
      // The current user has already decided and must not be the reason for the next question,
      // even when the move failed and the user chose to go on.
      folderUsers.remove(user);
    }
  }
  // The question is meant for other users. With ann logged on, a list of only ann asks nothing,
  // while a list of only bob, or of ann and bob, does.
  if (folderUsers.size() > 1 || (folderUsers.size() == 1 && folderUsers.front() != user)) {
    if (!AskYes(IDS_USERS_HOMED_HERE, CommaList(folderUsers))) {
      QKTracefile::Trace("Not leaving: users homed here keep folders on the pooled drive\n");
      return 1;
    }
  }
  // Unlike the check above, this one takes in users of every machine in the file. The two lists
  // run in parallel, one value for each name, and the user is what stands before the last comma:
  // "ann,OEFoldersOnPelmor" gives "ann".
  if (poolWideCheck) {
    std::list<std::string> names, values, poolUsers;
    WithFile(TRUE, [&](CProxyDB& db) { db.GetNamedValueContaining(PROXYDB_OE_FOLDERS_SUFFIX, names, values, FALSE); });
    for (auto name = names.begin(), value = values.begin(); name != names.end(); ++name, ++value)
      if (*value == "TRUE") poolUsers.push_back(name->substr(0, name->rfind(',')));
    if (poolUsers.empty()) {
      QKTracefile::Trace("No users left who use the pelmor drive");
    } else if (!AskYes(IDS_USERS_ON_POOL, CommaList(poolUsers))) {
      QKTracefile::Trace("Not leaving: users of the pool keep folders on the pooled drive\n");
      return 1;
    }
  }
  // The copy must be made before the entries are removed: it takes along the backups which the
  // next step deletes from the pooled file, and the other users of this machine are restored from
  // them later.
  if (!SaveUninstallCopy()) {
    QKTracefile::Trace("Restore stuff could not be set up correctly!");
    return 0;
  }
  // Folders is 0 here, so the folder flag is not touched; users who chose to leave their folders
  // on the pooled drive keep that choice.
  RemoveMachineEntries(TRUE, m_computerName, registered, 1, 0);
  QKRegKey(kRunKey, QK_ROOT_KEY, kReadWriteOpenCreate).DeleteValue("ProxyFinder");
  QKRegKey("\\Components\\ProxyServer", QK_PRODUCT_KEY, kReadWriteOpenCreate).DeleteAllSubkeys();
  QKRegKey(kRunServicesKey, QK_ROOT_KEY, kReadWriteOpenCreate).DeleteValue("ProxyServer");
  return 1;
}

// Returns 0 when the list cannot be read or the copy fails, which makes LeavePool stop while the
// pooled file still holds the machine's entries.
BOOL CQKProxyResolver::SaveUninstallCopy() {
  std::list<std::string> registered;
  if (!WithFile(TRUE, [&](CProxyDB& db) { registered = MachineUsers(db, m_computerName); })) {
    QKTracefile::Trace(kCannotLeave);
    return 0;
  }
  // Nobody is left to restore, for example when the only user was restored earlier in LeavePool.
  // Neither a copy nor a start entry is needed then.
  if (registered.empty()) return 1;
  std::string folder;
  GetUninstallFolder(folder);
  CreateDirectoryPath(folder);
  const std::string pooled = CQKResolverUtil::GetPelmorDriveLetter() + ":\\" + "varko system\\proxyfile.txt";
  // FALSE lets the copy replace one from an earlier leave. The start entry is written only after
  // the copy succeeded, so it is not set up without a file to restore from.
  if (folder.empty() || !files::CopyFileA(pooled.c_str(), (folder + "\\" + PROXYDB_FILE_NAME).c_str(), FALSE)) {
    QKTracefile::Trace(kCannotLeave);
    return 0;
  }
  // Quoted: the folder holds blanks.
  const std::string command = "\"" + folder + kProgramFiles[0] + "\" -r";
  // The entry stays for the remaining users of the machine; RestoreSettings deletes it together
  // with the last of them.
  QKRegKey(kRunKey, QK_ROOT_KEY, kReadWriteOpenCreate).SetString("ProxyFinderUninstall", command.c_str());
  return 1;
}

// Reads the backups, applies them, then deletes them. Returns 0 only when the settings file could
// not be read; a user who is not on this machine's list gets nothing restored but still passes
// through DeleteBackups and returns 1.
BOOL CQKProxyResolver::RestoreSettings(BOOL fromPooledFile, BOOL values, BOOL folders) {
  const std::string& user = UserName();
  // Both are settled from the list as it stands now, because DeleteBackups later removes this user
  // from it.
  bool registered = false, lastUser = false;
  std::string backup[std::size(kBackupNames)];
  // Everything is read under one open; the file is not written before the
  // backups are deleted.
  if (!WithFile(fromPooledFile, [&](CProxyDB& db) {
        const std::list<std::string> users = MachineUsers(db, m_computerName);
        registered = Contains(users, user);
        lastUser = registered && users.size() == 1;
        // This leaves only the work passed to WithFile; the file is still closed and the outer
        // function goes on.
        if (!registered) return;
        for (size_t i = 0; i < std::size(kBackupNames); ++i)
          backup[i] = Value(db, user + "," + m_computerName + "," + kBackupNames[i]);
      })) {
    QKTracefile::Trace("Failed to open file for restore information!\n");
    return 0;
  }
  if (registered) {
    // These are positions in kBackupNames and must keep its order.
    enum { kProxyServer, kProxyEnable, kAutoDial, kHttp11, kCookies, kFavorites, kConnectionType, kStoreRoot };
    for (int i : {kCookies, kFavorites, kStoreRoot}) {
      // A folder backup that is empty or names the pooled folder itself gives no way home, so the
      // local default takes its place. A backup such as "D:\Mail" is kept.
      const std::string pooled = PooledFolderPath(kBackupNames[i], user);
      if (backup[i].empty() || EqualNoCase(backup[i], pooled)) backup[i] = LocalFolderPath(kBackupNames[i], user);
    }
    IBrowserSettings& browser = Browser();
    if (values) {
      browser.SetProxyServerString(backup[kProxyServer]);
      browser.SetProxyEnable(static_cast<BYTE>(Decimal(backup[kProxyEnable])));
      browser.SetEnableAutoDial(static_cast<BYTE>(Decimal(backup[kAutoDial])));
      browser.SetProxyHttp11(Decimal(backup[kHttp11]));
      // Back where it was read: the client's own value, not the pooled
      // account deleted next.
      QKRegKey(kClient, QK_CURRENT_USER_KEY, kReadWriteOpenCreate)
          .SetDword("Connection Type", Decimal(backup[kConnectionType]));
      // Moving the store root further down still works after this, because that value lies in the
      // client's own key and not in an account.
      MailAccount().DeleteAccount();
      NewsAccount().DeleteAccount();
      // A full restore includes the folders even when the caller did not ask for them.
      // DeleteBackups sees the raised value too and clears the folder flag.
      folders = 1;
    }
    if (folders) {
      // The first logon after leaving only points the values home.
      const int move = m_runMode == 3 ? 0 : 1;
      // Only a folder that is on the pooled drive now is moved, so one the user has put elsewhere
      // stays. An empty pooled path is ruled out first, or it would match an empty current value.
      auto onPool = [&user](const std::string& current, const char* kind) {
        const std::string pooled = PooledFolderPath(kind, user);
        return !pooled.empty() && EqualNoCase(current, pooled);
      };
      if (onPool(browser.GetValue("Favorites"), "Favorites")) browser.MoveFavorites(backup[kFavorites], move);
      if (onPool(browser.GetValue("Cookies"), "Cookies")) browser.MoveCookies(backup[kCookies], move);
      if (onPool(MailAccount().GetValue("Store Root"), "Store Root"))
        MailAccount().MoveStoreRoot(backup[kStoreRoot], move);
    }
  }
  // The backups go only after they were applied, so a run that breaks off before this point can be
  // repeated from the same data.
  DeleteBackups(fromPooledFile, m_computerName, user, values, folders);
  // While other users remain on the list, the start entry and the uninstall copy have to stay for
  // their restores.
  if (lastUser) {
    QKRegKey("\\Components\\ProxyServer", QK_PRODUCT_KEY, kReadWriteOpenCreate).DeleteAllSubkeys();
    // Only the copy this restore read: the pooled file serves the others.
    if (!fromPooledFile) files::DeleteFileA(SettingsPath(FALSE).c_str());
    QKRegKey(kRunKey, QK_ROOT_KEY, kReadWriteOpenCreate).DeleteValue("ProxyFinderUninstall");
    std::string folder;
    GetUninstallFolder(folder);
    for (const char* program : kProgramFiles) ScheduleDeleteAtRestart(folder + program);
    ScheduleDeleteAtRestart(folder);
  }
  return 1;
}
