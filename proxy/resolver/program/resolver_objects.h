// The resolver's helpers of the user's browser and mail client: the
// browser-settings object and the mail and news account objects, each made
// on first use and gone at exit. Their interfaces list the operations in
// slot order; the interfaces' own implementations do nothing (setters and
// movers give 0, readers an empty text or 0).
#pragma once
#include <string>

#include "platform/base/types.h"

namespace resolver {

class IBrowserSettings {
 public:
  virtual ~IBrowserSettings() = default;
  virtual int SetProxyEnable(qk::BYTE) { return 0; }
  virtual int SetProxyServer(const std::string& /*host*/, const std::string& /*httpPort*/,
                             const std::string& /*ftpPort*/, const std::string& /*httpsPort*/) {
    return 0;
  }
  virtual int SetProxyServerString(const std::string&) { return 0; }
  virtual int SetEnableAutoDial(qk::BYTE) { return 0; }
  virtual int SetProxyHttp11(qk::DWORD) { return 0; }
  virtual std::string GetVersion() { return {}; }
  virtual int SetCacheFolder(const std::string&) { return 0; }
  virtual int MoveFavorites(const std::string& /*target*/, int /*move*/) { return 0; }
  virtual int MoveCookies(const std::string& /*target*/, int /*move*/) { return 0; }
  virtual std::string GetValue(const std::string&) { return {}; }
  virtual int GetFlag(const std::string&) { return 0; }
};

// The mail and the news interface declare the same operations in the same
// slots; Kind tells them apart (1 mail, 4 news).
template <int Kind>
class IAccount {
 public:
  virtual ~IAccount() = default;
  virtual int SetEmailAddress(const std::string& /*address*/, int /*mask*/) { return 0; }
  virtual int SetServer(const std::string& /*server*/, int /*mask*/) { return 0; }
  virtual int SetPort(const std::string& /*port*/, int /*mask*/) { return 0; }
  virtual int SetConnectionType(qk::DWORD) { return 0; }
  virtual int MoveStoreRoot(const std::string& /*target*/, int /*move*/) { return 0; }
  virtual int DeleteAccount() { return 0; }
  virtual int CreateAccount(const std::string& /*user*/, int /*kind*/) { return 0; }
  virtual int HasAccount() { return 0; }
  virtual std::string GetValue(const std::string&) { return {}; }
  virtual int GetFlag(const std::string&) { return 0; }
  virtual std::string GetVersion() { return {}; }
};
using IMailAccount = IAccount<1>;
using INewsAccount = IAccount<4>;

// The major version of a dotted version text: the text up to its first
// dot, empty without one.
std::string MajorVersion(const std::string& version);

IBrowserSettings& Browser();
IMailAccount& MailAccount();
INewsAccount& NewsAccount();

}  // namespace resolver
