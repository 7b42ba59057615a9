// Test helper: runs a built program on a member (QK_MACHINE set to its
// root) and collects its exit status and output. It waits for the program
// to end (waitpid only, no wall clock). Header-only, for tests.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/testing/temp_machine.h"

extern char** environ;

namespace qk::testkit {

struct ProgramResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out, err;
};

// The whole content of a file; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace detail {

// Starts args[0] with envp, standard input empty and the output in two
// files, in dir unless it is empty; -1 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& args, char* const* envp, const std::filesystem::path& dir,
                   const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for a started program and reads what it wrote.
inline ProgramResult Collect(pid_t pid, const std::filesystem::path& out, const std::filesystem::path& err) {
  ProgramResult r;
  if (pid < 0) return r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

}  // namespace detail

// Starts the program with its output in two files; -1 when it cannot start.
inline pid_t StartProgram(const std::filesystem::path& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& machineRoot, const std::filesystem::path& out,
                          const std::filesystem::path& err) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("QK_MACHINE=", 0) != 0) env.push_back(*e);
  env.push_back("QK_MACHINE=" + machineRoot.string());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {binary.string()};
  all.insert(all.end(), args.begin(), args.end());
  return detail::Spawn(all, envp.data(), {}, out, err);
}

inline ProgramResult RunProgram(const std::filesystem::path& binary, const std::vector<std::string>& args,
                                const std::filesystem::path& machineRoot) {
  TempDir io("qk-run");
  std::filesystem::path out = io.Path() / "out", err = io.Path() / "err";
  return detail::Collect(StartProgram(binary, args, machineRoot, out, err), out, err);
}

// Runs args[0] (a path) in dir with this process's environment; its output
// is kept in dir as .stdout and .stderr.
inline ProgramResult RunIn(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const std::filesystem::path out = dir / ".stdout", err = dir / ".stderr";
  return detail::Collect(detail::Spawn(args, environ, dir, out, err), out, err);
}

}  // namespace qk::testkit
