/*
 * Keeps what the steps of a start share: one log file behind a mutex, and registry values under
 * the Loader key that outlast a crash. CheckLoadSafety raises LoadInProgress before an automatic
 * load and DeclareSystemSafe clears it, so a value left over tells the next automatic start that
 * an earlier one did not finish. LoadVxd and StartProgram log their progress and return failure as
 * false, leaving it to the caller to go on or give up.
 */
#include "startutils.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "foundation/QKUtil.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"
#include "platform/process/module.h"
#include "platform/process/run_command.h"
#include "platform/text/date_format.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/strings.h"

namespace qk::startup {

using namespace foundation;

namespace {

constexpr const char* kLoaderKey = "Loader";
constexpr const char* kEngineConfigKey = "Software\\Varko\\Pelmor\\Configuration\\Engine";
constexpr const char* kVxdKey = "System\\CurrentControlSet\\Services\\VxD";
constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr const char* kSoftIceKey = "SOFTWARE\\Nu-Mega\\SoftICE";
constexpr const char* kProductName = "Pelmor98";
// In milliseconds, 5 minutes. kLongestSafeTime is 24 hours; without it a stored 4294967295 would
// mean a wait of about 49 days.
constexpr DWORD kDefaultSafeTime = 300000;
constexpr DWORD kLongestSafeTime = 86400000;
constexpr size_t kLogTextMax = 338;
constexpr DWORD kAllAccess = QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE;

// ---- The log.

std::mutex g_logMutex;
// Kept past the static destructors: the handle table may be gone by then.
files::File& g_log = *new files::File;
// Empty when no log is open; ReportStartFailure chooses its message by that.
std::string g_logPath;

// The caller holds g_logMutex. The mutex isn't recursive, so ReopenLogForAppend has to use this
// function and not OpenLog.
void OpenLogLocked(const std::string& path, bool append) {
  g_log = files::File::Open(path, files::GENERIC_WRITE, files::FILE_SHARE_READ | files::FILE_SHARE_WRITE,
                            append ? files::OPEN_ALWAYS : files::CREATE_ALWAYS);
  // OPEN_ALWAYS leaves the position at the start, where new lines would overwrite old ones.
  if (g_log && append) g_log.Seek(0, files::FILE_END);
  g_logPath = g_log ? path : std::string();
}

// Text mode: every line feed goes out as a carriage return and line feed.
void WriteTextMode(std::string_view text) {
  // Callers pass bare line feeds: "\r\n" would go out as "\r\r\n".
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  g_log.Write(std::as_bytes(std::span(out.data(), out.size())));
}

// ---- Registry.

QKRegKey LoaderKey(DWORD flags) { return QKRegKey(kLoaderKey, QK_COMPONENTS_KEY, flags); }

bool RaiseLoadCounter(QKRegKey& key, DWORD inProgress) {
  bool written = key.SetDword("LoadInProgress", inProgress + 1);
  // Flushed at once, because a crash during the load could otherwise lose the new count.
  if (written) key.Flush();
  if (!written) LogLine("Unable to update value of \"%s\" registry value.", "LoadInProgress");
  return written;
}

// Deletes a value, or sets it 0 when that fails; a value that is not
// there is deleted already.
bool ClearValue(QKRegKey& key, const char* name) {
  // GetStatus tells about the DeleteValue just before it, so the order matters. A 0 serves as well
  // as a missing value, as Disabled and LoadInProgress are both read with 0 as default.
  return key.DeleteValue(name) || key.GetStatus() == QK_REG_NOT_FOUND || key.SetDword(name, 0);
}

bool WriteRunServicesEntry() {
  char path[260];
  if (GetModuleFileNameA(nullptr, path, sizeof path) == 0) return false;
  std::string entry = std::string(path) + " -auto";
  QKRegKey run(kRunServicesKey, QK_ROOT_KEY, kAllAccess);
  return run.IsOpen() && run.SetString("QKStart", entry.c_str());
}

// Drivers opened dynamically stay open for the life of the program.
std::vector<files::File>& OpenDrivers() {
  // Allocated and not freed, so no static destructor closes the handles at exit. No lock guards
  // the vector: calls of LoadVxd must not overlap.
  static auto* drivers = new std::vector<files::File>;
  return *drivers;
}

std::string FormatMessageText(UINT id, size_t loadMax, const char* argument, const char* fallback) {
  std::vector<char> raw(loadMax + 1);
  if (LoadStringA(nullptr, id, raw.data(), static_cast<int>(raw.size())) <= 0) return fallback;
  std::vector<MessageArg> inserts{MessageArg(kProductName), MessageArg(argument ? argument : "")};
  auto text = text::FormatText(raw.data(), FORMAT_MESSAGE_ARGUMENT_ARRAY, inserts);
  return text ? *text : std::string(fallback);
}

}  // namespace

// ---- The log.

void OpenLog(const std::string& path, bool append) {
  std::lock_guard lock(g_logMutex);
  OpenLogLocked(path, append);
}

void LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = qktrace::FormatV(format, args);
  va_end(args);
  // Cut before the date and line feed are added, so a text of 500 characters keeps 338 and still
  // ends its line.
  if (text.size() > kLogTextMax) text.resize(kLogTextMax);
  std::lock_guard lock(g_logMutex);
  if (!g_log) return;
  char date[64] = "", time[64] = "";
  GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, nullptr, time, sizeof time);
  WriteTextMode(std::string(date) + " " + time + "  " + text + "\n");
}

