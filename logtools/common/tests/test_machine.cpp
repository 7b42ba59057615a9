// Every test of this binary runs against a machine root of its own.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
const bool kMachineRoot = [] {
  const auto root = std::filesystem::temp_directory_path() / ("logc-machine-" + std::to_string(::getpid()));
  ::setenv("QK_MACHINE", root.c_str(), 1);
  return true;
}();
}  // namespace
