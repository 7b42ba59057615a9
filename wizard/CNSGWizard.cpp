/*
 * Holds the wizard's settings between the pool settings file and the pages. Construction fills in
 * default ports, loads the stored values over them, works out a connection type when none is
 * stored, and then adds the pages that suit the mode. One table drives both the load and SaveData,
 * so a setting is read and written under the same name and in the same form. Saving happens only
 * on request; destroying the wizard writes no settings and just puts the help path back.
 */
#include "CNSGWizard.h"

#include <initializer_list>

#include "QKTrace.h"
#include "foundation/CProxyDB.h"
#include "platform/ui/help_path.h"
#include "platform/ui/module_state.h"
#include "settings_scope.h"
#include "wait_cursor.h"
#include "wizard_module.h"
#include "wizard_pages.h"

using namespace qk;
using namespace qk::foundation;
using nsgwizard::WaitCursor;
using nsgwizard::WithSettingsFile;

namespace {

constexpr const char* kSheetCaption = "Pelmor98 Pooled Internet Access";
constexpr const char* kHelpFile = "NSGWizard.hlp";

}  // namespace

nsgwizard::WizardPageSet::WizardPageSet()
    : m_welcomePage(std::make_unique<CNSGWelcomePage>()),
      m_connectionPage(std::make_unique<CNSGConnectionPage>()),
      m_mailPage(std::make_unique<CNSGMailPage>()),
      m_mailUserPage(std::make_unique<CNSGMailUserPage>()),
      m_newsPage(std::make_unique<CNSGNewsPage>()),
      m_advancedPage(std::make_unique<CNSGAdvancedPage>()),
      m_pelmorDrivePage(std::make_unique<CNSGPelmorDrivePage>()),
      m_finishPage(std::make_unique<CNSGFinishPage>()) {}

// Defined here because deleting the pages needs their full types, which the header only declares
// by name.
nsgwizard::WizardPageSet::~WizardPageSet() = default;

// Init comes last because AddPages, which it calls, chooses pages by m_wizardMode and
// m_sharingModem.
CNSGWizard::CNSGWizard(int wizardMode, int sharingModem, int useAllowed, int provideAllowed)
    : PropertySheet(kSheetCaption),
      m_sharingModem(sharingModem),
      m_useAllowed(useAllowed),
      m_provideAllowed(provideAllowed),
      m_wizardMode(wizardMode) {
  nsgwizard::WizardModule();
  Init();
}

// All zeros give the plain sheet without the connection page.
CNSGWizard::CNSGWizard() : CNSGWizard(0, 0, 0, 0) {}

INT_PTR CNSGWizard::DoModal() {
  // A named object, so the library's state stays in force until the modal run returns; an unnamed
  // temporary would be gone before the sheet opened.
  ui::ModuleStateScope library(nsgwizard::WizardModule());
  return PropertySheet::DoModal();
}

// Puts back the path that Init replaced. Two wizards alive at once must therefore be destroyed in
// reverse order, or the wrong path is left behind.
CNSGWizard::~CNSGWizard() { ui::SetHelpFilePath(std::move(m_savedHelpPath)); }

void CNSGWizard::Init() {
  m_savedHelpPath = ui::SetHelpFilePath(kHelpFile);
  WaitCursor wait;
  // The defaults must be set before ReadSettings, which leaves a field alone when its name is
  // absent: without a stored HTTP port, 8080 remains.
  m_httpPort = "8080";
  m_httpsPort = "8443";
  m_smtpPort = "8025";
  m_smtpsPort = "8465";
  m_pop3Port = "8110";
  m_pop3sPort = "8995";
  m_nntpPort = "8119";
  m_nntpsPort = "8563";
  m_ftpPort = "8021";
  ReadSettings();
  // A stored type always wins; detection runs only when it is absent or empty. With NetworkType
  // "NTT" in the registry, modem sharing is ruled out and the result is NotProxyNTT. If no test
  // applies, the type stays empty.
  if (m_connectionType.empty()) {
    if (CNSGUtil::IsModemSharing())
      m_connectionType = "Proxy";
    else if (CNSGUtil::IsOtherRouterPresent())
      m_connectionType = "NotProxyLAN";
    else if (CNSGUtil::IsNTTBoxPresent())
      m_connectionType = "NotProxyNTT";
  }
  AddPages();
}

