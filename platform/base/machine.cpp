/*
 * Keeps the process's idea of which pool member it is. CreateMachineRoot writes machine.ini and
 * the folders; the Machine constructor calls it with defaults when the file is missing, then
 * parses the file into m_ini and derives its typed fields from there through Value and Section.
 * Current builds the default member on first use and Use switches to another, both working on
 * g_machines and g_current under g_mutex. Section and key names are compared in lower case.
 */
#include "platform/base/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qk::machine {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Guards g_machines and g_current. A Machine is handed out as const and only its constructor fills
// it, so reading one needs no lock.
std::mutex g_mutex;
// Machines stay alive for the process: references handed out never dangle.
std::vector<std::unique_ptr<Machine>> g_machines;
Machine* g_current = nullptr;

}  // namespace

// An empty QK_MACHINE or HOME counts as not set; without either the root is /tmp/.pelmor/machine.
fs::path DefaultMachineRoot() {
  if (const char* env = std::getenv("QK_MACHINE"); env && *env) return fs::path(env);
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".pelmor" / "machine";
}

void CreateMachineRoot(const fs::path& root, const MachineSettings& s) {
  // Checked before anything touches the disk, so a refused name leaves no half-made root.
  if (s.computerName.empty() || s.computerName.size() > 15)
    throw std::invalid_argument("computer name must have 1 to 15 characters");
  fs::create_directories(root);
  for (const char* sub : {"run", "drives", "devices"}) fs::create_directories(root / sub);
  std::ostringstream ini;
  ini << "[machine]\n"
      << "ComputerName=" << s.computerName << "\n"
      << "UserName=" << s.userName << "\n"
      << "Windows=" << (s.identity == WindowsIdentity::NT ? "NT" : "95") << "\n"
      << "PooledDrive=" << s.pooledDrive << "\n"
      << "ClockScale=" << s.clockScale << "\n"
      << "\n[drives]\n";
  for (const auto& [letter, folder] : s.drives) {
    ini << static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) << "=" << folder << "\n";
    fs::path host = fs::path(folder).is_absolute() ? fs::path(folder) : root / folder;
    fs::create_directories(host);
    // A new member has its Windows folder and system folder on drive C.
    if (std::toupper(static_cast<unsigned char>(letter)) == 'C')
      fs::create_directories(host / (s.identity == WindowsIdentity::NT ? "WINNT/SYSTEM32" : "WINDOWS/SYSTEM"));
  }
  for (const auto& [section, lines] : s.extra) {
    // An extra section named machine gives a second [machine] header, which the reader merges with
    // the first; a key repeated there loses, because Value takes the first match.
    ini << "\n[" << section << "]\n";
    for (const auto& [k, v] : lines) ini << k << "=" << v << "\n";
  }
  // Write aside and rename, so a concurrent reader sees the old or the new file.
  fs::path tmp = root / ("machine.ini." + std::to_string(::getpid()));
  {
    // The inner block closes the stream, so its buffer is written out before the rename puts the
    // file in place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << ini.str();
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, root / "machine.ini");
}

Machine::Machine(fs::path root) : m_root(std::move(root)) {
  fs::path iniPath = m_root / "machine.ini";
  if (!fs::exists(iniPath)) CreateMachineRoot(m_root, MachineSettings{});
  std::ifstream in(iniPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + iniPath.string());
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = Lower(Trim(std::string_view(t).substr(1, t.size() - 2)));
      m_ini[section];
      continue;
    }
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Only the first = splits, so "a=b=c" stores key a with value b=c. Lines before any header go
    // to the section with an empty name, and repeated keys are kept in file order.
    m_ini[section].emplace_back(Trim(std::string_view(t).substr(0, eq)), Trim(std::string_view(t).substr(eq + 1)));
  }
  for (const char* sub : {"run", "drives", "devices"}) {
    std::error_code ec;
    fs::create_directories(m_root / sub, ec);
  }

  m_computerName = Value("machine", "ComputerName").value_or("PELMOR1");
  // A longer name in an existing file is cut, whereas CreateMachineRoot refuses it.
  if (m_computerName.size() > 15) m_computerName.resize(15);
  // value_or fills in only for a missing key: UserName= with nothing after it stays empty, which
  // stands for nobody logged on.
  m_userName = Value("machine", "UserName").value_or("user");
  std::string win = Lower(Value("machine", "Windows").value_or("95"));
  m_identity = (win == "nt") ? WindowsIdentity::NT : WindowsIdentity::Win95;
  std::string pooled = Value("machine", "PooledDrive").value_or("P");
  if (!pooled.empty()) m_pooledDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(pooled[0])));
  if (auto scale = Value("machine", "ClockScale")) {
    char* end = nullptr;
    double v = std::strtod(scale->c_str(), &end);
    // end equal to the start means no number was read; NaN, zero and negative values fail v > 0.
    // The scale then stays 1.0.
    if (end != scale->c_str() && v > 0) m_clockScale = v;
  }
  for (const auto& [k, v] : Section("drives")) {
    if (k.size() != 1 || !std::isalpha(static_cast<unsigned char>(k[0]))) continue;
    fs::path host = fs::path(v).is_absolute() ? fs::path(v) : m_root / v;
    std::error_code ec;
    fs::create_directories(host, ec);
    // A letter listed twice keeps its last folder, unlike Value, where the first line wins.
    m_drives[static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])))] = host;
  }
}

std::optional<fs::path> Machine::DriveFolder(char letter) const {
  auto it = m_drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  if (it == m_drives.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Machine::Value(std::string_view section, std::string_view key) const {
  auto it = m_ini.find(Lower(section));
  if (it == m_ini.end()) return std::nullopt;
  std::string k = Lower(key);
  for (const auto& [name, value] : it->second)
    if (Lower(name) == k) return value;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Machine::Section(std::string_view section) const {
  auto it = m_ini.find(Lower(section));
  if (it == m_ini.end()) return {};
  return it->second;
}

const Machine& Machine::Current() {
  std::lock_guard lock(g_mutex);
  if (!g_current) {
    // If the constructor throws, g_current stays null and the next call tries again.
    g_machines.push_back(std::make_unique<Machine>(DefaultMachineRoot()));
    g_current = g_machines.back().get();
  }
  return *g_current;
}

const Machine& Machine::Use(const fs::path& root) {
  // Built before the lock is taken, so a constructor that throws leaves the current member
  // unchanged. References to the earlier member stay valid but keep describing that one.
  auto m = std::make_unique<Machine>(root);
  std::lock_guard lock(g_mutex);
  g_machines.push_back(std::move(m));
  g_current = g_machines.back().get();
  return *g_current;
}

}  // namespace qk::machine
