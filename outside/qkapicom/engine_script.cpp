/*
 * Reads the ini file the engine answers from and appends the record of its calls. Load parses the
 * whole file into ordered sections, and Value, Number and Members look things up in that snapshot.
 * RemoveMember works on the file itself, so a script loaded earlier still lists the member it
 * dropped. LogCall uses no script, only the engine directory, which it creates when needed.
 * Section names and keys compare without regard to case.
 */
#include "outside/qkapicom/engine_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/machine.h"
#include "platform/process/program_names.h"
#include "platform/ui/journal.h"

namespace qk::qkapicom {

namespace fs = std::filesystem;

namespace {

using process::detail::EqualNoCase;

fs::path EngineDir() { return machine::Machine::Current().Root() / "engine"; }

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The whole trimmed text must be a number: "12x" gives nothing, and so does a bare "0x", which is
// too short for the hex branch and stops the decimal one at the x. "-1" goes through strtoll and
// comes out as 0xFFFFFFFF.
std::optional<DWORD> ParseNumber(std::string_view text) {
  std::string s = Trim(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long long v = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? std::strtoull(s.c_str(), &end, 16)
                         : s[0] == '-' ? static_cast<unsigned long long>(std::strtoll(s.c_str(), &end, 10))
                                       : std::strtoull(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0') return std::nullopt;
  return static_cast<DWORD>(v);
}

// Empty fields in the middle keep their place, so "a,,b" gives three; an empty text gives none.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, ',')) fields.push_back(Trim(field));
  return fields;
}

}  // namespace

EngineScript EngineScript::Load() {
  EngineScript script;
  std::ifstream in(EngineDir() / "engine.ini", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      script.m_sections.push_back({t.substr(1, t.size() - 2), {}});
      continue;
    }
    // Only the first '=' splits the line, so a value may hold more of them. Lines above the first
    // section header are dropped.
    auto eq = t.find('=');
    if (eq == std::string::npos || script.m_sections.empty()) continue;
    script.m_sections.back().second.emplace_back(Trim(std::string_view(t).substr(0, eq)),
                                                 Trim(std::string_view(t).substr(eq + 1)));
  }
  return script;
}

// The first section of that name wins. The pointer leads into m_sections and is good only while
// this script lives.
const std::vector<std::pair<std::string, std::string>>* EngineScript::Section(std::string_view name) const {
  for (const auto& [section, lines] : m_sections)
    if (EqualNoCase(section, name)) return &lines;
  return nullptr;
}

std::optional<std::string> EngineScript::Value(std::string_view key) const {
  if (const auto* lines = Section("engine"))
    for (const auto& [k, v] : *lines)
      if (EqualNoCase(k, key)) return v;
  return std::nullopt;
}

std::optional<DWORD> EngineScript::Number(std::string_view key) const {
  auto v = Value(key);
  return v ? ParseNumber(*v) : std::nullopt;
}

std::vector<Member> EngineScript::Members() const {
  std::vector<Member> members;
  const auto* lines = Section("members");
  if (!lines) return members;
  for (const auto& [key, value] : *lines) {
    auto id = ParseNumber(key);
    if (!id) continue;
    auto f = Fields(value);
    // Short lines are padded so that the five indexes below exist: "3 = B,1" gives id 3, name B,
    // reachable, no address or type, and attributes 0.
    f.resize(5);
    Member m;
    m.id = static_cast<LONG>(*id);
    m.name = f[0];
    m.reachable = f[1] == "1";
    m.address = f[2];
    m.type = f[3];
    m.attributes = static_cast<LONG>(ParseNumber(f[4]).value_or(0));
    members.push_back(std::move(m));
  }
  return members;
}

// Copies the file without the lines whose key is this id, then swaps the copy in. False when no
// line matched, with the file untouched, or when the copy could not be put in place.
bool EngineScript::RemoveMember(LONG id) const {
  fs::path file = EngineDir() / "engine.ini";
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  std::string line, section;
  bool removed = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (!t.empty() && t.front() == '[' && t.back() == ']') section = t.substr(1, t.size() - 2);
    auto eq = t.find('=');
    if (EqualNoCase(section, "members") && eq != std::string::npos) {
      auto key = ParseNumber(std::string_view(t).substr(0, eq));
      if (key && static_cast<LONG>(*key) == id) {
        removed = true;
        continue;
      }
    }
    // The untrimmed line is written back, so comments, spacing and a trailing '\r' survive.
    out << line << '\n';
  }
  in.close();
  if (!removed) return false;
  fs::path tmp = file;
  // The pid keeps two processes off the same temporary file. It lies beside the target, so the
  // rename replaces engine.ini in one step and a reader finds either the old file or the new.
  tmp += "." + std::to_string(::getpid());
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out.str();
    if (!o) return false;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  return !ec;
}

// A line reads like "412 IQKCloud::Leave -> 0x00000001". When the log cannot be opened the line is
// dropped and the call goes on.
void LogCall(std::string_view method, std::string_view arguments, std::string_view outcome) {
  std::string line = std::to_string(::getpid()) + " " + std::string(method);
  if (!arguments.empty()) line += " " + std::string(arguments);
  line += " -> " + std::string(outcome) + "\n";
  std::error_code ec;
  fs::create_directories(EngineDir(), ec);
  int fd = ::open((EngineDir() / "calls.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so the lines of several processes do not mix.
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::string Quoted(std::string_view ansi) { return ui::EscapeJournalText(ansi); }

std::string ResultText(DWORD result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

}  // namespace qk::qkapicom
