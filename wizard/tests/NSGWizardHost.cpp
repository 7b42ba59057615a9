// Test host of the wizard: NSGWizardHost <wizard> <sharingModem>
// <useAllowed> <provideAllowed> shows CNSGWizard with those flags modally
// and prints how it ended: finish, ok or cancel.
#include <cstdio>
#include <cstdlib>

#include "CNSGWizard.h"
#include "platform/ui/messagebox.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: NSGWizardHost <wizard> <sharingModem> <useAllowed> <provideAllowed>\n");
    return 2;
  }
  CNSGWizard wizard(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  const qk::INT_PTR result = wizard.DoModal();
  const char* ended = result == qk::ID_WIZFINISH ? "finish" : result == qk::IDOK ? "ok" : "cancel";
  std::printf("%s\n", ended);
  return 0;
}
