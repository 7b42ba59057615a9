// Inside the process layer: what a starter hands a program it starts, so the
// program knows the Windows path and command line it was started with.
#pragma once
#include <string>

namespace qk::process::detail {

// The starter sets these; the started program takes them once, at load,
// and removes them so that programs it starts by other means never see them.
inline constexpr const char* kEnvImage = "QK_START_IMAGE";      // host binary exec'd
inline constexpr const char* kEnvModule = "QK_START_MODULE";    // Windows path
inline constexpr const char* kEnvCommandLine = "QK_START_CMDLINE";

struct StartHandoff {
  bool valid = false;  // the variables were meant for this very binary
  std::string modulePath;
  bool hasModulePath = false;
  std::string commandLine;
};

const StartHandoff& Handoff();

}  // namespace qk::process::detail
