// The module map (load addresses of the product's programs, written for
// people, read by nothing) and the setup log that receives setup's traces.
#pragma once
#include "platform/base/types.h"

namespace setup {

enum ModuleMapKind : int {
  kAppendMap = 0,    // a line in Pelmor.Map at the root of the Windows drive
  kProfileMap = 1,   // a key of qkmapfile.map in the Windows folder
  kRestartMap = 2,   // Pelmor.Map deleted and made empty
};

// Kinds 0 and 1 need a name (0 without one); a null handle is the loaded
// module of that name (0 when none). Kinds 0 and 2: -1 when the map cannot
// be opened, else the close result; kind 1: the profile writer's result.
int WriteModuleMap(qk::HMODULE module, const char* moduleName, int kind);

// Sends setup's traces to PELMOR.LOG at the root of the Windows drive, or
// to C:\PELMOR.LOG when the Windows folder cannot be read.
void InitSetupLog();

}  // namespace setup
