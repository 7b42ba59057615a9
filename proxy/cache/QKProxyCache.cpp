/*
 * Wraps the platform's URL cache for callers that read and write entries in chunks. A read repeats
 * ReadURL with one context until a length of 0 comes back; a write repeats WriteURL and ends in
 * CommitURLToCache or AbortWriteURL. The state of a transfer lives in a heap context the caller
 * holds, which starts as a null pointer and is set back to null when the transfer ends. Init
 * belongs before the process's other cache calls, because it swaps the user's registry settings
 * just long enough for the process to read its own folder and limit.
 */
#include "QKProxyCache.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cache_context.h"
#include "cache_recovery.h"
#include "cache_trace.h"
#include "platform/base/error.h"
#include "platform/registry/registry.h"
#include "platform/urlcache/urlcache.h"

using qk::BYTE;
using qk::DWORD;
using qk::GetLastError;
using qkcache::PSCacheTrace;
namespace files = qk::files;
namespace reg = qk::registry;
namespace uc = qk::urlcache;

namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kCacheSettings =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Content";
// Asked for at Init only to make the process read its cache settings.
constexpr const char* kNeverCachedUrl = "http://never-cached.qkproxycache.invalid/";

// Only traces; the caller still has to return its own failure.
void BadCall(const char* operation) {
  PSCacheTrace("PSCache: %hs: Bad parameter - this is not a valid call!\n", operation);
}

// A view, not a copy: the vector must outlive the span and must not be resized while it is in use.
std::span<const BYTE> Bytes(const std::vector<BYTE>& v) { return {v.data(), v.size()}; }

// Puts the saved values back and drops the recovery value, all or nothing.
bool RestoreSettings(const reg::Key& shell, const reg::Key& settings, const reg::Key& recovery,
                     const qkcache::SavedSettings& saved) {
  reg::Transaction tx;
  // The saved type goes back with the bytes, because Init may have written the value under another
  // type.
  if (shell.SetValue("Cache", saved.cacheType, Bytes(saved.cache)) != 0) return false;
  if (settings.SetValue("CacheLimit", saved.limitType, Bytes(saved.limit)) != 0) return false;
  // With no recovery key open there is nothing to delete, and a value already gone is just as
  // good, so neither stops the restore.
  DWORD e = recovery ? recovery.DeleteValue(qkcache::kRecoveryValue) : 0;
  if (e != 0 && e != qk::ERROR_FILE_NOT_FOUND) return false;
  return tx.Status() != 0 || tx.Commit() == 0;
}

// An Init that died between changing the values and putting them back left
// the user's own values in the recovery value: they go back first.
bool RecoverSettings(const reg::Key& user, const reg::Key& shell, const reg::Key& settings) {
  reg::Key recovery;
  // A key that does not open, or a value that cannot be read below, is taken to mean that nothing
  // is waiting to be restored, and Init goes on.
  if (user.Open(qkcache::kRecoveryKey, recovery, reg::KEY_ALL_ACCESS) != 0) return true;
  reg::Value value;
  if (recovery.GetValue(qkcache::kRecoveryValue, value) != 0) return true;
  auto saved = qkcache::DecodeRecovery(value.data);
  // Bytes that do not decode cannot restore anything, so they are dropped and Init works from the
  // values the registry holds now.
  if (!saved) {
    PSCacheTrace("PSCache: Discarding an unreadable saved Cache Directory and Cache Size Limit\n");
    recovery.DeleteValue(qkcache::kRecoveryValue);
    return true;
  }
  // False stops Init before it saves the current values, which would overwrite the user's own in
  // the recovery value.
  if (!RestoreSettings(shell, settings, recovery, *saved)) {
    PSCacheTrace("PSCache: Couldn't reset (original) Cache Directory or Cache Size (or both) registry value(s)\n");
    return false;
  }
  return true;
}

