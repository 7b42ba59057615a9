// Starting programs by their Windows names, waiting for them and reading
// their exit codes.
//
// A program is found by the file part of its Windows name, without regard to
// case and with ".exe" taken off ("C:\Pelmor\Bin\QKProxyServer.exe" and
// "qkproxyserver" both give the built QKProxyServer): first in the folder
// QK_BIN_DIR names, then in the running program's own folder, then in the
// "bin" folder beside it. The folder part of the name does not matter, but a
// program started by a full path answers that path as its module file name.
// The new process gets the command line split by the platform's rules as its
// arguments, and the command line itself for GetCommandLineA; it runs on the
// same machine root as its starter. Handles are never inherited.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/sync/sync.h"

namespace qk {

// Creation flags. CREATE_NO_WINDOW: the new process reads its standard input
// from nowhere. DETACHED_PROCESS: no console at all (standard input, output
// and error are the null device) and a session of its own, so it outlives
// its starter. The others change nothing.
enum : DWORD {
  DEBUG_PROCESS = 0x00000001,
  DETACHED_PROCESS = 0x00000008,
  CREATE_NEW_CONSOLE = 0x00000010,
  NORMAL_PRIORITY_CLASS = 0x00000020,
  CREATE_NEW_PROCESS_GROUP = 0x00000200,
  CREATE_NO_WINDOW = 0x08000000,
};

namespace process {

// A process: a started one, or one opened by id. Several handles may share
// it; it is watched (and reaped) until it ends whether or not a handle is
// still open. It is signalled once it has ended, so it can be waited for
// with sync::WaitForMultipleObjects together with events and threads.
class Process final : public sync::Waitable {
 public:
  struct State;
  explicit Process(std::shared_ptr<State> state);
  ~Process() override;

  DWORD Id() const;
  bool HasEnded() const;
  // STILL_ACTIVE (259) while it runs. A normal end gives the program's exit
  // status (0..255, so an exit code of -1 reads 255); a forced end by
  // Terminate the code given there; a crash the platform's exception codes
  // (0xC0000005 for a bad access, 3 for an abort).
  DWORD ExitCode() const;
  // WAIT_OBJECT_0 once it has ended, WAIT_TIMEOUT after timeoutMs of clock
  // time (INFINITE waits without limit).
  DWORD Wait(DWORD timeoutMs) const;
  // Ends it with the given exit code. False with 5 when it has already
  // ended (its code stays) or cannot be signalled.
  bool Terminate(UINT exitCode);

 protected:
  bool ReadyLocked(DWORD tid, std::uint64_t pulseSince) const override;
  bool AcquireLocked(DWORD) override { return false; }

 private:
  std::shared_ptr<State> m_state;
};

using ProcessHandle = std::shared_ptr<Process>;

// The host binary of a Windows program name, or nothing (last error 2).
std::optional<std::filesystem::path> FindProgram(std::string_view windowsName);
// The folders FindProgram looks in, in order.
std::vector<std::filesystem::path> ProgramFolders();

// CreateProcess. With an application name, that is the program and the
// command line (its own when null) is passed whole. Without one, the
// program is the command line's first argument; an unquoted first argument
// holding blanks is tried at each blank, shortest first. Fails (nullptr)
// with 87 when both are null or empty, 2 when no program is found or the
// program is marked absent (its file name set to 1 in machine.ini's [absent]
// section), or the host's error when it cannot start. currentDirectory, a
// Windows folder, is what the new process's GetCurrentDirectoryA answers;
// a folder that does not exist fails with 267. Null: the starter's.
ProcessHandle StartProcess(const char* applicationName, const char* commandLine, DWORD creationFlags = 0,
                           const char* currentDirectory = nullptr);

// A process of this member by id, or nullptr with 87. A child this process
// started shares its handle's exit code.
ProcessHandle OpenProcess(DWORD processId);

// The member's running processes (those on this machine root), as a
// process snapshot lists them: the program's Windows path on the 95
// identity, its file name on NT.
struct ProcessEntry {
  DWORD processId = 0;
  DWORD parentProcessId = 0;
  std::string exeFile;
};
std::vector<ProcessEntry> ListProcesses();

}  // namespace process

// The platform's calls over the above. There is no thread handle: the
// thread id is the process id.
struct PROCESS_INFORMATION {
  process::ProcessHandle hProcess;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

BOOL CreateProcessA(const char* applicationName, const char* commandLine, DWORD creationFlags,
                    PROCESS_INFORMATION* information);
BOOL CreateProcessA(const char* applicationName, const char* commandLine, DWORD creationFlags,
                    const char* currentDirectory, PROCESS_INFORMATION* information);
// False with 6 for a null handle.
BOOL GetExitCodeProcess(const process::ProcessHandle& process, DWORD* exitCode);
BOOL TerminateProcess(const process::ProcessHandle& process, UINT exitCode);
// Starts a command line without waiting; above 31 on success, else 2 (not
// found) or 11 (could not start).
UINT WinExec(const char* commandLine, UINT show);

}  // namespace qk
