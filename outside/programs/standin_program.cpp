#include "standin_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/process/cmdline.h"
#include "platform/process/module.h"

namespace qk::standin {

namespace fs = std::filesystem;

namespace {

fs::path OutsideDir() { return machine::Machine::Current().Root() / "outside"; }

// Also strips \r, so .ini files with Windows line ends work: " 3\r" gives "3".
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// The first line with the key wins, and keys are case-sensitive. Section lines are skipped, not
// interpreted. A missing file gives the same nullopt as a missing key.
std::optional<std::string> Lookup(std::string_view program, std::string_view key) {
  std::ifstream in(OutsideDir() / (std::string(program) + ".ini"));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // An empty line has no '=', so line[0] is read only when there is a character.
    if (eq == std::string::npos || line[0] == ';' || line[0] == '[') continue;
    if (Trim(std::string_view(line).substr(0, eq)) == key) return Trim(std::string_view(line).substr(eq + 1));
  }
  return std::nullopt;
}

// One write per line, appended, so the lines of several programs never mix.
void AppendLine(const std::string& line) {
  std::error_code ec;
  fs::create_directories(OutsideDir(), ec);
  int fd = ::open((OutsideDir() / "programs.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

}  // namespace

// The fallback is for a missing key only; "key=" gives an empty string.
std::string ProgramSetting(std::string_view program, std::string_view key, std::string_view fallback) {
  return Lookup(program, key).value_or(std::string(fallback));
}

DWORD ProgramNumber(std::string_view program, std::string_view key, DWORD fallback) {
  auto text = Lookup(program, key);
  // Needed because strtoul would accept empty text as 0.
  if (!text || text->empty()) return fallback;
  char* end = nullptr;
  // Base 0 takes 0x10 as 16 but also 010 as 8. Text left over, as in "12ms", gives the fallback.
  unsigned long value = std::strtoul(text->c_str(), &end, 0);
  return end && *end == '\0' ? static_cast<DWORD>(value) : fallback;
}

bool HasProgramSetting(std::string_view program, std::string_view key) { return Lookup(program, key).has_value(); }

void NoteStart(std::string_view program) {
  process::SetProgramWindowsName(std::string(program) + ".exe");
  char folder[260] = "";
  files::GetCurrentDirectoryA(sizeof folder, folder);
  AppendLine("start " + std::string(program) + ".exe pid=" + std::to_string(::getpid()) + " folder=" + folder +
             " args=" + std::string(process::ArgumentsPart(GetCommandLineA())));
}

void NoteEnd(std::string_view program, DWORD code) {
  AppendLine("end " + std::string(program) + ".exe pid=" + std::to_string(::getpid()) +
             " code=" + std::to_string(code));
}

}  // namespace qk::standin
