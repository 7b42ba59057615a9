/*
 * Plays the file system's request device in process. A request is a 60-byte block with an
 * operation number, a status and parameter words; QkfsDevice picks the handler by number, and
 * words that stand for pointers are turned into buffers with ResolveBuffer. Most answers come from
 * named state values with defaults, which handlers also write, so one request can change what a
 * later one sees; security descriptors are kept in extended attributes of the host files instead.
 * A check runs on the thread that starts it, while other threads fetch its messages and counters
 * or abort it through state shared under a mutex. Linking the code registers the devices during
 * static initialization.
 */
#include "outside/qkfs/qkfs_driver.h"

#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/files/files.h"
#include "platform/sync/clock.h"

namespace qk::qkfs {

namespace {

using devices::ResolveBuffer;
using devices::SetStateValue;
using devices::StateValue;
constexpr std::string_view kDev = "QKFSIFS";

// Base 0 lets a setting be written in decimal, as 0x hex or with a leading 0 in octal: "0x10"
// gives 16 and "010" gives 8. Text after the digits is ignored, and text without a leading number
// gives the fallback.
DWORD Number(const std::string& s, DWORD fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  return end == s.c_str() ? fallback : static_cast<DWORD>(v);
}

DWORD StateNumber(std::string_view key, DWORD fallback) { return Number(StateValue(kDev, key), fallback); }

// Maps a character to a single byte, not to UTF-8; from 0x100 upward it becomes '?'. Wide reverses
// this for the characters below 0x100.
std::string Narrow(std::u16string_view w) {
  std::string out;
  for (char16_t c : w) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}
std::u16string Wide(std::string_view s) {
  std::u16string out;
  // The loop variable is unsigned so that a byte such as 0xE9 becomes U+00E9; a signed char would
  // be extended to 0xFFE9.
  for (unsigned char c : s) out += static_cast<char16_t>(c);
  return out;
}

std::vector<std::byte> BytesOf(const std::string& hex) {
  std::vector<std::byte> out;
  // Takes two digits a byte, so "0100" gives the bytes 01 and 00; an odd digit at the end is
  // dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::byte>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

// The helpers below copy with memcpy because offsets in the records need not be aligned. A write
// that would pass the end is dropped, and a read that would do so gives 0.
void Put16(std::span<std::byte> b, size_t at, WORD v) {
  if (at + 2 <= b.size()) std::memcpy(b.data() + at, &v, 2);
}
void Put32(std::span<std::byte> b, size_t at, DWORD v) {
  if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
}
DWORD Get32(std::span<const std::byte> b, size_t at) {
  DWORD v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
WORD Get16(std::span<const std::byte> b, size_t at) {
  WORD v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

// A counted UTF-16 name: u16 byte length, then the characters.
std::optional<std::u16string> ReadCounted(DWORD word) {
  auto b = ResolveBuffer(word);
  if (!b || b->size() < 2) return std::nullopt;
  // The count comes from the caller, so it is held to what the buffer has and rounded down to
  // whole characters. A count of 7 in a 6-byte buffer gives min(7, 4) = 4 bytes, two characters.
  size_t bytes = std::min<size_t>(Get16(*b, 0), b->size() - 2) & ~size_t(1);
  std::u16string s(bytes / 2, u'\0');
  std::memcpy(s.data(), b->data() + 2, bytes);
  return s;
}
bool WriteCounted(DWORD word, std::u16string_view s) {
  auto b = ResolveBuffer(word);
  if (!b || b->size() < 2) return false;
  // A name that doesn't fit is cut and still reported as written; false means just that there is
  // no usable buffer. With 10 bytes, a name of 6 characters keeps 4, and the count says 8. No
  // terminator is added.
  size_t bytes = std::min(s.size() * 2, (b->size() - 2) & ~size_t(1));
  Put16(*b, 0, static_cast<WORD>(bytes));
  std::memcpy(b->data() + 2, s.data(), bytes);
  return true;
}
// A NUL-terminated UTF-16 string in a buffer.
std::optional<std::u16string> ReadTerminated(DWORD word) {
  auto b = ResolveBuffer(word);
  if (!b) return std::nullopt;
  std::u16string s;
  // The end of the buffer ends the string as well, so a missing NUL is no error.
  for (size_t i = 0; i + 2 <= b->size(); i += 2) {
    char16_t c = Get16(*b, i);
    if (!c) break;
    s += c;
  }
  return s;
}
bool WriteTerminated(DWORD word, std::u16string_view s) {
  auto b = ResolveBuffer(word);
  if (!b || b->size() < 2) return false;
  // One unit is kept for the NUL: 10 bytes hold 4 characters and the terminator. The size test
  // above keeps the subtraction from going below zero.
  size_t chars = std::min(s.size(), b->size() / 2 - 1);
  std::memcpy(b->data(), s.data(), chars * 2);
  Put16(*b, chars * 2, 0);
  return true;
}

// Changes ASCII letters and leaves other bytes alone, independent of the locale. State keys built
// with it match names without regard to case.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// A check message waiting to be fetched; ChkfsMessage places the id at offset 0 and the type byte
// at offset 8 of the caller's buffer.
struct Message {
  DWORD id;
  BYTE inodeType;
};

class QkfsDevice final : public devices::Device {
 public:
  // The return value tells whether the block itself was acceptable, while the outcome of the
  // operation travels in w[2]. The words are w[1] for the operation and w[3] to w[14] for the
  // parameters, which handlers see as p[0] to p[11].
  DWORD Control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD* returned) override {
    if (code != IOCTL_QKFS_API) return ERROR_INVALID_FUNCTION;
    if (in.size() < 60 || out.size() < 60) return ERROR_INVALID_PARAMETER;
    DWORD w[15];
    std::memcpy(w, in.data(), 60);  // in and out share the system buffer
    DWORD op = w[1];
    DWORD* p = w + 3;
    // A state value such as "Status.3" set to 5 makes operation 3 answer 5 without running its
    // handler, so no state changes and the parameters return as they came.
    std::string forced = StateValue(kDev, "Status." + std::to_string(op));
    w[2] = forced.empty() ? Serve(op, p) : Number(forced, 0);
    // The whole block is copied back, which is how values that handlers store in p reach the
    // caller.
    std::memcpy(out.data(), w, 60);
    *returned = 60;
    return 0;
  }

 private:
  DWORD Serve(DWORD op, DWORD* p) {
    switch (op) {
      case 1: return CreateFileset(p);
      // These operations are accepted and have no effect.
      case 2: case 10: case 11: return 0;
      case 3: return GetAttribute(p);
      case 4: return SetAttribute(p);
      case 5: return Enumerate(p);
      case 6: return AssignLetter(p);
      case 7: return RemoveLetter(p);
      case 8: return QueryLetter(p);
      case 9: return GetFilesetId(p);
      case 14: return ChkfsStart(p);
      case 15: return ChkfsMessage(p);
      case 16: return ChkfsStats(p);
      case 17: return ChkfsAbort();
      case 20: return QuerySecurity(p);
      case 21: return SetSecurity(p);
      case 22: return UserRequest(p);
      case 23: return AccessFile(p);
      case 24: return CurrentUser(p);
      case 25: return WaitTilDriveReady(p);
      default: return QKFS_INVALID_REQUEST;
    }
  }

  static std::string FilesetName() { return StateValue(kDev, "FilesetName", "PELMOR"); }
  static DWORD FilesetId() { return StateNumber("FilesetId", 1); }

  // The device's own fileset is looked at first, then those recorded by CreateFileset. An empty
  // result means the name is unknown, which callers turn into QKFS_INVALID_FILESET.
  static std::optional<DWORD> IdOfName(const std::string& name) {
    if (Upper(name) == Upper(FilesetName())) return FilesetId();
    std::string v = StateValue(kDev, "Fileset." + Upper(name));
    if (v.empty()) return std::nullopt;
    return Number(v, 0);
  }

  DWORD CreateFileset(DWORD* p) {
    auto name = ReadCounted(p[0]);
    if (!name || name->empty()) return QKFS_INVALID_PARAMETER;
    std::string n = Narrow(*name);
    // A name already in use, in whatever ASCII case, is refused before an id is spent.
    if (IdOfName(n)) return QKFS_INVALID_FILESET;
    // Ids count up from the own fileset's: with the default of 1 the first new one gets 2, and the
    // stored counter then gives 3.
    DWORD id = StateNumber("NextFilesetId", FilesetId() + 1);
    SetStateValue(kDev, "NextFilesetId", std::to_string(id + 1));
    SetStateValue(kDev, "Fileset." + Upper(n), std::to_string(id));
    SetStateValue(kDev, "FilesetKind." + Upper(n), std::to_string(p[2]));
    p[1] = id;
    return 0;
  }

  // The 52-byte driver-form record.
  DWORD GetAttribute(DWORD* p) {
    if (p[0] != FilesetId()) return QKFS_INVALID_FILESET;
    auto b = ResolveBuffer(p[1]);
    if (!b) return QKFS_INVALID_PARAMETER;
    if (b->size() < 52) return QKFS_BUFFER_OVERFLOW;
    // At most 16 characters are taken, 32 bytes, which fit in the 34 bytes from offset 18 to the
    // end of the record at 52.
    std::u16string name = Wide(FilesetName()).substr(0, 16);
    Put32(*b, 0, FilesetId());
    Put16(*b, 4, static_cast<WORD>(StateNumber("VersionMajor", 2)));
    Put16(*b, 6, static_cast<WORD>(StateNumber("VersionMinor", 10)));
    Put32(*b, 8, StateNumber("AttributeWord3", 0));
    Put32(*b, 12, StateNumber("Permissions", 2));
    // The byte count follows the name, 12 for "PELMOR", unless a state value sets another; the
    // characters written below don't depend on it.
    Put16(*b, 16, static_cast<WORD>(StateNumber("FilesetNameBytes", static_cast<DWORD>(name.size() * 2))));
    std::memset(b->data() + 18, 0, 34);
    std::memcpy(b->data() + 18, name.data(), name.size() * 2);
    return 0;
  }

  DWORD SetAttribute(DWORD* p) {
    if (p[0] != FilesetId()) return QKFS_INVALID_FILESET;
    auto b = ResolveBuffer(p[1]);
    // Reads the layout that GetAttribute writes, but takes just the fields from offset 4 to 15.
    // The id and name inside the record are not applied, and 50 bytes are enough here.
    if (!b || b->size() < 50) return QKFS_INVALID_PARAMETER;
    SetStateValue(kDev, "VersionMajor", std::to_string(Get16(*b, 4)));
    SetStateValue(kDev, "VersionMinor", std::to_string(Get16(*b, 6)));
    SetStateValue(kDev, "AttributeWord3", std::to_string(Get32(*b, 8)));
    SetStateValue(kDev, "Permissions", std::to_string(Get32(*b, 12)));
    return 0;
  }

  // Entries of 24 bytes: u32 id, u32 permissions, the name as 16 narrow bytes.
  DWORD Enumerate(DWORD* p) {
    auto b = ResolveBuffer(p[2]);
    if (!b) return QKFS_INVALID_PARAMETER;
    // Lists one entry, the own fileset, when p[0] is 0 and there is room for it. Otherwise the
    // request still succeeds and the buffer stays untouched, so created filesets don't appear.
    if (p[0] == 0 && p[1] >= 1 && b->size() >= 24) {
      Put32(*b, 0, FilesetId());
      Put32(*b, 4, StateNumber("Permissions", 2));
      std::string n = FilesetName().substr(0, 16);
      std::memcpy(b->data() + 8, n.data(), n.size());
    }
    return 0;
  }

  // Uses the low byte of the word and folds its case, so 'x' and 'X' share the key "Drive.X".
  static std::string Letter(DWORD word) {
    char c = static_cast<char>(word & 0xFF);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return std::string(1, c);
  }

  DWORD AssignLetter(DWORD* p) {
    auto name = ReadCounted(p[1]);
    auto path = ReadTerminated(p[2]);
    if (!name || !path) return QKFS_INVALID_PARAMETER;
    if (!IdOfName(Narrow(*name))) return QKFS_INVALID_FILESET;
    // Name and path are stored as one value with a bar between them, which QueryLetter splits
    // again. An earlier assignment of the letter is replaced.
    SetStateValue(kDev, "Drive." + Letter(p[0]), Narrow(*name) + "|" + Narrow(*path));
    return 0;
  }

  DWORD RemoveLetter(DWORD* p) {
    std::string key = "Drive." + Letter(p[0]);
    if (StateValue(kDev, key).empty() && !IsPooledLetter(p[0])) return QKFS_NO_SUCH_DRIVE;
    // The mark "-" is stored instead of clearing the value, because QueryLetter takes an empty
    // value on the pooled letter as its default mapping and would bring the drive back.
    SetStateValue(kDev, key, "-");
    return 0;
  }

  static bool IsPooledLetter(DWORD word) {
    return Letter(word)[0] == machine::Machine::Current().PooledDriveLetter();
  }

  DWORD QueryLetter(DWORD* p) {
    std::string v = StateValue(kDev, "Drive." + Letter(p[0]));
    std::string name, path;
    // The pooled letter needs no assignment: with nothing stored it stands for the root of the own
    // fileset. A stored value, "-" included, goes before this default.
    if (v.empty() && IsPooledLetter(p[0])) {
      name = FilesetName();
      path = "\\";
    } else if (v.empty() || v == "-") {
      return QKFS_NO_SUCH_DRIVE;
    } else {
      // Splits at the first bar, so a path that contains one stays whole.
      auto bar = v.find('|');
      name = v.substr(0, bar);
      path = bar == std::string::npos ? "" : v.substr(bar + 1);
    }
    if (!WriteCounted(p[1], Wide(name)) || !WriteTerminated(p[2], Wide(path))) return QKFS_INVALID_PARAMETER;
    return 0;
  }

  DWORD GetFilesetId(DWORD* p) {
    auto name = ReadCounted(p[1]);
    if (!name) return QKFS_INVALID_PARAMETER;
    auto id = IdOfName(Narrow(*name));
    if (!id) return QKFS_INVALID_FILESET;
    p[0] = *id;
    return 0;
  }

  // ---- The check.

  DWORD ChkfsStart(DWORD* p) {
    auto pb = ResolveBuffer(p[0]);
    if (!pb || pb->size() < 32) return QKFS_INVALID_PARAMETER;
    DWORD b[8];
    std::memcpy(b, pb->data(), 32);
    if (b[0] != FilesetId()) return QKFS_INVALID_FILESET;
    // A nonzero word here asks for a reset instead of a check. It clears the check flag and
    // returns without touching m_running, so it is answered even while a check is active.
    if (b[6]) {
      SetStateValue(kDev, "LastReset", "1");
      SetStateValue(kDev, "ChkfsFlag", "0");
      return StateNumber("ResetStatus", 0);
    }
    {
      // The lock is held just to claim the check, and must be free before RunScript, which takes
      // it again for its steps; std::mutex can't be locked twice by one thread. The counters start
      // over, but messages still queued from an earlier check remain.
      std::lock_guard lock(m_mutex);
      if (m_running) return QKFS_CHECK_ACTIVE;
      m_running = true;
      m_abort = false;
      std::fill(std::begin(m_stats), std::end(m_stats), 0);
    }
    SetStateValue(kDev, "LastCheckReportOnly", std::to_string(b[1]));
    SetStateValue(kDev, "LastCheckRepair", std::to_string(b[2]));
    // The script runs on the calling thread, so the request returns when the check is over. The
    // default ends with phase 2, counters 1 1 0 0 and one finished message in the queue.
    DWORD status = RunScript(StateValue(kDev, "CheckScript", "phase 1;stats 1 0 0 0;phase 2;stats 1 1 0 0;finish"));
    std::lock_guard lock(m_mutex);
    m_running = false;
    return status;
  }

  // Steps are separated by semicolons, each a verb in either case with up to four numbers. A
  // missing number counts as 0 and an unknown verb does nothing.
  DWORD RunScript(const std::string& script) {
    DWORD status = 0;
    std::stringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ';')) {
      std::istringstream s(step);
      std::string verb;
      s >> verb;
      verb = Upper(verb);
      std::string a, b, c, d;
      s >> a >> b >> c >> d;
      if (verb == "SLEEP") {
        sync::ClockMs until = sync::Clock::Now() + Number(a, 0);
        // Sleeps in slices of at most 10 ms so that an abort is noticed soon, not after the whole
        // pause.
        while (sync::Clock::Now() < until) {
          if (m_abort) break;
          sync::Clock::Sleep(std::min<sync::ClockMs>(10, until - sync::Clock::Now()));
        }
      } else if (verb == "PHASE") {
        std::lock_guard lock(m_mutex);
        m_stats[0] = Number(a, 0);
      } else if (verb == "STATS") {
        std::lock_guard lock(m_mutex);
        m_stats[1] = Number(a, 0);
        m_stats[2] = Number(b, 0);
        m_stats[3] = Number(c, 0);
        m_stats[4] = Number(d, 0);
      } else if (verb == "MSG") {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({Number(a, 0), static_cast<BYTE>(Number(b, 0))});
      } else if (verb == "FINISH") {
        std::lock_guard lock(m_mutex);
        // Queues the finished message but doesn't end the script; steps after it still run.
        m_queue.push_back({QKFS_CHKFS_FINISHED, 0});
      } else if (verb == "STATUS") {
        // Sets what the check will return and lets the script go on, so a later status step
        // replaces it.
        status = Number(a, 0);
      }
      // Tested after each step, so an abort wins over a status set earlier, and one that arrives
      // during the last step counts too.
      if (m_abort) return QKFS_CHECK_ABORTED;
    }
    return status;
  }

  // Queued messages are served in order, also after the check has returned.
  DWORD ChkfsMessage(DWORD* p) {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty()) return QKFS_NOT_ACTIVE;
    // The buffer is checked before the message leaves the queue, so a caller with one that is too
    // small can try again without losing it.
    auto b = ResolveBuffer(p[2]);
    if (!b || b->size() < 12) return QKFS_BUFFER_OVERFLOW;
    Message m = m_queue.front();
    m_queue.pop_front();
    std::memset(b->data(), 0, std::min<size_t>(b->size(), p[3]));
    Put32(*b, 0, m.id);
    (*b)[8] = static_cast<std::byte>(m.inodeType);
    return 0;
  }

