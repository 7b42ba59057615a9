/*
 * Takes a user through setting up a machine either to use a pooled proxy or to provide one over a
 * modem or router. The CNSGWizard sheet holds the state the pages share: a field page fills its
 * controls from it, and SaveFields writes the texts back. Next and Back handlers return the dialog
 * id of the page to show, or -1 to stay. The type chosen first decides the path: use goes through
 * mail user, drive and finish; modem through connection, mail, news, drive and finish; router is
 * the same without connection. Finishing saves, registers the resolver, then starts it or offers a
 * restart. Field pages also work in a plain property sheet, where leaving a page saves it.
 */
#include "wizard_pages.h"

#include "CNSGUtil.h"
#include "CNSGWizard.h"
#include "foundation/QKUtil.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/strings.h"
#include "platform/windows/window_state.h"
#include "secure_port_dlg.h"
#include "wait_cursor.h"
#include "wizard_module.h"

using namespace qk;

namespace nsgwizard {

namespace {

constexpr DWORD kBackNext = PSWIZB_BACK | PSWIZB_NEXT;

// An id without a template gives an empty dialog with that id, so constructing a page does not
// depend on the lookup succeeding.
ui::DialogTemplate PageTemplate(int id) {
  if (auto found = ui::FindDialogTemplate(WizardModule(), id)) return *found;
  return ui::DialogTemplate{id, "", {}};
}

// WM_COMMAND packs the notification code into the high word of wParam and the control id into the
// low word: 0x03000065 is EN_CHANGE (0x0300) from control 101.
bool IsCommand(WPARAM wParam, WORD code) { return windows::HIWORD(wParam) == code; }
int CommandId(WPARAM wParam) { return windows::LOWORD(wParam); }

// Everything after the first "@" (the address has one).
std::string RealmOf(const std::string& address) { return address.substr(address.find('@') + 1); }

// Asks only for an "@" somewhere in the text; what stands around it is not examined.
bool IsMailAddress(const std::string& address) { return !address.empty() && address.find('@') != std::string::npos; }

}  // namespace

// A result of zero or less becomes an empty string, so callers can pass the text on without a
// check. The buffer limits a string to 2048 bytes, terminator included.
std::string LibraryString(UINT id) {
  char buffer[2048];
  int n = LoadStringA(WizardModule(), id, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A missing control reads as empty text, which the required-field checks then treat like a field
// left blank.
std::string DialogItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? windows::GetWindowText(item) : std::string();
}

WizardPage::WizardPage(int dialogId, DWORD wizardButtons, const char* sourceName)
    : PropertyPage(PageTemplate(dialogId)), m_wizardButtons(wizardButtons), m_sourceName(sourceName) {}

// Back, Next and Finish exist only in wizard mode; in a property sheet the buttons are left alone.
bool WizardPage::OnSetActive() {
  if (InWizard()) Sheet()->SetWizardButtons(m_wizardButtons);
  return true;
}

// The cast is unchecked: the page must already belong to a sheet, and that sheet must be a
// CNSGWizard. InWizard, in contrast, may be called without a sheet and then gives false.
CNSGWizard& WizardPage::Wizard() const { return static_cast<CNSGWizard&>(*Sheet()); }
bool WizardPage::InWizard() const { return Sheet() && Sheet()->IsWizard(); }
HWND WizardPage::Item(int id) const { return GetDlgItem(Handle(), id); }
std::string WizardPage::ItemText(int id) const { return DialogItemText(Handle(), id); }
void WizardPage::SetItemText(int id, std::string_view text) const {
  SetDlgItemTextA(Handle(), id, std::string(text).c_str());
}

// Hiding alone would leave the control enabled and still open to its keyboard mnemonic, so it is
// disabled too. An id the dialog lacks is skipped.
void WizardPage::HideAndDisable(int id) const {
  HWND item = Item(id);
  if (!item) return;
  windows::ShowWindow(item, windows::SW_HIDE);
  ui::EnableControl(item, false);
}

void WizardPage::FocusOn(int id) const {
  if (HWND item = Item(id)) windows::SetFocus(item);
}

// The message is reported with the page's source name and the line held in at, and the result is
// the button pressed, which callers compare with IDYES or IDNO.
int WizardPage::Message(UINT stringId, UINT type, std::source_location at) const {
  return foundation::DisplayErrorMessage(m_sourceName, static_cast<int>(at.line()), stringId, type, 0);
}

// Passes at through, so the message carries the line of the failed check and not a line in here.
// The focus moves after the message returns, and the FALSE lets a SaveFields refuse in a single
// return statement.
BOOL WizardPage::Refuse(UINT stringId, int focusId, std::source_location at) const {
  Message(stringId, MB_ICONWARNING, at);
  FocusOn(focusId);
  return FALSE;
}

// Posted, not sent, so the page's handler can return its -1 to the sheet before the close is
// processed.
void WizardPage::CloseSheet() const { windows::PostMessage(Sheet()->Handle(), windows::WM_CLOSE, 0, 0); }

// In a wizard the Next handlers do the saving, so Back can leave a page with unfinished fields. In
// a property sheet there is no Next, so switching tabs saves here, and a refused field keeps the
// page active.
bool FieldsPage::OnKillActive() { return InWizard() || SaveFields(); }

}  // namespace nsgwizard

using namespace nsgwizard;

// Welcome --------------------------------------------------------------------

CNSGWelcomePage::CNSGWelcomePage() : WizardPage(IDD_WELCOME, PSWIZB_NEXT, "NSGWelcomePage") {}

// Later steps override earlier ones, so their order matters. With use forbidden, providing
// allowed, an NTT box present and no proxy recorded, the type first becomes MODEM, then the NTT
// branch hides the choices and leaves ROUTER. When providing is not allowed the choices are hidden
// as well, but the type is kept as it was.
bool CNSGWelcomePage::OnInitDialog() {
  CNSGWizard& wizard = Wizard();
  const bool use = wizard.IsUseAllowed(), provide = wizard.IsProvideAllowed();
  const bool ntt = CNSGUtil::IsNTTBoxPresent();
  const HWND page = Handle();
  constexpr int kChoices[] = {IDC_USE_POOLED, IDC_VIA_MODEM, IDC_VIA_NTT, IDC_VIA_ROUTER};
  // CheckRadioButton clears the whole id range before checking one button, so the ids of the four
  // choices must lie between IDC_USE_POOLED and IDC_VIA_ROUTER.
  auto check = [page](int id) { CheckRadioButton(page, IDC_USE_POOLED, IDC_VIA_ROUTER, id); };
  auto hideChoices = [this, &kChoices] {
    for (int id : kChoices) HideAndDisable(id);
  };

  if (!ntt) HideAndDisable(IDC_VIA_NTT);
  switch (wizard.GetType()) {
    case WIZARDTYPE_USE: check(IDC_USE_POOLED); break;
    case WIZARDTYPE_MODEM: check(IDC_VIA_MODEM); break;
    case WIZARDTYPE_ROUTER: check(IDC_VIA_NTT); break;
  }
  if (!use) {
    HideAndDisable(IDC_USE_POOLED);
    if (provide) {
      check(IDC_VIA_MODEM);
      wizard.SetType(WIZARDTYPE_MODEM);
    }
  }
  if (!provide) {
    hideChoices();
    SetItemText(IDC_WELCOME_TEXT, LibraryString(IDS_WELCOME_USE));
  } else if (ntt) {
    hideChoices();
    check(IDC_VIA_NTT);
    // A box with a proxy already recorded makes this machine a user of it; without a record this
    // machine becomes the provider.
    const bool recorded = CNSGUtil::IsProxyExist();
    SetItemText(IDC_WELCOME_TEXT, LibraryString(recorded ? IDS_WELCOME_USE : IDS_WELCOME_NTT));
    wizard.SetType(recorded ? WIZARDTYPE_USE : WIZARDTYPE_ROUTER);
  } else if (!use) {
    HideAndDisable(IDC_USE_POOLED);
    HideAndDisable(IDC_VIA_NTT);
    SetItemText(IDC_WELCOME_TEXT, LibraryString(IDS_WELCOME_PROVIDE));
  }
  return true;
}

bool CNSGWelcomePage::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message != windows::WM_COMMAND || !IsCommand(wParam, BN_CLICKED)) return false;
  switch (CommandId(wParam)) {
    case IDC_USE_POOLED: Wizard().SetType(WIZARDTYPE_USE); return true;
    case IDC_VIA_MODEM: Wizard().SetType(WIZARDTYPE_MODEM); return true;
    // Both buttons stand for the same type; from here on the pages do not tell them apart.
    case IDC_VIA_NTT:
    case IDC_VIA_ROUTER: Wizard().SetType(WIZARDTYPE_ROUTER); return true;
    default: return false;
  }
}

