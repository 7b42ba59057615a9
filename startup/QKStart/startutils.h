// The starter's pieces: its log, its message boxes, its registry settings
// and the ways it loads a driver, starts a program and runs its batch file.
#pragma once
#include <string>

#include "platform/base/types.h"
#include "platform/process/process.h"

namespace qk::startup {

void RegisterStartStrings();

// The log ------------------------------------------------------------------

// Lines "<date> <time>  <text>" in the system's short formats, the text cut
// at 338 characters; written as a text-mode file (each "\n" as "\r\n").
// Without an open log, lines are formatted and dropped.
void OpenLog(const std::string& path, bool append);
// printf forms of the platform (%hs among them).
void LogLine(const char* format, ...);
// Closes and opens the same file again for appending.
void ReopenLogForAppend();
// "Log file closed.", then the file is closed and its path forgotten.
void CloseLog();
// The path of the open log, or empty.
std::string LogPath();

// Messages -----------------------------------------------------------------

inline constexpr UINT kUsageText = 161;
inline constexpr UINT kSafetyQuestion = 162;
inline constexpr UINT kSafetyCaption = 163;
inline constexpr UINT kStartCaption = 164;
inline constexpr UINT kAlreadyRunning = 165;
inline constexpr UINT kStartFailed = 166;
inline constexpr UINT kStartFailedNoLog = 167;
inline constexpr UINT kAutostartQuestion = 168;
inline constexpr UINT kCannotEnable = 169;
inline constexpr UINT kCannotDisable = 170;
inline constexpr UINT kVxdNameTooLong = 171;
inline constexpr UINT kCannotLoadVxd = 172;

// A box without owner: caption and text formatted with %1 "Pelmor98" and %2
// the argument. Returns the button pressed.
int ShowMessage(UINT captionId, UINT textId, UINT style, const char* argument = "");
void ShowUsage(UINT icon);

// Settings -----------------------------------------------------------------

// A REG_DWORD of the Loader key, or the default when missing or of another
// type.
DWORD ReadLoaderDword(const char* name, DWORD defaultValue);
// SafeTime, 300000 by default, at most 86400000.
DWORD ReadSafeTime();
bool IsAutostartDisabled();

// Loading ------------------------------------------------------------------

// Loads a driver, static (its VxD key exists) or by opening its device path;
// the handle stays open for the life of the program. On failure the open's
// error is the last error.
bool LoadVxd(const char* name, const char* devicePath);
// Starts <ProgramLocation>\<name> in the Windows system folder, with no
// command line; the process is handed out when asked for.
bool StartProgram(const char* fileName, process::ProcessHandle* process = nullptr);
// Runs QKload.bat of the program's folder, when there is one.
void RunLoadBatch(bool autostart);
// The one-shot command of a bare word: loads the driver of that name.
void LoadNamedVxd(const char* word);

// Automatic start ----------------------------------------------------------

bool SetAutostart(bool enable);
void EnableAutostart();
void DisableAutostart();
void AskAutostart();
// Asks the user when earlier starts have not been declared safe; true to
// go on (the counter is then raised).
bool CheckLoadSafety();
void DeclareSystemSafe();
// A failed start: the box with the log path, the system declared safe, the
// log closed.
void ReportStartFailure();

}  // namespace qk::startup