// Frees what the read context owns and nulls the caller's pointer, so a later ReadURL with it
// starts a new read. It works at any stage of opening, since an invalid stream is skipped and free
// accepts null, but *context itself must not be null. A failed unlock is only traced; the context
// goes away regardless.
void ReleaseRead(CacheReadContext** context) {
  CacheReadContext* c = *context;
  if (files::IsValid(c->stream) && !uc::UnlockUrlCacheEntryStream(c->stream))
    PSCacheTrace("PSCache: Error trying to close open URL stream - error %d\n", static_cast<int>(GetLastError()));
  std::free(c->info);
  c->signature = 0;
  delete c;
  *context = nullptr;
}

// Tests both pointers before the signature, so a missing context answers false without being
// dereferenced. A pointer that is not null must still point to live memory.
bool IsReadContext(CacheReadContext* const* context) {
  return context && *context && (*context)->signature == kReadContextSignature;
}

bool IsWriteContext(CacheWriteContext* const* context) {
  return context && *context && (*context)->signature == kWriteContextSignature;
}

}  // namespace

QKProxyCache::QKProxyCache() = default;
QKProxyCache::~QKProxyCache() = default;

// Makes this process's cache use folder and sizeLimit without leaving them in the user's settings.
// The order is fixed: put back leftovers, save the current values, write the new ones, make a
// cache call that reads them, restore.
bool QKProxyCache::Init(const char* folder, DWORD sizeLimit) {
  if (!folder || sizeLimit == 0) {
    BadCall("Init");
    return false;
  }
  reg::Key user = reg::Key::OpenRoot(reg::Root::CurrentUser);
  reg::Key shell, settings;
  if (user.Open(kShellFolders, shell, reg::KEY_ALL_ACCESS) != 0 ||
      user.Open(kCacheSettings, settings, reg::KEY_ALL_ACCESS) != 0) {
    PSCacheTrace("PSCache: Couldn't open Cache or Cache Settings (or both) registry key(s)\n");
    return false;
  }
  // Comes before the queries below, which would otherwise take the folder and limit of an
  // interrupted Init for the user's own.
  if (!RecoverSettings(user, shell, settings)) return false;

  qkcache::SavedSettings saved;
  BYTE cache[qkcache::kMaxCacheValue];
  BYTE limit[4];
  // The sizes go in as room and come back as bytes stored, which the assigns below rely on.
  // CacheLimit must be exactly four bytes: a 2-byte value sets limitSize to 2, and Init fails
  // before it writes the new settings.
  DWORD cacheSize = sizeof cache, limitSize = sizeof limit;
  if (shell.QueryValue("Cache", &saved.cacheType, cache, &cacheSize) != 0 ||
      settings.QueryValue("CacheLimit", &saved.limitType, limit, &limitSize) != 0 || limitSize != 4) {
    PSCacheTrace("PSCache: Couldn't retrieve Cache Directory or Cache Size Limit (or both) registry value(s)\n");
    return false;
  }
  saved.cache.assign(cache, cache + cacheSize);
  saved.limit.assign(limit, limit + limitSize);

  // The user's values are saved before they change, in the same step.
  reg::Key recovery;
  {
    // The scope ends this transaction before the cache call and before RestoreSettings opens its
    // own. The recovery key is declared outside it because the restore deletes the saved value
    // through it.
    reg::Transaction tx;
    // Init gives up when no transaction could be started, since the writes below count on a
    // rollback if a later one fails.
    if (tx.Status() != 0 || user.Create(qkcache::kRecoveryKey, recovery) != 0 ||
        recovery.SetValue(qkcache::kRecoveryValue, reg::REG_BINARY, qkcache::EncodeRecovery(saved)) != 0) {
      PSCacheTrace("PSCache: Couldn't save the original Cache Directory and Cache Size Limit\n");
      return false;
    }
    if (shell.SetString("Cache", folder) != 0 || settings.SetDword("CacheLimit", sizeLimit) != 0 ||
        tx.Commit() != 0) {
      PSCacheTrace("PSCache: Couldn't set desired Cache Directory or Cache Size (or both) registry value(s)\n");
      return false;  // rolled back: nothing changed
    }
  }

  // The first cache call of the process reads the values just written.
  DWORD size = 0;
  // The result is ignored because only the reading of the settings matters. Restoring before this
  // call would let the process pick up the user's folder and limit instead.
  uc::GetUrlCacheEntryInfoA(kNeverCachedUrl, nullptr, &size);

  // A failure here makes Init answer false even though the cache call above has already run with
  // the new values.
  if (!RestoreSettings(shell, settings, recovery, saved)) {
    // The recovery value stays; the next Init puts the values back.
    PSCacheTrace("PSCache: Couldn't reset (original) Cache Directory or Cache Size (or both) registry value(s)\n");
    return false;
  }
  return true;
}

