// Installation and removal without a dialog sequence: the answer file (the
// setup INF syntax) read into the setup data, and written from it.
#pragma once
#include <memory>
#include <string>

#include "QKInstall.h"

namespace setup {

class BatchSetup {
 public:
  BatchSetup();
  ~BatchSetup();
  BatchSetup(const BatchSetup&) = delete;
  BatchSetup& operator=(const BatchSetup&) = delete;

  // Reads the answer file into the setup data; every error is shown and
  // fails the reading, but for the user and company names.
  static bool RunSetup(const char* path, qkinstall::CSetupInfo* info);
  // Mode B and mode BU; both answer the program's exit status (0 success).
  int RunInstall(const char* path);
  int RunUninstall();
  // The installation engine over the setup data.
  bool Install();

 private:
  std::unique_ptr<qkinstall::CSetupInfo> m_info;
  std::unique_ptr<qkinstall::CSetupSystem> m_system;
};

// The answer file's text for the setup data (CR LF lines).
std::string AnswerFileText(const qkinstall::CSetupInfo& info);
// CreatedSetupBFile.inf in the Windows folder.
std::string AnswerFilePath();
// Writes the text at the path (made or truncated); false on failure.
bool WriteAnswerFile(const qkinstall::CSetupInfo& info, const std::string& path);

}  // namespace setup
