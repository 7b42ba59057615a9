// qkdomaind: a stand-in for the pool's domain service, on the member
// QK_MACHINE names (its computer name is the server's).
//   qkdomaind ACCOUNTS [--domain NAME] [--log FILE] [faults]
// ACCOUNTS holds one account a line: name|type|SID|second text|third text
// (type: the service's account kind, 1 user, 2 group, 4 alias, 5 well-known
// group; SID as S-1-...); blank lines and lines starting with # are skipped.
// It answers the discovery broadcast on its server mailslot and the requests
// on the pipe \\.\pipe\QKFS\DOMAIN until SIGTERM. --log FILE appends a line
// "mailslot <hex>" or "pipe <hex>" per message received.
// Faults: --no-pipe (no pipe is made), --pipe-later (the pipe is made once
// the first discovery has been answered), --twice (each discovery is
// answered twice), --gap MS (between those two answers), --late MS
// (discovery answered after MS ms), --break KIND (every
// pipe reply broken: length version reserved type short item-short item-pass
// text-odd text-open sid-length sid-count tag count sub-item-pass oversize
// status).
// Exit status: 2 for bad arguments or an accounts line it cannot read (the
// line's number on standard error), 1 when it cannot serve.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/pipes/pipes.h"
#include "platform/sync/clock.h"
#include "platform/text/codepage.h"

using namespace qk;

namespace {

using Bytes = std::vector<unsigned char>;

// One line of the accounts file. The SID is kept in binary form, so lookups compare it byte for
// byte with what a request carries. An empty second or third text is left out of replies.
struct Account {
  std::u16string name;
  unsigned type = 0;
  Bytes sid;
  std::u16string second, third;
};

// Filled by main before a serving thread starts and only read afterwards, which is why the threads
// share it by reference without a lock.
struct Options {
  std::vector<Account> accounts;
  std::u16string domain = u"POOL";
  std::string logPath;
  bool noPipe = false;
  bool pipeLater = false;
  bool twice = false;
  // Waited out after the first answer even without --twice, during which no further discovery is
  // read.
  unsigned gapMs = 0;
  unsigned lateMs = 0;
  std::string breakKind;
};

// The kinds --break accepts. Each needs its branch in Broken; a kind without one would send
// replies unchanged.
const std::set<std::string> kBreaks = {"length",    "version",   "reserved",  "type",          "short",
                                       "item-short", "item-pass", "text-odd",  "text-open",     "sid-length",
                                       "sid-count",  "tag",       "count",     "sub-item-pass", "oversize",
                                       "status"};

// The mailslot and pipe threads both log; the lock keeps each message's line in one piece.
std::mutex g_logMutex;
// Opened by main before the threads start and not changed again, so Log may test it outside the
// lock.
FILE* g_log = nullptr;

void Log(const char* channel, const unsigned char* data, std::size_t size) {
  if (!g_log) return;
  std::lock_guard lock(g_logMutex);
  std::fprintf(g_log, "%s ", channel);
  for (std::size_t i = 0; i < size; ++i) std::fprintf(g_log, "%02x", data[i]);
  std::fprintf(g_log, "\n");
  // Flushed per message so that a test can read the log while the service runs.
  std::fflush(g_log);
}

// ---- Accounts.

std::optional<Bytes> ParseSid(const std::string& text) {
  // Turns the text into the binary SID. S-1-5-32-544 gives parts 1, 5, 32, 544 and the bytes 1, 2,
  // then 0 0 0 0 0 5, then 32 0 0 0 and 32 2 0 0: 16 bytes in all.
  std::vector<unsigned long long> parts;
  std::stringstream s(text);
  std::string part;
  if (!std::getline(s, part, '-') || (part != "S" && part != "s")) return std::nullopt;
  while (std::getline(s, part, '-')) {
    // At most 15 digits keeps stoull from overflowing, yet leaves room for the largest 48-bit
    // authority, which has 15.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 15)
      return std::nullopt;
    parts.push_back(std::stoull(part));
  }
  // revision, authority, 1 to 15 sub-authorities
  if (parts.size() < 3 || parts.size() > 17 || parts[0] > 255 || parts[1] >= (1ULL << 48)) return std::nullopt;
  // The count byte covers the sub-authorities only, hence two less than the parts.
  Bytes sid{static_cast<unsigned char>(parts[0]), static_cast<unsigned char>(parts.size() - 2)};
  // The authority is stored high byte first, unlike the sub-authorities below, which go low byte
  // first.
  for (int i = 5; i >= 0; --i) sid.push_back(static_cast<unsigned char>(parts[1] >> (8 * i)));
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFFULL) return std::nullopt;
    for (int b = 0; b < 4; ++b) sid.push_back(static_cast<unsigned char>(parts[i] >> (8 * b)));
  }
  return sid;
}