// Asks for the entry's info without a buffer. An entry that exists normally answers
// ERROR_INSUFFICIENT_BUFFER, because there is something to return, so that error counts as found.
// A missing entry is an ordinary false and is not traced.
bool QKProxyCache::IsURLInCache(const char* url) {
  if (!url) {
    BadCall("IsURLInCache");
    return false;
  }
  DWORD size = 0;
  if (uc::GetUrlCacheEntryInfoA(url, nullptr, &size)) return true;
  DWORD e = GetLastError();
  if (e == qk::ERROR_INSUFFICIENT_BUFFER) return true;
  if (e != qk::ERROR_FILE_NOT_FOUND)
    PSCacheTrace("PSCache: Error trying to determine if URL exists in cache - error %d\n", static_cast<int>(e));
  return false;
}

// Reads the next chunk. *length goes in as the buffer's capacity and comes back as the bytes read,
// so the caller must set it again before the next call. A null *context opens the entry for url;
// later calls pass the same context back, and url then only has to be non-null.
bool QKProxyCache::ReadURL(const char* url, void* buffer, DWORD* length, CacheReadContext** context) {
  if (!url || !buffer || !length || !context || *length == 0) {
    BadCall("ReadURL");
    return false;
  }
  bool first = false;
  if (!*context) {
    first = true;
    auto* c = new (std::nothrow) CacheReadContext{};
    if (!c) {
      PSCacheTrace("PSCache: Can't allocate memory for context buffer used in reading the cache entry\n");
      return false;
    }
    c->signature = kReadContextSignature;
    c->stream = files::NULL_HANDLE;
    *context = c;
    // The first try passes no info buffer and learns the needed size in infoSize.
    // ERROR_INSUFFICIENT_BUFFER is therefore the expected answer, and the second try, with a
    // buffer of that size, opens the stream.
    c->stream = uc::RetrieveUrlCacheEntryStreamA(url, nullptr, &c->infoSize, false, 0);
    if (!files::IsValid(c->stream)) {
      DWORD e = GetLastError();
      if (e == qk::ERROR_FILE_NOT_FOUND) {
        ReleaseRead(context);
        return false;
      }
      if (e != qk::ERROR_INSUFFICIENT_BUFFER) {
        PSCacheTrace("PSCache: Error trying to retrieve handle to URL cache entry - error %d\n", static_cast<int>(e));
        ReleaseRead(context);
        return false;
      }
      c->info = static_cast<uc::INTERNET_CACHE_ENTRY_INFOA*>(std::malloc(c->infoSize));
      if (!c->info) {
        PSCacheTrace("PSCache: Can't allocate memory for the cache entry info buffer - Required memory %d\n",
                     static_cast<int>(c->infoSize));
        ReleaseRead(context);
        return false;
      }
      // Not checked here: the IsValid test further down catches a failed second try, and first
      // selects the matching trace text.
      c->stream = uc::RetrieveUrlCacheEntryStreamA(url, c->info, &c->infoSize, false, 0);
    }
  }
  CacheReadContext* c = *context;
  // A context that fails this test is left alone, since freeing memory that may not be a read
  // context could corrupt the heap.
  if (c->signature != kReadContextSignature) {
    PSCacheTrace("PSCache: Bad signature in read context buffer - this is not a valid call!\n");
    return false;
  }
  if (!files::IsValid(c->stream)) {
    if (first)
      PSCacheTrace("PSCache: Very unexpected error trying to retrieve handle to URL cache entry - error %d\n",
                   static_cast<int>(GetLastError()));
    else
      PSCacheTrace("PSCache: Bad stream handle context buffer - this is not a valid call!\n");
    ReleaseRead(context);
    return false;
  }
  // A failed read ends the whole transfer. The context is gone afterwards, so calling again with
  // the nulled pointer starts over at the first byte.
  if (!uc::ReadUrlCacheEntryStream(c->stream, c->bytesRead, buffer, length, 0)) {
    DWORD e = GetLastError();
    if (e == qk::ERROR_INSUFFICIENT_BUFFER)
      PSCacheTrace("PSCache: Can't read chunk - Insufficient buffer\n");
    else
      PSCacheTrace("PSCache: Error trying to read chunk - error %d\n", static_cast<int>(e));
    ReleaseRead(context);
    return false;
  }
  // A length of 0 is the end of the entry: the call still returns true, and the context is already
  // freed. If the stream hands out 1000, 1000 and 500 bytes, the offsets passed are 0, 1000, 2000
  // and at last 2500, where 0 bytes come back.
  if (*length == 0)
    ReleaseRead(context);
  else
    c->bytesRead += *length;
  return true;
}

