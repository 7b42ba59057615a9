// The setup data: what is installed, the member's defaults and the
// scenario's answers; the system check.
#include <cctype>
#include <cstdio>
#include <sstream>

#include "QKInstall.h"
#include "platform/base/machine.h"
#include "platform/files/disks.h"
#include "platform/files/system_folders.h"
#include "platform/registry/registry.h"
#include "product_registry.h"
#include "scenario.h"

namespace qkinstall {

namespace {

using qk::registry::Key;
using qk::registry::Root;

// Dotted versions compared part by part as numbers ("1.10" is above "1.9").
int CompareVersions(const std::string& a, const std::string& b) {
  // A part that one side lacks counts as 0, so 1.3 equals 1.3.0. For 1.10 against 1.3 the first
  // parts tie and 10 against 3 gives 1.
  std::istringstream x(a), y(b);
  std::string pa, pb;
  while (true) {
    bool ha = static_cast<bool>(std::getline(x, pa, '.'));
    bool hb = static_cast<bool>(std::getline(y, pb, '.'));
    if (!ha && !hb) return 0;
    long va = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0;
    long vb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
    if (va != vb) return va < vb ? -1 : 1;
  }
}

// Empty when the image has no readable version. CompareVersions then takes the image as 0, so an
// installed 1.2 counts as newer.
std::string ImageVersion() {
  CSetupINF inf;
  INFCONTEXT context;
  char text[64];
  if (inf.Open() && inf.FindFirstLine("Product", "Version", &context) &&
      inf.GetStringField(&context, 1, text, sizeof text))
    return text;
  return {};
}

// Empty items are dropped but blanks are kept: Mail,,Docs gives two items, and empty text gives
// none.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) items.push_back(item);
  return items;
}

}  // namespace

// Settles the install type first, then gathers the defaults that the wizard or a caller may change
// before the engine runs.
CSetupInfo::CSetupInfo(HWND owner, INSTALL_TYPE_TAG type) : m_owner(owner), m_type(type) {
  const auto& member = qk::machine::Machine::Current();
  const std::string installed = ReadMachineString(kConfigurationKey, "Version");
  INSTALL_TYPE_TAG found = INSTALL_NEW;
  if (!installed.empty()) {
    // Installed 1.2 against image 1.3 gives -1, an upgrade.
    int order = CompareVersions(installed, ImageVersion());
    found = order < 0 ? INSTALL_UPGRADE : order == 0 ? INSTALL_REINSTALL : INSTALL_NEWER_INSTALLED;
  }
  // INSTALL_NEW takes whatever was found. The batch types give way only to an equal version, and
  // other types, such as a join, stay as asked.
  if (type == INSTALL_NEW)
    m_type = found;
  else if ((type == INSTALL_BATCH || type == INSTALL_BATCH_REMOVE) && found == INSTALL_REINSTALL)
    m_type = INSTALL_REINSTALL;

  m_userName = scenario::Value("UserName", member.UserName());
  m_organization = scenario::Value("Organization");
  m_installDir = scenario::Value("InstallFolder", "C:\\Pelmor");
  m_driveLetter = member.PooledDriveLetter();
  // A stored pool name is what marks this machine as already a member.
  m_alreadyMember = !ReadMachineString(kEngineParametersKey, "PoolName").empty();

  for (const auto& [letter, folder] : member.Drives()) {
    // Both letters are raised to upper case before comparing, so p and P are the same drive. The
    // unsigned char cast matters because toupper is undefined for negative values.
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (upper == std::toupper(static_cast<unsigned char>(m_driveLetter))) continue;
    const std::string l(1, upper);
    CDriveRecord record;
    record.letter = upper;
    // The scenario gives megabytes: 100 becomes 104857600 bytes. Widening before the
    // multiplication keeps sizes of 4096 MB and more from overflowing 32 bits.
    record.size = static_cast<std::uint64_t>(scenario::Number("Contribution." + l, 100)) * 1048576u;
    record.keepOut = scenario::Flag("KeepOut." + l, false);
    // A kept-out drive stays in the map, only unselected.
    record.selected = !record.keepOut;
    m_drives[l + ":\\"] = record;
  }
  for (const auto& name : SplitList(scenario::Value("Templates")))
    m_templates.push_back(std::make_unique<CTemplateDirInfo>(false, name));
  // Logs the type asked for beside the type settled on. Tests compare this text exactly.
  scenario::LogCall("CSetupInfo type=" + std::to_string(type) + " result=" + std::to_string(m_type) +
                    " member=" + std::to_string(m_alreadyMember));
}

CSetupInfo::~CSetupInfo() = default;

// Takes ownership of the pointer, so the caller must neither delete it nor add it twice. Null is
// ignored.
void CSetupInfo::AddTemplateDir(CTemplateDirInfo* info) {
  if (info) m_templates.emplace_back(info);
}

BOOL CSetupInfo::IsUserAdministrator() { return scenario::Flag("Administrator", true); }
BOOL CSetupInfo::IsNTServer() { return scenario::Flag("NTServer", false); }
BOOL CSetupInfo::IsRunningNTServer() const { return scenario::Flag("RunningNTServer", false); }
BOOL CSetupInfo::IsDomainSecurity() const { return scenario::Flag("DomainSecurity", false); }
std::string CSetupInfo::GetSystemDir() const { return qk::files::SystemFolder().value_or("C:\\WINDOWS\\SYSTEM"); }

// Just two answers fail, preinstall and fail; other text passes, even when empty. The preinstall
// flag is set anew on each call.
BOOL CSetupSystem::CheckSystemConfig() {
  const std::string check = scenario::Value("SystemCheck", "ok");
  m_preinstall = check == "preinstall";
  const bool result = check != "preinstall" && check != "fail";
  scenario::LogCall("CheckSystemConfig result=" + std::to_string(result) + " preinstall=" + std::to_string(m_preinstall));
  return result;
}

std::uint64_t CSetupSystem::GetDiskSpace(char letter) {
  const char root[] = {letter, ':', '\\', '\0'};
  qk::ULARGE_INTEGER free{};
  // The first figure is the space available to the caller, which a quota can make smaller than the
  // free total. A failed query gives 0, just like a full drive.
  if (!qk::GetDiskFreeSpaceExA(root, &free, nullptr, nullptr)) return 0;
  return free.QuadPart;
}

// The size is stored as decimal text under the drive's letter; a drive without a value gives 0.
std::uint64_t CSetupLDCInfo::GetRegLDCSize() const {
  std::string path = std::string(kDiskDriveKey) + "\\" + m_letter;
  std::string text = ReadMachineString(path, "MaxSize");
  return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// Read from the scenario on each call, so a deletion shows at once.
std::vector<std::string> CPelmorShares::Shares() const { return SplitList(scenario::Value("Shares")); }

BOOL CPelmorShares::PelmorSharesInUse() const { return scenario::Flag("SharesInUse", false); }

BOOL CPelmorShares::DeleteAllPelmorShares() {
  // An empty list is how the scenario says that no shares are left.
  scenario::SetValue("Shares", "");
  scenario::LogCall("DeleteAllPelmorShares result=1");
  return TRUE;
}

BOOL CSetupCleanUp::NSGCleanup(int option) {
  scenario::LogCall("NSGCleanup option=" + std::to_string(option) + " result=1");
  return TRUE;
}

}  // namespace qkinstall
