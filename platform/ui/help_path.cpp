/*
 * Holds the process's one help path under a lock and works out a default from the program's path
 * while none is set.
 */
#include "platform/ui/help_path.h"

#include <mutex>
#include <optional>
#include <utility>

#include "platform/process/module.h"

namespace qk::ui {

namespace {

std::mutex g_lock;
// No value means not set yet; an empty string counts as set.
std::optional<std::string> g_path;

std::string DefaultPath() {
  std::string path = process::ProgramWindowsPath();
  const size_t folder = path.find_last_of("\\/:");
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder: C:\A.B\RUN becomes C:\A.B\RUN.HLP.
  if (dot != std::string::npos && (folder == std::string::npos || dot > folder)) path.resize(dot);
  return path + ".HLP";
}

}  // namespace

std::string HelpFilePath() {
  std::lock_guard lock(g_lock);
  if (!g_path) g_path = DefaultPath();
  return *g_path;
}

std::string SetHelpFilePath(std::string path) {
  std::lock_guard lock(g_lock);
  std::string old = g_path ? std::move(*g_path) : DefaultPath();
  g_path = std::move(path);
  return old;
}

}  // namespace qk::ui
