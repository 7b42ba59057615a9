#include "wizard_module.h"

#include "platform/process/module.h"

namespace nsgwizard {

qk::HMODULE WizardModule() {
  static const qk::HMODULE module = qk::process::RegisterModule("NSGWizard.dll");
  return module;
}

}  // namespace nsgwizard