// Ends a read before its last chunk. After ReadURL has released the context the pointer is null,
// and calling this only traces a bad call.
void QKProxyCache::AbortReadURL(CacheReadContext** context) {
  if (!IsReadContext(context)) {
    BadCall("AbortReadURL");
    return;
  }
  ReleaseRead(context);
}

// Writes the next chunk to the entry's file. A null *context creates the entry and opens its file;
// later calls go on at the file's current position. A failed create, open or write aborts the
// transfer, which deletes the file and nulls *context, so the chunks written before are lost too.
bool QKProxyCache::WriteURL(const char* url, const void* data, DWORD* length, CacheWriteContext** context) {
  if (!url || !data || !length || *length == 0 || !context) {
    BadCall("WriteURL");
    return false;
  }
  if (!*context) {
    auto* c = new (std::nothrow) CacheWriteContext{};
    if (!c) {
      PSCacheTrace("PSCache: Can't allocate memory for context buffer used in writing the cache entry\n");
      return false;
    }
    c->signature = kWriteContextSignature;
    // AbortWriteURL closes any handle other than this value, so it has to be set before the first
    // failure path can run.
    c->file = files::INVALID_HANDLE_VALUE;
    *context = c;
    if (!uc::CreateUrlCacheEntryA(url, 0, nullptr, c->fileName, 0)) {
      PSCacheTrace("PSCache: Can't create a new cache entry for URL: %hs - Error %d\n", url,
                   static_cast<int>(GetLastError()));
      AbortWriteURL(context, true);
      return false;
    }
    // OPEN_EXISTING counts on the file being there once the entry has been created. Share mode 0
    // keeps others from opening it while chunks are being written.
    c->file = files::CreateFileA(c->fileName, files::GENERIC_WRITE, 0, nullptr, files::OPEN_EXISTING,
                                 files::FILE_ATTRIBUTE_NORMAL);
    if (c->file == files::INVALID_HANDLE_VALUE) {
      PSCacheTrace("PSCache: Error trying to open file (%hs) associated with cache entry (%hs) - error %d\n",
                   c->fileName, url, static_cast<int>(GetLastError()));
      AbortWriteURL(context, true);
      return false;
    }
  }
  CacheWriteContext* c = *context;
  if (c->signature != kWriteContextSignature) {
    PSCacheTrace("PSCache: Bad signature in write context buffer - this is not a valid call!\n");
    return false;
  }
  if (c->file == files::INVALID_HANDLE_VALUE) {
    PSCacheTrace("PSCache: Bad file handle - this is not a valid call!\n");
    AbortWriteURL(context, true);
    return false;
  }
  DWORD written = 0;
  // On failure *length tells how many bytes still went in; on success it stays as the caller set
  // it.
  if (!files::WriteFile(c->file, data, *length, &written)) {
    *length = written;
    PSCacheTrace("PSCache: Error trying to write chunk - error %d\n", static_cast<int>(GetLastError()));
    AbortWriteURL(context, true);
    return false;
  }
  return true;
}

