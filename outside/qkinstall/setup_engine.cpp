// The installation engine: copies the image's files, writes the product's
// registry, removes both again.
#include <algorithm>
#include <string>
#include <vector>

#include "QKConfigWizard.h"
#include "QKInstall.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/sync/clock.h"
#include "product_registry.h"
#include "scenario.h"

namespace qkinstall {

namespace {

using qk::registry::Key;
using qk::registry::Root;

struct FileCopy {
  std::string from;
  std::string to;
};

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

// The INF's files: [ProgramFiles] under the folder, [SystemFiles] into the
// system folder. False when the INF cannot be read.
bool ListFiles(const std::string& folder, const std::string& systemFolder, std::vector<FileCopy>& files,
               std::string& version) {
  CSetupINF inf;
  if (!inf.Open()) return false;
  const std::string image = CSetupINF::GetImagePath();
  char text[qk::files::MAX_PATH];
  INFCONTEXT context;
  // A missing version leaves the caller's string untouched and is no failure.
  if (inf.FindFirstLine("Product", "Version", &context) && inf.GetStringField(&context, 1, text, sizeof text))
    version = text;
  const struct {
    const char* section;
    std::string target;
  } lists[] = {{"ProgramFiles", WithSlash(folder)}, {"SystemFiles", WithSlash(systemFolder)}};
  for (const auto& list : lists) {
    bool more = inf.FindFirstLine(list.section, nullptr, &context);
    while (more) {
      if (inf.GetStringField(&context, 1, text, sizeof text) && *text) {
        std::string name = text;
        std::replace(name.begin(), name.end(), '/', '\\');
        // The name is appended directly, so the image path must bring its own trailing separator;
        // the targets got theirs from WithSlash.
        files.push_back({image + name, list.target + name});
      }
      more = inf.FindNextLine(&context, &context);
    }
  }
  return true;
}

// Makes every folder of the path's folder part.
bool MakeFoldersFor(const std::string& file) {
  // The search starts at 3 to pass over a root such as C:\. For C:\App\bin\a.dll it checks C:\App,
  // then C:\App\bin, parents first because CreateDirectoryA makes one level only.
  for (size_t at = file.find('\\', 3); at != std::string::npos; at = file.find('\\', at + 1)) {
    std::string folder = file.substr(0, at);
    if (qk::files::GetFileAttributesA(folder.c_str()) != qk::files::INVALID_FILE_ATTRIBUTES) continue;
    if (!qk::files::CreateDirectoryA(folder.c_str(), nullptr)) return false;
  }
  return true;
}

bool SetStrings(const std::string& path, std::initializer_list<std::pair<const char*, std::string>> values) {
  Key key;
  if (Key::OpenRoot(Root::LocalMachine).Create(path, key) != 0) return false;
  for (const auto& [name, text] : values)
    if (key.SetString(name, text) != 0) return false;
  return true;
}

// Empties a key of its sub keys, keeping the key.
void DeleteSubKeys(const char* path) {
  Key key;
  if (Key::OpenRoot(Root::LocalMachine).Open(path, key, qk::registry::KEY_ALL_ACCESS) != 0) return;
  std::string name;
  // Index 0 is asked for each time, since a deletion moves the next sub key there. A failed
  // deletion ends the loop, which would otherwise meet the same key again without end.
  while (key.EnumKey(0, name) == 0)
    if (key.DeleteTree(name) != 0) break;
}

// Writes the pool name, then the drive keys. Both drive lists are emptied before they are filled,
// so that letters from an earlier setup do not linger. A failed write returns at once and leaves
// what was already written.
bool WritePoolValues(const CSetupInfo& info) {
  if (!SetStrings(kEngineParametersKey, {{"PoolName", info.GetPoolName()}})) return false;
  DeleteSubKeys(kPelmorDrivesKey);
  const std::string drive(1, info.GetPelmorDriveLetter());
  if (!SetStrings(std::string(kPelmorDrivesKey) + "\\" + drive, {{"FileSet", info.GetPoolName()}})) return false;
  DeleteSubKeys(kDiskDriveKey);
  for (const auto& [name, record] : info.GetDriveMap()) {
    if (!record.selected) continue;
    const std::string path = std::string(kDiskDriveKey) + "\\" + record.letter;
    if (!SetStrings(path, {{"MaxSize", std::to_string(record.size)}})) return false;
  }
  return true;
}

// Letter and bytes of the selected drives, as in "C:1048576,D:2097152"; empty when none is
// selected.
std::string DrivesText(const CSetupInfo& info) {
  std::string text;
  for (const auto& [name, record] : info.GetDriveMap()) {
    if (!record.selected) continue;
    if (!text.empty()) text += ',';
    text += record.letter;
    text += ':';
    text += std::to_string(record.size);
  }
  return text;
}

std::string TemplatesText(const CSetupInfo& info) {
  std::string text;
  for (const auto& t : info.GetTemplateDirs()) {
    if (!t->m_bSelected) continue;
    if (!text.empty()) text += ',';
    text += t->m_name;
  }
  return text;
}

}  // namespace

void CSetupEngine::AbortSetup() {
  // Install looks at the flag before each file, so a copy in progress is finished first.
  m_abort = true;
  scenario::LogCall("AbortSetup");
}

BOOL CSetupEngine::DoInstallation() {
  const INSTALL_TYPE_TAG type = m_info->GetInstallType();
  // The order of the tests matters: the scenario's failure overrides the type, removal comes
  // before the join flag, and the join flag comes before the new, upgrade, reinstall and batch
  // types. A type that matches none stays FALSE.
  BOOL result = FALSE;
  if (scenario::Value("InstallResult") == "fail") {
    result = FALSE;
  } else if (type == INSTALL_REMOVE || type == INSTALL_BATCH_REMOVE) {
    result = Remove();
  } else if (type == INSTALL_JOIN || m_info->GetJoin()) {
    result = Install(false);
  } else if (type == INSTALL_NEW || type == INSTALL_UPGRADE || type == INSTALL_REINSTALL || type == INSTALL_BATCH) {
    result = Install(true);
  }
  std::string line = "DoInstallation type=" + std::to_string(type);
  line += " folder=" + scenario::Quoted(m_info->GetInstallDir());
  line += " user=" + scenario::Quoted(m_info->GetUserName());
  line += " org=" + scenario::Quoted(m_info->GetOrganization());
  line += " pool=" + scenario::Quoted(m_info->GetPoolName());
  line += " create=" + std::to_string(m_info->GetCreateNetwork());
  line += " join=" + std::to_string(m_info->GetJoin());
  line += std::string(" letter=") + m_info->GetPelmorDriveLetter();
  line += " drives=" + DrivesText(*m_info);
  line += " templates=" + scenario::Quoted(TemplatesText(*m_info));
  line += " restart=" + std::to_string(m_info->GetRestart());
  line += " result=" + std::to_string(result);
  scenario::LogCall(line);
  return result;
}

// A joining run passes false and writes only the pool values; otherwise files come first, then the
// configuration, then the pool.
BOOL CSetupEngine::Install(bool filesToo) {
  if (filesToo) {
    std::vector<FileCopy> files;
    std::string version;
    if (!ListFiles(m_info->GetInstallDir(), m_info->GetSystemDir(), files, version)) return FALSE;
    const long long failAfter = scenario::Number("FailAfter", -1);
    const long long delayMs = scenario::Number("FileDelayMs", 0);
    // SendMessage waits for the receiver, which is why a pointer to the local name can be passed
    // with code 2. Code 0 carries the number of files and 3 marks the end of copying, whether it
    // succeeded or not.
    auto progress = [this](qk::windows::WPARAM code, qk::windows::LPARAM value) {
      if (m_progress) qk::windows::SendMessage(m_progress, WM_COPY_PROGRESS, code, value);
    };
    progress(0, static_cast<qk::windows::LPARAM>(files.size()));
    long long copied = 0;
    for (const auto& file : files) {
      // FailAfter counts finished copies: 0 stops before the first file, 3 after the third, and
      // the default -1 sets no limit.
      if (m_abort || (failAfter >= 0 && copied >= failAfter)) {
        progress(3, 0);
        return FALSE;
      }
      if (delayMs > 0) qk::sync::Clock::Sleep(delayMs);
      const char* name = file.to.c_str();
      progress(2, reinterpret_cast<qk::windows::LPARAM>(&name));
      // FALSE lets CopyFileA overwrite an existing file.
      if (!MakeFoldersFor(file.to) || !qk::files::CopyFileA(file.from.c_str(), file.to.c_str(), FALSE)) {
        progress(3, 0);
        return FALSE;
      }
      ++copied;
    }
    progress(3, 0);
    // Written only after every file is in place, so a copy that broke off does not record this
    // folder or version.
    if (!SetStrings(kConfigurationKey, {{"RootDirectory", m_info->GetInstallDir()},
                                        {"Version", version},
                                        {"UserName", m_info->GetUserName()},
                                        {"Organization", m_info->GetOrganization()}}))
      return FALSE;
  }
  return WritePoolValues(*m_info);
}

BOOL CSetupEngine::Remove() {
  // The folder recorded at installation takes precedence over the one in the settings.
  std::string folder = ReadMachineString(kConfigurationKey, "RootDirectory");
  if (folder.empty()) folder = m_info->GetInstallDir();
  std::vector<FileCopy> files;
  std::string version;
  ListFiles(folder, m_info->GetSystemDir(), files, version);
  std::vector<std::string> folders;
  for (const auto& file : files) {
    // A read-only file could not be deleted, so the attributes are reset first.
    qk::files::SetFileAttributesA(file.to.c_str(), qk::files::FILE_ATTRIBUTE_NORMAL);
    qk::files::DeleteFileA(file.to.c_str());
    // The file's folders below the installation folder, to remove when empty.
    const std::string base = WithSlash(folder);
    // For files outside the installation folder, such as those in a separate system folder, no
    // folders are collected.
    if (file.to.compare(0, base.size(), base) != 0) continue;
    for (size_t at = file.to.rfind('\\'); at != std::string::npos && at >= base.size(); at = file.to.rfind('\\', at - 1))
      folders.push_back(file.to.substr(0, at));
  }
  // Longer paths come first, so children go before their parents; a folder listed twice or not yet
  // empty merely fails to be removed.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& f : folders) qk::files::RemoveDirectoryA(f.c_str());
  qk::files::RemoveDirectoryA(folder.c_str());  // only when empty
  DWORD status = Key::OpenRoot(Root::LocalMachine).DeleteTree(kProductKey);
  // A key that was not there counts as removed. The result reflects the registry only, not the
  // files.
  return status == 0 || status == qk::ERROR_FILE_NOT_FOUND;
}

void RestartSystem() { scenario::LogCall("RestartSystem"); }

}  // namespace qkinstall
