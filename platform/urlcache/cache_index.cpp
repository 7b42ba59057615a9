/*
 * Keeps an SQLite index of cached URLs beside the files that hold their contents, for use by
 * several processes at once. Open prepares the folder, the database and its tables. The row
 * methods start no transaction themselves and rely on Write or Read around them, which also hold
 * the mutex. NewFile creates a locked file and lists it as pending; Adopt takes it off that list
 * once an entry owns it. Sweep clears pending files whose writer has gone, and Scavenge drops
 * entries in lru order until the sizes fit the limit.
 */
#include "platform/urlcache/cache_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/text/codepage.h"

namespace qk::urlcache::detail {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 10000;
// The retry loops sleep 1 ms for the first 10 attempts and 10 ms after that, so the sleeps alone
// add up to 10 + 9900 ms, about ten seconds.
constexpr int kBusyRetries = 1000;
constexpr size_t kMaxBase = 32;
constexpr size_t kMaxExtension = 8;
constexpr int kNameAttempts = 100;
constexpr const char* kIndexName = "index.db";

// One prepared statement, finalized when it goes.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr); }
  ~Stmt() { sqlite3_finalize(m_s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* Get() const { return m_s; }
  Stmt& Int(int i, long long v) {
    if (m_s) sqlite3_bind_int64(m_s, i, v);
    return *this;
  }
  Stmt& Text(int i, std::string_view t) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view need not outlive this
    // call.
    if (m_s) sqlite3_bind_text(m_s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Blobs keep an empty value empty rather than NULL.
  Stmt& Blob(int i, std::span<const BYTE> b) {
    if (!m_s) return *this;
    // An empty span may have a null pointer, which sqlite3_bind_blob turns into NULL, and the url
    // and headers columns are NOT NULL.
    if (b.empty())
      sqlite3_bind_zeroblob(m_s, i, 0);
    else
      sqlite3_bind_blob(m_s, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Blob(int i, std::string_view t) {
    return Blob(i, std::span<const BYTE>(reinterpret_cast<const BYTE*>(t.data()), t.size()));
  }
  // SQLITE_ROW, SQLITE_DONE or the error (a failed prepare included).
  int Step() {
    // After a failed prepare the binders do nothing and the prepare's own code comes out here, so
    // callers check for errors in one place.
    if (!m_s) return m_rc == SQLITE_OK ? SQLITE_ERROR : m_rc;
    return sqlite3_step(m_s);
  }
  long long Column(int i) const { return sqlite3_column_int64(m_s, i); }
  std::string ColumnText(int i) const {
    // Reading as a blob gives the stored bytes with their length, so a zero byte inside does not
    // cut the value. The size is asked for after the pointer, the order SQLite wants.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(m_s, i));
    int n = sqlite3_column_bytes(m_s, i);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* m_s = nullptr;
  int m_rc = SQLITE_OK;
};

DWORD StepDone(Stmt& s) {
  int rc = s.Step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : DbError(rc);
}

// Upper case for single-byte Western text: 0xE9 becomes 0xC9. 0xF7 is the division sign and has no
// capital, and 0xFF stays as it is because its capital does not lie 0x20 below.
unsigned char Fold(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  return c;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Fold(static_cast<unsigned char>(s[i])) != Fold(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

bool SafeNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Characters outside the safe set are dropped rather than replaced, and max counts the ones kept:
// "my%20page" becomes "my20page".
std::string Clean(std::string_view s, size_t max) {
  std::string out;
  for (char c : s) {
    if (out.size() >= max) break;
    if (SafeNameChar(c)) out.push_back(c);
  }
  return out;
}

// The file name parts of a URL's last path part: "a/b/page.html?x" gives
// "page" and "html".
void NameParts(std::string_view url, std::string_view extension, std::string& base, std::string& ext) {
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // The query goes before the last slash is looked for, so "a/b?x=c/d" gives "b" and not "d".
  url = url.substr(0, url.find_first_of("?#"));
  if (size_t slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
  std::string_view stem = url;
  std::string_view fromUrl;
  if (size_t dot = url.rfind('.'); dot != std::string_view::npos) {
    stem = url.substr(0, dot);
    fromUrl = url.substr(dot + 1);
  }
  base = Clean(stem, kMaxBase);
  // A URL ending in a slash, or a name with no safe character, leaves nothing to build on. Dots
  // inside the stem are dropped too: "archive.tar.gz" gives "archivetar" and "gz".
  if (base.empty()) base = "entry";
  ext = Clean(extension.empty() ? fromUrl : extension, kMaxExtension);
}

// Compares device and inode, so a file deleted and made again under the same name normally counts
// as another file. A missing file gives false.
bool SameFile(int fd, const fs::path& path) {
  struct stat a {}, b {};
  if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes every folder of a full Windows path ("C:\a\b").
DWORD MakeFolders(const std::string& full) {
  // Starts behind the drive's "C:\" and stops at each separator and at the end: "C:\a\b" makes
  // "C:\a" at 4 and "C:\a\b" at 6.
  for (size_t i = 3; i <= full.size(); ++i) {
    if (i != full.size() && full[i] != '\\') continue;
    std::string part = full.substr(0, i);
    if (files::CreateDirectoryA(part.c_str(), nullptr)) continue;
    DWORD e = GetLastError();
    // Creation also fails for a folder that is already there, so the attributes decide: a folder
    // is fine, a plain file in the way is an error.
    DWORD attrs = files::GetFileAttributesA(part.c_str());
    if (attrs == files::INVALID_FILE_ATTRIBUTES) return e;
    if (!(attrs & files::FILE_ATTRIBUTE_DIRECTORY)) return ERROR_PATH_NOT_FOUND;
  }
  return 0;
}

}  // namespace

DWORD DbError(int rc) {
  // The low byte is the primary code, so extended codes fall in with their family: 517
  // (SQLITE_BUSY_SNAPSHOT) is 5 + 2 * 256 and is treated as busy.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return 0;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_INVALID_DATA;
    default:
      return ERROR_GEN_FAILURE;
  }
}

std::uint64_t NowFileTime() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  // File times count 100 ns ticks from 1601, and 11644473600 is the number of seconds from then to
  // 1970.
  return static_cast<std::uint64_t>(ticks) + 11644473600ULL * 10000000ULL;
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // The old descriptor is closed before the new one is taken, and the source is left at -1, so one
  // object closes it. Assigning to itself must not close it.
  if (this != &o) {
    Close();
    m_fd = o.m_fd;
    o.m_fd = -1;
  }
  return *this;
}

void Fd::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

std::shared_ptr<Index> Index::Open(std::string_view folder, std::uint64_t limitBytes, DWORD& error) {
  std::shared_ptr<Index> index(new Index());
  index->m_limit = limitBytes;
  error = index->Init(folder);
  if (error) return nullptr;
  return index;
}

Index::~Index() {
  // Closing these descriptors releases the locks on files still being written. Their rows stay in
  // the pending table, so a later Sweep finds them and can delete the files.
  m_pending.clear();
  if (m_db) sqlite3_close_v2(m_db);
}

DWORD Index::Init(std::string_view folder) {
  DWORD e = 0;
  auto full = files::FullPath(folder, &e);
  if (!full) return e ? e : ERROR_INVALID_NAME;
  while (full->size() > 3 && full->back() == '\\') full->pop_back();
  // A drive path is required, so a network path is refused. Trailing separators are gone by now
  // except in a root: "C:\a\" has become "C:\a", while "C:\" stays.
  if (full->size() < 3 || (*full)[1] != ':') return ERROR_BAD_PATHNAME;
  if (e = MakeFolders(*full); e) return e;
  auto host = files::HostPath(*full, &e);
  if (!host) return e ? e : ERROR_PATH_NOT_FOUND;
  std::error_code ec;
  if (!fs::is_directory(*host, ec)) return ERROR_PATH_NOT_FOUND;
  m_folder = *full;
  m_host = *host;

  fs::path db = m_host / kIndexName;
  // NOMUTEX turns off SQLite's own locking of the connection, so threads sharing this index depend
  // on m_mutex in Read and Write.
  int rc = sqlite3_open_v2(db.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // SQLite can hand back a handle even when opening fails; the destructor closes it when Open lets
  // the index go.
  if (rc != SQLITE_OK) return DbError(rc) ? DbError(rc) : ERROR_CANTOPEN;
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  // WAL keeps the index whole when a process dies in the middle of a change.
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    sqlite3_sleep(attempt < 10 ? 1 : 10);
  }
  if (rc != SQLITE_OK) return DbError(rc);
  if (e = Exec("PRAGMA synchronous=FULL"); e) return e;
  // One write transaction covers the tables and the first values, so two processes opening a fresh
  // folder do not see it half made. On later opens the IF NOT EXISTS and OR IGNORE clauses keep
  // what is there, the serial included.
  return Write([&]() -> DWORD {
    static const char* const kSchema =
        "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS entries(id INTEGER PRIMARY KEY AUTOINCREMENT, url BLOB NOT NULL UNIQUE,"
        " file TEXT NOT NULL, ext TEXT NOT NULL, type INTEGER NOT NULL, size INTEGER NOT NULL,"
        " modified INTEGER NOT NULL, expire INTEGER NOT NULL, accessed INTEGER NOT NULL,"
        " synced INTEGER NOT NULL, hits INTEGER NOT NULL, exempt INTEGER NOT NULL, headers BLOB NOT NULL,"
        " lru INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS entries_by_lru ON entries(lru);"
        "CREATE INDEX IF NOT EXISTS entries_by_file ON entries(file);"
        "CREATE TABLE IF NOT EXISTS pending(file TEXT PRIMARY KEY);"
        "INSERT OR IGNORE INTO meta VALUES('version', 1);"
        "INSERT OR IGNORE INTO meta VALUES('serial', 0);";
    if (DWORD err = Exec(kSchema)) return err;
    return Sweep();
  });
}

DWORD Index::Exec(const char* sql) { return DbError(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); }

// The busy handler waits for another process's lock, but some lock states
// (a log being opened or recovered) answer busy at once; those are retried.
DWORD Index::Begin(const char* sql) {
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    // Errors other than busy or locked would not pass by waiting, so they end the loop at once.
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    sqlite3_sleep(attempt < 10 ? 1 : 10);
  }
  return DbError(rc);
}

DWORD Index::Write(const std::function<DWORD()>& fn) {
  std::lock_guard lock(m_mutex);
  // IMMEDIATE takes the write lock before fn reads anything, so what fn reads still holds when it
  // writes. fn must not call Write or Read again, since SQLite does not nest BEGIN.
  if (DWORD e = Begin("BEGIN IMMEDIATE")) return e;
  m_keep = false;
  DWORD e = fn();
  // An error normally undoes the changes. When fn has set m_keep they are committed all the same,
  // and the caller still gets fn's error.
  if (e && !m_keep) {
    Exec("ROLLBACK");
    return e;
  }
  int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Exec("ROLLBACK");
    return e ? e : DbError(rc);
  }
  return e;
}

DWORD Index::Read(const std::function<DWORD()>& fn) {
  std::lock_guard lock(m_mutex);
  // A plain BEGIN takes no write lock; the first query fixes the snapshot, and further queries in
  // fn see that same state. COMMIT just ends it.
  if (DWORD e = Begin("BEGIN")) return e;
  DWORD e = fn();
  Exec("COMMIT");
  return e;
}

std::string Index::WindowsFile(std::string_view name) const {
  std::string path = m_folder;
  if (path.back() != '\\') path.push_back('\\');
  path.append(name);
  return path;
}

// Names are kept in the ANSI code page in the index but are UTF-8 on the host, so each use of a
// file goes through this conversion.
fs::path Index::HostFile(std::string_view name) const { return m_host / text::AnsiToUtf8(name); }

DWORD Index::NameOf(std::string_view windowsPath, std::string& name) const {
  DWORD e = 0;
  auto full = files::FullPath(windowsPath, &e);
  if (!full) return e ? e : ERROR_INVALID_NAME;
  size_t cut = full->rfind('\\');
  if (cut == std::string::npos || cut + 1 >= full->size()) return ERROR_INVALID_PARAMETER;
  // The separator is left off except in a root, to match the form of m_folder: "C:\a\x" is cut at
  // 4 and gives "C:\a", "C:\x" is cut at 2 and gives "C:\".
  std::string_view folder(full->data(), cut == 2 ? 3 : cut);
  if (!EqualNoCase(folder, m_folder)) return ERROR_INVALID_PARAMETER;
  auto host = files::HostPath(*full, &e);
  if (!host) return e ? e : ERROR_FILE_NOT_FOUND;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
  if (!S_ISREG(st.st_mode)) return ERROR_INVALID_PARAMETER;
  // The name as the folder holds it (the case it was made with).
  name = text::Utf8ToAnsi(host->filename().string());
  // The index database and its companions such as "index.db-wal" live in the same folder and must
  // not be taken for an entry's file.
  if (name == kIndexName || name.starts_with(std::string(kIndexName) + "-")) return ERROR_INVALID_PARAMETER;
  return 0;
}

// The column numbers follow the order of QK_ROW_COLUMNS, so the two must change together. The
// statement must stand on a row.
std::optional<Row> Index::RowFrom(sqlite3_stmt* s) {
  Row r;
  auto text = [s](int i) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(s, i));
    int n = sqlite3_column_bytes(s, i);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
  };
  r.id = sqlite3_column_int64(s, 0);
  r.url = text(1);
  r.file = text(2);
  r.ext = text(3);
  r.type = static_cast<DWORD>(sqlite3_column_int64(s, 4));
  r.size = static_cast<std::uint64_t>(sqlite3_column_int64(s, 5));
  r.modified = static_cast<std::uint64_t>(sqlite3_column_int64(s, 6));
  r.expire = static_cast<std::uint64_t>(sqlite3_column_int64(s, 7));
  r.accessed = static_cast<std::uint64_t>(sqlite3_column_int64(s, 8));
  r.synced = static_cast<std::uint64_t>(sqlite3_column_int64(s, 9));
  r.hits = static_cast<DWORD>(sqlite3_column_int64(s, 10));
  r.exempt = static_cast<DWORD>(sqlite3_column_int64(s, 11));
  std::string h = text(12);
  r.headers.assign(h.begin(), h.end());
  r.lru = sqlite3_column_int64(s, 13);
  return r;
}

#define QK_ROW_COLUMNS "id, url, file, ext, type, size, modified, expire, accessed, synced, hits, exempt, headers, lru"

// The URL is matched byte for byte, case included, and must be bound as a blob because SQLite does
// not find a text equal to a blob. No match gives nothing with error 0.
std::optional<Row> Index::Find(std::string_view url, DWORD& error) {
  Stmt s(m_db, "SELECT " QK_ROW_COLUMNS " FROM entries WHERE url = ?");
  s.Blob(1, url);
  int rc = s.Step();
  error = DbError(rc);
  if (rc != SQLITE_ROW) return std::nullopt;
  return RowFrom(s.Get());
}

std::optional<Row> Index::FindByFile(std::string_view file, DWORD& error) {
  Stmt s(m_db, "SELECT " QK_ROW_COLUMNS " FROM entries WHERE file = ?");
  s.Text(1, file);
  int rc = s.Step();
  error = DbError(rc);
  if (rc != SQLITE_ROW) return std::nullopt;
  return RowFrom(s.Get());
}

// Walks the entries by id: start with 0, then pass the id last returned. AUTOINCREMENT does not
// reuse ids, so entries deleted between calls do not upset the walk.
std::optional<Row> Index::Next(long long afterId, std::string_view prefix, DWORD& error) {
  Stmt s(m_db, "SELECT " QK_ROW_COLUMNS " FROM entries WHERE id > ? ORDER BY id");
  s.Int(1, afterId);
  for (;;) {
    int rc = s.Step();
    error = DbError(rc);
    if (rc != SQLITE_ROW) return std::nullopt;
    auto row = RowFrom(s.Get());
    // The prefix is compared here, with Fold's letters, rather than in SQL; an empty prefix
    // matches every row.
    if (StartsWithNoCase(row->url, prefix)) return row;
  }
}

#undef QK_ROW_COLUMNS

// A URL already in the table breaks its UNIQUE rule and comes back as ERROR_GEN_FAILURE; row.id is
// set after success alone.
DWORD Index::Insert(Row& row) {
  Stmt s(m_db,
         "INSERT INTO entries(url, file, ext, type, size, modified, expire, accessed, synced, hits, exempt,"
         " headers, lru) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
  s.Blob(1, row.url).Text(2, row.file).Text(3, row.ext).Int(4, row.type);
  s.Int(5, static_cast<long long>(row.size)).Int(6, static_cast<long long>(row.modified));
  s.Int(7, static_cast<long long>(row.expire)).Int(8, static_cast<long long>(row.accessed));
  s.Int(9, static_cast<long long>(row.synced)).Int(10, row.hits).Int(11, row.exempt);
  s.Blob(12, row.headers).Int(13, row.lru);
  if (DWORD e = StepDone(s)) return e;
  row.id = sqlite3_last_insert_rowid(m_db);
  return 0;
}

// The URL is not among the columns written, so an entry keeps it for life. An id that no row has
// changes nothing and still returns 0.
DWORD Index::Update(const Row& row) {
  Stmt s(m_db,
         "UPDATE entries SET file=?, ext=?, type=?, size=?, modified=?, expire=?, accessed=?, synced=?,"
         " hits=?, exempt=?, headers=?, lru=? WHERE id=?");
  s.Text(1, row.file).Text(2, row.ext).Int(3, row.type).Int(4, static_cast<long long>(row.size));
  s.Int(5, static_cast<long long>(row.modified)).Int(6, static_cast<long long>(row.expire));
  s.Int(7, static_cast<long long>(row.accessed)).Int(8, static_cast<long long>(row.synced));
  s.Int(9, row.hits).Int(10, row.exempt).Blob(11, row.headers).Int(12, row.lru).Int(13, row.id);
  return StepDone(s);
}

DWORD Index::Remove(long long id) {
  Stmt s(m_db, "DELETE FROM entries WHERE id=?");
  s.Int(1, id);
  return StepDone(s);
}

// A counter instead of a clock time, so setting the clock back cannot upset the order of use. An
// empty table gives 1.
long long Index::NextLru() {
  Stmt s(m_db, "SELECT COALESCE(MAX(lru), 0) + 1 FROM entries");
  return s.Step() == SQLITE_ROW ? s.Column(0) : 1;
}

// Run it inside Write: it reads the serial and stores it again, and the write lock keeps another
// process from taking the same number in between.
DWORD Index::NewFile(std::string_view url, std::string_view extension, std::string& name) {
  if (DWORD e = Sweep()) return e;
  std::string base, ext;
  NameParts(url, extension, base, ext);
  long long serial = 0;
  {
    Stmt s(m_db, "SELECT v FROM meta WHERE k='serial'");
    if (s.Step() == SQLITE_ROW) serial = s.Column(0);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    ++serial;
    std::string tail = "[" + std::to_string(serial) + "]" + (ext.empty() ? "" : "." + ext);
    // The whole Windows path with its terminator fits MAX_PATH.
    size_t room = files::MAX_PATH - 1;
    size_t used = WindowsFile(tail).size();
    if (used >= room) return ERROR_FILENAME_EXCED_RANGE;
    // The base is shortened, not the serial or extension. In "C:\cache" the tail "[12].html" makes
    // 18 characters, leaving 241 of 259, more than the 32 a base can have.
    std::string candidate = base.substr(0, std::min(base.size(), room - used)) + tail;
    fs::path host = HostFile(candidate);
    // O_EXCL refuses a name that exists, so a file already in the folder is not overwritten; the
    // loop moves on to the next serial.
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Win32ErrorFromErrno(errno);
    }
    // The shared lock taken next marks the file as being written: the exclusive lock tried by
    // Sweep and DropFile fails while it is held, and the system releases it when the process dies.
    Fd owned(fd);
    ::flock(fd, LOCK_SH);
    Stmt p(m_db, "INSERT OR REPLACE INTO pending(file) VALUES(?)");
    p.Text(1, candidate);
    DWORD e = StepDone(p);
    if (!e) {
      Stmt m(m_db, "UPDATE meta SET v=? WHERE k='serial'");
      m.Int(1, serial);
      e = StepDone(m);
    }
    if (e) {
      ::unlink(host.c_str());
      return e;
    }
    // Keeps the descriptor, and with it the lock, beyond this call; otherwise it would close on
    // return and another process could sweep the file away.
    m_pending[candidate] = std::move(owned);
    name = candidate;
    return 0;
  }
  return ERROR_FILE_EXISTS;
}

// Call it in the transaction that stores the entry. From here on Sweep no longer looks at the
// file, and closing the descriptor gives up the lock that would make DropFile fail.
void Index::Adopt(std::string_view name) {
  Stmt s(m_db, "DELETE FROM pending WHERE file=?");
  s.Text(1, name);
  s.Step();
  m_pending.erase(std::string(name));
}

DWORD Index::DropFile(std::string_view name) {
  fs::path host = HostFile(name);
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A file that is already gone counts as dropped, so its entry can still be removed.
  if (fd < 0) return errno == ENOENT ? 0 : Win32ErrorFromErrno(errno);
  Fd owned(fd);
  // LOCK_NB fails at once instead of waiting when the file is held by its writer or another lock
  // holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return ERROR_ACCESS_DENIED;
  if (::unlink(host.c_str()) != 0 && errno != ENOENT) return Win32ErrorFromErrno(errno);
  return 0;
}

// With a limit of 100 and sizes 40, 50 and 30 in lru order, the total of 120 falls to 80 once the
// first goes, and the rest stay. The entry keepId stays even when it exceeds the limit alone.
DWORD Index::Scavenge(long long keepId) {
  std::uint64_t total = 0;
  {
    Stmt s(m_db, "SELECT COALESCE(SUM(size), 0) FROM entries");
    int rc = s.Step();
    if (rc != SQLITE_ROW) return DbError(rc);
    total = static_cast<std::uint64_t>(s.Column(0));
  }
  if (total <= m_limit) return 0;
  struct Victim {
    long long id;
    std::string file;
    std::uint64_t size;
  };
  // The candidates are gathered before anything is deleted, so the query is not walking a table
  // that changes under it.
  std::vector<Victim> victims;
  {
    Stmt s(m_db, "SELECT id, file, size FROM entries WHERE id <> ? ORDER BY lru");
    s.Int(1, keepId);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
      victims.push_back({s.Column(0), s.ColumnText(1), static_cast<std::uint64_t>(s.Column(2))});
    if (rc != SQLITE_DONE) return DbError(rc);
  }
  for (const Victim& v : victims) {
    if (total <= m_limit) break;
    if (DropFile(v.file) != 0) continue;  // in use, or it cannot go now
    // The row goes after its file, so a file that could not be dropped keeps its entry and its
    // share of the total.
    if (DWORD e = Remove(v.id)) return e;
    total -= std::min(total, v.size);
  }
  return 0;
}

// Brings the pending table, this process's open files and the folder into step. It deletes rows,
// so it belongs inside Write.
DWORD Index::Sweep() {
  std::vector<std::string> listed;
  {
    Stmt s(m_db, "SELECT file FROM pending");
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) listed.push_back(s.ColumnText(0));
    if (rc != SQLITE_DONE) return DbError(rc);
  }
  auto forget = [&](const std::string& file) {
    Stmt d(m_db, "DELETE FROM pending WHERE file=?");
    d.Text(1, file);
    return StepDone(d);
  };
  // Our own files: still being written unless deleted or committed meanwhile.
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    // Listed and still the same file: it is being written, so keep the lock. Listed but deleted or
    // replaced: forget the row too. No longer listed: the row is already gone, so just close the
    // descriptor.
    bool stillListed = std::find(listed.begin(), listed.end(), it->first) != listed.end();
    if (stillListed && SameFile(it->second.Get(), HostFile(it->first))) {
      ++it;
      continue;
    }
    if (stillListed) {
      if (DWORD e = forget(it->first)) return e;
    }
    it = m_pending.erase(it);
  }
  for (const std::string& file : listed) {
    if (m_pending.count(file)) continue;
    fs::path host = HostFile(file);
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // A missing file leaves just its row to forget. With another error the row stays, and a
      // later Sweep tries again.
      if (errno != ENOENT) continue;
    } else {
      Fd owned(fd);
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
      // Committed by another process in the meantime: not ours to delete.
      DWORD e = 0;
      if (!FindByFile(file, e)) ::unlink(host.c_str());
    }
    if (DWORD e = forget(file)) return e;
  }
  return 0;
}

}  // namespace qk::urlcache::detail
