// Test helpers: a temporary folder that goes with its object, and a fresh
// member made in it and put in use. Header-only, for tests.
#pragma once
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/machine.h"

namespace qk::testkit {

// A new folder under the system's temporary folder ("<prefix>-XXXXXX"),
// removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qk") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Writes a member at root and switches the process to it.
inline const machine::Machine& UseFreshMachine(const std::filesystem::path& root,
                                               const machine::MachineSettings& settings = {}) {
  machine::CreateMachineRoot(root, settings);
  return machine::Machine::Use(root);
}

}  // namespace qk::testkit
