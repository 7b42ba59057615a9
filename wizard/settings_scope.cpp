/*
 * Reads the logon user's name and builds the per-user setting names from it, with fixed names when
 * it cannot be read; LogonUserName then leaves its argument as it was.
 */
#include "settings_scope.h"

#include "platform/base/identity.h"

namespace nsgwizard {

bool LogonUserName(std::string& name) {
  char user[256] = "";
  qk::DWORD size = sizeof user;
  if (!qk::GetUserNameA(user, &size)) return false;
  name = user;
  return true;
}

std::string FolderFlagName() {
  std::string user;
  if (!LogonUserName(user)) user = "Default,Unknown";
  return user + qk::foundation::PROXYDB_OE_FOLDERS_SUFFIX;
}

std::string EMailKeyName() {
  std::string user;
  if (!LogonUserName(user)) return qk::foundation::PROXYDB_EMAIL;
  return user + qk::foundation::PROXYDB_EMAIL_SUFFIX;
}

}  // namespace nsgwizard