  DWORD ChkfsStats(DWORD* p) {
    auto b = ResolveBuffer(p[2]);
    if (!b || b->size() < 20) return QKFS_BUFFER_OVERFLOW;
    std::lock_guard lock(m_mutex);
    // Five words: the phase, then the four counters. As the stats step sets its counters under the
    // same lock, a reader never gets half an update. The values stay readable until the next check
    // starts.
    for (int i = 0; i < 5; ++i) Put32(*b, i * 4, m_stats[i]);
    return 0;
  }

  DWORD ChkfsAbort() {
    std::lock_guard lock(m_mutex);
    // The request just raises the flag and returns; the check stops when RunScript next looks at
    // it. Testing m_running under the lock keeps the flag from being set with no check to end, and
    // ChkfsStart clears it together with its claim.
    if (!m_running) return QKFS_NOT_ACTIVE;
    m_abort = true;
    return 0;
  }

  // ---- Security, users, access, readiness.

  static std::string PathKey(const std::u16string& path) { return Upper(Narrow(path)); }

  // An existing object of the pooled drive, by its full Windows path.
  static std::optional<std::filesystem::path> PooledObject(const std::u16string& path) {
    const std::string name = Narrow(path);
    // The length is tested first because the next tests read the first two characters. Paths on
    // other drives, or without a drive letter, have no descriptor here.
    if (name.size() < 2 || name[1] != ':' ||
        Upper(name.substr(0, 1))[0] != machine::Machine::Current().PooledDriveLetter())
      return std::nullopt;
    auto host = files::HostPath(name);
    // With an error code, exists reports a failed lookup as false instead of throwing, so it
    // counts as a missing object.
    std::error_code ec;
    if (!host || !std::filesystem::exists(*host, ec)) return std::nullopt;
    return host;
  }