// Closes the file, enters it in the cache under url and frees the context. A refused commit also
// deletes the file and frees the context. After a bad call or a failed close the context stays
// with the caller.
bool QKProxyCache::CommitURLToCache(const char* url, const FILETIME& expireTime, const FILETIME& lastModified,
                                    const char* headerInfo, CacheWriteContext** context) {
  if (!url || !headerInfo || !IsWriteContext(context)) {
    BadCall("CommitURLToCache");
    return false;
  }
  CacheWriteContext* c = *context;
  if (c->file == files::INVALID_HANDLE_VALUE || !files::CloseHandle(c->file)) {
    DWORD e = c->file == files::INVALID_HANDLE_VALUE ? qk::ERROR_INVALID_HANDLE : GetLastError();
    PSCacheTrace("PSCache: Error trying to close URL file - error %d\n", static_cast<int>(e));
    return false;
  }
  // Marks the file as closed, so that AbortWriteURL does not close the same handle a second time.
  c->file = files::INVALID_HANDLE_VALUE;
  if (!uc::CommitUrlCacheEntryA(url, c->fileName, expireTime, lastModified, uc::NORMAL_CACHE_ENTRY,
                                reinterpret_cast<const BYTE*>(headerInfo),
                                static_cast<DWORD>(std::strlen(headerInfo)), nullptr, nullptr)) {
    PSCacheTrace("PSCache: Error trying to commit cache entry (%hs) - error %d\n", url,
                 static_cast<int>(GetLastError()));
    AbortWriteURL(context, true);
    return false;
  }
  // Here the abort is plain cleanup: false keeps the file, which now belongs to the committed
  // entry.
  AbortWriteURL(context, false);
  return true;
}

// Ends a write at any stage, and is also the last step of a successful commit. The caller's
// pointer is null afterwards, so the next WriteURL with it begins a new entry.
void QKProxyCache::AbortWriteURL(CacheWriteContext** context, bool deleteFile) {
  if (!IsWriteContext(context)) {
    BadCall("AbortWriteURL");
    return;
  }
  CacheWriteContext* c = *context;
  // Closing comes before deleting: the file was opened without sharing, so it could not be deleted
  // while this handle is open.
  if (c->file != files::INVALID_HANDLE_VALUE) files::CloseHandle(c->file);
  c->file = files::INVALID_HANDLE_VALUE;
  // No name: no entry was created, so there is no file to delete.
  if (deleteFile && c->fileName[0] && !files::DeleteFileA(c->fileName))
    PSCacheTrace("PSCache: Error trying to delete URL file (%hs) - error %d\n", c->fileName,
                 static_cast<int>(GetLastError()));
  c->signature = 0;
  delete c;
  *context = nullptr;
}

// True does not prove that this call removed the entry. A missing entry and a refused access count
// as success too, which lets PurgeCache move on to the next entry instead of stopping.
bool QKProxyCache::DeleteURL(const char* url) {
  if (!url) {
    BadCall("DeleteURL");
    return false;
  }
  if (uc::DeleteUrlCacheEntry(url)) return true;
  DWORD e = GetLastError();
  if (e == qk::ERROR_ACCESS_DENIED || e == qk::ERROR_FILE_NOT_FOUND) return true;
  PSCacheTrace("PSCache: Error trying to remove entry (%hs) from cache - error %d\n", url, static_cast<int>(e));
  return false;
}

