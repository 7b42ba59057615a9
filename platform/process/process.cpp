/*
 * Finds host binaries for Windows program names, spawns them and turns the way they end into
 * Windows exit codes. StartProcess resolves the program, builds its arguments and environment,
 * spawns it and gives a shared Process::State to the Watcher; OpenProcess reuses the state of a
 * watched child or makes one for another process. The Watcher sleeps on process descriptors, and
 * its Settle stores the exit code and closes the descriptor before it sets ended and wakes the
 * waiters. Process handles are thin views of that state, so dropping them does not stop the
 * watching. The Windows-style calls at the end wrap these functions.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/process/cmdline.h"
#include "platform/process/module.h"
#include "platform/process/program_names.h"
#include "platform/process/start_handoff.h"
#include "platform/sync/clock.h"

extern char** environ;

namespace qk {
namespace process {

namespace fs = std::filesystem;

// Shared by the Process handles and the Watcher. Once the state is watched, exitCode,
// terminateCode and pidfd are used under lock, while pid and child are set before Watch and stay
// as they are.
struct Process::State {
  mutable std::mutex lock;
  std::atomic<bool> ended{false};  // set under the wait objects' shared lock
  pid_t pid = 0;
  bool child = false;  // ours to reap
  DWORD exitCode = STILL_ACTIVE;
  // The code asked for by Terminate, kept here because a SIGKILL carries no exit code of its own.
  std::optional<UINT> terminateCode;
  int pidfd = -1;  // owned by the watcher once registered
};

namespace {

// Reaches the wait objects' shared lock and wake-up for the watcher, which
// settles a process whose handles may all be closed.
struct WaitNotifier final : sync::Waitable {
  // Called last in Settle, when exitCode is already stored, so whoever sees ended can read the
  // final code. The wake-up follows the release of the shared lock, and a woken waiter finds the
  // flag set.
  static void MarkEnded(Process::State& state) {
    {
      std::lock_guard<std::mutex> g(SharedLock());
      state.ended = true;
    }
    NotifyAll();
  }

 protected:
  bool ReadyLocked(DWORD, std::uint64_t) const override { return false; }
  bool AcquireLocked(DWORD) override { return false; }
};

constexpr DWORD kStatusAccessViolation = 0xC0000005;
constexpr DWORD kStatusIllegalInstruction = 0xC000001D;
constexpr DWORD kStatusIntegerDivideByZero = 0xC0000094;
constexpr DWORD kStatusControlCExit = 0xC000013A;

// The Terminate code counts just for SIGKILL, the signal Terminate sends: after Terminate(7) a
// killed process reads 7, but one that crashed with SIGSEGV first still reads 0xC0000005. A
// SIGKILL sent by someone else, with no code stored, falls to the default and reads 1.
DWORD CodeFromSignal(int sig, const std::optional<UINT>& terminateCode) {
  if (terminateCode && sig == SIGKILL) return *terminateCode;
  switch (sig) {
    case SIGSEGV:
    case SIGBUS: return kStatusAccessViolation;
    case SIGILL: return kStatusIllegalInstruction;
    case SIGFPE: return kStatusIntegerDivideByZero;
    case SIGABRT: return 3;
    case SIGINT: return kStatusControlCExit;
    default: return 1;
  }
}

// One thread watches every process the layer knows until it ends, so exit
// codes are kept and no child is left a zombie.
class Watcher {
 public:
  static Watcher& Instance() {
    // Not destroyed at exit, because the detached threads may still be using its lock and map
    // while static objects are torn down.
    static Watcher* w = new Watcher;  // lives as long as the process
    return *w;
  }

  // A child of ours that is still watched, for OpenProcess.
  std::shared_ptr<Process::State> Child(pid_t pid) {
    std::lock_guard<std::mutex> g(m_lock);
    // The map is keyed by descriptor, so finding a pid takes a walk. Settled children have left
    // the map and are not found here.
    for (auto& [fd, state] : m_watched)
      if (state->child && state->pid == pid) return state;
    return nullptr;
  }

  // Needs an open pidfd and, for a child, the child flag already set, since Settle may run as soon
  // as the descriptor is registered. The map entry goes in first and m_lock is held across both
  // steps, so a process that ends at once is still found by Settle.
  void Watch(const std::shared_ptr<Process::State>& state) {
    std::lock_guard<std::mutex> g(m_lock);
    m_watched[state->pidfd] = state;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = state->pidfd;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, state->pidfd, &ev) != 0) {
      // Out of kernel memory: a thread of its own waits for this one.
      int fd = state->pidfd;
      // A pidfd turns readable when its process ends, so poll on this one descriptor does the same
      // job as the shared epoll set. The descriptor is copied into the thread, which then settles
      // it like Run does.
      std::thread([this, fd] {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        Settle(fd);
      }).detach();
    }
  }

 private:
  // The epoll descriptor must exist before the thread starts, because Run waits on it straight
  // away.
  Watcher() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    epoll_event events[16];
    while (true) {
      // Waits without a timeout. Descriptors added by Watch while this call is blocked take effect
      // at once, so Watch needs no extra wake-up.
      int n = ::epoll_wait(m_epoll, events, 16, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) Settle(events[i].data.fd);
    }
  }

  // Runs on the watcher thread or on a fallback thread. It takes m_lock, the state's lock and the
  // shared wait lock one after another and does not nest them, so it sets no lock order against
  // Terminate or Watch.
  void Settle(int fd) {
    std::shared_ptr<Process::State> state;
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto it = m_watched.find(fd);
      if (it == m_watched.end()) return;
      // The copied pointer keeps the state alive after the map entry is erased, even when no
      // handle is left.
      state = it->second;
    }
    DWORD code = 0;
    std::optional<UINT> terminateCode;
    {
      std::lock_guard<std::mutex> g(state->lock);
      terminateCode = state->terminateCode;
    }
    if (state->child) {
      siginfo_t info{};
      int r;
      do {
        // WNOHANG keeps one process from blocking the watcher for the others. When there is
        // nothing to reap the call succeeds and si_pid stays 0; the entry then remains registered
        // and is reported again when the process ends.
        r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
      } while (r < 0 && errno == EINTR);
      if (r == 0 && info.si_pid == 0) return;  // not ended after all
      if (r == 0) {
        // For a normal end si_status holds the exit status, otherwise the signal number, which is
        // why the two cases are decoded differently.
        code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                          : CodeFromSignal(info.si_status, terminateCode);
      } else {
        code = terminateCode.value_or(0);  // reaped elsewhere: the status is lost
      }
    } else {
      // The exit status of a process that is not our child cannot be collected, so it reads 0
      // unless it was ended through Terminate on this same state.
      code = terminateCode.value_or(0);
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
      // The entry has to go before the descriptor is closed. After the close the kernel may give
      // the same number to a new process, and a late erase would drop that one from the map.
      m_watched.erase(fd);
    }
    {
      std::lock_guard<std::mutex> g(state->lock);
      state->exitCode = code;
      ::close(state->pidfd);
      // Cleared under the state's lock together with the close, so a Terminate running at the same
      // time sees either a usable descriptor or -1, not a number that now belongs to something
      // else.
      state->pidfd = -1;
    }
    WaitNotifier::MarkEnded(*state);
  }

  std::mutex m_lock;
  int m_epoll = -1;
  std::map<int, std::shared_ptr<Process::State>> m_watched;
};

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

using detail::EqualNoCase;
using detail::FilePart;

bool IsExecutableFile(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A Windows path with a drive and folder ("C:\Pelmor\QKStart.exe").
bool HasWindowsFolder(std::string_view name) {
  return name.size() >= 3 && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// Looks for a dot in the file part alone, so a dot in a folder does not count: "C:\a.b\QKStart"
// becomes "C:\a.b\QKStart.exe", while "setup.com" stays as it is.
std::string WithExe(std::string_view name) {
  std::string n(name);
  if (FilePart(n).find('.') == std::string::npos) n += ".exe";
  return n;
}

}  // namespace

Process::Process(std::shared_ptr<State> state) : m_state(std::move(state)) {}
Process::~Process() = default;

DWORD Process::Id() const { return static_cast<DWORD>(m_state->pid); }

bool Process::HasEnded() const { return m_state->ended.load(); }

bool Process::ReadyLocked(DWORD, std::uint64_t) const { return m_state->ended.load(); }

DWORD Process::ExitCode() const {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->exitCode;
}

DWORD Process::Wait(DWORD timeoutMs) const {
  // Waiting takes nothing from a process, so the const object can be passed.
  return sync::WaitForSingleObject(const_cast<Process&>(*this), timeoutMs);
}

// True means the kill signal was sent, not that the process is gone; Wait tells when it has ended.
// The state's lock is held throughout so that Settle cannot close the descriptor between the check
// and the signal.
bool Process::Terminate(UINT exitCode) {
  std::lock_guard<std::mutex> g(m_state->lock);
  if (m_state->ended.load()) {
    SetLastError(ERROR_ACCESS_DENIED);  // as the platform answers for a process that is gone
    return false;
  }
  // The first code wins: Terminate(1) followed by Terminate(2) before the end is recorded leaves
  // 1.
  if (!m_state->terminateCode) m_state->terminateCode = exitCode;
  // Signalling through the descriptor rather than the pid means a reused pid cannot cause another
  // process to be killed.
  if (m_state->pidfd < 0 || ::syscall(SYS_pidfd_send_signal, m_state->pidfd, SIGKILL, nullptr, 0) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

std::vector<fs::path> ProgramFolders() {
  std::vector<fs::path> folders;
  if (const char* bin = std::getenv("QK_BIN_DIR"); bin && *bin) folders.emplace_back(bin);
  fs::path own = ProgramHostPath().parent_path();
  folders.push_back(own);
  // For a binary in /opt/qk/tools this adds /opt/qk/bin. An unset or empty QK_BIN_DIR adds no
  // folder, leaving these two.
  folders.push_back(own.parent_path() / "bin");
  return folders;
}

std::optional<fs::path> FindProgram(std::string_view windowsName) {
  std::string name(FilePart(windowsName));
  // "QKStart.exe" has 11 characters and is cut to the 7 of "QKStart". A bare ".exe" is not longer
  // than 4 and is kept, so cutting cannot leave an empty name.
  if (name.size() > 4 && EqualNoCase(std::string_view(name).substr(name.size() - 4), ".exe"))
    name.resize(name.size() - 4);
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  for (const auto& folder : ProgramFolders()) {
    std::error_code ec;
    fs::path exact = folder / name;
    if (IsExecutableFile(exact)) return exact;
    // Reached when the exact spelling is not in this folder; compares entries without regard to
    // case. A folder that is missing or unreadable sets ec, which ends the loop and moves on to
    // the next folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string entry = it->path().filename().string();
      if (EqualNoCase(entry, name) && IsExecutableFile(it->path())) return it->path();
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return std::nullopt;
}

namespace {

struct Resolved {
  fs::path host;
  std::string windowsName;  // as the starter named it
};

// The program of a command line without an application name.
std::optional<Resolved> ProgramOfCommandLine(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  line = line.substr(start);
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    // With the opening quote at 0, close - 1 is the length between the quotes: for "a b" the
    // closing quote is at 4 and the name has 3 characters. Without a closing quote the rest of the
    // line is the name.
    std::string name(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
    if (auto p = FindProgram(name)) return Resolved{*p, name};
    return std::nullopt;
  }
  // Unquoted: try the text up to each blank in turn, then the whole line.
  for (size_t pos = 0;; ++pos) {
    // For C:\My Tools\QKStart.exe /x the blank at 5 gives C:\My, which looks for a program "My";
    // the next blank gives C:\My Tools\QKStart.exe, which looks for "QKStart". At the end of the
    // line pos is npos, so the whole line is tried once before the loop stops.
    pos = line.find_first_of(" \t", pos);
    std::string name(line.substr(0, pos));
    if (!name.empty())
      if (auto p = FindProgram(name)) return Resolved{*p, name};
    if (pos == std::string_view::npos) break;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return std::nullopt;
}

bool MarkedAbsent(std::string_view windowsName) {
  std::string name = WithExe(FilePart(windowsName));
  for (const auto& [key, value] : machine::Machine::Current().Section("absent"))
    if (EqualNoCase(key, name) && value == "1") return true;
  return false;
}

// The host folder of the new process's current folder, or nothing (267).
std::optional<fs::path> ChildFolder(const char* windowsFolder) {
  DWORD err = 0;
  auto host = files::HostPath(windowsFolder, &err);
  std::error_code ec;
  if (!host || !fs::is_directory(*host, ec)) {
    SetLastError(ERROR_DIRECTORY);
    return std::nullopt;
  }
  return host;
}

std::vector<std::string> ChildEnvironment(const std::string& image, const std::optional<std::string>& module,
                                          const std::string& commandLine) {
  std::vector<std::string> env;
  auto startsWith = [](const char* e, const char* name) {
    size_t n = std::strlen(name);
    return std::strncmp(e, name, n) == 0 && e[n] == '=';
  };
  for (char** e = environ; e && *e; ++e) {
    // The starter's own values are dropped before new ones are added. The module entry matters
    // most: it is added just for a full path, and an inherited one would otherwise give the child
    // its starter's path.
    if (startsWith(*e, detail::kEnvImage) || startsWith(*e, detail::kEnvModule) ||
        startsWith(*e, detail::kEnvCommandLine) || startsWith(*e, "QK_MACHINE"))
      continue;
    env.emplace_back(*e);
  }
  env.push_back(std::string("QK_MACHINE=") + machine::Machine::Current().Root().string());
  env.push_back(std::string(detail::kEnvImage) + "=" + image);
  if (module) env.push_back(std::string(detail::kEnvModule) + "=" + *module);
  env.push_back(std::string(detail::kEnvCommandLine) + "=" + commandLine);
  return env;
}

// A detached child has no console: its output goes nowhere, so whoever reads
// the starter's output never waits for the child, and it runs in a session
// of its own, so it outlives its starter and the starter's signals.
void DetachFromConsole(posix_spawn_file_actions_t& actions) {
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
}

}  // namespace

ProcessHandle StartProcess(const char* applicationName, const char* commandLine, DWORD creationFlags,
                           const char* currentDirectory) {
  bool hasApp = applicationName && *applicationName;
  bool hasLine = commandLine && *commandLine;
  if (!hasApp && !hasLine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::optional<Resolved> program;
  if (hasApp) {
    if (auto p = FindProgram(applicationName)) program = Resolved{*p, applicationName};
  } else {
    program = ProgramOfCommandLine(commandLine);
  }
  if (!program || MarkedAbsent(program->windowsName)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::optional<fs::path> folder;
  if (currentDirectory && *currentDirectory) {
    folder = ChildFolder(currentDirectory);
    if (!folder) return nullptr;
  }
  std::string line = hasLine ? std::string(commandLine) : std::string(applicationName);
  std::vector<std::string> args = SplitCommandLine(line);

  std::optional<std::string> module;
  // Without a drive and folder in the name no module path is passed on.
  if (HasWindowsFolder(program->windowsName)) module = WithExe(program->windowsName);
  std::error_code ec;
  fs::path image = fs::weakly_canonical(program->host, ec);
  if (ec) image = program->host;
  std::vector<std::string> env = ChildEnvironment(image.string(), module, line);

  std::vector<char*> argv;
  // argv and envp point into the strings of args and env, so neither vector may change until
  // posix_spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (creationFlags & (DETACHED_PROCESS | CREATE_NO_WINDOW))
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const bool detached = (creationFlags & DETACHED_PROCESS) != 0;
  if (detached) DetachFromConsole(actions);
  // Closes descriptors from 3 up in the child, leaving the standard three as the steps above set
  // them.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (folder) posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and nothing blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (detached ? POSIX_SPAWN_SETSID : 0));
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, image.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return nullptr;
  }

  auto state = std::make_shared<Process::State>();
  state->pid = pid;
  state->child = true;
  // An ended child keeps its pid until it is reaped, so the descriptor refers to the process just
  // spawned even if that has already finished.
  state->pidfd = PidfdOpen(pid);
  if (state->pidfd < 0) {
    // Without a descriptor the child can only be waited for here and now.
    int status = 0;
    ::waitpid(pid, &status, 0);
    state->ended = true;  // nobody can be waiting yet
    state->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : CodeFromSignal(WTERMSIG(status), std::nullopt);
  } else {
    ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
    Watcher::Instance().Watch(state);
  }
  return std::make_shared<Process>(state);
}

namespace {
std::optional<std::string> EnvironmentValue(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::string entry;
  // Entries in environ are separated by NUL characters. The '=' test right after the name keeps
  // QK_MACHINE from matching a longer name that begins the same way.
  while (std::getline(in, entry, '\0')) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

bool OnThisMember(pid_t pid) {
  if (pid == ::getpid()) return true;
  std::ifstream probe("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  // Tells an environment that cannot be read, which counts as foreign, from one without
  // QK_MACHINE, which means the default machine root.
  if (!probe) return false;
  auto root = EnvironmentValue(pid, "QK_MACHINE");
  fs::path theirs = root && !root->empty() ? fs::path(*root) : machine::DefaultMachineRoot();
  std::error_code e1, e2;
  fs::path a = fs::weakly_canonical(theirs, e1);
  fs::path b = fs::weakly_canonical(machine::Machine::Current().Root(), e2);
  return !e1 && !e2 && a == b;
}
}  // namespace

ProcessHandle OpenProcess(DWORD processId) {
  pid_t pid = static_cast<pid_t>(processId);
  // Children come first, so that the new handle shares the state that will receive the real exit
  // status.
  if (pid > 0)
    if (auto child = Watcher::Instance().Child(pid)) return std::make_shared<Process>(child);
  if (pid <= 0 || !OnThisMember(pid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto state = std::make_shared<Process::State>();
  state->pid = pid;
  state->pidfd = PidfdOpen(pid);
  if (state->pidfd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
  Watcher::Instance().Watch(state);
  return std::make_shared<Process>(state);
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  bool nt = machine::Machine::Current().IsNT();
  std::string root = RootDirectory();
  if (!root.empty() && root.back() != '\\' && root.back() != '/') root += '\\';
  DIR* dir = ::opendir("/proc");
  if (!dir) return list;
  while (dirent* d = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    // Keeps the numeric entries of /proc: "self" yields 0, and a name with characters after the
    // digits leaves *end non-zero.
    if (pid <= 0 || *end) continue;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || !OnThisMember(static_cast<pid_t>(pid))) continue;
    ProcessEntry e;
    e.processId = static_cast<DWORD>(pid);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain blanks or ")", so the fields
    // are read from after the last one: first the state letter, then the parent's id.
    size_t close = text.rfind(')');
    if (close != std::string::npos) {
      char state = 0;
      long ppid = 0;
      if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) == 2) {
        if (state == 'Z') continue;
        e.parentProcessId = static_cast<DWORD>(ppid);
      }
    }
    std::string name = exe.filename().string();
    // Linux adds " (deleted)", 10 characters, to the link when the binary was removed or replaced
    // while running.
    if (name.size() > 10 && name.compare(name.size() - 10, 10, " (deleted)") == 0) name.resize(name.size() - 10);
    name = WithExe(name);
    e.exeFile = nt ? name : root + name;
    list.push_back(std::move(e));
  }
  ::closedir(dir);
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.processId < b.processId; });
  return list;
}

}  // namespace process

BOOL CreateProcessA(const char* applicationName, const char* commandLine, DWORD creationFlags,
                    PROCESS_INFORMATION* information) {
  return CreateProcessA(applicationName, commandLine, creationFlags, nullptr, information);
}

BOOL CreateProcessA(const char* applicationName, const char* commandLine, DWORD creationFlags,
                    const char* currentDirectory, PROCESS_INFORMATION* information) {
  auto p = process::StartProcess(applicationName, commandLine, creationFlags, currentDirectory);
  if (!p) return 0;
  // Without an information block the handle is dropped here, and the Watcher still reaps the
  // child.
  if (information) {
    information->hProcess = p;
    information->dwProcessId = p->Id();
    information->dwThreadId = p->Id();
  }
  return 1;
}

BOOL GetExitCodeProcess(const process::ProcessHandle& process, DWORD* exitCode) {
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!exitCode) {
    SetLastError(ERROR_NOACCESS);
    return 0;
  }
  *exitCode = process->ExitCode();
  return 1;
}

BOOL TerminateProcess(const process::ProcessHandle& process, UINT exitCode) {
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return process->Terminate(exitCode) ? 1 : 0;
}

UINT WinExec(const char* commandLine, UINT /*show*/) {
  auto p = process::StartProcess(nullptr, commandLine, 0);
  if (p) return 32;
  // Relies on the last error StartProcess has just set, so no other call may come between.
  return GetLastError() == ERROR_FILE_NOT_FOUND ? 2 : 11;
}

}  // namespace qk