// The accounts, or the number of the first line that cannot be read.
bool ReadAccounts(const std::string& path, std::vector<Account>& out, int* badLine) {
  std::ifstream in(path);
  *badLine = 0;
  // False with badLine still 0 tells main that the file could not be opened, as opposed to a line
  // that could not be read.
  if (!in) return false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Files with CRLF line ends are accepted.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '|')) f.push_back(field);
    // getline gives no empty field after a final separator: "joe|1|S-1-5-21-7||" splits into four
    // fields, and this adds the fifth.
    if (!line.empty() && line.back() == '|') f.push_back("");
    auto sid = f.size() == 5 ? ParseSid(f[2]) : std::nullopt;
    char* end = nullptr;
    unsigned long type = f.size() == 5 ? std::strtoul(f[1].c_str(), &end, 10) : 0;
    // The order matters. Without five fields sid is empty, so the test stops before it touches
    // f[0] or the null end. A type with something after its digits, such as "1x", leaves *end
    // non-zero and is refused.
    if (!sid || f[0].empty() || f[1].empty() || *end) {
      *badLine = number;
      return false;
    }
    out.push_back({text::AnsiToWide(f[0]), static_cast<unsigned>(type), *sid, text::AnsiToWide(f[3]),
                   text::AnsiToWide(f[4])});
  }
  return true;
}

// ---- Messages, as the protocol lays them out.

unsigned Get16(const Bytes& b, std::size_t at) { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0; }
// Keeps the low 16 bits; Put32 relies on that order to write its low half first.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(Bytes& b, unsigned v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Overwrites a field that must already be there; it neither grows the buffer nor checks the
// offset.
void Set16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// The 8 bytes every message starts with: type, length, version 1 and a reserved zero. The length
// stays 0 until Done fills it in.
Bytes Header(unsigned type) {
  Bytes b;
  Put16(b, type);
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, 0);
  return b;
}
// Call it after the last append, since it writes the size of the whole message, header included,
// at offset 2. Anything added later needs another Done.
Bytes Done(Bytes b) {
  Set16(b, 2, static_cast<unsigned>(b.size()));
  return b;
}

// The item's length counts its 4-byte head and the closing zero: "POOL" gives 4 + 2 * 5 = 14.
Bytes TextItem(unsigned tag, const std::u16string& s) {
  Bytes b;
  Put16(b, tag);
  Put16(b, static_cast<unsigned>(4 + 2 * (s.size() + 1)));
  for (char16_t c : s) Put16(b, c);
  Put16(b, 0);
  return b;
}
// Its length counts 8 bytes ahead of the SID: tag, length and four zero bytes. A 16-byte SID makes
// an item of 24.
Bytes SidItem(const Bytes& sid) {
  Bytes b;
  Put16(b, 1025);
  Put16(b, static_cast<unsigned>(sid.size() + 8));
  Put32(b, 0);
  b.insert(b.end(), sid.begin(), sid.end());
  return b;
}
void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// Texts of a request from an offset: items of tag, length, UTF-16 text.
std::vector<std::pair<unsigned, std::u16string>> RequestTexts(const Bytes& m, std::size_t at) {
  // Collects items until the rest is too short for a head. A malformed item ends the walk, and the
  // texts found before it are kept.
  std::vector<std::pair<unsigned, std::u16string>> out;
  while (at + 4 <= m.size()) {
    unsigned tag = Get16(m, at), len = Get16(m, at + 2);
    // The length includes the head, so less than 4 is impossible, and 0 would keep the loop on the
    // same item for ever.
    if (len < 4 || at + len > m.size()) break;
    std::u16string s;
    // Zero units are dropped, so the closing zero does not become part of the text and names
    // compare cleanly.
    for (std::size_t i = at + 4; i + 2 <= at + len; i += 2)
      if (char16_t c = static_cast<char16_t>(Get16(m, i))) s += c;
    out.emplace_back(tag, s);
    at += len;
  }
  return out;
}

