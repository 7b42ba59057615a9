/*
 * Builds a throwaway machine folder, points this process and the programs it starts at that
 * folder, and turns what they leave there into values a test can compare. A test first writes its
 * registry values, device states and box answers, then launches QKStart, and reads the log,
 * journal and transcript afterwards. The folder is selected through the process environment and
 * the current machine, so two members must not be in use at once. Programs write their files while
 * the test runs, so readers accept missing files and the waiting methods poll them again.
 */
#include "start_member.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "foundation/QKRegKey.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/ui/journal.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;

namespace starttest {
namespace {

// Together with the process id this gives each member its own folder, even when several test
// programs run side by side.
int g_counter = 0;
// Writers include the create flag so that a key missing on a fresh member is made on the way.
constexpr DWORD kAll = QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE;
constexpr const char* kLoader = "Software\\Varko\\Pelmor\\Components\\Loader";

// A file that does not exist yet gives an empty string, which the polling callers depend on. Line
// ends are kept as written.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty lines in the middle are kept, but an end mark at the very end adds none: "a\n\nb\n" gives
// "a", "" and "b". A last line without an end mark counts too.
std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n") {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

}  // namespace

StartMember::StartMember() {
  m_root = fs::temp_directory_path() /
           ("qk-start-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++g_counter));
  // A process id can come round again, so a folder left by an earlier run may already have this
  // name.
  fs::remove_all(m_root);
  machine::MachineSettings s;
  s.clockScale = 50;
  machine::CreateMachineRoot(m_root, s);
  // This selects the folder for the present process; the environment variables do the same for
  // programs started later. The registry writes below name no machine, so they have to come after
  // it.
  machine::Machine::Use(m_root);
  ::setenv("QK_MACHINE", m_root.c_str(), 1);
  ::setenv("QK_BIN_DIR", QK_BIN_DIR, 1);
  ::setenv("TZ", "America/New_York", 1);
  ::unsetenv("QK_CLOCK_SCALE");
  m_script = m_root / "ui-script.txt";
  // The script exists from the start, even for tests that give no answers.
  std::ofstream(m_script).flush();
  ::setenv("QK_UI_SCRIPT", m_script.c_str(), 1);
  fs::create_directories(Host("drives/C/Pelmor/TraceFiles"));
  fs::create_directories(Host("drives/C/Pelmor/Bin"));
  SetString("Software\\Varko\\Pelmor\\Configuration", "RootDirectory", "C:\\Pelmor");
  SetString("Software\\Varko\\Pelmor\\Configuration\\Engine", "ProgramLocation", "C:\\Pelmor\\Bin");
  // With no safe time a start ends by itself; tests that need to act during the period set a
  // longer one.
  SetLoader("SafeTime", 0);
}

// Programs still running could write into the folder while it is removed, so they are ended first.
// The error code keeps a failed removal from throwing out of the destructor.
StartMember::~StartMember() {
  EndStandIns();
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

void StartMember::Answer(const std::string& button) {
  std::ofstream(m_script, std::ios::app) << "answer " << button << " times 1\n";
}

void StartMember::SetLoader(const char* name, DWORD value) { QKRegKey(kLoader, QK_ROOT_KEY, kAll).SetDword(name, value); }
void StartMember::DeleteLoader(const char* name) { QKRegKey(kLoader, QK_ROOT_KEY, kAll).DeleteValue(name); }

// A value of another type is reported as missing, and a stored 0 stays distinct from no value.
std::optional<DWORD> StartMember::Loader(const char* name) const {
  QKRegKey key(kLoader, QK_ROOT_KEY, QK_REG_READ);
  if (!key.ReadValue(name) || key.GetValueType() != registry::REG_DWORD) return std::nullopt;
  return key.GetDword(name, 0);
}

void StartMember::SetString(const char* key, const char* name, const char* value) {
  QKRegKey(key, QK_ROOT_KEY, kAll).SetString(name, value);
}
void StartMember::DeleteValue(const char* key, const char* name) { QKRegKey(key, QK_ROOT_KEY, kAll).DeleteValue(name); }

std::optional<std::string> StartMember::String(const char* key, const char* name) const {
  QKRegKey k(key, QK_ROOT_KEY, QK_REG_READ);
  const char* v = k.GetString(name, nullptr);
  // The text is copied while the key object still exists.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Constructing the object with the create flag is enough to make the key.
void StartMember::AddKey(const char* key) { QKRegKey k(key, QK_ROOT_KEY, kAll); }

// Each call replaces the file, so several settings belong in one call, separated by line breaks.
void StartMember::DeviceState(const std::string& name, const std::string& lines) {
  std::ofstream(devices::StateFile(name)) << lines << "\n";
}

void StartMember::ProgramState(const std::string& program, const std::string& lines) {
  fs::create_directories(Host("outside"));
  std::ofstream(Host("outside/" + program + ".ini")) << lines << "\n";
}

// Appending keeps the machine's settings, and the leading line break starts the section on a line
// of its own.
void StartMember::MarkAbsent(const std::string& fileName) {
  std::ofstream(Host("machine.ini"), std::ios::app) << "\n[absent]\n" << fileName << "=1\n";
}

void StartMember::WriteBatch(const std::string& body) {
  std::ofstream(Host("drives/C/Pelmor/QKload.bat")) << "#!/bin/sh\n" << body << "\n";
}

process::ProcessHandle StartMember::Launch(const std::string& arguments) {
  std::string line = "C:\\Pelmor\\QKStart.exe";
  if (!arguments.empty()) line += " " + arguments;
  return process::StartProcess(nullptr, line.c_str(), 0, "C:\\");
}

// A result of -2 means that the process was not started. Time is counted in sleeps of 10 ms, so
// the true limit is slightly longer than realMs.
int StartMember::Wait(const process::ProcessHandle& p, int realMs) {
  if (!p) return -2;
  for (int waited = 0; waited < realMs && !p->HasEnded(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asking again spares a process that ended during the last sleep.
  if (!p->HasEnded()) {
    p->Terminate(99);
    p->Wait(INFINITE);
    return -1;
  }
  return static_cast<int>(p->ExitCode());
}

int StartMember::RunTool(const std::string& commandLine) {
  return Wait(process::StartProcess(nullptr, commandLine.c_str()));
}

bool StartMember::WaitForLog(const std::string& text, int realMs) const {
  for (int waited = 0; waited < realMs; waited += 10) {
    if (LogRaw().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<Box> StartMember::Boxes() const {
  std::vector<Box> boxes;
  for (const auto& r : ui::ReadJournal(m_root / "ui-journal.txt"))
    if (r.kind == "box") boxes.push_back(Box{r.caption, r.type, r.text});
  return boxes;
}

std::string StartMember::LogRaw() const { return ReadFile(Host("drives/C/Pelmor/TraceFiles/QKStart.log")); }

std::vector<std::string> StartMember::Log() const {
  // "5/20/1998 9:46:05 AM  Loading" gives "Loading". Exactly two blanks follow AM or PM; more
  // would stay in the text.
  static const std::regex kDated(R"(^\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{2}:\d{2} [AP]M  (.*)$)");
  std::vector<std::string> texts;
  for (const auto& line : Lines(LogRaw(), "\r\n")) {
    std::smatch m;
    texts.push_back(std::regex_match(line, m, kDated) ? m[1].str() : line);
  }
  return texts;
}

std::vector<std::string> StartMember::Programs() const {
  static const std::regex kPid(R"(pid=\d+)");
  std::vector<std::string> lines;
  for (const auto& line : Lines(ReadFile(Host("outside/programs.log"))))
    lines.push_back(std::regex_replace(line, kPid, "pid=N"));
  return lines;
}

// The search sees lines after pid replacement, so the text must say pid=N.
bool StartMember::WaitForProgram(const std::string& text, int realMs) const {
  for (int waited = 0; waited < realMs; waited += 10) {
    if (Contains(Programs(), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> StartMember::Transcript() const {
  return Lines(ReadFile(devices::TranscriptPath()));
}

void StartMember::EndStandIns() {
  // By the member's process list, not by programs.log: a stand-in just
  // started may not have written its start line yet.
  for (const auto& entry : process::ListProcesses()) {
    if (entry.processId == static_cast<DWORD>(::getpid())) continue;
    // Without a backslash the search gives npos, and adding 1 wraps to 0, so the whole name is
    // kept.
    std::string name = entry.exeFile.substr(entry.exeFile.find_last_of('\\') + 1);
    if (name != "QKvuroru.exe" && name != "QKDHCP.exe" && name != "QKStart.exe" && name != "qksession.exe") continue;
    auto p = process::OpenProcess(entry.processId);
    // The process may have ended since the list was made.
    if (!p) continue;
    ::kill(static_cast<pid_t>(p->Id()), SIGTERM);
    // SIGTERM gives the program a chance to close in order; force follows only when the wait
    // fails.
    if (p->Wait(20000) != WAIT_OBJECT_0) p->Terminate(9);
  }
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> Only(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    for (const auto& t : texts)
      if (l.find(t) != std::string::npos) {
        out.push_back(l);
        // A line holding several of the texts is taken once.
        break;
      }
  return out;
}

}  // namespace starttest
