// The pool choice dialog and the pool configuration wizard.
#include <cstdlib>
#include <functional>
#include <string>

#include "QKConfigWizard.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_class.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/module_state.h"
#include "platform/ui/propsheet.h"
#include "platform/ui/resources.h"
#include "platform/ui/strings.h"
#include "scenario.h"

namespace qkinstall {

using qk::windows::LPARAM;
using qk::windows::WPARAM;

namespace {

constexpr int kPoolList = 1301;
constexpr int kBackButton = 1302;
constexpr std::uint64_t kMegabyte = 1048576;

std::string ItemText(HWND dialog, int id) {
  char text[512] = "";
  qk::GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

std::string LoadText(UINT id) {
  char text[512] = "";
  qk::LoadStringA(ConfigWizardModule(), id, text, sizeof text);
  return text;
}

qk::ui::DialogTemplate PageTemplate(int id) {
  return qk::ui::FindDialogTemplate(ConfigWizardModule(), id).value_or(qk::ui::DialogTemplate{});
}

// Whole megabytes, rounded down: letter D with 1572864 bytes gives "D: 1 MB".
std::string DriveLine(const CDriveRecord& record) {
  return std::string(1, record.letter) + ": " + std::to_string(record.size / kMegabyte) + " MB";
}

}  // namespace

// Pool choice ---------------------------------------------------------------

class CCONCloudsDialogImpl : public qk::ui::Dialog {
 public:
  // The dialog keeps a reference to its owner, reads the watch from there and writes the chosen
  // name back, so the owner must outlive it.
  CCONCloudsDialogImpl(CCONCloudsDialog& owner, int templateId, HWND parent)
      : Dialog(templateId, parent), m_owner(owner) {}

 protected:
  bool OnInitDialog() override {
    if (m_owner.m_watch)
      for (const auto& [name, record] : m_owner.m_watch->GetCloudNameMap()) qk::ui::AddListItem(Handle(), kPoolList, name);
    return true;
  }
  void OnOK() override {
    const int index = qk::ui::ListSelection(Handle(), kPoolList);
    if (index < 0) return;  // nothing chosen yet
    m_owner.m_selectedName = qk::ui::ListItems(Handle(), kPoolList).at(index);
    Done(1);
  }
  void OnCancel() override { Done(4); }
  bool OnCommand(WPARAM wParam, LPARAM) override {
    if (qk::windows::LOWORD(wParam) != kBackButton) return false;
    Done(4);
    return true;
  }

 private:
  // OK, Cancel and Back all end here: 1 with a name that OnOK has already stored, 4 for the other
  // two. The result is posted, not sent, so the window is destroyed without waiting for the owner
  // to handle it.
  void Done(WPARAM code) {
    scenario::LogCall("CCONCloudsDialog result=" + std::to_string(code) +
                      " chosen=" + scenario::Quoted(code == 1 ? m_owner.m_selectedName : ""));
    qk::windows::PostMessage(m_owner.m_notify, WM_CHOOSENAME_DONE, code, 0);
    qk::windows::DestroyWindow(Handle());
  }
  CCONCloudsDialog& m_owner;
};

CCONCloudsDialog::CCONCloudsDialog(HWND parent) : m_parent(parent) {}
// The body runs before m_dialog is released, so the window goes while the object behind it still
// exists. IsWindow covers the case that Done has already destroyed it.
CCONCloudsDialog::~CCONCloudsDialog() {
  if (m_dialog && m_dialog->Handle() && qk::windows::IsWindow(m_dialog->Handle()))
    qk::windows::DestroyWindow(m_dialog->Handle());
}

BOOL CCONCloudsDialog::Create(UINT templateId, HWND parent) {
  qk::ui::ModuleStateScope scope(ConfigWizardModule());
  m_dialog = std::make_unique<CCONCloudsDialogImpl>(*this, static_cast<int>(templateId), parent ? parent : m_parent);
  if (!m_dialog->Create(parent ? parent : m_parent)) {
    m_dialog.reset();
    return FALSE;
  }
  qk::windows::ShowWindow(m_dialog->Handle(), qk::windows::SW_SHOW);
  return TRUE;
}

HWND CCONCloudsDialog::GetSafeHwnd() const { return m_dialog ? m_dialog->Handle() : nullptr; }

// The wizard ----------------------------------------------------------------

namespace {

// What a modeless wizard tells its owner (WM_CUSTOM_DONE's code).
using DoneReport = std::function<void(WPARAM)>;

// Cancel from any page is reported once the sheet lets it go.
class WizardPage : public qk::ui::PropertyPage {
 public:
  WizardPage(int templateId, DoneReport report) : PropertyPage(PageTemplate(templateId)), m_report(std::move(report)) {}