// Compares in the ANSI code page. The sizes are checked as well because strcasecmp stops at the
// first zero byte.
bool SameNoCase(const std::u16string& a, const std::u16string& b) {
  return text::WideToAnsi(a).size() == text::WideToAnsi(b).size() &&
         strcasecmp(text::WideToAnsi(a).c_str(), text::WideToAnsi(b).c_str()) == 0;
}

// The Win32 codes ERROR_NONE_MAPPED and, below, ERROR_NO_SUCH_DOMAIN, sent as the status of a
// reply.
constexpr unsigned kNoneMapped = 1332;
constexpr unsigned kNoSuchDomain = 1355;

// Builds the replies to one request. A reply's type is the request's plus one, and an unknown type
// gets no reply at all. Only the account list (2057) can need several messages, hence the vector.
std::vector<Bytes> Answer(const Options& o, const Bytes& m) {
  const unsigned type = Get16(m, 0);
  if (type == 2051) {
    Bytes b = Header(2052);
    Put16(b, 1);
    Put16(b, 1);
    Append(b, TextItem(1026, o.domain));
    return {Done(b)};
  }
  if (type == 2053) {
    // The SID is everything from offset 16 on, so trailing bytes make it match nothing. The min
    // keeps the start inside a shorter message; the SID is then empty, and no account has an empty
    // one.
    Bytes sid(m.begin() + std::min<std::size_t>(16, m.size()), m.end());
    Bytes b = Header(2054);
    for (const Account& a : o.accounts) {
      if (a.sid != sid) continue;
      Put32(b, 0);
      Put32(b, a.type);
      Append(b, TextItem(1029, a.name));
      if (!a.second.empty()) Append(b, TextItem(1030, a.second));
      if (!a.third.empty()) Append(b, TextItem(1031, a.third));
      Append(b, TextItem(1032, o.domain));
      return {Done(b)};
    }
    // Failures keep the fixed part of a good reply, a status and an account type of 0, and carry
    // no items.
    Put32(b, kNoneMapped);
    Put32(b, 0);
    return {Done(b)};
  }
  if (type == 2055) {
    auto texts = RequestTexts(m, 8);
    Bytes b = Header(2056);
    // Expects the domain first and the account name second. A wrong domain or a wrong number of
    // texts gets 1355, while an unknown name in our domain gets 1332 below.
    if (texts.size() != 2 || !SameNoCase(texts[0].second, o.domain)) {
      Put32(b, kNoSuchDomain);
      Put32(b, 0);
      return {Done(b)};
    }
    for (const Account& a : o.accounts) {
      // Where a name occurs twice in the accounts file, the first line wins.
      if (!SameNoCase(a.name, texts[1].second)) continue;
      Put32(b, 0);
      Put32(b, a.type);
      Append(b, SidItem(a.sid));
      return {Done(b)};
    }
    Put32(b, kNoneMapped);
    Put32(b, 0);
    return {Done(b)};
  }
  if (type == 2057) {
    // Two bytes at offsets 8 and 9 ask for users and for groups; the domain text follows at 10.
    const bool users = m.size() > 8 && m[8], groups = m.size() > 9 && m[9];
    auto texts = RequestTexts(m, 10);
    const bool ourDomain = texts.size() == 1 && SameNoCase(texts[0].second, o.domain);
    std::vector<Bytes> records;
    for (const Account& a : o.accounts) {
      // Type 1 goes by the users flag and every other type by the groups flag, so aliases and
      // well-known groups are listed as groups. For another domain nothing is collected.
      if (!ourDomain || !(a.type == 1 ? users : groups)) continue;
      Bytes r;
      Put16(r, 1033);
      // Room for the record's length, set once its items are in.
      Put16(r, 0);
      Put16(r, a.type);
      Append(r, SidItem(a.sid));
      Append(r, TextItem(1029, a.name));
      if (!a.second.empty()) Append(r, TextItem(1030, a.second));
      if (!a.third.empty()) Append(r, TextItem(1031, a.third));
      Set16(r, 2, static_cast<unsigned>(r.size()));
      records.push_back(r);
    }
    // Messages of at most 2048 bytes; all but the last say more follow.
    std::vector<Bytes> out;
    std::size_t next = 0;
    // Runs at least once, so an empty list or a wrong domain still gets a reply with its status
    // and a count of 0.
    do {
      Bytes b = Header(2058);
      Put32(b, ourDomain ? 0 : kNoSuchDomain);
      // Places for the record count at offset 12 and the more-follows flag at 14; both are set
      // later, and records begin at 16.
      Put16(b, 0);
      Put16(b, 0);
      unsigned count = 0;
      // Records are not split between messages. With 16 bytes of fixed part, two records of 900
      // reach 1816 bytes; a third would make 2716 and opens the next message.
      while (next < records.size() && b.size() + records[next].size() <= 2048) {
        Append(b, records[next++]);
        ++count;
      }
      Set16(b, 12, count);
      out.push_back(Done(b));
      // Without this the loop would not end, as next does not move past such a record.
      if (count == 0) break;  // a record that fits no message
    } while (next < records.size());
    for (std::size_t i = 0; i + 1 < out.size(); ++i) Set16(out[i], 14, 1);
    return out;
  }
  return {};
}

