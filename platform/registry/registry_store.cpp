/*
 * Keeps the registry as rows of a SQLite file: a key knows its parent's row id, with 0 above the
 * roots, and a value knows its key's. ForMachine hands out one cached Store per file, and Init
 * opens it, creates and seeds a new database, finds the root rows and drops volatile keys of an
 * earlier boot. Lookups and inserts then go through short-lived Statement objects on the one
 * connection, which m_mutex guards. Step keeps a thread's first failure until TakeStepError
 * collects it, so helpers can report just "no row". BeginUser keeps the mutex locked until
 * CommitUser or RollbackUser ends the transaction.
 */
#include "platform/registry/registry_store.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>

#include "platform/base/error.h"
#include "platform/base/machine.h"

namespace qk::registry {

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kBusyRetries = 1000;

// The collation behind the name columns and their unique indexes. Equal prefixes put the shorter
// name first: "ab" against "ABC" matches for 2 bytes, then gives -1. Existing indexes are sorted
// by this order, so a change here would make lookups in older databases miss rows.
int CompareNoCase(void*, int la, const void* a, int lb, const void* b) {
  auto* pa = static_cast<const unsigned char*>(a);
  auto* pb = static_cast<const unsigned char*>(b);
  int n = la < lb ? la : lb;
  for (int i = 0; i < n; ++i) {
    unsigned char ca = FoldAnsi(pa[i]), cb = FoldAnsi(pb[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// The kernel makes a new id at each boot, so a volatile key stamped with another id is from an
// earlier one. Where the id cannot be read, the fixed text matches itself and such keys survive a
// restart.
std::string ReadBootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (in && std::getline(in, id) && !id.empty()) return id;
  return "unknown-boot";
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(FoldAnsi(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

unsigned char FoldAnsi(unsigned char c) {
  // In both ranges upper case lies 0x20 lower: 0xE9 becomes 0xC9. 0xF7 is left out because it is
  // the division sign, which would otherwise fold to the multiplication sign at 0xD7.
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // Windows-1252 letters with an upper-case form.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  // These letters do not follow the 0x20 distance, so they are mapped one by one.
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of different length cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAnsi(static_cast<unsigned char>(a[i])) != FoldAnsi(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// ---- Statement

Statement::Statement(sqlite3* db, const char* sql) {
  // A failed prepare leaves a null statement: binds then do nothing and Step returns SQLITE_ERROR,
  // so callers have one place to check.
  if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
}
Statement::~Statement() { sqlite3_finalize(m_stmt); }

Statement& Statement::Bind(int index, long long v) {
  if (m_stmt) sqlite3_bind_int64(m_stmt, index, v);
  return *this;
}
Statement& Statement::BindText(int index, std::string_view text) {
  // A default string_view has a null pointer, which SQLite would bind as NULL and the NOT NULL
  // name column would refuse; "" keeps it an empty name. SQLITE_TRANSIENT makes SQLite copy the
  // bytes, so the caller's text may be a temporary.
  if (m_stmt) sqlite3_bind_text(m_stmt, index, text.data() ? text.data() : "", static_cast<int>(text.size()),
                                SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::BindBlob(int index, std::span<const BYTE> data) {
  if (!m_stmt) return *this;
  // An empty span may have a null pointer, and that would bind NULL into a NOT NULL column. A
  // zero-length blob stores data of size 0 instead.
  if (data.empty())
    sqlite3_bind_zeroblob(m_stmt, index, 0);
  else
    sqlite3_bind_blob(m_stmt, index, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  return *this;
}
// One per thread, so a failure is collected by the thread whose statement caused it.
thread_local int g_stepError = SQLITE_OK;

int Statement::Step() {
  int rc = m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR;
  // The first failure is kept, as later ones may only follow from it. Having no row is not a
  // failure.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && g_stepError == SQLITE_OK) g_stepError = rc;
  return rc;
}

int TakeStepError() {
  int rc = g_stepError;
  g_stepError = SQLITE_OK;
  return rc;
}
long long Statement::Int(int column) { return sqlite3_column_int64(m_stmt, column); }
std::string Statement::Text(int column) {
  // The text is fetched before its length because fetching may convert the column, and the count
  // has to match the converted bytes. The explicit length keeps embedded zero bytes.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
  int n = sqlite3_column_bytes(m_stmt, column);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
std::vector<BYTE> Statement::Blob(int column) {
  auto* p = static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, column));
  int n = sqlite3_column_bytes(m_stmt, column);
  // SQLite gives a null pointer for a zero-length blob, so that becomes an empty vector.
  return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

// ---- Store

// One store per registry.db in the process; reopened when the file was
// replaced (a test that removed its machine root and made a new one).
struct StoreCache {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores;
};

static StoreCache& Cache() {
  static StoreCache* cache = new StoreCache;  // outlives static Key objects
  return *cache;
}

std::shared_ptr<Store> Store::ForMachine(const machine::Machine& m, DWORD& error) {
  error = 0;
  std::filesystem::path path = m.RegistryPath();
  StoreCache& cache = Cache();
  // Held through Init as well, so two threads asking for a new path cannot open the same file
  // twice.
  std::lock_guard lock(cache.mutex);
  auto it = cache.stores.find(path);
  if (it != cache.stores.end()) {
    struct stat st {};
    // Device and inode tell whether the path still leads to the file that was opened. The identity
    // and user are refreshed on each hit, since the machine may have changed them since the store
    // was cached.
    if (::stat(path.c_str(), &st) == 0 && st.st_dev == it->second->m_dev && st.st_ino == it->second->m_ino) {
      std::lock_guard settingsLock(it->second->m_settingsMutex);
      it->second->m_nt = m.IsNT();
      it->second->m_user = m.UserName();
      return it->second;
    }
    // Open keys hold their own shared pointer, so they stay on the old file until they are closed.
    cache.stores.erase(it);
  }
  std::shared_ptr<Store> store(new Store);
  // A store that failed to open is not cached, so the next call starts afresh.
  if ((error = store->Init(m)) != 0) return nullptr;
  cache.stores[path] = store;
  return store;
}

Store::~Store() {
  // Also reached after a failed open, since SQLite may return a handle along with the error.
  if (m_db) sqlite3_close_v2(m_db);
}

DWORD Store::DbError(int rc) const {
  // Extended codes keep the basic code in the low byte: 517 & 0xFF is 5, SQLITE_BUSY, and gives
  // ERROR_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return 0;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

DWORD Store::Exec(const char* sql) { return DbError(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); }

// The busy handler waits up to kBusyTimeoutMs per attempt, but some lock
// states (another process opening or recovering the log) answer busy at once;
// those are tried again after a short pause. This waits on another process's
// lock, in real time as SQLite's own handler does, not on the suite's clock.
DWORD Store::ExecRetry(const char* sql) {
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    // Ten pauses of 1 ms, then up to 990 of 10 ms, make about 9.9 seconds besides what the busy
    // handler waits.
    sqlite3_sleep(attempt < 10 ? 1 : 10);
  }
  return DbError(rc);
}

DWORD Store::BeginRead() {
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    // A plain BEGIN takes no lock and no snapshot. The SELECT does both, so a busy database shows
    // up here, where it can be tried again, and the reads that follow see one state.
    rc = sqlite3_exec(m_db, "BEGIN; SELECT 1 FROM meta LIMIT 1", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    // BEGIN may have worked and only the SELECT failed. The open transaction has to go, or the
    // next BEGIN would be refused as nested.
    Exec("ROLLBACK");
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    sqlite3_sleep(attempt < 10 ? 1 : 10);
  }
  return DbError(rc);
}

DWORD Store::Init(const machine::Machine& m) {
  m_path = m.RegistryPath();
  m_nt = m.IsNT();
  m_user = m.UserName();
  m_pooledDrive = m.PooledDriveLetter();
  m_bootId = ReadBootId();
  // With NOMUTEX SQLite does not guard the connection against use by several threads at once;
  // m_mutex has to.
  int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    DWORD e = DbError(rc);
    return e ? e : ERROR_CANTOPEN;
  }
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  // Collations belong to the connection and are not saved in the file, so this must come before
  // the first statement that compares names.
  sqlite3_create_collation(m_db, "QKNOCASE", SQLITE_UTF8, nullptr, CompareNoCase);
  // Switching to the log needs a lock other processes may hold, hence the retry. FULL then syncs
  // the log at each commit.
  if (DWORD e = ExecRetry("PRAGMA journal_mode=WAL")) return e;
  if (DWORD e = Exec("PRAGMA synchronous=FULL")) return e;

  std::lock_guard lock(m_mutex);
  DWORD e = Write([&]() -> DWORD {
    bool fresh;
    {
      Statement s(m_db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='meta'");
      // Tested inside the write that creates the tables, so a second process starting at the same
      // time finds them there.
      fresh = s.Step() != SQLITE_ROW;
    }
    if (fresh) {
      if (DWORD err = CreateSchema()) return err;
    }
    // Only these four have rows of their own below parent 0. HKEY_CLASSES_ROOT points into
    // HKEY_LOCAL_MACHINE, and HKEY_CURRENT_USER is found per user by UserHive.
    for (Root r : {Root::LocalMachine, Root::Users, Root::CurrentConfig, Root::DynData}) {
      std::string name(RootName(r));
      auto id = Child(0, name);
      m_roots[static_cast<DWORD>(r)] = id ? *id : InsertKey(0, name, false);
    }
    // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
    long long parent = m_roots[static_cast<DWORD>(Root::LocalMachine)];
    for (std::string_view part : {"Software", "Classes"}) {
      auto id = Child(parent, part);
      parent = id ? *id : InsertKey(parent, part, false);
    }
    m_roots[static_cast<DWORD>(Root::ClassesRoot)] = parent;
    if (fresh) Seed();
    // Volatile keys live until the host restarts.
    {
      Statement s(m_db, "SELECT 1 FROM keys WHERE volatile=1 AND boot<>? LIMIT 1");
      // Looks first, so an ordinary start deletes nothing.
      s.BindText(1, m_bootId);
      if (s.Step() == SQLITE_ROW) {
        // Values go first because the subquery finds them through the key rows. Create allows only
        // volatile keys below volatile ones, so removing them leaves no lasting child without a
        // parent.
        Statement dv(m_db, "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE volatile=1 AND boot<>?)");
        dv.BindText(1, m_bootId).Step();
        Statement dk(m_db, "DELETE FROM keys WHERE volatile=1 AND boot<>?");
        dk.BindText(1, m_bootId).Step();
      }
    }
    return 0;
  });
  if (e) return e;
  // The logon user's hive is there from the start, not only once HKCU is used.
  UserHive(m_user, e);
  if (e) return e;
  // Taken after the open, which may have created the file; ForMachine compares these numbers on
  // later calls.
  struct stat st {};
  if (::stat(m_path.c_str(), &st) == 0) {
    m_dev = st.st_dev;
    m_ino = st.st_ino;
  }
  return 0;
}

DWORD Store::CreateSchema() {
  // AUTOINCREMENT keeps the id of a deleted key from being given to a new one, so an old handle
  // cannot end up on a different key. The unique indexes use the case-blind collation, and the one
  // on vals is what SetValue's ON CONFLICT relies on.
  static const char* const kSchema =
      "CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT);"
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
      " name TEXT NOT NULL COLLATE QKNOCASE, volatile INTEGER NOT NULL DEFAULT 0,"
      " boot TEXT NOT NULL DEFAULT '');"
      "CREATE UNIQUE INDEX keys_by_name ON keys(parent, name);"
      "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL,"
      " name TEXT NOT NULL COLLATE QKNOCASE, type INTEGER NOT NULL, data BLOB NOT NULL);"
      "CREATE UNIQUE INDEX vals_by_name ON vals(key, name);"
      "INSERT INTO meta VALUES('version','1');";
  return Exec(kSchema);
}

long long Store::RootId(Root root, DWORD& error) {
  error = 0;
  std::string user;
  {
    // The name is copied and this lock released before m_mutex is taken, so the two are not held
    // together here.
    std::lock_guard settingsLock(m_settingsMutex);
    user = m_user;
  }
  std::lock_guard lock(m_mutex);
  if (root == Root::CurrentUser) return UserHive(user, error);
  auto it = m_roots.find(static_cast<DWORD>(root));
  if (it == m_roots.end()) {
    error = ERROR_INVALID_HANDLE;
    return 0;
  }
  return it->second;
}

// HKEY_CURRENT_USER is HKEY_USERS\<user>; a user's first logon seeds it.
long long Store::UserHive(const std::string& user, DWORD& error) {
  // The cache is keyed by the folded name, so "Bob" and "BOB" share an entry just as they share a
  // row.
  std::string lower = Lower(user);
  // The cached row is checked each time because another process may have deleted the hive.
  if (auto it = m_hives.find(lower); it != m_hives.end() && KeyExists(it->second)) return it->second;
  long long users = m_roots[static_cast<DWORD>(Root::Users)];
  long long hive = 0;
  error = Read([&]() -> DWORD {
    if (auto id = Child(users, user)) hive = *id;
    return 0;
  });
  if (!error && hive == 0) {
    error = Write([&]() -> DWORD {
      // Looked up again because another process may have added the hive after the read. Only the
      // one that inserts it also seeds it.
      if (auto id = Child(users, user)) {
        hive = *id;
        return 0;
      }
      hive = InsertKey(users, user, false);
      if (hive == 0) return ERROR_REGISTRY_IO_FAILED;
      SeedUser(hive);
      return 0;
    });
  }
  if (error) return 0;
  m_hives[lower] = hive;
  return hive;
}

bool Store::KeyExists(long long id, bool* isVolatile) {
  Statement s(m_db, "SELECT volatile FROM keys WHERE id=?");
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return false;
  // Written only when the key exists, so a caller's flag keeps its earlier value otherwise.
  if (isVolatile) *isVolatile = s.Int(0) != 0;
  return true;
}

std::optional<long long> Store::Child(long long parent, std::string_view name) {
  // The name compares through the column's collation, so case does not matter; the unique index
  // allows one match at the most.
  Statement s(m_db, "SELECT id FROM keys WHERE parent=? AND name=?");
  s.Bind(1, parent).BindText(2, name);
  if (s.Step() == SQLITE_ROW) return s.Int(0);
  return std::nullopt;
}

long long Store::InsertKey(long long parent, std::string_view name, bool isVolatile) {
  Statement s(m_db, "INSERT INTO keys(parent, name, volatile, boot) VALUES(?,?,?,?)");
  // The boot text is a temporary that is gone before Step runs, which works because BindText has
  // SQLite copy it. Lasting keys get an empty boot id.
  s.Bind(1, parent).BindText(2, name).Bind(3, isVolatile ? 1 : 0).BindText(4, isVolatile ? m_bootId : "");
  // A name already present under this parent breaks the unique index and gives 0 too, so callers
  // look with Child first.
  if (s.Step() != SQLITE_DONE) return 0;
  return sqlite3_last_insert_rowid(m_db);
}

bool Store::IsProtected(long long id) {
  // Covers the row of Software\Classes as well, since HKEY_CLASSES_ROOT is in the map.
  for (auto& [root, rid] : m_roots)
    if (rid == id) return true;
  // A direct child of HKEY_USERS is a user's hive, the root that HKEY_CURRENT_USER stands for.
  Statement s(m_db, "SELECT parent FROM keys WHERE id=?");
  s.Bind(1, id);
  return s.Step() == SQLITE_ROW && s.Int(0) == m_roots[static_cast<DWORD>(Root::Users)];
}

DWORD Store::DeleteSubtree(long long id) {
  // The recursive query gathers the key and its descendants: for 5 with child 8 and grandchild 9
  // it yields 5, 8, 9. Values are deleted first, because the walk needs the key rows the second
  // statement removes.
  Statement dv(m_db,
               "WITH RECURSIVE t(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id)"
               " DELETE FROM vals WHERE key IN (SELECT id FROM t)");
  int rc = dv.Bind(1, id).Step();
  if (rc != SQLITE_DONE) return DbError(rc);
  Statement dk(m_db,
               "WITH RECURSIVE t(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id)"
               " DELETE FROM keys WHERE id IN (SELECT id FROM t)");
  rc = dk.Bind(1, id).Step();
  return rc == SQLITE_DONE ? 0 : DbError(rc);
}

std::string Store::PathOf(long long id) {
  std::vector<std::string> parts;
  // Climbs to parent 0, which has no row. The depth limit ends the walk should the parents ever
  // form a loop.
  for (int depth = 0; id != 0 && depth < 10000; ++depth) {
    Statement s(m_db, "SELECT parent, name FROM keys WHERE id=?");
    s.Bind(1, id);
    if (s.Step() != SQLITE_ROW) break;
    parts.push_back(s.Text(1));
    id = s.Int(0);
  }
  std::string path;
  // Names were collected from the key upwards, so they are joined in reverse to put the root
  // first.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!path.empty()) path += '\\';
    path += *it;
  }
  return path;
}

DWORD Store::BeginUser() {
  m_mutex.lock();
  // The flag is set and cleared with the mutex held, so only the thread that owns the transaction
  // can find it set here. A nested Transaction is refused, and its extra lock is given back.
  if (m_userTx) {
    m_mutex.unlock();
    return ERROR_BUSY;
  }
  // IMMEDIATE takes SQLite's write lock at once, so waiting for other processes happens here and
  // not at the first change. On success the mutex stays locked on return.
  DWORD e = ExecRetry("BEGIN IMMEDIATE");
  if (e) {
    m_mutex.unlock();
    return e;
  }
  m_userTx = true;
  return 0;
}

DWORD Store::CommitUser() {
  DWORD e = ExecRetry("COMMIT");
  // A failed COMMIT can leave the transaction open. It is ended before the mutex is released, so
  // the next user of the connection does not start inside it.
  if (e) Exec("ROLLBACK");
  m_userTx = false;
  m_mutex.unlock();
  return e;
}

void Store::RollbackUser() {
  // The same order as in CommitUser: the transaction ends and the flag is cleared before another
  // thread can get the mutex.
  Exec("ROLLBACK");
  m_userTx = false;
  m_mutex.unlock();
}

}  // namespace qk::registry
