// The user's folders on the pooled drive and on the local disk, the notes
// of the kinds found in place, the access rights of a pooled folder, and the
// one relocation procedure the browser's favorites and cookies and the mail
// client's store follow.
#pragma once
#include <string>
#include <vector>

#include "foundation/QKRegKey.h"
#include "platform/base/types.h"

namespace resolver {

inline constexpr qk::DWORD kReadWriteOpenCreate =
    qk::foundation::QK_REG_READ | qk::foundation::QK_REG_WRITE | qk::foundation::QK_REG_OPEN |
    qk::foundation::QK_REG_CREATE;

// Kinds "Cookies", "Favorites", "Store Root", "Cache"; any other kind, or no
// pooled drive, gives an empty path.
std::string PooledFolderPath(const std::string& kind, const std::string& user);
std::string LocalFolderPath(const std::string& kind, const std::string& user);

void NoteUserFolder(const std::string& kind, const std::string& user);
bool IsUserFolderNoted(const std::string& kind, const std::string& user);

// Grants the account the permission set of the index (0-7) on the folder
// and everything below it, or with -1 removes its entries; false only for
// another index.
bool SetFolderAccess(const std::string& path, const std::string& account, int permissionIndex);

// Where a folder kind is kept in the registry (under HKEY_CURRENT_USER): the
// first place is also where the current folder is read.
struct FolderPlace {
  const char* key;
  const char* value;
};

enum class Relocation { Copy, Move };

// Relocates the kind's folder of the current user to target (empty: the
// pooled folder), copying or moving its contents when move is set; 1.
int RelocateFolder(const std::string& kind, std::string target, int move, Relocation how,
                   const std::vector<FolderPlace>& places);

}  // namespace resolver