// One reply broken in the way asked.
Bytes Broken(const std::string& kind, Bytes b) {
  const unsigned type = Get16(b, 0);
  // Where the items begin: a 2052 reply has two 16-bit fields after the header, the others have 8
  // bytes.
  const std::size_t body = type == 2052 ? 12 : 16;
  // Adds a faulty item and then puts the message length right, so that a client can only object to
  // the item.
  auto appendItem = [&](const Bytes& item) {
    if (type == 2058) {
      // Inside a record of its own, counted, so only the item is wrong.
      Bytes r;
      Put16(r, 1033);
      // The record's own head is 6 bytes: tag, length and account type.
      Put16(r, static_cast<unsigned>(6 + item.size()));
      Put16(r, 1);
      Append(r, item);
      Append(b, r);
      Set16(b, 12, Get16(b, 12) + 1);
    } else {
      Append(b, item);
    }
    b = Done(b);
  };
  if (kind == "length") {
    b = Done(b);
    // Claims two bytes more than are sent.
    Set16(b, 2, static_cast<unsigned>(b.size() + 2));
  } else if (kind == "version") {
    Set16(b, 4, 2);
  } else if (kind == "reserved") {
    Set16(b, 6, 1);
  } else if (kind == "type") {
    Set16(b, 0, type + 100);
  } else if (kind == "short") {
    // Cuts into the fixed part, to 11 bytes for a 2052 reply and 12 for the others. The length is
    // then corrected, so that only the missing fields are wrong.
    b.resize(body - (type == 2052 ? 1 : 4));
    b = Done(b);
  } else if (kind == "item-short") {
    // A tag alone: two bytes where an item head needs four.
    Put16(b, 1029);
    b = Done(b);
  } else if (kind == "item-pass") {
    // Raises the length of the first item or record by 4. A reply with no item, such as a failure,
    // stays as it is.
    if (b.size() >= body + 4) Set16(b, body + 2, Get16(b, body + 2) + 4);
  } else if (kind == "text-odd") {
    // Seven bytes less the head leave three of text, one and a half characters.
    Bytes item{0x06, 0x04, 7, 0, 'a', 0, 0};  // 1030, 7 bytes
    appendItem(item);
  } else if (kind == "text-open") {
    // Eight bytes hold the head and two letters, with no closing zero.
    Bytes item{0x06, 0x04, 8, 0, 'a', 0, 'b', 0};
    appendItem(item);
  } else if (kind == "sid-length") {
    Bytes sid{1, 1, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0};  // says 12 bytes, holds 16
    appendItem(SidItem(sid));
  } else if (kind == "sid-count") {
    // Sixteen sub-authorities are one more than a SID may have. The resize to 72 bytes makes the
    // size agree with the count, so the count itself is the fault.
    Bytes sid{1, 16, 0, 0, 0, 0, 0, 5};
    sid.resize(8 + 4 * 16, 1);
    appendItem(SidItem(sid));
  } else if (kind == "tag") {
    appendItem(Bytes{0xE7, 0x03, 4, 0});  // 999
  } else if (kind == "count") {
    // Announces one more than the reply holds; the count sits at offset 8 in a 2052 reply.
    Set16(b, type == 2052 ? 8 : 12, Get16(b, type == 2052 ? 8 : 12) + 1);
  } else if (kind == "sub-item-pass") {
    // A record of 14 bytes whose name item claims 12 of its last 8.
    Append(b, Bytes{0x09, 0x04, 14, 0, 1, 0, 0x05, 0x04, 12, 0, 'a', 0, 0, 0});
    Set16(b, 12, Get16(b, 12) + 1);
    b = Done(b);
  } else if (kind == "oversize") {
    // Well past the 2048 bytes that Answer keeps its lists to, padded with zeros and with a length
    // that agrees.
    b.resize(3000, 0);
    b = Done(b);
  } else if (kind == "status") {
    // A 2052 reply has no status field, so this kind leaves it unbroken.
    if (type != 2052) b[8] = 5;
  }
  return b;
}