// All questions come before the page changes, and -1 keeps the wizard on this page. Declining the
// profile change leads to a second question, whether to exit; answering no there returns to the
// page with nothing changed.
INT_PTR CNSGWelcomePage::OnWizardNext() {
  CNSGWizard& wizard = Wizard();
  const WIZARDTYPE type = wizard.GetType();
  // Asked only when this machine would provide while a proxy already exists. Answering no ends the
  // wizard, whereas yes goes on with the chosen type.
  if (type != WIZARDTYPE_USE && CNSGUtil::IsProxyExist() &&
      Message(IDS_OTHER_PROVIDER, MB_ICONQUESTION | MB_YESNO) == IDNO) {
    CloseSheet();
    return -1;
  }
  if (!CNSGUtil::CheckWindowsUserSettings()) {
    if (Message(IDS_PROFILES_OFF, MB_ICONQUESTION | MB_YESNO) == IDNO) {
      if (Message(IDS_EXIT_WIZARD, MB_ICONQUESTION | MB_YESNO) == IDYES) CloseSheet();
      return -1;
    }
    if (!CNSGUtil::SetWindowsUserSettingsPrivate()) {
      Message(IDS_PROFILES_NOT_CHANGED, MB_ICONERROR);
      return -1;
    }
    // Set only after the change succeeded. The finish page reads it and offers a restart in place
    // of starting the resolver at once.
    wizard.SetRebootFlag();
  }
  switch (type) {
    case WIZARDTYPE_USE: return IDD_MAIL_USER;
    case WIZARDTYPE_MODEM: return IDD_CONNECTION;
    default: return IDD_MAIL;
  }
}

