/*
 * Builds per-kind folder paths on the pooled drive and the local disk, and moves a user's folder
 * to a new place. RelocateFolder ties the helpers together: it picks the target, creates it,
 * restricts rights where needed, transfers the contents, notes the kind and then rewrites the
 * registry places. The notes, one DWORD per kind under a per-user key, decide whether rights are
 * set again and whether the registry is redirected.
 */
#include "user_folders.h"

#include <algorithm>
#include <cctype>

#include "CQKProxyResolver.h"
#include "CQKResolverUtil.h"
#include "foundation/QKRegKey.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"
#include "platform/text/codepage.h"
#include "platform/ui/strings.h"
#include "proxy/resolver/security/QKSecurityDsc.h"

namespace resolver {

using namespace qk;
using qk::foundation::QKRegKey;

namespace {

std::string NotesKey(const std::string& user) { return "Components\\ProxyServer\\Users\\" + user; }

// A string that can't be loaded comes back empty, and text beyond 255 characters is cut.
std::string Text(UINT id) {
  char buffer[256];
  int n = LoadStringA(nullptr, id, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::string PooledFolderPath(const std::string& kind, const std::string& user) {
  const std::string drive = CQKResolverUtil::GetPelmorDriveLetter();
  if (drive.empty()) return {};
  // Only the first character of the drive text counts, so both "P" and "P:\" give "P:\varko
  // system".
  const std::string root = std::string(1, drive[0]) + ":\\varko system";
  const std::string name = Lower(user);
  // The cache path leaves out the user name, so all users share it, unlike the other kinds.
  if (kind == "Cache") return root + "\\Internet Cache";
  if (kind == "Cookies" || kind == "Favorites") return root + "\\Profiles\\" + name + "\\" + kind;
  if (kind == "Store Root") return root + "\\Mail\\" + name;
  return {};
}

std::string LocalFolderPath(const std::string& kind, const std::string& user) {
  // The member's own Windows folder (C:\WINDOWS on the default member).
  const std::string windows = files::WindowsFolder().value_or("C:\\Windows");
  const std::string profile = windows + "\\Profiles\\" + Lower(user) + "\\";
  if (kind == "Cache") return windows + "\\Temporary Internet Files";
  if (kind == "Cookies" || kind == "Favorites") return profile + kind;
  if (kind == "Store Root") return profile + "application data\\microsoft\\outlook express";
  return {};
}

void NoteUserFolder(const std::string& kind, const std::string& user) {
  QKRegKey notes(NotesKey(user).c_str(), foundation::QK_PRODUCT_KEY, kReadWriteOpenCreate);
  notes.SetDword(kind.c_str(), 1);
}

bool IsUserFolderNoted(const std::string& kind, const std::string& user) {
  // The flags include create, so even this query may create the user's key. A missing value reads
  // as 0, which means not noted.
  QKRegKey notes(NotesKey(user).c_str(), foundation::QK_PRODUCT_KEY, kReadWriteOpenCreate);
  return notes.GetDword(kind.c_str(), 0) == 1;
}

bool SetFolderAccess(const std::string& path, const std::string& account, int permissionIndex) {
  // Must come first: -1 selects removal below, and anything else is passed on as a permission set
  // index.
  if (permissionIndex < -1 || permissionIndex > 7) return false;
  namespace security = qk::resolver::security;
  security::QKSecurityDsc descriptor;
  descriptor.Open(path.c_str());
  const std::vector<BYTE> trustee = security::QKSecurityDsc::NameTrustee(text::AnsiToWide(account));
  if (permissionIndex == -1)
    descriptor.RemoveAces(trustee);
  else
    descriptor.AddAllowingAce(trustee, permissionIndex);
  descriptor.ApplyToTree();
  descriptor.WriteDacl();
  return true;
}

int RelocateFolder(const std::string& kind, std::string target, int move, Relocation how,
                   const std::vector<FolderPlace>& places) {
  const std::string& user = UserName();
  const std::string pooled = PooledFolderPath(kind, user);
  if (target.empty()) target = pooled;

  std::string current;
  {
    // Read before the places are rewritten below, since this is the source of the copy or move.
    // The list must not be empty.
    QKRegKey place(places.front().key, foundation::QK_CURRENT_USER_KEY, kReadWriteOpenCreate);
    current = place.GetString(places.front().value, "");
  }

  // A pooled folder this member has not yet noted for the user gets the
  // user-only rights before anything moves in, also when someone else made
  // it first.
  const bool created = CreateDirectoryPath(target);
  // Must be worked out before NoteUserFolder runs below. An existing pooled folder with no note is
  // secured, one already noted is left as it is, and a target other than the pooled path never is.
  const bool secure = !pooled.empty() && target == pooled && (created || !IsUserFolderNoted(kind, user));
  if (secure) {
    SetFolderAccess(target, user, 0);
    SetFolderAccess(target, Text(qk::resolver::security::IDS_EVERYONE), -1);
  }

  if (move) {
    if (how == Relocation::Copy)
      CQKResolverUtil::CopyDirectory(current, target);
    else
      CQKResolverUtil::MoveDirectory(current, target);
    // The drive gives what comes in no list of the folder's: hand it down.
    if (secure) qk::resolver::security::QKSecurityDsc(target.c_str()).ApplyToTree();
  }

  // This second create is a probe: failing with ERROR_ALREADY_EXISTS proves the target is there,
  // so the kind is noted only then.
  if (!files::CreateDirectoryA(target.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS)
    NoteUserFolder(kind, user);

  // With move set and no note, the registry keeps pointing at the old folder. Without move it is
  // redirected regardless.
  if (IsUserFolderNoted(kind, user) || !move) {
    for (const FolderPlace& at : places) {
      QKRegKey place(at.key, foundation::QK_CURRENT_USER_KEY, kReadWriteOpenCreate);
      place.SetString(at.value, target.c_str());
    }
  }
  return 1;
}

}  // namespace resolver
