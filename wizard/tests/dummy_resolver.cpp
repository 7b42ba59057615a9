// Stands in for the resolver under its name: appends what it was given to
// resolver.log under the machine root, then sleeps and exits as
// resolver.ini there says ("<exit code> <sleep ms>").

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const char* root = std::getenv("QK_MACHINE");
  if (!root) return 99;
  const std::filesystem::path folder(root);
  int code = 0, sleepMs = 0;
  std::ifstream(folder / "resolver.ini") >> code >> sleepMs;
  std::ofstream log(folder / "resolver.log", std::ios::app);
  log << "start args=" << argc - 1;
  for (int i = 1; i < argc; ++i) log << " [" << argv[i] << "]";
  log << "\n" << std::flush;
  std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  log << "end\n";
  return code;
}