// MailUser -------------------------------------------------------------------

CNSGMailUserPage::CNSGMailUserPage() : FieldsPage(IDD_MAIL_USER, kBackNext, "NSGMailUserPage") {}

bool CNSGMailUserPage::OnInitDialog() {
  m_filling = true;
  SetItemText(IDC_MAIL_USER_EMAIL, Wizard().GetEMailAddress());
  m_filling = false;
  return true;
}

BOOL CNSGMailUserPage::SaveFields() {
  const std::string address = ItemText(IDC_MAIL_USER_EMAIL);
  if (!IsMailAddress(address)) return Refuse(IDS_BAD_EMAIL, IDC_MAIL_USER_EMAIL);
  Wizard().SetEMailAddress(address);
  return TRUE;
}

INT_PTR CNSGMailUserPage::OnWizardNext() { return SaveFields() ? IDD_PELMOR_DRIVE : -1; }
INT_PTR CNSGMailUserPage::OnWizardBack() { return IDD_WELCOME; }

// Connection (its Remote Access operations are in connection_page.cpp) ------

CNSGConnectionPage::CNSGConnectionPage() : FieldsPage(IDD_CONNECTION, kBackNext, "NSGConnection") {}

bool CNSGConnectionPage::OnInitDialog() {
  // Copies are taken before any control is touched, so the values shown do not depend on what
  // filling the page does to the wizard.
  const std::string user = Wizard().GetDialupUser(), password = Wizard().GetDialupPwd();
  // Setting an edit's text raises EN_CHANGE, on which OnMessage saves the page. Without the flag,
  // filling in the user name would save the still empty password over the stored one.
  m_filling = true;
  FillEntryList();
  SetItemText(IDC_DIALUP_USER, user);
  SetItemText(IDC_DIALUP_PASSWORD, password);
  m_filling = false;
  return true;
}

// Nothing is required here, so the save always succeeds. With three entries, selections 0 to 2
// store a name; -1, meaning no selection, stores an empty one.
BOOL CNSGConnectionPage::SaveFields() {
  const HWND page = Handle();
  const int selected = ui::ListSelection(page, IDC_ENTRY_LIST);
  const auto entries = ui::ListItems(page, IDC_ENTRY_LIST);
  CNSGWizard& wizard = Wizard();
  wizard.SetDialupConn(selected >= 0 && selected < static_cast<int>(entries.size()) ? entries[selected] : "");
  wizard.SetDialupUser(ItemText(IDC_DIALUP_USER));
  wizard.SetDialupPwd(ItemText(IDC_DIALUP_PASSWORD));
  return TRUE;
}

INT_PTR CNSGConnectionPage::OnWizardNext() { return SaveFields() ? IDD_MAIL : -1; }
INT_PTR CNSGConnectionPage::OnWizardBack() { return IDD_WELCOME; }

