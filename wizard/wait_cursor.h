// The wait cursor around the wizard's slow steps (the settings file on the
// pooled drive may take seconds to come up).
#pragma once
#include "platform/ui/cursor.h"

namespace nsgwizard {
using WaitCursor = qk::ui::WaitCursor;
}  // namespace nsgwizard
