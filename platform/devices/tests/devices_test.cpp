/*
 * Tests device opening, requests, logging and stored state through the public calls, with a small
 * device that writes to caller memory. The fixture gives each test a fresh machine root and
 * registers that device; tests then open it with CreateFileA and compare results and errors.
 * Several also read the log through Transcript, which flushes first because the last request may
 * still be held back for folding. Tests that need another identity or other defaults create a
 * second root and switch to it.
 */
#include "platform/devices/devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"

namespace qk::devices {
namespace {

namespace fs = std::filesystem;
using files::CloseHandle;
using files::CreateFileA;
using files::HANDLE;
using files::IsValid;

// Works out as 0x8000 << 16 | 0x801 << 2 = 0x80002004, the code that appears in the transcript.
constexpr DWORD kFill = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Request: u32 buffer handle, u32 byte. The device fills the caller's buffer
// with the byte and answers the request with the buffer's old first byte.
class FillDevice : public Device {
 public:
  // Both words are copied out before the reply is written, because DeviceIoControl passes in and
  // out over the same memory. A word that names no live buffer fails the request without touching
  // out.
  DWORD Control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD* returned) override {
    if (code != kFill || in.size() < 8 || out.size() < 4) return ERROR_INVALID_PARAMETER;
    DWORD word, value;
    std::memcpy(&word, in.data(), 4);
    std::memcpy(&value, in.data() + 4, 4);
    auto buf = ResolveBuffer(word);
    if (!buf) return ERROR_INVALID_ADDRESS;
    DWORD old = buf->empty() ? 0 : std::to_integer<DWORD>((*buf)[0]);
    std::memset(buf->data(), static_cast<int>(value), buf->size());
    std::memcpy(out.data(), &old, 4);
    *returned = 4;
    return 0;
  }
};

// Device instances last for the whole process, so FillDevice objects carry over between tests;
// that works because the class keeps no state of its own.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_dir);
    RegisterDevice("FILLDEV", [] { return std::make_shared<FillDevice>(); });
  }
  void TearDown() override {
    FlushTranscript();  // nothing pending for a removed member
  }

  std::vector<std::string> Transcript() {
    FlushTranscript();
    std::vector<std::string> lines;
    std::ifstream in(TranscriptPath());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Must be declared before m_dir, which is initialised from it.
  testkit::TempDir m_tmp{"qkdev"};
  const fs::path m_dir = m_tmp.Path();
};

