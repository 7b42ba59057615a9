// The built-in "rasapi32.dll": its calls bound by name, the phone book's
// entry list with the platform's buffer rules, a member without Dial-Up
// Networking; and the system language.
#include "platform/ras/rasapi32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/identity.h"
#include "platform/base/machine.h"
#include "platform/ras/tests/member_root.h"
#include "platform/text/message_module.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::ras;

namespace {

class RasApi : public qk::ras::testing::MemberRootTest {};

TEST_F(RasApi, EntriesComeInPhoneBookOrderWithTheBufferRules) {
  RASENTRYNAME one;
  // count starts at 7 so that the 0 below must have been written by the call.
  DWORD bytes = sizeof one, count = 7;
  // No phone book: nothing, and no room needed.
  EXPECT_EQ(RasEnumEntriesA(nullptr, nullptr, &one, &bytes, &count), 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(count, 0u);

  Book("[Zeta]\r\nPhoneNumber=1\r\n[alpha]\r\nPhoneNumber=2\r\n[Net-Server]\r\n");
  struct Case {
    DWORD bytes;
    DWORD error;
  };
  // With a 4-byte DWORD a record takes 264 bytes (4 + 257, padded), so three need 792, and the
  // sizes tried are 0, 264 and 791. one can stand in for the larger buffers because the call
  // copies nothing when the size falls short.
  for (const Case c : {Case{0, 603}, Case{sizeof(RASENTRYNAME), 603}, Case{3 * sizeof(RASENTRYNAME) - 1, 603}}) {
    bytes = c.bytes;
    EXPECT_EQ(RasEnumEntriesA(nullptr, nullptr, &one, &bytes, &count), c.error) << c.bytes;
    EXPECT_EQ(bytes, 3 * sizeof(RASENTRYNAME)) << c.bytes;
    EXPECT_EQ(count, 3u);
  }
  std::vector<RASENTRYNAME> all(3);
  bytes = static_cast<DWORD>(all.size() * sizeof(RASENTRYNAME));
  ASSERT_EQ(RasEnumEntriesA(nullptr, nullptr, all.data(), &bytes, &count), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(all[0].szEntryName, "Zeta");
  EXPECT_STREQ(all[1].szEntryName, "alpha");
  EXPECT_STREQ(all[2].szEntryName, "Net-Server");
  EXPECT_EQ(all[2].dwSize, sizeof(RASENTRYNAME));

  // bytes still holds the full size from the call before, so the first record counts as present
  // and its dwSize is checked.
  all[0].dwSize = 12;
  EXPECT_EQ(RasEnumEntriesA(nullptr, nullptr, all.data(), &bytes, &count), 632u);
  EXPECT_EQ(RasEnumEntriesA(nullptr, nullptr, all.data(), nullptr, &count), 87u);
  EXPECT_EQ(RasEnumEntriesA("x", nullptr, all.data(), &bytes, &count), 87u);
}

TEST_F(RasApi, TheLibraryIsBuiltInUnlessTheMemberLacksDialUpNetworking) {
  // The library is found without its extension and in another case.
  HMODULE module = LoadLibraryA("RasApi32");
  ASSERT_NE(module, nullptr);
  for (const char* name : {"RasDialA", "RasGetErrorStringA", "RasHangUpA", "RasGetConnectStatusA", "RasEnumEntriesA",
                           "RasEnumConnectionsA", "RasGetEntryDialParamsA"})
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  using EnumEntries = DWORD (*)(const char*, const char*, RASENTRYNAME*, DWORD*, DWORD*);
  // GetProcAddress gives an untyped address, so nothing checks this signature; it has to match
  // RasEnumEntriesA exactly.
  auto enumEntries = reinterpret_cast<EnumEntries>(reinterpret_cast<void*>(GetProcAddress(module, "RasEnumEntriesA")));
  Book("[Net-Server]\r\n");
  RASENTRYNAME entry;
  DWORD bytes = sizeof entry, count = 0;
  EXPECT_EQ(enumEntries(nullptr, nullptr, &entry, &bytes, &count), 0u);
  EXPECT_STREQ(entry.szEntryName, "Net-Server");
  // Only names in the export table resolve, and RasDialW is not in it; 127 is the error for a
  // procedure not found.
  EXPECT_EQ(GetProcAddress(module, "RasDialW"), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  EXPECT_TRUE(FreeLibrary(module));

  // Writes machine.ini again and makes the member current, so the same process now runs for a
  // member without the library.
  Use({{"absent", {{"rasapi32.dll", "1"}}}});
  EXPECT_EQ(LoadLibraryA("rasapi32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
}

TEST_F(RasApi, SystemLanguageComesFromTheMachine) {
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
  // The text is read as hexadecimal, with or without 0x. "zz" is no number and 0 is not accepted,
  // so both fall back to 0x0409, the value without a setting.
  for (const auto& [text, id] : std::vector<std::pair<std::string, WORD>>{
           {"0411", 0x0411}, {"0x0411", 0x0411}, {"zz", 0x0409}, {"0", 0x0409}}) {
    Use({{"machine", {{"SystemLanguage", text}}}});
    EXPECT_EQ(GetSystemDefaultLangID(), id) << text;
  }
}

}  // namespace
