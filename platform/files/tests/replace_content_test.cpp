// Replacing a file's content under an open handle: all or nothing, the file
// held throughout, and no update lost between processes that replace it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/files/files.h"
#include "platform/files/replace_content.h"
#include "platform/files/tests/member.h"

namespace qk::files {
namespace {

using fixture::MemberTest;

constexpr const char* kName = "P:\\Varko System\\data.txt";
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;

class ReplaceContentTest : public MemberTest {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    ASSERT_TRUE(CreateDirectoryA("P:\\Varko System", nullptr));
    File f = File::Open(kName, RW, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f.Write(std::as_bytes(std::span("old\r\n", 5))));
  }
  void TearDown() override {
    FailContentWriteForTest(0);
    MemberTest::TearDown();
  }
  std::filesystem::path Folder() const { return Pool() / "Varko System"; }
  std::string HostContent() const {
    std::ifstream in(Folder() / "data.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Host entries of the folder other than the file and the layer's own.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(Folder())) {
      std::string n = e.path().filename().string();
      if (n != "data.txt" && n.find(".qkattr") == std::string::npos) out.push_back(n);
    }
    return out;
  }
  static std::string ReadAll(const File& f) {
    EXPECT_TRUE(f.Seek(0, FILE_BEGIN));
    std::string s(64, '\0');
    auto n = f.Read(std::as_writable_bytes(std::span(s)));
    s.resize(n.value_or(0));
    return s;
  }
  static bool TryOpen(DWORD* error = nullptr) {
    File f = File::Open(kName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (error) *error = GetLastError();
    return f.IsOpen();
  }
};

TEST_F(ReplaceContentTest, NewContentUnderTheHandleWithTheFileHeldThroughout) {
  File f = File::Open(kName, RW, 0, OPEN_EXISTING);
  ASSERT_TRUE(f);
  ContentReplacement r;
  ASSERT_TRUE(r.Begin(f.Get()));
  ASSERT_TRUE(r.Write(std::string_view("A=1\r\n")));
  ASSERT_TRUE(r.Write(std::string_view("B=2\r\n")));
  EXPECT_EQ(HostContent(), "old\r\n");  // nothing shows before the commit
  DWORD err = 0;
  EXPECT_FALSE(TryOpen(&err));
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  ASSERT_TRUE(r.Commit());

  EXPECT_EQ(HostContent(), "A=1\r\nB=2\r\n");
  EXPECT_EQ(ReadAll(f), "A=1\r\nB=2\r\n");  // the handle is on the new file
  EXPECT_EQ(GetFileAttributesA(kName) & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(Leftovers().empty());
  // Still held, from this member and from another one mapping the folder.
  EXPECT_FALSE(TryOpen(&err));
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  auto root2 = MakeMember("m2", machine::WindowsIdentity::NT);
  machine::Machine::Use(root2);
  EXPECT_FALSE(TryOpen(&err));
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  machine::Machine::Use(root1);

  // A second replacement through the moved handle, then the file is free.
  ASSERT_TRUE(ReplaceFileContent(f.Get(), std::as_bytes(std::span("C=3\r\n", 5))));
  EXPECT_EQ(HostContent(), "C=3\r\n");
  f.Close();
  EXPECT_TRUE(TryOpen());
}

TEST_F(ReplaceContentTest, FailedWriteOrAbandonLeavesTheOldContent) {
  for (unsigned failing : {1u, 2u, 0u}) {
    SCOPED_TRACE(failing);
    File f = File::Open(kName, RW, 0, OPEN_EXISTING);
    ASSERT_TRUE(f);
    {
      ContentReplacement r;
      ASSERT_TRUE(r.Begin(f.Get()));
      FailContentWriteForTest(failing);
      bool ok = r.Write(std::string_view("A=1\r\n")) && r.Write(std::string_view("B=2\r\n"));
      if (failing) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        EXPECT_FALSE(r.Commit());
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
      }
      // failing 0: dropped uncommitted
    }
    EXPECT_EQ(HostContent(), "old\r\n");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(ReadAll(f), "old\r\n");  // the handle stays on the old file
    EXPECT_FALSE(TryOpen());
  }
}

TEST_F(ReplaceContentTest, RefusedForHandlesThatCannotReplace) {
  ContentReplacement r;
  EXPECT_FALSE(r.Begin(static_cast<HANDLE>(0x7FF0)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  {
    File ro = File::Open(kName, GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_TRUE(ro);
    EXPECT_FALSE(r.Begin(ro.Get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  {
    File shared = File::Open(kName, RW, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(shared);
    EXPECT_FALSE(r.Begin(shared.Get()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_FALSE(r.Write(std::string_view("x")));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(HostContent(), "old\r\n");
  EXPECT_TRUE(Leftovers().empty());
}

// Two processes on two members add one to a number in the file, each under
// an exclusive open retried at once on 32. A process that opened the name
// just before the other's rename must not work on the replaced file.
TEST_F(ReplaceContentTest, ParallelReplacementsLoseNoUpdate) {
  {
    File f = File::Open(kName, RW, 0, OPEN_EXISTING);
    ASSERT_TRUE(ReplaceFileContent(f.Get(), std::as_bytes(std::span("0", 1))));
  }
  constexpr int kEach = 150;
  auto root2 = MakeMember("m2", machine::WindowsIdentity::NT);
  auto work = [&](const std::filesystem::path& root) -> int {
    machine::Machine::Use(root);
    for (int i = 0; i < kEach; ++i) {
      File f;
      for (int attempt = 0; attempt < 200000 && !f; ++attempt) {
        f = File::Open(kName, RW, 0, OPEN_EXISTING);
        if (!f && GetLastError() != ERROR_SHARING_VIOLATION) return 2;
        if (!f) ::usleep(50);
      }
      if (!f) return 3;
      std::string text(32, '\0');
      auto n = f.Read(std::as_writable_bytes(std::span(text)));
      if (!n || *n == 0) return 4;
      text.resize(*n);
      std::string next = std::to_string(std::stoi(text) + 1);
      if (!ReplaceFileContent(f.Get(), std::as_bytes(std::span(next.data(), next.size())))) return 5;
    }
    return 0;
  };
  pid_t kids[2];
  const std::filesystem::path roots[2] = {root1, root2};
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    if (kids[k] == 0) ::_exit(work(roots[k]));
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(HostContent(), std::to_string(2 * kEach));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace qk::files