  // What an object answers: its own descriptor and form, kept with its host
  // file, or the default grant of the member's form.
  struct Descriptor {
    // The form says which layout the bytes have: the defaults below use 1 on NT members and 2 on
    // the others.
    DWORD form;
    std::vector<std::byte> bytes;
  };
  static Descriptor StoredDescriptor(const std::filesystem::path& host) {
    std::vector<std::byte> v(kMaxStored);
    ssize_t n = ::getxattr(host.c_str(), kSecurityXattr, v.data(), v.size());
    // The attribute holds the form in 4 bytes, then the descriptor. A missing attribute gives -1
    // and falls through to the default grant; exactly 4 bytes mean a stored but empty descriptor.
    if (n >= 4) {
      DWORD form = Get32(v, 0);
      return {form, std::vector<std::byte>(v.begin() + 4, v.begin() + n)};
    }
    if (machine::Machine::Current().IsNT()) return {1, BytesOf(kEveryoneFullNt)};
    return {2, BytesOf(kEveryoneFullShare)};
  }

  DWORD QuerySecurity(DWORD* p) {
    auto path = ReadTerminated(p[0]);
    if (!path) return QKFS_INVALID_PARAMETER;
    auto host = PooledObject(*path);
    if (!host) return QKFS_INVALID_PARAMETER;
    Descriptor d = StoredDescriptor(*host);
    // Size and form are filled in before the buffer is judged, so a caller that gets
    // QKFS_BUFFER_OVERFLOW learns from p[4] how much to allocate for a second try.
    p[4] = static_cast<DWORD>(d.bytes.size());
    p[5] = d.form;
    auto b = ResolveBuffer(p[2]);
    if (!b || p[3] < d.bytes.size() || b->size() < d.bytes.size()) return QKFS_BUFFER_OVERFLOW;
    std::memcpy(b->data(), d.bytes.data(), d.bytes.size());
    return 0;
  }

