// Admin-data files: paths, the hidden folder, exclusive opens with retries,
// the pooled drive's probes, delayed closes, driver notices, and what a
// failed store does to the scope that ran it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/QKAdminData.h"
#include "foundation/tests/admin_fixture.h"
#include "platform/files/files.h"
#include "platform/files/replace_content.h"

namespace qk::foundation {
namespace {

using fixture::AdminMemberTest;
namespace f = qk::files;

constexpr const char* kPath = "P:\\Varko System\\proxyfile.txt";

// A subclass whose data is the file's bytes.
class TestData : public QKAdminData {
 public:
  using QKAdminData::QKAdminData;
  // Runs while content, the counters and the overrides still exist. Once the base destructor
  // starts they are gone, so a close left pending by Detach is called off here first.
  ~TestData() override { AbortDelayedClose(); }
  // Goes back to the start before reading, because a file kept open between scopes still has its
  // pointer where the last read or write left it. The loop ends on a failed read as well as on
  // zero bytes.
  void Load() override {
    ++loads;
    content.clear();
    f::SetFilePointer(m_file, 0, nullptr, f::FILE_BEGIN);
    char buf[256];
    DWORD n = 0;
    while (f::ReadFile(m_file, buf, sizeof buf, &n) && n) content.append(buf, n);
  }
  // The call is counted before the failure is raised, so a failed store still shows as one in
  // stores. The throw comes ahead of the write and leaves the file's bytes as they were.
  void Store() override {
    ++stores;
    if (failStore) throw QKAdminDataException(ERROR_DISK_FULL, QKAdminDataException::kWin32);
    ASSERT_TRUE(f::ReplaceFileContent(m_file, std::as_bytes(std::span(content.data(), content.size()))));
  }
  // Sets the flag that decides whether leaving a scope stores. Changing content alone does not set
  // it.
  void Touch() { m_modified = TRUE; }