TEST_F(DevicesTest, MissingAndUnloadedDevicesFailWith2) {
  EXPECT_FALSE(IsValid(CreateFileA("\\\\.\\NOSUCH", 0, 0, nullptr, files::OPEN_EXISTING, 0)));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Written to the state file, so the plain open below fails although the factory is registered.
  SetStateValue("FILLDEV", "Loaded", "0");
  EXPECT_FALSE(IsValid(CreateFileA("\\\\.\\FillDev", 0, 0, nullptr, files::OPEN_EXISTING, 0)));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Opening the .VXD loads the driver, for every process of the member.
  HANDLE vxd = CreateFileA("\\\\.\\FILLDEV.VXD", 0, 0, nullptr, 0, files::FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_TRUE(IsValid(vxd));
  // The fallback is false, so a true result must come from the value that the .VXD open stored.
  EXPECT_TRUE(StateFlag("FILLDEV", "Loaded", false));
  // Share modes do not apply to devices.
  HANDLE a = CreateFileA("\\\\.\\FILLDEV", files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                         files::OPEN_EXISTING, 0);
  HANDLE b = CreateFileA("\\\\.\\filldev", files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                         files::OPEN_EXISTING, 0);
  EXPECT_TRUE(IsValid(a));
  EXPECT_TRUE(IsValid(b));
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(vxd);
  auto lines = Transcript();
  ASSERT_GE(lines.size(), 4u);
  // rfind with position 0 tests for a prefix. The two failed opens are logged as well, so they
  // come before the first success.
  EXPECT_EQ(lines[0].rfind("open NOSUCH failed error=2", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("open FILLDEV failed error=2", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("open FILLDEV.VXD handle=", 0), 0u) << lines[2];
}

TEST_F(DevicesTest, BufferHandlesReachTheCallersMemoryAndTheTranscript) {
  HANDLE dev = CreateFileA("\\\\.\\FILLDEV", 0, 0, nullptr, files::OPEN_EXISTING, 0);
  ASSERT_TRUE(IsValid(dev));
  unsigned char mine[3] = {7, 7, 7};
  // Kept outside the scope so that the word can be tried again after its handle has ended.
  DWORD word = 0;
  {
    BufferHandle bh(std::as_writable_bytes(std::span(mine)));
    word = bh.Word();
    EXPECT_EQ(word & 0xF0000000u, 0xB0000000u);
    DWORD block[2] = {bh.Word(), 0xAB};
    DWORD reply = 0, got = 0;
    ASSERT_TRUE(DeviceIoControl(dev, kFill, block, sizeof block, &reply, sizeof reply, &got));
    EXPECT_EQ(got, 4u);
    // The reply is the first byte from before the fill, here 7.
    EXPECT_EQ(reply, 7u);
  }
  EXPECT_EQ(mine[0], 0xAB);
  EXPECT_EQ(mine[2], 0xAB);
  // The handle is gone with its scope.
  EXPECT_FALSE(ResolveBuffer(word));
  // The stale word passes through DeviceIoControl as plain data; the device itself rejects it when
  // ResolveBuffer finds nothing.
  DWORD block[2] = {word, 1}, reply = 0, got = 0;
  EXPECT_FALSE(DeviceIoControl(dev, kFill, block, sizeof block, &reply, sizeof reply, &got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  CloseHandle(dev);
  // A file handle is no device.
  HANDLE f = CreateFileA("C:\\x", files::GENERIC_WRITE, 0, nullptr, files::CREATE_ALWAYS, 0);
  EXPECT_FALSE(DeviceIoControl(f, kFill, block, sizeof block, &reply, sizeof reply, &got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(f);

  auto lines = Transcript();
  // Open, the good request, the failed request and close. The request on the file handle leaves no
  // line, because the handle lookup fails before anything is logged.
  ASSERT_EQ(lines.size(), 4u);
  char expect[200];
  // The bytes are logged twice, as sent (070707) and as returned (ababab), while the reply word
  // shows the old value 7.
  std::snprintf(expect, sizeof expect, " code=0x%08x in=%08x 000000ab buf0.sent=070707 out=00000007 buf0.returned=ababab",
                kFill, word);
  EXPECT_NE(lines[1].find(expect), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("failed error=487"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3].rfind("close FILLDEV handle=", 0), 0u);
}

TEST_F(DevicesTest, IdenticalRequestsFoldIntoOneLine) {
  HANDLE dev = CreateFileA("\\\\.\\FILLDEV", 0, 0, nullptr, files::OPEN_EXISTING, 0);
  unsigned char mine[1] = {5};
  BufferHandle bh(std::as_writable_bytes(std::span(mine)));
  // The fill byte equals the buffer's starting value on purpose. With another byte the first
  // request would log different sent bytes and a different reply from the rest, and the five would
  // not fold.
  DWORD block[2] = {bh.Word(), 5}, reply = 0, got = 0;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(DeviceIoControl(dev, kFill, block, sizeof block, &reply, 4, &got));
  block[1] = 6;
  ASSERT_TRUE(DeviceIoControl(dev, kFill, block, sizeof block, &reply, 4, &got));
  CloseHandle(dev);
  auto lines = Transcript();
  // Open, the five folded requests, the request with 6, and close.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find(" x5"), std::string::npos) << lines[1];
  // The leading space matters: the line contains "code=0x", which a search for a bare x would
  // find.
  EXPECT_EQ(lines[2].find(" x"), std::string::npos) << lines[2];
}

TEST_F(DevicesTest, DosDeviceNamesOnlyOnNT) {
  // The fresh machine does not have the NT identity, so the call is refused before its arguments
  // are looked at.
  EXPECT_FALSE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "QKFSIFS", "\\Device\\QKFSIFS"));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  machine::MachineSettings nt;
  nt.identity = machine::WindowsIdentity::NT;
  machine::CreateMachineRoot(m_dir / "nt", nt);
  machine::Machine::Use(m_dir / "nt");
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "P:", "\\Device\\QKFSIFS\\P:"));
  // Defined as "P:" and found as "p:", since keys are compared in capitals.
  EXPECT_EQ(DosDeviceTarget("p:"), "\\Device\\QKFSIFS\\P:");
  // The target differs from the recorded one, so the exact-match removal fails and leaves the name
  // for the next call.
  EXPECT_FALSE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, "P:",
                                "\\Device\\Other"));
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, "P:",
                               "\\Device\\QKFSIFS\\P:"));
  EXPECT_FALSE(DosDeviceTarget("P:"));
}

