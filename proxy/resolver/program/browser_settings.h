// The web browser's per-user proxy settings and folders.
#pragma once
#include <set>
#include <string>

#include "resolver_objects.h"

namespace resolver {

class CBrowserSettings : public IBrowserSettings {
 public:
  int SetProxyEnable(qk::BYTE on) override;
  int SetProxyServer(const std::string& host, const std::string& httpPort, const std::string& ftpPort,
                     const std::string& httpsPort) override;
  int SetProxyServerString(const std::string& text) override;
  int SetEnableAutoDial(qk::BYTE on) override;
  int SetProxyHttp11(qk::DWORD value) override;
  std::string GetVersion() override;
  int SetCacheFolder(const std::string& folder) override;
  int MoveFavorites(const std::string& target, int move) override;
  int MoveCookies(const std::string& target, int move) override;
  std::string GetValue(const std::string& name) override;
  int GetFlag(const std::string& name) override;

  // Ends every running browser process of this member, then starts the
  // preloader.
  static void CloseBrowser();
  // A process of that program (without regard to case), other than those
  // in skip; false when there is none or the process list is unavailable.
  static bool FindProcess(const std::string& program, qk::DWORD& processId, const std::set<qk::DWORD>& skip = {});
  // Terminates it with -1 and waits for its end; false when it could not be
  // terminated.
  static bool KillProcess(qk::DWORD processId);
};

}  // namespace resolver