  std::string content;
  int loads = 0, stores = 0;
  bool failStore = false;
};

class AdminDataTest : public AdminMemberTest {
 protected:
  // Whether another open of the file gets through (it is not held).
  static bool Free(const char* path = kPath) {
    // Shares reading and writing, so an ordinary holder would not stop it, but one that shares
    // nothing does. A missing file also gives false, since OPEN_EXISTING creates nothing. The
    // handle closes again on return.
    f::File other = f::File::Open(path, f::GENERIC_READ, f::FILE_SHARE_READ | f::FILE_SHARE_WRITE,
                                  f::OPEN_EXISTING);
    return other.IsOpen();
  }
  // The driver's keys carry the path in capitals and without the drive letter. "unset" tells a
  // path that was never announced from one announced as "0".
  static std::string Notice(const std::string& path) {
    return devices::StateValue("QKFSIFS", "Access." + path, "unset");
  }
};

TEST_F(AdminDataTest, FolderAndPathFromTheName) {
  struct Case {
    const char* name;
    const char* folder;
    const char* path;
  } cases[] = {
      {"proxyfile.txt", "P:\\Varko System", kPath},
      {"QKUPDB", "P:\\Varko System", "P:\\Varko System\\QKUPDB"},
      {"C:\\Dir\\Sub\\proxyfile.txt", "C:\\Dir\\Sub", "C:\\Dir\\Sub\\proxyfile.txt"},
  };
  for (const auto& c : cases) {
    TestData data(c.name);
    EXPECT_STREQ(data.GetFolder(), c.folder) << c.name;
    EXPECT_STREQ(data.GetPathName(), c.path) << c.name;
  }
  std::string trace = TraceText();
  EXPECT_EQ(Count(trace, "QKAdminData::QKAdminData(proxyfile.txt)\n"), 1);
  // Two of the three names are bare and need the pooled drive's letter. The third brings its own
  // drive and asks for none.
  EXPECT_EQ(Count(trace, "Pelmor drive is P\n"), 2);
  EXPECT_EQ(Count(trace, "m_pathName =  P:\\Varko System\\proxyfile.txt\n"), 1);

  // A member without the pooled drive's key: no letter, and opens fail.
  MakeMember("m3", false);
  sync::Clock::SetScale(500);
  TestData lost("proxyfile.txt");
  EXPECT_STREQ(lost.GetFolder(), ":\\Varko System");
  EXPECT_STREQ(lost.GetPathName(), ":\\Varko System\\proxyfile.txt");
  Mark();
  try {
    // Two retries mean three attempts, which is why the folder error is counted three times below
    // and the exhausted line once.
    lost.Open(TRUE, 2);
    ADD_FAILURE() << "opened";
  } catch (const QKAdminDataException& e) {
    EXPECT_EQ(e.GetKind(), 3u);
  }
  std::string since = TraceSince();
  EXPECT_EQ(Count(since, "IsDriveMounted"), 0);  // never waits for a drive
  // 123 is ERROR_INVALID_NAME: with no letter before the colon the path is not a valid name, so
  // each attempt already stops at the folder.
  EXPECT_EQ(Count(since, "CreateDirectory(:\\Varko System) error=123.\n"), 3);
  EXPECT_EQ(Count(since, "Exhausted 2 retries.\n"), 1);
  EXPECT_NE(TraceText().find("QK_FILESYS_PELMORDRIVES_KEY has no subkeys -- Pelmor drive letter inaccessible\n"),
            std::string::npos);
}

TEST_F(AdminDataTest, OpenMakesTheFolderAndFileHiddenAndTellsTheDriver) {
  // A visible folder that exists already becomes hidden.
  ASSERT_TRUE(f::CreateDirectoryA("P:\\Varko System", nullptr));
  // Makes sure the folder starts out visible. Otherwise the hidden check after Open would prove
  // nothing.
  ASSERT_EQ(f::GetFileAttributesA("P:\\Varko System") & f::FILE_ATTRIBUTE_HIDDEN, 0u);
  {
    TestData data("proxyfile.txt");
    data.Open(TRUE, 0);
    EXPECT_TRUE(data.IsOpen());
    EXPECT_NE(f::GetFileAttributesA("P:\\Varko System") & f::FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_NE(f::GetFileAttributesA(kPath) & f::FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_FALSE(Free());
    // Opening announces both the file and its folder as in use, and Close must take back both.
    EXPECT_EQ(Notice("VARKO SYSTEM\\PROXYFILE.TXT"), "1");
    EXPECT_EQ(Notice("VARKO SYSTEM"), "1");
    data.Close();
    EXPECT_TRUE(Free());
    EXPECT_EQ(Notice("VARKO SYSTEM\\PROXYFILE.TXT"), "0");
    EXPECT_EQ(Notice("VARKO SYSTEM"), "0");
  }
  std::string trace = TraceText();
  EXPECT_NE(trace.find("Accessing file (Varko System\\proxyfile.txt,TRUE) returned 0\n"), std::string::npos);
  EXPECT_NE(trace.find("Accessing directory (Varko System,FALSE) returned 0\n"), std::string::npos);
  EXPECT_NE(trace.find("QKAdminData::Open succeeded on P:\\Varko System\\proxyfile.txt\n"), std::string::npos);

  // A missing folder is made hidden.
  std::filesystem::remove_all(AdminFolder());
  {
    // The whole folder is gone at this point, so Open has to create it as well as the file.
    TestData data("QKUPDB");
    data.Open(TRUE, 0);
    EXPECT_NE(f::GetFileAttributesA("P:\\Varko System") & f::FILE_ATTRIBUTE_HIDDEN, 0u);
  }

  // A full path elsewhere never waits for the pooled drive.
  TestData other("C:\\Dir\\proxyfile.txt");
  ASSERT_TRUE(f::CreateDirectoryA("C:\\Dir", nullptr));
  // With the drive reported as unmounted, a path on P: would end in kind 0. This one must open at
  // the first attempt without probing.
  devices::SetStateValue("QKFSIFS", "Mounted", "0");
  Mark();
  other.Open(TRUE, 8);
  EXPECT_TRUE(other.IsOpen());
  EXPECT_NE(f::GetFileAttributesA("C:\\Dir") & f::FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(Count(TraceSince(), "IsDriveMounted"), 0);
}

TEST_F(AdminDataTest, FileHeldByAnotherMemberGivesKind3AfterNineAttempts) {
  sync::Clock::SetScale(200);
  WriteAdminFile("proxyfile.txt", "");
  // The file is opened as the second member with share mode 0. Both members map P: to the same
  // folder, so the first one meets a sharing violation. Switching back to root1 has to come before
  // data is built.
  machine::Machine::Use(root2);
  f::File held = f::File::Open(kPath, f::GENERIC_READ | f::GENERIC_WRITE, 0, f::OPEN_EXISTING);
  ASSERT_TRUE(held);
  machine::Machine::Use(root1);

  TestData data("proxyfile.txt");
  Mark();
  sync::ClockMs start = sync::Clock::Now();
  try {
    data.Open(TRUE, 8);
    ADD_FAILURE() << "opened a held file";
  } catch (const QKAdminDataException& e) {
    EXPECT_EQ(e.GetKind(), 3u);
    // The exception carries all ones as its error code. The sharing violation, 32, appears in the
    // trace lines alone.
    EXPECT_EQ(e.GetErrorCode(), 0xFFFFFFFFu);
  }
  // Eight waits lie between nine attempts, so 8000 ms on the scaled clock means about a second
  // each. Attempts count from 0: the last wait follows attempt 7, and attempt 8 gives up without
  // sleeping.
  EXPECT_GE(sync::Clock::Now() - start, 8000);
  std::string trace = TraceSince();
  EXPECT_EQ(Count(trace, "Error opening P:\\Varko System\\proxyfile.txt (32)\n"), 9);
  EXPECT_EQ(Count(trace, "Sleeping after after attempt "), 8);
  EXPECT_EQ(Count(trace, "Sleeping after after attempt 7\n"), 1);
  EXPECT_EQ(Count(trace, "Exhausted 8 retries.\n"), 1);
  EXPECT_FALSE(data.IsOpen());

  // Released once the first attempt failed: a later one gets through.
  sync::Clock::SetScale(20);
  Mark();
  std::thread release([&] {
    // Waiting for the trace line guarantees that the first attempt met the held file. The loop is
    // bounded, so the file is released and join returns even if the line never comes.
    for (int i = 0; i < 20000 && TraceSince().find("Sleeping after after attempt 0\n") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    held.Close();
  });
  data.Open(TRUE, 8);
  release.join();
  EXPECT_TRUE(data.IsOpen());
  trace = TraceSince();
  EXPECT_GE(Count(trace, "Sleeping after after attempt "), 1);
  EXPECT_EQ(Count(trace, "Exhausted"), 0);
}

TEST_F(AdminDataTest, UnmountedPooledDriveGivesKind0AfterSixProbes) {
  sync::Clock::SetScale(2000);
  devices::SetStateValue("QKFSIFS", "Mounted", "0");
  TestData data("proxyfile.txt");
  Mark();
  sync::ClockMs start = sync::Clock::Now();
  try {
    data.Open(TRUE, 8);
    ADD_FAILURE() << "opened on an unmounted drive";
  } catch (const QKAdminDataException& e) {
    EXPECT_EQ(e.GetKind(), 0u);
    EXPECT_EQ(e.GetErrorCode(), 0xE777001Bu);
  }
  // Six probes with 5000 ms after each, the last included, make 30000 ms. The eight retries asked
  // for do not lengthen this.
  EXPECT_GE(sync::Clock::Now() - start, 30000);
  std::string trace = TraceSince();
  for (int i = 0; i <= 5; ++i)
    EXPECT_EQ(Count(trace, "Pelmor drive isn't mounted, error = e777001b, retries = " + std::to_string(i) + "\n"), 1);
  EXPECT_EQ(Count(trace, "Sleep 5000 ms, try again!\n"), 6);
  // The same status as above printed as a signed number: 0xE777001B is 3883335707, and less
  // 4294967296 that is -411631589.
  EXPECT_EQ(Count(trace, "Timeout waiting for the Pelmor drive, status=-411631589.\n"), 1);
  EXPECT_EQ(Count(trace, "Error opening"), 0);

  // No retries: one probe, no sleep. Exists never throws.
  Mark();
  EXPECT_THROW(data.Open(TRUE, 0), QKAdminDataException);
  EXPECT_EQ(Count(TraceSince(), "Pelmor drive isn't mounted"), 1);
  EXPECT_EQ(Count(TraceSince(), "Sleep "), 0);
  EXPECT_FALSE(data.Exists());

  devices::SetStateValue("QKFSIFS", "Mounted", "1");
  EXPECT_FALSE(data.Exists());  // mounted, but no file yet
  // Open creates the missing file, and it stays after Close, which is what turns Exists to true.
  data.Open(TRUE, 0);
  data.Close();
  EXPECT_TRUE(data.Exists());
}

TEST_F(AdminDataTest, DriveProbesCountTriesOnTheObject) {
  sync::Clock::SetScale(2000);
  devices::SetStateValue("QKFSIFS", "Loaded", "0");
  QKPelmorDrive drive;
  EXPECT_EQ(drive.GetDriveLetter(), 'P');
  // Filled beforehand, so that an empty result shows the call wrote to the buffer.
  char buf[16] = "x";
  drive.GetFileSet(buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  Mark();
  EXPECT_FALSE(drive.IsQKFSUp(1, 0));
  // The count stays on the object between waits. Probes numbered 0 to 5 leave it at 5, so the next
  // wait below resumes there and has a single probe left.
  EXPECT_EQ(drive.GetTryCount(), 5u);
  EXPECT_EQ(drive.GetLastStatus(), 0xE777001Bu);
  std::string trace = TraceSince();
  EXPECT_EQ(Count(trace, "QKFS must not be loaded, error = e777001b, retries = "), 6);
  EXPECT_EQ(Count(trace, "Timeout waiting to load QKFS\n"), 1);
  Mark();
  EXPECT_FALSE(drive.IsQKFSUp(1, 10));  // the second wait on the object tries once
  EXPECT_EQ(Count(TraceSince(), "QKFS must not be loaded"), 1);
  EXPECT_EQ(Count(TraceSince(), "Sleep 10 ms, try again!\n"), 1);

  devices::SetStateValue("QKFSIFS", "Loaded", "1");
  // A new object is needed because the count of the first one is used up.
  QKPelmorDrive fresh;
  EXPECT_TRUE(fresh.IsQKFSUp(1, 0));
  EXPECT_TRUE(fresh.IsDriveMounted(1, 0));
  EXPECT_EQ(QKPelmorDrive::WaitTilDriveReady(100), 1);

  devices::SetStateValue("QKFSIFS", "Mounted", "0");
  QKPelmorDrive forever;
  Mark();
  EXPECT_FALSE(forever.IsDriveMounted(INFINITE, 10));  // six probes, no time-out line
  // An INFINITE wait leaves the count at 6, one further than the finite wait above, so the
  // following call finds no probe left and fails at once.
  EXPECT_EQ(forever.GetTryCount(), 6u);
  EXPECT_EQ(Count(TraceSince(), "Pelmor drive isn't mounted"), 6);
  Mark();
  EXPECT_FALSE(forever.IsDriveMounted(INFINITE, 10));  // ran out: no probe at all
  EXPECT_EQ(Count(TraceSince(), "Pelmor drive isn't mounted"), 0);
  EXPECT_EQ(QKPelmorDrive::WaitTilDriveReady(100), 0);
  EXPECT_NE(TraceText().find("QkfsApiWaitTilDriveReady is not ready in timeout 100\n"), std::string::npos);
}

TEST_F(AdminDataTest, DelayedCloseKeepsTheFileUntilAbortedOrDue) {
  WriteAdminFile("proxyfile.txt", "A=1\r\n");
  TestData data("proxyfile.txt");
  data.Attach(TRUE, 8);
  data.Detach(3000);
  EXPECT_TRUE(data.IsOpen());
  EXPECT_FALSE(Free());
  EXPECT_EQ(Notice("VARKO SYSTEM\\PROXYFILE.TXT"), "0");  // not in use, though open

  // A new scope within the delay goes on with the open file.
  Mark();
  data.Attach(TRUE, 8);
  std::string trace = TraceSince();
  EXPECT_NE(trace.find("Aborting delayed close\n"), std::string::npos);
  EXPECT_NE(trace.find("\talready opened\n"), std::string::npos);
  // The data is read again although the file stayed open, so a new scope starts from what the file
  // holds now.
  EXPECT_EQ(data.loads, 2);
  EXPECT_EQ(data.content, "A=1\r\n");

  // The abort left nothing behind: the next delayed close still closes.
  data.Detach(3000);
  // Speeding the clock after Detach makes the 3000 ms pass in about 3 ms. Until here the normal
  // pace kept the first delay from running out during the checks.
  sync::Clock::SetScale(1000);
  for (int i = 0; i < 2000 && data.IsOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(data.IsOpen());
  EXPECT_TRUE(Free());
  EXPECT_NE(TraceText().find("Closing after delay\n"), std::string::npos);
  // One abort in the whole trace: the first delayed close was called off and the second ran to its
  // end.
  EXPECT_EQ(Count(TraceText(), "Aborted close after delay\n"), 1);
}

TEST_F(AdminDataTest, DetachStoresOnlyModifiedData) {
  TestData data("proxyfile.txt");
  {
    QKWithAdminData scope(data, TRUE, 8, 0);
  }
  EXPECT_EQ(data.stores, 0);
  {
    QKWithAdminData scope(data, TRUE, 8, 0);
    // Has to be set inside the scope, after the data is loaded, because Load clears content.
    data.content = "B=2\r\n";
    data.Touch();
  }
  EXPECT_EQ(data.stores, 1);
  EXPECT_FALSE(data.IsModified());
  EXPECT_FALSE(data.IsOpen());
  EXPECT_EQ(AdminFile("proxyfile.txt"), "B=2\r\n");
}

TEST_F(AdminDataTest, FailedStoreClosesTheFileAndReachesTheCaller) {
  TestData data("proxyfile.txt");
  data.failStore = true;
  bool caught = false;
  try {
    // The exception leaves from the end of this scope, so the handler must stand outside it. The
    // long delay shows that a failed store does not wait for it.
    QKWithAdminData scope(data, TRUE, 8, 5000);
    data.Touch();
  } catch (const QKAdminDataException& e) {
    caught = true;
    EXPECT_EQ(e.GetKind(), 1u);
    EXPECT_EQ(e.GetErrorCode(), static_cast<DWORD>(ERROR_DISK_FULL));
  }
  // Without this flag the test would pass if no exception arrived at all.
  EXPECT_TRUE(caught);
  EXPECT_EQ(data.stores, 1);
  EXPECT_FALSE(data.IsOpen());  // closed at once, whatever the delay
  EXPECT_TRUE(Free());
  EXPECT_EQ(Notice("VARKO SYSTEM\\PROXYFILE.TXT"), "0");
  // The change was not written, so the data still counts as modified.
  EXPECT_TRUE(data.IsModified());

  // With another exception under way the scope's own is traced and dropped.
  Mark();
  // A second exception leaving a destructor during unwinding would end the program through
  // std::terminate. The caller's error has to win, and the store's own is left as a trace line,
  // where 112 is ERROR_DISK_FULL.
  EXPECT_THROW(
      {
        QKWithAdminData scope(data, TRUE, 8, 0);
        data.Touch();
        throw std::runtime_error("caller's own failure");
      },
      std::runtime_error);
  EXPECT_FALSE(data.IsOpen());
  EXPECT_EQ(Count(TraceSince(), "exception kind 1 (112) dropped while unwinding"), 1);
}

}  // namespace
}  // namespace qk::foundation
