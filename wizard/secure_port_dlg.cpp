/*
 * Carries four port texts between the dialog's public members and its edit fields. The caller
 * fills the members first, OnInitDialog shows them, and OnOK copies the fields back, so the
 * members change only on OK.
 */
#include "secure_port_dlg.h"

#include "wizard_ids.h"
#include "wizard_pages.h"

using namespace qk;

namespace {

struct PortField {
  int id;
  std::string CNSGSecurePortDlg::*value;
};
// Both copy loops run over this table, so a port added here is shown and read back; its default
// button needs a case in OnCommand.
constexpr PortField kFields[] = {
    {IDC_SECURE_HTTP_PORT, &CNSGSecurePortDlg::m_httpsPort},
    {IDC_SECURE_SMTP_PORT, &CNSGSecurePortDlg::m_smtpsPort},
    {IDC_SECURE_POP3_PORT, &CNSGSecurePortDlg::m_pop3sPort},
    {IDC_SECURE_NNTP_PORT, &CNSGSecurePortDlg::m_nntpsPort},
};

}  // namespace

CNSGSecurePortDlg::CNSGSecurePortDlg(HWND parent) : Dialog(IDD_SECURE_PORTS, parent) {}

bool CNSGSecurePortDlg::OnInitDialog() {
  for (const auto& field : kFields) SetDlgItemTextA(Handle(), field.id, (this->*field.value).c_str());
  return Dialog::OnInitDialog();
}

void CNSGSecurePortDlg::OnOK() {
  for (const auto& field : kFields) this->*field.value = nsgwizard::DialogItemText(Handle(), field.id);
  EndDialog(IDOK);
}

bool CNSGSecurePortDlg::OnCommand(WPARAM wParam, LPARAM) {
  // The high word is the notification code and the low word the control, so edit-field
  // notifications stop here.
  if (windows::HIWORD(wParam) != BN_CLICKED) return false;
  switch (windows::LOWORD(wParam)) {
    case IDC_SECURE_HTTP_DEFAULT:
      SetDlgItemTextA(Handle(), IDC_SECURE_HTTP_PORT, "8443");
      return true;
    case IDC_SECURE_MAIL_DEFAULTS:
      SetDlgItemTextA(Handle(), IDC_SECURE_SMTP_PORT, "8465");
      SetDlgItemTextA(Handle(), IDC_SECURE_POP3_PORT, "8995");
      return true;
    case IDC_SECURE_NNTP_DEFAULT:
      SetDlgItemTextA(Handle(), IDC_SECURE_NNTP_PORT, "8563");
      return true;
    default:
      return false;
  }
}