bool CNSGConnectionPage::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message != windows::WM_COMMAND) return false;
  const int id = CommandId(wParam);
  // User name and password go to the wizard on each edit, not just on Next, so it is current when
  // a button on this page is pressed.
  if (IsCommand(wParam, EN_CHANGE) && (id == IDC_DIALUP_USER || id == IDC_DIALUP_PASSWORD)) {
    if (!m_filling) SaveFields();
    return true;
  }
  if (!IsCommand(wParam, BN_CLICKED)) return false;
  if (id == IDC_ADD_CONNECTION) {
    AddConnection();
    return true;
  }
  if (id == IDC_TEST_CONNECTION) {
    BOOL connected;
    {
      // The inner block ends the wait cursor before the result is shown, so the message box
      // appears with the normal pointer.
      WaitCursor wait;
      connected = TestConnection();
    }
    if (connected)
      Message(IDS_CONNECTION_SUCCEEDED, MB_ICONWARNING);
    else
      Message(IDS_CONNECTION_FAILED, MB_ICONERROR);
    return true;
  }
  return false;
}

// Mail -----------------------------------------------------------------------

CNSGMailPage::CNSGMailPage() : FieldsPage(IDD_MAIL, kBackNext, "nsgmailpage") {}

bool CNSGMailPage::OnInitDialog() {
  CNSGWizard& wizard = Wizard();
  m_filling = true;
  SetItemText(IDC_POP3_SERVER, wizard.GetPOP3Server());
  SetItemText(IDC_SMTP_SERVER, wizard.GetSMTPServer());
  SetItemText(IDC_EMAIL, wizard.GetEMailAddress());
  m_filling = false;
  // The address belongs to the wizard run only. SaveFields makes the same distinction, so the
  // hidden field is neither checked nor stored in a property sheet.
  if (!InWizard()) {
    HideAndDisable(IDC_EMAIL_LABEL);
    HideAndDisable(IDC_EMAIL);
  }
  return true;
}

// Every check comes before the first setter, so a refused save leaves the wizard's values
// untouched.
BOOL CNSGMailPage::SaveFields() {
  const std::string pop3 = ItemText(IDC_POP3_SERVER), smtp = ItemText(IDC_SMTP_SERVER);
  if (pop3.empty()) return Refuse(IDS_POP3_SERVER_REQUIRED, IDC_POP3_SERVER);
  if (smtp.empty()) return Refuse(IDS_SMTP_SERVER_REQUIRED, IDC_SMTP_SERVER);
  CNSGWizard& wizard = Wizard();
  if (InWizard()) {
    const std::string address = ItemText(IDC_EMAIL);
    if (!IsMailAddress(address)) return Refuse(IDS_BAD_EMAIL, IDC_EMAIL);
    wizard.SetRealm(RealmOf(address));
    wizard.SetEMailAddress(address);
  }
  wizard.SetPOP3Server(pop3);
  wizard.SetSMTPServer(smtp);
  return TRUE;
}

INT_PTR CNSGMailPage::OnWizardNext() { return SaveFields() ? IDD_NEWS : -1; }
// Goes back the way the user came: only the modem path passes through the connection page.
INT_PTR CNSGMailPage::OnWizardBack() {
  return Wizard().GetType() == WIZARDTYPE_MODEM ? IDD_CONNECTION : IDD_WELCOME;
}

// The fields must reach the wizard before its data is saved. A refused field stops here, and the
// page stays marked as modified.
bool CNSGMailPage::OnApply() {
  if (!SaveFields()) return false;
  Wizard().SaveData();
  SetModified(false);
  return true;
}

void CNSGMailPage::OnOK() { SaveFields(); }

bool CNSGMailPage::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message != windows::WM_COMMAND || !IsCommand(wParam, EN_CHANGE)) return false;
  // Filling the controls raises EN_CHANGE too; the flag keeps a freshly opened page from counting
  // as modified.
  if (!m_filling) SetModified(true);
  return true;
}

// News -----------------------------------------------------------------------

CNSGNewsPage::CNSGNewsPage() : FieldsPage(IDD_NEWS, kBackNext, "NSGNewsPage") {}

bool CNSGNewsPage::OnInitDialog() {
  m_filling = true;
  SetItemText(IDC_NEWS_SERVER, Wizard().GetNNTPServer());
  m_filling = false;
  return true;
}

