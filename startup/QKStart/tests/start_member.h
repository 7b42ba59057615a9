// A fresh member for the starter's end-to-end tests: RootDirectory
// C:\Pelmor, ProgramLocation C:\Pelmor\Bin, a scaled clock, a time zone, and
// readers for what the starter leaves behind (boxes, log, registry,
// programs.log, the devices transcript).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/process/process.h"

namespace starttest {

struct Box {
  std::string caption;
  qk::UINT type = 0;
  std::string text;
};

class StartMember {
 public:
  StartMember();
  ~StartMember();

  const std::filesystem::path& Root() const { return m_root; }
  std::filesystem::path Host(const std::string& relative) const { return m_root / relative; }

  // Box answers for the programs of the member, in order ("yes", "no"...).
  void Answer(const std::string& button);
  void SetLoader(const char* name, qk::DWORD value);
  void DeleteLoader(const char* name);
  std::optional<qk::DWORD> Loader(const char* name) const;
  void SetString(const char* key, const char* name, const char* value);
  void DeleteValue(const char* key, const char* name);
  std::optional<std::string> String(const char* key, const char* name) const;
  void AddKey(const char* key);
  // Writes devices/<name>.ini or outside/<program>.ini lines.
  void DeviceState(const std::string& name, const std::string& lines);
  void ProgramState(const std::string& program, const std::string& lines);
  void MarkAbsent(const std::string& fileName);
  // QKload.bat beside QKStart, a host script.
  void WriteBatch(const std::string& body);

  // QKStart with this argument text, started in C:\.
  qk::process::ProcessHandle Launch(const std::string& arguments);
  // Its exit code, or -1 when it had not ended within realMs (then ended).
  int Wait(const qk::process::ProcessHandle& p, int realMs = 30000);
  int Run(const std::string& arguments) { return Wait(Launch(arguments)); }
  // Runs another program of the suite to its end: its exit code.
  int RunTool(const std::string& commandLine);
  // Waits until the log has a line with this text (real time bounded).
  bool WaitForLog(const std::string& text, int realMs = 20000) const;

  std::vector<Box> Boxes() const;
  std::string LogRaw() const;
  // The text of each line after its date and time; an undated line (the
  // empty one after the build line, a text's own line break) as it is.
  std::vector<std::string> Log() const;
  std::vector<std::string> Programs() const;  // pids replaced by "N"
  // A stand-in started by the starter writes its lines on its own time:
  // waits up to realMs for a line holding the text.
  bool WaitForProgram(const std::string& text, int realMs = 10000) const;
  std::vector<std::string> Transcript() const;
  // Ends the stand-in programs still running.
  void EndStandIns();

 private:
  std::filesystem::path m_root;
  std::filesystem::path m_script;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text);
// The lines that hold any of these texts, in order.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::vector<std::string>& texts);

}  // namespace starttest