 protected:
  bool OnQueryCancel() override {
    m_report(2);
    return true;
  }
  DoneReport m_report;
};

// The info and watch are references to the wizard's own pointers, so the page sees a pointer that
// is set after the page was built. The option is a copy and must be set before.
class PoolPage : public WizardPage {
 public:
  PoolPage(DoneReport report, CSetupInfo*& info, CCWDCloudWatch*& watch, int option)
      : WizardPage(601, std::move(report)), m_info(info), m_watch(watch), m_option(option) {}

 protected:
  bool OnInitDialog() override {
    bool anyPool = false;
    if (m_watch)
      for (const auto& [name, record] : m_watch->GetCloudNameMap()) {
        qk::ui::AddListItem(Handle(), 6014, name);
        anyPool = true;
      }
    // Creating is preselected without settings, when the settings ask for it, or when no pool is
    // known: a wish to join with an empty list still starts on 6011.
    const bool create = !m_info || m_info->GetCreateNetwork() || !anyPool;
    qk::CheckRadioButton(Handle(), 6011, 6012, create ? 6011 : 6012);
    if (m_info) qk::SetDlgItemTextA(Handle(), 6013, m_info->GetPoolName().c_str());
    return true;
  }
  bool OnSetActive() override {
    Sheet()->SetWizardButtons(m_option == 1 ? qk::PSWIZB_BACK | qk::PSWIZB_NEXT : qk::PSWIZB_NEXT);
    return true;
  }
  // Back leads out of the wizard here, so it is reported to the owner as 4 and -1 keeps the sheet
  // on this page.
  std::intptr_t OnWizardBack() override {
    m_report(4);
    return -1;
  }
  // Leaving the page stores its choices. The list selection counts only when joining; without one,
  // or when creating, the typed name is used. An empty name leaves the earlier one in place: with
  // "Home" stored and the field cleared, the pool stays "Home".
  bool OnKillActive() override {
    if (!m_info) return true;
    const bool create = qk::IsDlgButtonChecked(Handle(), 6011) != 0;
    std::string name = ItemText(Handle(), 6013);
    const int chosen = qk::ui::ListSelection(Handle(), 6014);
    if (!create && chosen >= 0) name = qk::ui::ListItems(Handle(), 6014).at(chosen);
    m_info->SetCreateNetwork(create);
    if (!name.empty()) m_info->SetPoolName(name);
    return true;
  }

 private:
  CSetupInfo*& m_info;
  CCWDCloudWatch*& m_watch;
  int m_option;
};

class DiskPage : public WizardPage {
 public:
  DiskPage(DoneReport report, CSetupInfo*& info) : WizardPage(602, std::move(report)), m_info(info) {}

 protected:
  bool OnInitDialog() override {
    if (!m_info) return true;
    int index = 0;
    // List rows follow the order of the drive map, and Store depends on that to match row and
    // record by index.
    for (const auto& [key, record] : m_info->GetDriveMap()) {
      qk::ui::AddListItem(Handle(), 6021, DriveLine(record));
      if (record.selected)
        qk::windows::SendMessage(qk::GetDlgItem(Handle(), 6021), qk::LB_SETSEL, TRUE, index);
      ++index;
    }
    return true;
  }
  bool OnKillActive() override { return Store(); }
  void OnOK() override { Store(); }

