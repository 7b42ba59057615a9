// The secure-port dialog the Advanced page opens: the four secure ports,
// each with its Use Default button. OK takes the texts as they are.
#pragma once
#include <string>

#include "platform/ui/dialog_class.h"

class CNSGSecurePortDlg : public qk::ui::Dialog {
 public:
  explicit CNSGSecurePortDlg(qk::HWND parent);

  std::string m_httpsPort, m_smtpsPort, m_pop3sPort, m_nntpsPort;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(qk::WPARAM wParam, qk::LPARAM lParam) override;
};
