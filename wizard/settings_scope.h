// The wizard's way into the pool settings file and the logon user's names.
#pragma once
#include <exception>
#include <string>

#include "foundation/CProxyDB.h"
#include "foundation/QKAdminData.h"

namespace nsgwizard {

// Runs work on proxyfile.txt in one scope (create, 8 retries, closed at
// once). True when the scope closed, so whatever work set was written;
// false when opening, the work or the closing write threw.
template <class Work>
bool WithSettingsFile(Work&& work) {
  try {
    qk::foundation::CProxyDB db(qk::foundation::PROXYDB_FILE_NAME);
    {
      qk::foundation::QKWithAdminData scope(db, qk::TRUE, 8, 0);
      work(db);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The logon user's name, or false when it cannot be read.
bool LogonUserName(std::string& name);
// "<user>,OEFoldersOnPelmor", "Default,Unknown" standing in for the user.
std::string FolderFlagName();
// "<user> EMail", or "EMail" without a user.
std::string EMailKeyName();

}  // namespace nsgwizard
