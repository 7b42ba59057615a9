// The library's module handle: NSGWizard.dll, compiled into its host.
#pragma once
#include "platform/base/types.h"

namespace nsgwizard {
qk::HMODULE WizardModule();
}
