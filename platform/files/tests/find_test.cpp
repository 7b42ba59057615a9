/*
 * Checks wildcard matching alone, then directory searches that use it on a fresh member's C:
 * drive. The searches go through FindFirstFile, FindNextFile and FindClose, mostly by way of one
 * listing helper that also checks how a search ends. The last test uses the wide calls to show
 * what happens to names that the narrow code page cannot hold.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/tests/member.h"

namespace qk::files {
namespace {

using fixture::MemberTest;

// The cases pin the rules that differ from plain globbing: "*.*" and "proxyfile.*" match names
// without a dot, and "*." matches only such names. Order counts too: in xxbYYazz nothing after the
// "a" is a "b", so "*a*b*" fails.
TEST(Wildcards, PlatformMatchingRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*", "anything.txt", true},
      {"*.*", "noext", true},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*c", "abbbc", true},
      {"a*c", "abcd", false},
      {"proxyfile.*", "proxyfile", true},
      {"proxyfile.*", "proxyfile.txt", true},
      {"*.", "README", true},
      {"*.", "read.me", false},
      {"QK*.LOG", "qkvuroru.log", true},
      {"*a*b*", "xxaYYbzz", true},
      {"*a*b*", "xxbYYazz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

class FindTest : public MemberTest {
 protected:
  // Returns the names in the order the search gives them. A search that cannot start returns an
  // empty list and hands its error out through the optional pointer.
  std::vector<std::string> List(const char* pattern, DWORD* error = nullptr) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pattern, &d);
    if (!IsValid(h)) {
      if (error) *error = GetLastError();
      return out;
    }
    // The first entry arrives with the handle, so it is stored before FindNextFileA is asked for
    // more. The limit of 1000 stops a search that would not end.
    do out.push_back(d.cFileName);
    while (FindNextFileA(h, &d) && out.size() < 1000);
    // Read before FindClose, which could change it. Running out of entries must be reported as
    // such, not as some other failure.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    if (error) *error = 0;
    return out;
  }
};

TEST_F(FindTest, ListsWithDotsFirstInNameOrder) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Logs", nullptr));
  // Created out of order, so the sorted result cannot come from the order of creation.
  for (const char* n : {"b.log", "A.LOG", "c.txt", "Sub"}) {
    if (std::string(n) == "Sub") {
      ASSERT_TRUE(CreateDirectoryA("C:\\Logs\\Sub", nullptr));
    } else {
      // Five bytes, the size expected from the search data below.
      std::ofstream(CDrive() / "Logs" / n) << "12345";
    }
  }
  // The order ignores case: by plain byte values "Sub" would come before "b.log".
  EXPECT_EQ(List("C:\\Logs\\*"), (std::vector<std::string>{".", "..", "A.LOG", "b.log", "c.txt", "Sub"}));
  EXPECT_EQ(List("c:\\logs\\*.LOG"), (std::vector<std::string>{"A.LOG", "b.log"}));
  // A plain name finds the entry itself; the root has no dot entries.
  EXPECT_EQ(List("C:\\LOGS"), (std::vector<std::string>{"Logs"}));
  EXPECT_EQ(List("C:\\*"), (std::vector<std::string>{"Logs", "WINDOWS"}));

  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\Logs\\c.*", &d);
  ASSERT_TRUE(IsValid(h));
  EXPECT_STREQ(d.cFileName, "c.txt");
  EXPECT_EQ(d.nFileSizeLow, 5u);
  // The file was written straight to the host and had no attributes set, and it reads as archive.
  EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  FindClose(h);
  h = FindFirstFileA("C:\\Logs\\sub", &d);
  ASSERT_TRUE(IsValid(h));
  EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
}

TEST_F(FindTest, FailuresAndHiddenEntries) {
  DWORD err = 0;
  // The folder exists but nothing in it matches, which is a file error; a missing folder gives the
  // path error instead.
  EXPECT_TRUE(List("C:\\*.none", &err).empty());
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(List("C:\\Missing\\*", &err).empty());
  EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(List("C:\\a<b\\*", &err).empty());
  EXPECT_EQ(err, ERROR_INVALID_NAME);
  // Hidden entries are listed, with their attribute.
  HANDLE f = CreateFileA("C:\\secret", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(IsValid(f));
  CloseHandle(f);
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\SECRET", &d);
  ASSERT_TRUE(IsValid(h));
  EXPECT_TRUE(d.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
  // A plain name yields a single entry, so the second step already ends the search.
  EXPECT_FALSE(FindNextFileA(h, &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  // The first close ended the handle, so closing it again must be refused.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace qk::files

namespace qk::files {
namespace {

TEST_F(FindTest, WideFormsKeepNamesOutsideTheCodePage) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\\u03A9mega", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\\u00C9coles", nullptr));
  // These two bytes are the UTF-8 form of U+03A9, so the host stores wide names in UTF-8.
  EXPECT_TRUE(std::filesystem::is_directory(CDrive() / "\xCE\xA9mega"));
  WIN32_FIND_DATAW w;
  HANDLE h = FindFirstFileW(u"C:\\*", &w);
  ASSERT_TRUE(IsValid(h));
  std::vector<std::u16string> names{w.cFileName};
  while (FindNextFileW(h, &w)) names.push_back(w.cFileName);
  FindClose(h);
  // The accented and Greek names sort after the plain Latin one, É (C9) before Ω (3A9).
  EXPECT_EQ(names, (std::vector<std::u16string>{u"WINDOWS", u"\u00C9coles", u"\u03A9mega"}));
  // The narrow form shows what the code page cannot hold as '?'.
  EXPECT_EQ(List("C:\\*m*"), (std::vector<std::string>{"?mega"}));
  // Latin letters of the code page compare without regard to case.
  EXPECT_EQ(GetFileAttributesW(u"c:\\\u00E9COLES"), FILE_ATTRIBUTE_DIRECTORY);
  // The literal is split because C is a hex digit and would otherwise be read as part of the \xE9
  // escape.
  EXPECT_EQ(GetFileAttributesA("c:\\\xE9" "COLES"), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\\u03A9mega", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(u"C:\\\u03A9mega"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(MoveFileW(u"C:\\\u03A9mega", u"C:\\\u03A9"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\\u03A9"));
  // The folder is already removed, so the error is a missing file and not refused access.
  EXPECT_FALSE(DeleteFileW(u"C:\\\u03A9"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace qk::files