  DWORD SetSecurity(DWORD* p) {
    auto path = ReadTerminated(p[0]);
    auto b = ResolveBuffer(p[2]);
    // The length in p[4] must lie within the caller's buffer and, with the 4-byte form, within
    // what StoredDescriptor can read back. The descriptor's contents are stored unexamined.
    if (!path || !b || b->size() < p[4] || p[4] + 4 > kMaxStored) return QKFS_INVALID_PARAMETER;
    auto host = PooledObject(*path);
    if (!host) return QKFS_INVALID_PARAMETER;
    std::vector<std::byte> v(4 + p[4]);
    Put32(v, 0, p[5]);
    std::memcpy(v.data() + 4, b->data(), p[4]);
    if (::setxattr(host->c_str(), kSecurityXattr, v.data(), v.size(), 0) != 0) return QKFS_INVALID_REQUEST;
    return 0;
  }

  DWORD UserRequest(DWORD* p) {
    // Request 1 records the user that CurrentUser reports afterwards; other numbers succeed
    // without effect.
    if (p[0] == 1) {
      auto name = ReadCounted(p[1]);
      if (!name) return QKFS_INVALID_PARAMETER;
      SetStateValue(kDev, "CurrentUser", Narrow(*name));
    }
    return 0;
  }

  DWORD AccessFile(DWORD* p) {
    auto b = ResolveBuffer(p[0]);
    if (!b) return QKFS_INVALID_PARAMETER;
    // This path comes with a byte length in p[1] instead of a terminator, so it is held to the
    // buffer and rounded down to whole characters.
    size_t bytes = std::min<size_t>(p[1], b->size()) & ~size_t(1);
    std::u16string path(bytes / 2, u'\0');
    std::memcpy(path.data(), b->data(), bytes);
    // Just the low byte of the flag word counts: 0x100 is recorded as "0". The path need not
    // exist.
    SetStateValue(kDev, "Access." + PathKey(path), (p[2] & 0xFF) ? "1" : "0");
    return 0;
  }