void ReopenLogForAppend() {
  // Held across both steps, so a line from another thread can't fall between them and be dropped.
  // If the file can't be opened again, the path becomes empty and later lines are dropped.
  std::lock_guard lock(g_logMutex);
  if (!g_log) return;
  std::string path = g_logPath;
  g_log.Close();
  OpenLogLocked(path, true);
}

void CloseLog() {
  // LogPath and LogLine lock the mutex themselves, so this function locks it after them; the other
  // order would deadlock. A second call finds the path empty and returns.
  if (LogPath().empty()) return;
  LogLine("Log file closed.");
  std::lock_guard lock(g_logMutex);
  g_log.Close();
  g_logPath.clear();
}

std::string LogPath() {
  std::lock_guard lock(g_logMutex);
  return g_logPath;
}

// ---- Messages.

int ShowMessage(UINT captionId, UINT textId, UINT style, const char* argument) {
  std::string caption = FormatMessageText(captionId, 128, argument, "UNKNOWN");
  std::string text = FormatMessageText(textId, 512, argument, "UNKNOWN MESSAGE");
  return MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
}

void ShowUsage(UINT icon) { ShowMessage(kStartCaption, kUsageText, icon); }

// ---- Settings.

DWORD ReadLoaderDword(const char* name, DWORD defaultValue) {
  return LoaderKey(QK_REG_READ).GetDword(name, defaultValue);
}

DWORD ReadSafeTime() { return std::min(ReadLoaderDword("SafeTime", kDefaultSafeTime), kLongestSafeTime); }

bool IsAutostartDisabled() { return ReadLoaderDword("Disabled", 0) != 0; }

// ---- Loading.

bool LoadVxd(const char* name, const char* devicePath) {
  LogLine("Loading %s from %s", name, devicePath);
  std::string staticKey = std::string(kVxdKey) + "\\" + name;
  if (QKRegKey(staticKey.c_str(), QK_ROOT_KEY, QK_REG_READ).IsOpen()) {
    LogLine("%s configured for static load", name);
    return true;
  }
  files::File device = files::File::Open(devicePath, files::GENERIC_READ | files::GENERIC_WRITE,
                                         files::FILE_SHARE_READ | files::FILE_SHARE_WRITE, files::OPEN_EXISTING);
  if (!device) {
    // LogLine makes system calls that may change the last error, so the code is kept and put back
    // for the caller.
    DWORD error = GetLastError();
    LogLine("Dynamic load of %s failed (error %d)", name, static_cast<int>(error));
    SetLastError(error);
    return false;
  }
  LogLine("Dynamic load of %s succeeded", name);
  OpenDrivers().push_back(std::move(device));
  return true;
}

bool StartProgram(const char* fileName, process::ProcessHandle* process) {
  LogLine("Starting %s", fileName);
  QKRegKey engine(kEngineConfigKey, QK_ROOT_KEY, QK_REG_READ);
  std::string folder = engine.GetString("ProgramLocation", "");
  if (folder.empty()) {
    LogLine("Can't read value \"%s\" under key \"%s\"", "ProgramLocation", kEngineConfigKey);
    return false;
  }
  // The 1 is for the backslash, and 260 includes the closing null: a folder of 246 characters with
  // "QKvuroru.exe" gives 259 and passes, 247 gives 260 and is refused.
  if (folder.size() + std::strlen(fileName) + 1 >= 260) {
    LogLine("File name too long: %s\\%s", folder.c_str(), fileName);
    return false;
  }
  std::string image = folder;
  if (image.back() != '\\' && image.back() != '/') image += '\\';
  image += fileName;
  LogLine("Image file is %s", image.c_str());

  char system[260];
  const char* currentFolder = nullptr;
  UINT length = GetSystemDirectoryA(system, sizeof system);
  // A length at or over the size means the buffer was too small. The start goes on with a null
  // folder, and the program then inherits this one's current folder.
  if (length == 0 || length >= sizeof system) {
    LogLine("Can't determine Windows system directory (error %d)", static_cast<int>(GetLastError()));
  } else {
    currentFolder = system;
  }
  PROCESS_INFORMATION info;
  if (!CreateProcessA(image.c_str(), nullptr, NORMAL_PRIORITY_CLASS, currentFolder, &info)) {
    LogLine("Process creation failed (error %d)", static_cast<int>(GetLastError()));
    return false;
  }
  LogLine("%s process started", fileName);
  if (process) *process = info.hProcess;
  return true;
}

