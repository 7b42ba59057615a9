// A user's folder flag (the user keeps mail, favorites and cookies on the
// pooled drive), kept twice: as "TRUE" or "FALSE" under its name in the pool
// settings file and as a DWORD copy of the same name in the product's
// Components\ProxyServer key. Callers name the user their own way.
#pragma once
#include <string>

#include "platform/base/types.h"

namespace nsgwizard {

// "TRUE" 1 and "FALSE" 0 from the file (exact); anything else, also an
// unreadable file, takes the registry copy (0 when missing) and writes the
// flag back to both.
qk::BOOL ReadFolderFlag(const std::string& name);
// The DWORD only into an existing key, then the file; nothing is thrown.
void WriteFolderFlag(const std::string& name, qk::BOOL flag);

}  // namespace nsgwizard