// The settings both saves and the load know, in the order SaveData writes
// them: a field of the wizard (the e-mail address under the user's own name)
// or, for the versions, a constant the load skips.
struct CNSGWizard::StoredSetting {
  const char* name;  // nullptr: the e-mail key
  std::string CNSGWizard::*field;
  const char* constant;
  BOOL scrambled;
};

// A new row is both loaded and saved without further code. Each row needs either a field or a
// constant, because SaveData builds a string from the constant whenever the field is null. A
// scrambled value must keep its flag, since load and save both pass it on.
const CNSGWizard::StoredSetting CNSGWizard::kStoredSettings[] = {
    {PROXYDB_DIALUP_CONNECTION_NAME, &CNSGWizard::m_dialupEntry, nullptr, FALSE},
    {PROXYDB_DIALUP_USER_NAME, &CNSGWizard::m_dialupUser, nullptr, FALSE},
    {PROXYDB_DIALUP_PASSWORD, &CNSGWizard::m_dialupPassword, nullptr, TRUE},
    {PROXYDB_POP3_SERVER, &CNSGWizard::m_pop3Server, nullptr, FALSE},
    {PROXYDB_SMTP_SERVER, &CNSGWizard::m_smtpServer, nullptr, FALSE},
    {PROXYDB_REALM, &CNSGWizard::m_realm, nullptr, FALSE},
    {nullptr, &CNSGWizard::m_emailAddress, nullptr, FALSE},
    {PROXYDB_NNTP_SERVER, &CNSGWizard::m_nntpServer, nullptr, FALSE},
    {PROXYDB_IE_VERSIONS, nullptr, "4", FALSE},
    {PROXYDB_OE_VERSIONS, nullptr, "4", FALSE},
    {PROXYDB_HTTP_PORT, &CNSGWizard::m_httpPort, nullptr, FALSE},
    {PROXYDB_SMTP_PORT, &CNSGWizard::m_smtpPort, nullptr, FALSE},
    {PROXYDB_POP3_PORT, &CNSGWizard::m_pop3Port, nullptr, FALSE},
    {PROXYDB_NNTP_PORT, &CNSGWizard::m_nntpPort, nullptr, FALSE},
    {PROXYDB_FTP_PORT, &CNSGWizard::m_ftpPort, nullptr, FALSE},
    {PROXYDB_HTTPS_PORT, &CNSGWizard::m_httpsPort, nullptr, FALSE},
    {PROXYDB_SSMTP_PORT, &CNSGWizard::m_smtpsPort, nullptr, FALSE},
    {PROXYDB_SPOP3_PORT, &CNSGWizard::m_pop3sPort, nullptr, FALSE},
    {PROXYDB_SNNTP_PORT, &CNSGWizard::m_nntpsPort, nullptr, FALSE},
    {PROXYDB_CONNECTION_TYPE, &CNSGWizard::m_connectionType, nullptr, FALSE},
};

// Needs m_emailKey to be filled already, and the pointer returned for the e-mail row lasts only
// until that string changes.
const char* CNSGWizard::NameOf(const StoredSetting& setting) const {
  return setting.name ? setting.name : m_emailKey.c_str();
}

// Each name present replaces its field; a failure part-way keeps what was
// read before it.
void CNSGWizard::ReadSettings() {
  // Must come before the loop, as the e-mail row is looked up under this key. SaveData and
  // SaveMailData later reuse it.
  m_emailKey = nsgwizard::EMailKeyName();
  WithSettingsFile([this](CProxyDB& db) {
    for (const auto& setting : kStoredSettings)
      if (setting.field) db.GetNamedValue(NameOf(setting), this->*setting.field, setting.scrambled);
  });
}

// The order of the AddPage calls is the order of the pages in the sheet. Wizard mode shows a fixed
// set without the advanced page; the plain sheet picks its pages by the sharing state.
void CNSGWizard::AddPages() {
  if (m_wizardMode) {
    SetWizardMode();
    const std::initializer_list<ui::PropertyPage*> pages = {
        m_welcomePage.get(), m_mailUserPage.get(), m_connectionPage.get(), m_mailPage.get(),
        m_newsPage.get(),    m_pelmorDrivePage.get(), m_finishPage.get()};
    for (ui::PropertyPage* page : pages)
      AddPage(*page);
    return;
  }
  if (m_sharingModem) AddPage(*m_connectionPage);
  AddPage(*m_mailPage);
  AddPage(*m_newsPage);
  if (CNSGUtil::IsModemSharing()) AddPage(*m_advancedPage);
}