 public:
  // Copies the list's selection and the size field into the drive map. One size applies to each
  // selected drive: "2048" gives 2147483648 bytes. An empty field keeps the sizes as they are, and
  // drives not selected keep theirs too. It is public because the wizard calls it from outside the
  // page.
  bool Store() {
    if (!m_info) return true;
    const std::string megabytes = ItemText(Handle(), 6022);
    HWND list = qk::GetDlgItem(Handle(), 6021);
    int index = 0;
    for (auto& [key, record] : m_info->GetDriveMap()) {
      // LB_GETSEL gives a positive value for a selected row, 0 for others and -1 on error, so an
      // error counts as not selected.
      record.selected = qk::windows::SendMessage(list, qk::LB_GETSEL, index, 0) > 0;
      if (record.selected && !megabytes.empty())
        record.size = std::strtoull(megabytes.c_str(), nullptr, 10) * kMegabyte;
      ++index;
    }
    return true;
  }

 private:
  CSetupInfo*& m_info;
};

class ReadyPage : public WizardPage {
 public:
  ReadyPage(DoneReport report, CSetupInfo*& info) : WizardPage(603, std::move(report)), m_info(info) {}

 protected:
  // The summary is built anew at each showing, because going back may have changed the pool or the
  // drives. It reads what the other pages stored in OnKillActive, for example "Create the pool
  // Home" followed by "D: 2048 MB".
  bool OnSetActive() override {
    Sheet()->SetWizardButtons(qk::PSWIZB_BACK | qk::PSWIZB_FINISH);
    if (!m_info) return true;
    std::string summary = (m_info->GetCreateNetwork() ? "Create the pool " : "Join the pool ") + m_info->GetPoolName();
    for (const auto& [key, record] : m_info->GetDriveMap())
      if (record.selected) summary += "\r\n" + DriveLine(record);
    qk::SetDlgItemTextA(Handle(), 6031, summary.c_str());
    return true;
  }
  bool OnWizardFinish() override {
    m_report(1);
    return true;
  }