// ---- Serving.

bool StartPipe(const Options& o);

void ServeMailslot(const Options& o, files::HANDLE slot) {
  // Set after the first discovery whether or not the pipe could be made, so --pipe-later tries
  // once.
  bool answered = false;
  const std::u16string self = text::AnsiToWide(machine::Machine::Current().ComputerName());
  for (;;) {
    unsigned char buf[4096];
    DWORD read = 0;
    if (!files::ReadFile(slot, buf, sizeof buf, &read)) {
      // A timeout only means that nothing came. Other failures pause first, so that a lasting one
      // does not spin the thread.
      if (GetLastError() == pipes::ERROR_SEM_TIMEOUT) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    Log("mailslot", buf, read);
    Bytes m(buf, buf + read);
    // Twelve bytes are the header, one character of the client's name and its closing zero.
    // Messages ignored here have already been logged.
    if (Get16(m, 0) != 2049 || read < 12) continue;
    std::u16string client;
    for (std::size_t i = 8; i + 2 <= m.size(); i += 2) {
      char16_t c = static_cast<char16_t>(Get16(m, i));
      if (!c) break;
      client += c;
    }
    // Holds this thread, so discoveries that arrive meanwhile wait their turn.
    if (o.lateMs) sync::Clock::Sleep(o.lateMs);
    // The answer is this computer's name as bare zero-ended text, without the tag and length of an
    // item.
    Bytes reply = Header(2050);
    for (char16_t c : self) Put16(reply, c);
    Put16(reply, 0);
    reply = Done(reply);
    std::string to = "\\\\" + text::WideToAnsi(client) + "\\mailslot\\QKFS\\DOMAIN\\CLIENT";
    // Opens the client's mailslot afresh for each answer. If it cannot be opened the answer is
    // dropped, as a lost datagram would be.
    auto send = [&] {
      files::File out(files::CreateFileA(to.c_str(), files::GENERIC_WRITE, files::FILE_SHARE_READ, nullptr,
                                         files::OPEN_EXISTING, files::FILE_ATTRIBUTE_NORMAL));
      DWORD written = 0;
      if (out) files::WriteFile(out.Get(), reply.data(), static_cast<DWORD>(reply.size()), &written);
    };
    send();
    // A late pipe appears halfway between the two answers of the first discovery.
    sync::Clock::Sleep(o.gapMs / 2);
    if (!answered && o.pipeLater) StartPipe(o);
    answered = true;
    // The subtraction keeps the total exact for odd gaps: 5 ms is waited as 2 and then 3.
    sync::Clock::Sleep(o.gapMs - o.gapMs / 2);
    if (o.twice) send();
  }
}

// Serves one client at a time on the single pipe instance, for as many requests as it sends.
void ServePipe(const Options& o, files::HANDLE pipe) {
  for (;;) {
    // ERROR_PIPE_CONNECTED means that a client got in before this call, which is as good as a
    // connection.
    if (!pipes::ConnectNamedPipe(pipe, nullptr) && GetLastError() != pipes::ERROR_PIPE_CONNECTED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (;;) {
      Bytes m(65536);
      DWORD read = 0;
      // Fails once the client has gone. The disconnect below then frees the instance for the next
      // one.
      if (!files::ReadFile(pipe, m.data(), static_cast<DWORD>(m.size()), &read)) break;
      m.resize(read);
      Log("pipe", m.data(), m.size());
      // Each reply is written on its own, and on a message pipe that makes it one message for the
      // client.
      for (Bytes& reply : Answer(o, m)) {
        if (!o.breakKind.empty()) reply = Broken(o.breakKind, std::move(reply));
        DWORD written = 0;
        files::WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written);
      }
    }
    pipes::DisconnectNamedPipe(pipe);
  }
}

// Makes the pipe and serves it on a thread of its own.
bool StartPipe(const Options& o) {
  files::HANDLE pipe = pipes::CreateNamedPipeA("\\\\.\\pipe\\QKFS\\DOMAIN", pipes::PIPE_ACCESS_DUPLEX,
                                               pipes::PIPE_TYPE_MESSAGE | pipes::PIPE_READMODE_MESSAGE |
                                                   pipes::PIPE_WAIT,
                                               1, 4096, 4096, 0, nullptr);
  if (!files::IsValid(pipe)) {
    std::fprintf(stderr, "qkdomaind: cannot make the pipe (error %u)\n", GetLastError());
    return false;
  }
  // The thread keeps a reference to main's options. They stay alive because main leaves through
  // _Exit once serving has begun.
  std::thread([&o, pipe] { ServePipe(o, pipe); }).detach();
  return true;
}

// Returns the exit status for bad arguments, so that callers can return the call itself.
int Usage(const char* why) {
  std::fprintf(stderr, "qkdomaind: %s\nusage: qkdomaind ACCOUNTS [--domain NAME] [--log FILE] [--no-pipe] "
                       "[--pipe-later] [--twice] [--gap MS] [--late MS] [--break KIND]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string accountsPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it. When there is none it prints the usage and
    // gives null, and the caller has only to return 2.
    auto value = [&](const char* what) -> const char* { return i + 1 < argc ? argv[++i] : (Usage(what), nullptr); };
    if (a == "--domain") {
      const char* v = value("--domain needs a name");
      if (!v) return 2;
      o.domain = text::AnsiToWide(v);
    } else if (a == "--log") {
      const char* v = value("--log needs a file");
      if (!v) return 2;
      o.logPath = v;
    } else if (a == "--no-pipe") {
      o.noPipe = true;
    } else if (a == "--pipe-later") {
      o.pipeLater = true;
    } else if (a == "--twice") {
      o.twice = true;
    } else if (a == "--gap") {
      const char* v = value("--gap needs milliseconds");
      if (!v) return 2;
      // Text that is no number counts as 0, meaning no gap.
      o.gapMs = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (a == "--late") {
      const char* v = value("--late needs milliseconds");
      if (!v) return 2;
      o.lateMs = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (a == "--break") {
      const char* v = value("--break needs a kind");
      if (!v || !kBreaks.count(v)) return Usage("unknown break kind");
      o.breakKind = v;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (accountsPath.empty()) {
      accountsPath = a;
    } else {
      return Usage("one accounts file only");
    }
  }
  if (accountsPath.empty()) return Usage("no accounts file");
  if (o.domain.empty() || o.domain.size() > 20) return Usage("the domain name has 1 to 20 characters");
  int badLine = 0;
  if (!ReadAccounts(accountsPath, o.accounts, &badLine)) {
    // A badLine of 0 means that the file itself could not be opened.
    if (badLine) std::fprintf(stderr, "qkdomaind: %s: line %d cannot be read\n", accountsPath.c_str(), badLine);
    else std::fprintf(stderr, "qkdomaind: cannot read %s\n", accountsPath.c_str());
    return 2;
  }
  // Appends, so lines from an earlier run stay in the file.
  if (!o.logPath.empty() && !(g_log = std::fopen(o.logPath.c_str(), "a"))) {
    std::fprintf(stderr, "qkdomaind: cannot open %s\n", o.logPath.c_str());
    return 2;
  }

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  // Must come before the first thread: all of them inherit the mask, which leaves the signal for
  // sigwait below.
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  files::HANDLE slot = pipes::CreateMailslotA("\\\\.\\mailslot\\QKFS\\DOMAIN\\SERVER", 0,
                                              pipes::MAILSLOT_WAIT_FOREVER, nullptr);
  if (!files::IsValid(slot)) {
    std::fprintf(stderr, "qkdomaind: cannot make the server mailslot (error %u)\n", GetLastError());
    return 1;
  }
  // Made before "ready" is printed, so a client started on that line finds the pipe, unless an
  // option withholds or delays it.
  if (!o.noPipe && !o.pipeLater && !StartPipe(o)) return 1;
  std::thread([&o, slot] { ServeMailslot(o, slot); }).detach();
  // Ready: tests wait for this line.
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&term, &sig);
  // The sockets go with their handles; the serving threads end with the process.
  files::CloseHandle(slot);
  if (g_log) std::fflush(g_log);
  // Skips destructors, since the detached threads may still be using the options and the log.
  std::_Exit(0);
}
