/*
 * Checks GetShortPathNameA against real files and folders made under the test member's C: drive.
 * Make builds the host tree first, then each test asks for a short path and compares the returned
 * length, the text and, for failures, the last error. A short name depends on the siblings in its
 * folder, so the entries must all exist before the first query.
 */
#include "platform/files/short_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "member.h"

namespace {

using namespace qk;
using namespace qk::files;

class ShortNames : public fixture::MemberTest {
 protected:
  // Makes the entry with its missing parents; a file gets one byte so that it really exists on the
  // host.
  void Make(const std::string& relative, bool folder) {
    auto host = CDrive() / relative;
    if (folder) {
      std::filesystem::create_directories(host);
    } else {
      std::filesystem::create_directories(host.parent_path());
      std::ofstream(host) << "x";
    }
  }
};

TEST_F(ShortNames, EachPartOfAnExistingPath) {
  // These siblings share no six-letter start, so none needs more than ~1. qktrace.dll already fits
  // 8.3 and is just uppercased, while "a b.txt" loses its space and for that takes a tail:
  // AB~1.TXT.
  Make("Program Files/Uninstall information/Varko/QKProxyResolver.exe", false);
  Make("Program Files/Uninstall information/Varko/NSGWizard.dll", false);
  Make("Program Files/Uninstall information/Varko/qktrace.dll", false);
  Make("Program Files/Uninstall information/Varko/a b.txt", false);
  Make("Program Files/Uninstall information/Varko/x+y;z.htm", false);
  Make("Program Files/Uninstall information/Varko/archive.tar.gz", false);
  Make("Program Files/Uninstall information/Varko/.profile", false);
  // Two long names with one prefix take ~1 and ~2 in name order; an 8.3
  // name that looks like a short one keeps what it claims.
  Make("Longname Two", true);
  // Made after "Longname Two" yet expected to get ~1, which shows that creation order does not
  // count.
  Make("Longname One", true);
  // Holds number 3 by its literal name, so "Longname Zed", third in name order, must skip to ~4.
  Make("LONGNA~3", true);
  Make("Longname Zed", true);
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\Program Files\\Uninstall information\\Varko\\QKProxyResolver.exe", "C:\\PROGRA~1\\UNINST~1\\VARKO\\QKPROX~1.EXE"},
      {"c:\\program files\\uninstall information\\varko", "C:\\PROGRA~1\\UNINST~1\\VARKO"},
      {"C:\\Program Files\\Uninstall information\\Varko\\NSGWizard.dll", "C:\\PROGRA~1\\UNINST~1\\VARKO\\NSGWIZ~1.DLL"},
      {"C:\\Program Files\\Uninstall information\\Varko\\qktrace.dll", "C:\\PROGRA~1\\UNINST~1\\VARKO\\QKTRACE.DLL"},
      {"C:\\Program Files\\Uninstall information\\Varko\\a b.txt", "C:\\PROGRA~1\\UNINST~1\\VARKO\\AB~1.TXT"},
      {"C:\\Program Files\\Uninstall information\\Varko\\x+y;z.htm", "C:\\PROGRA~1\\UNINST~1\\VARKO\\XYZ~1.HTM"},
      {"C:\\Program Files\\Uninstall information\\Varko\\archive.tar.gz", "C:\\PROGRA~1\\UNINST~1\\VARKO\\ARCHIV~1.GZ"},
      {"C:\\Program Files\\Uninstall information\\Varko\\.profile", "C:\\PROGRA~1\\UNINST~1\\VARKO\\~1.PRO"},
      {"C:\\Longname One", "C:\\LONGNA~1"},
      {"C:\\Longname Two", "C:\\LONGNA~2"},
      {"C:\\LONGNA~3", "C:\\LONGNA~3"},
      {"C:\\Longname Zed", "C:\\LONGNA~4"},
      {"C:\\", "C:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char buffer[MAX_PATH] = "";
    // On success the result is the length without the terminator.
    EXPECT_EQ(GetShortPathNameA(c.path, buffer, sizeof buffer), std::strlen(c.expected));
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST_F(ShortNames, AMissingPartOrASmallBuffer) {
  Make("Program Files/Varko", true);
  char buffer[MAX_PATH] = "untouched";
  for (const char* missing : {"C:\\Program Files\\Varko\\gone.exe", "C:\\No Such Folder\\Varko"}) {
    SCOPED_TRACE(missing);
    // Cleared so that the check below proves this call set the error.
    SetLastError(0);
    EXPECT_EQ(GetShortPathNameA(missing, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  EXPECT_STREQ(buffer, "untouched");
  // "C:\PROGRA~1\VARKO" needs 18 bytes with its terminator.
  EXPECT_EQ(GetShortPathNameA("C:\\Program Files\\Varko", buffer, 17), 18u);
  EXPECT_STREQ(buffer, "untouched");
  // Exactly 18 bytes is enough, and the result drops to 17 because success does not count the
  // terminator.
  EXPECT_EQ(GetShortPathNameA("C:\\Program Files\\Varko", buffer, 18), 17u);
  EXPECT_STREQ(buffer, "C:\\PROGRA~1\\VARKO");
}

}  // namespace
