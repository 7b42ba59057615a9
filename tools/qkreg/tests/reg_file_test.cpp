/*
 * Calls the .reg parser, formatter, batch apply and dump directly. The parse and format tests work
 * on text in memory, and formatted values go back through the parser, so the two must agree on
 * each form. The apply and dump tests change a fresh registry and read it back through Key or as
 * dump text. In a parsed list the section header comes first as a CreateKey, so the first value of
 * a section is at index 1.
 */
#include "reg_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"

using namespace qk;
using namespace qk::registry;
using qk::regfile::Change;

namespace {

// Copies the full length of the view, including NULs. Callers whose data holds a NUL pass a
// std::string with an explicit length, because a plain literal would stop at the first one.
std::vector<BYTE> Bytes(std::string_view s) { return std::vector<BYTE>(s.begin(), s.end()); }

TEST(RegFileParse, ValueForms) {
  // The Bin value ends its first line with a backslash and goes on in the next, so both lines
  // together give the one value 01,02,ff.
  const std::string file =
      "REGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Forms]\r\n"
      "@=\"default\"\r\n"
      "\"Path\"=\"C:\\\\Pelmor \\\"quoted\\\"\"\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"Bin\"=hex:01,02,\\\r\n"
      "  ff\r\n"
      "\"Exp\"=hex(2):43,3a,00\r\n"
      "\"Multi\"=hex(7):61,00,62,00,00\r\n"
      "\"None\"=hex(0):\r\n"
      "\"Old\"=-\r\n"
      "[-HKCU\\Software\\Gone]\r\n";
  std::vector<Change> changes;
  regfile::ParseError error;
  ASSERT_TRUE(regfile::Parse(file, changes, error)) << error.line << ": " << error.message;
  // One created key, seven values set, one value deletion and one key deletion make 10; the
  // comment and the blank line add nothing.
  ASSERT_EQ(changes.size(), 10u);
  EXPECT_EQ(changes[0].kind, Change::CreateKey);
  EXPECT_EQ(changes[0].subPath, "Software\\Forms");
  // Rows follow the order of the file. Quoted text gains a terminating NUL, so the 18 characters
  // of Path become 19 bytes, while hex data is kept as listed.
  struct Expect {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  } expect[] = {
      {"", REG_SZ, Bytes(std::string("default\0", 8))},
      {"Path", REG_SZ, Bytes(std::string("C:\\Pelmor \"quoted\"\0", 19))},
      {"Count", REG_DWORD, {0x2a, 0, 0, 0}},
      {"Bin", REG_BINARY, {1, 2, 0xff}},
      {"Exp", REG_EXPAND_SZ, Bytes(std::string("C:\0", 3))},
      {"Multi", REG_MULTI_SZ, Bytes(std::string("a\0b\0\0", 5))},
      {"None", REG_NONE, {}},
  };
  for (size_t i = 0; i < std::size(expect); ++i) {
    const Change& c = changes[i + 1];
    EXPECT_EQ(c.kind, Change::SetValue) << i;
    EXPECT_EQ(c.name, expect[i].name);
    EXPECT_EQ(c.type, expect[i].type) << expect[i].name;
    EXPECT_EQ(c.data, expect[i].data) << expect[i].name;
  }
  EXPECT_EQ(changes[8].kind, Change::DeleteValue);
  EXPECT_EQ(changes[9].kind, Change::DeleteKey);
  EXPECT_EQ(changes[9].root, Root::CurrentUser);
  EXPECT_EQ(changes[9].subPath, "Software\\Gone");
}

TEST(RegFileParse, Version5KeepsTextsAsUtf16) {
  // "Windows Registry Editor Version 5.00" text in UTF-16LE with its mark.
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\V5]\r\n"
      "\"Name\"=\"caf\xE9\"\r\n\"Exp\"=hex(2):43,00,3a,00,00,00\r\n";
  std::string file = "\xFF\xFE";
  // A zero byte after each character makes UTF-16LE, which works because codes up to 0xFF are the
  // same in Latin-1 and Unicode; E9 becomes E9 00.
  for (char c : text) {
    file.push_back(c);
    file.push_back('\0');
  }
  std::vector<Change> changes;
  regfile::ParseError error;
  ASSERT_TRUE(regfile::Parse(file, changes, error)) << error.line << ": " << error.message;
  ASSERT_EQ(changes.size(), 3u);
  // Text comes back in the ANSI form, one byte per character plus the NUL, so values look the same
  // whichever file version they came from.
  EXPECT_EQ(changes[1].data, Bytes(std::string("caf\xE9\0", 5)));
  // Version 5.00 writes hex(2) data as UTF-16 too: the six bytes 43,00,3a,00,00,00 shrink to
  // 43,3a,00.
  EXPECT_EQ(changes[2].data, Bytes(std::string("C:\0", 3)));
}