// An empty news server is accepted, unlike the mail servers, so this save never refuses.
BOOL CNSGNewsPage::SaveFields() {
  Wizard().SetNNTPServer(ItemText(IDC_NEWS_SERVER));
  Wizard().OnWizardFinish();
  return TRUE;
}

INT_PTR CNSGNewsPage::OnWizardNext() { return SaveFields() ? IDD_PELMOR_DRIVE : -1; }
INT_PTR CNSGNewsPage::OnWizardBack() { return IDD_MAIL; }

bool CNSGNewsPage::OnApply() {
  if (!SaveFields()) return false;
  Wizard().SaveData();
  SetModified(false);
  return true;
}

void CNSGNewsPage::OnOK() { SaveFields(); }

bool CNSGNewsPage::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message != windows::WM_COMMAND || !IsCommand(wParam, EN_CHANGE)) return false;
  if (!m_filling) SetModified(true);
  return true;
}

// File Locations -------------------------------------------------------------

CNSGPelmorDrivePage::CNSGPelmorDrivePage() : WizardPage(IDD_PELMOR_DRIVE, kBackNext, "NSGPelmorDrivePage") {}

bool CNSGPelmorDrivePage::OnInitDialog() {
  CheckRadioButton(Handle(), IDC_FOLDERS_YES, IDC_FOLDERS_NO,
                   Wizard().IsMoveOEFolder() ? IDC_FOLDERS_YES : IDC_FOLDERS_NO);
  return true;
}

bool CNSGPelmorDrivePage::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message != windows::WM_COMMAND || !IsCommand(wParam, BN_CLICKED)) return false;
  const int id = CommandId(wParam);
  if (id != IDC_FOLDERS_YES && id != IDC_FOLDERS_NO) return false;
  Wizard().SetMoveOEFolder(id == IDC_FOLDERS_YES);
  return true;
}

INT_PTR CNSGPelmorDrivePage::OnWizardNext() { return IDD_FINISH; }
// The use path skips the mail and news pages, so Back has to return to the mail user page there.
INT_PTR CNSGPelmorDrivePage::OnWizardBack() {
  return Wizard().GetType() == WIZARDTYPE_USE ? IDD_MAIL_USER : IDD_NEWS;
}

// Finish ---------------------------------------------------------------------

CNSGFinishPage::CNSGFinishPage() : WizardPage(IDD_FINISH, PSWIZB_BACK | PSWIZB_FINISH, "NSGFinishPage") {}

// The text is chosen on each activation, not once at creation, because the user can go back and
// pick another type. The base call is still needed to show Back and Finish.
bool CNSGFinishPage::OnSetActive() {
  WizardPage::OnSetActive();
  SetItemText(IDC_FINISH_TEXT,
              LibraryString(Wizard().GetType() == WIZARDTYPE_USE ? IDS_FINISH_USE : IDS_FINISH_PROVIDE));
  return true;
}

// Returning false keeps the wizard open for another try. The resolver is registered only once the
// settings are saved, and before the choice between starting it and restarting, since both ways
// need it registered.
bool CNSGFinishPage::OnWizardFinish() {
  CNSGWizard& wizard = Wizard();
  {
    WaitCursor wait;
    const BOOL saved = wizard.GetType() == WIZARDTYPE_USE ? wizard.SaveMailData() : wizard.SaveData();
    if (!saved) {
      Message(IDS_CONFIGURE_FAILED, MB_ICONERROR);
      return false;
    }
    CNSGUtil::RegisterProxyResolver();
  }
  if (!wizard.IsRebootNeeded()) {
    if (!CNSGUtil::StartProxyResolver()) {
      Message(IDS_RESOLVER_NOT_STARTED, MB_ICONERROR);
      // Takes back the registration made above, so a failed start does not leave the resolver
      // registered while the wizard stays open.
      CNSGUtil::UnRegisterProxyResolver();
      return false;
    }
    return true;
  }
  // The resolver runs at the next logon.
  if (Message(IDS_RESTART, MB_ICONQUESTION | MB_YESNO) == IDYES) CNSGUtil::Reboot();
  // The wizard closes whichever answer was given; declining only puts the restart off.
  return true;
}

INT_PTR CNSGFinishPage::OnWizardBack() { return IDD_PELMOR_DRIVE; }

// Advanced -------------------------------------------------------------------

