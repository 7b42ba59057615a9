// The event logger stand-in, fed raw records; the event file is read back
// with a walk written from the file layout alone.
#include "outside/qkuso/qkuso_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/devices/devices.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace qk::qkuso {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Copying through memcpy lets a word be read at offsets with no alignment promise. Nothing checks
// the range here, so a caller must know that at + 4 lies inside b. The value comes out in host
// byte order, which matches the file only on a little-endian machine.
DWORD Get32(const Bytes& b, size_t at) {
  DWORD v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Put32(Bytes& b, size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); }

// A device record: the fixed part, "SRC\0MEMBER\0", one insert of `fill`
// bytes plus NUL, padding and the trailing length. tag goes into EventID.
Bytes MakeRecord(DWORD tag, size_t fill) {
  // The explicit length 11 keeps both NULs; built from the literal alone, the string would stop
  // after SRC.
  const std::string names("SRC\0MEMBER\0", 11);
  const size_t strings = 56 + names.size();
  const size_t dataOffset = strings + fill + 1;
  // Rounds the end of the insert up to a whole word and adds the trailing length word. With fill
  // 20 the insert starts at 67, dataOffset is 88 and len is 92; with fill 0 they are 67, 68 and
  // 72.
  const size_t len = (dataOffset + 3) / 4 * 4 + 4;
  // Sized once: no growing insert into the fixed part.
  Bytes r(len, 0);
  std::copy(names.begin(), names.end(), r.begin() + 56);
  // The letter follows the tag, so neighbouring records differ in their text as well as in
  // EventID, and a mixed-up survivor shows in a byte comparison.
  std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(strings), fill, static_cast<unsigned char>('a' + tag % 26));
  Put32(r, 0, static_cast<DWORD>(len));
  Put32(r, 12, 1234567);  // time generated
  Put32(r, 20, tag);
  r[24] = 4;
  r[26] = 1;
  Put32(r, 36, static_cast<DWORD>(strings));
  // The data length at 48 and the SID length at 40 stay 0. An empty data part may start right at
  // the trailing word, so dataOffset 88 in a 92-byte record still passes CheckEventRecord.
  Put32(r, 52, static_cast<DWORD>(dataOffset));
  Put32(r, len - 4, static_cast<DWORD>(len));
  return r;
}

// What a reader makes of the event file: the header checks, the oldest
// record found backwards from the next write, then the records oldest first.
struct Listing {
  // Empty after a successful walk, even one that finds no records; tests check it before they
  // trust the record list.
  std::string error;
  DWORD system = 0;
  std::vector<Bytes> records;
};

Listing Fail(const char* why) {
  Listing l;
  l.error = why;
  return l;
}