CNSGWizard::BOOL CNSGWizard::SaveData() {
  WaitCursor wait;
  CNSGUtil::SetOEFolderFlag(m_moveFolders);
  // WIZARDTYPE_USE matches neither branch, so the type loaded or set earlier is saved unchanged.
  if (m_type == WIZARDTYPE_MODEM)
    m_connectionType = "Proxy";
  else if (m_type == WIZARDTYPE_ROUTER)
    m_connectionType = CNSGUtil::IsNTTBoxPresent() ? "NotProxyNTT" : "NotProxyLAN";

  // Stored only when every value was taken and the closing write succeeded:
  // the Finish page starts the resolver on what this reports.
  bool allSet = true;
  const bool written = WithSettingsFile([&](CProxyDB& db) {
    for (const auto& setting : kStoredSettings) {
      const std::string_view value = setting.field ? std::string_view(this->*setting.field) : setting.constant;
      // A refused value only marks the save as failed; the loop goes on so that the remaining
      // settings are still stored.
      if (!db.SetNamedValue(NameOf(setting), value, setting.scrambled)) allSet = false;
    }
  });
  const BOOL result = written && allSet;

  // Asked after the save on purpose, because the answer depends on the connection type just
  // written. If the user chose a router and NotProxyLAN was stored, this is false and the member
  // does not record itself as provider.
  if (CNSGUtil::IsModemSharing()) {
    std::string address, name;
    const bool haveAddress = CNSGUtil::GetLocalHostAddress(address);
    if (!haveAddress) QKTracefile::Trace("Error getting host address, Proxy Server address not saved\n");
    const bool haveName = CNSGUtil::GetSystemName(name);
    if (!haveName) QKTracefile::Trace("Error getting computer name, Proxy Server system name not saved\n");
    WithSettingsFile([&](CProxyDB& db) {
      // Address and name are stored independently, so one that could not be found leaves its old
      // value in the file. Neither failure changes the result, which covers the table alone.
      if (haveAddress) db.SetNamedValue(PROXYDB_PS_ADDRESS, address, FALSE);
      if (haveName) db.SetNamedValue(PROXYDB_PS_NAME, name, FALSE);
    });
  }
  return result;
}

// Writes only the folder flag and this user's e-mail address, so a member that merely uses the
// pool's access does not overwrite the provider's servers, ports or connection type.
CNSGWizard::BOOL CNSGWizard::SaveMailData() {
  WaitCursor wait;
  CNSGUtil::SetOEFolderFlag(m_moveFolders);
  // Starts false so that success needs both the value to be accepted and the file to be written.
  bool set = false;
  const bool written =
      WithSettingsFile([&](CProxyDB& db) { set = db.SetNamedValue(m_emailKey, m_emailAddress, FALSE) != 0; });
  return written && set;
}

CNSGWizard::BOOL CNSGWizard::ActivatePage(ui::PropertyPage& page) {
  for (int i = 0; i < GetPageCount(); ++i) {
    // Pages are matched by address, not by title or position, since a page's index differs between
    // the two modes.
    if (GetPage(i) != &page) continue;
    // Before the sheet runs, the page becomes the one it starts on.
    if (!Handle()) {
      SetStartPage(i);
      return TRUE;
    }
    return SetActivePage(i);
  }
  // The page exists but was not added to this sheet.
  return FALSE;
}

CNSGWizard::BOOL CNSGWizard::SetWelcomePage() { return ActivatePage(*m_welcomePage); }
CNSGWizard::BOOL CNSGWizard::SetConnectionPage() { return ActivatePage(*m_connectionPage); }
CNSGWizard::BOOL CNSGWizard::SetMailPage() { return ActivatePage(*m_mailPage); }
CNSGWizard::BOOL CNSGWizard::SetMailUserPage() { return ActivatePage(*m_mailUserPage); }
CNSGWizard::BOOL CNSGWizard::SetNewsPage() { return ActivatePage(*m_newsPage); }
// In wizard mode this gives FALSE, as AddPages leaves the advanced page out there.
CNSGWizard::BOOL CNSGWizard::SetAdvancedPage() { return ActivatePage(*m_advancedPage); }
