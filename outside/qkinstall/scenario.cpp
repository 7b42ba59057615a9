/*
 * Answers lookups from a key=value file in the machine's devices folder and appends call lines to
 * a log beside it. The lookups all go through ReadAll and nothing is cached, so a value written by
 * SetValue is seen by the next one. Flag and Number build on Value and add their own reading of
 * the text.
 */
#include "scenario.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "inf_reader.h"
#include "platform/base/machine.h"
#include "platform/ui/journal.h"

namespace qkinstall::scenario {

namespace {

namespace fs = std::filesystem;

fs::path ScenarioFile() { return qk::machine::Machine::Current().DevicesDir() / "QKInstall.ini"; }

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// key=value lines of the file, read at every call so a test may change them.
std::vector<std::pair<std::string, std::string>> ReadAll() {
  std::vector<std::pair<std::string, std::string>> lines;
  std::ifstream in(ScenarioFile(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // A line without '=' is dismissed first, so line[0] is not read from an empty one.
    if (eq == std::string::npos || line[0] == ';' || line[0] == '#') continue;
    lines.emplace_back(Trim(std::string_view(line).substr(0, eq)), Trim(std::string_view(line).substr(eq + 1)));
  }
  return lines;
}

}  // namespace

// The first matching line wins, even when its value is empty.
std::string Value(std::string_view key, std::string_view fallback) {
  for (const auto& [k, v] : ReadAll())
    if (EqualNoCase(k, key)) return v;
  return std::string(fallback);
}

bool Flag(std::string_view key, bool fallback) {
  std::string v = Value(key, fallback ? "1" : "0");
  // Whatever is not listed here counts as true; a key present with an empty value is false even
  // when the fallback is true.
  return !(v == "0" || v.empty() || EqualNoCase(v, "false") || EqualNoCase(v, "no"));
}

long long Number(std::string_view key, long long fallback) {
  std::string text = Value(key);
  if (text.empty()) return fallback;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // Text left over after the digits, as in "12ms", gives the fallback.
  return *end ? fallback : v;
}

// Rewrites the file from the parsed pairs, so it holds only key=value lines afterwards. The inner
// block closes the new file before the rename puts it in place of the old one; a reader thus finds
// either the old content or the new.
void SetValue(std::string_view key, std::string_view value) {
  auto lines = ReadAll();
  bool replaced = false;
  for (auto& [k, v] : lines)
    if (EqualNoCase(k, key)) {
      v = std::string(value);
      replaced = true;
    }
  if (!replaced) lines.emplace_back(std::string(key), std::string(value));
  std::error_code ec;
  fs::create_directories(ScenarioFile().parent_path(), ec);
  const fs::path temp = ScenarioFile().string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const auto& [k, v] : lines) out << k << '=' << v << '\n';
  }
  fs::rename(temp, ScenarioFile(), ec);
}

std::vector<std::pair<std::string, std::string>> WithPrefix(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& [k, v] : ReadAll())
    if (k.size() >= prefix.size() && EqualNoCase(std::string_view(k).substr(0, prefix.size()), prefix))
      found.emplace_back(k.substr(prefix.size()), v);
  return found;
}

void LogCall(std::string_view line) {
  const auto dir = qk::machine::Machine::Current().DevicesDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string text(line);
  text += '\n';
  // One write per line with O_APPEND, so processes of the member never mix lines.
  int fd = ::open((dir / "QKInstall.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The record is best effort: a log that cannot be opened does not disturb the caller.
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

std::string Quoted(std::string_view text) { return qk::ui::EscapeJournalText(text); }

}  // namespace qkinstall::scenario
