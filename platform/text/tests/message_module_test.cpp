/*
 * Checks message tables in their source and binary forms, and then the modules that carry them. A
 * table is parsed from source, written to disk as a module, loaded through LoadLibraryExA and read
 * back through the formatter. Loads of one module share a handle and are counted, so loads and
 * frees must match in number. The fixture gives each test a fresh member and its own program
 * folder, which the search for bare names uses.
 */
#include "platform/text/message_module.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/error.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "platform/text/format_message.h"
#include "platform/text/message_table.h"
#include "text_member.h"

using namespace qk;
using qk::text::MessageTable;
namespace fs = std::filesystem;

TEST(MessageTable, SourceFormParses) {
  std::string error;
  // Entries have the form id=text, with an optional language after a colon. The doubled
  // backslashes here are single ones in the source: "\n" and "\t" are its escapes, and a backslash
  // at a line's end joins the next line.
  auto t = MessageTable::ParseSource(
      "; comment\n"
      "# another\n"
      "\n"
      "1=Plain text\n"
      "0xE0002742=Network %1 is down.\\nTry again.\n"
      "7:0x0407=Deutsch\n"
      "8=Tab\\there, backslash \\\\ and stop%0\n"
      "9=joined \\\n"
      "text\r\n",
      &error);
  ASSERT_TRUE(t) << error;
  // Parsing adds the CR LF, which the source line does not spell out.
  EXPECT_EQ(*t->Find(1), "Plain text\r\n");
  EXPECT_EQ(*t->Find(0xE0002742), "Network %1 is down.\r\nTry again.\r\n");
  EXPECT_EQ(*t->Find(7, 0x0407), "Deutsch\r\n");
  EXPECT_EQ(*t->Find(7), "Deutsch\r\n");  // neutral finds any language
  // A language that is asked for and not present fails, even though the id exists in another one.
  EXPECT_FALSE(t->Find(7, 0x040C));
  // "%0" stays in the stored text and keeps the line end from being added; removing it is left to
  // formatting.
  EXPECT_EQ(*t->Find(8), "Tab\there, backslash \\ and stop%0");
  EXPECT_EQ(*t->Find(9), "joined text\r\n");
  EXPECT_FALSE(t->Find(2));
}

TEST(MessageTable, SourceErrorsNameTheLine) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"1=a\nno equals sign\n", "line 2: expected <id>=<text>"},
      {"x1=a\n", "line 1: bad message id"},
      {"0x100000000=a\n", "line 1: bad message id"},
      {"1=a\n\n1=b\n", "line 3: message id repeated"},
      {"1:zz=a\n", "line 1: bad language"},
      {"1=bad \\q escape\n", "line 1: unknown escape \\q"},
  };
  for (auto& c : cases) {
    std::string error;
    EXPECT_FALSE(MessageTable::ParseSource(c.source, &error)) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

TEST(MessageTable, BinaryRoundTripAndMalformedFiles) {
  // Ids are added out of order, and one comes in two languages. The highest 32-bit id and an empty
  // text cover the ends of the ranges.
  MessageTable t;
  t.Add(5, "five\r\n");
  t.Add(3, "three\r\n", 0x0407);
  t.Add(3, "three en\r\n");
  t.Add(0xFFFFFFFF, "");
  auto bytes = t.Serialize();
  auto back = MessageTable::Parse(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries(), t.entries());

  // Works on a copy, so each case breaks just one thing in an otherwise good file.
  auto broken = [&](auto change) {
    auto b = bytes;
    change(b);
    std::string error;
    EXPECT_FALSE(MessageTable::Parse(b, &error));
    return error;
  };
  EXPECT_EQ(broken([](auto& b) { b[0] = 'X'; }), "not a message table (bad magic)");
  // The offsets below follow the layout: 12 bytes of header, then 16 bytes for each entry, with
  // the id at 0, the language at 4, the text's offset at 8 and its length at 12. So 12 + 16 is the
  // second entry's id.
  EXPECT_NE(broken([](auto& b) { b[8] = 0xFF; b[9] = 0xFF; }).find("does not fit"), std::string::npos);
  // First entry's text offset far past the end.
  EXPECT_NE(broken([](auto& b) { b[12 + 8 + 3] = 0x7F; }).find("outside the file"), std::string::npos);
  // Text length running past the end.
  EXPECT_NE(broken([](auto& b) { b[12 + 12 + 2] = 0x01; }).find("outside the file"), std::string::npos);
  // Second entry's id made smaller than the first's.
  EXPECT_NE(broken([](auto& b) { b[12 + 16] = 0; b[12 + 16 + 4] = 0; b[12 + 16 + 5] = 0; }).find("not sorted"),
            std::string::npos);
  // Ten bytes end inside the 12-byte header.
  EXPECT_FALSE(MessageTable::Parse(std::span<const std::uint8_t>(bytes.data(), 10)));
}

namespace {

class MessageModuleTest : public qk::text::testing::TextMember {
 protected:
  void SetUp() override {
    TextMember::SetUp();
    text::SetProgramFolderForSearch(Scratch() / "programdir");
    fs::create_directories(Scratch() / "programdir");
  }
  // The search folder is not part of the fixture object, so it is reset here; otherwise the next
  // test would search a folder of this one.
  void TearDown() override {
    text::SetProgramFolderForSearch({});
    TextMember::TearDown();
  }
  // Writes a module from source text at a host path.
  void WriteModule(const fs::path& host, const char* source) {
    fs::create_directories(host.parent_path());
    auto t = MessageTable::ParseSource(source);
    // A failed assertion leaves just this helper. The calling test goes on and then fails at its
    // load.
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->WriteFile(host));
  }
  // Writes to the current member's registry. A second call opens the same key and replaces the
  // value, which the search test relies on.
  void SetProgramLocation(const std::string& folder) {
    auto hklm = registry::Key::OpenRoot(registry::Root::LocalMachine);
    registry::Key key;
    ASSERT_EQ(hklm.Create("Software\\Varko\\Pelmor\\Configuration\\Utilities", key), 0u);
    ASSERT_EQ(key.SetString("ProgramLocation", folder), 0u);
  }
};

}  // namespace

