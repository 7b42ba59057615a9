// Stand-in of the system's Make New Connection wizard: one dialog, not
// owned by any window, with the new entry's name and phone number. OK adds
// the entry to the member's phone book; Cancel adds nothing. The title is
// the system language's (Shift-JIS on a Japanese system).
#include <cstring>
#include <string>

#include "platform/base/identity.h"
#include "platform/ras/ras.h"
#include "platform/ui/dialog_class.h"
#include "platform/windows/window.h"
#include "standin_program.h"

using namespace qk;

namespace {

constexpr int kNameField = 101;
constexpr int kPhoneField = 102;
constexpr WORD kJapanese = 1041;

ui::DialogTemplate NewConnectionTemplate() {
  ui::DialogTemplate t;
  t.id = 1;
  t.caption = GetSystemDefaultLangID() == kJapanese ? "\x90\x56\x82\xb5\x82\xa2\x90\xda\x91\xb1" : "Make New Connection";
  t.cx = 220;
  t.cy = 90;
  using ui::ControlKind;
  t.controls = {
      {-1, ControlKind::Static, "&Type a name for the computer you are dialing:"},
      {kNameField, ControlKind::Edit, ""},
      {-1, ControlKind::Static, "Telephone &number:"},
      {kPhoneField, ControlKind::Edit, ""},
      {IDOK, ControlKind::DefPushButton, "OK"},
      {IDCANCEL, ControlKind::PushButton, "Cancel"},
  };
  return t;
}

class NewConnectionDialog : public ui::Dialog {
 public:
  NewConnectionDialog() : Dialog(NewConnectionTemplate()) {}
  DWORD m_result = 0;

 protected:
  void OnOK() override {
    const std::string name = windows::GetWindowText(GetDlgItem(kNameField));
    if (name.empty()) return;  // a connection needs its name
    ras::RASDIALPARAMS params;
    std::strncpy(params.szEntryName, name.c_str(), ras::RAS_MaxEntryName);
    std::strncpy(params.szPhoneNumber, windows::GetWindowText(GetDlgItem(kPhoneField)).c_str(),
                 ras::RAS_MaxPhoneNumber);
    m_result = ras::RasSetEntryDialParams(nullptr, &params, TRUE);
    EndDialog(IDOK);
  }
};

}  // namespace

int main() {
  constexpr const char* kProgram = "rnawizard";
  standin::NoteStart(kProgram);
  NewConnectionDialog dialog;
  dialog.DoModal();
  standin::NoteEnd(kProgram, dialog.m_result);
  return static_cast<int>(dialog.m_result);
}
