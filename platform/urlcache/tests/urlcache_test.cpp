/*
 * Drives the public URL cache calls against a temporary machine and checks returned data, error
 * codes and the files left on the host. Put creates, fills and commits an entry, ReadAll reads it
 * back through a stream, and Urls lists what the cache holds; most checks are built from these
 * three. The cache keeps its settings and open index as process state, so SetUp and TearDown reset
 * it, and a test that wants another folder or limit must call ResetCacheState and SetSettings
 * before its next cache call. Resetting also stands in for a new process run.
 */
#include "platform/urlcache/urlcache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::urlcache;

namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The folder and the limit are read from two different keys under the current user's root;
// SetSettings writes both.
constexpr const char* kCacheContent = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Content";

// The i / 251 term keeps the pattern from repeating every 256 bytes, so data read from a wrong
// offset shows up. With seed 3, byte 0 is 93 and byte 256 is 94; without the term both would be
// 93. Different seeds start at different values, which tells bodies apart.
std::string Body(size_t size, int seed) {
  std::string b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>((seed * 31 + i * 7 + i / 251) & 0xFF);
  return b;
}

// Low half first, as FILETIME is laid out: 0x0123456789ABCDEF gives low 0x89ABCDEF and high
// 0x01234567.
FILETIME Ft(std::uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t V(const FILETIME& t) { return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// An info buffer of the size the cache asks for.
struct InfoBuffer {
  std::vector<std::uint64_t> storage;  // aligned for the structure
  DWORD size = 0;
  INTERNET_CACHE_ENTRY_INFOA* Get() { return reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(storage.data()); }
  // Rounds up to whole 8-byte words, so 4097 bytes take 513 words, while size keeps the exact byte
  // count to pass to the cache. The contents are cleared, and growing can move the storage, so
  // take Get() again afterwards.
  void Resize(DWORD n) {
    storage.assign((n + 7) / 8, 0);
    size = n;
  }
};

// A fresh member whose user cache lives in C:\Cache with a given limit.
class UrlCacheTest : public ::testing::Test {
 protected:
  // The order matters: the machine is switched to the temporary root first, then state from an
  // earlier test is dropped, and the settings are written before any cache call can read and keep
  // them.
  void SetUp() override {
    testkit::UseFreshMachine(m_root);
    ResetCacheState();
    SetSettings("C:\\Cache", 1024);
  }
  // Runs before the fixture's members are destroyed, so the cache lets go of its folder while
  // m_tmp still exists.
  void TearDown() override {
    ResetCacheState();
  }

  // Returns void because ASSERT macros need it; a failure here ends this function but not the
  // calling test. Writing the values does not affect a cache that is already open, since they are
  // read at the first call after a reset.
  static void SetSettings(const std::string& folder, DWORD limitKb) {
    registry::Key user = registry::Key::OpenRoot(registry::Root::CurrentUser), k;
    ASSERT_EQ(user.Create(kShellFolders, k), 0u);
    ASSERT_EQ(k.SetString("Cache", folder), 0u);
    ASSERT_EQ(user.Create(kCacheContent, k), 0u);
    ASSERT_EQ(k.SetDword("CacheLimit", limitKb), 0u);
  }

  fs::path HostOf(const std::string& windowsPath) {
    auto p = files::HostPath(windowsPath);
    EXPECT_TRUE(p.has_value()) << windowsPath;
    // EXPECT lets the test go on, so a path without a host mapping is reported above and becomes
    // an empty path here.
    return p ? *p : fs::path();
  }

  // Creates, fills and commits an entry; returns its local file name.
  std::string Put(const std::string& url, const std::string& body, const std::string& headers = "",
                  std::uint64_t modified = 1, std::uint64_t expire = 2) {
    // Zeroed so that a failed create leaves an empty string rather than garbage in the later
    // steps.
    char name[files::MAX_PATH] = {};
    EXPECT_TRUE(CreateUrlCacheEntryA(url.c_str(), 0, nullptr, name)) << GetLastError();
    // OPEN_EXISTING relies on the create call having made the file already. The handle has share
    // mode 0 and is closed before the commit takes the file over.
    files::File f = files::File::Open(name, files::GENERIC_WRITE, 0, files::OPEN_EXISTING);
    EXPECT_TRUE(f.IsOpen());
    if (!body.empty()) f.Write(std::as_bytes(std::span(body.data(), body.size())));
    f.Close();
    // The commit takes the expiry time before the modified time, the reverse of this helper's own
    // parameters. The header size leaves out the terminating NUL.
    EXPECT_TRUE(CommitUrlCacheEntryA(url.c_str(), name, Ft(expire), Ft(modified), NORMAL_CACHE_ENTRY,
                                     reinterpret_cast<const BYTE*>(headers.data()),
                                     static_cast<DWORD>(headers.size()), nullptr, nullptr))
        << GetLastError();
    return name;
  }

  // A stream on the entry, its information taken into a roomy buffer.
  static HANDLE OpenStream(const std::string& url) {
    // The buffer goes away on return and only the handle survives, so this suits tests that need
    // the stream alone. The entry's information, headers included, has to fit in 4096 bytes. The
    // caller must unlock the handle, or the entry stays in use.
    InfoBuffer info;
    info.Resize(4096);
    DWORD size = info.size;
    return RetrieveUrlCacheEntryStreamA(url.c_str(), info.Get(), &size, FALSE);
  }

  // The whole body through a stream, in chunks of chunk bytes.
  std::string ReadAll(const std::string& url, DWORD chunk = 1000) {
    InfoBuffer info;
    DWORD size = 0;
    // Asking with a null buffer fails but yields the size needed. This first call does not count
    // as a hit: three ReadAll calls raise the hit rate by exactly 3.
    EXPECT_EQ(RetrieveUrlCacheEntryStreamA(url.c_str(), nullptr, &size, FALSE), files::NULL_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    info.Resize(size);
    HANDLE s = RetrieveUrlCacheEntryStreamA(url.c_str(), info.Get(), &size, FALSE);
    EXPECT_NE(s, files::NULL_HANDLE) << GetLastError();
    std::string out;
    std::vector<char> buf(chunk);
    // The bound stops a stream that never reports its end. One-byte chunks of a 70000-byte body
    // need 70001 rounds, so it must stay above that.
    for (int guard = 0; guard < 100000; ++guard) {
      // n carries the wanted count in and the count read out, so it is set again each round.
      DWORD n = chunk;
      // The stream is given an explicit offset for each read; the length collected so far serves
      // as the position. The end shows as a successful read of 0 bytes.
      EXPECT_TRUE(ReadUrlCacheEntryStream(s, static_cast<DWORD>(out.size()), buf.data(), &n));
      if (n == 0) break;
      out.append(buf.data(), n);
    }
    EXPECT_TRUE(UnlockUrlCacheEntryStream(s));
    return out;
  }

  // Entries come in id order, so the tests can compare the list with the order of their commits.
  std::vector<std::string> Urls() {
    std::vector<std::string> urls;
    InfoBuffer info;
    info.Resize(4096);
    DWORD size = info.size;
    HANDLE f = FindFirstUrlCacheEntryA(nullptr, info.Get(), &size);
    // An empty cache gives no search handle, so the list stays empty.
    if (f == files::NULL_HANDLE) return urls;
    for (int guard = 0; guard < 10000; ++guard) {
      urls.push_back(info.Get()->lpszSourceUrlName);
      // size is input and output, so the real capacity is put back before each step.
      size = info.size;
      if (!FindNextUrlCacheEntryA(f, info.Get(), &size)) break;
    }
    FindCloseUrlCache(f);
    return urls;
  }

  // Must stay declared before m_root, which is initialised from it; members are initialised in
  // declaration order.
  testkit::TempDir m_tmp{"qkurlcache-test"};
  const fs::path m_root = m_tmp.Path();
};

TEST_F(UrlCacheTest, CreatedEntryIsAnEmptyFileOfTheCacheFolder) {
  char name[files::MAX_PATH] = {};
  ASSERT_TRUE(CreateUrlCacheEntryA("http://example.com/dir/page.html?q=1", 0, nullptr, name));
  std::string path = name;
  EXPECT_EQ(path.rfind("C:\\Cache\\", 0), 0u) << path;
  // Position 9 is just past "C:\Cache\", so finding no further backslash proves the file lies
  // directly in the folder.
  EXPECT_EQ(path.find('\\', 9), std::string::npos) << path;
  EXPECT_NE(path.find("page"), std::string::npos) << path;
  // The extension comes from the path part of the URL; the query "?q=1" must not end up in it.
  EXPECT_EQ(path.substr(path.size() - 5), ".html");
  fs::path host = HostOf(path);
  ASSERT_TRUE(fs::exists(host));
  EXPECT_EQ(fs::file_size(host), 0u);
  // Two entries for the same URL get two files.
  char second[files::MAX_PATH] = {};
  ASSERT_TRUE(CreateUrlCacheEntryA("http://example.com/dir/page.html?q=1", 0, nullptr, second));
  EXPECT_STRNE(name, second);
  // Not in the cache until committed.
  DWORD size = 0;
  // A committed entry would fail this null-buffer query with ERROR_INSUFFICIENT_BUFFER, so the
  // error code is what shows that the entry does not exist yet.
  EXPECT_FALSE(GetUrlCacheEntryInfoA("http://example.com/dir/page.html?q=1", nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(UrlCacheTest, CommittedEntryReadsBackExactlyWithItsInformation) {
  const std::string url = "http://example.com/a.bin";
  const std::string body = Body(70000, 3);
  const std::string headers = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  // The two times differ in every byte, so swapped fields or swapped halves would be caught.
  std::string local = Put(url, body, headers, 0x0123456789ABCDEFull, 0x1122334455667788ull);

  DWORD size = 0;
  EXPECT_FALSE(GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  InfoBuffer info;
  info.Resize(size);
  // One byte short must be refused, and the call must write the full size needed back into small.
  DWORD small = size - 1;
  EXPECT_FALSE(GetUrlCacheEntryInfoA(url.c_str(), info.Get(), &small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, size);
  ASSERT_TRUE(GetUrlCacheEntryInfoA(url.c_str(), info.Get(), &size));
  const INTERNET_CACHE_ENTRY_INFOA& i = *info.Get();
  EXPECT_EQ(i.dwStructSize, sizeof(INTERNET_CACHE_ENTRY_INFOA));
  EXPECT_STREQ(i.lpszSourceUrlName, url.c_str());
  EXPECT_STREQ(i.lpszLocalFileName, local.c_str());
  EXPECT_EQ(i.CacheEntryType, NORMAL_CACHE_ENTRY);
  EXPECT_EQ(i.dwSizeLow, body.size());
  EXPECT_EQ(i.dwSizeHigh, 0u);
  EXPECT_EQ(V(i.LastModifiedTime), 0x0123456789ABCDEFull);
  EXPECT_EQ(V(i.ExpireTime), 0x1122334455667788ull);
  ASSERT_EQ(i.dwHeaderInfoSize, headers.size());
  EXPECT_EQ(std::string(i.lpHeaderInfo, i.dwHeaderInfoSize), headers);
  // A NUL follows the headers but is not counted in dwHeaderInfoSize.
  EXPECT_EQ(i.lpHeaderInfo[i.dwHeaderInfoSize], '\0');
  // Three information queries have been made by now, and none counts as a hit.
  EXPECT_EQ(i.dwHitRate, 0u);

  // The chunks cover single bytes, a size that does not divide the body (70000 is 17 times 4096
  // plus 368), and one larger than the whole body.
  for (DWORD chunk : {1u, 4096u, 100000u}) EXPECT_EQ(ReadAll(url, chunk), body) << chunk;
  ASSERT_TRUE(GetUrlCacheEntryInfoA(url.c_str(), info.Get(), &size));
  EXPECT_EQ(info.Get()->dwHitRate, 3u);
}

TEST_F(UrlCacheTest, ReadingAtOrPastTheEndGivesZeroBytes) {
  Put("http://e/x", "0123456789");
  HANDLE s = OpenStream("http://e/x");
  ASSERT_NE(s, files::NULL_HANDLE);
  char buf[16];
  struct Case {
    // The body has 10 bytes: 4 wanted at 8 gives the last 2, while offsets 10 and 1000 give 0.
    // Each case is a success, which is what lets ReadAll recognise the end.
    DWORD at, want, got;
  } cases[] = {{0, 4, 4}, {8, 4, 2}, {10, 4, 0}, {1000, 4, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    DWORD n = c.want;
    EXPECT_TRUE(ReadUrlCacheEntryStream(s, c.at, buf, &n)) << c.at;
    EXPECT_EQ(n, c.got) << c.at;
  }
  EXPECT_TRUE(UnlockUrlCacheEntryStream(s));
  DWORD n = 4;
  // Once unlocked, the handle is refused by both reading and a second unlock.
  EXPECT_FALSE(ReadUrlCacheEntryStream(s, 0, buf, &n));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(UnlockUrlCacheEntryStream(s));
}

TEST_F(UrlCacheTest, MissingEntriesAndBadArguments) {
  DWORD size = 0;
  InfoBuffer info;
  info.Resize(4096);
  EXPECT_FALSE(GetUrlCacheEntryInfoA("http://none/", nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  size = info.size;
  EXPECT_EQ(RetrieveUrlCacheEntryStreamA("http://none/", info.Get(), &size, FALSE), files::NULL_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteUrlCacheEntryA("http://none/"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  INTERNET_CACHE_ENTRY_INFOA set{};
  EXPECT_FALSE(SetUrlCacheEntryInfoA("http://none/", &set, CACHE_ENTRY_MODTIME_FC));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_FALSE(GetUrlCacheEntryInfoA(nullptr, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetUrlCacheEntryInfoA("http://none/", nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CreateUrlCacheEntryA("", 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Put("http://e/x", "abc");
  // The entry exists here, so the error can only come from the field flag, not from a failed
  // lookup.
  EXPECT_FALSE(SetUrlCacheEntryInfoA("http://e/x", &set, 0x1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A file that is not in the cache folder cannot become a body.
  ASSERT_TRUE(files::CreateDirectoryA("C:\\Elsewhere", nullptr));
  // The temporary File is destroyed at the end of the statement, leaving an empty file behind.
  // Since it exists, the refusal below is about its place, not its absence.
  files::File::Open("C:\\Elsewhere\\f.txt", files::GENERIC_WRITE, 0, files::CREATE_NEW);
  EXPECT_FALSE(CommitUrlCacheEntryA("http://e/y", "C:\\Elsewhere\\f.txt", Ft(0), Ft(0), NORMAL_CACHE_ENTRY,
                                    nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CommitUrlCacheEntryA("http://e/y", "C:\\Cache\\missing[1].txt", Ft(0), Ft(0), NORMAL_CACHE_ENTRY,
                                    nullptr, 0, nullptr, nullptr));
  // A missing file inside the folder gives a different error from one outside it, the same
  // distinction Index::NameOf makes.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Nor can the index, nor another entry's body.
  EXPECT_FALSE(CommitUrlCacheEntryA("http://e/y", "C:\\Cache\\index.db", Ft(0), Ft(0), NORMAL_CACHE_ENTRY,
                                    nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  size = info.size;
  ASSERT_TRUE(GetUrlCacheEntryInfoA("http://e/x", info.Get(), &size));
  std::string local = info.Get()->lpszLocalFileName;
  EXPECT_FALSE(CommitUrlCacheEntryA("http://e/y", local.c_str(), Ft(0), Ft(0), NORMAL_CACHE_ENTRY, nullptr, 0,
                                    nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The refused commits must leave the entry that owns the body untouched.
  EXPECT_EQ(ReadAll("http://e/x"), "abc");
}

TEST_F(UrlCacheTest, RecommitReplacesTheBodyAndDropsTheOldFile) {
  std::string first = Put("http://e/page", "old body", "H1");
  std::string second = Put("http://e/page", "the new body", "H2");
  // The first file still exists while the second is created, so the names must differ. Nobody
  // reads the first one, so the commit can drop it at once.
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(HostOf(first)));
  EXPECT_EQ(ReadAll("http://e/page"), "the new body");
  EXPECT_EQ(Urls(), std::vector<std::string>{"http://e/page"});
}

TEST_F(UrlCacheTest, FileMadeByTheCallerInTheFolderCanBecomeABody) {
  std::string folder;
  DWORD limit = 0;
  // The first cache call opens the cache and creates its folder, which has to exist before the
  // test puts a file there itself.
  ASSERT_TRUE(CacheLocation(folder, limit));
  // Any case of the folder, a name beyond ASCII.
  std::string name = "c:\\CACHE\\caf\xE9 menu.txt";
  {
    files::File f = files::File::Open(name, files::GENERIC_WRITE, 0, files::CREATE_NEW);
    ASSERT_TRUE(f.IsOpen());
    f.Write(std::as_bytes(std::span("menu", 4)));
  }
  ASSERT_TRUE(CommitUrlCacheEntryA("http://e/menu", name.c_str(), Ft(0), Ft(0), NORMAL_CACHE_ENTRY, nullptr, 0,
                                   "txt", nullptr));
  InfoBuffer info;
  info.Resize(4096);
  DWORD size = info.size;
  ASSERT_TRUE(GetUrlCacheEntryInfoA("http://e/menu", info.Get(), &size));
  // The path comes back in the folder's configured spelling, so "c:\CACHE" became "C:\Cache",
  // while the byte 0xE9 in the name is unchanged.
  EXPECT_STREQ(info.Get()->lpszLocalFileName, "C:\\Cache\\caf\xE9 menu.txt");
  EXPECT_STREQ(info.Get()->lpszFileExtension, "txt");
  EXPECT_EQ(ReadAll("http://e/menu"), "menu");
  fs::path host = HostOf(name);
  // Checked before the delete, so that the absence below proves the delete removed the file, even
  // though the caller had made it.
  ASSERT_TRUE(fs::exists(host));
  EXPECT_TRUE(DeleteUrlCacheEntryA("http://e/menu"));
  EXPECT_FALSE(fs::exists(host));
}

TEST_F(UrlCacheTest, ReaderKeepsReadingAReplacedBody) {
  Put("http://e/page", "old body");
  HANDLE s = OpenStream("http://e/page");
  ASSERT_NE(s, files::NULL_HANDLE);
  // The open stream holds a shared lock on the old file, so this commit cannot drop that file. It
  // must still succeed and point the entry at the new one.
  Put("http://e/page", "new");
  char buf[32];
  DWORD n = sizeof buf;
  ASSERT_TRUE(ReadUrlCacheEntryStream(s, 0, buf, &n));
  EXPECT_EQ(std::string(buf, n), "old body");
  UnlockUrlCacheEntryStream(s);
  EXPECT_EQ(ReadAll("http://e/page"), "new");
}

TEST_F(UrlCacheTest, EntryInUseCannotBeDeleted) {
  std::string local = Put("http://e/x", "body");
  HANDLE s = OpenStream("http://e/x");
  ASSERT_NE(s, files::NULL_HANDLE);
  // Deleting needs an exclusive flock taken without waiting. Such locks belong to the open file
  // description, so the stream blocks the delete even within the same process.
  EXPECT_FALSE(DeleteUrlCacheEntryA("http://e/x"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A refused delete must leave the file in place, and the entry stays deletable once the stream
  // is unlocked.
  EXPECT_TRUE(fs::exists(HostOf(local)));
  ASSERT_TRUE(UnlockUrlCacheEntryStream(s));
  EXPECT_TRUE(DeleteUrlCacheEntryA("http://e/x"));
  EXPECT_FALSE(fs::exists(HostOf(local)));
  DWORD size = 0;
  EXPECT_FALSE(GetUrlCacheEntryInfoA("http://e/x", nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(UrlCacheTest, EnumerationSurvivesDeletingTheCurrentEntry) {
  std::vector<std::string> urls;
  for (int i = 0; i < 6; ++i) {
    urls.push_back("http://e/" + std::to_string(i));
    Put(urls.back(), Body(10, i));
  }
  // A locked entry stays, and the search goes past it.
  HANDLE locked = OpenStream("http://e/3");
  ASSERT_NE(locked, files::NULL_HANDLE);

  std::vector<std::string> seen;
  InfoBuffer info;
  info.Resize(4096);
  DWORD size = info.size;
  HANDLE f = FindFirstUrlCacheEntryA(nullptr, info.Get(), &size);
  ASSERT_NE(f, files::NULL_HANDLE);
  for (int guard = 0; guard < 100; ++guard) {
    seen.push_back(info.Get()->lpszSourceUrlName);
    // The entry is deleted while the search stands on it. Index::Next continues from an id rather
    // than from a row, so a missing current row does not disturb the next step.
    bool deleted = DeleteUrlCacheEntryA(info.Get()->lpszSourceUrlName);
    EXPECT_EQ(deleted, seen.back() != "http://e/3") << seen.back();
    size = info.size;
    if (!FindNextUrlCacheEntryA(f, info.Get(), &size)) {
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
  }
  EXPECT_TRUE(FindCloseUrlCache(f));
  // Compares order as well as content: nothing skipped, nothing seen twice, with entry 3 included
  // although it could not be deleted.
  EXPECT_EQ(seen, urls);
  UnlockUrlCacheEntryStream(locked);
  EXPECT_EQ(Urls(), std::vector<std::string>{"http://e/3"});
}

TEST_F(UrlCacheTest, SmallBufferDoesNotMoveTheSearchOn) {
  Put("http://e/a", "1");
  // The long headers make this entry's information much larger than that of its neighbours, so a
  // buffer sized for the first entry cannot hold it.
  Put("http://e/b", "2", std::string(3000, 'h'));
  Put("http://e/c", "3");
  DWORD size = 0;
  EXPECT_EQ(FindFirstUrlCacheEntryA(nullptr, nullptr, &size), files::NULL_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  InfoBuffer info;
  info.Resize(size);
  HANDLE f = FindFirstUrlCacheEntryA(nullptr, info.Get(), &size);
  ASSERT_NE(f, files::NULL_HANDLE);
  EXPECT_STREQ(info.Get()->lpszSourceUrlName, "http://e/a");
  size = info.size;
  EXPECT_FALSE(FindNextUrlCacheEntryA(f, info.Get(), &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(size, 3000u);
  // Failing repeatedly must report the same size each time. A search that had moved on would
  // report the smaller need of the third entry instead.
  for (int again = 0; again < 2; ++again) {
    DWORD tiny = 8;
    EXPECT_FALSE(FindNextUrlCacheEntryA(f, info.Get(), &tiny));
    EXPECT_EQ(tiny, size);
  }
  info.Resize(size);
  ASSERT_TRUE(FindNextUrlCacheEntryA(f, info.Get(), &size));
  EXPECT_STREQ(info.Get()->lpszSourceUrlName, "http://e/b");
  size = info.size;
  ASSERT_TRUE(FindNextUrlCacheEntryA(f, info.Get(), &size));
  EXPECT_STREQ(info.Get()->lpszSourceUrlName, "http://e/c");
  size = info.size;
  EXPECT_FALSE(FindNextUrlCacheEntryA(f, info.Get(), &size));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  FindCloseUrlCache(f);
}

TEST_F(UrlCacheTest, EmptyCacheAndPatterns) {
  DWORD size = 0;
  EXPECT_EQ(FindFirstUrlCacheEntryA(nullptr, nullptr, &size), files::NULL_HANDLE);
  // With nothing to find, even a null buffer gives ERROR_NO_MORE_ITEMS rather than a size request.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  Put("http://e/a", "1");
  Put("visited:user@http://e/a", "");
  InfoBuffer info;
  info.Resize(4096);
  size = info.size;
  // The pattern is a prefix compared without regard to case, so "Visited:" finds
  // "visited:user@..." and passes over the http entry.
  HANDLE f = FindFirstUrlCacheEntryA("Visited:", info.Get(), &size);
  ASSERT_NE(f, files::NULL_HANDLE);
  EXPECT_STREQ(info.Get()->lpszSourceUrlName, "visited:user@http://e/a");
  size = info.size;
  EXPECT_FALSE(FindNextUrlCacheEntryA(f, info.Get(), &size));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  FindCloseUrlCache(f);
  size = info.size;
  // A wildcard is refused as a bad argument, not treated as a prefix that happens to match
  // nothing.
  EXPECT_EQ(FindFirstUrlCacheEntryA("*.html", info.Get(), &size), files::NULL_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(UrlCacheTest, SetInfoChangesOnlyTheNamedFields) {
  Put("http://e/x", "body", "Old: 1\r\n", 10, 20);
  std::string headers = "New: 2\r\n";
  INTERNET_CACHE_ENTRY_INFOA set{};
  set.lpHeaderInfo = headers.data();
  // Counts the terminating NUL as header data, so 8 characters are stored as 9 bytes and the size
  // must read back as 9.
  set.dwHeaderInfoSize = static_cast<DWORD>(headers.size() + 1);
  set.LastModifiedTime = Ft(111);
  set.ExpireTime = Ft(222);
  // The modified time is filled in as 111 but its flag is not passed, so it must stay 10 while the
  // expiry time changes from 20 to 222.
  ASSERT_TRUE(SetUrlCacheEntryInfoA("http://e/x", &set, CACHE_ENTRY_HEADERINFO_FC | CACHE_ENTRY_EXPTIME_FC));
  InfoBuffer info;
  info.Resize(4096);
  DWORD size = info.size;
  ASSERT_TRUE(GetUrlCacheEntryInfoA("http://e/x", info.Get(), &size));
  EXPECT_EQ(info.Get()->dwHeaderInfoSize, headers.size() + 1);
  EXPECT_EQ(std::string(info.Get()->lpHeaderInfo), headers);
  EXPECT_EQ(V(info.Get()->LastModifiedTime), 10u);
  EXPECT_EQ(V(info.Get()->ExpireTime), 222u);
  EXPECT_EQ(ReadAll("http://e/x"), "body");
}

// Limit 4 KB: three 1500-byte bodies do not fit.
TEST_F(UrlCacheTest, CommitBringsTheCacheUnderItsLimitOldestUseFirst) {
  ResetCacheState();
  SetSettings("C:\\Small", 4);
  Put("http://e/1", Body(1500, 1));
  Put("http://e/2", Body(1500, 2));
  ReadAll("http://e/1");  // 1 is now used more recently than 2
  // The total would be 4500 bytes against a limit of 4096. Dropping entry 2, now the least
  // recently used, brings it to 3000, so nothing else has to go.
  Put("http://e/3", Body(1500, 3));
  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://e/1", "http://e/3"}));
  EXPECT_EQ(ReadAll("http://e/1"), Body(1500, 1));
  EXPECT_EQ(ReadAll("http://e/3"), Body(1500, 3));
  // The dropped body's file is gone too: the folder holds two bodies.
  std::set<std::string> bodies;
  // Files whose names start with "index.db" are left out, because SQLite can keep companion files
  // beside its database.
  for (auto& e : fs::directory_iterator(HostOf("C:\\Small")))
    if (e.path().filename().string().rfind("index.db", 0) != 0) bodies.insert(e.path().filename().string());
  EXPECT_EQ(bodies.size(), 2u);
  // A body bigger than the whole cache is refused.
  char name[files::MAX_PATH];
  ASSERT_TRUE(CreateUrlCacheEntryA("http://e/big", 0, nullptr, name));
  files::File f = files::File::Open(name, files::GENERIC_WRITE, 0, files::OPEN_EXISTING);
  // 5000 bytes exceed the 4096 limit on their own, so no amount of scavenging could make room.
  std::string big = Body(5000, 9);
  f.Write(std::as_bytes(std::span(big.data(), big.size())));
  f.Close();
  EXPECT_FALSE(CommitUrlCacheEntryA("http://e/big", name, Ft(0), Ft(0), NORMAL_CACHE_ENTRY, nullptr, 0, nullptr,
                                    nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // The refused commit must not have dropped the smaller entries on its way to failing.
  EXPECT_EQ(Urls().size(), 2u);
}

TEST_F(UrlCacheTest, ScavengingSparesReadersAndWriters) {
  ResetCacheState();
  SetSettings("C:\\Small", 4);
  Put("http://e/1", Body(1500, 1));
  Put("http://e/2", Body(1500, 2));
  // Opening a stream counts as a use, which makes entry 2 the oldest until it is read below.
  HANDLE s = OpenStream("http://e/1");
  ASSERT_NE(s, files::NULL_HANDLE);
  // Oldest use is 2 now, but make 1 the oldest again by reading 2.
  ReadAll("http://e/2");
  // A body being written, bigger than the rest together.
  char pending[files::MAX_PATH];
  ASSERT_TRUE(CreateUrlCacheEntryA("http://e/pending", 0, nullptr, pending));
  {
    files::File f = files::File::Open(pending, files::GENERIC_WRITE, 0, files::OPEN_EXISTING);
    std::string b = Body(3000, 7);
    f.Write(std::as_bytes(std::span(b.data(), b.size())));
  }
  Put("http://e/3", Body(1500, 3));
  // 1 is the oldest but open: 2 goes instead.
  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://e/1", "http://e/3"}));
  // The uncommitted file has no row and is locked by its writer, so scavenging leaves it alone.
  EXPECT_TRUE(fs::exists(HostOf(pending)));
  EXPECT_EQ(fs::file_size(HostOf(pending)), 3000u);
  // With every other entry open the cache stays over its limit for now.
  HANDLE s3 = OpenStream("http://e/3");
  ASSERT_NE(s3, files::NULL_HANDLE);
  // Entries 1 and 3 are open and 4 is the one being committed, so nothing can be dropped. The
  // commit still succeeds with 4500 bytes held.
  Put("http://e/4", Body(1500, 4));
  EXPECT_EQ(Urls().size(), 3u);
  // Once they are closed the next commit brings it back under.
  UnlockUrlCacheEntryStream(s);
  UnlockUrlCacheEntryStream(s3);
  // The total is now 4600 bytes; dropping entry 1, the oldest use, gives 3100. The pending 3000
  // bytes are not counted, or more entries would have to go.
  Put("http://e/5", Body(100, 5));
  EXPECT_EQ(Urls(), (std::vector<std::string>{"http://e/3", "http://e/4", "http://e/5"}));
  // And the pending body commits fine afterwards.
  EXPECT_TRUE(CommitUrlCacheEntryA("http://e/pending", pending, Ft(0), Ft(0), NORMAL_CACHE_ENTRY, nullptr, 0,
                                   nullptr, nullptr));
  // The 3000 bytes fit the limit by themselves, so older entries make room and the new one is
  // spared.
  EXPECT_EQ(ReadAll("http://e/pending"), Body(3000, 7));
}

TEST_F(UrlCacheTest, SettingsAreReadOnceAtTheFirstCall) {
  std::string folder;
  DWORD limit = 0;
  ASSERT_TRUE(CacheLocation(folder, limit));
  EXPECT_EQ(folder, "C:\\Cache");
  EXPECT_EQ(limit, 1024u);
  SetSettings("C:\\Other", 8);
  // Still goes to the first folder, because the cache has already read its settings.
  Put("http://e/x", "abc");
  ASSERT_TRUE(CacheLocation(folder, limit));
  EXPECT_EQ(folder, "C:\\Cache");
  EXPECT_TRUE(fs::exists(HostOf("C:\\Cache\\index.db")));
  // The new folder must not even have been created.
  EXPECT_FALSE(fs::exists(m_root / "drives" / "C" / "Other"));
  // A process that reads them afresh finds the other cache, empty.
  ResetCacheState();
  ASSERT_TRUE(CacheLocation(folder, limit));
  EXPECT_EQ(folder, "C:\\Other");
  EXPECT_EQ(limit, 8u);
  EXPECT_TRUE(Urls().empty());
}

TEST_F(UrlCacheTest, FolderIsMadeAndMissingValuesHaveDefaults) {
  ResetCacheState();
  // Neither the folder nor its parents exist yet, and a limit of 0 is treated like a missing one,
  // so a default above 0 is expected.
  SetSettings("C:\\Deep\\Er\\Cache Folder", 0);
  std::string folder;
  DWORD limit = 0;
  ASSERT_TRUE(CacheLocation(folder, limit));
  EXPECT_EQ(folder, "C:\\Deep\\Er\\Cache Folder");
  EXPECT_GT(limit, 0u);
  EXPECT_TRUE(fs::is_directory(HostOf("C:\\Deep\\Er\\Cache Folder")));
  // An unmapped drive: every call fails, none crashes.
  ResetCacheState();
  SetSettings("Q:\\Cache", 100);
  EXPECT_FALSE(CacheLocation(folder, limit));
  DWORD size = 0;
  EXPECT_FALSE(GetUrlCacheEntryInfoA("http://e/", nullptr, &size));
  // The failed open must come through as its own error, not as a missing entry.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FindFirstUrlCacheEntryA(nullptr, nullptr, &size), files::NULL_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(UrlCacheTest, IndexPersistsAndLeftoverFilesGo) {
  Put("http://e/kept", "kept body", "K: v");
  char pending[files::MAX_PATH];
  ASSERT_TRUE(CreateUrlCacheEntryA("http://e/left", 0, nullptr, pending));
  fs::path leftover = HostOf(pending);
  ASSERT_TRUE(fs::exists(leftover));
  // The next run: the committed entry is there, the uncommitted file is not.
  ResetCacheState();
  // The first call after the reset opens the index again. The reset gave up the lock on the
  // uncommitted file, so it now counts as left by a writer that has ended.
  EXPECT_EQ(Urls(), std::vector<std::string>{"http://e/kept"});
  EXPECT_EQ(ReadAll("http://e/kept"), "kept body");
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(UrlCacheTest, EntryWhoseFileVanishedIsGone) {
  std::string local = Put("http://e/x", "abc");
  // Removes the file behind the cache's back, so the row remains while its body is gone.
  fs::remove(HostOf(local));
  InfoBuffer info;
  info.Resize(4096);
  DWORD size = info.size;
  EXPECT_EQ(RetrieveUrlCacheEntryStreamA("http://e/x", info.Get(), &size, FALSE), files::NULL_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The row must be gone too, although the call that met the missing file failed. Index::Write
  // rolls changes back on an error unless Keep() was called.
  EXPECT_TRUE(Urls().empty());
}

TEST_F(UrlCacheTest, LongFolderStillGivesNamesThatFit) {
  ResetCacheState();
  // Folder and separator take 204 characters. With the Win32 MAX_PATH of 260, that leaves 55 for
  // the file name besides the NUL, so the 300-character name from the URL has to be cut.
  std::string folder = "C:\\" + std::string(200, 'f');
  SetSettings(folder, 100);
  char name[files::MAX_PATH];
  std::string url = "http://e/" + std::string(300, 'n') + ".extension-too-long";
  ASSERT_TRUE(CreateUrlCacheEntryA(url.c_str(), 0, nullptr, name));
  EXPECT_LT(std::strlen(name), files::MAX_PATH);
  EXPECT_TRUE(fs::exists(HostOf(name)));
  ResetCacheState();
  // Here folder and separator take 254 characters, leaving 5 for a name. That is too few, so the
  // call must fail rather than return a path that does not fit the buffer.
  SetSettings("C:\\" + std::string(250, 'g'), 100);
  EXPECT_FALSE(CreateUrlCacheEntryA(url.c_str(), 0, nullptr, name));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
