// The resolver's helpers of the member: its computer name, the pooled
// drive's letter, its first IPv4 address, and the directory tree operations
// the folder relocations use.
#pragma once
#include <string>

#include "platform/base/types.h"

class CQKResolverUtil {
 public:
  static qk::BOOL GetSystemName(std::string& name);
  // The first sub key of the pooled drives key; empty when there is none.
  static std::string GetPelmorDriveLetter();
  // 1 with the address as "%u.%u.%u.%u", else 0.
  static int GetLocalHostAddress(std::string& address);
  // Moves (copies) the tree under oldDir into newDir, creating newDir: 1
  // done, 0 refused (equal or empty paths, newDir not creatable). A move
  // leaves a file that cannot go, and then its folder; a copy keeps files
  // newDir already has.
  static int MoveDirectory(const std::string& oldDir, const std::string& newDir);
  static int CopyDirectory(const std::string& oldDir, const std::string& newDir);
  // True when the tree was walked to its end.
  static bool DeleteDirectory(const std::string& path);
};

// Creates the folder and any missing folder on its way: true when this call
// made it; false when it was there already (last error 183) or could not be
// made.
bool CreateDirectoryPath(const std::string& path);
