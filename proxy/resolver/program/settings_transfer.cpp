// The pool settings between proxyfile.txt, the resolver and the member's
// registry, and the per-user records the file keeps.
#include <vector>

#include "CQKProxyResolver.h"
#include "folder_flag.h"
#include "foundation/CProxyDB.h"
#include "foundation/QKRegKey.h"
#include "resolver_objects.h"
#include "settings_scope.h"

using namespace qk;
using namespace qk::foundation;
using nsgwizard::WithSettingsFile;

namespace {

constexpr DWORD kReadWriteOpenCreate = QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE;
// The resolver's spelling of the e-mail key; names in the file compare
// without regard to case, so the wizard's " EMail" meets it.
constexpr const char* kEmailSuffix = " Email";

QKRegKey ProxyServerSettingsKey() { return QKRegKey("\\Components\\ProxyServer", QK_PRODUCT_KEY, kReadWriteOpenCreate); }

}  // namespace

// The settings keys in the order they are read and written.
struct CQKProxyResolver::Setting {
  const char* name;  // nullptr: the user's e-mail key
  std::string CQKProxyResolver::*member;
};

const CQKProxyResolver::Setting CQKProxyResolver::kSettings[] = {
    {PROXYDB_PS_ADDRESS, &CQKProxyResolver::m_proxyAddress},
    {PROXYDB_PS_NAME, &CQKProxyResolver::m_proxyName},
    {PROXYDB_CONNECTION_TYPE, &CQKProxyResolver::m_connectionType},
    {PROXYDB_DIALUP_CONNECTION_NAME, &CQKProxyResolver::m_dialupEntry},
    {PROXYDB_DIALUP_USER_NAME, &CQKProxyResolver::m_dialupUser},
    {PROXYDB_DIALUP_PASSWORD, &CQKProxyResolver::m_dialupPassword},
    {PROXYDB_CONNECTION_RETRY_TIMER, &CQKProxyResolver::m_connectionRetryTimer},
    {PROXYDB_CONNECTION_RETRY_LIMIT, &CQKProxyResolver::m_connectionRetryLimit},
    {PROXYDB_SOCKET_INACTIVITY_TIMEOUT, &CQKProxyResolver::m_socketInactivityTimeout},
    {PROXYDB_DIALUP_INACTIVITY_TIMEOUT, &CQKProxyResolver::m_dialupInactivityTimeout},
    {nullptr, &CQKProxyResolver::m_emailAddress},
    {PROXYDB_IE_VERSIONS, &CQKProxyResolver::m_browserVersions},
    {PROXYDB_OE_VERSIONS, &CQKProxyResolver::m_mailVersions},
    {PROXYDB_HTTP_PORT, &CQKProxyResolver::m_httpPort},
    {PROXYDB_FTP_PORT, &CQKProxyResolver::m_ftpPort},
    {PROXYDB_POP3_PORT, &CQKProxyResolver::m_pop3Port},
    {PROXYDB_SMTP_PORT, &CQKProxyResolver::m_smtpPort},
    {PROXYDB_NNTP_PORT, &CQKProxyResolver::m_nntpPort},
    {PROXYDB_HTTPS_PORT, &CQKProxyResolver::m_httpsPort},
    {PROXYDB_SPOP3_PORT, &CQKProxyResolver::m_pop3sPort},
    {PROXYDB_SSMTP_PORT, &CQKProxyResolver::m_smtpsPort},
    {PROXYDB_SNNTP_PORT, &CQKProxyResolver::m_nntpsPort},
    {PROXYDB_POP3_SERVER, &CQKProxyResolver::m_pop3Server},
    {PROXYDB_SMTP_SERVER, &CQKProxyResolver::m_smtpServer},
    {PROXYDB_NNTP_SERVER, &CQKProxyResolver::m_nntpServer},
    {PROXYDB_SPOP3_SERVER, &CQKProxyResolver::m_pop3sServer},
    {PROXYDB_SSMTP_SERVER, &CQKProxyResolver::m_smtpsServer},
    {PROXYDB_SNNTP_SERVER, &CQKProxyResolver::m_nntpsServer},
};

std::string CQKProxyResolver::NameOf(const Setting& setting) {
  return setting.name ? std::string(setting.name) : resolver::UserName() + kEmailSuffix;
}

