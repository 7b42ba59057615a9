#include "wizard_module.h"

#include "platform/process/module.h"

// The library's resources, registered for NSGWizard.dll when the host starts
// (here, so the registration is linked whenever the library is).
#include "NSGWizard_NSGWizard_rc.cpp"

namespace nsgwizard {

qk::HMODULE WizardModule() {
  static const qk::HMODULE module = qk::process::RegisterModule("NSGWizard.dll");
  return module;
}

}  // namespace nsgwizard
