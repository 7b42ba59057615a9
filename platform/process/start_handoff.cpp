/*
 * Takes the starter's environment variables once, during static initialisation, into a record that
 * later calls share.
 */
#include "platform/process/start_handoff.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qk::process::detail {

namespace {
StartHandoff Capture() {
  StartHandoff h;
  const char* image = std::getenv(kEnvImage);
  const char* module = std::getenv(kEnvModule);
  const char* cmd = std::getenv(kEnvCommandLine);
  if (image) {
    std::error_code ec;
    auto self = std::filesystem::canonical("/proc/self/exe", ec);
    auto named = std::filesystem::weakly_canonical(image, ec);
    // Variables inherited by way of some other program name a different binary: the record then
    // stays invalid with empty strings, but the variables are removed all the same.
    if (!ec && self == named) {
      h.valid = true;
      if (module) {
        h.modulePath = module;
        h.hasModulePath = true;
      }
      if (cmd) h.commandLine = cmd;
    }
  }
  ::unsetenv(kEnvImage);
  ::unsetenv(kEnvModule);
  ::unsetenv(kEnvCommandLine);
  return h;
}
}  // namespace

const StartHandoff& Handoff() {
  static const StartHandoff h = Capture();
  return h;
}

namespace {
// Taken before main, while the process still has one thread.
[[maybe_unused]] const StartHandoff& g_early = Handoff();
}  // namespace

}  // namespace qk::process::detail
