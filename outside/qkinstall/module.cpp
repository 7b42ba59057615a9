// The two libraries register themselves by their Windows names and chain
// their resources after the program's, as extension libraries do.
#include "QKConfigWizard.h"
#include "QKInstall.h"
#include "platform/process/module.h"
#include "platform/ui/module_state.h"

namespace qkinstall {

qk::HMODULE ConfigWizardModule() {
  static const qk::HMODULE module = qk::process::RegisterModule("QKConfigWizard.dll");
  return module;
}

namespace {
const bool chained = [] {
  qk::ui::ChainModule(InstallModule());
  qk::ui::ChainModule(ConfigWizardModule());
  return true;
}();
}  // namespace

}  // namespace qkinstall
