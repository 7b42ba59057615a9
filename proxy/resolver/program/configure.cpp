// The normal pass's steps that point the user's browser and pooled mail and
// news accounts at the provider, and keep the user's folders on the pooled
// drive when the user chose so.
#include <algorithm>
#include <list>

#include "CQKProxyResolver.h"
#include "resolver_objects.h"

using namespace resolver;

namespace {

// Matches whole entries and regards case: version "5" is found in a list with the entry "5", not
// in one that only has "5.5".
bool Supported(const std::string& versions, const std::string& version) {
  std::list<std::string> list;
  SplitList(versions, list);
  return std::find(list.begin(), list.end(), version) != list.end();
}

}  // namespace

// Returns 0 before anything is changed when the version is not on the list; later steps do not
// affect the result.
CQKProxyResolver::BOOL CQKProxyResolver::ConfigureBrowser() {
  IBrowserSettings& browser = Browser();
  if (!Supported(m_browserVersions, browser.GetVersion())) {
    Events().Report(EVENT_BROWSER_NOT_SUPPORTED);
    return 0;
  }
  if (EqualNoCase(m_connectionType, "Proxy")) {
    browser.SetProxyEnable(1);
    browser.SetEnableAutoDial(0);
    browser.SetProxyServer(m_proxyAddress, m_httpPort, m_ftpPort, m_httpsPort);
    browser.SetProxyHttp11(1);
  } else {
    browser.SetProxyEnable(0);
    browser.SetEnableAutoDial(0);
  }
  // RestoreSettings runs here with values off, so the proxy settings just written stay. It moves
  // home only folders still at their pooled path.
  BOOL folders = 0;
  ReadFolderFlag(folders);
  if (folders) {
    browser.MoveFavorites("", 1);
    browser.MoveCookies("", 1);
  } else {
    RestoreSettings(qk::TRUE, qk::FALSE, qk::TRUE);
  }
  return 1;
}

// The account must exist before the setters run, since they write nothing while no account key is
// known. Servers and addresses are written again on each pass, which carries changed provider data
// into an existing account.
template <class Account>
CQKProxyResolver::BOOL CQKProxyResolver::ConfigureAccount(Account& account, int kind) {
  if (!Supported(m_mailVersions, account.GetVersion())) {
    Events().Report(EVENT_MAIL_NOT_SUPPORTED);
    return 0;
  }
  if (!account.HasAccount()) account.CreateAccount(UserName(), kind);
  const bool proxy = EqualNoCase(m_connectionType, "Proxy");
  // The last argument is a protocol mask: 4 NNTP, 2 SMTP, 1 POP3. Ports are written only for a
  // proxy connection; otherwise the account's port values stay as they are.
  if (kind == 4) {
    account.SetEmailAddress(m_emailAddress, 4);
    account.SetServer(m_nntpServer, 4);
    account.SetConnectionType(0);
    if (proxy) account.SetPort(m_nntpPort, 4);
  } else {
    account.SetEmailAddress(m_emailAddress, 2);
    account.SetServer(m_smtpServer, 2);
    account.SetServer(m_pop3Server, 1);
    account.SetConnectionType(0);
    if (proxy) {
      account.SetPort(m_smtpPort, 2);
      account.SetPort(m_pop3Port, 1);
    }
  }
  BOOL folders = 0;
  ReadFolderFlag(folders);
  if (folders)
    account.MoveStoreRoot("", 1);
  else
    RestoreSettings(qk::TRUE, qk::FALSE, qk::TRUE);
  return 1;
}

CQKProxyResolver::BOOL CQKProxyResolver::ConfigureMailAccount() { return ConfigureAccount(MailAccount(), 1); }

CQKProxyResolver::BOOL CQKProxyResolver::ConfigureNewsAccount() { return ConfigureAccount(NewsAccount(), 4); }
