// The domain client against qkdomaind, a separate process on a member of its
// own (its computer name is the server's), over the shared workgroup folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/QkfsApi.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/text/codepage.h"
#include "proxy/resolver/security/DomainClient.h"
#include "proxy/resolver/security/QKSecurityDsc.h"

extern char** environ;

namespace qk::resolver::security {
namespace {

namespace fs = std::filesystem;

// Only removes the spaces used for grouping. The digits stay as typed, so they must be lowercase
// to match the service's log.
std::string Hex(std::string_view spaced) {
  std::string out;
  for (char c : spaced)
    if (c != ' ') out += c;
  return out;
}

// The low byte of a unit comes first and a terminator is added, as in the messages: u"a" becomes
// 61000000.
std::string HexOfText(std::u16string_view s) {
  std::string out;
  char b[8];
  for (char16_t c : s) {
    std::snprintf(b, sizeof b, "%02x%02x", c & 0xFF, c >> 8);
    out += b;
  }
  return out + "0000";
}

// A program run with its own member; its standard output is read up to a line.
class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& machineRoot) {
    int out[2];
    // O_CLOEXEC keeps both original ends out of spawned programs; the copy made on descriptor 1
    // lacks the flag and survives. A stray write end in another child would hold back the end of
    // file. If the pipe fails, both members stay -1 and the destructor has nothing to do.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "QK_MACHINE=", 11) != 0) env.emplace_back(*e);
    env.push_back("QK_MACHINE=" + machineRoot.string());
    // argv and envp point into the strings of args and env, so they are filled after env is
    // complete; growing env later could move its strings.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so args[0] must be a usable path. The pid is unspecified
    // after a failure, and setting it to -1 keeps Stop from signalling some other process.
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
  }
  ~Process() {
    // The child is ended and reaped while the read end is still open, so it does not meet a broken
    // pipe on its way out.
    Stop();
    if (m_out >= 0) ::close(m_out);
  }
  // Reads standard output until it holds the text or the time is up.
  bool WaitFor(const std::string& text, int timeoutMs = 10000) {
    // Counts rounds rather than real time: a round adds 50 even when poll returns early with data,
    // so 10000 allows about 200 rounds.
    for (int waited = 0; m_text.find(text) == std::string::npos; waited += 50) {
      if (waited > timeoutMs) return false;
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(m_out, buf, sizeof buf);
        // At end of file no more text can come, so the answer is settled without waiting for the
        // time-out.
        if (n <= 0) return m_text.find(text) != std::string::npos;
        m_text.append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  // Exit status once it has ended by itself (-1 on a time-out), its whole
  // output read.
  int Wait(int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      // Reading while waiting keeps a talkative child from blocking on a full pipe and so never
      // exiting.
      Drain(10);
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // The pid has been reaped and may be reused, so Stop must no longer see it.
        m_pid = -1;
        // The child may have written between the last Drain and its exit; this fetches the rest.
        while (Drain(0) > 0) {
        }
        // A child killed by a signal reports 128 plus its number, as shells do: SIGTERM gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  // Reads what standard output holds, waiting up to ms for it.
  ssize_t Drain(int ms) {
    // A result of 0 means either nothing in time or end of file; callers cannot tell the two
    // apart.
    pollfd p{m_out, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return 0;
    char buf[4096];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n > 0) m_text.append(buf, static_cast<std::size_t>(n));
    return n;
  }
  // Can be called repeatedly, since m_pid is -1 afterwards. The wait has no time limit, so it
  // relies on the child ending on SIGTERM.
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  const std::string& Output() const { return m_text; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_text;
};

// Type 4 on admins exercises the mapping of two service types to one group type, and the empty
// fields of staff the case of a missing text.
const char* kAccounts =
    "# name|type|SID|second text|third text\n"
    "anna|1|S-1-5-21-1-2-3-1001|Front Desk|Anna Berg\n"
    "staff|2|S-1-5-21-1-2-3-513||\n"
    "admins|4|S-1-5-32-544|Local admins|\n";

class DomainClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::MachineSettings s;
    s.computerName = "OFFICE1";
    s.identity = machine::WindowsIdentity::NT;
    s.clockScale = 10;  // a 1000 ms discovery read lasts 100 ms
    m_client = m_dir.Path() / "office1";
    machine::CreateMachineRoot(m_client, s);
    UseClient();
  }
  // Makes the client's root the current machine of the test process; a spawned service gets its
  // own through QK_MACHINE.
  void UseClient() { machine::Machine::Use(m_client); }

  // Starts a service on a member of its own, named computer.
  std::unique_ptr<Process> StartService(const std::string& computer, std::vector<std::string> extra = {},
                                        const std::string& accounts = kAccounts) {
    const fs::path root = m_dir.Path() / computer;
    machine::MachineSettings s;
    s.computerName = computer;
    s.identity = machine::WindowsIdentity::NT;
    machine::CreateMachineRoot(root, s);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // service starts reading it.
    std::ofstream(root / "accounts.txt") << accounts;
    std::vector<std::string> args = {QKDOMAIND_BINARY, (root / "accounts.txt").string(), "--log",
                                     (root / "service.log").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<Process>(args, root);
    // A request sent before the service listens would go unanswered, hence the wait. This is an
    // EXPECT, so a service that fails to start does not end the test here.
    EXPECT_TRUE(p->WaitFor("ready\n")) << computer;
    return p;
  }
  // A missing log file gives an empty vector, the same as a log without lines.
  std::vector<std::string> Log(const std::string& computer) {
    std::ifstream in(m_dir.Path() / computer / "service.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Closes the handle on leaving scope, also when a failed ASSERT returns from the test early.
  struct Handle {
    DomainClientHandle* h = nullptr;
    ~Handle() {
      if (h) DomainClientClose(h);
    }
  };
  static Handle Open(DWORD retries = 3) {
    Handle h;
    EXPECT_EQ(DomainClientOpen(&h.h, u"POOL", 1000, retries), 0u);
    return h;
  }

  // A fixture member outlives the locals of the test body, so services and handles are gone before
  // the folder's object is destroyed.
  testkit::TempDir m_dir{"qkdomain"};
  fs::path m_client;
};

// Its sub-authorities are 21, 1, 2, 3 and 1001, so it has 8 + 4 x 5 = 28 bytes.
const Bytes kAnnaSid = *SidFromText("S-1-5-21-1-2-3-1001");

TEST_F(DomainClientTest, RequestsByteForByteAndTheirAnswers) {
  auto service = StartService("DC1");
  Handle h = Open();
  char16_t name[DOMAIN_TEXT_CHARS], second[DOMAIN_TEXT_CHARS], third[DOMAIN_TEXT_CHARS];
  DWORD type = 0;
  ASSERT_EQ(DomainClientLookupSid(h.h, kAnnaSid.data(), name, second, third, &type), 0u);
  EXPECT_EQ(std::u16string(name), u"anna");
  EXPECT_EQ(std::u16string(second), u"Front Desk");
  EXPECT_EQ(std::u16string(third), u"Anna Berg");
  EXPECT_EQ(type, DOMAIN_ACCOUNT_USER);

  BYTE sid[DOMAIN_MAX_SID_BYTES];
  DWORD sidLength = 0;
  ASSERT_EQ(DomainClientLookupName(h.h, u"anna", sid, &sidLength, &type), 0u);
  EXPECT_EQ(Bytes(sid, sid + sidLength), kAnnaSid);
  ASSERT_EQ(DomainClientLookupName(h.h, u"admins", sid, &sidLength, &type), 0u);
  EXPECT_EQ(type, DOMAIN_ACCOUNT_GROUP);
  // An account the service does not know: its status.
  EXPECT_EQ(DomainClientLookupName(h.h, u"nobody", sid, &sidLength, &type), 1332u);

  const DomainClientRecord* records = nullptr;
  DWORD count = 0;
  ASSERT_EQ(DomainClientEnumerate(h.h, DOMAIN_ENUM_USERS | DOMAIN_ENUM_GROUPS, &records, &count), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::u16string(records[0].name), u"anna");
  EXPECT_EQ(std::u16string(records[0].secondText), u"Front Desk");
  // The empty second text of staff arrives as a null pointer, not as an empty string.
  EXPECT_EQ(records[1].secondText, nullptr);
  EXPECT_EQ(Bytes(records[0].sid, records[0].sid + records[0].sidLength), kAnnaSid);

  BYTE info[256];
  DWORD infoLength = 0;
  ASSERT_EQ(DomainClientGetInfo(info, sizeof info, &infoLength, 1000, 3), 0u);
  // The buffer receives the raw reply, so its first word is the message type, kInfoReply.
  EXPECT_EQ(info[0] | info[1] << 8, 2052);
  // Offering the length just reported as the buffer size is refused with 122. The request still
  // goes out, which adds two lines to the log.
  EXPECT_EQ(DomainClientGetInfo(info, infoLength, &infoLength, 1000, 3), 122u);

  // Type 2049 is 01 08 with the low byte first. The length is 8 + 2 x 8 = 24, or 18 00, as OFFICE1
  // has seven units and a terminator.
  const std::string discover = "mailslot " + Hex("0108 1800 0100 0000") + HexOfText(u"OFFICE1");
  const std::vector<std::string> expected = {
      discover,
      "pipe " + Hex("0508 2c00 0100 0000 0104 2400 00000000 0105 000000000005 15000000 01000000 02000000 03000000 "
                    "e9030000"),
      discover,
      "pipe " + Hex("0708 2400 0100 0000 0804 0e00") + HexOfText(u"POOL") + Hex("0504 0e00") + HexOfText(u"anna"),
  };
  auto log = Log("DC1");
  // Seven calls so far, with one discovery and one pipe request for each. The fifth call, the
  // enumeration, therefore has its pipe request at index 9.
  ASSERT_EQ(log.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expected);
  EXPECT_EQ(log[9], "pipe " + Hex("0908 1800 0100 0000 01 01 0804 0e00") + HexOfText(u"POOL"));
  EXPECT_EQ(log.back(), "pipe 0308080001000000");
}

TEST_F(DomainClientTest, ArgumentErrorsSendNothing) {
  auto service = StartService("DC1");
  Handle h = Open();
  DomainClientHandle* none = nullptr;
  DomainClientHandle forged;  // never opened: no tag
  // Authority 5 is followed by the seven sub-authorities 1 to 7, making 8 + 28 = 36 bytes. The SID
  // is well formed, so its refusal comes from the client's own limit.
  Bytes sevenParts = *SidFromText("S-1-5-1-2-3-4-5-6-7");
  Bytes revision2 = kAnnaSid;
  revision2[0] = 2;
  Bytes otherAuthority = *SidFromText("S-1-4-1");
  char16_t text[DOMAIN_TEXT_CHARS];
  BYTE sid[DOMAIN_MAX_SID_BYTES];
  DWORD n = 0, type = 0;
  const DomainClientRecord* records = nullptr;
  DomainClientRecord noSid;
  noSid.sidLength = 0;
  // The calls run while the array is being initialised, in the order listed; the loop below only
  // compares. The codes follow the kind of error: 6 for the handle, 24 for a name's length, 87 for
  // a missing argument and 1337 for the SID.
  struct Case {
    const char* what;
    DWORD got, expected;
  } cases[] = {
      {"open: 21 characters", DomainClientOpen(&none, u"ABCDEFGHIJKLMNOPQRSTU", 1, 1), 24},
      {"open: empty name", DomainClientOpen(&none, u"", 1, 1), 24},
      {"open: no name", DomainClientOpen(&none, nullptr, 1, 1), 87},
      {"open: no handle", DomainClientOpen(nullptr, u"POOL", 1, 1), 87},
      {"close: null", DomainClientClose(nullptr), 6},
      {"close: forged", DomainClientClose(&forged), 6},
      {"sid: bad handle", DomainClientLookupSid(&forged, kAnnaSid.data(), text, text, text, &type), 6},
      {"sid: seven sub-authorities", DomainClientLookupSid(h.h, sevenParts.data(), text, text, text, &type), 1337},
      {"sid: revision 2", DomainClientLookupSid(h.h, revision2.data(), text, text, text, &type), 1337},
      {"sid: authority 4", DomainClientLookupSid(h.h, otherAuthority.data(), text, text, text, &type), 1337},
      {"sid: no SID", DomainClientLookupSid(h.h, nullptr, text, text, text, &type), 87},
      {"sid: no name output", DomainClientLookupSid(h.h, kAnnaSid.data(), nullptr, text, text, &type), 87},
      {"name: bad handle", DomainClientLookupName(nullptr, u"anna", sid, &n, &type), 6},
      {"name: empty", DomainClientLookupName(h.h, u"", sid, &n, &type), 24},
      {"name: 21 characters", DomainClientLookupName(h.h, u"abcdefghijklmnopqrstu", sid, &n, &type), 24},
      {"name: no SID output", DomainClientLookupName(h.h, u"anna", nullptr, &n, &type), 87},
      {"enumerate: bad handle", DomainClientEnumerate(&forged, 1, &records, &n), 6},
      {"enumerate: no outputs", DomainClientEnumerate(h.h, 1, nullptr, &n), 87},
      {"missing SID: no record", DomainClientLookupMissingSid(h.h, nullptr), 87},
      {"missing SID: bad handle", DomainClientLookupMissingSid(&forged, &noSid), 6},
      {"info: no buffer", DomainClientGetInfo(nullptr, 10, &n, 1, 1), 87},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // Enumeration without a kind asked sends nothing either.
  EXPECT_EQ(DomainClientEnumerate(h.h, DOMAIN_ENUM_RESET, &records, &n), 0u);
  EXPECT_EQ(n, 0u);
  // The service was running throughout, so an empty log shows that not even a discovery was
  // broadcast.
  EXPECT_TRUE(Log("DC1").empty());
}

TEST_F(DomainClientTest, DiscoverySkipsAServerWithoutItsPipeAndEndsAfterTheRetries) {
  {
    // Nobody answers: three broadcasts, then the time-out.
    Handle h = Open();
    char16_t text[DOMAIN_TEXT_CHARS];
    DWORD type = 0;
    // With the clock scaled by 10, the three 1000 ms waits take about 300 ms.
    EXPECT_EQ(DomainClientLookupSid(h.h, kAnnaSid.data(), text, text, text, &type), 121u);
  }
  auto broken = StartService("DCA", {"--no-pipe", "--twice"});
  UseClient();
  {
    Handle h = Open(2);
    char16_t text[DOMAIN_TEXT_CHARS];
    DWORD type = 0;
    EXPECT_NE(DomainClientLookupSid(h.h, kAnnaSid.data(), text, text, text, &type), 0u);
    // The service answers twice per broadcast, but the log counts what it received: two retries
    // give two lines and no pipe request.
    EXPECT_EQ(Log("DCA").size(), 2u);  // one discovery per broadcast
  }
  // Stopped so that its answers do not mix into the next block.
  broken->Stop();
  {
    // Its pipe opens only after the client tried it: the second answer, and
    // every later one naming the same server, is not tried again.
    auto late = StartService("DCL", {"--pipe-later", "--twice", "--gap", "60"});
    UseClient();
    Handle h = Open(3);
    char16_t text[DOMAIN_TEXT_CHARS];
    DWORD type = 0;
    EXPECT_NE(DomainClientLookupSid(h.h, kAnnaSid.data(), text, text, text, &type), 0u);
    const auto log = Log("DCL");
    // Three retries, three broadcasts. A pipe line here would mean that the client had tried the
    // same server again after its pipe opened.
    EXPECT_EQ(log.size(), 3u);
    for (const std::string& line : log) EXPECT_EQ(line.substr(0, 9), "mailslot ");
  }
  // A working server answering later than the one without a pipe.
  broken = StartService("DCA", {"--no-pipe", "--twice"});
  auto good = StartService("DCB", {"--late", "30"});
  UseClient();
  Handle h = Open();
  char16_t name[DOMAIN_TEXT_CHARS];
  DWORD type = 0;
  // The second and third text may be null; the name may not, as the argument test shows.
  ASSERT_EQ(DomainClientLookupSid(h.h, kAnnaSid.data(), name, nullptr, nullptr, &type), 0u);
  EXPECT_EQ(std::u16string(name), u"anna");
  // 0508 is type 2053, so the SID lookup itself reached the second server, not just a discovery.
  EXPECT_EQ(Log("DCB").back().substr(0, 9), "pipe 0508");
}

TEST_F(DomainClientTest, EachBrokenReplyFailsWithItsCode) {
  // These name the client call a case goes through, so that one kind of damage can be tried on
  // several reply types.
  enum Op { Sid, Name, Enumerate, Info };
  struct Case {
    const char* kind;
    Op op;
    DWORD expected;
  } cases[] = {
      {"length", Sid, 13},        {"version", Name, 13},     {"reserved", Enumerate, 13},
      {"type", Info, 13},         {"short", Sid, 13},        {"short", Info, 13},
      {"item-short", Name, 13},   {"item-pass", Sid, 13},    {"text-odd", Sid, 13},
      {"text-open", Enumerate, 13}, {"sid-length", Name, 13}, {"sid-count", Enumerate, 13},
      {"sid-count", Name, 13},    {"tag", Sid, 13},          {"tag", Info, 13},
      {"count", Enumerate, 13},   {"count", Info, 13},       {"sub-item-pass", Enumerate, 13},
      {"oversize", Sid, 234},     {"status", Name, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.op));
    // A new name per case gives each service its own folder and log.
    const std::string computer = "BRK" + std::to_string(++n);
    auto service = StartService(computer, {"--break", c.kind});
    UseClient();
    Handle h = Open();
    // The text and the 77 are marks: a failed call must leave its outputs alone. Calls that do not
    // take one of them pass that check trivially.
    char16_t text[DOMAIN_TEXT_CHARS] = u"untouched";
    BYTE sid[DOMAIN_MAX_SID_BYTES] = {};
    DWORD length = 0, type = 77;
    const DomainClientRecord* records = nullptr;
    // Larger than kMaxReply, so the buffer's size cannot be the cause of an error.
    BYTE info[4096];
    DWORD got = 0;
    switch (c.op) {
      case Sid: got = DomainClientLookupSid(h.h, kAnnaSid.data(), text, text, text, &type); break;
      case Name: got = DomainClientLookupName(h.h, u"anna", sid, &length, &type); break;
      case Enumerate: got = DomainClientEnumerate(h.h, DOMAIN_ENUM_USERS | DOMAIN_ENUM_GROUPS, &records, &length); break;
      case Info: got = DomainClientGetInfo(info, sizeof info, &length, 1000, 3); break;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(std::u16string(text), u"untouched");
    EXPECT_EQ(type, 77u);
    // Ends this service before the next case starts, so that a single server answers the
    // discovery.
    service->Stop();
  }
}

TEST_F(DomainClientTest, FortyFiveAccountsWithLongNames) {
  std::string accounts;
  // Adding 100 keeps the number at three digits, so the names all have 17 + 3 = 20 characters, the
  // longest a name lookup accepts.
  auto nameOf = [](int i) { return "account-with-name" + std::to_string(100 + i); };
  for (int i = 0; i < 45; ++i)
    accounts += nameOf(i) + "|1|S-1-5-21-7-8-9-" + std::to_string(2000 + i) + "|" + std::string(60, 'a' + i % 26) +
                "|" + std::string(60, 'z') + " " + std::to_string(i) + "\n";
  auto service = StartService("DC1", {}, accounts);
  UseClient();
  Handle h = Open();
  const DomainClientRecord* records = nullptr;
  DWORD count = 0;
  ASSERT_EQ(DomainClientEnumerate(h.h, DOMAIN_ENUM_USERS, &records, &count), 0u);
  // A record with its SID and three texts takes at least 6 + 36 + 46 + 126 + 130 = 344 bytes. Six
  // of them and the 16-byte start make 2080, more than kMaxReply, so the list has to be pieced
  // together from several replies.
  ASSERT_EQ(count, 45u);
  EXPECT_EQ(h.h->recordCapacity, 80u);
  EXPECT_GT(h.h->poolSize, 2048u);  // the pool grew and the earlier names moved with it
  for (DWORD i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text::WideToAnsi(records[i].name), nameOf(static_cast<int>(i)));
    EXPECT_EQ(text::WideToAnsi(records[i].thirdText), std::string(60, 'z') + " " + std::to_string(i));
  }
  // One request, answered in several messages.
  EXPECT_EQ(Log("DC1").size(), 2u);

  // A record without a SID gets it from the service.
  DomainClientRecord copy = records[44];
  // The old SID bytes stay in the copy; it is the length going from 0 back to 28 that shows the
  // lookup filled it in.
  copy.sidLength = 0;
  ASSERT_EQ(DomainClientLookupMissingSid(h.h, &copy), 0u);
  EXPECT_EQ(copy.sidLength, 28u);
  EXPECT_EQ(Bytes(copy.sid, copy.sid + copy.sidLength), *SidFromText("S-1-5-21-7-8-9-2044"));
  EXPECT_EQ(copy.accountValue, DOMAIN_ACCOUNT_USER);

  // A fresh enumeration starts from nothing.
  ASSERT_EQ(DomainClientEnumerate(h.h, DOMAIN_ENUM_RESET | DOMAIN_ENUM_USERS, &records, &count), 0u);
  // Would be 90 if the records of the first enumeration had been kept.
  EXPECT_EQ(count, 45u);
  EXPECT_EQ(h.h->recordCapacity, 80u);
}

TEST_F(DomainClientTest, QksdNamesNtTrusteesThroughTheService) {
  // The folder is made on the client's own P drive, which the qksd processes below see because
  // they run with the same machine root.
  fs::create_directories(*machine::Machine::Current().DriveFolder('P') / "users" / "anna");
  {
    QKSecurityDsc sd("P:\\users\\anna");
    ASSERT_TRUE(sd.IsNtForm());
    // S-1-1-0 is the well-known SID of Everyone; with it removed, the listing shows anna's entries
    // alone.
    ASSERT_TRUE(sd.RemoveAces(*SidFromText("S-1-1-0")));
    ASSERT_TRUE(sd.AddAllowingAce(kAnnaSid, 0));
    ASSERT_EQ(sd.WriteDacl(), 0u);
  }
  auto service = StartService("DC1");
  {
    // Flag 02 is kFoldersInherit and 09 is kFilesInherit with kInheritOnly, so the one grant shows
    // up as an entry for folders and one for the files in them. The second text stands in
    // parentheses behind the name.
    Process show({QKSD_BINARY, "show", "P:\\users\\anna"}, m_client);
    EXPECT_EQ(show.Wait(), 0);
    EXPECT_EQ(show.Output(),
              "form NT\nowner N/A\nallow 02 001f01ff anna (Front Desk)\tFull Control\n"
              "allow 09 001f01ff anna (Front Desk)\tFull Control\n");
  }
  // With the service gone the same entries show N/A and the exit status is still 0: the list
  // stores the SID, and an unresolved name is not an error.
  service->Stop();
  Process show({QKSD_BINARY, "show", "P:\\users\\anna"}, m_client);
  EXPECT_EQ(show.Wait(), 0);
  EXPECT_EQ(show.Output(), "form NT\nowner N/A\nallow 02 001f01ff N/A\tFull Control\nallow 09 001f01ff N/A\tFull Control\n");
}

TEST_F(DomainClientTest, QksdSeedsGrantsAndShowsShareLevelLists) {
  const fs::path root = m_dir.Path() / "desk95";
  // Default settings, in contrast to the NT identity of the fixture's client; the listings below
  // come out in the share-level form.
  machine::CreateMachineRoot(root, {});
  const fs::path pool = root / "drives" / "P";
  fs::create_directories(pool / "home" / "sub");
  std::ofstream(pool / "home" / "sub" / "a.txt") << "x";
  auto run = [&](std::vector<std::string> args, int status) {
    args.insert(args.begin(), QKSD_BINARY);
    Process p(args, root);
    EXPECT_EQ(p.Wait(), status) << args[1];
    return p.Output();
  };
  // Owner "a", no list.
  run({"seed", "P:\\home", "2", "010"}, 2);
  // Control 0x0101 is owner plus self-relative. The owner offset is 12, right behind the header,
  // and the list offset is 0 because there is no list.
  run({"seed", "P:\\home", "2", "010001010c000000000000000200020061000000"}, 0);
  EXPECT_EQ(run({"show", "P:\\home"}, 0), "form share-level\nowner a\n");
  run({"grant", "P:\\home", "anna", "2"}, 0);
  EXPECT_EQ(run({"show", "P:\\home"}, 0),
            "form share-level\nowner a\nallow 02 001201bf anna\tList,Add, Read Files\n"
            "allow 09 001200a9 anna\tList,Add, Read Files\n");
  // The file is two levels below the grant and has no descriptor of its own here. It shows the
  // mask of the files entry, 001200a9, with its inheritance flags cleared to 00, and the owner is
  // not taken over from home.
  EXPECT_EQ(run({"show", "P:\\home\\sub\\a.txt"}, 0),
            "form share-level\nowner Everyone\nallow 00 001200a9 anna\tRead\n");
  // A level of -1 takes away both entries of the name, which leaves the descriptor as it was
  // seeded.
  run({"grant", "P:\\home", "anna", "-1"}, 0);
  EXPECT_EQ(run({"show", "P:\\home"}, 0), "form share-level\nowner a\n");
  // Bad arguments, then steps that fail.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {}, {"show"}, {"grant", "P:\\home", "anna", "8"}, {"grant", "P:\\home", "anna", "x"},
           {"seed", "P:\\home", "3", "00"}, {"seed", "P:\\home", "2", "0g"}, {"frob", "P:\\home"}})
    run(bad, 2);
  // Exit status 1 is for a step that fails on well-formed arguments, 2 for arguments that are
  // refused. Level 7 thus gives 1 here, while 8 gave 2 above.
  run({"show", "P:\\missing"}, 1);
  run({"grant", "P:\\home", "anna", "7"}, 1);
  run({"seed", "P:\\missing", "2", "00"}, 1);
  // Eight bytes are less than the 12-byte header, yet seed stores them, as it does not check the
  // format; show then fails. This comes last because it leaves home with an unreadable descriptor.
  run({"seed", "P:\\home", "2", "0100020100000000"}, 0);
  run({"show", "P:\\home"}, 1);
}

TEST_F(DomainClientTest, ServiceRefusesAnAccountsLineItCannotRead) {
  const fs::path root = m_dir.Path() / "DCX";
  machine::CreateMachineRoot(root, {});
  std::ofstream(root / "accounts.txt") << "anna|1|S-1-5-21-1|x|y\n\nbob|1|not-a-sid||\n";
  Process p({QKDOMAIND_BINARY, (root / "accounts.txt").string()}, root);
  // A service that took the file would keep running, and Wait would return -1 after its time
  // limit. The readable anna line does not save the start.
  EXPECT_EQ(p.Wait(), 2);
}

}  // namespace
}  // namespace qk::resolver::security
