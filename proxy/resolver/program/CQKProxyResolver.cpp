/*
 * Does the program's work in InitInstance, which turns the option into m_runMode, caches the logon
 * user and the profiles switch in two globals, and then branches to leaving, restoring or a normal
 * pass. The normal pass fills the member strings through LoadSettings, and the registry, browser,
 * account and server steps read those same members, so they run after it. A failed check returns 0
 * up through LoadSettings and NormalPass, which ends the pass before those steps.
 */
#include "CQKProxyResolver.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>

#include "CNSGWizard.h"
#include "user_folders.h"
#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "platform/base/error.h"
#include "platform/base/identity.h"
#include "platform/process/cmdline.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "platform/windows/window.h"

using namespace qk;
using namespace qk::foundation;

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
std::string g_userName;
DWORD g_userProfiles = 0;

}  // namespace

namespace resolver {

std::string Lower(std::string text) {
  // The unsigned char parameter matters: a negative char, such as 0xE4 where char is signed, is
  // undefined input for tolower.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

const std::string& UserName() { return g_userName; }
DWORD UserProfiles() { return g_userProfiles; }

void ReadUserSettings() {
  char user[256] = "";
  DWORD size = sizeof user;
  // A failed lookup leaves the name empty, and a missing profiles value reads as 0; CheckUserName
  // ends a normal pass on either.
  g_userName = GetUserNameA(user, &size) ? Lower(user) : std::string();
  QKRegKey logon("Network\\Logon", QK_ROOT_KEY, QK_REG_READ);
  g_userProfiles = logon.GetDword("UserProfiles", 0);
}

EventLog& Events() {
  static EventLog events("QKProxyResolver", 10, 0, nullptr, nullptr);
  return events;
}

}  // namespace resolver

using namespace resolver;

BOOL CQKProxyResolver::InitInstance() {
  QKTracefile::Init(nullptr, 1, 0, 0);
  // Has to precede ReadUserSettings, because tolower in Lower follows the C locale when it folds
  // accented letters in the user name.
  std::setlocale(LC_ALL, "");
  Events().SetMode(QK_EVENTLOG_DEVICE);
  Events().Report(EVENT_PASS_STARTS);
  if (!ParseCommandLine()) return 0;
  CQKResolverUtil::GetSystemName(m_computerName);
  ReadUserSettings();
  {
    // The system's own connection wizard stays away from this user.
    QKRegKey wizard("Software\\Microsoft\\Internet Connection Wizard", QK_CURRENT_USER_KEY, kReadWriteOpenCreate);
    wizard.SetDword("Completed", 1);
  }
  // Modes 0 (no option) and 8 (-s) both reach the default branch. Modes 5 to 7 share one call,
  // which brings back folders but no values from the pooled file.
  switch (m_runMode) {
    case 1:
    case 2:
      LeavePool(m_runMode == 2);
      return 1;
    case 3: return RestoreSettings(FALSE, TRUE, TRUE);
    case 4: return RestoreSettings(TRUE, TRUE, TRUE);
    case 5:
    case 6:
    case 7: return RestoreSettings(TRUE, FALSE, TRUE);
    default: return NormalPass();
  }
}

BOOL CQKProxyResolver::NormalPass() {
  {
    QKRegKey run(kRunKey, QK_ROOT_KEY, QK_REG_READ);
    const char* uninstall = run.GetString("ProxyFinderUninstall", nullptr);
    if (uninstall && *uninstall) RestoreSettings(FALSE, TRUE, TRUE);
  }
  // The backup comes before the Configure steps, which would otherwise have replaced the user's
  // own settings by the time they were saved.
  if (NeedsUserBackup()) BackupUserSettings();
  if (!LoadSettings()) return 0;
  WriteProxyServerSettings();
  // After the registry copy: the proxy server keeps relaying to the real
  // servers while the user's accounts point at the provider.
  if (EqualNoCase(m_connectionType, "Proxy")) {
    m_smtpServer = m_proxyAddress;
    m_pop3Server = m_proxyAddress;
    m_nntpServer = m_proxyAddress;
  }
  ConfigureBrowser();
  ConfigureMailAccount();
  ConfigureNewsAccount();
  SetupProxyServer();
  return 1;
}

int CQKProxyResolver::Run() {
  Events().Report(EVENT_PASS_ENDED);
  return 1;
}

// Options are matched as substrings, so the program path is cut off first; a folder name
// containing "-r" would otherwise select a restore.
BOOL CQKProxyResolver::ParseCommandLine() { return ParseCommandLine(process::ArgumentsPart(GetCommandLineA())); }

BOOL CQKProxyResolver::ParseCommandLine(std::string_view arguments) {
  const std::string line = Lower(std::string(arguments));
  auto has = [&line](const char* option) { return line.find(option) != std::string::npos; };
  if (has("-l") && has("-r")) {
    QKTracefile::Trace("usage: qkproxyresolver [-r/-l]");
    return 0;
  }
  static const struct {
    const char* option;
    int mode;
  } kModes[] = {{"-l", 1}, {"-a", 2}, {"-r", 3}, {"-u", 4}, {"-m", 5}, {"-f", 6}, {"-c", 7}, {"-s", 8}};
  m_runMode = 0;
  // Table order decides, not the order typed: "-u -a" gives mode 2, because "-a" stands before
  // "-u" in the table.
  for (const auto& m : kModes) {
    if (has(m.option)) {
      m_runMode = m.mode;
      break;
    }
  }
  return 1;
}

BOOL CQKProxyResolver::LoadSettings() {
  if (!LoadSettingsFromFile()) LoadSettingsFromRegistry();
  if (!CheckUserName()) return 0;
  return CheckEmailAddress();
}

BOOL CQKProxyResolver::CheckUserName() {
  // A proxy address is required just for the "Proxy" connection type; other types pass without
  // one.
  if (m_connectionType.empty() || (m_proxyAddress.empty() && EqualNoCase(m_connectionType, "Proxy"))) {
    Events().Report(EVENT_SETTINGS_INCOMPLETE);
    return 0;
  }
  if (UserProfiles() == 0) {
    Events().Report(EVENT_NO_USER_PROFILES);
    return 0;
  }
  if (UserName().empty()) {
    QKTracefile::Trace("User Name not obtained. Exiting...");
    Events().Report(EVENT_NO_USER_NAME);
    return 0;
  }
  return 1;
}

BOOL CQKProxyResolver::CheckEmailAddress() {
  if (!m_emailAddress.empty()) return 1;
  {
    CNSGWizard wizard(1, 0, 1, 0);
    // Cancelling saves nothing, so the address is still missing and the next normal pass opens the
    // wizard again.
    if (wizard.DoModal() != IDCANCEL) wizard.SaveMailData();
  }
  // The next pass uses what the user gave.
  return 0;
}

BOOL CQKProxyResolver::SetupProxyServer() {
  if (m_computerName == m_proxyName && EqualNoCase(m_connectionType, "Proxy")) {
    QKTracefile::Trace("CQKProxyResolver::SetupProxyServer(): Entering\n");
    QKRegKey config("\\Configuration", QK_PRODUCT_KEY, kReadWriteOpenCreate);
    // Quoted when the folder holds a blank: Windows would try the shorter
    // prefixes of an unquoted path first.
    std::string command =
        process::BuildCommandLine(std::string(config.GetString("RootDirectory", "")) + "\\Proxy\\QKProxyServer.exe", {});
    // Appended after BuildCommandLine, so the entry needs quotes of its own: an entry named Office
    // adds -d"Office".
    if (!m_dialupEntry.empty()) command += " -d\"" + m_dialupEntry + "\"";
    PROCESS_INFORMATION info;
    if (CreateProcessA(nullptr, command.c_str(), DETACHED_PROCESS, &info))
      info.hProcess.reset();
    else
      Events().Report(EVENT_SERVER_NOT_STARTED);
    QKRegKey services(kRunServicesKey, QK_ROOT_KEY, kReadWriteOpenCreate);
    // Written even when the start above failed, so Windows tries the server again at its next
    // start.
    services.SetString("ProxyServer", command.c_str());
    return 1;
  }
  if (windows::HWND server = windows::FindWindow("ProxyServerClass", nullptr))
    windows::PostMessage(server, windows::WM_CLOSE, 0, 0);
  QKRegKey services(kRunServicesKey, QK_ROOT_KEY, kReadWriteOpenCreate);
  // Without this, the server closed above would come back at the next system start.
  services.DeleteValue("ProxyServer");
  return 1;
}
