// Members for the wizard's tests: pooled drive P: shared between them (the
// foundation's admin-data fixture), with the computer name, logon user and
// adapters a test asks for; the registry seeded with qkreg, as a person
// would, or read back through QKRegKey.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/CProxyDB.h"
#include "foundation/QKRegKey.h"
#include "foundation/tests/admin_fixture.h"
#include "platform/base/machine.h"
#include "platform/process/module.h"
#include "platform/process/process.h"
#include "platform/sync/clock.h"

namespace wizardtest {

inline constexpr const char* kProxyServerKey = "HKLM\\Software\\Varko\\Pelmor\\Components\\ProxyServer";
inline constexpr const char* kRunKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunServicesKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

class WizardMemberTest : public qk::foundation::fixture::AdminMemberTest {
 protected:
  struct Settings {
    std::string computer = "OFFICE1";
    std::string user = "Anna";
    std::string adapter = "192.168.77.5/255.255.255.0";
    std::vector<std::pair<std::string, std::string>> extra = {};  // [session] lines
  };

  // A member of the pool, made current.
  std::filesystem::path UseMember(const std::string& folder, const Settings& s) {
    qk::machine::MachineSettings m;
    m.computerName = s.computer;
    m.userName = s.user;
    m.drives = {{'C', "drives/C"}, {'P', AdminFolder().parent_path().string()}};
    if (!s.adapter.empty()) m.extra["adapters"] = {{"eth0", s.adapter}};
    if (!s.extra.empty()) m.extra["session"] = s.extra;
    const auto root = Dir() / folder;
    qk::machine::CreateMachineRoot(root, m);
    qk::machine::Machine::Use(root);
    return root;
  }
  std::filesystem::path UseMember(const std::string& folder) { return UseMember(folder, Settings{}); }

  // qkreg with its arguments as one Windows command line; its exit code.
  static int Qkreg(const std::string& arguments) {
    auto p = qk::process::StartProcess(nullptr, ("qkreg " + arguments).c_str());
    if (!p) return -1;
    p->Wait(qk::INFINITE);
    return static_cast<int>(p->ExitCode());
  }
  // Sets a text value (nullopt: deletes it).
  static void SeedText(const char* key, const char* name, const std::optional<std::string>& value) {
    const int code = value ? Qkreg(std::string("set ") + key + " " + Quoted(name) + " sz " + Quoted(*value))
                           : Qkreg(std::string("delete ") + key + " " + Quoted(name));
    ASSERT_TRUE(code == 0 || (!value && code == 1)) << key << " " << name << ": " << code;
  }
  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

  // "HKLM\\..." without its root, for QKRegKey.
  static const char* Sub(const char* key) { return std::string_view(key).starts_with("HKLM\\") ? key + 5 : key; }
  static std::optional<std::string> RegText(const char* path, const char* name) {
    qk::foundation::QKRegKey key(Sub(path), qk::foundation::QK_ROOT_KEY, qk::foundation::QK_REG_READ);
    const char* text = key.GetString(name, nullptr);
    if (!text) return std::nullopt;
    return std::string(text);
  }
  static std::optional<qk::DWORD> RegDword(const char* path, const char* name) {
    qk::foundation::QKRegKey key(Sub(path), qk::foundation::QK_ROOT_KEY, qk::foundation::QK_REG_READ);
    if (!key.ReadValue(name) || key.GetValueType() != qk::registry::REG_DWORD) return std::nullopt;
    return key.GetDword(name, 0);
  }
  static bool KeyExists(const char* path) {
    qk::foundation::QKRegKey key(Sub(path), qk::foundation::QK_ROOT_KEY, qk::foundation::QK_REG_READ);
    return key.IsOpen();
  }

  // proxyfile.txt as lines.
  void WriteSettings(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    WriteAdminFile("proxyfile.txt", text);
  }
  std::string SettingsFile() const { return AdminFile("proxyfile.txt"); }
  // The names of proxyfile.txt in file order.
  std::vector<std::string> SettingNames() const {
    std::vector<std::string> names;
    const std::string text = SettingsFile();
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      names.push_back(line.substr(0, line.find('=')));
      at = end + 2;
    }
    return names;
  }
  // The value of name in the file, as stored.
  std::optional<std::string> Setting(const std::string& name) const {
    const std::string text = "\r\n" + SettingsFile();
    const std::string needle = "\r\n" + name + "=";
    const size_t at = text.find(needle);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + needle.size();
    return text.substr(from, text.find("\r\n", from) - from);
  }
};

}  // namespace wizardtest
