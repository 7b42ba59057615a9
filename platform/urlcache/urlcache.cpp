/*
 * Answers the platform's URL cache calls through one index object per process. Calls that need the
 * index get it from Cache, which reads the registry settings and opens the index at first use.
 * They then check their arguments and do the work in a function handed to the index's Read or
 * Write, whose returned code becomes the last error. FillInfo turns a found row into the caller's
 * structure. Streams and searches are handle objects holding what they need themselves, so they go
 * on working after ResetCacheState drops the process's index.
 */
#include "platform/urlcache/urlcache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/registry/registry.h"
#include "platform/urlcache/cache_index.h"

namespace qk::urlcache {

namespace fs = std::filesystem;
using detail::Index;
using detail::Row;

namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kCacheContent = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Content";
constexpr const char* kDefaultFolder = "C:\\Windows\\Temporary Internet Files";
constexpr DWORD kDefaultLimitKb = 20480;
// SetUrlCacheEntryInfoA refuses any bit outside this mask, so a new field needs its bit here as
// well as its assignment there.
constexpr DWORD kKnownFields = CACHE_ENTRY_ATTRIBUTE_FC | CACHE_ENTRY_HITRATE_FC | CACHE_ENTRY_MODTIME_FC |
                               CACHE_ENTRY_EXPTIME_FC | CACHE_ENTRY_ACCTIME_FC | CACHE_ENTRY_SYNCTIME_FC |
                               CACHE_ENTRY_HEADERINFO_FC | CACHE_ENTRY_EXEMPT_DELTA_FC;

// What the process read from the registry at its first cache call, and the
// index it opened with it.
struct ProcessCache {
  // Held by Cache while it reads the settings and opens the index, so two threads making their
  // first calls end up with one index.
  std::mutex mutex;
  // Kept apart from index: when opening fails, the next call tries the open again without reading
  // the registry again.
  bool settingsRead = false;
  std::string folder;
  DWORD limitKb = 0;
  std::shared_ptr<Index> index;
};

ProcessCache& State() {
  static ProcessCache state;
  return state;
}

// Both defaults go in first, and each registry value replaces only its own, so an unusable folder
// value does not affect the limit, nor the other way round.
void ReadSettings(ProcessCache& st) {
  st.folder = kDefaultFolder;
  st.limitKb = kDefaultLimitKb;
  registry::Key user = registry::Key::OpenRoot(registry::Root::CurrentUser);
  registry::Key key;
  registry::Value v;
  // A REG_EXPAND_SZ value is taken as its text stands; no variables are expanded here.
  if (user.Open(kShellFolders, key, registry::KEY_READ) == 0 && key.GetValue("Cache", v) == 0 &&
      (v.type == registry::REG_SZ || v.type == registry::REG_EXPAND_SZ)) {
    std::string folder(v.data.begin(), v.data.end());
    // Cuts at the first NUL, as the stored data may include its terminator. Without one, find
    // gives npos and the whole text stays.
    folder = folder.substr(0, folder.find('\0'));
    if (!folder.empty()) st.folder = folder;
  }
  if (user.Open(kCacheContent, key, registry::KEY_READ) == 0 && key.GetValue("CacheLimit", v) == 0 &&
      v.data.size() == 4) {
    // Puts the value together from little-endian bytes: 00 50 00 00 gives 0x5000, which is 20480.
    // The casts come before the shifts so the top byte is not shifted into the sign bit of an int.
    DWORD kb = static_cast<DWORD>(v.data[0]) | static_cast<DWORD>(v.data[1]) << 8 |
               static_cast<DWORD>(v.data[2]) << 16 | static_cast<DWORD>(v.data[3]) << 24;
    // A stored zero counts as no setting and leaves the default limit.
    if (kb != 0) st.limitKb = kb;
  }
}

// The index of this process's cache; null with the error when it cannot open.
std::shared_ptr<Index> Cache(DWORD& error) {
  ProcessCache& st = State();
  std::lock_guard lock(st.mutex);
  if (!st.settingsRead) {
    ReadSettings(st);
    st.settingsRead = true;
  }
  error = 0;
  // Widened before the multiplication: a limit of 4194304 KB is 2^32 bytes, which would wrap to 0
  // in a DWORD.
  if (!st.index) st.index = Index::Open(st.folder, static_cast<std::uint64_t>(st.limitKb) * 1024, error);
  // The caller gets its own reference, so the index outlives a ResetCacheState made in the middle
  // of a call.
  return st.index;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return files::NULL_HANDLE;
}

FILETIME ToFileTime(std::uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }
std::uint64_t FromFileTime(const FILETIME& t) {
  return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

bool ValidUrl(const char* url) { return url && *url; }

// Writes a row's information and its texts into the caller's buffer, or
// gives 122 with the size needed.
DWORD FillInfo(const Index& index, const Row& row, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size) {
  std::string local = index.WindowsFile(row.file);
  // Each text counts one more for its NUL, and the extension counts only if there is one. A URL of
  // 10 bytes, a path of 20, no headers and no extension need the structure plus 11 + 21 + 1 = 33
  // bytes.
  std::uint64_t needed = sizeof(INTERNET_CACHE_ENTRY_INFOA) + row.url.size() + 1 + local.size() + 1 +
                         row.headers.size() + 1 + (row.ext.empty() ? 0 : row.ext.size() + 1);
  // The size is reported in a DWORD, so a larger one could not be passed back.
  if (needed > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  // With a null info, *size is not read, only written. Nothing in info is touched before this
  // check has passed.
  if (!info || *size < needed) {
    *size = static_cast<DWORD>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  char* text = reinterpret_cast<char*>(info) + sizeof(INTERNET_CACHE_ENTRY_INFOA);
  // Copies one text, ends it with a NUL, moves on behind it and returns where it began. Header
  // bytes may hold NULs themselves, so the length is passed rather than searched for.
  auto put = [&text](const void* data, size_t n) {
    char* start = text;
    if (n) std::memcpy(text, data, n);
    text[n] = '\0';
    text += n + 1;
    return start;
  };
  *info = INTERNET_CACHE_ENTRY_INFOA{};
  info->dwStructSize = sizeof(INTERNET_CACHE_ENTRY_INFOA);
  // The put calls must cover exactly the texts summed in needed; one added here but not there
  // would run past the buffer.
  info->lpszSourceUrlName = put(row.url.data(), row.url.size());
  info->lpszLocalFileName = put(local.data(), local.size());
  info->CacheEntryType = row.type;
  info->dwHitRate = row.hits;
  info->dwSizeLow = static_cast<DWORD>(row.size);
  info->dwSizeHigh = static_cast<DWORD>(row.size >> 32);
  info->LastModifiedTime = ToFileTime(row.modified);
  info->ExpireTime = ToFileTime(row.expire);
  info->LastAccessTime = ToFileTime(row.accessed);
  info->LastSyncTime = ToFileTime(row.synced);
  info->lpHeaderInfo = put(row.headers.data(), row.headers.size());
  info->dwHeaderInfoSize = static_cast<DWORD>(row.headers.size());
  if (!row.ext.empty()) info->lpszFileExtension = put(row.ext.data(), row.ext.size());
  info->dwExemptDelta = row.exempt;
  *size = static_cast<DWORD>(needed);
  return 0;
}

// An open body: the file, held with a shared lock until it is unlocked.
class StreamObject final : public files::HandleObject {
 public:
  // Takes over a descriptor that already carries its shared lock.
  explicit StreamObject(detail::Fd fd) : m_fd(std::move(fd)) {}
  int Fd() const { return m_fd.Get(); }

 private:
  // The lock belongs to this open file, so it lasts until the descriptor is closed.
  detail::Fd m_fd;
};

class FindObject final : public files::HandleObject {
 public:
  // The search's own reference, so it stays on the index it began with even if the process
  // switches to another.
  std::shared_ptr<Index> index;
  std::string prefix;
  // Only the id is kept, not the row, so the position does not depend on that entry still being
  // there.
  long long last = 0;  // id of the entry returned last
};

// An empty prefix stands for every entry. The colon stays in the prefix: "visited:" is kept whole,
// while "visited" or "visited:*" is refused.
DWORD PatternPrefix(const char* pattern, std::string& prefix) {
  prefix.clear();
  if (!pattern || !*pattern) return 0;
  std::string_view p(pattern);
  if (p.back() != ':') return ERROR_INVALID_PARAMETER;
  prefix = p;
  return 0;
}

}  // namespace

BOOL GetUrlCacheEntryInfoA(const char* url, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size) {
  DWORD e = 0;
  auto index = Cache(e);
  // The index comes before the argument checks, here and in the other calls that use it, so a
  // cache that cannot open reports that error even for a bad URL.
  if (!index) return Fail(e);
  if (!ValidUrl(url) || !size) return Fail(ERROR_INVALID_PARAMETER);
  e = index->Read([&]() -> DWORD {
    DWORD err = 0;
    auto row = index->Find(url, err);
    // No row with err at zero means the URL is not in the cache; a nonzero err means the lookup
    // itself failed.
    if (!row) return err ? err : ERROR_FILE_NOT_FOUND;
    return FillInfo(*index, *row, info, size);
  });
  return e ? Fail(e) : (SetLastError(0), TRUE);
}

BOOL SetUrlCacheEntryInfoA(const char* url, const INTERNET_CACHE_ENTRY_INFOA* info, DWORD fieldControl) {
  DWORD e = 0;
  auto index = Cache(e);
  if (!index) return Fail(e);
  if (!ValidUrl(url) || !info || (fieldControl & ~kKnownFields)) return Fail(ERROR_INVALID_PARAMETER);
  // A null header pointer is accepted with a length of zero, which clears the stored headers.
  if ((fieldControl & CACHE_ENTRY_HEADERINFO_FC) && info->dwHeaderInfoSize && !info->lpHeaderInfo)
    return Fail(ERROR_INVALID_PARAMETER);
  e = index->Write([&]() -> DWORD {
    DWORD err = 0;
    auto row = index->Find(url, err);
    if (!row) return err ? err : ERROR_FILE_NOT_FOUND;
    if (fieldControl & CACHE_ENTRY_ATTRIBUTE_FC) row->type = info->CacheEntryType;
    if (fieldControl & CACHE_ENTRY_HITRATE_FC) row->hits = info->dwHitRate;
    if (fieldControl & CACHE_ENTRY_MODTIME_FC) row->modified = FromFileTime(info->LastModifiedTime);
    if (fieldControl & CACHE_ENTRY_EXPTIME_FC) row->expire = FromFileTime(info->ExpireTime);
    // Changes only the reported time; row->lru is left as it was.
    if (fieldControl & CACHE_ENTRY_ACCTIME_FC) row->accessed = FromFileTime(info->LastAccessTime);
    if (fieldControl & CACHE_ENTRY_SYNCTIME_FC) row->synced = FromFileTime(info->LastSyncTime);
    if (fieldControl & CACHE_ENTRY_EXEMPT_DELTA_FC) row->exempt = info->dwExemptDelta;
    if (fieldControl & CACHE_ENTRY_HEADERINFO_FC) {
      const BYTE* h = reinterpret_cast<const BYTE*>(info->lpHeaderInfo);
      row->headers.assign(h, h + (h ? info->dwHeaderInfoSize : 0));
    }
    // The row was read whole and is written back whole, so fields that fieldControl did not name
    // keep their stored values.
    return index->Update(*row);
  });
  return e ? Fail(e) : (SetLastError(0), TRUE);
}

BOOL CreateUrlCacheEntryA(const char* url, DWORD /*expectedSize*/, const char* extension, char* fileName,
                          DWORD /*reserved*/) {
  DWORD e = 0;
  auto index = Cache(e);
  if (!index) return Fail(e);
  if (!ValidUrl(url) || !fileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string name;
  e = index->Write([&]() -> DWORD { return index->NewFile(url, extension ? extension : "", name); });
  if (e) {
    // A file made before the transaction failed would be known to no one.
    if (!name.empty()) {
      ::unlink(index->HostFile(name).c_str());
      // Runs in a Write of its own because the first one failed. Its result is ignored so the
      // caller sees the first error.
      index->Write([&]() -> DWORD { return index->Sweep(); });
    }
    return Fail(e);
  }
  std::string path = index->WindowsFile(name);
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  SetLastError(0);
  return TRUE;
}

BOOL CommitUrlCacheEntryA(const char* url, const char* localFile, FILETIME expireTime, FILETIME lastModifiedTime,
                          DWORD entryType, const BYTE* headerInfo, DWORD headerSize, const char* extension,
                          const char* /*originalUrl*/) {
  DWORD e = 0;
  auto index = Cache(e);
  if (!index) return Fail(e);
  if (!ValidUrl(url) || !localFile || !*localFile || (headerSize && !headerInfo))
    return Fail(ERROR_INVALID_PARAMETER);
  std::string name;
  // The rest works with the file's name in the index, not the caller's path; a path NameOf refuses
  // ends the call before anything is changed.
  if ((e = index->NameOf(localFile, name))) return Fail(e);
  e = index->Write([&]() -> DWORD {
    fs::path host = index->HostFile(name);
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, so a body cannot be taken
    // from elsewhere that way.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    detail::Fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Win32ErrorFromErrno(errno);
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // A body of exactly the limit is accepted: with 20480 KB, 20971520 bytes pass and one more
    // gives 112.
    if (size > index->LimitBytes()) return ERROR_DISK_FULL;
    // The body is on disk before the index says it is there.
    ::fsync(fd);
    DWORD err = 0;
    auto owner = index->FindByFile(name, err);
    if (err) return err;
    // Committing the same file again for the same URL is allowed; only a file that belongs to a
    // different URL is refused.
    if (owner && owner->url != url) return ERROR_INVALID_PARAMETER;  // another entry's body
    auto existing = index->Find(url, err);
    if (err) return err;
    std::uint64_t now = detail::NowFileTime();
    // A fresh row rather than the old one changed: whatever is not set below, such as the hit
    // count, returns to the defaults of Row.
    Row row;
    row.url = url;
    row.file = name;
    row.ext = extension ? extension : "";
    row.type = entryType;
    row.size = size;
    row.modified = FromFileTime(lastModifiedTime);
    row.expire = FromFileTime(expireTime);
    row.accessed = now;
    row.synced = now;
    if (headerSize) row.headers.assign(headerInfo, headerInfo + headerSize);
    row.lru = index->NextLru();
    if (existing) {
      // The old body goes; a reader that has it open keeps reading it.
      if (existing->file != name) ::unlink(index->HostFile(existing->file).c_str());
      // Keeping the id keeps the entry's place in enumerations, which move on by id.
      row.id = existing->id;
      err = index->Update(row);
    } else {
      err = index->Insert(row);
    }
    if (err) return err;
    index->Adopt(name);
    return index->Scavenge(row.id);
  });
  return e ? Fail(e) : (SetLastError(0), TRUE);
}

BOOL DeleteUrlCacheEntryA(const char* url) {
  DWORD e = 0;
  auto index = Cache(e);
  if (!index) return Fail(e);
  if (!ValidUrl(url)) return Fail(ERROR_INVALID_PARAMETER);
  e = index->Write([&]() -> DWORD {
    DWORD err = 0;
    auto row = index->Find(url, err);
    if (!row) return err ? err : ERROR_FILE_NOT_FOUND;
    // The file goes first: if it cannot be dropped, the call stops here and the row still has its
    // body.
    if ((err = index->DropFile(row->file))) return err;
    return index->Remove(row->id);
  });
  return e ? Fail(e) : (SetLastError(0), TRUE);
}

HANDLE RetrieveUrlCacheEntryStreamA(const char* url, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size,
                                    BOOL /*randomRead*/, DWORD /*reserved*/) {
  DWORD e = 0;
  auto index = Cache(e);
  if (!index) return FailHandle(e);
  if (!ValidUrl(url) || !size) return FailHandle(ERROR_INVALID_PARAMETER);
  // Declared outside the function below so the descriptor and its lock outlast the Write and can
  // move into the stream.
  detail::Fd body;
  e = index->Write([&]() -> DWORD {
    DWORD err = 0;
    auto row = index->Find(url, err);
    if (!row) return err ? err : ERROR_FILE_NOT_FOUND;
    DWORD needed = 0;
    // Called with a null info just to learn the size; the 122 it returns is expected and ignored.
    FillInfo(*index, *row, nullptr, &needed);
    // Checked before the file is opened, so asking for the size neither locks the body nor counts
    // as a hit.
    if (!info || *size < needed) {
      *size = needed;
      return ERROR_INSUFFICIENT_BUFFER;
    }
    int fd = ::open(index->HostFile(row->file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ENOENT) return Win32ErrorFromErrno(errno);
      // Its body is gone: so is the entry.
      index->Keep();
      index->Remove(row->id);
      return ERROR_FILE_NOT_FOUND;
    }
    body = detail::Fd(fd);
    // Does not wait for a conflicting lock, since waiting here would hold up the Write. The
    // counters change only after the lock is held.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return ERROR_SHARING_VIOLATION;
    row->hits += 1;
    row->accessed = detail::NowFileTime();
    row->lru = index->NextLru();
    if ((err = index->Update(*row))) return err;
    // Fills in the raised hit count and new access time. The texts have not changed, so the size
    // checked above still fits.
    return FillInfo(*index, *row, info, size);
  });
  if (e) return FailHandle(e);
  HANDLE h = files::RegisterHandle(std::make_shared<StreamObject>(std::move(body)));
  SetLastError(0);
  return h;
}

BOOL ReadUrlCacheEntryStream(HANDLE stream, DWORD location, void* buffer, DWORD* length, DWORD /*reserved*/) {
  auto s = files::LookupHandleAs<StreamObject>(stream);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!length || (!buffer && *length)) return Fail(ERROR_INVALID_PARAMETER);
  // The wanted length is saved and *length cleared first, so a failed read reports zero bytes.
  DWORD want = *length;
  *length = 0;
  if (want == 0) return (SetLastError(0), TRUE);
  ssize_t n;
  do {
    // pread takes the offset with each call and leaves no file position behind, so reads on one
    // stream do not disturb each other. In a 100-byte body, 50 bytes asked for at 90 give 10, and
    // at 100 give 0.
    n = ::pread(s->Fd(), buffer, want, static_cast<off_t>(location));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(Win32ErrorFromErrno(errno));
  *length = static_cast<DWORD>(n);
  SetLastError(0);
  return TRUE;
}

BOOL UnlockUrlCacheEntryStream(HANDLE stream, DWORD /*reserved*/) {
  // The lookup by type keeps this call from closing a search or some other kind of handle.
  if (!files::LookupHandleAs<StreamObject>(stream)) return Fail(ERROR_INVALID_HANDLE);
  files::CloseHandle(stream);
  SetLastError(0);
  return TRUE;
}

HANDLE FindFirstUrlCacheEntryA(const char* pattern, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size) {
  DWORD e = 0;
  auto index = Cache(e);
  if (!index) return FailHandle(e);
  std::string prefix;
  if (!size) return FailHandle(ERROR_INVALID_PARAMETER);
  if ((e = PatternPrefix(pattern, prefix))) return FailHandle(e);
  long long id = 0;
  e = index->Read([&]() -> DWORD {
    DWORD err = 0;
    auto row = index->Next(0, prefix, err);
    if (!row) return err ? err : ERROR_NO_MORE_ITEMS;
    id = row->id;
    return FillInfo(*index, *row, info, size);
  });
  // The handle is made only after the first entry was delivered, so a failed call leaves nothing
  // to close.
  if (e) return FailHandle(e);
  auto find = std::make_shared<FindObject>();
  find->index = index;
  find->prefix = prefix;
  find->last = id;
  HANDLE h = files::RegisterHandle(find);
  SetLastError(0);
  return h;
}

BOOL FindNextUrlCacheEntryA(HANDLE handle, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size) {
  auto find = files::LookupHandleAs<FindObject>(handle);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  long long id = 0;
  DWORD e = find->index->Read([&]() -> DWORD {
    DWORD err = 0;
    auto row = find->index->Next(find->last, find->prefix, err);
    if (!row) return err ? err : ERROR_NO_MORE_ITEMS;
    id = row->id;
    return FillInfo(*find->index, *row, info, size);
  });
  if (e) return Fail(e);
  // Moves on only after the entry was delivered: after a 122, the next call with a larger buffer
  // gets the same entry.
  find->last = id;
  SetLastError(0);
  return TRUE;
}

BOOL FindCloseUrlCache(HANDLE handle) {
  if (!files::LookupHandleAs<FindObject>(handle)) return Fail(ERROR_INVALID_HANDLE);
  files::CloseHandle(handle);
  SetLastError(0);
  return TRUE;
}

bool CacheLocation(std::string& folder, DWORD& limitKb) {
  DWORD e = 0;
  auto index = Cache(e);
  if (!index) {
    SetLastError(e);
    return false;
  }
  folder = index->Folder();
  // Undoes the multiplication in Cache: 20971520 bytes give 20480 KB.
  limitKb = static_cast<DWORD>(index->LimitBytes() / 1024);
  return true;
}

void ResetCacheState() {
  ProcessCache& st = State();
  std::lock_guard lock(st.mutex);
  st.settingsRead = false;
  // Drops only this process-wide reference; running calls and open searches hold their own.
  st.index.reset();
}

}  // namespace qk::urlcache