// Each output is optional, but at least one must be asked for. The header text is a separate copy
// that the caller releases with DeleteURLHeaderInfo. It can be null although the call returns
// true, when there was no memory for the copy; the times are still filled in.
bool QKProxyCache::GetURLInfo(const char* url, char** headerInfo, FILETIME* lastModified, FILETIME* expireTime) {
  if (!url || (!headerInfo && !lastModified && !expireTime)) {
    BadCall("GetURLInfo");
    return false;
  }
  // Cleared first, so the failures below leave the caller a null pointer and not an old one.
  if (headerInfo) *headerInfo = nullptr;
  DWORD size = 0;
  if (!uc::GetUrlCacheEntryInfoA(url, nullptr, &size)) {
    DWORD e = GetLastError();
    if (e != qk::ERROR_INSUFFICIENT_BUFFER) {
      if (e != qk::ERROR_FILE_NOT_FOUND)
        PSCacheTrace("PSCache: Error trying to get headers for URL cache entry (%hs) - error %d\n", url,
                     static_cast<int>(e));
      return false;
    }
  }
  // A request for 0 bytes may return null, which would look like a lack of memory, so at least 1
  // is asked for.
  auto* info = static_cast<uc::INTERNET_CACHE_ENTRY_INFOA*>(std::malloc(size ? size : 1));
  if (!info) {
    PSCacheTrace("PSCache: Can't allocate memory for the cache entry (%hs) info buffer - Required memory: %d\n", url,
                 static_cast<int>(size));
    return false;
  }
  if (!uc::GetUrlCacheEntryInfoA(url, info, &size)) {
    PSCacheTrace("PSCache: Can't get cache entry info (%hs) - Error %d\n", url, static_cast<int>(GetLastError()));
    std::free(info);
    return false;
  }
  if (headerInfo) {
    // The stored size may or may not count a terminator: CommitURLToCache leaves it out and
    // SetURLInfo includes it. One more byte is added for a zero in both cases, so "abc" committed
    // as 3 bytes comes back in a 4-byte copy.
    DWORD n = info->lpHeaderInfo ? info->dwHeaderInfoSize : 0;
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (!copy) {
      PSCacheTrace("PSCache: Can't allocate memory for the returned header info - Required memory: %d\n",
                   static_cast<int>(n + 1));
    } else {
      if (n) std::memcpy(copy, info->lpHeaderInfo, n);
      copy[n] = '\0';
      *headerInfo = copy;
    }
  }
  if (lastModified) *lastModified = info->LastModifiedTime;
  if (expireTime) *expireTime = info->ExpireTime;
  std::free(info);
  return true;
}

// Pairs with the malloc in GetURLInfo. Nulling the pointer turns a second call into a traced bad
// call where it would otherwise free the text twice.
void QKProxyCache::DeleteURLHeaderInfo(char** headerInfo) {
  if (!headerInfo || !*headerInfo) {
    BadCall("DeleteURLHeaderInfo");
    return;
  }
  std::free(*headerInfo);
  *headerInfo = nullptr;
}

