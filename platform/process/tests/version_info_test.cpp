/*
 * Writes small text files in place of a program and reads version values from them through the
 * three Win32 version calls. Query follows the order a program uses: ask for the size, allocate
 * that much, fill the block, then look up one value in it. The cases cover line ends, sections,
 * letter case and failures. A last test checks the user language taken from the machine settings.
 */
#include "platform/process/version_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/identity.h"
#include "platform/base/testing/temp_machine.h"

using namespace qk;
namespace fs = std::filesystem;

namespace {

class VersionInfo : public ::testing::Test {
 protected:
  void SetUp() override { Fresh({}); }
  void Fresh(machine::MachineSettings settings) {
    m_tmp = std::make_unique<testkit::TempDir>("qk-version");
    testkit::UseFreshMachine(m_tmp->Path(), settings);
  }
  // Opening the file truncates it, so each case sees only its own text, and binary mode keeps
  // "\r\n" as written. The queries spell the path in other letter case on purpose.
  void Install(const std::string& text) {
    const fs::path folder = *machine::Machine::Current().DriveFolder('C') / "Client";
    fs::create_directories(folder);
    std::ofstream(folder / "msimn.exe", std::ios::binary) << text;
  }
  // The value, or the error of the step that failed.
  static std::optional<std::string> Query(const char* subBlock, DWORD* error = nullptr) {
    // Any value but zero will do: the check below then proves that the call wrote the handle.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA("C:\\client\\MSIMN.EXE", &handle);
    // Read straight after the size call, before anything else can change it; a failure in a later
    // step leaves this value in place.
    if (error) *error = GetLastError();
    if (!size) return std::nullopt;
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA("C:\\Client\\msimn.exe", handle, size, block.data())) return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), subBlock, &value, &length)) return std::nullopt;
    const std::string text(static_cast<const char*>(value));
    // The length counts the closing NUL, so "5.0" gives 4 and an empty value gives 1.
    EXPECT_EQ(length, text.size() + 1);
    return text;
  }
  std::unique_ptr<testkit::TempDir> m_tmp;
};

}  // namespace

TEST_F(VersionInfo, TextFormsAnswerTheirSectionsInEitherLineEnd) {
  // Besides plain lookups these cover a last line without a line end, a value before any section,
  // which is dropped, and an empty value, which is found and differs from a missing one.
  // "FileVersio" shows that a prefix of a key doesn't match.
  struct Case {
    const char* text;
    const char* query;
    std::optional<std::string> value;
  } cases[] = {
      {"VERSIONINFO\n[040904B0]\nFileVersion=4.72.3110.1\n", "\\StringFileInfo\\040904B0\\FileVersion",
       "4.72.3110.1"},
      {"VERSIONINFO\r\n[040904B0]\r\nFileVersion = 5.0\r\nProductName=Client\r\n",
       "\\stringfileinfo\\040904b0\\fileversion", "5.0"},
      {"VERSIONINFO\r\n[040904B0]\r\nProductName=Client", "\\StringFileInfo\\040904B0\\ProductName", "Client"},
      {"VERSIONINFO\n[041104B0]\nFileVersion=4.72.3110.1\n", "\\StringFileInfo\\040904B0\\FileVersion",
       std::nullopt},
      {"VERSIONINFO\n[041104B0]\nFileVersion=4.72\n[040904B0]\nFileVersion=4.71\n",
       "\\StringFileInfo\\041104B0\\FileVersion", "4.72"},
      {"VERSIONINFO\nFileVersion=4.72\n", "\\StringFileInfo\\040904B0\\FileVersion", std::nullopt},
      {"VERSIONINFO\n[040904B0]\nFileVersion=\n", "\\StringFileInfo\\040904B0\\FileVersion", ""},
      {"VERSIONINFO\n[040904B0]\nFileVersion=4\n", "\\StringFileInfo\\040904B0\\FileVersio", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Install(c.text);
    EXPECT_EQ(Query(c.query), c.value);
  }
}

TEST_F(VersionInfo, AMissingFileOrOneWithoutVersionTextFails) {
  DWORD error = 0;
  EXPECT_EQ(Query("\\StringFileInfo\\040904B0\\FileVersion", &error), std::nullopt);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The marker must be the very first line: in the third text it comes second, and the file counts
  // as having no version data.
  for (const char* text : {"", "MZ\x90\x00 an image", "versioninfo but not first\nVERSIONINFO\n"}) {
    Install(text);
    EXPECT_EQ(Query("\\StringFileInfo\\040904B0\\FileVersion", &error), std::nullopt);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND)) << text;
  }
  Install("VERSIONINFO\n[040904B0]\nFileVersion=4.72.3110.1\n");
  const DWORD size = GetFileVersionInfoSizeA("C:\\Client\\msimn.exe", nullptr);
  ASSERT_GT(size, 0u);
  // One byte short is enough to be refused, so a block is never delivered in part.
  std::vector<BYTE> small(size - 1);
  EXPECT_FALSE(GetFileVersionInfoA("C:\\Client\\msimn.exe", 0, size - 1, small.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(VersionInfo, TheUserLanguageComesFromTheMemberOrIsUsEnglish) {
  // The setting is read as hexadecimal, with or without "0x". "12345" is 0x12345, which doesn't
  // fit the 16 bits of a WORD, so it falls back to 0x0409 like an empty or unreadable setting.
  struct Case {
    const char* setting;
    WORD id;
  } cases[] = {{nullptr, 0x0409}, {"0411", 0x0411}, {"0x0407", 0x0407}, {"", 0x0409}, {"nonsense", 0x0409},
               {"12345", 0x0409}};
  for (const auto& c : cases) {
    machine::MachineSettings s;
    if (c.setting) s.extra["machine"] = {{"UserLanguage", c.setting}};
    Fresh(s);
    EXPECT_EQ(GetUserDefaultLangID(), c.id) << (c.setting ? c.setting : "(none)");
  }
}
