// Inside the URL cache only: the index of one cache folder (SQLite, in the
// folder itself) and the files of its entries.
//
// Locks: a reader holds a shared flock on the entry's file for as long as
// its stream is open, and the process that creates a file holds one on it
// until it is committed or gone. Dropping a file takes an exclusive flock
// without waiting, so an entry in use is skipped; the kernel releases the
// locks of a process that dies. Every change that adds, drops or locks a
// file runs inside one write transaction, so those steps never race.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk::urlcache::detail {

// One committed entry.
struct Row {
  long long id = 0;
  std::string url;
  std::string file;  // name inside the cache folder
  std::string ext;
  DWORD type = 0;
  std::uint64_t size = 0;
  std::uint64_t modified = 0, expire = 0, accessed = 0, synced = 0;  // FILETIME values
  DWORD hits = 0;
  DWORD exempt = 0;
  std::vector<BYTE> headers;
  long long lru = 0;  // larger: used more recently
};

// A file descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }
  void Close();

 private:
  int m_fd = -1;
};

class Index {
 public:
  // Opens (creating when needed) the cache in a Windows folder, creating
  // the folder too. Nothing, with the error, when that fails.
  static std::shared_ptr<Index> Open(std::string_view folder, std::uint64_t limitBytes, DWORD& error);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  const std::string& Folder() const { return m_folder; }  // full Windows path
  std::uint64_t LimitBytes() const { return m_limit; }
  // The Windows path and the host path of a file of the folder.
  std::string WindowsFile(std::string_view name) const;
  std::filesystem::path HostFile(std::string_view name) const;
  // The name inside the folder of a Windows path, when it names an existing
  // file directly in the folder; 87 when it lies elsewhere, 2 when missing.
  DWORD NameOf(std::string_view windowsPath, std::string& name) const;

  // fn runs inside one write (or read) transaction, under the process's
  // lock. Its error rolls the changes back unless it called Keep().
  DWORD Write(const std::function<DWORD()>& fn);
  DWORD Read(const std::function<DWORD()>& fn);
  void Keep() { m_keep = true; }

  // Rows (inside a transaction).
  std::optional<Row> Find(std::string_view url, DWORD& error);
  std::optional<Row> FindByFile(std::string_view file, DWORD& error);
  // The first entry after afterId (in id order) whose URL starts with
  // prefix, without regard to case.
  std::optional<Row> Next(long long afterId, std::string_view prefix, DWORD& error);
  DWORD Insert(Row& row);  // fills row.id
  DWORD Update(const Row& row);
  DWORD Remove(long long id);
  long long NextLru();

  // Files (inside a write transaction).
  // A new empty file for a body of url, locked as being written.
  DWORD NewFile(std::string_view url, std::string_view extension, std::string& name);
  // The file is an entry's body now: no longer counted as being written.
  void Adopt(std::string_view name);
  // Drops a row's file unless someone holds it: 0, or 5 when in use. A file
  // already gone counts as dropped.
  DWORD DropFile(std::string_view name);
  // Brings the total size to the limit, oldest use first, sparing keepId.
  DWORD Scavenge(long long keepId);
  // Deletes files left by writers that ended without committing them.
  DWORD Sweep();

 private:
  Index() = default;
  DWORD Init(std::string_view folder);
  DWORD Exec(const char* sql);
  DWORD Begin(const char* sql);
  std::optional<Row> RowFrom(sqlite3_stmt* s);

  std::mutex m_mutex;
  sqlite3* m_db = nullptr;
  std::string m_folder;
  std::filesystem::path m_host;
  std::uint64_t m_limit = 0;
  bool m_keep = false;
  // Files this process created and has not committed yet, with its lock.
  std::map<std::string, Fd> m_pending;
};

// Converts an SQLite result to a Win32 error (0 for OK, DONE and ROW).
DWORD DbError(int rc);

// Time now as a FILETIME value.
std::uint64_t NowFileTime();

}  // namespace qk::urlcache::detail
