// CNSGUtil: this member's part in Internet sharing. Static questions (is the
// resolver registered, is this member the provider, is a router configured,
// is a provider recorded) and the role changes (register, start and stop the
// resolver, give up the provider role, keep a user's mail folders on the
// pooled drive, per-user Windows profiles, restart). They work on the pool
// settings file and the registry; none throws or shows a message, and a
// query answers false when what it reads cannot be read.
#pragma once
#include <string>

#include "platform/base/types.h"

class CNSGUtil {
 public:
  using BOOL = qk::BOOL;

  static BOOL IsProxyResolverRegistered();
  static BOOL IsProxyExist();
  static BOOL IsProxyServerNode();
  static BOOL IsOtherRouterPresent();
  static BOOL IsNTTBoxPresent();
  static BOOL IsModemSharing();

  // PSName into name (left as it was when absent); 1 when the settings file
  // was read.
  static BOOL GetProxyServerName(std::string& name);
  static BOOL GetSystemName(std::string& name);
  // This member's first IPv4 address, dotted; the text is emptied first.
  static BOOL GetLocalHostAddress(std::string& address);
  // "<pooled drive>:\varko system\proxyfile.txt"; 0 (and an empty path) when
  // the pooled drive is not known.
  static BOOL GetDbFile(std::string& path);

  static BOOL GetOEFolderFlag();
  static void SetOEFolderFlag(BOOL flag);

  static void RegisterProxyResolver();
  static BOOL UnRegisterProxyResolver();
  // Runs the resolver and waits for it to end: 1 when it ended with a
  // nonzero code.
  static BOOL StartProxyResolver();
  static BOOL StopBeingProxyServer();

  static BOOL CheckWindowsUserSettings();
  static BOOL SetWindowsUserSettingsPrivate();
  static void Reboot();

 private:
  // The command the Run value ProxyFinder holds and StartProxyResolver runs.
  static std::string ProxyResolverCommand();
};
