/*
 * Calls the Windows-style file functions by their Windows names and checks the outcome from two
 * sides: through return values and GetLastError, and by looking at the host files under the
 * member's C: folder and the shared pool behind P:. The fixture builds a new machine root per
 * test, so names begin unused. Within a test the order matters, because the last error is read
 * right after the call that set it and later steps reuse files left by earlier ones. Tests that
 * switch to a second member keep the same P: folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>

#include "platform/devices/devices.h"
#include "platform/files/files.h"
#include "platform/files/tests/member.h"

namespace qk::files {
namespace {

namespace fs = std::filesystem;
using fixture::MemberTest;

// Adds helpers that go round the file layer with plain host streams, so that a wrong byte written
// and read back by the layer itself would still show.
class FilesTest : public MemberTest {
 protected:
  // Makes the parent folders first, since an ofstream does not. The stream is a temporary that
  // closes at the end of the statement, so the bytes are in place before the next file call.
  static void WriteHost(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, the same as an empty one, so callers that must tell
  // them apart check fs::exists first.
  static std::string ReadHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

struct DispositionCase {
  DWORD disposition;
  bool exists;
  // Independent of the error field: CREATE_ALWAYS and OPEN_ALWAYS on an existing file give a valid
  // handle and still report ERROR_ALREADY_EXISTS.
  bool opens;
  DWORD error;  // last error after the call
  const char* contentAfter;  // host content after open+close ("" = empty, null = no file)
};

// Crosses the five dispositions with an existing and a missing file. The content afterwards tells
// truncation from a plain open: CREATE_ALWAYS on "old" leaves "", OPEN_ALWAYS leaves "old".
TEST_F(FilesTest, DispositionsOnExistingAndMissingFiles) {
  const DispositionCase cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    fs::path host = CDrive() / "d.txt";
    // The rows share one host name, so the file left by the row before has to go before this row
    // sets up its own state.
    fs::remove(host);
    if (c.exists) WriteHost(host, "old");
    // A value that no row expects. The rows that want ERROR_SUCCESS pass only if the open itself
    // resets the last error to zero.
    SetLastError(12345);
    HANDLE h = CreateFileA("C:\\d.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(IsValid(h), c.opens);
    // Read before CloseHandle, which could change the last error.
    EXPECT_EQ(GetLastError(), c.error);
    if (IsValid(h)) {
      EXPECT_TRUE(CloseHandle(h));
    }
    // Null means the failed open must not have created the file, while "" means the file exists
    // and is empty.
    if (c.contentAfter) {
      ASSERT_TRUE(fs::exists(host));
      EXPECT_EQ(ReadHost(host), c.contentAfter);
    } else {
      EXPECT_FALSE(fs::exists(host));
    }
  }
}

TEST_F(FilesTest, ReadWriteSeekSizeTruncate) {
  File f = File::Open("C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(f);
  const char text[] = "hello, world";
  // The array holds 13 bytes with its terminator; the span of 12 leaves that out, so the size
  // below is 12.
  ASSERT_EQ(f.Write(std::as_bytes(std::span(text, 12))), 12u);
  EXPECT_EQ(f.Size(), 12u);
  // Five back from the end of 12 bytes is offset 7, where "world" starts. The 16-byte read that
  // follows therefore gets 5 bytes.
  EXPECT_EQ(SetFilePointer(f.Get(), -5, nullptr, FILE_END), 7u);
  // Zero filled, so the five bytes read end in a terminator for the string comparison.
  char buf[16] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(f.Get(), buf, sizeof buf, &n));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  // Reading at the end succeeds with nothing.
  ASSERT_TRUE(ReadFile(f.Get(), buf, sizeof buf, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.Seek(5, FILE_BEGIN), 5u);
  // Cuts at the current pointer, which the seek above put at 5, and so keeps "hello".
  EXPECT_TRUE(f.Truncate());
  EXPECT_EQ(f.Size(), 5u);
  EXPECT_TRUE(f.Flush());
  // Before the start: fails, pointer unchanged.
  EXPECT_EQ(SetFilePointer(f.Get(), -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // A move of zero from the current place reports the pointer without changing it, which shows
  // that the failed seek left it at 5.
  EXPECT_EQ(f.Seek(0, FILE_CURRENT), 5u);
  // The file was opened with no sharing, so it has to be closed before the two opens further down
  // can succeed.
  f.Close();
  EXPECT_EQ(ReadHost(CDrive() / "data.bin"), "hello");

  // A handle opened for reading only refuses writes, and the other way round.
  File r = File::Open("C:\\data.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_TRUE(r);
  DWORD w = 0;
  EXPECT_FALSE(WriteFile(r.Get(), "x", 1, &w));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The reader is still open here. Both opens share reading and writing, so neither blocks the
  // other and the refusals come from the access asked for, not from sharing.
  File wo = File::Open("C:\\data.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_TRUE(wo);
  EXPECT_FALSE(ReadFile(wo.Get(), buf, 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, NamesResolveWithoutRegardToCase) {
  // The text is 14 bytes: 12 for PSName=NODE1 and 2 for the line end, which is the count the read
  // below expects.
  WriteHost(Pool() / "Varko System" / "ProxyFile.txt", "PSName=NODE1\r\n");
  File f = File::Open("p:\\VARKO SYSTEM\\proxyfile.TXT", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_TRUE(f) << GetLastError();
  char buf[32] = {};
  EXPECT_EQ(f.Read(std::as_writable_bytes(std::span(buf))), 14u);
  f.Close();
  // A new file in an existing folder keeps the case given; no second folder.
  File g = File::Open("P:\\varko system\\New.TXT", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_TRUE(g);
  g.Close();
  EXPECT_TRUE(fs::exists(Pool() / "Varko System" / "New.TXT"));
  // Holds only on a host file system that tells case apart; elsewhere this name would find the
  // existing folder.
  EXPECT_FALSE(fs::exists(Pool() / "varko system"));
  // Forward slashes, "." and "..", and trailing dots are folded.
  EXPECT_NE(GetFileAttributesA("P:/Varko System/./x/../proxyfile.txt."), INVALID_FILE_ATTRIBUTES);
  // The resolved path carries the names as stored on the host, not as typed by the caller.
  EXPECT_EQ(HostPath("p:\\varko system\\PROXYFILE.txt"), Pool() / "Varko System" / "ProxyFile.txt");
}

TEST_F(FilesTest, MalformedNamesFailWith123AndCreateNothing) {
  // The names cover a missing drive letter, reserved characters, wildcards, a second colon, a
  // digit as the drive and a control character.
  const char* names[] = {":\\Varko System\\x", "P:\\a<b", "P:\\a>b", "P:\\a|b", "P:\\a\"b", "P:\\x*.txt",
                         "P:\\what?", "P:\\dir:stream", "1:\\x", "P:\\ctl\x01name"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // CREATE_ALWAYS would make the file if the name got through, so the checks on the folders
    // after the loop have something to catch.
    EXPECT_FALSE(IsValid(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(CreateDirectoryA(name, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  EXPECT_TRUE(fs::is_empty(Pool()));
  // A new member's C: holds its Windows folder and nothing else.
  std::vector<std::string> onC;
  for (const auto& e : fs::directory_iterator(CDrive())) onC.push_back(e.path().filename().string());
  // Comparing the whole listing also catches a file created under a mangled form of one of the
  // names.
  EXPECT_EQ(onC, std::vector<std::string>{"WINDOWS"});
  // The first name begins with a colon. Taken as a relative host path it could have left a folder
  // called ":" in the working folder of the test.
  EXPECT_FALSE(fs::exists(fs::current_path() / ":"));
}

// Each row makes one call that must fail and names its exact error. The calls share C:\Dir and
// f.txt, and as none may succeed, the rows leave that state as they found it.
TEST_F(FilesTest, ErrorNumbers) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Dir", nullptr));
  WriteHost(CDrive() / "Dir" / "f.txt", "x");
  struct Live {
    const char* what;
    // Stored as a function so that the call runs inside the loop, after the last error is cleared.
    // Calls that return a handle are wrapped in IsValid to fit the BOOL result.
    std::function<BOOL()> call;
    DWORD error;
  };
  const Live live[] = {
      {"open missing file", [] { return IsValid(CreateFileA("C:\\nope.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0)); }, ERROR_FILE_NOT_FOUND},
      {"open in missing folder", [] { return IsValid(CreateFileA("C:\\no\\x.txt", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0)); }, ERROR_PATH_NOT_FOUND},
      {"unmapped drive", [] { return IsValid(CreateFileA("Q:\\x.txt", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0)); }, ERROR_PATH_NOT_FOUND},
      {"open folder as file", [] { return IsValid(CreateFileA("C:\\Dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0)); }, ERROR_ACCESS_DENIED},
      {"create existing folder", [] { return CreateDirectoryA("c:\\dir", nullptr); }, ERROR_ALREADY_EXISTS},
      {"create folder under missing", [] { return CreateDirectoryA("C:\\no\\sub", nullptr); }, ERROR_PATH_NOT_FOUND},
      {"remove non-empty folder", [] { return RemoveDirectoryA("C:\\Dir"); }, ERROR_DIR_NOT_EMPTY},
      {"remove a file as folder", [] { return RemoveDirectoryA("C:\\Dir\\f.txt"); }, ERROR_DIRECTORY},
      {"remove missing folder", [] { return RemoveDirectoryA("C:\\Gone"); }, ERROR_FILE_NOT_FOUND},
      {"delete folder as file", [] { return DeleteFileA("C:\\Dir"); }, ERROR_ACCESS_DENIED},
      {"delete missing", [] { return DeleteFileA("C:\\Dir\\g.txt"); }, ERROR_FILE_NOT_FOUND},
      {"move onto existing", [] { return MoveFileA("C:\\Dir\\f.txt", "C:\\Dir"); }, ERROR_ALREADY_EXISTS},
      {"move missing", [] { return MoveFileA("C:\\Dir\\g.txt", "C:\\h.txt"); }, ERROR_FILE_NOT_FOUND},
      {"close bad handle", [] { return CloseHandle(static_cast<HANDLE>(0x7777)); }, ERROR_INVALID_HANDLE},
      {"read bad handle", [] { DWORD n; char b; return ReadFile(static_cast<HANDLE>(0x7777), &b, 1, &n); }, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : live) {
    SCOPED_TRACE(c.what);
    // Clears the code left by the row before, which could otherwise pass for this one where
    // neighbouring rows expect the same error.
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The host's errno values come through the one mapping.
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
  // The general mapping differs from what some calls report: removing a file as a folder gives
  // ERROR_DIRECTORY in the table above, not this value. Changing the mapping alone does not settle
  // those rows.
  EXPECT_EQ(Win32ErrorFromErrno(ENOTDIR), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Win32ErrorFromErrno(ENOTEMPTY), ERROR_DIR_NOT_EMPTY);
}

TEST_F(FilesTest, MoveRenameAndCopy) {
  WriteHost(CDrive() / "a.txt", "abc");
  // Set before the moves, so that the check on P:\b.txt can show that the attribute crossed the
  // drives with the content.
  ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  // A change of case only renames the host file.
  ASSERT_TRUE(MoveFileA("C:\\a.txt", "C:\\A.TXT"));
  // Without regard to case the target name finds the source itself, so the move must not be
  // refused as a move onto an existing file.
  EXPECT_TRUE(fs::exists(CDrive() / "A.TXT"));
  EXPECT_FALSE(fs::exists(CDrive() / "a.txt"));
  // Across drives the file is copied with its attributes.
  ASSERT_TRUE(MoveFileA("C:\\A.TXT", "P:\\b.txt")) << GetLastError();
  EXPECT_EQ(ReadHost(Pool() / "b.txt"), "abc");
  EXPECT_EQ(GetFileAttributesA("P:\\b.txt"), FILE_ATTRIBUTE_HIDDEN);
  // A move across drives ends by removing the source; a copy that left it behind would fail here.
  EXPECT_FALSE(fs::exists(CDrive() / "A.TXT"));
  ASSERT_TRUE(CopyFileA("P:\\b.txt", "C:\\c.txt", 1));
  // The last argument of 1 means fail if the target exists, so the same call works once and then
  // fails. Copying reports ERROR_FILE_EXISTS, while moving onto an existing name reports
  // ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(CopyFileA("P:\\b.txt", "C:\\c.txt", 1));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadHost(CDrive() / "c.txt"), "abc");
  EXPECT_FALSE(MoveFileExA("C:\\c.txt", "P:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Both flags matter: the target b.txt exists, and it lies on another drive than the source.
  EXPECT_TRUE(MoveFileExA("C:\\c.txt", "P:\\b.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
}

TEST_F(FilesTest, AttributesStayWithTheHostFile) {
  ASSERT_TRUE(CreateDirectoryA("P:\\Varko System", nullptr));
  EXPECT_EQ(GetFileAttributesA("P:\\Varko System"), FILE_ATTRIBUTE_DIRECTORY);
  // Only the hidden bit is passed, yet the folder must keep its directory bit, as the exact
  // comparison under the second member shows.
  ASSERT_TRUE(SetFileAttributesA("P:\\varko system", FILE_ATTRIBUTE_HIDDEN));
  HANDLE h = CreateFileA("P:\\Varko System\\proxyfile.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(IsValid(h));
  // Closed first because the open shared nothing and later steps open the same file.
  CloseHandle(h);
  // Another member mapping the same folder sees them.
  machine::Machine::Use(MakeMember("m2", machine::WindowsIdentity::NT));
  EXPECT_EQ(GetFileAttributesA("P:\\Varko System"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(GetFileAttributesA("P:\\Varko System\\PROXYFILE.TXT") & FILE_ATTRIBUTE_HIDDEN);
  // Replacing a hidden file without saying hidden is refused.
  EXPECT_FALSE(IsValid(CreateFileA("P:\\Varko System\\proxyfile.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL)));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Read-only: no writing open, no delete; normal again clears it.
  ASSERT_TRUE(SetFileAttributesA("P:\\Varko System\\proxyfile.txt", FILE_ATTRIBUTE_READONLY));
  // Exact equality shows that setting attributes replaces the old set: the hidden bit from
  // creation is gone.
  EXPECT_EQ(GetFileAttributesA("P:\\Varko System\\proxyfile.txt"), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(IsValid(CreateFileA("P:\\Varko System\\proxyfile.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0)));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("P:\\Varko System\\proxyfile.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  File r = File::Open("P:\\Varko System\\proxyfile.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_TRUE(r);
  // This open did not share deletion, so it is closed before the delete below.
  r.Close();
  ASSERT_TRUE(SetFileAttributesA("P:\\Varko System\\proxyfile.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("P:\\Varko System\\proxyfile.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileA("P:\\Varko System\\proxyfile.txt"));
  EXPECT_EQ(GetFileAttributesA("P:\\Varko System\\proxyfile.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The drive root reads as a folder.
  EXPECT_EQ(GetFileAttributesA("P:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FilesTest, FullPathNames) {
  char buf[MAX_PATH];
  char* part = nullptr;
  // The result has 29 characters without the terminator: 3 for P:\, 12 for the folder, 1 for the
  // backslash and 13 for the file name. The drive letter also comes back in upper case.
  EXPECT_EQ(GetFullPathNameA("p:\\Varko System\\..\\Varko System\\.\\proxyfile.txt", MAX_PATH, buf, &part), 29u);
  EXPECT_STREQ(buf, "P:\\Varko System\\proxyfile.txt");
  ASSERT_NE(part, nullptr);
  // The pointer refers into buf, at the start of the last component.
  EXPECT_STREQ(part, "proxyfile.txt");
  // Relative names go against the current folder (C:\ at first).
  EXPECT_GT(GetFullPathNameA("x.txt", MAX_PATH, buf, nullptr), 0u);
  EXPECT_STREQ(buf, "C:\\x.txt");
  ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA("c:\\work"));
  // From C:\Work the ".." leads to C:\, and Work\y is then added to that.
  EXPECT_GT(GetFullPathNameA("..\\Work\\y", MAX_PATH, buf, nullptr), 0u);
  EXPECT_STREQ(buf, "C:\\Work\\y");
  // A leading backslash means the root of the current drive, so the current folder C:\Work plays
  // no part.
  EXPECT_GT(GetFullPathNameA("\\z", MAX_PATH, buf, nullptr), 0u);
  EXPECT_STREQ(buf, "C:\\z");
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  // Too small a buffer: the size needed with the terminator.
  EXPECT_EQ(GetFullPathNameA("C:\\abc", 4, buf, nullptr), 7u);
  // Six characters and the terminator just fit in 7. On success the count leaves the terminator
  // out, so a result below the buffer size means that it fitted.
  EXPECT_EQ(GetFullPathNameA("C:\\abc", 7, buf, nullptr), 6u);

  // The wide form fails with 120 on the 95 identity and works on NT.
  char16_t wbuf[MAX_PATH];
  EXPECT_EQ(GetFullPathNameW(u"P:\\a\\..\\b", MAX_PATH, wbuf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  machine::Machine::Use(MakeMember("nt", machine::WindowsIdentity::NT));
  EXPECT_EQ(GetFullPathNameW(u"P:\\a\\..\\b", MAX_PATH, wbuf, nullptr), 4u);
  EXPECT_EQ(std::u16string(wbuf), u"P:\\b");
  // The narrow form gives the same answer under the NT identity, so only the wide form depends on
  // the identity.
  EXPECT_EQ(GetFullPathNameA("P:\\a\\..\\b", MAX_PATH, buf, nullptr), 4u);
}

TEST_F(FilesTest, PooledDriveFailsWith3WhileUnmounted) {
  // The file stays on the host throughout, so the failures below come from the device state and
  // not from a missing file.
  WriteHost(Pool() / "f.txt", "x");
  devices::SetStateValue(devices::kPooledDriveDevice, "Mounted", "0");
  // Even the drive root fails, with the path error and not the file error.
  EXPECT_EQ(GetFileAttributesA("P:\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(IsValid(CreateFileA("P:\\f.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0)));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CreateDirectoryA("P:\\Varko System", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  WIN32_FIND_DATAA fd;
  EXPECT_FALSE(IsValid(FindFirstFileA("P:\\*", &fd)));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Other drives carry on.
  EXPECT_NE(GetFileAttributesA("C:\\"), INVALID_FILE_ATTRIBUTES);
  devices::SetStateValue(devices::kPooledDriveDevice, "Mounted", "1");
  // Mounting again brings the file back, since unmounting left the host folder alone.
  EXPECT_NE(GetFileAttributesA("P:\\f.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, DeleteOnCloseAndTempFiles) {
  char path[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, path), 0u);
  // The path ends in a backslash and is passed on as it is to make the temporary name.
  EXPECT_STREQ(path, "C:\\WINDOWS\\TEMP\\");
  char name[MAX_PATH];
  // A number of 0 asks for a unique name and also creates the file, which is why the attribute
  // check below finds it.
  ASSERT_NE(GetTempFileNameA(path, "qkx", 0, name), 0u);
  // The first 19 characters are fixed: 16 for the folder with its backslash and 3 for the prefix.
  // The rest varies.
  EXPECT_EQ(std::strncmp(name, "C:\\WINDOWS\\TEMP\\qkx", 19), 0);
  EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
  // The flag takes effect when the handle closes, so the name is gone after CloseHandle with no
  // delete call.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_TRUE(IsValid(h));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace qk::files
