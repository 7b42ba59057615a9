// Windows names from outside: parsing, full paths, resolution and wildcard
// matching never crash, and a resolved host path never leaves its drive.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/machine.h"
#include "platform/files/files.h"

namespace {
std::filesystem::path g_drive, g_root;

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/qkpathfuzz-XXXXXX";
  std::filesystem::path root = ::mkdtemp(tmpl);
  g_root = root;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
  qk::machine::CreateMachineRoot(root, {});
  qk::machine::Machine::Use(root);
  g_drive = (root / "drives" / "C").lexically_normal();
  std::filesystem::create_directories(g_drive / "Sub Dir");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup();
  std::string name(reinterpret_cast<const char*>(data), size);
  char buf[qk::files::MAX_PATH];
  char* part = nullptr;
  qk::files::GetFullPathNameA(name.c_str(), sizeof buf, buf, &part);
  if (auto host = qk::files::HostPath(name)) {
    auto rel = host->lexically_normal().lexically_relative(g_drive);
    // Only C: is mapped to g_drive; P: is elsewhere under the machine root.
    if (!name.empty() && (name[0] == 'C' || name[0] == 'c') && name.size() > 1 && name[1] == ':' &&
        (rel.empty() || *rel.begin() == ".."))
      __builtin_trap();
  }
  qk::files::GetFileAttributesA(name.c_str());
  auto split = name.find('|');
  if (split != std::string::npos)
    qk::files::WildcardMatch(std::string_view(name).substr(0, split), std::string_view(name).substr(split + 1));
  return 0;
}