Listing ReadEventFile(const fs::path& path) {
  Listing out;
  std::ifstream in(path, std::ios::binary);
  Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Must come before the header words are read, since Get32 has no range check of its own.
  if (f.size() < 64) return Fail("short");
  if (Get32(f, 0) != 64 || Get32(f, 4) != 0x64707670 || Get32(f, 8) != 3) return Fail("header");
  if (Get32(f, 32) & 1) return Fail("flags");
  out.system = Get32(f, 12);
  const size_t begin = 64, ringEnd = Get32(f, 20), high = Get32(f, 28), nextWrite = Get32(f, 24);
  if (ringEnd < 64 || ringEnd > f.size() || high < 64 || high > ringEnd) return Fail("bounds");
  // After the bounds checks this equals the high water. The ring below is therefore only the used
  // part until the file has filled up, and the full ring from then on.
  const size_t end = std::min({high, ringEnd, f.size()});
  if (nextWrite < begin || nextWrite > end) return Fail("next write");
  const size_t ring = end - begin;
  auto word = [&](size_t p) { return Get32(f, p); };
  // p - n within the ring, wrapping at its start.
  auto back = [&](size_t p, size_t n) { return p - begin >= n ? p - n : p + ring - n; };

  // Until the ring has filled, nothing was overwritten and the first record still sits at the ring
  // start.
  size_t oldest = begin;
  // Also true when the records have just filled the ring exactly and none is lost yet; the walk
  // then goes back to the ring start.
  if (high >= ringEnd) {
    // Back through the trailing length words until the lengths pass the
    // ring's size or a record is damaged; the last record reached is oldest.
    size_t at = nextWrite, sum = 0;
    bool found = false;
    for (size_t steps = 0; steps < ring / 60 + 2; ++steps) {
      size_t lenAt = back(at, 4);
      DWORD len = word(lenAt);
      // A dropped record has 0 as its trailing length, so the walk stops here and the record after
      // it counts as oldest.
      if (len < 60 || len > ring) break;
      sum += len;
      // Remains of an overwritten record can still carry a believable trailing length. In a
      // 700-byte ring with 624 bytes of live records, a leftover 472 brings the sum to 1096, so it
      // is not taken for a record.
      if (sum > ring) break;
      size_t start = back(at, len);
      // The leading length must agree with the trailing one before oldest moves, so a damaged
      // record leaves the last sound one as the result.
      if (word(start) != len) break;
      oldest = start;
      at = start;
      found = true;
    }
    // An oldest record that starts at the next write would make a full ring look empty. The logger
    // avoids that state by dropping one more record.
    if (!found || oldest == nextWrite) return Fail("no oldest");
  } else if (nextWrite == begin) {
    return out;  // empty
  }
  // Forwards, copying a record that crosses the ring's end.
  size_t p = oldest;
  // A record has at least 60 bytes, so no sound ring holds more than ring / 60 of them; the limit
  // ends a walk that never meets the next write.
  for (size_t steps = 0; steps < ring / 60 + 2; ++steps) {
    DWORD len = word(p);
    if (len < 60 || len > ring) return Fail("bad length");
    Bytes rec(len);
    for (size_t i = 0; i < len; ++i) rec[i] = f[begin + (p - begin + i) % ring];
    if (Get32(rec, len - 4) != len) return Fail("trailing length");
    out.records.push_back(rec);
    p = begin + (p - begin + len) % ring;
    // p wraps to begin at the end of the used part, while nextWrite may stand at end itself. With
    // four 100-byte records in a 400-byte ring, p goes 64, 164, 264, 364, 64 and nextWrite is 464,
    // so only the second test stops the walk.
    if (p == nextWrite || (nextWrite == end && p == begin)) return out;
  }
  return Fail("runaway");
}

class UsoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Member(machine::WindowsIdentity::Win95);
  }
  // Can be called again inside a test: each identity gets its own root folder, so an event file
  // made under the other one is not seen.
  void Member(machine::WindowsIdentity identity) {
    machine::MachineSettings s;
    s.identity = identity;
    s.computerName = "MEMBER1";
    m_root = m_dir / (identity == machine::WindowsIdentity::NT ? "nt" : "w95");
    testkit::UseFreshMachine(m_root, s);
  }
  // Host path of C:\Pelmor\QKUSO.evt. It has to agree with the FileName value in the registry,
  // which the fixture does not set itself.
  fs::path EventFile() const { return m_root / "drives" / "C" / "Pelmor" / "QKUSO.evt"; }
  Bytes FileBytes() const {
    std::ifstream in(EventFile(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Calls the append directly, past the device and its mutex, so the exact error code comes back
  // as the return value.
  static DWORD Send(const Bytes& r) {
    return AppendEventRecord(std::as_bytes(std::span(r.data(), r.size())));
  }
  // Declared before m_dir, which is initialised from it.
  testkit::TempDir m_tmp{"qkuso"};
  const fs::path m_dir = m_tmp.Path();
  fs::path m_root;
};

TEST_F(UsoTest, NewFileHeaderAndFilledRecord) {
  // Must be set before the first record, because the ring size is written when the file is created
  // and kept from then on.
  devices::SetStateValue("QKUSO", "RingSize", "4096");
  Bytes r = MakeRecord(7, 10);
  ASSERT_EQ(Send(r), 0u);
  ASSERT_EQ(Send(MakeRecord(8, 3)), 0u);
  Bytes f = FileBytes();
  ASSERT_GE(f.size(), 64u + r.size());
  EXPECT_EQ(Get32(f, 0), 64u);
  EXPECT_EQ(Get32(f, 4), 0x64707670u);
  EXPECT_EQ(Get32(f, 8), 3u);
  EXPECT_EQ(Get32(f, 12), 2u);  // written on the 95 identity
  EXPECT_EQ(Get32(f, 20), 64u + 4096u);
  EXPECT_EQ(Get32(f, 32), 0u);
  // The first record has 84 bytes and the second 76, so the second starts at 148 and the next
  // write is 224.
  size_t second = 64 + r.size();
  EXPECT_EQ(Get32(f, 24), second + Get32(f, second));
  EXPECT_EQ(Get32(f, 28), Get32(f, 24));
  EXPECT_EQ(f.size(), 64u + 4096u);  // the whole ring from the start
  // The logger fills the number and the time written; the rest is as sent.
  Bytes stored(f.begin() + 64, f.begin() + 64 + r.size());
  EXPECT_EQ(Get32(stored, 8), 1u);
  EXPECT_NE(Get32(stored, 16), 0u);
  // MakeRecord leaves both fields 0, so clearing them lets the whole record be compared with what
  // was sent.
  Put32(stored, 8, 0);
  Put32(stored, 16, 0);
  EXPECT_EQ(stored, r);
  EXPECT_EQ(Get32(f, second + 8), 2u);

  Listing l = ReadEventFile(EventFile());
  ASSERT_EQ(l.error, "");
  ASSERT_EQ(l.records.size(), 2u);
  EXPECT_EQ(Get32(l.records[1], 20), 8u);
}

TEST_F(UsoTest, NtMemberWritesSystemOne) {
  // The system word is written only when the file is created, so the identity has to change before
  // the first send.
  Member(machine::WindowsIdentity::NT);
  ASSERT_EQ(Send(MakeRecord(1, 1)), 0u);
  Bytes f = FileBytes();
  EXPECT_EQ(Get32(f, 12), 1u);
  EXPECT_EQ(Get32(f, 20), 64u + kDefaultRingSize);
}

TEST_F(UsoTest, MalformedRecordsAreRefusedAndNothingIsLost) {
  devices::SetStateValue("QKUSO", "RingSize", "512");
  ASSERT_EQ(Send(MakeRecord(1, 20)), 0u);
  ASSERT_EQ(Send(MakeRecord(2, 20)), 0u);
  const Bytes before = FileBytes();
  const Bytes good = MakeRecord(3, 20);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  // The good record has 92 bytes. The first nine cases fail before the event file is opened. The
  // last two are well formed and pass that check, which runs with a limit of 0xFFFFFFFF; they fail
  // only against the 512-byte ring read from the header, still before anything is written.
  const Case cases[] = {
      {"under 60", [](Bytes& r) { r.resize(56); Put32(r, 0, 56); Put32(r, 52, 56); Put32(r, 36, 56); }},
      {"not whole words", [](Bytes& r) { r.push_back(0); Put32(r, 0, static_cast<DWORD>(r.size())); }},
      {"length word differs from input", [](Bytes& r) { Put32(r, 0, static_cast<DWORD>(r.size() - 4)); }},
      {"trailing length differs", [](Bytes& r) { Put32(r, r.size() - 4, 0); }},
      {"string offset past end", [](Bytes& r) { Put32(r, 36, static_cast<DWORD>(r.size())); }},
      {"string offset inside fixed part", [](Bytes& r) { Put32(r, 36, 12); }},
      {"data past end", [](Bytes& r) { Put32(r, 48, 64); }},
      {"data length wraps", [](Bytes& r) { Put32(r, 48, 0xFFFFFFF0u); }},
      {"sid outside", [](Bytes& r) { Put32(r, 40, 8); Put32(r, 44, static_cast<DWORD>(r.size() - 4)); }},
      {"larger than the ring", [](Bytes& r) {
         r = MakeRecord(9, 600);
       }},
      {"as large as the ring", [](Bytes& r) {
         // Grows a 72-byte record to exactly 512 by padding before the trailing word, then mends
         // both lengths. A record must be smaller than the ring: one that filled it would end
         // where it began.
         r = MakeRecord(9, 0);
         size_t pad = 512 - r.size();
         r.insert(r.end() - 4, pad, 0);
         Put32(r, 0, 512);
         Put32(r, 508, 512);
       }},
  };
  for (const Case& c : cases) {
    Bytes r = good;
    c.spoil(r);
    EXPECT_EQ(Send(r), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    EXPECT_EQ(FileBytes(), before) << c.what;
  }
  ASSERT_EQ(Send(good), 0u);
  Listing l = ReadEventFile(EventFile());
  ASSERT_EQ(l.error, "");
  ASSERT_EQ(l.records.size(), 3u);
  // Number 3 shows that the refused records used up no numbers.
  EXPECT_EQ(Get32(l.records[2], 8), 3u);
}

TEST_F(UsoTest, ForeignOrDamagedFileIsLeftAlone) {
  fs::create_directories(EventFile().parent_path());
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"short", Bytes(10, 1)},
      {"other magic", Bytes(128, 0)},
      {"next write beyond high water", [] {
         Bytes b(128, 0);
         Put32(b, 0, 64); Put32(b, 4, 0x64707670); Put32(b, 8, 3); Put32(b, 12, 2);
         Put32(b, 20, 1024); Put32(b, 24, 128); Put32(b, 28, 96);
         return b;
       }()},
  };
  for (const auto& [what, content] : files) {
    {
      std::ofstream out(EventFile(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    EXPECT_EQ(Send(MakeRecord(1, 4)), static_cast<DWORD>(ERROR_INVALID_DATA)) << what;
    EXPECT_EQ(FileBytes(), content) << what;
  }
}

TEST_F(UsoTest, MissingSettingFailsAndFileNameIsFollowed) {
  auto hklm = registry::Key::OpenRoot(registry::Root::LocalMachine);
  registry::Key key;
  ASSERT_EQ(hklm.Open("Software\\Varko\\Pelmor\\Components\\EventLogging", key, registry::KEY_ALL_ACCESS), 0u);
  ASSERT_EQ(key.DeleteValue("FileName"), 0u);
  EXPECT_EQ(Send(MakeRecord(1, 4)), static_cast<DWORD>(ERROR_CANTREAD));
  // The setting is read again for each record, so the new name holds at once. Neither folder
  // exists yet: the first open fails with a missing path, the folders are made and the open is
  // repeated.
  ASSERT_EQ(key.SetString("FileName", "C:\\Logs\\Deep\\events.evt"), 0u);
  EXPECT_EQ(Send(MakeRecord(1, 4)), 0u);
  Listing l = ReadEventFile(m_root / "drives" / "C" / "Logs" / "Deep" / "events.evt");
  ASSERT_EQ(l.error, "");
  EXPECT_EQ(l.records.size(), 1u);
}

// Records of assorted lengths go round a small ring several times. After
// each one the file must list exactly the newest records that fit, oldest
// first, with rising numbers.
TEST_F(UsoTest, RingWrapsOverTheOldestRecords) {
  struct Pattern {
    const char* what;
    DWORD ring;
    std::function<size_t(int)> fill;
  };
  const Pattern patterns[] = {
      {"equal records that tile the ring", 400, [](int) { return size_t{25}; }},  // 80-byte records
      {"assorted lengths", 1000, [](int i) { return size_t(i * 37 % 150); }},
      {"long and short", 700, [](int i) { return i % 3 ? size_t{1} : size_t{400}; }},
  };
  for (const Pattern& pat : patterns) {
    SCOPED_TRACE(pat.what);
    // An existing file keeps its own ring size, so the last pattern's file has to go before the
    // new setting can count.
    fs::remove(EventFile());
    devices::SetStateValue("QKUSO", "RingSize", std::to_string(pat.ring));
    std::vector<Bytes> sent;
    size_t total = 0;
    for (int i = 0; i < 60; ++i) {
      Bytes r = MakeRecord(static_cast<DWORD>(i), pat.fill(i));
      ASSERT_EQ(Send(r), 0u) << i;
      sent.push_back(r);
      total += r.size();
      // Survivors: every record while the stream fits; else the newest
      // whose lengths add up to less than the ring.
      size_t first = 0;
      // The sum must stay below the ring size, since a full wrapped ring costs one more record.
      // Four 100-byte records fill a 400-byte ring and all remain; after the fifth only three do.
      if (total > pat.ring) {
        size_t sum = 0;
        first = sent.size();
        while (first > 0 && sum + sent[first - 1].size() < pat.ring) sum += sent[--first].size();
      }
      Listing l = ReadEventFile(EventFile());
      ASSERT_EQ(l.error, "") << "after record " << i;
      ASSERT_EQ(l.records.size(), sent.size() - first) << "after record " << i;
      for (size_t k = 0; k < l.records.size(); ++k) {
        Bytes got = l.records[k];
        // Numbers count from 1 over everything sent, so survivors keep theirs when older records
        // are overwritten.
        EXPECT_EQ(Get32(got, 8), first + k + 1);
        Put32(got, 8, 0);
        Put32(got, 16, 0);
        ASSERT_EQ(got, sent[first + k]) << "after record " << i << ", survivor " << k;
      }
      Bytes f = FileBytes();
      if (total > pat.ring) {
        EXPECT_EQ(Get32(f, 28), Get32(f, 20));
      }
      EXPECT_EQ(f.size(), 64u + pat.ring);
    }
  }
}

TEST_F(UsoTest, DeviceRequestsAndThreadsLoseNothing) {
  devices::SetStateValue("QKUSO", "RingSize", "65536");
  auto open = [] {
    return files::CreateFileA("\\\\.\\QKUSO", files::GENERIC_READ | files::GENERIC_WRITE,
                              files::FILE_SHARE_READ | files::FILE_SHARE_WRITE, nullptr, files::OPEN_EXISTING, 0);
  };
  files::HANDLE h = open();
  ASSERT_TRUE(files::IsValid(h));
  Bytes r = MakeRecord(1, 5);
  DWORD got = 7;
  EXPECT_FALSE(devices::DeviceIoControl(h, 0xFFFD2014, r.data(), static_cast<DWORD>(r.size()), nullptr, 0, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  // One byte less breaks both the whole-word rule and the match with the length word. Neither
  // failed request stores anything, so the numbers checked below still start at 1.
  r.pop_back();
  EXPECT_FALSE(devices::DeviceIoControl(h, IOCTL_QKUSO_WRITE_EVENT, r.data(), static_cast<DWORD>(r.size()), nullptr,
                                        0, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // 200 records of at most 80 bytes take no more than 16000 of the 65536 bytes, so none is
  // overwritten. kEach must stay under 1000 to keep the threads' tags apart.
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      files::HANDLE mine = open();
      for (int i = 0; i < kEach; ++i) {
        Bytes rec = MakeRecord(static_cast<DWORD>(t * 1000 + i), static_cast<size_t>(i % 7));
        // The result is not checked here; a failed request shows up as a missing record in the
        // count after the join.
        devices::DeviceIoControl(mine, IOCTL_QKUSO_WRITE_EVENT, rec.data(), static_cast<DWORD>(rec.size()),
                                 nullptr, 0, nullptr);
      }
      files::CloseHandle(mine);
    });
  for (auto& t : threads) t.join();
  files::CloseHandle(h);
  Listing l = ReadEventFile(EventFile());
  ASSERT_EQ(l.error, "");
  ASSERT_EQ(l.records.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (size_t k = 0; k < l.records.size(); ++k) {
    EXPECT_EQ(Get32(l.records[k], 8), k + 1);
    DWORD tag = Get32(l.records[k], 20);
    int t = static_cast<int>(tag / 1000);
    // Guards the index into next, and so has to stop the test rather than just record a failure.
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(static_cast<int>(tag % 1000), next[t]++);  // each thread's order kept
  }
}

TEST_F(UsoTest, UnloadedLoggerCannotBeOpened) {
  // The device is registered when the program starts, before this setting is made, so the setting
  // has to take effect at the open.
  devices::SetStateValue("QKUSO", "Loaded", "0");
  files::HANDLE h = files::CreateFileA("\\\\.\\QKUSO", files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                                       files::OPEN_EXISTING, 0);
  EXPECT_FALSE(files::IsValid(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace qk::qkuso
