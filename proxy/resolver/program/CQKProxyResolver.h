// CQKProxyResolver: one pass over the current user's Internet sharing
// settings on this member, then the program ends. A normal pass copies the
// pool settings into the registry, registers and backs up a new user, asks a
// user without an e-mail address for one, points the browser and accounts at
// the provider and starts or stops the proxy server here; the options leave
// the pool or restore a user's own settings.
#pragma once
#include <list>
#include <string>
#include <string_view>

#include "CQKResolverUtil.h"
#include "foundation/EventLog.h"
#include "platform/base/types.h"
#include "platform/ui/application.h"

namespace resolver {

// Set once at start: the logon user in lower case (empty when unknown) and
// the per-user profiles switch.
const std::string& UserName();
qk::DWORD UserProfiles();
void ReadUserSettings();
qk::foundation::EventLog& Events();

std::string Lower(std::string text);
bool EqualNoCase(const std::string& a, const std::string& b);

// Comma lists: pieces in reverse order, no empty last piece; each entry
// followed by a comma.
void SplitList(const std::string& text, std::list<std::string>& list);
void JoinList(const std::list<std::string>& list, std::string& text);

// The current user's folder flag.
void ReadFolderFlag(qk::BOOL& flag);
void WriteFolderFlag(qk::BOOL flag);

// The program's events.
enum : qk::DWORD {
  EVENT_PASS_ENDED = 0x400403E8,
  EVENT_PASS_STARTS = 0x400403E9,
  EVENT_NO_USER_NAME = 0x800403EB,
  EVENT_SERVER_NOT_STARTED = 0x800403EC,
  EVENT_NO_USER_PROFILES = 0x800403EE,
  EVENT_BROWSER_NOT_SUPPORTED = 0x800403F1,
  EVENT_MAIL_NOT_SUPPORTED = 0x800403F2,
  EVENT_SETTINGS_INCOMPLETE = 0x800403F4,
  EVENT_SETTINGS_FILE_UNREADABLE = 0x800403F5,
};

}  // namespace resolver

class CQKProxyResolver : public qk::ui::Application {
 public:
  using BOOL = qk::BOOL;

  BOOL InitInstance() override;
  int Run() override;

  BOOL ParseCommandLine();
  // The same on the arguments part of a command line.
  BOOL ParseCommandLine(std::string_view arguments);
  BOOL LoadSettings();
  BOOL CheckUserName();
  BOOL CheckEmailAddress();
  BOOL SetupProxyServer();

  BOOL LoadSettingsFromFile();
  void LoadSettingsFromRegistry();
  void WriteProxyServerSettings();
  BOOL NeedsUserBackup();
  BOOL BackupUserSettings();

  BOOL ConfigureBrowser();
  BOOL ConfigureMailAccount();
  BOOL ConfigureNewsAccount();
  // Leaving: 1 or 0 (the caller ends with 1 either way).
  BOOL LeavePool(BOOL poolWideCheck);
  // The copy of the settings file that carries the users' backups past the
  // product's removal, and the start-up value that restores them: 1 ready
  // to leave.
  BOOL SaveUninstallCopy();
  // The user's own settings back from the pooled file or the uninstall copy;
  // values imply folders. 0 when the file could not be opened.
  BOOL RestoreSettings(BOOL fromPooledFile, BOOL values, BOOL folders);

  int GetRunMode() const { return m_runMode; }

  std::string m_proxyAddress;
  std::string m_proxyName;
  std::string m_connectionType;
  std::string m_dialupEntry;
  std::string m_dialupUser;
  std::string m_dialupPassword;  // as stored: scrambled
  std::string m_connectionRetryTimer;
  std::string m_connectionRetryLimit;
  std::string m_socketInactivityTimeout;
  std::string m_dialupInactivityTimeout;
  std::string m_httpPort;
  std::string m_ftpPort;
  std::string m_nntpPort;
  std::string m_pop3Port;
  std::string m_smtpPort;
  std::string m_httpsPort;
  std::string m_nntpsPort;
  std::string m_smtpsPort;
  std::string m_pop3sPort;
  std::string m_smtpServer;
  std::string m_pop3Server;
  std::string m_nntpServer;
  std::string m_smtpsServer;
  std::string m_pop3sServer;
  std::string m_nntpsServer;
  std::string m_browserVersions;
  std::string m_mailVersions;
  std::string m_emailAddress;
  std::string m_computerName;
  int m_runMode = 0;

 private:
  BOOL NormalPass();
  template <class Account>
  BOOL ConfigureAccount(Account& account, int kind);
  struct Setting;
  static const Setting kSettings[];
  static std::string NameOf(const Setting& setting);
};
