// A small program the process tests start by its Windows name:
//   QKProbe.exe <report file> <exit code> [arguments...]
// It writes what it was given to the report file and ends with the code.
// "sleep" as the exit code waits to be ended; "abort" aborts; "box" asks a
// Yes/No question and ends with the answer. It also reports which of its
// standard streams are the null device and whether it leads a session.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/process/cmdline.h"
#include "platform/process/module.h"
#include "platform/ui/messagebox.h"

static bool IsNullDevice(int fd) {
  struct stat mine{}, null{};
  return ::fstat(fd, &mine) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(mine.st_mode) &&
         mine.st_rdev == null.st_rdev;
}

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  {
    std::ofstream out(argv[1], std::ios::binary);
    char module[260] = {};
    qk::GetModuleFileNameA(nullptr, module, sizeof module);
    out << "cmdline=" << qk::GetCommandLineA() << "\n";
    out << "module=" << module << "\n";
    char folder[260] = {};
    qk::files::GetCurrentDirectoryA(sizeof folder, folder);
    out << "cwd=" << folder << "\n";
    for (int i = 3; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    const char* leaked = std::getenv("QK_START_CMDLINE");
    out << "leaked=" << (leaked ? "yes" : "no") << "\n";
    out << "nullstreams=";
    for (int fd = 0; fd < 3; ++fd) out << (IsNullDevice(fd) ? "1" : "0");
    out << "\nsession=" << (::getsid(0) == ::getpid() ? "own" : "shared") << "\n";
    out << "end\n";
  }
  if (std::strcmp(argv[2], "sleep") == 0) {
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 99;
  }
  if (std::strcmp(argv[2], "abort") == 0) std::abort();
  if (std::strcmp(argv[2], "box") == 0)
    return qk::MessageBoxA(nullptr, "Keep the probe?", "QKProbe", qk::MB_YESNO | qk::MB_ICONQUESTION);
  return std::atoi(argv[2]);
}
