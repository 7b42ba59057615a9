// The driver stand-in, driven with raw request blocks.
#include "outside/qkfs/qkfs_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/devices/devices.h"
#include "platform/files/files.h"
#include "platform/sync/clock.h"

namespace qk::qkfs {
namespace {

namespace fs = std::filesystem;
using devices::BufferHandle;

// Each test gets its own machine root, so the device state one test configures stays out of the
// next. Send opens nothing itself: a test passes it a handle from Open and closes that handle at
// its end.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseFreshMachine(m_dir);
  }
  void TearDown() override {
    devices::FlushTranscript();  // nothing pending for a removed member
  }

  static files::HANDLE Open() {
    return files::CreateFileA("\\\\.\\QKFSIFS", files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                              files::OPEN_EXISTING, 0);
  }
  // Sends op with the words p0.. and returns the status; the words come back.
  static DWORD Send(files::HANDLE h, DWORD op, std::vector<DWORD>& p) {
    // The block is 15 words of 4 bytes, 60 in all: header, operation, status, then 12 parameter
    // words. It serves as both input and output, so the reply overwrites the request. Parameters
    // past the twelfth are not sent.
    DWORD block[15] = {kHeader, op};
    for (size_t i = 0; i < p.size() && i < 12; ++i) block[3 + i] = p[i];
    DWORD got = 0;
    EXPECT_TRUE(devices::DeviceIoControl(h, IOCTL_QKFS_API, block, 60, block, 60, &got));
    EXPECT_EQ(got, 60u);
    for (size_t i = 0; i < p.size() && i < 12; ++i) p[i] = block[3 + i];
    return block[2];
  }
  testkit::TempDir m_tmp{"qkfsdrv"};
  // Members are initialised in declaration order, so m_tmp has to stay above m_dir, which takes
  // its path.
  const fs::path m_dir = m_tmp.Path();
};

TEST_F(DriverTest, VolumeRecordAndForcedStatus) {
  devices::SetStateValue("QKFSIFS", "FilesetName", "POOLSET");
  auto h = Open();
  ASSERT_TRUE(files::IsValid(h));
  unsigned char rec[52];
  // The non-zero fill lets the later check of byte 50 show that the driver cleared the padding,
  // not that it was zero beforehand.
  std::memset(rec, 0xEE, sizeof rec);
  {
    BufferHandle b(std::as_writable_bytes(std::span(rec)));
    std::vector<DWORD> p = {1, b.Word()};
    EXPECT_EQ(Send(h, 3, p), 0u);
  }
  DWORD id;
  std::memcpy(&id, rec, 4);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(rec[12], 2);             // permissions: enabled
  // POOLSET is 7 characters of two bytes, hence 14. The name starts at byte 18, so its last letter
  // lies at 18 + 6 * 2 = 30, and byte 19 is the zero high byte of the P.
  EXPECT_EQ(rec[16], 14);            // name length in bytes
  EXPECT_EQ(rec[18], 'P');
  EXPECT_EQ(rec[19], 0);
  EXPECT_EQ(rec[30], 'T');
  EXPECT_EQ(rec[50], 0);             // padding cleared
  devices::SetStateValue("QKFSIFS", "Status.3", "0xE7770005");
  BufferHandle b(std::as_writable_bytes(std::span(rec)));
  std::vector<DWORD> p = {1, b.Word()};
  EXPECT_EQ(Send(h, 3, p), QKFS_INVALID_FILESET);
  files::CloseHandle(h);
}

