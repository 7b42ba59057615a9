// Which modules' resources a lookup searches. A lookup by a library's own
// handle searches that library only. A lookup by the program (a null
// handle or the program's own) searches, in order: the library whose
// module state the calling thread is in (ModuleStateScope, entered at each
// of a library's entry points, window procedures and threads, so a hosted
// library finds its own ids first), the program, then the libraries
// chained to it (ChainModule, as the class library's extension libraries),
// in the order they were chained.
#pragma once
#include <vector>

#include "platform/base/types.h"

namespace qk::ui {

// Chains a library after the program's own resources (again: nothing).
void ChainModule(HMODULE module);
void UnchainModule(HMODULE module);

// The calling thread runs in a library's module state while it lives;
// scopes nest.
class ModuleStateScope {
 public:
  explicit ModuleStateScope(HMODULE module);
  ~ModuleStateScope();
  ModuleStateScope(const ModuleStateScope&) = delete;
  ModuleStateScope& operator=(const ModuleStateScope&) = delete;

 private:
  HMODULE m_previous;
};

// The module whose state the calling thread is in (null: the program's).
HMODULE CurrentModuleState();

// The modules to search for a lookup by instance, null standing for the
// program.
std::vector<HMODULE> ResourceSearchOrder(HMODULE instance);

}  // namespace qk::ui
