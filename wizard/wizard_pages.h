// The wizard's pages: each a property page on its dialog of the library's
// resources, filling its controls from the sheet (CNSGWizard) and copying
// them back (SaveFields), refusing what it cannot take in the library's own
// words, and choosing where Next and Back lead for the sheet's role.
#pragma once
#include <source_location>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/ui/propsheet.h"
#include "wizard_ids.h"

class CNSGWizard;

namespace nsgwizard {

class WizardPage : public qk::ui::PropertyPage {
 public:
  // sourceName: what the page's messages name as their source.
  WizardPage(int dialogId, qk::DWORD wizardButtons, const char* sourceName);
  bool OnSetActive() override;

 protected:
  CNSGWizard& Wizard() const;
  // The sheet runs as a wizard (not the control panel's plain sheet).
  bool InWizard() const;
  qk::HWND Item(int id) const;
  std::string ItemText(int id) const;
  void SetItemText(int id, std::string_view text) const;
  void HideAndDisable(int id) const;
  void FocusOn(int id) const;
  // A message of the library's string table, with the page's source name.
  int Message(qk::UINT stringId, qk::UINT type, std::source_location at = std::source_location::current()) const;
  // Shows the warning, puts the focus on the control, answers 0.
  qk::BOOL Refuse(qk::UINT stringId, int focusId, std::source_location at = std::source_location::current()) const;
  // Closes the whole sheet, as its close box does.
  void CloseSheet() const;

 private:
  qk::DWORD m_wizardButtons;
  const char* m_sourceName;
};

// A page whose fields the sheet takes: leaving it in the plain sheet needs
// SaveFields to succeed (in a wizard Next does it).
class FieldsPage : public WizardPage {
 public:
  using WizardPage::WizardPage;
  virtual qk::BOOL SaveFields() = 0;
  bool OnKillActive() override;

 protected:
  // Set while OnInitDialog fills the controls: their change notices are not
  // the user's.
  bool m_filling = false;
};

// The text of a string of the library's table (empty when missing).
std::string LibraryString(qk::UINT id);
// A control's whole text.
std::string DialogItemText(qk::HWND dialog, int id);

}  // namespace nsgwizard

class CNSGWelcomePage : public nsgwizard::WizardPage {
 public:
  CNSGWelcomePage();
  bool OnInitDialog() override;
  qk::INT_PTR OnWizardNext() override;
  bool OnMessage(qk::UINT message, qk::WPARAM wParam, qk::LPARAM lParam) override;
};

class CNSGMailUserPage : public nsgwizard::FieldsPage {
 public:
  CNSGMailUserPage();
  qk::BOOL SaveFields() override;
  bool OnInitDialog() override;
  qk::INT_PTR OnWizardNext() override;
  qk::INT_PTR OnWizardBack() override;
};

class CNSGConnectionPage : public nsgwizard::FieldsPage {
 public:
  CNSGConnectionPage();
  qk::BOOL SaveFields() override;
  bool OnInitDialog() override;
  qk::INT_PTR OnWizardNext() override;
  qk::INT_PTR OnWizardBack() override;
  bool OnMessage(qk::UINT message, qk::WPARAM wParam, qk::LPARAM lParam) override;

  // The Dial-Up Networking entries into the list, the sheet's selected.
  void FillEntryList();
  // Runs the system's Make New Connection wizard; 1 when it was started.
  qk::BOOL AddConnection();
  // Dials the selected entry with the page's user name and password; 1 when
  // the line came up (it is hung up again unless it was up before).
  qk::BOOL TestConnection();
};

class CNSGMailPage : public nsgwizard::FieldsPage {
 public:
  CNSGMailPage();
  qk::BOOL SaveFields() override;
  bool OnInitDialog() override;
  qk::INT_PTR OnWizardNext() override;
  qk::INT_PTR OnWizardBack() override;
  bool OnApply() override;
  void OnOK() override;
  bool OnMessage(qk::UINT message, qk::WPARAM wParam, qk::LPARAM lParam) override;
};

class CNSGNewsPage : public nsgwizard::FieldsPage {
 public:
  CNSGNewsPage();
  qk::BOOL SaveFields() override;
  bool OnInitDialog() override;
  qk::INT_PTR OnWizardNext() override;
  qk::INT_PTR OnWizardBack() override;
  bool OnApply() override;
  void OnOK() override;
  bool OnMessage(qk::UINT message, qk::WPARAM wParam, qk::LPARAM lParam) override;
};

class CNSGPelmorDrivePage : public nsgwizard::WizardPage {
 public:
  CNSGPelmorDrivePage();
  bool OnInitDialog() override;
  qk::INT_PTR OnWizardNext() override;
  qk::INT_PTR OnWizardBack() override;
  bool OnMessage(qk::UINT message, qk::WPARAM wParam, qk::LPARAM lParam) override;
};

class CNSGFinishPage : public nsgwizard::WizardPage {
 public:
  CNSGFinishPage();
  bool OnSetActive() override;
  bool OnWizardFinish() override;
  qk::INT_PTR OnWizardBack() override;
};

class CNSGAdvancedPage : public nsgwizard::FieldsPage {
 public:
  CNSGAdvancedPage();
  qk::BOOL SaveFields() override;
  bool OnInitDialog() override;
  // Both in the wizard and in the plain sheet.
  bool OnKillActive() override { return SaveFields() != 0; }
  bool OnMessage(qk::UINT message, qk::WPARAM wParam, qk::LPARAM lParam) override;
};
