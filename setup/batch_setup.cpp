/*
 * Installs or removes the product without dialogs. RunInstall builds the setup data, checks the
 * system, has RunSetup fill the data from an answer file, runs the engine and restarts if the data
 * says so; RunUninstall runs the engine with the removal type and then restarts. In the other
 * direction, WriteAnswerFile stores the text that AnswerFileText makes from setup data. Reader and
 * writer share section names, keys and the megabyte unit, so a change to one needs the same change
 * in the other.
 */
#include "batch_setup.h"

#include <cctype>
#include <cstdio>
#include <iostream>

#include "QKConfigWizard.h"
#include "QKTrace.h"
#include "foundation/QKUtil.h"
#include "inf_reader.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"
#include "platform/ui/messagebox.h"
#include "setup_ids.h"

namespace setup {

namespace {

using namespace qkinstall;
using qk::MB_ICONSTOP;
using qk::MB_ICONWARNING;

constexpr const char* kSource = "batchsetup";
constexpr std::uint64_t kMegabyte = 1048576;
// One byte less than 2048 * kMegabyte = 2147483648, so the largest size still fits a signed 32-bit
// number.
constexpr std::uint64_t kLargestContribution = 2147483647;

void Out(const char* text) { std::cout << text << std::flush; }

int Show(int line, UINT id, UINT icon = MB_ICONSTOP) {
  return qk::foundation::DisplayErrorMessage(kSource, line, id, icon, 0);
}

// Field 1 of the key's line in the section; false when the line or the
// field is not there.
bool ReadKey(CSetupINF& inf, const char* section, const char* key, std::string& value, bool* lineThere = nullptr) {
  INFCONTEXT context;
  const bool found = inf.FindFirstLine(section, key, &context);
  if (lineThere) *lineThere = found;
  char text[qk::files::MAX_PATH * 4];
  if (!found || !inf.GetStringField(&context, 1, text, sizeof text)) return false;
  value = text;
  return true;
}

}  // namespace

BatchSetup::BatchSetup() = default;
BatchSetup::~BatchSetup() = default;

// Values go into info as they are read, so a false return can leave it partly filled.
bool BatchSetup::RunSetup(const char* path, CSetupInfo* info) {
  CSetupINF inf(path);
  if (!inf.Open()) {
    Show(__LINE__, IDS_INF_MISSING, MB_ICONWARNING);
    QKTracefile::Trace("Error opening batch file.");
    return false;
  }
  std::string value;
  bool lineThere = false;
  // A missing Name line passes silently. A line whose field cannot be read is reported and
  // skipped, and the reading goes on; Company below works the same way.
  if (ReadKey(inf, "GeneralInfo", "Name", value, &lineThere)) {
    info->SetUserName(value);
  } else if (lineThere) {
    Out("ERROR - Batch Install:  in user name - Ignoring\n");
    QKTracefile::Trace("Error in user name - Ignoring");
  }
  if (ReadKey(inf, "GeneralInfo", "Company", value, &lineThere)) {
    info->SetOrganization(value);
  } else if (lineThere) {
    Out("ERROR - Batch Install:  in company name - Ignoring\n");
    QKTracefile::Trace("Error in company name - Ignoring");
  }
  if (!ReadKey(inf, "GeneralInfo", "CreatePool", value)) {
    Out("ERROR - Batch Install: in type of setup exiting\n");
    QKTracefile::Trace("Error in type of setup - exiting");
    Show(__LINE__, IDS_INF_ERROR);
    return false;
  }
  // The comparison is exact and case-sensitive: "Yes" or "1" also selects joining an existing
  // pool.
  if (value == "yes") {
    info->SetCreateNetwork(true);
    Out("Batch Install: SetCreateNetwork(TRUE)\n");
  } else {
    info->SetCreateNetwork(false);
    Out("Batch Install: pSetupInfo->SetCreateNetwork(FALSE)\n");
  }
  if (!ReadKey(inf, "GeneralInfo", "PoolName", value)) {
    Out("ERROR - Batch Install:reading Pool Name from batch File exiting\n");
    QKTracefile::Trace("Error reading Pool Name from batch File");
    Show(__LINE__, IDS_INF_ERROR);
    return false;
  }
  info->SetPoolName(value);
  // The test for an empty value protects value[0] below.
  if (!ReadKey(inf, "GeneralInfo", "PelmorDriveLetter", value) || value.empty()) {
    Show(__LINE__, IDS_INF_ERROR);
    return false;
  }
  info->SetPelmorDriveLetter(value[0]);
  if (!ReadKey(inf, "GeneralInfo", "PelmorDir", value)) {
    Show(__LINE__, IDS_INF_ERROR);
    return false;
  }
  info->SetInstallDir(value);

  Out("Batch Install:  will try to obtain disk usage information.\n");
  QKTracefile::Trace("custom setup will try to obtain disk usage information.\n");
  INFCONTEXT context;
  // A null key takes the first line of the section whatever its key, so the key name in front of
  // each drive does not matter.
  if (!inf.FindFirstLine("Drives", nullptr, &context)) {
    Out("ERROR - Batch Install:  No drive information found exiting\n");
    QKTracefile::Trace("Fatal Error. No drive information found.");
    Show(__LINE__, IDS_INF_ERROR);
    return false;
  }
  DriveMap& drives = info->GetDriveMap();
  // Clears earlier selections, so that only drives listed in the file contribute.
  for (auto& [key, record] : drives) record.selected = false;
  bool more = true;
  // Each line holds a drive letter in field 1 and a size in megabytes in field 2. If a drive is
  // listed twice, the later line wins.
  while (more) {
    char letter[qk::files::MAX_PATH];
    int megabytes = 0;
    if (!inf.GetStringField(&context, 1, letter, sizeof letter) || !*letter) {
      Out("ERROR - Batch Install: drive letter not valid\n");
      QKTracefile::Trace("Fatal Error in the drive letter.");
      Show(__LINE__, IDS_INF_ERROR);
      return false;
    }
    if (!inf.GetIntField(&context, 2, &megabytes)) {
      Out("ERROR - Batch Install:  drive letter size not valid, exiting\n");
      QKTracefile::Trace("Fatal Error in the drive letter size.");
      Show(__LINE__, IDS_INF_ERROR);
      return false;
    }
    // The map's keys are upper case; a hand-written "c" names the same drive.
    char key[4];
    // Three characters and the terminator fill the four bytes exactly. The cast to unsigned char
    // is needed because toupper is undefined for negative values.
    std::snprintf(key, sizeof key, "%c:\\", std::toupper(static_cast<unsigned char>(letter[0])));
    // 500 gives 524288000 bytes. A negative number wraps to a huge value here, which the next test
    // replaces.
    std::uint64_t size = static_cast<std::uint64_t>(megabytes) * kMegabyte;
    // 2048 is already too large, since it is one byte over the cap; 2047 passes unchanged.
    if (megabytes >= 2048 || megabytes < 0) {
      Out("WARNING - Batch Install: LDC size given >2GB\n LDC size reduced to 2GB\n");
      QKTracefile::Trace("Warning - BatchSetup::RunSetup() reducing LDC size to 2GB.\n");
      Show(__LINE__, IDS_LDC_TOO_LARGE, MB_ICONWARNING);
      size = kLargestContribution;
    }
    auto it = drives.find(key);
    // A drive that is not in the map fails the whole reading; it is not skipped.
    if (it == drives.end()) {
      Show(__LINE__, IDS_INF_ERROR);
      return false;
    }
    it->second.size = size;
    // A drive marked keepOut accepts its line and size but stays unselected.
    it->second.selected = !it->second.keepOut;
    more = inf.FindNextLine(&context, &context);
  }

  info->RemoveAllTemplateDirs();
  char name[qk::files::MAX_PATH];
  // Probes field 1 first, so a missing or empty section leaves the template setting as it was. The
  // loop then starts again at field 1 and ends at the first field that cannot be read.
  if (inf.FindFirstLine("FolderTemplates", nullptr, &context) && inf.GetStringField(&context, 1, name, sizeof name)) {
    for (DWORD field = 1; inf.GetStringField(&context, field, name, sizeof name); ++field)
      info->AddTemplateDir(new CTemplateDirInfo(true, name));
    info->SetUseFolderTemplates(true);
  }
  info->SetInstallType(INSTALL_BATCH);
  // A missing key does not fail the reading; the restart flag keeps the value it had.
  if (ReadKey(inf, "GeneralInfo", "RestartSystem", value)) {
    info->SetRestart(value == "yes");
  } else {
    Out("ERROR - Batch Install:  in specificaton for restart - will not restart as default\n");
    QKTracefile::Trace("Error in specificaton for restart - will not restart as default");
  }
  return true;
}

// m_system works on a raw pointer to m_info, so the data is created first. The system is checked
// before the answer file is read.
int BatchSetup::RunInstall(const char* path) {
  m_info = std::make_unique<CSetupInfo>(nullptr, INSTALL_BATCH);
  m_system = std::make_unique<CSetupSystem>(m_info.get());
  // The type is asked back from the new object, because it can differ from the one passed in. A
  // reinstall is refused with a message, yet the exit status is 0.
  if (m_info->GetInstallType() == INSTALL_REINSTALL) {
    Show(__LINE__, IDS_BATCH_NO_UPGRADE);
    return 0;
  }
  Out("Batch Install:  m_pSetupSystem->CheckSystemConfig ()\n");
  if (!m_system->CheckSystemConfig()) {
    Out("ERROR - Batch Install:  m_pSetupSystem->CheckSystemConfig ()\n");
    QKTracefile::Trace("Preinstall needs to run. Can not run in batch mode. Will need to continue manually.\n");
    return 1;
  }
  if (!RunSetup(path, m_info.get())) return 1;
  if (!Install()) {
    Out("ERROR - Batch Install: BatchInstall exiting\n");
    return 1;
  }
  if (m_info->GetRestart()) RestartSystem();
  return 0;
}

// The engine lives only for this call and reads m_info, which RunInstall must have filled.
bool BatchSetup::Install() {
  auto engine = std::make_unique<CSetupEngine>(m_info.get());
  if (!engine->DoInstallation()) {
    QKTracefile::Trace("Install Failed!!!!!!!");
    return false;
  }
  return true;
}

int BatchSetup::RunUninstall() {
  m_info = std::make_unique<CSetupInfo>(nullptr, INSTALL_BATCH_REMOVE);
  // Sets the type again, so that removal holds whatever type the constructor settled on.
  m_info->SetInstallType(INSTALL_BATCH_REMOVE);
  CSetupEngine engine(m_info.get());
  if (!engine.DoInstallation()) {
    QKTracefile::Trace("Uninstall Failed");
    return 1;
  }
  Out("Atempting to restart the system\n");
  RestartSystem();
  return 0;
}

// Produces what RunSetup reads back. Free text goes through QuoteInfField, while the drive letter
// and numbers are written bare. RestartSystem is a fixed yes and does not come from info.
std::string AnswerFileText(const CSetupInfo& info) {
  auto field = [](const std::string& value) { return QuoteInfField(value); };
  std::string text = "[Version]\r\nSignature=\"$CHICAGO$\"\r\n[GeneralInfo]\r\nRestartSystem=yes\r\n";
  text += "Name=" + field(info.GetUserName()) + "\r\n";
  text += "Company=" + field(info.GetOrganization()) + "\r\n";
  text += "PoolName=" + field(info.GetPoolName()) + "\r\n";
  text += std::string("PelmorDriveLetter=") + info.GetPelmorDriveLetter() + "\r\n";
  text += "PelmorDir=" + field(info.GetInstallDir()) + "\r\n";
  text += std::string("CreatePool=") + (info.GetCreateNetwork() ? "yes" : "no") + "\r\n";
  text += "\r\n\r\n[Drives]\r\n";
  for (const auto& [key, record] : info.GetDriveMap()) {
    if (!record.selected) continue;
    // Whole megabytes, rounded down: the capped size 2147483647 is written as 2047, which RunSetup
    // accepts without a warning. RunSetup needs at least one such line.
    text += std::string("Drive=") + record.letter + "," + std::to_string(record.size / kMegabyte) + "\r\n";
  }
  if (info.GetUseFolderTemplates()) {
    text += "[FolderTemplates]\r\nUseFolderTmpls=";
    bool first = true;
    for (const auto& t : info.GetTemplateDirs()) {
      // Selected names form one comma-separated line, such as UseFolderTmpls="a","b" if both are
      // quoted, and RunSetup reads them as fields 1 and 2.
      if (!t->m_bSelected) continue;
      if (!first) text += ",";
      text += field(t->m_name);
      first = false;
    }
  }
  text += "\r\n";
  return text;
}

// The main window uses this path both to write the file and to read it in a later run, so both
// runs must arrive at the same folder.
std::string AnswerFilePath() {
  std::string folder = qk::files::WindowsFolder().value_or("C:\\WINDOWS");
  if (folder.back() != '\\') folder += '\\';
  return folder + "CreatedSetupBFile.inf";
}

bool WriteAnswerFile(const CSetupInfo& info, const std::string& path) {
  using namespace qk::files;
  const std::string text = AnswerFileText(info);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!IsValid(file)) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written) && written == text.size();
  // CloseHandle stands first so that the handle is closed even when the write failed; the other
  // way round, && would skip it.
  return CloseHandle(file) && ok;
}

}  // namespace setup
