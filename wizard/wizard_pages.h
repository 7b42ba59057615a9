// The wizard's pages: each a property page on its dialog, with the wizard
// buttons it shows on activation. Their controls and moves come later; for
// now they move to the next and previous page.
#pragma once
#include "platform/base/types.h"
#include "platform/ui/propsheet.h"

namespace nsgwizard {

// The dialog ids, also what a page returns to move to another.
enum : int {
  IDD_CONNECTION = 307,
  IDD_MAIL = 308,
  IDD_NEWS = 309,
  IDD_ADVANCED = 310,
  IDD_MAIL_USER = 311,
  IDD_WELCOME = 312,
  IDD_PELMOR_DRIVE = 313,
  IDD_FINISH = 314,
};

class WizardPage : public qk::ui::PropertyPage {
 public:
  WizardPage(int dialogId, const char* caption, qk::DWORD wizardButtons);
  bool OnSetActive() override;

 private:
  qk::DWORD m_wizardButtons;
};

}  // namespace nsgwizard

class CNSGWelcomePage : public nsgwizard::WizardPage {
 public:
  CNSGWelcomePage();
};
class CNSGMailUserPage : public nsgwizard::WizardPage {
 public:
  CNSGMailUserPage();
};
class CNSGConnectionPage : public nsgwizard::WizardPage {
 public:
  CNSGConnectionPage();
};
class CNSGMailPage : public nsgwizard::WizardPage {
 public:
  CNSGMailPage();
};
class CNSGNewsPage : public nsgwizard::WizardPage {
 public:
  CNSGNewsPage();
};
class CNSGPelmorDrivePage : public nsgwizard::WizardPage {
 public:
  CNSGPelmorDrivePage();
};
class CNSGFinishPage : public nsgwizard::WizardPage {
 public:
  CNSGFinishPage();
};
class CNSGAdvancedPage : public nsgwizard::WizardPage {
 public:
  CNSGAdvancedPage();
};