  DWORD CurrentUser(DWORD* p) {
    std::string name = StateValue(kDev, "CurrentUser", machine::Machine::Current().UserName());
    // Without a recorded name the machine's user answers. A name of "-" stands for nobody being
    // logged on.
    if (name.empty() || name == "-") return QKFS_NO_CURRENT_USER;
    if (!WriteCounted(p[1], Wide(name))) return QKFS_INVALID_PARAMETER;
    p[0] = StateNumber("CurrentUserId", 1);
    p[3] = StateNumber("CurrentUserFlag", 0);
    return 0;
  }

  DWORD WaitTilDriveReady(DWORD* p) {
    const DWORD timeout = p[0];
    // The timeout is in milliseconds, and 0xFFFFFFFF asks for a wait without limit.
    const sync::ClockMs until =
        timeout == 0xFFFFFFFF ? sync::Clock::kInfinite : sync::Clock::Now() + static_cast<sync::ClockMs>(timeout);
    for (;;) {
      // The flag is tested before the deadline, so a timeout of 0 still succeeds on a mounted
      // drive. Otherwise it polls at most 50 ms apart: a timeout of 120 sleeps about 50, 50 and
      // 20.
      if (devices::StateFlag(kDev, "Mounted", true)) return 0;
      sync::ClockMs now = sync::Clock::Now();
      if (now >= until) return QKFS_DRIVE_NOT_READY;
      sync::Clock::Sleep(std::min<sync::ClockMs>(50, until - now));
    }
  }