namespace {

// Ties a control to the message for an empty field and to the wizard's accessors, so that one loop
// can fill, check or store all five ports.
struct PortField {
  int id;
  UINT requiredText;
  const std::string& (CNSGWizard::*get)() const;
  void (CNSGWizard::*set)(std::string_view);
};
// In the order they are checked.
const PortField kPorts[] = {
    {IDC_HTTP_PORT, IDS_HTTP_PORT_REQUIRED, &CNSGWizard::GetHTTPPort, &CNSGWizard::SetHTTPPort},
    {IDC_POP3_PORT, IDS_POP3_PORT_REQUIRED, &CNSGWizard::GetPOP3Port, &CNSGWizard::SetPOP3Port},
    {IDC_SMTP_PORT, IDS_SMTP_PORT_REQUIRED, &CNSGWizard::GetSMTPPort, &CNSGWizard::SetSMTPPort},
    {IDC_NNTP_PORT, IDS_NNTP_PORT_REQUIRED, &CNSGWizard::GetNNTPPort, &CNSGWizard::SetNNTPPort},
    {IDC_FTP_PORT, IDS_FTP_PORT_REQUIRED, &CNSGWizard::GetFTPPort, &CNSGWizard::SetFTPPort},
};

struct DefaultButton {
  int button;
  int field;
  const char* port;
};
// One row for each field, not for each button: IDC_MAIL_DEFAULTS has two rows because it resets
// both mail ports.
const DefaultButton kDefaults[] = {
    {IDC_HTTP_DEFAULT, IDC_HTTP_PORT, "8080"},  {IDC_MAIL_DEFAULTS, IDC_SMTP_PORT, "8025"},
    {IDC_MAIL_DEFAULTS, IDC_POP3_PORT, "8110"}, {IDC_NNTP_DEFAULT, IDC_NNTP_PORT, "8119"},
    {IDC_FTP_DEFAULT, IDC_FTP_PORT, "8021"},
};

}  // namespace

CNSGAdvancedPage::CNSGAdvancedPage() : FieldsPage(IDD_ADVANCED, kBackNext, "NSGAdvancedPage") {}

bool CNSGAdvancedPage::OnInitDialog() {
  for (const auto& port : kPorts) SetItemText(port.id, (Wizard().*port.get)());
  return true;
}

// Works in two passes so the ports are stored together or not at all: if the POP3 port is empty,
// the HTTP port has been read but not yet stored. values runs parallel to kPorts, and the first
// empty field in that order gets the message and the focus.
BOOL CNSGAdvancedPage::SaveFields() {
  std::string values[std::size(kPorts)];
  for (size_t i = 0; i < std::size(kPorts); ++i) {
    values[i] = ItemText(kPorts[i].id);
    if (values[i].empty()) return Refuse(kPorts[i].requiredText, kPorts[i].id);
  }
  for (size_t i = 0; i < std::size(kPorts); ++i) (Wizard().*kPorts[i].set)(values[i]);
  return TRUE;
}

bool CNSGAdvancedPage::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message != windows::WM_COMMAND || !IsCommand(wParam, BN_CLICKED)) return false;
  const int id = CommandId(wParam);
  if (id == IDC_SECURE_PORTS) {
    CNSGWizard& wizard = Wizard();
    // The dialog edits its own port values, filled in before it opens. They are written back on
    // IDOK alone, so any other result leaves the wizard's secure ports as they were.
    CNSGSecurePortDlg dialog(Handle());
    dialog.m_httpsPort = wizard.GetHTTPSPort();
    dialog.m_smtpsPort = wizard.GetSMTPSSPort();
    dialog.m_pop3sPort = wizard.GetPOP3SPort();
    dialog.m_nntpsPort = wizard.GetNNTPSSPort();
    if (dialog.DoModal() == IDOK) {
      wizard.SetHTTPSPort(dialog.m_httpsPort);
      wizard.SetSMTPSSPort(dialog.m_smtpsPort);
      wizard.SetPOP3SPort(dialog.m_pop3sPort);
      wizard.SetNNTPSSPort(dialog.m_nntpsPort);
    }
    return true;
  }
  // The loop does not stop at the first match: the mail button puts 8025 into the SMTP field and
  // then 8110 into the POP3 field. Only the controls change here; the wizard gets the numbers from
  // SaveFields. A button without a row is reported as not handled.
  bool handled = false;
  for (const auto& d : kDefaults) {
    if (d.button != id) continue;
    SetItemText(d.field, d.port);
    handled = true;
  }
  return handled;
}