BOOL CQKProxyResolver::LoadSettingsFromFile() {
  // The dial-up password stays as stored: the proxy server unscrambles it.
  if (WithSettingsFile([this](CProxyDB& db) {
        for (const auto& s : kSettings) db.GetNamedValue(NameOf(s), this->*s.member, FALSE);
      }))
    return 1;
  resolver::Events().Report(resolver::EVENT_SETTINGS_FILE_UNREADABLE);
  return 0;
}

void CQKProxyResolver::LoadSettingsFromRegistry() {
  QKRegKey key = ProxyServerSettingsKey();
  std::vector<std::string> names;
  while (const char* name = key.EnumValue()) names.emplace_back(name);
  for (const auto& s : kSettings) {
    const std::string wanted = NameOf(s);
    // Here names compare with regard to case.
    for (const auto& name : names) {
      if (name != wanted) continue;
      const char* text = key.GetString(name.c_str(), nullptr);
      this->*s.member = text ? text : "";
      break;
    }
  }
}

void CQKProxyResolver::WriteProxyServerSettings() {
  QKRegKey key = ProxyServerSettingsKey();
  // An empty member deletes its value, so the proxy server's default holds.
  for (const auto& s : kSettings) key.SetString(NameOf(s).c_str(), (this->*s.member).c_str());
}

BOOL CQKProxyResolver::NeedsUserBackup() {
  // Without a logon name there is nobody to register (the pass ends at the
  // user check): an empty name would enter the list and the records.
  if (resolver::UserName().empty()) return FALSE;
  bool registered = true;  // no backup when the file cannot tell
  WithSettingsFile([&](CProxyDB& db) {
    std::string text;
    db.GetNamedValue(m_computerName, text, FALSE);
    std::list<std::string> users;
    resolver::SplitList(text, users);
    registered = std::find(users.begin(), users.end(), resolver::UserName()) != users.end();
  });
  return !registered;
}

BOOL CQKProxyResolver::BackupUserSettings() {
  const std::string& user = resolver::UserName();
  return WithSettingsFile([&](CProxyDB& db) {
    std::string text;
    db.GetNamedValue(m_computerName, text, FALSE);
    std::list<std::string> users;
    resolver::SplitList(text, users);
    if (std::find(users.begin(), users.end(), user) == users.end()) {
      users.push_front(user);
      resolver::JoinList(users, text);
      db.SetNamedValue(m_computerName, text, FALSE);
    }
    std::string home;
    if (!db.GetNamedValue(user + PROXYDB_HOME_SUFFIX, home, FALSE))
      db.SetNamedValue(user + PROXYDB_HOME_SUFFIX, m_computerName, FALSE);

    resolver::IBrowserSettings& browser = resolver::Browser();
    resolver::IMailAccount& mail = resolver::MailAccount();
    const std::pair<const char*, std::string> originals[] = {
        {"ProxyServer", browser.GetValue("ProxyServer")},
        {"ProxyEnable", std::to_string(browser.GetFlag("ProxyEnable"))},
        {"EnableAutoDial", std::to_string(browser.GetFlag("EnableAutoDial"))},
        {"ProxyHttp1.1", std::to_string(browser.GetFlag("ProxyHttp1.1"))},
        {"Cookies", browser.GetValue("Cookies")},
        {"Favorites", browser.GetValue("Favorites")},
        {"Connection Type", std::to_string(mail.GetFlag("Connection Type"))},
        {"Store Root", mail.GetValue("Store Root")},
    };
    for (const auto& [name, value] : originals)
      db.SetNamedValue(user + "," + m_computerName + "," + name, value, FALSE);
  });
}

namespace resolver {

void SplitList(const std::string& text, std::list<std::string>& list) {
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
    list.push_front(text.substr(from, comma - from));
  if (from < text.size()) list.push_front(text.substr(from));
}

void JoinList(const std::list<std::string>& list, std::string& text) {
  text.clear();
  for (const auto& entry : list) text += entry + ",";
}

void ReadFolderFlag(BOOL& flag) { flag = nsgwizard::ReadFolderFlag(UserName() + PROXYDB_OE_FOLDERS_SUFFIX); }

void WriteFolderFlag(BOOL flag) { nsgwizard::WriteFolderFlag(UserName() + PROXYDB_OE_FOLDERS_SUFFIX, flag); }

}  // namespace resolver