TEST(RegFileParse, BadInputNamesTheLine) {
  struct Case {
    const char* file;
    int line;
  } cases[] = {
      {"", 1},
      {"REGEDIT5\n", 1},
      {"REGEDIT4\n\"x\"=\"y\"\n", 2},                          // value before a key
      {"REGEDIT4\n[HKEY_NOWHERE\\x]\n", 2},                    // unknown root
      {"REGEDIT4\n[HKLM\\Software\\x\n", 2},                   // no ]
      {"REGEDIT4\n[HKLM\\a\\\\b]\n", 2},                       // empty name in path
      {"REGEDIT4\n[-HKLM]\n", 2},                              // root deletion
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=\"C:\\Pelmor\"\n", 3},      // unescaped backslash
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=\"open\n", 3},              // unterminated
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=dword:123456789\n", 3},     // nine digits
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=dword:\n", 3},
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=hex:1g\n", 3},
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=hex:01,\\\n", 3},           // continues past the end
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=hex(zz):01\n", 3},
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=word:1\n", 3},
      {"REGEDIT4\n[HKLM\\x]\n\"a\" \"b\"\n", 3},
      {"REGEDIT4\n[HKLM\\x]\n\"a\"=\"b\" junk\n", 3},
      {"REGEDIT4\n[HKLM\\x]\nplain words\n", 3},
      {"REGEDIT4\n[-HKLM\\x]\n\"a\"=\"b\"\n", 3},              // value under a deletion
      {"REGEDIT4\n[HKLM\\x]\n@\n", 3},
  };
  for (const auto& c : cases) {
    std::vector<Change> changes;
    regfile::ParseError error;
    EXPECT_FALSE(regfile::Parse(c.file, changes, error)) << c.file;
    EXPECT_EQ(error.line, c.line) << c.file;
    EXPECT_FALSE(error.message.empty());
    // The message has to fit on one line because callers print it as a single line of error
    // output.
    EXPECT_EQ(error.message.find('\n'), std::string::npos);
  }
  // NUL bytes cannot be in names or texts.
  using namespace std::string_literals;
  for (const std::string& file : {"REGEDIT4\n[HKLM\\a\0b]\n"s, "REGEDIT4\n[HKLM\\x]\n\"a\0\"=\"b\"\n"s,
                                  "REGEDIT4\n[HKLM\\x]\n\"a\"=\"\0\"\n"s}) {
    // Checks the test data itself: without the s suffix the text would end at the NUL and the
    // parser would never see one.
    ASSERT_NE(file.find('\0'), std::string::npos);
    std::vector<Change> changes;
    regfile::ParseError error;
    EXPECT_FALSE(regfile::Parse(file, changes, error));
    // Looking for NUL in the message shows that the file was refused for that reason and not for
    // some other error.
    EXPECT_NE(error.message.find("NUL"), std::string::npos) << error.message;
  }
}

