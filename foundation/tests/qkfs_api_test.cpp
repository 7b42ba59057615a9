// The driver request functions, checked by the request blocks they send as
// the device transcript records them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/QkfsApi.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"

namespace qk::foundation {
namespace {

namespace fs = std::filesystem;

// One request line taken apart. Word 1 of in is the operation and word 3+n is parameter pn, so p0
// is in[3] and p3 is in[6]. A buffer is filed under the index of the word it belongs to, so
// sent[4] holds what p1 carried.
struct Sent {
  std::vector<DWORD> in, out;
  std::map<int, std::string> sent, returned;  // word index -> hex bytes
  bool failed = false;
};

// Gives each UTF-16 unit as four hex digits, low byte first, to match the buffers in the
// transcript: 'P' (0x50) becomes "5000". No terminator is added, so a test that expects one must
// put it in the argument.
std::string HexOfUtf16(std::u16string_view s) {
  std::string out;
  char b[8];
  for (char16_t c : s) {
    std::snprintf(b, sizeof b, "%02x%02x", c & 0xFF, c >> 8);
    out += b;
  }
  return out;
}

// Every test starts on a new Windows 95 machine in its own temporary folder. A test may call Use
// again to go on under another identity, which starts from a new folder and leaves the earlier one
// for TearDown to delete.
class QkfsApiTest : public ::testing::Test {
 protected:
  void SetUp() override { Use(machine::WindowsIdentity::Win95); }
  void TearDown() override {
    devices::FlushTranscript();  // nothing pending for a removed member
    for (auto& d : m_dirs) fs::remove_all(d);
  }
  void Use(machine::WindowsIdentity id) {
    std::string tmpl = (fs::temp_directory_path() / "qkfsapi-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so tmpl holds the real path from here on. The
    // ASSERT macros only compile in a function returning void, so Use has to stay one.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dirs.push_back(tmpl);
    machine::MachineSettings s;
    s.identity = id;
    machine::CreateMachineRoot(tmpl, s);
    machine::Machine::Use(tmpl);
  }

  // The last request in the transcript.
  static Sent Last() {
    // Requests may still be waiting to be written, so they are flushed before the file is read;
    // otherwise an older request could be taken for the last one.
    devices::FlushTranscript();
    std::ifstream in(devices::TranscriptPath());
    std::string line, last;
    while (std::getline(in, line))
      if (line.rfind("request QKFSIFS", 0) == 0) last = line;
    Sent s;
    std::istringstream words(last);
    std::string tok;
    // The list that bare words go to. It is null until "in=" or "out=" appears, so the leading
    // "request QKFSIFS" is dropped, and any other key ends the list. For example "in=100 2 3"
    // gives in = {0x100, 2, 3}.
    std::vector<DWORD>* target = nullptr;
    while (words >> tok) {
      auto eq = tok.find('=');
      if (eq == std::string::npos) {
        if (tok == "failed") s.failed = true;
        if (target) target->push_back(static_cast<DWORD>(std::stoul(tok, nullptr, 16)));
        continue;
      }
      std::string key = tok.substr(0, eq), value = tok.substr(eq + 1);
      target = nullptr;
      if (key == "in" || key == "out") {
        target = key == "in" ? &s.in : &s.out;
        target->push_back(static_cast<DWORD>(std::stoul(value, nullptr, 16)));
      } else if (key.rfind("buf", 0) == 0) {
        // The key has the form buf4.sent: the digits between "buf" and the dot are the word index,
        // and the part after the dot picks the map.
        auto dot = key.find('.');
        int index = std::stoi(key.substr(3, dot - 3));
        (key.substr(dot + 1) == "sent" ? s.sent : s.returned)[index] = value;
      } else if (key == "failed") {
        s.failed = true;
      }
    }
    return s;
  }
  std::vector<std::string> m_dirs;
};

TEST_F(QkfsApiTest, DriverAbsentLeavesOutputsUntouchedThenWorksOnceLoaded) {
  devices::SetStateValue("QKFSIFS", "Loaded", "0");
  // 77 is a marker that no call here should overwrite; the checks after the loop show that a
  // refused call leaves its outputs alone.
  DWORD id = 77, needed = 77, mode = 77, flag = 77;
  char16_t wname[21] = u"untouched";
  char name[20] = "untouched";
  QKFS_FILESET_ATTRIBUTE rec = {};
  rec.FilesetId = 77;
  unsigned char sd[8] = {};
  const DWORD statuses[] = {
      QkfsApiCreateFilesetA("SET", &id, 0, nullptr, 0),
      QkfsApiGetFilesetIdA("PELMOR", &id),
      QkfsApiGetFilesetAttribute(1, &rec),
      QkfsApiQuerySecurityA("P:\\x", 4, sd, sizeof sd, &needed, &mode),
      QkfsApiGetCurrentUser(&id, wname, &flag),
      QkfsApiGetCurrentUserA(&id, name, &flag),
      QkfsApiUserRequestA(2, nullptr, 0, 0),
      QkfsApiAccessFileA("P:\\Varko System\\proxyfile.txt", 1),
      QkfsApiWaitTilDriveReady(0),
      QkfsApiOperation11(),
  };
  for (DWORD st : statuses) EXPECT_EQ(st, QKFS_CANNOT_CALL_IFS);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(needed, 77u);
  EXPECT_EQ(mode, 77u);
  EXPECT_EQ(flag, 77u);
  EXPECT_EQ(rec.FilesetId, 77u);
  EXPECT_EQ(std::u16string(wname), u"untouched");
  EXPECT_STREQ(name, "untouched");

  devices::SetStateValue("QKFSIFS", "Loaded", "1");
  EXPECT_EQ(QkfsApiGetFilesetIdA("PELMOR", &id), 0u);
  EXPECT_EQ(id, 1u);
  Sent s = Last();
  // Stops the test before the indexing below if the request does not have its full 15 words.
  ASSERT_EQ(s.in.size(), 15u);
  EXPECT_EQ(s.in[0], 0x100u);
  EXPECT_EQ(s.in[1], QKFS_OP_GET_FILESET_ID);
  // p1 is the counted name: length 12 bytes, then "PELMOR".
  EXPECT_EQ(s.sent[4], "0c00" + HexOfUtf16(u"PELMOR"));
  // The driver answers in the same parameter slot p0, and this is the value the wrapper handed out
  // as id.
  EXPECT_EQ(s.out[3], 1u);
}

TEST_F(QkfsApiTest, AccessFileSendsThePathWithoutItsDrive) {
  // On 95 the full path cannot be made: the path as given, without "P:".
  ASSERT_EQ(QkfsApiAccessFileA("P:\\Varko System\\proxyfile.txt", 1), 0u);
  Sent s = Last();
  EXPECT_EQ(s.in[1], QKFS_OP_ACCESS_FILE);
  // The length is in bytes without a terminator: 27 characters at 2 bytes each make 54.
  EXPECT_EQ(s.in[4], 54u);
  EXPECT_EQ(s.in[5], 1u);
  EXPECT_EQ(s.sent[3], HexOfUtf16(u"\\Varko System\\proxyfile.txt"));
  // The driver's state keeps the path in capitals, with the second argument as its value.
  EXPECT_EQ(devices::StateValue("QKFSIFS", "Access.\\VARKO SYSTEM\\PROXYFILE.TXT"), "1");
  // A path with no drive goes unchanged.
  ASSERT_EQ(QkfsApiAccessFileA("Varko System", 0), 0u);
  s = Last();
  EXPECT_EQ(s.in[4], 24u);
  EXPECT_EQ(s.in[5], 0u);
  EXPECT_EQ(s.sent[3], HexOfUtf16(u"Varko System"));
  // On NT the path is made full first, then loses its first two characters.
  Use(machine::WindowsIdentity::NT);
  ASSERT_EQ(QkfsApiAccessFileA("p:\\Varko System\\x\\..\\proxyfile.txt", 1), 0u);
  s = Last();
  EXPECT_EQ(s.in[4], 54u);
  EXPECT_EQ(s.sent[3], HexOfUtf16(u"\\Varko System\\proxyfile.txt"));
  // A path too long for the narrow wrapper is not sent.
  EXPECT_EQ(QkfsApiAccessFileA(std::string(260, 'a').c_str(), 1), QKFS_BUFFER_OVERFLOW);
}

TEST_F(QkfsApiTest, QuerySecurityDeliversNeededSizeOnOverflow) {
  fs::create_directories(*machine::Machine::Current().DriveFolder('P') / "Users");
  unsigned char small[16];
  DWORD needed = 0, mode = 9;
  // The default grant of the 95 identity: 40 bytes in the share-level form.
  EXPECT_EQ(QkfsApiQuerySecurityA("P:\\Users", 4, small, sizeof small, &needed, &mode), QKFS_BUFFER_OVERFLOW);
  // The needed size and the mode arrive even though 40 bytes do not fit in 16, so a caller can
  // size its buffer from the failed call.
  EXPECT_EQ(needed, 40u);
  EXPECT_EQ(mode, 2u);
  Sent s = Last();
  EXPECT_EQ(s.in[1], QKFS_OP_QUERY_SECURITY);
  EXPECT_EQ(s.in[4], 4u);
  EXPECT_EQ(s.in[6], 16u);
  // On 95 the path goes as given, terminated.
  EXPECT_EQ(s.sent[3], HexOfUtf16(std::u16string(u"P:\\Users") + u'\0'));

  unsigned char sd[4] = {1, 2, 3, 4};
  ASSERT_EQ(QkfsApiSetSecurityA("P:\\Users", 4, sd, sizeof sd, 3), 0u);
  s = Last();
  EXPECT_EQ(s.in[6], 0u);  // p3 unset
  EXPECT_EQ(s.in[7], 4u);
  EXPECT_EQ(s.in[8], 3u);
  unsigned char big[64] = {};
  // The lower-case path finds the descriptor set under "P:\\Users", and the four bytes come back
  // as stored, replacing the 40-byte default.
  ASSERT_EQ(QkfsApiQuerySecurityA("p:\\users", 4, big, sizeof big, &needed, &mode), 0u);
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(mode, 3u);
  EXPECT_EQ(big[3], 4);
}

TEST_F(QkfsApiTest, RequestWordsOfTheSimpleOperations) {
  // With kind 2 the name and both numbers are dropped: their words are zero and no buffer is sent.
  // Kind 1 below passes them all on.
  ASSERT_EQ(QkfsApiUserRequest(2, u"ignored", 5, 6), 0u);
  Sent s = Last();
  EXPECT_EQ(s.in[3], 2u);
  EXPECT_EQ(s.in[4], 0u);
  EXPECT_EQ(s.in[5], 0u);
  EXPECT_EQ(s.in[6], 0u);
  EXPECT_TRUE(s.sent.empty());

  ASSERT_EQ(QkfsApiUserRequestA(1, "alice", 5, 6), 0u);
  s = Last();
  EXPECT_EQ(s.sent[4], "0a00" + HexOfUtf16(u"alice"));
  EXPECT_EQ(s.in[5], 5u);
  EXPECT_EQ(s.in[6], 6u);
  EXPECT_EQ(QkfsApiUserRequestA(1, "twenty-characters-xx", 0, 0), QKFS_BUFFER_OVERFLOW);

  unsigned char entries[72];
  // Filled with 0xFF so that the zeros seen in the request prove the wrapper clears the array
  // before sending: 72 bytes, 24 for each of the 3 entries, make 144 digits.
  std::memset(entries, 0xFF, sizeof entries);
  ASSERT_EQ(QkfsApiEnumerateFileset(0, 3, entries), 0u);
  s = Last();
  EXPECT_EQ(s.in[4], 3u);
  EXPECT_EQ(s.sent[5], std::string(144, '0'));

  DWORD id = 0;
  // With no descriptor given, the third argument chooses what is sent: 1 gives a 68-byte one, 2 a
  // 40-byte one, and 0 none, with pointer and length both zero.
  ASSERT_EQ(QkfsApiCreateFilesetA("NEWSET", &id, 1, nullptr, 0), 0u);
  EXPECT_EQ(id, 2u);
  s = Last();
  EXPECT_EQ(s.in[5], 1u);
  EXPECT_EQ(s.in[7], 68u);
  EXPECT_EQ(s.sent[6].substr(0, 8), "01000480");
  ASSERT_EQ(QkfsApiCreateFilesetA("SET2", &id, 2, nullptr, 0), 0u);
  s = Last();
  EXPECT_EQ(s.in[7], 40u);
  EXPECT_EQ(s.sent[6], "0100020100000000" "0c0000001c000200" "01090c0000000010" "0100000001020c00" "ff011f0001000000");
  ASSERT_EQ(QkfsApiCreateFilesetA("SET3", &id, 0, nullptr, 0), 0u);
  s = Last();
  EXPECT_EQ(s.in[6], 0u);
  EXPECT_EQ(s.in[7], 0u);
  EXPECT_EQ(QkfsApiCreateFilesetA("SIXTEEN-CHARSXXX", &id, 0, nullptr, 0), QKFS_BUFFER_OVERFLOW);
}

TEST_F(QkfsApiTest, CheckOperationsParameterBlocks) {
  // The script holds two steps, a message and the finish, which the GetMessage calls below use up
  // in order.
  devices::SetStateValue("QKFSIFS", "CheckScript", "msg 0xA7770040 2;finish");
  const DWORD options[5] = {9, 1, 0, 0, 0};
  ASSERT_EQ(QkfsApiChkfsStart(1, options, 7), 0u);
  Sent s = Last();
  EXPECT_EQ(s.in[1], QKFS_OP_CHKFS_START);
  EXPECT_EQ(s.in[4], 32u);
  EXPECT_EQ(s.in[5], 7u);
  // 1316 is the size of the message area. It is 0x524, hence the "24050000" that closes the
  // parameter block.
  EXPECT_EQ(s.in[6], 1316u);
  // b0 id 1, b1 0, b2 = options[1] = 1, b7 1316.
  EXPECT_EQ(s.sent[3], "01000000" "00000000" "01000000" "00000000" "00000000" "00000000" "00000000" "24050000");
  EXPECT_EQ(devices::StateValue("QKFSIFS", "LastCheckReportOnly"), "0");
  EXPECT_EQ(devices::StateValue("QKFSIFS", "LastCheckRepair"), "1");

  unsigned char msg[QKFS_CHKFS_MESSAGE_AREA] = {};
  ASSERT_EQ(QkfsApiChkfsGetMessage(1, msg), 0u);
  s = Last();
  EXPECT_EQ(s.in[6], 1316u);
  EXPECT_EQ(s.sent[3], "01000000" "00000000" "01000000" "01000000" "01000000" "00000000" "00000000" "24050000");
  DWORD msgId;
  // Copied out because msg is a plain byte array with no promise of DWORD alignment.
  std::memcpy(&msgId, msg, 4);
  EXPECT_EQ(msgId, 0xA7770040u);
  EXPECT_EQ(msg[8], 2);
  ASSERT_EQ(QkfsApiChkfsGetMessage(1, msg), 0u);
  std::memcpy(&msgId, msg, 4);
  EXPECT_EQ(msgId, QKFS_CHKFS_FINISHED);
  // Delivering the finish ends the check, so a further call finds nothing active, while the
  // statistics can still be read.
  EXPECT_EQ(QkfsApiChkfsGetMessage(1, msg), QKFS_NOT_ACTIVE);

  DWORD stats[5] = {};
  ASSERT_EQ(QkfsApiChkfsGetStatInfo(1, stats), 0u);
  EXPECT_EQ(Last().in[6], 20u);
  EXPECT_EQ(QkfsApiChkfsAbort(1), QKFS_NOT_ACTIVE);
  // The refused abort was still sent to the driver, so it is the last request, with no output
  // buffer or size.
  s = Last();
  EXPECT_EQ(s.in[5], 0u);
  EXPECT_EQ(s.in[6], 0u);
}

TEST_F(QkfsApiTest, NamesComingBackMustFitTheNarrowBuffers) {
  char name[20] = "untouched";
  DWORD id = 0, flag = 9;
  // 19 characters plus the terminator exactly fill the 20-byte buffer; the 20-character name
  // further down is one too long.
  devices::SetStateValue("QKFSIFS", "CurrentUser", "nineteen-characters");
  devices::SetStateValue("QKFSIFS", "CurrentUserFlag", "5");
  ASSERT_EQ(QkfsApiGetCurrentUserA(&id, name, &flag), 0u);
  EXPECT_STREQ(name, "nineteen-characters");
  // The stored 5 is handed out as 1.
  EXPECT_EQ(flag, 1u);
  devices::SetStateValue("QKFSIFS", "CurrentUser", "twenty-characters-xx");
  std::strcpy(name, "untouched");
  id = 42;
  EXPECT_EQ(QkfsApiGetCurrentUserA(&id, name, &flag), QKFS_BUFFER_OVERFLOW);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(id, 42u);
  // The wide call has room for 20 characters and a terminator, so it delivers the name that the
  // narrow one refused.
  char16_t wname[21];
  ASSERT_EQ(QkfsApiGetCurrentUser(&id, wname, &flag), 0u);
  EXPECT_EQ(std::u16string(wname), u"twenty-characters-xx");

  char fileset[16], path[260];
  ASSERT_EQ(QkfsApiQueryDriveLetterA('P', fileset, path), 0u);
  EXPECT_STREQ(fileset, "PELMOR");
  EXPECT_STREQ(path, "\\");
  devices::SetStateValue("QKFSIFS", "FilesetName", "SIXTEEN-CHARSXXX");
  std::strcpy(fileset, "untouched");
  EXPECT_EQ(QkfsApiQueryDriveLetterA('P', fileset, path), QKFS_BUFFER_OVERFLOW);
  EXPECT_STREQ(fileset, "untouched");
  // Only the top two bits are checked, which are both set in an NTSTATUS of error severity; Q has
  // not been assigned here.
  EXPECT_EQ(QkfsApiQueryDriveLetterA('Q', fileset, path) >> 30, 3u);

  QkfsFilesetAttribute attr = {};
  ASSERT_EQ(QkfsApiGetFilesetAttributeA(1, &attr), 0u);
  EXPECT_EQ(attr.NameLength, 16u);
  // All 16 characters are name with no room assumed for a terminator, so the string is built from
  // its length.
  EXPECT_EQ(std::string(attr.Name, 16), "SIXTEEN-CHARSXXX");
  EXPECT_EQ(attr.Permissions, 2u);
}

TEST_F(QkfsApiTest, RemovingADriveLetterAlsoRemovesItsDosName) {
  char dos[3], target[32];
  QkfsApiBuildDeviceName('P', dos, target);
  EXPECT_STREQ(dos, "P:");
  EXPECT_STREQ(target, "\\Device\\QKFSIFS\\P:");
  // On 95 the driver's answer is 0 but there is no DOS name to remove.
  EXPECT_EQ(QkfsApiRemoveDriveLetter('P', 0), ERROR_CALL_NOT_IMPLEMENTED);
  Use(machine::WindowsIdentity::NT);
  // The raw flag stores the target exactly as written. The name is put in place first so that its
  // removal can be seen at the end.
  ASSERT_TRUE(devices::DefineDosDeviceA(devices::DDD_RAW_TARGET_PATH, "Q:", "\\Device\\QKFSIFS\\Q:"));
  ASSERT_EQ(QkfsApiAssignDriveLetterA('Q', "PELMOR", "\\"), 0u);
  EXPECT_EQ(QkfsApiRemoveDriveLetter('Q', 0), 0u);
  EXPECT_FALSE(devices::DosDeviceTarget("Q:"));
}

TEST_F(QkfsApiTest, WaitTilDriveReadyAndNoOps) {
  EXPECT_EQ(QkfsApiWaitTilDriveReady(1000), 0u);
  EXPECT_EQ(Last().in[3], 1000u);
  // With the drive unmounted the wait fails, yet the two no-ops below still return 0.
  devices::SetStateValue("QKFSIFS", "Mounted", "0");
  EXPECT_NE(QkfsApiWaitTilDriveReady(0), 0u);
  EXPECT_EQ(QkfsApiNoOp1(1, 2), 0u);
  EXPECT_EQ(QkfsApiNoOp2(1, 2), 0u);
}

}  // namespace
}  // namespace qk::foundation
