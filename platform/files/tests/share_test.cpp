// Share modes: in one process, from a second process, from a second member
// whose drive map points at the same folder, and after the holder is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/files/tests/member.h"

namespace qk::files {
namespace {

using fixture::MemberTest;

constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SD = FILE_SHARE_DELETE;

struct ShareCase {
  DWORD access1, share1, access2, share2;
  bool secondOpens;
};

class ShareTest : public MemberTest {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    HANDLE h = CreateFileA(kName, RW, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(IsValid(h));
    CloseHandle(h);
  }
  static constexpr const char* kName = "P:\\Varko.txt";

  // A child process that opens the file as given, reports on the pipe and
  // holds the handle until the parent writes to it (or kills it).
  struct Holder {
    pid_t pid = -1;
    int toChild = -1;
  };
  Holder StartHolder(const std::filesystem::path& memberRoot, DWORD access, DWORD share) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      machine::Machine::Use(memberRoot);
      HANDLE h = CreateFileA(kName, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
      char ok = IsValid(h) ? 'y' : 'n';
      if (::write(up[1], &ok, 1) != 1) ::_exit(3);
      char c;
      ssize_t n = ::read(down[0], &c, 1);
      (void)n;
      if (IsValid(h)) CloseHandle(h);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    char ok = 0;
    EXPECT_EQ(::read(up[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    ::close(up[0]);
    return {pid, down[1]};
  }
  static void Release(Holder& h) {
    char c = 'x';
    EXPECT_EQ(::write(h.toChild, &c, 1), 1);
    int status = 0;
    ::waitpid(h.pid, &status, 0);
    ::close(h.toChild);
  }
  static void Kill(Holder& h) {
    ::kill(h.pid, SIGKILL);
    int status = 0;
    ::waitpid(h.pid, &status, 0);
    ::close(h.toChild);
  }
  static bool TryOpen(DWORD access, DWORD share, DWORD* error = nullptr) {
    HANDLE h = CreateFileA(kName, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (error) *error = GetLastError();
    if (!IsValid(h)) return false;
    CloseHandle(h);
    return true;
  }
};

TEST_F(ShareTest, ConflictingOpensInOneProcess) {
  const ShareCase cases[] = {
      {RW, 0, R, SR | SW | SD, false},   // exclusive holder refuses all
      {R, SR, R, SR, true},              // readers sharing reading
      {R, SR, W, SR | SW, false},        // a writer where only reading is shared
      {R, SR | SW, W, SR | SW, true},
      {R, SR, R, 0, false},              // the second refuses the reading the first has
      {RW, SR | SW, R, SW, false},       // the second refuses reading, which the first has
      {W, SR | SW, R, SW, true},         // ...which this first one has not
      {RW, SR | SW, RW, SR | SW, true},
      {R, SR, 0, 0, true},               // no data access: never conflicts
      {0, 0, RW, 0, true},
      {R | DELETE, SR, R, SR, false},    // the first has delete, the second refuses it
      {R, SR | SD, R | DELETE, SR | SD, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                      << c.share2);
    HANDLE first = CreateFileA(kName, c.access1, c.share1, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(IsValid(first));
    DWORD err = 0;
    EXPECT_EQ(TryOpen(c.access2, c.share2, &err), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
    }
    CloseHandle(first);
    EXPECT_TRUE(TryOpen(RW, 0));  // nothing left behind
  }
}

TEST_F(ShareTest, DeleteAndMoveRespectOpenHandles) {
  HANDLE h = CreateFileA(kName, R, SR, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(IsValid(h));
  EXPECT_FALSE(DeleteFileA(kName));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileA(kName, "P:\\moved.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  h = CreateFileA(kName, R, SR | SD, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(IsValid(h));
  EXPECT_TRUE(DeleteFileA(kName));
  CloseHandle(h);
}

TEST_F(ShareTest, ExclusiveHolderInAnotherProcess) {
  Holder holder = StartHolder(root1, RW, 0);
  DWORD err = 0;
  EXPECT_FALSE(TryOpen(RW, 0, &err));
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(TryOpen(R, SR | SW, &err));
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  Release(holder);
  EXPECT_TRUE(TryOpen(RW, 0));
}

TEST_F(ShareTest, HolderOnAnotherMemberMappingTheSameFolder) {
  auto root2 = MakeMember("m2", machine::WindowsIdentity::NT);
  Holder holder = StartHolder(root2, RW, 0);
  DWORD err = 0;
  EXPECT_FALSE(TryOpen(RW, 0, &err));
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  Release(holder);
  EXPECT_TRUE(TryOpen(RW, 0));

  // Two members in this one process: the same rules.
  HANDLE mine = CreateFileA(kName, RW, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(IsValid(mine));
  machine::Machine::Use(root2);
  EXPECT_FALSE(TryOpen(R, SR, &err));
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  CloseHandle(mine);
  EXPECT_TRUE(TryOpen(R, SR));
}

TEST_F(ShareTest, KilledHolderLeavesNoLock) {
  Holder holder = StartHolder(root1, RW, 0);
  EXPECT_FALSE(TryOpen(RW, 0));
  Kill(holder);
  EXPECT_TRUE(TryOpen(RW, 0));
}

TEST_F(ShareTest, CreateAlwaysDoesNotTruncateAHeldFile) {
  HANDLE h = CreateFileA(kName, RW, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(IsValid(h));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "data", 4, &n));
  EXPECT_FALSE(IsValid(CreateFileA(kName, W, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL)));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  CloseHandle(h);
}

}  // namespace
}  // namespace qk::files