  // Everyone full access: the self-relative NT descriptor and the compact
  // share-level block.
  static constexpr const char* kEveryoneFullNt =
      "01000480000000000000000000000000140000000200300002000000000914000000001001010000000000010000000000021400"
      "ff011f00010100000000000100000000";
  static constexpr const char* kEveryoneFullShare =
      "01000201000000000c0000001c00020001090c00000000100100000001020c00ff011f0001000000";
  // On Linux, attributes under "user." can be set by an ordinary process with write access to the
  // file.
  static constexpr const char* kSecurityXattr = "user.pelmor.security";
  static constexpr size_t kMaxStored = 4 + 65536;

  // Guards m_running, m_stats and m_queue. m_abort is atomic because RunScript reads it without
  // the lock, also between the slices of a sleep.
  std::mutex m_mutex;
  bool m_running = false;
  std::atomic<bool> m_abort{false};
  DWORD m_stats[5] = {};
  std::deque<Message> m_queue;
};

// The file system's own driver, loaded before its request device; it takes
// no requests of its own.
class QkfsCoreDevice final : public devices::Device {
 public:
  DWORD Control(DWORD, std::span<const std::byte>, std::span<std::byte>, DWORD*) override {
    return ERROR_INVALID_FUNCTION;
  }
};

std::once_flag g_once;

// The driver is present in every process that links it, like a loaded driver.
struct AutoRegister {
  // Runs during static initialization; an explicit RegisterDriver call before or after it is
  // harmless, as g_once lets the registration happen a single time.
  AutoRegister() { RegisterDriver(); }
} g_autoRegister;

}  // namespace

void RegisterDriver() {
  std::call_once(g_once, [] {
    // Registers a factory, not a device: a call to it makes a new QkfsDevice with its own queue,
    // counters and running check, while the state values are shared by name.
    devices::RegisterDevice(kDev, [] { return std::make_shared<QkfsDevice>(); });
    devices::RegisterDevice("QKFS", [] { return std::make_shared<QkfsCoreDevice>(); });
  });
}

}  // namespace qk::qkfs
