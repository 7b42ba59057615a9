#include "CQKResolverUtil.h"

#include <cstdio>
#include <string_view>

#include "CQKProxyResolver.h"
#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "platform/base/error.h"
#include "platform/base/identity.h"
#include "platform/files/files.h"
#include "platform/net/winsock.h"

using namespace qk;
using namespace qk::files;
using qk::foundation::QKRegKey;
using resolver::EqualNoCase;

namespace {

bool IsDotEntry(const char* name) { return std::string_view(name) == "." || std::string_view(name) == ".."; }

// Calls visit for each entry of folder but its own "." and "..", until the
// listing ends; false when it stopped on an error.
template <class Visit>
bool ForEachEntry(const std::string& folder, Visit visit) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (!IsValid(find)) return true;  // nothing listed
  bool ended = false;
  do {
    if (!IsDotEntry(data.cFileName)) visit(data);
    if (!FindNextFileA(find, &data)) {
      ended = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  } while (true);
  FindClose(find);
  return ended;
}

int MoveOrCopy(const std::string& oldDir, const std::string& newDir, bool move) {
  if (oldDir.empty() || newDir.empty() || EqualNoCase(oldDir, newDir)) {
    QKTracefile::Trace(
        "CQKResolverUtil::MoveDirectory()->OldDir is either equal to NewDir or one/both of them is an empty "
        "string\n");
    QKTracefile::Trace("CQKResolverUtil::MoveDirectory()->OldDir = %s\tNewDir = %s\n", oldDir.c_str(),
                       newDir.c_str());
    return 0;
  }
  if (!CreateDirectoryPath(newDir) && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
  const bool ended = ForEachEntry(oldDir, [&](const WIN32_FIND_DATAA& entry) {
    const std::string from = oldDir + "\\" + entry.cFileName;
    const std::string to = newDir + "\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      MoveOrCopy(from, to, move);
    else if (move)
      MoveFileA(from.c_str(), to.c_str());
    else
      CopyFileA(from.c_str(), to.c_str(), TRUE);
    SetFileAttributesA(to.c_str(), entry.dwFileAttributes);
  });
  if (ended && move && !RemoveDirectoryA(oldDir.c_str()))
    QKTracefile::Trace("CQKResolverUtil::MoveDirectory()->Got Error %d in RemoveDirectory(%s)\n", GetLastError(),
                       oldDir.c_str());
  return 1;
}

}  // namespace

bool CreateDirectoryPath(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    QKTracefile::Trace("CQKResolverUtil::MoveDirectory()->%s already exists.\n", path.c_str());
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  // Piece by piece from the drive's root; a folder on the way may be there.
  size_t end = path.find('\\');
  if (end == std::string::npos) return false;
  do {
    end = path.find('\\', end + 1);
    if (!CreateDirectoryA(path.substr(0, end).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  } while (end != std::string::npos);
  return true;
}

BOOL CQKResolverUtil::GetSystemName(std::string& name) {
  char computer[MAX_COMPUTERNAME_LENGTH + 1] = "";
  DWORD size = sizeof computer;
  if (!GetComputerNameA(computer, &size)) {
    QKTracefile::Trace("CQKResolverUtil::GetSystemName()->Unable to get computer name, error %d", GetLastError());
    return FALSE;
  }
  name = computer;
  return TRUE;
}

std::string CQKResolverUtil::GetPelmorDriveLetter() {
  QKRegKey drives("Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives", qk::foundation::QK_ROOT_KEY,
                  qk::foundation::QK_REG_READ);
  const char* first = drives.EnumSubkey();
  if (!first) {
    QKTracefile::Trace(
        "CQKResolverUtil::GetPelmorDriveLetter()->QK_FILESYS_PELMORDRIVES_KEY has no subkeys -- Pelmor drive "
        "letter inaccessible");
    return {};
  }
  return first;
}

int CQKResolverUtil::GetLocalHostAddress(std::string& address) {
  net::WSADATA data{};
  if (int error = net::WSAStartup(0x0101, &data); error != 0) {
    QKTracefile::Trace("CQKResolverUtil::GetLocalHostAddress()->WSAStartup error %d\n", error);
    return 0;
  }
  char host[256] = "";
  if (net::gethostname(host, static_cast<int>(sizeof host)) != 0) {
    QKTracefile::Trace("CQKResolverUtil::GetLocalHostAddress()->gethostname error %d\n", net::WSAGetLastError());
    return 0;
  }
  const net::HOSTENT* entry = net::gethostbyname(host);
  if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(entry->h_addr_list[0]);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  address = text;
  return 1;
}

int CQKResolverUtil::MoveDirectory(const std::string& oldDir, const std::string& newDir) {
  return MoveOrCopy(oldDir, newDir, true);
}

int CQKResolverUtil::CopyDirectory(const std::string& oldDir, const std::string& newDir) {
  return MoveOrCopy(oldDir, newDir, false);
}

bool CQKResolverUtil::DeleteDirectory(const std::string& path) {
  QKTracefile::Trace("CQKResolverUtil::DeleteDirectory()->Deleting the directory %s\n", path.c_str());
  if (path.empty()) {
    QKTracefile::Trace("CQKResolverUtil::DeleteDirectory()->DirToDelete is an empty string!\n");
    return false;
  }
  const bool ended = ForEachEntry(path, [&](const WIN32_FIND_DATAA& entry) {
    const std::string name = path + "\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      DeleteDirectory(name);
      return;
    }
    SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(name.c_str()))
      QKTracefile::Trace("CQKResolverUtil::DeleteDirectory()->DeleteFile(%s) got Error %d\n", name.c_str(),
                         GetLastError());
  });
  if (!ended) return false;
  if (!RemoveDirectoryA(path.c_str()))
    QKTracefile::Trace("CQKResolverUtil::DeleteDirectory()->Got Error %d in RemoveDirectory(%s)\n", GetLastError(),
                       path.c_str());
  return true;
}
