/*
 * Decides which modules a resource lookup visits, combining a per-thread current library, set and
 * put back by scope objects, with a locked process-wide list of chained libraries.
 */
#include "platform/ui/module_state.h"

#include <algorithm>
#include <mutex>

#include "platform/process/module.h"

namespace qk::ui {

namespace {

struct Chain {
  std::mutex lock;
  std::vector<HMODULE> modules;
};

Chain& C() {
  static Chain* c = new Chain;  // lives as long as the process
  return *c;
}

thread_local HMODULE t_moduleState = nullptr;

}  // namespace

void ChainModule(HMODULE module) {
  // The search order already contains the program, so chaining it would list it twice.
  if (process::IsProgramModule(module)) return;
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  if (std::find(c.modules.begin(), c.modules.end(), module) == c.modules.end()) c.modules.push_back(module);
}

void UnchainModule(HMODULE module) {
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  std::erase(c.modules, module);
}

ModuleStateScope::ModuleStateScope(HMODULE module) : m_previous(t_moduleState) {
  // The program is stored as null, which ResourceSearchOrder takes as no current library.
  t_moduleState = process::IsProgramModule(module) ? nullptr : module;
}

ModuleStateScope::~ModuleStateScope() { t_moduleState = m_previous; }

HMODULE CurrentModuleState() { return t_moduleState; }

std::vector<HMODULE> ResourceSearchOrder(HMODULE instance) {
  if (!process::IsProgramModule(instance)) return {instance};
  std::vector<HMODULE> order;
  if (t_moduleState) order.push_back(t_moduleState);
  order.push_back(nullptr);
  auto& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  for (HMODULE m : c.modules)
    if (m != t_moduleState) order.push_back(m);
  return order;
}

}  // namespace qk::ui
