// The logger meets an event file of any content and a record of any bytes:
// input = u16 file length, the file, then the record.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "outside/qkuso/qkuso_device.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"

namespace fs = std::filesystem;

namespace {
// Global because the atexit handler takes no arguments; being constructed before RemoveRoot is
// registered, it is destroyed only after that handler has run.
fs::path g_root;
void RemoveRoot() {
  std::error_code ec;
  fs::remove_all(g_root, ec);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Runs on the first input alone; later inputs share the machine root it made.
  static const fs::path eventFile = [] {
    std::string tmpl = (fs::temp_directory_path() / "qkuso-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    g_root = tmpl;
    std::atexit(RemoveRoot);
    qk::machine::CreateMachineRoot(tmpl, {});
    qk::machine::Machine::Use(tmpl);
    qk::devices::SetStateValue("QKUSO", "RingSize", "1024");
    fs::path p = fs::path(tmpl) / "drives" / "C" / "Pelmor" / "QKUSO.evt";
    fs::create_directories(p.parent_path());
    return p;
  }();
  if (size < 2) return 0;
  // The length is little-endian and clipped to what is left: bytes FF FF in a 10-byte input ask
  // for 65535 but give 8, leaving an empty record.
  std::size_t fileLength = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
  {
    std::ofstream out(eventFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(fileLength));
  }
  auto record = std::as_bytes(std::span(data + 2 + fileLength, size - 2 - fileLength));
  // The second call starts from whatever the first one left behind.
  qk::qkuso::AppendEventRecord(record);
  qk::qkuso::AppendEventRecord(record);
  return 0;
}
