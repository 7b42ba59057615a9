/*
 * Runs one command line to its end and returns its exit code, or -1 with the last error set when
 * it could not be started. Batch names are run as host scripts by the interpreter in their "#!"
 * line, through RunHostScript, which spawns and reaps the child itself. Other commands go through
 * StartProcess and are waited for by handle.
 */
#include "platform/process/run_command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/process/cmdline.h"
#include "platform/process/process.h"
#include "platform/process/program_names.h"
#include "platform/sync/sync.h"

extern char** environ;

namespace qk::process {

namespace {

bool IsBatchName(std::string_view name) {
  std::string_view file = detail::FilePart(name);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Takes the last extension of the file part: "setup.old.bat" gives ".bat".
  std::string_view ext = file.substr(dot);
  return detail::EqualNoCase(ext, ".bat") || detail::EqualNoCase(ext, ".cmd");
}

// The interpreter and its own arguments from a "#!" first line, or nothing.
std::vector<std::string> ScriptInterpreter(const std::filesystem::path& host) {
  std::ifstream in(host, std::ios::binary);
  std::string first;
  if (!in || !std::getline(in, first) || first.rfind("#!", 0) != 0) return {};
  // A script with Windows line ends leaves a carriage return here, which would become part of the
  // interpreter's path or last argument.
  if (!first.empty() && first.back() == '\r') first.pop_back();
  std::vector<std::string> words;
  // Starts behind "#!" and splits at blanks, so "#! /bin/sh -e" gives "/bin/sh" and "-e".
  size_t at = 2;
  while (at < first.size()) {
    while (at < first.size() && (first[at] == ' ' || first[at] == '\t')) ++at;
    size_t end = first.find_first_of(" \t", at);
    if (end == std::string::npos) end = first.size();
    if (end > at) words.push_back(first.substr(at, end - at));
    at = end;
  }
  return words;
}

int RunHostScript(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first word must be a path. The script gets this
  // process's environment unchanged.
  int rc = ::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunCommandLine(std::string_view commandLine) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (commandLine.find_first_not_of(" \t") == std::string_view::npos || args.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (IsBatchName(args[0])) {
    DWORD error = 0;
    auto host = files::HostPath(args[0], &error);
    std::error_code ec;
    if (!host || !std::filesystem::is_regular_file(*host, ec)) {
      SetLastError(host ? ERROR_FILE_NOT_FOUND : error);
      return -1;
    }
    std::vector<std::string> argv = ScriptInterpreter(*host);
    if (argv.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);  // no batch interpreter on this layer yet
      return -1;
    }
    argv.push_back(host->string());
    // With "#!/bin/sh -e", run.bat a b becomes /bin/sh, -e, the script's host path, a, b.
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return RunHostScript(std::move(argv));
  }
  std::string line(commandLine);
  ProcessHandle child = StartProcess(nullptr, line.c_str());
  if (!child) return -1;
  child->Wait(INFINITE);
  // Codes above 0x7FFFFFFF come out negative: 0xC0000005 reads -1073741819.
  return static_cast<int>(child->ExitCode());
}

}  // namespace qk::process
