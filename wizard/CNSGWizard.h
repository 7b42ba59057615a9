// CNSGWizard: the Internet access wizard, a property sheet that runs either
// as a wizard (this member's role in Internet sharing and the connection,
// mail and news settings) or as the control panel's plain sheet. It holds
// every setting as text while it lives, loads them from the pool settings
// file when built and writes them back on request: SaveData for a member
// that provides access or uses a router, SaveMailData for one that only uses
// the pool's access.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "CNSGUtil.h"
#include "platform/ui/propsheet.h"

// The role chosen on the Welcome page.
enum WIZARDTYPE : int {
  WIZARDTYPE_USE = 0,     // use the pool's Internet access
  WIZARDTYPE_MODEM = 1,   // provide it through a modem on this member
  WIZARDTYPE_ROUTER = 2,  // a router provides it
};

class CNSGWelcomePage;
class CNSGConnectionPage;
class CNSGMailPage;
class CNSGMailUserPage;
class CNSGNewsPage;
class CNSGAdvancedPage;
class CNSGPelmorDrivePage;
class CNSGFinishPage;

namespace nsgwizard {
// The eight pages, made before the sheet and gone after it.
struct WizardPageSet {
  WizardPageSet();
  ~WizardPageSet();
  std::unique_ptr<CNSGWelcomePage> m_welcomePage;
  std::unique_ptr<CNSGConnectionPage> m_connectionPage;
  std::unique_ptr<CNSGMailPage> m_mailPage;
  std::unique_ptr<CNSGMailUserPage> m_mailUserPage;
  std::unique_ptr<CNSGNewsPage> m_newsPage;
  std::unique_ptr<CNSGAdvancedPage> m_advancedPage;
  std::unique_ptr<CNSGPelmorDrivePage> m_pelmorDrivePage;
  std::unique_ptr<CNSGFinishPage> m_finishPage;
};
}  // namespace nsgwizard

class CNSGWizard : private nsgwizard::WizardPageSet, public qk::ui::PropertySheet {
 public:
  using BOOL = qk::BOOL;

  CNSGWizard(int wizardMode, int sharingModem, int useAllowed, int provideAllowed);
  CNSGWizard();
  ~CNSGWizard() override;

  // Runs the sheet with the library's resources searched first.
  qk::INT_PTR DoModal();

  // Nonzero when the settings file was written.
  BOOL SaveData();
  BOOL SaveMailData();
  // The Finish page does the work.
  void OnWizardFinish() {}

  const std::string& GetDialupConn() const { return m_dialupEntry; }
  void SetDialupConn(std::string_view v) { m_dialupEntry = v; }
  const std::string& GetConnectionType() const { return m_connectionType; }
  void SetConnectionType(std::string_view v) { m_connectionType = v; }
  const std::string& GetDialupUser() const { return m_dialupUser; }
  void SetDialupUser(std::string_view v) { m_dialupUser = v; }
  const std::string& GetDialupPwd() const { return m_dialupPassword; }
  void SetDialupPwd(std::string_view v) { m_dialupPassword = v; }
  const std::string& GetPOP3Server() const { return m_pop3Server; }
  void SetPOP3Server(std::string_view v) { m_pop3Server = v; }
  const std::string& GetSMTPServer() const { return m_smtpServer; }
  void SetSMTPServer(std::string_view v) { m_smtpServer = v; }
  const std::string& GetEMailAddress() const { return m_emailAddress; }
  void SetEMailAddress(std::string_view v) { m_emailAddress = v; }
  const std::string& GetRealm() const { return m_realm; }
  void SetRealm(std::string_view v) { m_realm = v; }
  const std::string& GetNNTPServer() const { return m_nntpServer; }
  void SetNNTPServer(std::string_view v) { m_nntpServer = v; }
  const std::string& GetHTTPPort() const { return m_httpPort; }
  void SetHTTPPort(std::string_view v) { m_httpPort = v; }
  const std::string& GetHTTPSPort() const { return m_httpsPort; }
  void SetHTTPSPort(std::string_view v) { m_httpsPort = v; }
  const std::string& GetFTPPort() const { return m_ftpPort; }
  void SetFTPPort(std::string_view v) { m_ftpPort = v; }
  const std::string& GetPOP3Port() const { return m_pop3Port; }
  void SetPOP3Port(std::string_view v) { m_pop3Port = v; }
  const std::string& GetPOP3SPort() const { return m_pop3sPort; }
  void SetPOP3SPort(std::string_view v) { m_pop3sPort = v; }
  const std::string& GetSMTPPort() const { return m_smtpPort; }
  void SetSMTPPort(std::string_view v) { m_smtpPort = v; }
  const std::string& GetSMTPSSPort() const { return m_smtpsPort; }
  void SetSMTPSSPort(std::string_view v) { m_smtpsPort = v; }
  const std::string& GetNNTPPort() const { return m_nntpPort; }
  void SetNNTPPort(std::string_view v) { m_nntpPort = v; }
  const std::string& GetNNTPSSPort() const { return m_nntpsPort; }
  void SetNNTPSSPort(std::string_view v) { m_nntpsPort = v; }

  WIZARDTYPE GetType() const { return m_type; }
  void SetType(WIZARDTYPE type) { m_type = type; }
  BOOL IsWizard() const { return m_wizardMode; }
  void SetWizard(BOOL wizard) { m_wizardMode = wizard; }
  BOOL IsSharingModem() const { return m_sharingModem; }
  void SetSharingModem(BOOL sharing) { m_sharingModem = sharing; }
  BOOL IsMoveOEFolder() const { return m_moveFolders; }
  void SetMoveOEFolder(BOOL move) { m_moveFolders = move; }
  BOOL IsUseAllowed() const { return m_useAllowed; }
  BOOL IsProvideAllowed() const { return m_provideAllowed; }
  BOOL IsRebootNeeded() const { return m_rebootNeeded; }
  void SetRebootFlag() { m_rebootNeeded = 1; }

  // Make that page the sheet's active one; its success.
  BOOL SetWelcomePage();
  BOOL SetConnectionPage();
  BOOL SetMailPage();
  BOOL SetMailUserPage();
  BOOL SetNewsPage();
  BOOL SetAdvancedPage();

 private:
  struct StoredSetting;
  static const StoredSetting kStoredSettings[];
  const char* NameOf(const StoredSetting& setting) const;

  void Init();
  void ReadSettings();
  void AddPages();
  BOOL ActivatePage(qk::ui::PropertyPage& page);

  WIZARDTYPE m_type = WIZARDTYPE_USE;
  BOOL m_sharingModem = 0;
  BOOL m_useAllowed = 0;
  BOOL m_provideAllowed = 0;
  BOOL m_moveFolders = 1;
  BOOL m_wizardMode = 0;
  BOOL m_rebootNeeded = 0;
  std::string m_savedHelpPath;

  std::string m_dialupEntry;
  std::string m_connectionType;
  std::string m_dialupUser;
  std::string m_dialupPassword;  // plain text in memory only
  std::string m_pop3Server;
  std::string m_smtpServer;
  std::string m_emailKey;
  std::string m_emailAddress;
  std::string m_realm;
  std::string m_httpPort, m_httpsPort, m_smtpPort, m_smtpsPort, m_pop3Port, m_pop3sPort, m_nntpPort, m_nntpsPort,
      m_ftpPort;
  std::string m_nntpServer;
};