TEST_F(DevicesTest, StateIsSharedThroughTheMachineRoot) {
  EXPECT_EQ(StateValue("QKFSIFS", "Mounted", "dflt"), "dflt");
  // With no state file and no machine default, both flags count as true.
  EXPECT_TRUE(PooledDriveMounted());
  SetStateValue("QKFSIFS", "Mounted", "0");
  EXPECT_FALSE(PooledDriveMounted());
  // The different spelling must replace the stored key; a second entry would leave two values for
  // one flag.
  SetStateValue("QKFSIFS", "mounted", "1");
  EXPECT_EQ(StateValue("qkfsifs", "MOUNTED"), "1");
  EXPECT_TRUE(PooledDriveMounted());
  // machine.ini's [devices] section gives defaults.
  machine::MachineSettings s;
  s.extra["devices"] = {{"QKFSIFS.Loaded", "0"}};
  machine::CreateMachineRoot(m_dir / "m2", s);
  // The new root has no state file for the device, so the answer comes from the machine's
  // settings.
  machine::Machine::Use(m_dir / "m2");
  EXPECT_FALSE(PooledDriveMounted());
}

TEST_F(DevicesTest, LoadErrorFailsTheLoadAndAStateFileMakesADriverThatOnlyLoads) {
  struct Case {
    const char* path;
    const char* state;  // devices/<name>.ini, or nullptr
    DWORD error;        // 0: opens
  };
  const Case cases[] = {
      {"\\\\.\\FILLDEV.VXD", "LoadError=31", 31},
      {"\\\\.\\FILLDEV.VXD", "LoadError=0x5", 5},
      {"\\\\.\\FILLDEV.VXD", "LoadError=0", 0},
      {"\\\\.\\PLAINDRV.VXD", "Present=1", 0},
      {"\\\\.\\PLAINDRV", "Present=1", ERROR_FILE_NOT_FOUND},  // not loaded yet
      {"\\\\.\\NOFILE.VXD", nullptr, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string name = std::string(c.path).substr(4);
    name = name.substr(0, name.find('.'));
    if (c.state) std::ofstream(StateFile(name)) << c.state << "\n";
    HANDLE h = CreateFileA(c.path, files::GENERIC_READ | files::GENERIC_WRITE,
                           files::FILE_SHARE_READ | files::FILE_SHARE_WRITE, nullptr, files::OPEN_EXISTING, 0);
    if (c.error) {
      EXPECT_FALSE(IsValid(h));
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_NE(StateValue(name, "Loaded"), "1") << "a failed load leaves the driver unloaded";
      // The cases share one machine root, so each removes its state file; otherwise a LoadError or
      // Loaded value would reach the next case.
      fs::remove(StateFile(name));
      continue;
    }
    ASSERT_TRUE(IsValid(h)) << GetLastError();
    EXPECT_EQ(StateValue(name, "Loaded"), "1");
    // PLAINDRV has no factory, so its handle leads to the load-only device, which refuses each
    // request.
    if (name == "PLAINDRV") {
      DWORD returned = 7;
      char out[4];
      EXPECT_FALSE(DeviceIoControl(h, kFill, nullptr, 0, out, sizeof out, &returned));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    }
    CloseHandle(h);
    fs::remove(StateFile(name));
  }
  auto lines = Transcript();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "open FILLDEV.VXD failed error=31"), lines.end());
}

}  // namespace
}  // namespace qk::devices
