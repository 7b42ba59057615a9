/*
 * Reads one machine-wide registry value as text: the raw bytes are copied and the NULs that
 * registry strings usually end with are stripped, however many.
 */
#include "product_registry.h"

#include "platform/registry/registry.h"

namespace qkinstall {

std::string ReadMachineString(const std::string& path, const char* name) {
  using qk::registry::Key;
  Key key;
  qk::registry::Value value;
  if (Key::OpenRoot(qk::registry::Root::LocalMachine).Open(path, key) != 0 || key.GetValue(name, value) != 0)
    return {};
  std::string text(value.data.begin(), value.data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace qkinstall