TEST(RegFileFormat, ValuesRoundTrip) {
  // Several of these do not fit the plain forms. A quoted text gains a NUL when parsed, so "abc"
  // without one needs another form, and dword: yields four bytes, which rules it out for a
  // two-byte REG_DWORD.
  std::vector<Value> values = {
      {"", REG_SZ, Bytes(std::string("text with \\ and \"\0", 18))},
      {"Count", REG_DWORD, {1, 2, 3, 4}},
      {"Odd dword", REG_DWORD, {1, 2}},
      {"Bin", REG_BINARY, std::vector<BYTE>(100, 0xab)},
      {"Unterminated", REG_SZ, Bytes("abc")},
      {"Exp", REG_EXPAND_SZ, Bytes(std::string("%X%\0", 4))},
      {"Empty", REG_NONE, {}},
      {"Typed", 0x1234, {9}},
  };
  std::string file = "REGEDIT4\n\n[HKLM\\Software\\RoundTrip]\n";
  for (const auto& v : values) file += regfile::FormatValue(v) + "\n";
  // The bytes 1, 2, 3, 4 are stored low byte first, so as a number they read 04030201.
  EXPECT_NE(file.find("\"Count\"=dword:04030201"), std::string::npos);
  // The empty name is written as @, the backslash and the quote are escaped, and the terminating
  // NUL is left out.
  EXPECT_NE(file.find("@=\"text with \\\\ and \\\"\""), std::string::npos);
  std::vector<Change> changes;
  regfile::ParseError error;
  ASSERT_TRUE(regfile::Parse(file, changes, error)) << error.line << ": " << error.message << "\n" << file;
  ASSERT_EQ(changes.size(), values.size() + 1);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(changes[i + 1].name, values[i].name);
    EXPECT_EQ(changes[i + 1].type, values[i].type) << values[i].name;
    EXPECT_EQ(changes[i + 1].data, values[i].data) << values[i].name;
  }
}

class RegFileApply : public ::testing::Test {
 protected:
  void SetUp() override { testkit::UseFreshMachine(m_root); }
  testkit::TempDir m_tmp{"qkregfile-test"};
  const std::filesystem::path m_root = m_tmp.Path();
};

TEST_F(RegFileApply, AllOrNothing) {
  // The last key name is too long for the registry only once applied.
  std::vector<Change> changes(3);
  changes[0].kind = Change::SetValue;
  // No change creates this key; setting a value in it has to do so, as the second Apply below
  // confirms.
  changes[0].subPath = "Software\\Batch";
  changes[0].name = "kept";
  changes[0].type = REG_DWORD;
  changes[0].data = {1, 0, 0, 0};
  changes[1].kind = Change::DeleteKey;
  changes[1].subPath = "Software\\Varko";
  changes[2].kind = Change::CreateKey;
  // 300 characters exceed the 255 that Windows allows in a key name, so the third change fails
  // after the first two have been carried out.
  changes[2].subPath = std::string(300, 'x');
  // Apply puts this number in its message, which leads the user back to the place in the file.
  changes[2].line = 7;
  std::string message;
  EXPECT_NE(regfile::Apply(changes, message), 0u);
  EXPECT_NE(message.find("line 7"), std::string::npos) << message;
  Key k;
  EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Open("Software\\Batch", k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Open("Software\\Varko\\Pelmor\\Configuration", k), 0u);

  // Without the failing change the same two succeed, which shows that they were undone earlier
  // because of the third.
  changes.pop_back();
  EXPECT_EQ(regfile::Apply(changes, message), 0u) << message;
  EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Open("Software\\Batch", k), 0u);
  EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Open("Software\\Varko", k), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegFileApply, DumpWritesLeavesAndValuedKeys) {
  Key k;
  Key root = Key::OpenRoot(Root::LocalMachine);
  // Removes the seeded keys, so that the dump can be compared as a whole.
  ASSERT_EQ(root.DeleteTree("Software"), 0u);
  // Creating a path also creates the keys above it, so the next Create opens the A that already
  // exists.
  ASSERT_EQ(root.Create("Software\\A\\Empty", k), 0u);
  ASSERT_EQ(root.Create("Software\\A", k), 0u);
  ASSERT_EQ(k.SetString("v", "1"), 0u);
  ASSERT_EQ(root.Create("Software\\B\\C", k), 0u);
  ASSERT_EQ(k.SetDword("d", 7), 0u);
  std::string out;
  ASSERT_EQ(regfile::Dump(root, "HKEY_LOCAL_MACHINE", out), 0u);
  // A is written for its value and A\Empty because it has no sub keys. Software and B have neither
  // reason and are only implied by the longer paths. A key comes before its sub keys, and each
  // section ends with a blank line.
  EXPECT_EQ(out,
            "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"v\"=\"1\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\A\\Empty]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\B\\C]\n\"d\"=dword:00000007\n\n");
}

}  // namespace