 private:
  CSetupInfo*& m_info;
};

}  // namespace

class CCONWizardImpl {
 public:
  explicit CCONWizardImpl(CCONWizard& wizard)
      : m_wizard(wizard),
        m_pool(Reporter(), wizard.m_info, wizard.m_watch, wizard.m_option),
        m_disk(Reporter(), wizard.m_info),
        m_ready(Reporter(), wizard.m_info),
        m_sheet(LoadText(wizard.m_captionId), wizard.m_parent) {
    m_sheet.AddPage(m_pool);
    m_sheet.AddPage(m_disk);
    m_sheet.AddPage(m_ready);
    m_sheet.SetWizardMode();
    m_sheet.SetStartPage(wizard.m_firstPage);
  }
  // Builds the callback the three pages share. Code 4 leaves m_reported false, so Back can be
  // reported repeatedly, while 1 or 2 ends the reporting. On 1 the disk page is stored before the
  // message is posted, so the owner finds the final drive values. Without an owner, as in DoModal,
  // nothing is logged or posted here.
  DoneReport Reporter() {
    return [this](WPARAM code) {
      // A finished or cancelled sheet only hides; what it reports, it reports once.
      if (m_reported) return;
      m_reported = code != 4;
      if (code == 1) m_disk.Store();
      if (!m_wizard.m_owner) return;
      scenario::LogCall("CCONWizard result=" + std::to_string(code));
      qk::windows::PostMessage(m_wizard.m_owner, WM_CUSTOM_DONE, code, 0);
    };
  }
  CCONWizard& m_wizard;
  bool m_reported = false;
  // The pages outlive the sheet, which lets go of them when it goes.
  PoolPage m_pool;
  DiskPage m_disk;
  ReadyPage m_ready;
  qk::ui::PropertySheet m_sheet;
};

CCONWizard::CCONWizard(UINT captionId, HWND parent, int firstPage)
    : m_captionId(captionId), m_parent(parent), m_firstPage(firstPage) {}

// The window is destroyed in the body, while m_impl and its pages still exist to take the messages
// that destruction brings.
CCONWizard::~CCONWizard() {
  if (m_impl && m_impl->m_sheet.Handle() && qk::windows::IsWindow(m_impl->m_sheet.Handle()))
    qk::windows::DestroyWindow(m_impl->m_sheet.Handle());
}

HWND CCONWizard::GetSafeHwnd() const { return m_impl ? m_impl->m_sheet.Handle() : nullptr; }

BOOL CCONWizard::Create(HWND owner) {
  qk::ui::ModuleStateScope scope(ConfigWizardModule());
  m_owner = owner;
  m_impl = std::make_unique<CCONWizardImpl>(*this);
  HWND sheet = m_impl->m_sheet.Create(owner);
  if (!sheet) {
    m_impl.reset();
    return FALSE;
  }
  return TRUE;
}

// Clearing the owner silences the reporter, so the outcome is returned and logged here alone. Any
// result other than ID_WIZFINISH becomes IDCANCEL.
std::intptr_t CCONWizard::DoModal() {
  qk::ui::ModuleStateScope scope(ConfigWizardModule());
  m_owner = nullptr;
  m_impl = std::make_unique<CCONWizardImpl>(*this);
  const std::intptr_t result = m_impl->m_sheet.DoModal();
  if (result == qk::ID_WIZFINISH) {
    m_impl->m_disk.Store();
    scenario::LogCall("CCONWizard result=" + std::to_string(kWizardCompleted));
    return kWizardCompleted;
  }
  scenario::LogCall("CCONWizard result=" + std::to_string(qk::IDCANCEL));
  return qk::IDCANCEL;
}

}  // namespace qkinstall

namespace qkinstall {

class CCustomLDCDlgImpl {
 public:
  // Reuses the wizard's disk page with a reporter that does nothing: the page's OnOK stores the
  // values and the sheet's return value tells the outcome.
  CCustomLDCDlgImpl(const std::string& caption, HWND parent, CSetupInfo*& info)
      : m_disk([](WPARAM) {}, info), m_sheet(caption, parent) {}
  DiskPage m_disk;  // outlives the sheet
  qk::ui::PropertySheet m_sheet;
};

CCustomLDCDlg::CCustomLDCDlg(UINT captionId, HWND parent, int) : m_captionId(captionId), m_parent(parent) {}
CCustomLDCDlg::~CCustomLDCDlg() = default;

void CCustomLDCDlg::SetData(CSetupInfo* info, int, int, IQKCloud* cloud) {
  m_info = info;
  m_cloud = cloud;
}

// The page is bound to m_info itself, so SetData may come before or after this call, as long as it
// precedes DoModal.
void CCustomLDCDlg::AddPages() {
  qk::ui::ModuleStateScope scope(ConfigWizardModule());
  m_impl = std::make_unique<CCustomLDCDlgImpl>(LoadText(m_captionId), m_parent, m_info);
  m_impl->m_sheet.AddPage(m_impl->m_disk);
  m_impl->m_sheet.AddFlags(qk::PSH_NOAPPLYNOW);
}

std::intptr_t CCustomLDCDlg::DoModal() {
  if (!m_impl) AddPages();
  qk::ui::ModuleStateScope scope(ConfigWizardModule());
  const std::intptr_t result = m_impl->m_sheet.DoModal();
  scenario::LogCall("CCustomLDCDlg result=" + std::to_string(result));
  return result;
}

}  // namespace qkinstall