TEST_F(DriverTest, MessagesStayQueuedAfterTheCheckAndComeInOrder) {
  // The sleep between the two messages opens a gap in which the queue runs empty while the check
  // is still going.
  devices::SetStateValue("QKFSIFS", "CheckScript",
                         "phase 1;msg 0xA7770040 1;sleep 1000;msg 0xA7770041 2;stats 4 9 1 1;finish;status 0");
  sync::Clock::SetScale(20);
  // done is atomic because both threads use it during the check; startStatus can be plain because
  // it is read only after the join.
  std::atomic<bool> done{false};
  DWORD startStatus = 1;
  std::thread scan([&] {
    auto h = Open();
    // Eight words make the 32 bytes passed as the length in the second parameter.
    DWORD block[8] = {1, 1, 0};
    BufferHandle b(block);
    std::vector<DWORD> p = {b.Word(), 32};
    startStatus = Send(h, 14, p);
    done = true;
    files::CloseHandle(h);
  });
  // Poll on a handle of our own from this thread while the check runs.
  auto h = Open();
  std::vector<DWORD> ids;
  std::vector<int> types;
  bool sawNotActiveDuringCheck = false;
  unsigned char buf[2596];
  for (int i = 0; i < 200000 && !done; ++i) {
    BufferHandle b(std::as_writable_bytes(std::span(buf)));
    std::vector<DWORD> p = {0, 32, b.Word(), 2596};
    DWORD st = Send(h, 15, p);
    if (st == 0) {
      DWORD id;
      std::memcpy(&id, buf, 4);
      ids.push_back(id);
      types.push_back(buf[8]);
    } else {
      EXPECT_EQ(st, QKFS_NOT_ACTIVE);
      // Counts only after a first message, so an empty queue before the check has raised anything
      // does not satisfy the test.
      if (!ids.empty()) sawNotActiveDuringCheck = true;
    }
    // With one message in hand the script is in its 1000 ms sleep; polling every 5 ms takes about
    // 200 rounds, so the loop's limit is not used up.
    if (ids.size() == 1) sync::Clock::Sleep(5);
  }
  scan.join();
  sync::Clock::SetScale(1);
  EXPECT_EQ(startStatus, 0u);
  EXPECT_TRUE(sawNotActiveDuringCheck);
  // What the check raised late is still served after it returned.
  for (int i = 0; i < 10; ++i) {
    BufferHandle b(std::as_writable_bytes(std::span(buf)));
    std::vector<DWORD> p = {0, 32, b.Word(), 2596};
    DWORD st = Send(h, 15, p);
    if (st != 0) {
      EXPECT_EQ(st, QKFS_NOT_ACTIVE);
      break;
    }
    DWORD id;
    std::memcpy(&id, buf, 4);
    ids.push_back(id);
    types.push_back(buf[8]);
  }
  // The two lists cover both loops together, so a message lost, repeated or out of order at the
  // change from one to the other fails here. The finishing message carries type 0.
  EXPECT_EQ(ids, (std::vector<DWORD>{0xA7770040, 0xA7770041, QKFS_CHKFS_FINISHED}));
  EXPECT_EQ(types, (std::vector<int>{1, 2, 0}));
  DWORD stats[5];
  BufferHandle sb(stats);
  std::vector<DWORD> p = {0, 32, sb.Word(), 20};
  EXPECT_EQ(Send(h, 16, p), 0u);
  // These values come from the script: phase 1, and the 9 files of "stats 4 9 1 1".
  EXPECT_EQ(stats[0], 1u);
  EXPECT_EQ(stats[2], 9u);
  EXPECT_EQ(devices::StateValue("QKFSIFS", "LastCheckReportOnly"), "1");
  files::CloseHandle(h);
}

TEST_F(DriverTest, BothDriversLoadAsVxds) {
  for (const char* name : {"\\\\.\\QKFS.VXD", "\\\\.\\QKFSIFS.VXD"}) {
    auto h = files::CreateFileA(name, 0, 0, nullptr, 0, files::FILE_FLAG_DELETE_ON_CLOSE);
    EXPECT_TRUE(files::IsValid(h)) << name;
    files::CloseHandle(h);
  }
  // Read after both handles are closed, so the loaded state has to outlast them.
  EXPECT_EQ(devices::StateValue("QKFS", "Loaded"), "1");
  EXPECT_EQ(devices::StateValue("QKFSIFS", "Loaded"), "1");
}

TEST_F(DriverTest, WaitTilDriveReadyFollowsTheMountedFlagOnTheClock) {
  devices::SetStateValue("QKFSIFS", "Mounted", "0");
  auto h = Open();
  sync::ClockMs before = sync::Clock::Now();
  // Send blocks this thread, so another one has to move the clock: 50 steps of 1000 ms give 50
  // seconds, more than the 30 the request waits.
  std::thread stepper([] {
    for (int i = 0; i < 50; ++i) {
      sync::Clock::Step(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<DWORD> p = {30000};
  EXPECT_EQ(Send(h, 25, p), QKFS_DRIVE_NOT_READY);
  stepper.join();
  EXPECT_GE(sync::Clock::Now() - before, 30000);
  devices::SetStateValue("QKFSIFS", "Mounted", "1");
  // Filled again because Send copies the reply's words back into p.
  p = {30000};
  EXPECT_EQ(Send(h, 25, p), 0u);
  files::CloseHandle(h);
}

}  // namespace
}  // namespace qk::qkfs
