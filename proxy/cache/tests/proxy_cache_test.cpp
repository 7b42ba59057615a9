/*
 * Runs QKProxyCache on a fresh member per test and judges it from outside: by the registry values,
 * the files in the cache folder, the entries urlcache lists and the exact trace text. Write and
 * Read wrap the chunk loops; Spawn, Wait and WaitForMarker drive probe processes that share the
 * member through QK_MACHINE. Tests may share one process while Init counts for the first cache
 * use, so the cache state is reset around each test and again where a test plays a new start.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QKProxyCache.h"
#include "QKTrace.h"
#include "cache_context.h"
#include "cache_recovery.h"
#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/urlcache/urlcache.h"
#include "probe_body.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace qk;
using qkcache::testing::Body;

namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kCacheContent = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Content";

// Splits a 64-bit number into the two halves of a FILETIME: 0xAABBCCDD11223344 gives low
// 0x11223344 and high 0xAABBCCDD. V joins them again.
files::FILETIME Ft(std::uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }
std::uint64_t V(const files::FILETIME& t) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

registry::Key UserKey(const char* path) {
  registry::Key k;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_EQ(registry::Key::OpenRoot(registry::Root::CurrentUser).Open(path, k, registry::KEY_ALL_ACCESS), 0u);
  return k;
}

registry::Value UserValue(const char* path, const char* name) {
  registry::Value v;
  // The status is dropped, so a failed read is not reported here. Tests that compare two reads
  // should first check the type of one, or two failures could compare as equal.
  UserKey(path).GetValue(name, v);
  return v;
}

// A missing key and a missing value both count as no recovery record, so this works on a member
// where Init has never run.
bool HasRecoveryValue() {
  registry::Key k;
  registry::Value v;
  return registry::Key::OpenRoot(registry::Root::CurrentUser).Open(qkcache::kRecoveryKey, k) == 0 &&
         k.GetValue(qkcache::kRecoveryValue, v) == 0;
}

// A fresh member, made current, with the trace going to a file of the test.
class ProxyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member comes first because everything after it, the trace file included, lives under its
    // root.
    testkit::UseFreshMachine(m_root);
    urlcache::ResetCacheState();
    m_trace = m_root / "trace.txt";
    ClearTrace();
  }
  // Runs before the fixture's members are destroyed, so the trace file is closed and the cache
  // state dropped while m_tmp still exists.
  void TearDown() override {
    QKTracefile::Close();
    urlcache::ResetCacheState();
  }

  // Opening the trace again starts it empty, which lets a test compare the whole text with the
  // lines of its latest calls. A failed ASSERT here leaves just this helper, not the test that
  // called it.
  void ClearTrace() { ASSERT_TRUE(QKTracefile::Init(m_trace.c_str(), 0, 1, 0)); }
  std::string Trace() {
    std::ifstream in(m_trace, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  void InitCache(const char* folder = "C:\\ProxyCache", DWORD limitKb = 1024) {
    ASSERT_TRUE(cache.Init(folder, limitKb)) << Trace();
    // Drops whatever Init traced, so a later check for an empty trace speaks of the test's own
    // calls alone.
    ClearTrace();
  }

  bool Write(const std::string& url, const std::string& body, const std::string& headers = "H: 1\r\n",
             std::uint64_t modified = 5, std::uint64_t expire = 6, DWORD chunk = 1000) {
    // The context starts null and is carried through all chunks to the commit. An empty body never
    // enters the loop, so the commit would get a null context and be refused; callers pass at
    // least one byte.
    CacheWriteContext* ctx = nullptr;
    for (size_t at = 0; at < body.size(); at += chunk) {
      // The last chunk is the remainder: 123457 bytes in chunks of 4096 make 30 full ones and a
      // final 577.
      DWORD n = static_cast<DWORD>(std::min<size_t>(chunk, body.size() - at));
      if (!cache.WriteURL(url.c_str(), body.data() + at, &n, &ctx)) return false;
      EXPECT_NE(ctx, nullptr);
    }
    // CommitURLToCache takes the expiry first, the reverse of this helper's own parameters;
    // swapping the two would compile without a word.
    bool ok = cache.CommitURLToCache(url.c_str(), Ft(expire), Ft(modified), headers.c_str(), &ctx);
    EXPECT_EQ(ctx, nullptr);
    return ok;
  }

  // The body read back in chunks of the given sizes (cycled).
  std::string Read(const std::string& url, std::vector<DWORD> chunks = {1000}) {
    CacheReadContext* ctx = nullptr;
    std::string got;
    // Every requested chunk size must fit in this buffer, since ReadURL is told the chunk size and
    // not the buffer's.
    std::vector<char> buf(100000);
    // The bound keeps a read that never reports its end from hanging the test.
    for (size_t i = 0; i < 1000000; ++i) {
      // Set again on each pass, because ReadURL replaces the requested size with the count it
      // delivered.
      DWORD n = chunks[i % chunks.size()];
      if (!cache.ReadURL(url.c_str(), buf.data(), &n, &ctx)) {
        EXPECT_EQ(ctx, nullptr);
        // A marker text rather than an empty string, so a failed read cannot pass for an empty
        // body.
        return "<failed>";
      }
      if (n == 0) break;
      got.append(buf.data(), n);
    }
    EXPECT_EQ(ctx, nullptr);
    return got;
  }

  // Committed entries, with their sizes, in order.
  std::vector<std::pair<std::string, std::uint64_t>> Entries() {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    // Built from 64-bit words so that the entry structure laid over it is aligned; 2048 words give
    // 16384 bytes.
    std::vector<std::uint64_t> buf(2048);
    auto* info = reinterpret_cast<urlcache::INTERNET_CACHE_ENTRY_INFOA*>(buf.data());
    DWORD size = static_cast<DWORD>(buf.size() * 8);
    files::HANDLE f = urlcache::FindFirstUrlCacheEntryA(nullptr, info, &size);
    // No handle means nothing to list, and there is nothing to close on this path.
    if (f == files::NULL_HANDLE) return out;
    for (int guard = 0; guard < 100000; ++guard) {
      // The name is copied into a string at once, because the next find call overwrites the buffer
      // it points into.
      out.emplace_back(info->lpszSourceUrlName, info->dwSizeLow);
      // The size is both input and output, so the full capacity has to be restored before each
      // call.
      size = static_cast<DWORD>(buf.size() * 8);
      if (!urlcache::FindNextUrlCacheEntryA(f, info, &size)) break;
    }
    urlcache::FindCloseUrlCache(f);
    return out;
  }
  std::uint64_t Total() {
    std::uint64_t t = 0;
    for (auto& e : Entries()) t += e.second;
    return t;
  }

  // Files of the cache folder other than the index.
  std::vector<std::string> BodyFiles(const char* folder = "C:\\ProxyCache") {
    std::vector<std::string> out;
    auto host = files::HostPath(folder);
    if (!host) return out;
    // With an error code a folder that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code ec;
    // The name is matched by its beginning, so the side files SQLite keeps next to the database,
    // such as index.db-journal, are left out too.
    for (auto& e : fs::directory_iterator(*host, ec))
      if (e.path().filename().string().rfind("index.db", 0) != 0) out.push_back(e.path().filename().string());
    return out;
  }

  // A probe process on this member.
  pid_t Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), QKCACHE_PROBE);
    // Holds pointers into the strings of args, so args must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The list is finished before envp takes pointers into it, as growth could move the strings.
    // An inherited QK_MACHINE is left out, so the child finds one setting and it names this test's
    // member.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "QK_MACHINE=", 11) != 0) env.emplace_back(*e);
    env.push_back("QK_MACHINE=" + m_root.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, QKCACHE_PROBE, nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
  }
  // Exit status, or -1 when it had to be killed after 60 s.
  static int Wait(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
      // Polls without blocking so the time limit can work: 6000 rounds of 10 ms. A child ended by
      // a signal gives -2, which keeps it apart from the -1 of a timeout and from real exit codes.
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      sync::Sleep(10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  int Run(std::vector<std::string> args) { return Wait(Spawn(std::move(args))); }
  // Waits up to 30 s (3000 rounds of 10 ms) and returns an empty string if the marker never
  // qualifies. The probe renames a finished file into place, so a half-written count is not seen
  // here.
  static std::string WaitForMarker(const fs::path& marker, const std::string& atLeast = "") {
    for (int i = 0; i < 3000; ++i) {
      std::ifstream in(marker);
      std::string text;
      if (in && std::getline(in, text) && !text.empty()) {
        // Compared as numbers, since as text "9" would come after "15". With atLeast given, the
        // marker must hold a number, or stoi throws.
        if (atLeast.empty() || std::stoi(text) >= std::stoi(atLeast)) return text;
      }
      sync::Sleep(10);
    }
    return "";
  }

  static std::string IntegrityCheck(const fs::path& db) {
    sqlite3* h = nullptr;
    std::string result = "cannot open";
    // Opened read-only so that a missing index is reported as "cannot open" instead of being
    // created empty and found intact.
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      // The result text belongs to the statement, so it has been copied into a string before this
      // point.
      sqlite3_finalize(s);
    }
    // Reached after a failed open as well, because SQLite usually hands back a handle that must be
    // closed even then.
    sqlite3_close(h);
    return result;
  }

  QKProxyCache cache;
  testkit::TempDir m_tmp{"qkproxycache-test"};
  // Members are initialised in the order they are declared, so m_tmp has to stay above m_root.
  const fs::path m_root = m_tmp.Path();
  fs::path m_trace;
};

// ---- Init

TEST_F(ProxyCacheTest, InitOnAFreshMemberMovesThisProcessCacheAndKeepsTheUserValues) {
  registry::Value folderBefore = UserValue(kShellFolders, "Cache");
  registry::Value limitBefore = UserValue(kCacheContent, "CacheLimit");
  // Confirms that the baseline was really read; otherwise the later comparisons could match two
  // absent values.
  ASSERT_EQ(folderBefore.type, registry::REG_SZ);
  ASSERT_EQ(limitBefore.type, registry::REG_DWORD);

  ASSERT_TRUE(cache.Init("C:\\ProxyCache", 512));
  EXPECT_EQ(Trace(), "");
  registry::Value folderAfter = UserValue(kShellFolders, "Cache");
  registry::Value limitAfter = UserValue(kCacheContent, "CacheLimit");
  EXPECT_EQ(folderAfter.type, folderBefore.type);
  EXPECT_EQ(folderAfter.data, folderBefore.data);
  EXPECT_EQ(limitAfter.type, limitBefore.type);
  EXPECT_EQ(limitAfter.data, limitBefore.data);
  EXPECT_FALSE(HasRecoveryValue());

  std::string folder;
  DWORD limit = 0;
  // The registry already shows the user's folder again, yet the cache reports the new one: the
  // settings were taken up while they were changed, not looked up again later.
  ASSERT_TRUE(urlcache::CacheLocation(folder, limit));
  EXPECT_EQ(folder, "C:\\ProxyCache");
  EXPECT_EQ(limit, 512u);
  ASSERT_TRUE(Write("http://example.com/", "hello"));
  // One body file in the new folder shows that writes really land there.
  EXPECT_EQ(BodyFiles().size(), 1u);
}

TEST_F(ProxyCacheTest, InitRefusesBadArgumentsAndChangesNothing) {
  registry::Value before = UserValue(kCacheContent, "CacheLimit");
  EXPECT_FALSE(cache.Init("C:\\ProxyCache", 0));
  EXPECT_FALSE(cache.Init(nullptr, 100));
  EXPECT_EQ(Trace(),
            "PSCache: Init: Bad parameter - this is not a valid call!\n"
            "PSCache: Init: Bad parameter - this is not a valid call!\n");
  EXPECT_EQ(UserValue(kCacheContent, "CacheLimit").data, before.data);
  EXPECT_FALSE(HasRecoveryValue());
}

TEST_F(ProxyCacheTest, InitFailuresLeaveTheUserValuesAsTheyWere) {
  // A Cache value too long to save.
  std::string longFolder = "C:\\" + std::string(300, 'x');
  // The folder name has 303 characters and a terminator, 304 bytes against the 260 that a recovery
  // record can hold.
  ASSERT_EQ(UserKey(kShellFolders).SetString("Cache", longFolder), 0u);
  EXPECT_FALSE(cache.Init("C:\\ProxyCache", 100));
  EXPECT_EQ(Trace(), "PSCache: Couldn't retrieve Cache Directory or Cache Size Limit (or both) registry value(s)\n");
  registry::Value v = UserValue(kShellFolders, "Cache");
  // The stored data ends with a terminator, which is cut off before comparing.
  EXPECT_EQ(std::string(v.data.begin(), v.data.end() - 1), longFolder);
  EXPECT_FALSE(HasRecoveryValue());

  // The settings key missing.
  ClearTrace();
  // The overlong folder is still in place, but the trace now names the missing key instead, so the
  // keys are opened before the values are judged.
  ASSERT_EQ(registry::Key::OpenRoot(registry::Root::CurrentUser).DeleteTree(kCacheContent), 0u);
  EXPECT_FALSE(cache.Init("C:\\ProxyCache", 100));
  EXPECT_EQ(Trace(), "PSCache: Couldn't open Cache or Cache Settings (or both) registry key(s)\n");
  EXPECT_EQ(UserValue(kShellFolders, "Cache").data, v.data);
}

TEST_F(ProxyCacheTest, InitPutsBackWhatAnInterruptedInitLeft) {
  registry::Value folder = UserValue(kShellFolders, "Cache");
  registry::Value limit = UserValue(kCacheContent, "CacheLimit");
  // What a process that died between changing and restoring leaves behind.
  qkcache::SavedSettings saved{folder.type, folder.data, limit.type, limit.data};
  registry::Key rk;
  ASSERT_EQ(registry::Key::OpenRoot(registry::Root::CurrentUser).Create(qkcache::kRecoveryKey, rk), 0u);
  ASSERT_EQ(rk.SetValue(qkcache::kRecoveryValue, registry::REG_BINARY, qkcache::EncodeRecovery(saved)), 0u);
  // These stand for the dead process's settings. If Init saved the present values before restoring
  // the recorded ones, it would end by putting C:\DeadProxy and 7 back as the user's own.
  ASSERT_EQ(UserKey(kShellFolders).SetString("Cache", "C:\\DeadProxy"), 0u);
  ASSERT_EQ(UserKey(kCacheContent).SetDword("CacheLimit", 7), 0u);

  ASSERT_TRUE(cache.Init("C:\\ProxyCache", 100)) << Trace();
  EXPECT_EQ(UserValue(kShellFolders, "Cache").data, folder.data);
  EXPECT_EQ(UserValue(kCacheContent, "CacheLimit").data, limit.data);
  EXPECT_FALSE(HasRecoveryValue());
  std::string where;
  DWORD kb = 0;
  ASSERT_TRUE(urlcache::CacheLocation(where, kb));
  EXPECT_EQ(where, "C:\\ProxyCache");

  // An unreadable recovery value is dropped, with a line saying so.
  urlcache::ResetCacheState();
  ClearTrace();
  // The first four bytes are right, but a single byte follows where the type needs four, so
  // decoding refuses the record. The cache state was reset above so that this Init is again a
  // first use.
  BYTE junk[] = {'Q', 'K', 'C', '1', 0xFF};
  ASSERT_EQ(rk.SetValue(qkcache::kRecoveryValue, registry::REG_BINARY, junk), 0u);
  ASSERT_TRUE(cache.Init("C:\\ProxyCache", 100));
  EXPECT_EQ(Trace(), "PSCache: Discarding an unreadable saved Cache Directory and Cache Size Limit\n");
  EXPECT_FALSE(HasRecoveryValue());
  EXPECT_EQ(UserValue(kShellFolders, "Cache").data, folder.data);
}

TEST_F(ProxyCacheTest, InitKilledAtAnyPointLeavesNothingMoved) {
  registry::Value folder = UserValue(kShellFolders, "Cache");
  registry::Value limit = UserValue(kCacheContent, "CacheLimit");
  // A fixed seed repeats the same delays from run to run, though where the kill lands still
  // depends on scheduling.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    fs::path marker = m_root / ("init" + std::to_string(round) + ".marker");
    // The leading "-" skips the probe's ordinary Init, so initloop alone changes the settings.
    pid_t pid = Spawn({"-", "0", "initloop", "C:\\ProxyCache", "300", marker.string()});
    // A count of 3 proves that the child is well into its loop; the short random sleep then
    // spreads the kill over different points of an Init.
    ASSERT_NE(WaitForMarker(marker, "3"), "");
    sync::Sleep(std::uniform_int_distribution<int>(0, 5)(rng));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Whatever the dead one left, the next Init ends with the user's values.
    urlcache::ResetCacheState();
    ASSERT_TRUE(cache.Init("C:\\ProxyCache", 300)) << Trace();
    EXPECT_EQ(UserValue(kShellFolders, "Cache").data, folder.data) << round;
    EXPECT_EQ(UserValue(kCacheContent, "CacheLimit").data, limit.data) << round;
    EXPECT_FALSE(HasRecoveryValue()) << round;
  }
  // No line in five rounds means that no killed child left a record Init could not read. The
  // children trace to a file of their own, so just this process's lines count.
  EXPECT_EQ(Trace(), "");
}

TEST_F(ProxyCacheTest, RecoveryRecordRoundTripsAndRefusesDamage) {
  qkcache::SavedSettings s{registry::REG_EXPAND_SZ, {'C', ':', '\\', 0}, registry::REG_DWORD, {1, 2, 3, 4}};
  auto bytes = qkcache::EncodeRecovery(s);
  auto back = qkcache::DecodeRecovery(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->cacheType, s.cacheType);
  EXPECT_EQ(back->cache, s.cache);
  EXPECT_EQ(back->limitType, s.limitType);
  EXPECT_EQ(back->limit, s.limit);
  // The record is 28 bytes long: 4 of magic, then 12 for each value. Each shorter prefix, the
  // empty one included, must be refused.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(qkcache::DecodeRecovery(std::span(bytes.data(), cut)).has_value()) << cut;
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(qkcache::DecodeRecovery(longer).has_value());
  auto huge = bytes;
  // Offset 8 is the low byte of the length, after the magic and the type. 255 is below the cap of
  // 260, so it is the check against the 16 remaining bytes that refuses it.
  huge[8] = 0xFF;  // Cache length far past the data
  EXPECT_FALSE(qkcache::DecodeRecovery(huge).has_value());
}

// ---- Writing and reading

TEST_F(ProxyCacheTest, FillAndReadBackByteExact) {
  InitCache();
  const std::string body = Body(123457, 4);
  // The modified time has different halves and differs from the expiry, so swapped halves or
  // swapped times would show up below.
  ASSERT_TRUE(Write("http://example.com/big.bin", body, "HTTP/1.0 200 OK\r\n\r\n", 0xAABBCCDD11223344ull, 77, 4096));
  EXPECT_TRUE(cache.IsURLInCache("http://example.com/big.bin"));
  EXPECT_FALSE(cache.IsURLInCache("http://example.com/other"));
  // The sizes cycle: the first round takes 66544 bytes, the second takes 1, 1000 and then the last
  // 55912 of the 65536 asked for, and the eighth call returns 0.
  EXPECT_EQ(Read("http://example.com/big.bin", {1, 1000, 65536, 7}), body);

  char* headers = nullptr;
  files::FILETIME modified{}, expire{};
  ASSERT_TRUE(cache.GetURLInfo("http://example.com/big.bin", &headers, &modified, &expire));
  ASSERT_NE(headers, nullptr);
  EXPECT_STREQ(headers, "HTTP/1.0 200 OK\r\n\r\n");
  EXPECT_EQ(V(modified), 0xAABBCCDD11223344ull);
  EXPECT_EQ(V(expire), 77u);
  cache.DeleteURLHeaderInfo(&headers);
  EXPECT_EQ(headers, nullptr);
  // Only what is asked for.
  files::FILETIME onlyExpire{};
  EXPECT_TRUE(cache.GetURLInfo("http://example.com/big.bin", nullptr, nullptr, &onlyExpire));
  EXPECT_EQ(V(onlyExpire), 77u);
  EXPECT_EQ(Trace(), "");
}

TEST_F(ProxyCacheTest, TenBytesThroughAFourByteBuffer) {
  InitCache();
  ASSERT_TRUE(Write("http://e/ten", "0123456789"));
  CacheReadContext* ctx = nullptr;
  char buf[4];
  std::vector<DWORD> counts;
  for (int i = 0; i < 10; ++i) {
    DWORD n = sizeof buf;
    ASSERT_TRUE(cache.ReadURL("http://e/ten", buf, &n, &ctx));
    counts.push_back(n);
    // Leaves before the context checks, because the call that returns 0 has already released the
    // context.
    if (n == 0) break;
    ASSERT_NE(ctx, nullptr);
    // The offset after the third chunk is 4 * 2 + 2 = 10, the length of the body.
    EXPECT_EQ(ctx->bytesRead, 4 * (counts.size() - 1) + n);
  }
  EXPECT_EQ(counts, (std::vector<DWORD>{4, 4, 2, 0}));
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(ProxyCacheTest, ReadingWhatIsNotCachedFailsQuietly) {
  InitCache();
  CacheReadContext* ctx = nullptr;
  char buf[16];
  DWORD n = sizeof buf;
  EXPECT_FALSE(cache.ReadURL("http://e/none", buf, &n, &ctx));
  EXPECT_EQ(ctx, nullptr);
  // Starts as a non-null value to prove that GetURLInfo itself clears the pointer when it fails; a
  // caller may then test it without having set it first.
  char* headers = reinterpret_cast<char*>(1);
  files::FILETIME t{};
  EXPECT_FALSE(cache.GetURLInfo("http://e/none", &headers, &t, nullptr));
  EXPECT_EQ(headers, nullptr);
  EXPECT_FALSE(cache.IsURLInCache("http://e/none"));
  // A miss is an ordinary answer and leaves no trace line, unlike SetURLInfo on an absent entry.
  EXPECT_EQ(Trace(), "");
}

// DeleteURL returns true whether the entry goes, is in use or is absent, so IsURLInCache is what
// tells whether it went.
TEST_F(ProxyCacheTest, AbortedReadReleasesTheEntry) {
  InitCache();
  ASSERT_TRUE(Write("http://e/x", Body(5000, 1)));
  CacheReadContext* ctx = nullptr;
  char buf[100];
  DWORD n = sizeof buf;
  ASSERT_TRUE(cache.ReadURL("http://e/x", buf, &n, &ctx));
  ASSERT_NE(ctx, nullptr);
  // In use: the delete reports success but the entry stays.
  EXPECT_TRUE(cache.DeleteURL("http://e/x"));
  EXPECT_TRUE(cache.IsURLInCache("http://e/x"));
  cache.AbortReadURL(&ctx);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_TRUE(cache.DeleteURL("http://e/x"));
  EXPECT_FALSE(cache.IsURLInCache("http://e/x"));
  EXPECT_TRUE(cache.DeleteURL("http://e/x"));  // absent
  EXPECT_EQ(Trace(), "");
}

TEST_F(ProxyCacheTest, FailedSecondChunkLeavesNoFileAndNoContext) {
  InitCache();
  CacheWriteContext* ctx = nullptr;
  std::string chunk = Body(100, 2);
  DWORD n = 100;
  ASSERT_TRUE(cache.WriteURL("http://e/w", chunk.data(), &n, &ctx));
  ASSERT_NE(ctx, nullptr);
  std::string file = ctx->fileName;
  EXPECT_EQ(BodyFiles().size(), 1u);
  // The file handle goes bad under the write.
  files::CloseHandle(ctx->file);
  n = 100;
  EXPECT_FALSE(cache.WriteURL("http://e/w", chunk.data(), &n, &ctx));
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(n, 0u);
  // Exactly one line is expected, although the cleanup after the failed write also meets the
  // closed handle. Error 6 is the Windows code for an invalid handle.
  EXPECT_EQ(Trace(), "PSCache: Error trying to write chunk - error 6\n");
  EXPECT_TRUE(BodyFiles().empty());
  EXPECT_FALSE(cache.IsURLInCache("http://e/w"));
}

TEST_F(ProxyCacheTest, AbortedWriteKeepsOrDeletesItsFile) {
  InitCache();
  for (bool remove : {true, false}) {
    CacheWriteContext* ctx = nullptr;
    DWORD n = 5;
    ASSERT_TRUE(cache.WriteURL("http://e/a", "abcde", &n, &ctx));
    // The path is looked up before the abort, which releases the context and the file name in it.
    auto host = files::HostPath(ctx->fileName);
    ASSERT_TRUE(host.has_value());
    cache.AbortWriteURL(&ctx, remove);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(fs::exists(*host), !remove);
    EXPECT_FALSE(cache.IsURLInCache("http://e/a"));
  }
  EXPECT_EQ(Trace(), "");
}

TEST_F(ProxyCacheTest, CommitWithTheFileAlreadyClosedKeepsTheContext) {
  InitCache();
  CacheWriteContext* ctx = nullptr;
  DWORD n = 3;
  ASSERT_TRUE(cache.WriteURL("http://e/c", "abc", &n, &ctx));
  files::CloseHandle(ctx->file);
  EXPECT_FALSE(cache.CommitURLToCache("http://e/c", Ft(0), Ft(0), "", &ctx));
  EXPECT_EQ(Trace(), "PSCache: Error trying to close URL file - error 6\n");
  // Unlike a failed WriteURL, this failure leaves the context with the caller, who still has to
  // abort it.
  ASSERT_NE(ctx, nullptr);
  // Tells the abort that no handle is open any more; the file is still found by its name and
  // deleted.
  ctx->file = files::INVALID_HANDLE_VALUE;
  cache.AbortWriteURL(&ctx, true);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_TRUE(BodyFiles().empty());
}

TEST_F(ProxyCacheTest, BadCallsAreRefusedWithTheirLine) {
  InitCache();
  char buf[8];
  DWORD n = sizeof buf, zero = 0;
  CacheReadContext* rctx = nullptr;
  CacheWriteContext* wctx = nullptr;
  files::FILETIME t{};
  char* headers = nullptr;
  // Pairs a call with the name its trace line must carry. Calls that return nothing yield false,
  // so one EXPECT_FALSE serves the whole table.
  struct Case {
    const char* name;
    std::function<bool()> call;
  } cases[] = {
      {"IsURLInCache", [&] { return cache.IsURLInCache(nullptr); }},
      {"ReadURL", [&] { return cache.ReadURL(nullptr, buf, &n, &rctx); }},
      {"ReadURL", [&] { return cache.ReadURL("u", nullptr, &n, &rctx); }},
      {"ReadURL", [&] { return cache.ReadURL("u", buf, nullptr, &rctx); }},
      {"ReadURL", [&] { return cache.ReadURL("u", buf, &zero, &rctx); }},
      {"ReadURL", [&] { return cache.ReadURL("u", buf, &n, nullptr); }},
      {"WriteURL", [&] { return cache.WriteURL(nullptr, buf, &n, &wctx); }},
      {"WriteURL", [&] { return cache.WriteURL("u", nullptr, &n, &wctx); }},
      {"WriteURL", [&] { return cache.WriteURL("u", buf, &zero, &wctx); }},
      {"WriteURL", [&] { return cache.WriteURL("u", buf, &n, nullptr); }},
      {"CommitURLToCache", [&] { return cache.CommitURLToCache("u", t, t, "", nullptr); }},
      {"CommitURLToCache", [&] { return cache.CommitURLToCache("u", t, t, "", &wctx); }},
      {"CommitURLToCache", [&] { return cache.CommitURLToCache(nullptr, t, t, "", &wctx); }},
      {"DeleteURL", [&] { return cache.DeleteURL(nullptr); }},
      {"GetURLInfo", [&] { return cache.GetURLInfo("u", nullptr, nullptr, nullptr); }},
      {"GetURLInfo", [&] { return cache.GetURLInfo(nullptr, &headers, &t, &t); }},
      {"SetURLInfo", [&] { return cache.SetURLInfo("u", nullptr, nullptr, nullptr); }},
      {"SetURLInfo", [&] { return cache.SetURLInfo(nullptr, "h", &t, &t); }},
      {"AbortReadURL", [&] { cache.AbortReadURL(&rctx); return false; }},
      {"AbortReadURL", [&] { cache.AbortReadURL(nullptr); return false; }},
      {"AbortWriteURL", [&] { cache.AbortWriteURL(&wctx, true); return false; }},
      {"DeleteURLHeaderInfo", [&] { cache.DeleteURLHeaderInfo(&headers); return false; }},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the comparison below also proves that the refusal wrote one line
    // and no more.
    ClearTrace();
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(Trace(), std::string("PSCache: ") + c.name + ": Bad parameter - this is not a valid call!\n");
    EXPECT_EQ(rctx, nullptr);
    EXPECT_EQ(wctx, nullptr);
  }
}

TEST_F(ProxyCacheTest, BlocksWithTheWrongSignatureAreLeftAlone) {
  InitCache();
  ASSERT_TRUE(Write("http://e/x", "abc"));
  char buf[8];
  DWORD n = sizeof buf;
  // The block is on the stack, so the library must neither free it nor clear the caller's pointer;
  // the checks that rctx is unchanged cover this.
  CacheReadContext fakeRead{0x1234, nullptr, 0, files::NULL_HANDLE, 0};
  CacheReadContext* rctx = &fakeRead;
  EXPECT_FALSE(cache.ReadURL("http://e/x", buf, &n, &rctx));
  EXPECT_EQ(rctx, &fakeRead);
  // Carries the signature of a read block, which shows that the two kinds of context are not
  // interchangeable.
  CacheWriteContext fakeWrite{kReadContextSignature, files::INVALID_HANDLE_VALUE, {}};
  CacheWriteContext* wctx = &fakeWrite;
  EXPECT_FALSE(cache.WriteURL("http://e/y", "abc", &n, &wctx));
  EXPECT_EQ(wctx, &fakeWrite);
  EXPECT_EQ(Trace(),
            "PSCache: Bad signature in read context buffer - this is not a valid call!\n"
            "PSCache: Bad signature in write context buffer - this is not a valid call!\n");
  ClearTrace();
  EXPECT_FALSE(cache.CommitURLToCache("http://e/y", Ft(0), Ft(0), "", &wctx));
  cache.AbortWriteURL(&wctx, true);
  cache.AbortReadURL(&rctx);
  EXPECT_EQ(wctx, &fakeWrite);
  EXPECT_EQ(rctx, &fakeRead);
  EXPECT_EQ(Trace(),
            "PSCache: CommitURLToCache: Bad parameter - this is not a valid call!\n"
            "PSCache: AbortWriteURL: Bad parameter - this is not a valid call!\n"
            "PSCache: AbortReadURL: Bad parameter - this is not a valid call!\n");
  // A write block with no file: refused, and released.
  ClearTrace();
  // Made with new because the signature is right this time: the library accepts the block as its
  // own and frees it while refusing the call.
  auto* noFile = new CacheWriteContext{kWriteContextSignature, files::INVALID_HANDLE_VALUE, {}};
  wctx = noFile;
  n = 3;
  EXPECT_FALSE(cache.WriteURL("http://e/y", "abc", &n, &wctx));
  EXPECT_EQ(wctx, nullptr);
  EXPECT_EQ(Trace(), "PSCache: Bad file handle - this is not a valid call!\n");
}

TEST_F(ProxyCacheTest, SetInfoIsSeenByGetInfo) {
  InitCache();
  ASSERT_TRUE(Write("http://e/x", "abc", "Old: 1\r\n", 10, 20));
  files::FILETIME modified = Ft(1000);
  // The null expiry means leave it alone, so 20 must survive while the headers and the modified
  // time change.
  ASSERT_TRUE(cache.SetURLInfo("http://e/x", "New: 2\r\n", &modified, nullptr));
  char* headers = nullptr;
  files::FILETIME gotModified{}, gotExpire{};
  ASSERT_TRUE(cache.GetURLInfo("http://e/x", &headers, &gotModified, &gotExpire));
  EXPECT_STREQ(headers, "New: 2\r\n");
  EXPECT_EQ(V(gotModified), 1000u);
  EXPECT_EQ(V(gotExpire), 20u);
  cache.DeleteURLHeaderInfo(&headers);
  EXPECT_EQ(Read("http://e/x"), "abc");
  EXPECT_FALSE(cache.SetURLInfo("http://e/none", "h", nullptr, nullptr));
  EXPECT_EQ(Trace(), "PSCache: Error trying to set headers for cache entry (http://e/none) - error 2\n");
}

// ---- Purging

TEST_F(ProxyCacheTest, PurgingAnEmptyCacheFails) {
  InitCache();
  EXPECT_FALSE(cache.PurgeCache());
  // Error 259 is the Windows code for no more items: the search for a first entry finds none, and
  // the purge counts that as failure.
  EXPECT_EQ(Trace(), "PSCache: Error trying to find first entry in cache - error 259\n");
}

TEST_F(ProxyCacheTest, PurgeEmptiesTheCacheButForEntriesInUse) {
  InitCache();
  std::vector<std::string> urls;
  for (int i = 0; i < 8; ++i) {
    urls.push_back("http://e/" + std::to_string(i));
    // Header texts that grow, so the search needs bigger buffers on the way.
    ASSERT_TRUE(Write(urls.back(), Body(100 * i + 1, i), std::string(1 << (i + 4), 'h')));
  }
  CacheReadContext* reader = nullptr;
  char buf[10];
  DWORD n = sizeof buf;
  ASSERT_TRUE(cache.ReadURL("http://e/5", buf, &n, &reader));

  // True although the entry being read stays behind; success does not mean that the cache is
  // empty.
  EXPECT_TRUE(cache.PurgeCache());
  EXPECT_EQ(Trace(), "");
  for (const auto& u : urls) EXPECT_EQ(cache.IsURLInCache(u.c_str()), u == "http://e/5") << u;
  cache.AbortReadURL(&reader);
  // Still true, because the released entry is there to be found; a further purge would meet an
  // empty cache and fail.
  EXPECT_TRUE(cache.PurgeCache());
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(BodyFiles().empty());
}

// ---- Size limit

TEST_F(ProxyCacheTest, CommitsKeepTheCacheUnderItsLimit) {
  // The limit is 8192 bytes: two bodies of 3000 fit, a third would make 9000, so an older entry
  // has to go from the third commit on.
  InitCache("C:\\ProxyCache", 8);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(Write("http://e/" + std::to_string(i), Body(3000, i)));
    EXPECT_LE(Total(), 8u * 1024) << i;
  }
  auto left = Entries();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].first, "http://e/4");
  EXPECT_EQ(left[1].first, "http://e/5");
  EXPECT_EQ(Read("http://e/5"), Body(3000, 5));
  EXPECT_EQ(BodyFiles().size(), 2u);
  // A body bigger than the whole cache does not go in, and leaves no file.
  EXPECT_FALSE(Write("http://e/huge", Body(9000, 1)));
  EXPECT_EQ(Trace(), "PSCache: Error trying to commit cache entry (http://e/huge) - error 112\n");
  // The refused body of 9000 bytes pushed nothing out: both earlier files are still there.
  EXPECT_EQ(BodyFiles().size(), 2u);
}

TEST_F(ProxyCacheTest, CacheFilledPastItsSizeIsBroughtBackUnder) {
  // Another run filled it with a bigger limit.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(Run({"C:\\ProxyCache", "64", "write", "http://e/" + std::to_string(i), "5000", std::to_string(i)}), 0);
  InitCache("C:\\ProxyCache", 16);
  // Init alone removes nothing; all ten bodies of 5000 bytes stay although the new limit is 16384.
  // The trimming comes with the next commit.
  EXPECT_EQ(Total(), 50000u);
  ASSERT_TRUE(Write("http://e/new", Body(1000, 99)));
  EXPECT_LE(Total(), 16u * 1024);
  auto left = Entries();
  ASSERT_FALSE(left.empty());
  // The most recent ones stay.
  EXPECT_EQ(left.back().first, "http://e/new");
  EXPECT_EQ(left[left.size() - 2].first, "http://e/9");
  EXPECT_EQ(Read("http://e/9"), Body(5000, 9));
  EXPECT_EQ(BodyFiles().size(), left.size());
}

// ---- Several processes

TEST_F(ProxyCacheTest, ASecondProcessSeesWhatTheFirstCommitted) {
  InitCache();
  ASSERT_TRUE(Write("http://e/parent", Body(20000, 7)));
  EXPECT_EQ(Run({"C:\\ProxyCache", "1024", "check", "http://e/parent", "20000", "7"}), 0);
  // The same size with another seed must give 1, which proves that the probe compares bytes and
  // not just lengths.
  EXPECT_EQ(Run({"C:\\ProxyCache", "1024", "check", "http://e/parent", "20000", "8"}), 1);
  EXPECT_EQ(Run({"C:\\ProxyCache", "1024", "check", "http://e/nothing", "1", "1"}), 2);
  ASSERT_EQ(Run({"C:\\ProxyCache", "1024", "write", "http://e/child", "30001", "3"}), 0);
  // This process opened its cache before the child wrote, so the entry is found in the shared
  // index and not in a view kept from the start.
  EXPECT_TRUE(cache.IsURLInCache("http://e/child"));
  EXPECT_EQ(Read("http://e/child"), Body(30001, 3));
  // A purge at the next start finds what the last run stored.
  urlcache::ResetCacheState();
  InitCache();
  EXPECT_TRUE(cache.PurgeCache());
  EXPECT_EQ(Run({"C:\\ProxyCache", "1024", "check", "http://e/child", "30001", "3"}), 2);
}

TEST_F(ProxyCacheTest, WriterKilledMidWriteLeavesAWorkingCache) {
  InitCache();
  ASSERT_TRUE(Write("http://e/a", Body(4000, 1)));
  ASSERT_TRUE(Write("http://e/b", Body(6000, 2)));
  fs::path marker = m_root / "hang.marker";
  pid_t pid = Spawn({"C:\\ProxyCache", "1024", "hang", "http://e/partial", marker.string()});
  ASSERT_EQ(WaitForMarker(marker), "writing");
  // Two committed bodies and the unfinished one. The marker is made after the first chunk is
  // written, so the third file is sure to exist.
  EXPECT_EQ(BodyFiles().size(), 3u);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  EXPECT_EQ(IntegrityCheck(files::HostPath("C:\\ProxyCache\\index.db").value()), "ok");
  EXPECT_TRUE(cache.IsURLInCache("http://e/a"));
  EXPECT_FALSE(cache.IsURLInCache("http://e/partial"));
  EXPECT_EQ(Read("http://e/b"), Body(6000, 2));
  // The next process to open the cache answers too, and clears the leftover.
  EXPECT_EQ(Run({"C:\\ProxyCache", "1024", "check", "http://e/a", "4000", "1"}), 0);
  EXPECT_EQ(BodyFiles().size(), 2u);
  // The interrupted URL is not left blocked: it can be written and committed anew.
  ASSERT_TRUE(Write("http://e/partial", Body(100, 5)));
  EXPECT_EQ(Read("http://e/partial"), Body(100, 5));
}

TEST_F(ProxyCacheTest, ProcessKilledWhileCommittingLeavesAWholeIndex) {
  InitCache();
  ASSERT_TRUE(Write("http://e/before", Body(1234, 1)));
  fs::path marker = m_root / "loop.marker";
  pid_t pid = Spawn({"C:\\ProxyCache", "1024", "loop", "http://e/loop", marker.string()});
  // The probe counts a commit after it has returned, so 15 here means at least 15 finished
  // entries, and 16 with the one written above.
  ASSERT_NE(WaitForMarker(marker, "15"), "");
  // Somewhere inside a write, a commit or a scavenge.
  std::mt19937 rng(42);
  sync::Sleep(std::uniform_int_distribution<int>(0, 20)(rng));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  EXPECT_EQ(IntegrityCheck(files::HostPath("C:\\ProxyCache\\index.db").value()), "ok");
  auto entries = Entries();
  EXPECT_GE(entries.size(), 16u);
  for (const auto& [url, size] : entries) {
    if (url == "http://e/before") {
      EXPECT_EQ(Read(url), Body(1234, 1));
      continue;
    }
    int i = std::stoi(url.substr(std::string("http://e/loop").size()));
    // An entry the index lists must have its whole body; a missing file would read as "<failed>"
    // and a cut one would differ.
    EXPECT_EQ(Read(url), Body(200 + (i % 7) * 300, i)) << url;
  }
  EXPECT_EQ(Run({"C:\\ProxyCache", "1024", "check", "http://e/before", "1234", "1"}), 0);
  ASSERT_TRUE(Write("http://e/after", Body(10, 3)));
  EXPECT_TRUE(cache.PurgeCache());
}

// ---- Traces

TEST_F(ProxyCacheTest, LongUrlsAreCutInTraceLines) {
  // A cache that cannot open: every call fails with its error.
  ASSERT_TRUE(cache.Init("Q:\\Unmapped", 100));
  // Init succeeded above even though the folder cannot be used, because the cache is opened by the
  // first call that needs it. With 5009 characters the URL alone overflows a trace line.
  std::string url = "http://e/" + std::string(5000, 'u');
  EXPECT_FALSE(cache.DeleteURL(url.c_str()));
  std::string line = Trace();
  // One less than kTraceBufferSize, which counts the terminator. The end of the URL and the error
  // number are lost, but the newline is kept.
  ASSERT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.rfind("PSCache: Error trying to remove entry (http://e/uuu", 0), 0u);
  EXPECT_EQ(line.back(), '\n');
  ClearTrace();
  // A short line is not cut, so the error number can be checked: 3 is the Windows code for a path
  // not found.
  EXPECT_FALSE(cache.IsURLInCache("http://e/short"));
  EXPECT_EQ(Trace(), "PSCache: Error trying to determine if URL exists in cache - error 3\n");
}

}  // namespace
