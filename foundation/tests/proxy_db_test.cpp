// The pool settings file: line rules, exact bytes written, lookups, refused
// values, the scrambler, a store that fails part-way, and two members
// updating the file at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <set>
#include <string>

#include "foundation/CProxyDB.h"
#include "foundation/tests/admin_fixture.h"
#include "platform/files/replace_content.h"

extern char** environ;

namespace qk::foundation {
namespace {

using fixture::AdminMemberTest;

class ProxyDbTest : public AdminMemberTest {
 protected:
  // The pairs of proxyfile.txt as a fresh scope loads them.
  std::vector<std::pair<std::string, std::string>> Pairs() {
    CProxyDB db(PROXYDB_FILE_NAME);
    QKWithAdminData scope(db, TRUE, 8, 0);
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < db.Names().size(); ++i) out.emplace_back(db.Names()[i], db.Values()[i]);
    return out;
  }
  using Pair = std::pair<std::string, std::string>;
};

TEST_F(ProxyDbTest, ParseSplitsAtTheFirstEqualsAndTrims) {
  // The first equals sign separates name from value, so "Realm=a=b" gives the value "a=b". Blanks,
  // tabs and a trailing CR are trimmed from both sides first, and a line is refused when either
  // side is then empty.
  struct Case {
    std::string line;
    BOOL accepted;
    const char* name;
    const char* value;
  } cases[] = {
      {"PSName = NODE1 \r", 1, "PSName", "NODE1"},
      {"Realm=a=b", 1, "Realm", "a=b"},
      {"\t<user> EMail\t=\tu@example.org", 1, "<user> EMail", "u@example.org"},
      {"=value", 0, "", ""},
      {"name=", 0, "", ""},
      {"name=   \r", 0, "", ""},
      {"   =x", 0, "", ""},
      {"", 0, "", ""},
      {"\r", 0, "", ""},
      {"no equals sign", 0, "", ""},
  };
  CProxyDB db("");
  for (const auto& c : cases) {
    // The outputs are compared for accepted lines alone; what Parse leaves in them after refusing
    // a line is not pinned down here.
    std::string name = "untouched", value = "untouched";
    EXPECT_EQ(db.Parse(c.line, name, value), c.accepted) << c.line;
    if (c.accepted) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(ProxyDbTest, LoadKeepsAcceptedPairsInFileOrderAndFindsTheFirst) {
  // Nine lines, of which four are accepted. The last one has no line end, so it also shows that an
  // unfinished final line is still loaded.
  WriteAdminFile("proxyfile.txt",
                 "PSName = NODE1 \r\npsname=NODE2\r\nRealm=a=b\r\n=x\r\ny=\r\nBlank=   \r\n\r\nno pair\r\nLast=1");
  EXPECT_EQ(Pairs(), (std::vector<Pair>{{"PSName", "NODE1"}, {"psname", "NODE2"}, {"Realm", "a=b"}, {"Last", "1"}}));
  CProxyDB db(PROXYDB_FILE_NAME);
  QKWithAdminData scope(db, TRUE, 8, 0);
  std::string v = "untouched";
  // The lookup ignores case, so PSNAME matches both PSName and psname; the earlier line wins,
  // which gives NODE1. "Blank" was dropped at load for its blank value, so looking it up fails and
  // leaves v alone.
  EXPECT_TRUE(db.GetNamedValue("PSNAME", v, FALSE));
  EXPECT_EQ(v, "NODE1");
  v = "untouched";
  EXPECT_FALSE(db.GetNamedValue("Blank", v, FALSE));
  EXPECT_EQ(v, "untouched");
}

TEST_F(ProxyDbTest, StoreWritesExactBytesAndEmptiesTheLists) {
  CProxyDB db(PROXYDB_FILE_NAME);
  {
    QKWithAdminData scope(db, TRUE, 8, 0);
    // Setting a pair changes just the lists in memory. The file is written when the scope closes,
    // which is why the bytes are compared after the closing brace.
    EXPECT_TRUE(db.SetNamedValue("A", "1", FALSE));
    // Name and value are both trimmed before they are kept, so this pair is stored as "B=2".
    EXPECT_TRUE(db.SetNamedValue("  B ", " 2  ", FALSE));
  }
  EXPECT_EQ(AdminFile("proxyfile.txt"), "A=1\r\nB=2\r\n");
  EXPECT_TRUE(db.Names().empty());
  EXPECT_TRUE(db.Values().empty());
  EXPECT_NE(files::GetFileAttributesA("P:\\Varko System\\proxyfile.txt") & files::FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(Leftovers("proxyfile.txt").empty());

  // A name in another case keeps its spelling and place; deletes find any case.
  {
    // The same db object is used again after its lists were emptied, so this scope has to load A
    // and B from the file before the changes below can find them.
    QKWithAdminData scope(db, TRUE, 8, 0);
    EXPECT_TRUE(db.SetNamedValue("a", "one", FALSE));
    EXPECT_TRUE(db.SetNamedValue("C", "3", FALSE));
    EXPECT_TRUE(db.DeleteNamedValue("b"));
    EXPECT_FALSE(db.DeleteNamedValue("b"));
  }
  EXPECT_EQ(AdminFile("proxyfile.txt"), "A=one\r\nC=3\r\n");

  // An empty value is written, and reads back as absent.
  {
    QKWithAdminData scope(db, TRUE, 8, 0);
    // SetNamedValue takes the empty value and the line "PSName=" is written, but Parse refuses
    // such a line on the next load. That leaves A and C, hence the size of 2.
    EXPECT_TRUE(db.SetNamedValue("PSName", "", FALSE));
  }
  EXPECT_EQ(AdminFile("proxyfile.txt"), "A=one\r\nC=3\r\nPSName=\r\n");
  EXPECT_EQ(Pairs().size(), 2u);
}

TEST_F(ProxyDbTest, NamesContainingAComeInReverseOrder) {
  WriteAdminFile("proxyfile.txt", "u1,Home=M1\r\nx=y\r\nu2,Home=M2\r\nU3,HOME=M3\r\n");
  CProxyDB db(PROXYDB_FILE_NAME);
  QKWithAdminData scope(db, TRUE, 8, 0);
  std::list<std::string> names, values;
  // This search respects case, unlike GetNamedValue: "U3,HOME" does not contain ",Home" and is
  // left out. The result is the number of matches, and the lists hold the last line of the file
  // first.
  EXPECT_EQ(db.GetNamedValueContaining(",Home", names, values, FALSE), 2);
  EXPECT_EQ(names, (std::list<std::string>{"u2,Home", "u1,Home"}));
  EXPECT_EQ(values, (std::list<std::string>{"M2", "M1"}));
}

TEST_F(ProxyDbTest, ValuesThatWouldBreakTheLineFormatAreRefused) {
  using namespace std::string_literals;
  // Each case would either give a line that Parse refuses or splits elsewhere, or add a line of
  // its own, as "1\r\nPSName=evil" would. The scrambled case is refused too, so asking for
  // scrambling does not let a line break through. The s suffix keeps all three characters of
  // "1\0B"; a plain literal would end at the NUL and pass just "1".
  struct Case {
    std::string name, value;
    BOOL scramble;
  } cases[] = {
      {"", "x", FALSE},
      {"   ", "x", FALSE},
      {"A\r\nB", "x", FALSE},
      {"A\n", "x", FALSE},
      {"A=B", "x", FALSE},
      {"A", "1\r\nPSName=evil", FALSE},
      {"A", "1\nB=2", TRUE},
      {"A", "1\r", FALSE},
      {"A", "1\0B"s, FALSE},
  };
  CProxyDB db(PROXYDB_FILE_NAME);
  {
    QKWithAdminData scope(db, TRUE, 8, 0);
    for (const auto& c : cases) EXPECT_FALSE(db.SetNamedValue(c.name, c.value, c.scramble)) << c.name;
    EXPECT_TRUE(db.Names().empty());
    // IsModified is true although no pair was accepted, so it must not be read as proof that the
    // lists changed.
    EXPECT_TRUE(db.IsModified());
  }
  EXPECT_EQ(AdminFile("proxyfile.txt"), "");
}

TEST_F(ProxyDbTest, ScrambledBytesFollowTheSchemeAndComeBack) {
  CProxyDB db("");
  std::string out;
  // Default seed. Blanks at the ends and a non-ASCII letter (1252 a-umlaut).
  db.Scramble(" p\xE4ss ", out);
  // One byte comes out for each byte in, and it depends on the position as well as the letter: the
  // two s become 0xD8 and 0x24, the two blanks 0xA2 and 0x1E.
  EXPECT_EQ(out, "\xA2\x97$\xD8$\x1E");
  db.Scramble("secret", out);
  EXPECT_EQ(out, "\xF5\x8C\xA0\xD7\x16r");
  // A result that would be trimmed in the file gets the frame.
  db.Scramble("\x9B", out);
  // The single byte scrambles to a blank. Unframed, Parse would trim it to nothing and refuse the
  // line.
  EXPECT_EQ(out, "~ ~");
  db.Scramble("", out);
  EXPECT_EQ(out, "");

  // Every byte a value may hold, 253 in all: NUL, CR and LF are left out because SetNamedValue
  // refuses them.
  std::string every;
  for (int b = 1; b < 256; ++b)
    if (b != '\r' && b != '\n') every += static_cast<char>(b);
  // "~" and "~x~" look like the frame itself, so they check that Unscramble does not strip marks
  // that belong to the text.
  const std::string texts[] = {" p\xE4ss ", "\x9B", "\x86", "\xF9", "~", "~x~", " ", "\t tab and blank \t",
                               "=", "a=b", every};
  for (const auto& t : texts) {
    db.Scramble(t, out);
    // The length of 3 is needed for the NUL to be part of the searched set; without it the string
    // would end after "\r\n".
    EXPECT_EQ(out.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << t;
    ASSERT_FALSE(out.empty());
    // The file's trimming leaves it whole.
    std::string name, value;
    EXPECT_TRUE(db.Parse("x=" + out + "\r", name, value));
    EXPECT_EQ(value, out);
    std::string back;
    db.Unscramble(out, back);
    EXPECT_EQ(back, t);
  }

  // The seed is a member setting; another seed gives other bytes.
  QKRegKey key(PROXYDB_SEED_KEY, QK_ROOT_KEY, QK_REG_CREATE | QK_REG_OPEN | QK_REG_WRITE);
  ASSERT_TRUE(key.SetDword(PROXYDB_SEED_VALUE, 12345));
  EXPECT_EQ(CProxyDB::ScrambleSeed(), 12345u);
  // db was built before the seed changed, yet its next Scramble already uses the new one, so an
  // object does not hold on to the seed it started with.
  db.Scramble("secret", out);
  EXPECT_NE(out, "\xF5\x8C\xA0\xD7\x16r");
  std::string back;
  db.Unscramble(out, back);
  EXPECT_EQ(back, "secret");
}

TEST_F(ProxyDbTest, ScrambledPasswordSurvivesTheFile) {
  const std::string passwords[] = {" p\xE4ss ", "\x9B", "plain", "  two blanks  "};
  for (const auto& pw : passwords) {
    CProxyDB db(PROXYDB_FILE_NAME);
    {
      QKWithAdminData scope(db, TRUE, 8, 0);
      // Scrambling preserves the blanks at the ends: "  two blanks  " comes back whole, while an
      // unscrambled value would be trimmed. Each pass replaces the password of the pass before,
      // since the name is the same.
      EXPECT_TRUE(db.SetNamedValue(PROXYDB_DIALUP_PASSWORD, pw, TRUE));
    }
    QKWithAdminData scope(db, TRUE, 8, 0);
    std::string stored, plain, expected;
    db.Scramble(pw, expected);
    ASSERT_TRUE(db.GetNamedValue(PROXYDB_DIALUP_PASSWORD, stored, FALSE));
    EXPECT_EQ(stored, expected);
    ASSERT_TRUE(db.GetNamedValue(PROXYDB_DIALUP_PASSWORD, plain, TRUE));
    EXPECT_EQ(plain, pw);
  }
  EXPECT_EQ(AdminFile("proxyfile.txt").find("p\xE4ss"), std::string::npos);
}

TEST_F(ProxyDbTest, StoreFailingPartWayLeavesTheOldFile) {
  WriteAdminFile("proxyfile.txt", "A=1\r\n");
  // The failure is armed as the last step inside the scope, so it strikes the store that runs when
  // the scope closes. The exception therefore leaves the destructor of QKWithAdminData, which must
  // be allowed to throw; under the default noexcept the program would terminate instead.
  for (unsigned failing : {1u, 3u}) {
    CProxyDB db(PROXYDB_FILE_NAME);
    bool caught = false;
    // The mark is set anew in each pass, so the counts of 1 below cover this pass and not the one
    // before it.
    Mark();
    try {
      QKWithAdminData scope(db, TRUE, 8, 0);
      db.SetNamedValue("B", "2", FALSE);
      db.SetNamedValue("C", "3", FALSE);
      files::FailContentWriteForTest(failing);
    } catch (const QKAdminDataException& e) {
      caught = true;
      EXPECT_EQ(e.GetKind(), 1u);
      EXPECT_EQ(e.GetErrorCode(), 112u);
    }
    // Disarm before anything else touches a file, or a failure still pending could hit a later
    // store.
    files::FailContentWriteForTest(0);
    EXPECT_TRUE(caught) << failing;
    EXPECT_EQ(AdminFile("proxyfile.txt"), "A=1\r\n");
    EXPECT_TRUE(Leftovers("proxyfile.txt").empty());
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.Names().size(), 3u);  // kept for another try
    EXPECT_EQ(Count(TraceSince(), "Error storing P:\\Varko System\\proxyfile.txt - "), 1);
    EXPECT_EQ(Count(TraceSince(), " error (112)\n"), 1);
  }
  EXPECT_EQ(Pairs(), (std::vector<Pair>{{"A", "1"}}));
}

TEST_F(ProxyDbTest, ReusedOpenFileIsReadFromItsStart) {
  WriteAdminFile("proxyfile.txt", "A=1\r\n");
  CProxyDB db(PROXYDB_FILE_NAME);
  {
    // The last argument of 60000 leaves the file open after the scope, where 0 is used by the
    // tests that expect it closed. The next scope then reuses the open file, and without going
    // back to the start it would load nothing, or just the end of the file.
    QKWithAdminData scope(db, TRUE, 8, 60000);
  }
  ASSERT_TRUE(db.IsOpen());  // closing later
  {
    QKWithAdminData scope(db, TRUE, 8, 60000);
    EXPECT_EQ(db.Names(), (std::vector<std::string>{"A"}));
    db.SetNamedValue("B", "2", FALSE);
  }
  ASSERT_TRUE(db.IsOpen());
  {
    QKWithAdminData scope(db, TRUE, 8, 0);
    EXPECT_EQ(db.Names(), (std::vector<std::string>{"A", "B"}));
  }
  // Proves that an open file was really reused; had each scope opened it afresh, the checks above
  // would pass without testing the rewind.
  EXPECT_NE(TraceText().find("\talready opened\n"), std::string::npos);
}

// ---- Two members at once, each in a process of its own.

// Run by the test below in a child process, on the member QK_MACHINE names.
TEST(ProxyDbWorker, DISABLED_SetKeysOneScopeEach) {
  const char* prefix = std::getenv("QK_PROXYDB_WORKER");
  const char* trace = std::getenv("QK_PROXYDB_WORKER_TRACE");
  const char* go = std::getenv("QK_PROXYDB_WORKER_GO");
  if (!prefix || !trace || !go) GTEST_SKIP() << "started by ProxyDbTest.TwoMembersSetKeysInParallel";
  // Each worker writes a trace file of its own, which the parent reads after both have ended.
  QKTracefile::Init(trace, 0, 1);
  char c;
  while (::read(std::atoi(go), &c, 1) > 0) {
  }  // the parent closes its end: go
  int kind3 = 0, other = 0;
  // Each turn is a full load, change and store on a new object. If one member could store over a
  // list loaded before the other's last store, a key of the other would vanish, and the parent's
  // count would show it.
  for (int i = 0; i < 200; ++i) {
    try {
      CProxyDB db(PROXYDB_FILE_NAME);
      QKWithAdminData scope(db, TRUE, 8, 0);
      db.SetNamedValue(std::string(prefix) + std::to_string(i), "v" + std::to_string(i), FALSE);
    } catch (const QKAdminDataException& e) {
      (e.GetKind() == 3 ? kind3 : other)++;
    }
  }
  EXPECT_EQ(kind3, 0);
  EXPECT_EQ(other, 0);
}

TEST_F(ProxyDbTest, TwoMembersSetKeysInParallel) {
  sync::Clock::SetScale(1);
  // The workers inherit the read end alone. The write end is marked close-on-exec because a worker
  // holding its own copy would never see the end of the pipe and would wait forever.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  ::fcntl(go[1], F_SETFD, FD_CLOEXEC);
  const std::filesystem::path roots[2] = {root1, root2};
  const char* prefixes[2] = {"m1,key", "m2,key"};
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> env;
    // The parent's own QK_ variables are dropped, so a worker sees just the settings added below
    // and runs on the member picked for it.
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("QK_", 0) != 0) env.emplace_back(*e);
    env.push_back("QK_MACHINE=" + roots[k].string());
    env.push_back("QK_CLOCK_SCALE=1");
    env.push_back(std::string("QK_PROXYDB_WORKER=") + prefixes[k]);
    env.push_back("QK_PROXYDB_WORKER_TRACE=" + (Dir() / ("worker" + std::to_string(k) + ".trc")).string());
    env.push_back("QK_PROXYDB_WORKER_GO=" + std::to_string(go[0]));
    // These pointers lead into the strings of env, so env must not change between here and the
    // spawn.
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ProxyDbWorker.DISABLED_SetKeysOneScopeEach";
    // The worker test carries the DISABLED_ prefix to stay out of normal runs, so the filter alone
    // would not start it.
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    std::string log = (Dir() / ("worker" + std::to_string(k) + ".log")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 2 is copied from 1 after 1 was opened on the log; the order of these two actions
    // matters.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(posix_spawn(&kids[k], self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(go[0]);
  ::close(go[1]);
  // Closing go[1] above is the start signal for both workers. Waiting before that close would
  // hang, as they would still sit in read.
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    ASSERT_EQ(::waitpid(kids[k], &status, 0), kids[k]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << HostFile(Dir() / ("worker" + std::to_string(k) + ".log"));
  }

  std::set<std::string> names;
  for (const auto& [name, value] : Pairs()) {
    // The number after "key" has to match the value: "m2,key17" must hold "v17".
    EXPECT_EQ(value, "v" + name.substr(name.find("key") + 3));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 400u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(names.count("m1,key" + std::to_string(i)));
    EXPECT_TRUE(names.count("m2,key" + std::to_string(i)));
  }
  std::string traces = HostFile(Dir() / "worker0.trc") + HostFile(Dir() / "worker1.trc");
  EXPECT_EQ(Count(traces, "Exhausted"), 0);
  // At least one open must have failed with 32, a sharing violation, and been tried again.
  // Otherwise the workers did not meet, and the 400 keys would say nothing about parallel updates.
  EXPECT_GE(Count(traces, "Error opening P:\\Varko System\\proxyfile.txt (32)\n"), 1);
  EXPECT_GE(Count(traces, "Sleeping after after attempt 0\n"), 1);
  EXPECT_TRUE(Leftovers("proxyfile.txt").empty());
}

}  // namespace
}  // namespace qk::foundation
