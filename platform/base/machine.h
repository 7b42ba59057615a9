// The simulated pool member: a machine root folder named by QK_MACHINE
// (default $HOME/.pelmor/machine) whose machine.ini says who this member is.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qk::machine {

enum class WindowsIdentity { Win95, NT };

// What a new machine root is created with; also what tests pass to make one.
struct MachineSettings {
  std::string computerName = "PELMOR1";
  std::string userName = "user";
  WindowsIdentity identity = WindowsIdentity::Win95;
  // Drive letter to host folder; relative folders are under the machine root.
  std::map<char, std::string> drives = {{'C', "drives/C"}, {'P', "drives/P"}};
  char pooledDrive = 'P';
  double clockScale = 1.0;
  // Further sections (adapters, devices...) written verbatim: section -> lines.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> extra;
};

class Machine {
 public:
  // The member this process runs as, created with defaults on first use.
  static const Machine& Current();
  // Switches the process to another machine root (tests with several members).
  static const Machine& Use(const std::filesystem::path& root);

  const std::filesystem::path& Root() const { return m_root; }
  std::filesystem::path RegistryPath() const { return m_root / "registry.db"; }
  std::filesystem::path RunDir() const { return m_root / "run"; }
  std::filesystem::path DevicesDir() const { return m_root / "devices"; }

  const std::string& ComputerName() const { return m_computerName; }
  const std::string& UserName() const { return m_userName; }
  WindowsIdentity Identity() const { return m_identity; }
  bool IsNT() const { return m_identity == WindowsIdentity::NT; }

  // Host folder of a drive letter (either case), or nothing when unmapped.
  std::optional<std::filesystem::path> DriveFolder(char letter) const;
  const std::map<char, std::filesystem::path>& Drives() const { return m_drives; }
  char PooledDriveLetter() const { return m_pooledDrive; }
  double ClockScale() const { return m_clockScale; }

  // Raw machine.ini access for services that keep settings of their own there.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> Section(std::string_view section) const;

  explicit Machine(std::filesystem::path root);

 private:
  std::filesystem::path m_root;
  std::string m_computerName;
  std::string m_userName;
  WindowsIdentity m_identity = WindowsIdentity::Win95;
  std::map<char, std::filesystem::path> m_drives;
  char m_pooledDrive = 'P';
  double m_clockScale = 1.0;
  // lower-cased section -> ordered (key, value)
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_ini;
};

// The machine root QK_MACHINE names, or the default one.
std::filesystem::path DefaultMachineRoot();

// Writes machine.ini and the member's folders under root. Existing files are
// replaced; the registry is left alone.
void CreateMachineRoot(const std::filesystem::path& root, const MachineSettings& settings);

}  // namespace qk::machine
