#include "wizard_pages.h"

namespace nsgwizard {

namespace {
constexpr qk::DWORD kBackNext = qk::PSWIZB_BACK | qk::PSWIZB_NEXT;
}

WizardPage::WizardPage(int dialogId, const char* caption, qk::DWORD wizardButtons)
    : PropertyPage(qk::ui::DialogTemplate{dialogId, caption, {}}), m_wizardButtons(wizardButtons) {}

bool WizardPage::OnSetActive() {
  if (Sheet() && Sheet()->IsWizard()) Sheet()->SetWizardButtons(m_wizardButtons);
  return true;
}

}  // namespace nsgwizard

using namespace nsgwizard;

CNSGWelcomePage::CNSGWelcomePage() : WizardPage(IDD_WELCOME, "Pelmor98 Pooled Internet Access", qk::PSWIZB_NEXT) {}
CNSGMailUserPage::CNSGMailUserPage() : WizardPage(IDD_MAIL_USER, "Mail", kBackNext) {}
CNSGConnectionPage::CNSGConnectionPage() : WizardPage(IDD_CONNECTION, "Dial-Up Networking", kBackNext) {}
CNSGMailPage::CNSGMailPage() : WizardPage(IDD_MAIL, "Mail", kBackNext) {}
CNSGNewsPage::CNSGNewsPage() : WizardPage(IDD_NEWS, "News", kBackNext) {}
CNSGPelmorDrivePage::CNSGPelmorDrivePage() : WizardPage(IDD_PELMOR_DRIVE, "File Locations", kBackNext) {}
CNSGFinishPage::CNSGFinishPage()
    : WizardPage(IDD_FINISH, "Pelmor98 Pooled Internet Access wizard", qk::PSWIZB_BACK | qk::PSWIZB_FINISH) {}
CNSGAdvancedPage::CNSGAdvancedPage() : WizardPage(IDD_ADVANCED, "Advanced", kBackNext) {}