void RunLoadBatch(bool autostart) {
  char folder[260];
  if (GetModuleDirectory(nullptr, folder, sizeof folder) == 0) return;
  std::string batch = std::string(folder) + "QKload.bat";
  if (!files::File::Open(batch, files::GENERIC_READ, files::FILE_SHARE_READ | files::FILE_SHARE_WRITE,
                         files::OPEN_EXISTING))
    return;
  // A folder with a character the command interpreter gives a meaning to
  // counts as none.
  std::string ice = QKRegKey(kSoftIceKey, QK_ROOT_KEY, QK_REG_READ).GetString("InstallDir", "");
  if (ice.find_first_of("&|<>^\"") != std::string::npos) ice.clear();
  std::string quoted = "\"" + batch + "\"";
  // 15 is the longest addition, " -noauto" (8) plus " -noice" (7). When quoted and ice have 568
  // characters together the batch file runs; 569 give 584 and it is skipped.
  if (quoted.size() + ice.size() + 15 >= 584) return;
  std::string command = quoted + (autostart ? " -auto" : " -noauto") + (ice.empty() ? " -noice" : " " + ice);
  LogLine("%s", command.c_str());
  int result = process::RunCommandLine(command);
  LogLine("Batch command returned %d", result);
}

void LoadNamedVxd(const char* word) {
  size_t length = std::strlen(word);
  if (length < 1 || length > 8) {
    ShowMessage(kStartCaption, kVxdNameTooLong, MB_ICONEXCLAMATION);
    return;
  }
  std::string name(word);
  // "qkfs" becomes QKFS, with the path \\.\QKFS.VXD.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string path = "\\\\.\\" + name + ".VXD";
  if (!LoadVxd(name.c_str(), path.c_str())) ShowMessage(kStartCaption, kCannotLoadVxd, MB_ICONEXCLAMATION, path.c_str());
}

// ---- Automatic start.

bool SetAutostart(bool enable) {
  QKRegKey key = LoaderKey(kAllAccess);
  if (!key.IsOpen()) return false;
  if (enable) {
    if (!ClearValue(key, "Disabled")) return false;
    // Without this, a count left by an earlier crash could make the next automatic start ask
    // again.
    if (!ClearValue(key, "LoadInProgress")) return false;
  } else if (!key.SetDword("Disabled", 1)) {
    return false;
  }
  // Written for disabling too: the program is still started at boot, and Run then finds Disabled
  // set and returns. MatchOption takes the entry's -auto as autostart.
  return WriteRunServicesEntry();
}

void EnableAutostart() {
  if (!SetAutostart(true)) ShowMessage(kStartCaption, kCannotEnable, MB_ICONEXCLAMATION);
}

void DisableAutostart() {
  if (!SetAutostart(false)) ShowMessage(kStartCaption, kCannotDisable, MB_ICONEXCLAMATION);
}

void AskAutostart() {
  int answer = ShowMessage(kStartCaption, kAutostartQuestion, MB_ICONQUESTION | MB_YESNOCANCEL);
  if (answer == IDYES) {
    EnableAutostart();
  } else if (answer == IDNO) {
    DisableAutostart();
  }
}

// With the default limit of 1, a first start finds 0, raises it to 1 and goes on. If that start
// crashes, the next finds 1, which is not below 1, and asks; a yes raises it to 2. A limit of 2
// lets one failure pass unasked, and a limit of 0 asks each time.
bool CheckLoadSafety() {
  QKRegKey key = LoaderKey(kAllAccess);
  DWORD limit = key.GetDword("FailedLoadLimit", 1);
  DWORD inProgress = key.GetDword("LoadInProgress", 0);
  if (inProgress < limit) {
    // The result is ignored: a count that can't be written is logged and doesn't hold back the
    // start.
    RaiseLoadCounter(key, inProgress);
    return true;
  }
  int answer = ShowMessage(kSafetyCaption, kSafetyQuestion, MB_ICONSTOP | MB_YESNO | MB_SETFOREGROUND);
  switch (answer) {
    case IDYES:
      LogLine("User response: proceed with load");
      RaiseLoadCounter(key, inProgress);
      return true;
    case IDNO:
    case IDCANCEL:
      // The count stays as it is, so the next automatic start asks again.
      LogLine("User response: skip start");
      return false;
    default:
      LogLine("User response: unknown (id=%d): skip start", answer);
      return false;
  }
}

void DeclareSystemSafe() {
  LogLine("Declare the system safe");
  QKRegKey key = LoaderKey(QK_REG_WRITE);
  if (!key.IsOpen()) {
    LogLine("Cannot open registry key \"%s\"", kLoaderKey);
    return;
  }
  if (!ClearValue(key, "LoadInProgress"))
    LogLine("Unable to reset value of \"%s\" registry value.", "LoadInProgress");
}

void ReportStartFailure() {
  std::string path = LogPath();
  if (path.empty()) {
    ShowMessage(kStartCaption, kStartFailedNoLog, MB_ICONSTOP | MB_SETFOREGROUND);
  } else {
    ShowMessage(kStartCaption, kStartFailed, MB_ICONSTOP | MB_SETFOREGROUND, path.c_str());
  }
  // A load that failed but got this far did not bring the system down, so its count is cleared.
  // This goes before CloseLog so that its lines still reach the log.
  DeclareSystemSafe();
  CloseLog();
}

}  // namespace qk::startup
