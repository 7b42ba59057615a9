/*
 * Finds a domain server by mailslot broadcast and asks it over a named pipe to translate SIDs and
 * names, list accounts or give information. Each request makes its own connection: DomainConnect
 * yields a pipe, Transact writes the request and reads the first reply, and the wire functions
 * check and decode it. A handle from DomainClientOpen carries the domain name, timeout and retry
 * count, and also owns the records and text pool that enumeration fills. Results are Win32-style
 * codes with 0 for success, and a nonzero status in a decoded reply is passed to the caller
 * unchanged.
 */
#include "proxy/resolver/security/DomainClient.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/pipes/pipes.h"
#include "platform/text/codepage.h"
#include "proxy/resolver/security/domain_messages.h"

namespace qk::resolver::security {

namespace {

using files::HANDLE;

// Replies arrive in a mailslot on this machine, while the request goes to the "*" form below,
// which addresses the whole domain rather than one computer.
constexpr const char* kClientMailslot = "\\\\.\\mailslot\\QKFS\\DOMAIN\\CLIENT";
constexpr const char* kServerMailslot = "\\\\*\\mailslot\\QKFS\\DOMAIN\\SERVER";
constexpr DWORD kErrorBadLength = 24;
// Counted in records, while the pool growth below is counted in char16_t units, not bytes.
constexpr DWORD kRecordGrowth = 40;
constexpr DWORD kPoolGrowth = 2048;

bool ValidHandle(const DomainClientHandle* h) { return h && h->tag == DOMAIN_CLIENT_TAG; }

// The text must be zero-terminated; the count leaves the terminator out.
std::size_t Length(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  // Only a to z are folded, so names differing in the case of an accented letter count as
  // different.
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

void CopyText(char16_t* to, const std::u16string& text) {
  // A null destination means the caller doesn't want this text. Otherwise it must have room for
  // DOMAIN_TEXT_CHARS characters, and longer text is cut to leave space for the terminator.
  if (!to) return;
  std::size_t n = std::min(text.size(), DOMAIN_TEXT_CHARS - 1);
  std::copy_n(text.data(), n, to);
  to[n] = 0;
}

// Closes a handle of the files layer when it goes.
struct Closer {
  HANDLE h;
  ~Closer() {
    if (files::IsValid(h)) files::CloseHandle(h);
  }
};

// The pipe of a domain server found by broadcast, in message read mode, or
// nothing with *error set.
HANDLE DomainConnect(DWORD readTimeout, DWORD retries, DWORD* error) {
  // The reply slot has to exist before the first broadcast, or an early answer would have nowhere
  // to go. The timeout applies to each read, so every reply that arrives starts a new wait.
  HANDLE slot = pipes::CreateMailslotA(kClientMailslot, 0, readTimeout, nullptr);
  if (!files::IsValid(slot)) {
    *error = GetLastError();
    return files::INVALID_HANDLE_VALUE;
  }
  Closer slotCloser{slot};
  const bool nt = machine::Machine::Current().IsNT();
  const wire::Message discover = wire::Discover(text::AnsiToWide(machine::Machine::Current().ComputerName()));
  std::u16string lastTried;
  // With retries at 0 nothing is broadcast and this timeout code is what the caller gets.
  DWORD last = pipes::ERROR_SEM_TIMEOUT;
  for (DWORD attempt = 0; attempt < retries; ++attempt) {
    HANDLE server = files::CreateFileA(kServerMailslot, files::GENERIC_WRITE, files::FILE_SHARE_READ, nullptr,
                                       files::OPEN_EXISTING, files::FILE_ATTRIBUTE_NORMAL);
    DWORD written = 0;
    bool sent = files::IsValid(server) &&
                files::WriteFile(server, discover.data(), static_cast<DWORD>(discover.size()), &written);
    // Taken before CloseHandle, which could overwrite the error of the failed open or write.
    DWORD sendError = GetLastError();
    if (files::IsValid(server)) files::CloseHandle(server);
    if (!sent) {
      *error = sendError ? sendError : ERROR_GEN_FAILURE;
      return files::INVALID_HANDLE_VALUE;
    }
    // Reads replies until one leads to a usable pipe or the slot times out; a timeout leads to the
    // next broadcast, other read errors end the search.
    for (;;) {
      BYTE reply[512];
      DWORD read = 0;
      if (!files::ReadFile(slot, reply, sizeof reply, &read)) {
        DWORD e = GetLastError();
        // Off NT, access denied on this read is treated as a timeout, so the search goes on to the
        // next attempt instead of failing.
        if (e == ERROR_ACCESS_DENIED && !nt) e = pipes::ERROR_SEM_TIMEOUT;
        if (e == pipes::ERROR_SEM_TIMEOUT) {
          last = e;
          break;
        }
        *error = e;
        return files::INVALID_HANDLE_VALUE;
      }
      auto name = wire::DiscoverReplyServer(std::span<const BYTE>(reply, read));
      // Skips malformed replies and repeats of the last server tried, also across broadcasts. Only
      // one name is remembered: for replies A, A, B, A with no pipe opening, the second A is
      // skipped but the last one is tried again.
      if (!name || EqualNoCase(*name, lastTried)) continue;
      lastTried = *name;
      std::string pipeName = "\\\\" + text::WideToAnsi(*name) + "\\pipe\\QKFS\\DOMAIN";
      HANDLE pipe = files::CreateFileA(pipeName.c_str(), files::GENERIC_READ | files::GENERIC_WRITE, 0, nullptr,
                                       files::OPEN_EXISTING, files::FILE_ATTRIBUTE_NORMAL);
      if (!files::IsValid(pipe)) {
        last = GetLastError();
        // A server whose pipe won't open isn't fatal, as another may still answer in this round.
        continue;
      }
      // Message mode makes one read return one reply, which ReadReply and the enumeration loop
      // rely on.
      DWORD mode = pipes::PIPE_READMODE_MESSAGE;
      if (!pipes::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        *error = GetLastError();
        files::CloseHandle(pipe);
        return files::INVALID_HANDLE_VALUE;
      }
      return pipe;
    }
  }
  *error = last;
  return files::INVALID_HANDLE_VALUE;
}

// Reads one reply message of at most kMaxReply bytes.
DWORD ReadReply(HANDLE pipe, wire::Message& reply) {
  reply.assign(wire::kMaxReply, 0);
  DWORD read = 0;
  if (!files::ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &read)) {
    DWORD e = GetLastError();
    // A failure that left no error code still has to be nonzero, because 0 tells the callers that
    // the reply is valid.
    return e ? e : ERROR_GEN_FAILURE;
  }
  // Cut to the bytes received, so the reply checks don't see the zero padding.
  reply.resize(read);
  return 0;
}

// Connects, sends the request and reads the first reply; the pipe stays
// open in *pipe for further replies.
DWORD Transact(DWORD timeout, DWORD retries, const wire::Message& request, wire::Message& reply, HANDLE* pipe) {
  // The pipe may be open even when an error is returned, for instance after a failed write, so
  // callers must close it whatever the result.
  DWORD error = 0;
  *pipe = DomainConnect(timeout, retries, &error);
  if (!files::IsValid(*pipe)) return error;
  DWORD written = 0;
  if (!files::WriteFile(*pipe, request.data(), static_cast<DWORD>(request.size()), &written)) {
    DWORD e = GetLastError();
    return e ? e : ERROR_GEN_FAILURE;
  }
  return ReadReply(*pipe, reply);
}

// A SID as the lookups accept it: revision 1, 1 to 6 sub-authorities, one
// of the null, world, local, creator or NT authorities.
bool SidPassesCheck(const BYTE* sid) {
  if (sid[0] != 1 || sid[1] < 1 || sid[1] > 6) return false;
  // The authority is a six-byte big-endian number; its upper five bytes must be zero, leaving the
  // value in sid[7]. S-1-5-32-544 has sid[1] = 2 and sid[7] = 5 and passes, while an authority of
  // 16 fails.
  if (sid[2] || sid[3] || sid[4] || sid[5] || sid[6]) return false;
  return sid[7] <= 3 || sid[7] == 5;
}

// The old array is replaced only after the new one is filled, so a failed allocation leaves the
// handle's records intact.
bool GrowRecords(DomainClientHandle* h) {
  const DWORD capacity = h->recordCapacity + kRecordGrowth;
  std::unique_ptr<DomainClientRecord[]> records(new (std::nothrow) DomainClientRecord[capacity]);
  if (!records) return false;
  std::copy_n(h->records.get(), h->recordCount, records.get());
  h->records = std::move(records);
  h->recordCapacity = capacity;
  return true;
}

// Grows the pool to hold at least chars more, moving the records' pointers.
bool GrowPool(DomainClientHandle* h, DWORD chars) {
  // With size 2048, 2000 used and 100 needed, the 48 free are too few, so the size becomes 4096.
  DWORD size = h->poolSize;
  while (size - h->poolUsed < chars) size += kPoolGrowth;
  std::unique_ptr<char16_t[]> pool(new (std::nothrow) char16_t[size]);
  if (!pool) return false;
  std::copy_n(h->pool.get(), h->poolUsed, pool.get());
  const char16_t* oldBase = h->pool.get();
  // Record texts point into the pool, so each pointer keeps its offset and gets the new base. Null
  // pointers, which stand for empty texts, stay null. This has to happen while the old pool is
  // still alive.
  auto move = [&](const char16_t*& p) {
    if (p) p = pool.get() + (p - oldBase);
  };
  for (DWORD i = 0; i < h->recordCount; ++i) {
    move(h->records[i].name);
    move(h->records[i].secondText);
    move(h->records[i].thirdText);
  }
  h->pool = std::move(pool);
  h->poolSize = size;
  return true;
}

// Does no room check: AppendRecord must have reserved the characters and terminators first. Empty
// text takes no space and becomes null.
const char16_t* PoolString(DomainClientHandle* h, const std::u16string& s) {
  if (s.empty()) return nullptr;
  char16_t* at = h->pool.get() + h->poolUsed;
  std::copy(s.begin(), s.end(), at);
  at[s.size()] = 0;
  h->poolUsed += static_cast<DWORD>(s.size() + 1);
  return at;
}

DWORD AppendRecord(DomainClientHandle* h, const wire::ReplyRecord& r) {
  if (h->recordCount == h->recordCapacity && !GrowRecords(h)) return ERROR_NOT_ENOUGH_MEMORY;
  // Space for all three texts is reserved at once, so the pool can't move while they are being
  // stored. Texts of 5, 0 and 3 characters need 6 + 0 + 4 = 10.
  DWORD chars = 0;
  for (const auto* s : {&r.name, &r.secondText, &r.thirdText})
    if (!s->empty()) chars += static_cast<DWORD>(s->size() + 1);
  if (h->poolSize - h->poolUsed < chars && !GrowPool(h, chars)) return ERROR_NOT_ENOUGH_MEMORY;
  DomainClientRecord& rec = h->records[h->recordCount];
  rec = DomainClientRecord{};
  rec.accountValue = r.accountValue;
  rec.name = PoolString(h, r.name);
  rec.secondText = PoolString(h, r.secondText);
  rec.thirdText = PoolString(h, r.thirdText);
  rec.sidLength = static_cast<DWORD>(r.sid.size());
  std::copy(r.sid.begin(), r.sid.end(), rec.sid);
  // Counted last, so GrowPool above relocates only finished records.
  ++h->recordCount;
  return 0;
}

}  // namespace

// Only stores the settings; no server is contacted until a request is made. The caller releases
// the handle with DomainClientClose.
DWORD DomainClientOpen(DomainClientHandle** handle, const char16_t* domainName, DWORD readTimeout, DWORD retries) {
  if (!handle || !domainName) return ERROR_INVALID_PARAMETER;
  const std::size_t n = Length(domainName);
  if (n == 0 || n > DOMAIN_NAME_CHARS) return kErrorBadLength;
  auto* h = new (std::nothrow) DomainClientHandle;
  if (!h) return ERROR_NOT_ENOUGH_MEMORY;
  h->tag = DOMAIN_CLIENT_TAG;
  h->readTimeout = readTimeout;
  h->retries = retries;
  std::copy_n(domainName, n, h->domainName);
  *handle = h;
  return 0;
}

DWORD DomainClientClose(DomainClientHandle* handle) {
  if (!ValidHandle(handle)) return ERROR_INVALID_HANDLE;
  handle->tag = 0;
  // Ends the life of the enumerated records and their texts too, as the handle owns them.
  delete handle;
  return 0;
}

DWORD DomainClientLookupSid(DomainClientHandle* h, const BYTE* sid, char16_t* name, char16_t* secondText,
                            char16_t* thirdText, DWORD* type) {
  if (!ValidHandle(h)) return ERROR_INVALID_HANDLE;
  if (!sid || !name || !type) return ERROR_INVALID_PARAMETER;
  // Has to precede the request, whose SID length comes from sid[1]: five sub-authorities give 8 +
  // 4 * 5 = 28 bytes.
  if (!SidPassesCheck(sid)) return 1337;
  wire::Message reply;
  HANDLE pipe = files::INVALID_HANDLE_VALUE;
  DWORD rc = Transact(h->readTimeout, h->retries, wire::LookupSid({sid, 8 + 4 * std::size_t(sid[1])}), reply,
                      &pipe);
  // Declared after Transact because Closer copies the handle's value, and before the error test so
  // that a pipe left open by a failure is closed too.
  Closer closer{pipe};
  if (rc) return rc;
  auto r = wire::CheckSidReply(reply);
  if (!r) return ERROR_INVALID_DATA;
  // The outputs are written only past this point, so a refused lookup leaves them untouched.
  if (r->status) return r->status;
  CopyText(name, r->name);
  CopyText(secondText, r->secondText);
  CopyText(thirdText, r->thirdText);
  *type = wire::MapAccountType(r->accountType);
  return 0;
}

DWORD DomainClientLookupName(DomainClientHandle* h, const char16_t* accountName, BYTE* sid, DWORD* sidLength,
                             DWORD* type) {
  if (!ValidHandle(h)) return ERROR_INVALID_HANDLE;
  if (!accountName || !sid || !sidLength || !type) return ERROR_INVALID_PARAMETER;
  const std::size_t n = Length(accountName);
  if (n == 0 || n > DOMAIN_NAME_CHARS) return kErrorBadLength;
  wire::Message reply;
  HANDLE pipe = files::INVALID_HANDLE_VALUE;
  DWORD rc = Transact(h->readTimeout, h->retries,
                      wire::LookupName(h->domainName, std::u16string_view(accountName, n)), reply, &pipe);
  Closer closer{pipe};
  if (rc) return rc;
  auto r = wire::CheckNameReply(reply);
  if (!r) return ERROR_INVALID_DATA;
  if (r->status) return r->status;
  // The caller passes no buffer size, so sid must have room for DOMAIN_MAX_SID_BYTES; a longer
  // reply is rejected here.
  if (r->sid.empty() || r->sid.size() > DOMAIN_MAX_SID_BYTES) return ERROR_INVALID_DATA;
  std::copy(r->sid.begin(), r->sid.end(), sid);
  *sidLength = static_cast<DWORD>(8 + 4 * std::size_t(r->sid[1]));
  *type = wire::MapAccountType(r->accountType);
  return 0;
}

// Adds to what the handle already holds unless DOMAIN_ENUM_RESET is given, so users and groups can
// be gathered in separate calls. With neither kind requested it just hands back the current list.
// The returned pointer belongs to the handle and can go stale at the next enumeration, reset or
// close.
DWORD DomainClientEnumerate(DomainClientHandle* h, DWORD flags, const DomainClientRecord** records, DWORD* count) {
  if (!ValidHandle(h)) return ERROR_INVALID_HANDLE;
  if (!records || !count) return ERROR_INVALID_PARAMETER;
  if (flags & DOMAIN_ENUM_RESET) {
    h->records.reset();
    h->pool.reset();
    h->recordCount = h->recordCapacity = h->poolUsed = h->poolSize = 0;
  }
  if (flags & (DOMAIN_ENUM_USERS | DOMAIN_ENUM_GROUPS)) {
    wire::Message reply;
    HANDLE pipe = files::INVALID_HANDLE_VALUE;
    DWORD rc = Transact(h->readTimeout, h->retries,
                        wire::Enumerate(flags & DOMAIN_ENUM_USERS, flags & DOMAIN_ENUM_GROUPS, h->domainName), reply,
                        &pipe);
    Closer closer{pipe};
    if (rc) return rc;
    for (;;) {
      auto r = wire::CheckEnumerateReply(reply);
      if (!r) return ERROR_INVALID_DATA;
      if (r->status) return r->status;
      for (const wire::ReplyRecord& rec : r->records)
        if (DWORD e = AppendRecord(h, rec)) return e;
      if (!r->moreFollow) break;
      // Further parts come over the same pipe without a new request, which is why it stays open
      // throughout the loop.
      if ((rc = ReadReply(pipe, reply))) return rc;
    }
  }
  *records = h->records.get();
  *count = h->recordCount;
  return 0;
}

DWORD DomainClientLookupMissingSid(DomainClientHandle* h, DomainClientRecord* record) {
  if (!record) return ERROR_INVALID_PARAMETER;
  // A record that already has a SID succeeds at once, before the handle is even looked at.
  // Otherwise DomainClientLookupName checks the handle and rejects a null name.
  if (record->sidLength != 0) return 0;
  BYTE sid[DOMAIN_MAX_SID_BYTES];
  DWORD length = 0, type = 0;
  DWORD rc = DomainClientLookupName(h, record->name, sid, &length, &type);
  if (rc) return rc;
  // The lookup may return a longer SID than a record can hold, so it goes through a local buffer
  // and the record changes only once the length fits.
  if (length > DOMAIN_SID_BYTES) return ERROR_INSUFFICIENT_BUFFER;
  std::copy_n(sid, length, record->sid);
  record->sidLength = length;
  record->accountValue = type;
  return 0;
}

// Needs no open handle, so the timeout and retry count come from the caller. The reply is checked
// but handed over as raw bytes.
DWORD DomainClientGetInfo(BYTE* buffer, DWORD bufferSize, DWORD* length, DWORD readTimeout, DWORD retries) {
  if (!buffer || !length) return ERROR_INVALID_PARAMETER;
  wire::Message reply;
  HANDLE pipe = files::INVALID_HANDLE_VALUE;
  DWORD rc = Transact(readTimeout, retries, wire::Info(), reply, &pipe);
  Closer closer{pipe};
  if (rc) return rc;
  if (!wire::CheckInfoReply(reply)) return ERROR_INVALID_DATA;
  // The buffer must be larger than the reply, not just equal: a reply of 64 bytes needs at least
  // 65. On this error *length isn't set.
  if (reply.size() >= bufferSize) return ERROR_INSUFFICIENT_BUFFER;
  std::copy(reply.begin(), reply.end(), buffer);
  *length = static_cast<DWORD>(reply.size());
  return 0;
}

}  // namespace qk::resolver::security