TEST_F(MessageModuleTest, LoadsByWindowsPathAndFormats) {
  WriteModule(CDrive() / "Mods" / "events.dll",
              "1=Service %1 started with %2!d! threads.\n"
              "2=A long line of text that wraps somewhere\n"
              "3=Only in the module\n");
  HMODULE m = LoadLibraryExA("c:\\MODS\\Events.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr) << GetLastError();
  // An aligned address has a clear low bit, so a handle with it set cannot be mistaken for one.
  EXPECT_TRUE(reinterpret_cast<std::uintptr_t>(m) & 1);
  EXPECT_TRUE(text::IsMessageModuleHandle(m));

  auto args = Inserts({"Spooler", 4});
  char buf[128];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, m, 1, 0, buf, sizeof buf,
                           args);
  EXPECT_EQ(std::string(buf, n), "Service Spooler started with 4 threads.\r\n");
  // "A long line of text" is 19 characters and the next word does not fit in 20. "that wraps
  // somewhere" is exactly 20, so the blank made from the text's own line end falls at the width
  // and becomes a break too.
  n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | 20, m, 2, 0, buf, sizeof buf);
  // The line break at the width replaces the blank there.
  EXPECT_EQ(std::string(buf, n), "A long line of text\r\nthat wraps somewhere\r\n");
  n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, m,
                     1, 0, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "Service %1 started with %2!d! threads. ");

  // Not in the module: the system's text when asked for, else 317.
  n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, m, 5, 0, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "Access is denied.\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, m, 5, 0, buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  char16_t wbuf[64];
  n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, m, 3, 0, wbuf, 64);
  EXPECT_EQ(std::u16string(wbuf, n), u"Only in the module\r\n");

  // A second load shares the module; it goes with the last free.
  EXPECT_EQ(LoadLibraryExA("C:\\Mods\\events", nullptr, LOAD_LIBRARY_AS_DATAFILE), m);
  EXPECT_TRUE(text::FreeMessageModule(m));
  // One of the two loads is still held, so the text can still be read.
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, m, 3, 0, buf, sizeof buf), 0u);
  EXPECT_TRUE(text::FreeMessageModule(m));
  EXPECT_FALSE(text::FreeMessageModule(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, m, 3, 0, buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(FreeLibrary(process::ProgramModule()));  // the program stays
  // A new load after the unload is a new handle.
  HMODULE again = LoadLibraryExA("C:\\Mods\\events.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(again, nullptr);
  // The freed handle's value is not handed out again, so a caller still holding m cannot reach the
  // newly loaded module.
  EXPECT_NE(again, m);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_FALSE(text::IsMessageModuleHandle(again));
}

TEST_F(MessageModuleTest, SearchesProgramLocationThenProgramFolder) {
  // Two modules share one name but differ in text, so the text shows which folder was used.
  WriteModule(Scratch() / "programdir" / "common.dll", "1=from the program folder\n");
  WriteModule(CDrive() / "Pelmor" / "Tools" / "common.dll", "1=from ProgramLocation\n");
  SetProgramLocation("C:\\Pelmor\\Tools\\");
  char buf[64];
  HMODULE m = LoadLibraryExA("common.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, m, 1, 0, buf, sizeof buf);
  EXPECT_STREQ(buf, "from ProgramLocation\r\n");
  text::FreeMessageModule(m);

  // This folder does not exist, so the search goes on to the program folder.
  SetProgramLocation("C:\\Elsewhere");
  m = LoadLibraryExA("COMMON.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, m, 1, 0, buf, sizeof buf);
  EXPECT_STREQ(buf, "from the program folder\r\n");
  text::FreeMessageModule(m);
}

TEST_F(MessageModuleTest, LoadFailures) {
  fs::create_directories(CDrive() / "Mods");
  // The file exists and can be read but holds no table, so the error is a bad format and not a
  // missing module.
  std::ofstream(CDrive() / "Mods" / "junk.dll") << "MZ not a message table";
  struct Case {
    const char* name;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"C:\\Mods\\absent.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_MOD_NOT_FOUND},
      {"absent.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_MOD_NOT_FOUND},
      {"C:\\Mods\\junk.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      // Without the data-file flag it is a code library: this file is none.
      {"C:\\Mods\\junk.dll", 0, ERROR_BAD_EXE_FORMAT},
      {"C:\\Mods\\junk.dll", DONT_RESOLVE_DLL_REFERENCES, ERROR_INVALID_PARAMETER},
      {":\\Mods\\x.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_INVALID_NAME},
      {"", LOAD_LIBRARY_AS_DATAFILE, ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA(c.name, nullptr, c.flags), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The path with an empty drive letter must not have made a folder on the host.
  EXPECT_FALSE(fs::exists(root / "drives" / ":"));
  EXPECT_EQ(text::ModuleTable(reinterpret_cast<HMODULE>(0x12345)), nullptr);
}