// Changes only what is given: a null argument leaves its flag out of fields, and that flag is what
// tells the cache to take the member from info.
bool QKProxyCache::SetURLInfo(const char* url, const char* headerInfo, const FILETIME* lastModified,
                              const FILETIME* expireTime) {
  if (!url || (!headerInfo && !lastModified && !expireTime)) {
    BadCall("SetURLInfo");
    return false;
  }
  uc::INTERNET_CACHE_ENTRY_INFOA info{};
  info.dwStructSize = sizeof info;
  DWORD fields = 0;
  if (headerInfo) {
    info.lpHeaderInfo = const_cast<char*>(headerInfo);
    info.dwHeaderInfoSize = static_cast<DWORD>(std::strlen(headerInfo) + 1);
    fields |= uc::CACHE_ENTRY_HEADERINFO_FC;
  }
  if (lastModified) {
    info.LastModifiedTime = *lastModified;
    fields |= uc::CACHE_ENTRY_MODTIME_FC;
  }
  if (expireTime) {
    info.ExpireTime = *expireTime;
    fields |= uc::CACHE_ENTRY_EXPTIME_FC;
  }
  if (!uc::SetUrlCacheEntryInfoA(url, &info, fields)) {
    PSCacheTrace("PSCache: Error trying to set headers for cache entry (%hs) - error %d\n", url,
                 static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

// Walks the cache and deletes each entry before asking for the next, using one info buffer that
// grows when needed. It stops at the first delete or search error and returns false, leaving the
// entries not yet reached; true means the walk came to its end.
bool QKProxyCache::PurgeCache() {
  DWORD size = 0;
  // Called without a buffer only to learn the size of the first entry; the real search starts with
  // the second call.
  files::HANDLE find = uc::FindFirstUrlCacheEntryA(nullptr, nullptr, &size);
  if (!files::IsValid(find) && GetLastError() != qk::ERROR_INSUFFICIENT_BUFFER) {
    PSCacheTrace("PSCache: Error trying to find first entry in cache - error %d\n", static_cast<int>(GetLastError()));
    return false;
  }
  if (files::IsValid(find)) uc::FindCloseUrlCache(find);  // not asked for with no buffer
  // Doubling leaves room for later, bigger entries: if the first needs 300 bytes the buffer gets
  // 600, and only an entry above 600 makes it grow.
  DWORD bufferSize = size * 2;
  auto* info = static_cast<uc::INTERNET_CACHE_ENTRY_INFOA*>(std::malloc(bufferSize));
  if (!info) {
    PSCacheTrace("PSCache: Can't allocate memory for the purge cache entry info buffer - Required memory: %d\n",
                 static_cast<int>(bufferSize));
    return false;
  }
  size = bufferSize;
  find = uc::FindFirstUrlCacheEntryA(nullptr, info, &size);
  if (!files::IsValid(find)) {
    PSCacheTrace("PSCache: Unexpected error - Still can't get first entry in cache - Error %d\n",
                 static_cast<int>(GetLastError()));
    std::free(info);
    return false;
  }
  bool result = false;
  for (;;) {
    if (!DeleteURL(info->lpszSourceUrlName)) {
      PSCacheTrace("PSCache: Couldn't delete cache entry: %hs\n", info->lpszSourceUrlName);
      break;
    }
    // The previous call left the size of its entry here, so the full capacity has to be set again
    // before the next one.
    size = bufferSize;
    bool advanced = uc::FindNextUrlCacheEntryA(find, info, &size);
    // A bigger entry: a bigger buffer, and the search has not moved on.
    while (!advanced && GetLastError() == qk::ERROR_INSUFFICIENT_BUFFER) {
      // The old contents are no longer needed, since that entry's URL has already been deleted. At
      // this point size holds what the next entry requires.
      std::free(info);
      bufferSize = size * 2;
      info = static_cast<uc::INTERNET_CACHE_ENTRY_INFOA*>(std::malloc(bufferSize));
      if (!info) {
        PSCacheTrace(
            "PSCache: Can't allocate memory for a bigger purge cache entry info buffer - Required memory: %d\n",
            static_cast<int>(bufferSize));
        // The old buffer is already freed, so only the search is left to close on this way out.
        uc::FindCloseUrlCache(find);
        return false;
      }
      size = bufferSize;
      advanced = uc::FindNextUrlCacheEntryA(find, info, &size);
    }
    if (!advanced) {
      DWORD e = GetLastError();
      // Running out of items is the normal end and the one way to a true result.
      if (e == qk::ERROR_NO_MORE_ITEMS)
        result = true;
      else
        PSCacheTrace("PSCache: Unexpected error trying to get next cache entry - Error %d\n", static_cast<int>(e));
      break;
    }
  }
  std::free(info);
  uc::FindCloseUrlCache(find);
  return result;
}
