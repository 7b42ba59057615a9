// Inside the registry only: the SQLite store behind the Key handles.
#pragma once
#include <sqlite3.h>

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <span>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace qk::machine {
class Machine;
}

namespace qk::registry {

// One prepared statement, reset on destruction.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, long long v);
  Statement& BindText(int index, std::string_view text);
  Statement& BindBlob(int index, std::span<const BYTE> data);
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step();
  long long Int(int column);
  std::string Text(int column);
  std::vector<BYTE> Blob(int column);
  bool Ok() const { return m_stmt != nullptr; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

class Store : public std::enable_shared_from_this<Store> {
 public:
  // The store of a machine's registry.db, created and seeded when new.
  static std::shared_ptr<Store> ForMachine(const machine::Machine& m, DWORD& error);
  ~Store();

  std::recursive_mutex& Mutex() { return m_mutex; }
  sqlite3* Db() { return m_db; }
  bool IsNT() const { return m_nt.load(); }

  long long RootId(Root root, DWORD& error);

  // Runs fn inside a write transaction (or a savepoint of the caller's
  // Transaction), retrying while another process holds the write lock. fn
  // returns a Win32 error; anything but 0 rolls the change back.
  template <typename Fn>
  DWORD Write(Fn&& fn);
  // Runs fn on one read snapshot.
  template <typename Fn>
  DWORD Read(Fn&& fn);

  DWORD BeginUser();
  DWORD CommitUser();
  void RollbackUser();

  // Helpers on rows; callers hold the mutex.
  bool KeyExists(long long id, bool* isVolatile = nullptr);
  std::optional<long long> Child(long long parent, std::string_view name);
  long long InsertKey(long long parent, std::string_view name, bool isVolatile);
  bool IsProtected(long long id);  // roots and user hives
  DWORD DeleteSubtree(long long id);
  std::string PathOf(long long id);

  // The last SQLite error as a Win32 number.
  DWORD DbError(int rc) const;

 private:
  Store() = default;
  DWORD Init(const machine::Machine& m);
  DWORD Exec(const char* sql);
  DWORD ExecRetry(const char* sql);
  DWORD BeginRead();
  DWORD CreateSchema();
  long long UserHive(const std::string& user, DWORD& error);
  void Seed();
  void SeedUser(long long hive);

  std::recursive_mutex m_mutex;
  sqlite3* m_db = nullptr;
  std::filesystem::path m_path;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  std::atomic<bool> m_nt{false};
  std::mutex m_settingsMutex;  // m_user; never held while waiting for m_mutex
  std::string m_user;
  std::string m_bootId;
  char m_pooledDrive = 'P';
  std::map<DWORD, long long> m_roots;
  std::map<std::string, long long> m_hives;  // lower-cased user -> key id
  bool m_userTx = false;
  int m_savepoints = 0;

  friend struct StoreCache;
};

// The first failed step of a statement on this thread since the last call
// (SQLITE_OK when none), so a busy or broken read is not taken for "missing".
int TakeStepError();

// Case folding of the ANSI code page, as key and value names compare.
unsigned char FoldAnsi(unsigned char c);
bool EqualNoCase(std::string_view a, std::string_view b);

template <typename Fn>
DWORD Store::Write(Fn&& fn) {
  std::lock_guard lock(m_mutex);
  if (m_userTx) {
    // Inside the caller's transaction: a savepoint keeps this call atomic.
    std::string name = "op" + std::to_string(++m_savepoints);
    if (DWORD e = Exec(("SAVEPOINT " + name).c_str())) return e;
    TakeStepError();
    DWORD e = fn();
    if (int rc = TakeStepError(); rc != SQLITE_OK && !e) e = DbError(rc);
    if (e) Exec(("ROLLBACK TO " + name).c_str());
    Exec(("RELEASE " + name).c_str());
    --m_savepoints;
    return e;
  }
  for (int attempt = 0;; ++attempt) {
    DWORD e = ExecRetry("BEGIN IMMEDIATE");
    if (e) return e;
    TakeStepError();
    e = fn();
    if (int rc = TakeStepError(); rc != SQLITE_OK && !e) e = DbError(rc);
    if (e) {
      Exec("ROLLBACK");
      return e;
    }
    int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    Exec("ROLLBACK");
    if (((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) || attempt >= 50) return DbError(rc);
  }
}

template <typename Fn>
DWORD Store::Read(Fn&& fn) {
  std::lock_guard lock(m_mutex);
  if (m_userTx) return fn();
  if (DWORD e = BeginRead()) return e;
  TakeStepError();
  DWORD e = fn();
  if (int rc = TakeStepError(); rc != SQLITE_OK && !e) e = DbError(rc);
  Exec("COMMIT");
  return e;
}

}  // namespace qk::registry
