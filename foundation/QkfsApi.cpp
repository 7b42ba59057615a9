/*
 * Turns calls about the pooled drive into request blocks for the driver's device and unpacks the
 * answers. A typical function copies names and paths into local buffers, wraps them in handles and
 * gives numbered words to Send, which fills a zeroed block and passes it to QkfsApiCall. That
 * function sends the block through one device handle shared by the process and returns the status
 * found in it. Results come back either in words of the same block or in the wrapped buffers, so a
 * buffer must outlive the call that uses it. The narrow forms convert text, refuse what is too
 * long and then rely on the UTF-16 forms.
 */
#include "foundation/QkfsApi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/devices/devices.h"
#include "platform/files/files.h"
#include "platform/text/codepage.h"

namespace qk::foundation {

namespace {

using devices::BufferHandle;

// Guards the opening and reading of g_device, not the requests themselves, so requests from
// several threads can overlap.
std::mutex g_deviceMutex;
// The invalid value means "not open yet"; a failed open leaves it in place, so the next call tries
// again.
files::HANDLE g_device = files::INVALID_HANDLE_VALUE;

// A counted UTF-16 name: u16 byte length, then the characters.
std::vector<std::byte> Counted(std::u16string_view s) {
  // The length word counts the characters' bytes without itself, and no terminator follows: "ABC"
  // gives 8 bytes, of which the first word holds 6.
  std::vector<std::byte> out(2 + s.size() * 2);
  WORD bytes = static_cast<WORD>(s.size() * 2);
  std::memcpy(out.data(), &bytes, 2);
  std::memcpy(out.data() + 2, s.data(), s.size() * 2);
  return out;
}

// The NUL becomes part of the string's size, so Bytes includes it in what the driver receives.
std::u16string Terminated(std::u16string_view s) { return std::u16string(s) + u'\0'; }

// Both forms return a view, not a copy. The container must be declared before the BufferHandle
// made from it and must not be resized while that handle is in use.
std::span<std::byte> Bytes(std::vector<std::byte>& v) { return std::span(v); }
std::span<std::byte> Bytes(std::u16string& s) { return std::as_writable_bytes(std::span(s.data(), s.size())); }

// Null counts as empty text, so a null name is sent as a counted name of length 0.
std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Words not listed stay 0, and an index must be within 0 to 11. The block is copied to out
// whatever the status, so the caller must check the status before using its words.
DWORD Send(DWORD op, std::initializer_list<std::pair<int, DWORD>> words, QKFS_API_REQUEST* out = nullptr) {
  QKFS_API_REQUEST block = {};
  block.Operation = op;
  for (auto [index, value] : words) block.Parameter[index] = value;
  DWORD status = QkfsApiCall(&block);
  if (out) *out = block;
  return status;
}

// The path as the driver gets it for operations 20, 21 and 23: made full
// where the platform can (not on 95: error 120 keeps it as given).
struct DriverPath {
  // Empty whenever error is set; callers test error first and return it without contacting the
  // driver.
  std::u16string path;
  bool full = false;
  DWORD error = 0;
};
DriverPath MakeFull(const char16_t* path) {
  DriverPath r;
  char16_t buf[QKFS_PATH_CHARS];
  DWORD n = files::GetFullPathNameW(path, QKFS_PATH_CHARS, buf, nullptr);
  if (n == 0) {
    // On success the result excludes the terminator, so at most 259 characters are accepted here;
    // when the buffer is too small it is the size needed, which the check against QKFS_PATH_CHARS
    // catches.
    DWORD e = GetLastError();
    if (e != ERROR_CALL_NOT_IMPLEMENTED) {
      // A failure that left no last error still needs a nonzero code, or the caller would go on
      // with an empty path.
      r.error = e ? e : ERROR_INVALID_NAME;
      return r;
    }
    r.path = View(path);
    return r;
  }
  if (n >= QKFS_PATH_CHARS) {
    r.error = ERROR_FILENAME_EXCED_RANGE;
    return r;
  }
  r.path.assign(buf, n);
  r.full = true;
  return r;
}

// Narrow to UTF-16 within a character limit; nothing when longer.
bool Widen(const char* s, std::size_t limit, std::u16string* out) {
  // The limit is compared with the narrow length before conversion: with a limit of 15, 15 bytes
  // pass and 16 are refused, leaving out unchanged.
  std::string_view v = s ? std::string_view(s) : std::string_view();
  if (v.size() > limit) return false;
  *out = text::AnsiToWide(v);
  return true;
}

// UTF-16 to narrow into a caller buffer of size bytes, terminator included.
bool FitsNarrow(std::u16string_view s, std::size_t size, std::string* out) {
  *out = text::WideToAnsi(s);
  // The converted text is stored even when the answer is false. With size 16, 15 bytes fit and 16
  // do not, because the terminator needs one.
  return out->size() + 1 <= size;
}

// The self-relative descriptor (kind 1) and the driver's compact form
// (kind 2), both granting everyone full access.
constexpr unsigned char kDescriptorKind1[68] = {
    0x01, 0x00, 0x04, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x30, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x14, 0x00, 0x00, 0x00,
    0x00, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x14,
    0x00, 0xff, 0x01, 0x1f, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr unsigned char kDescriptorKind2[40] = {
    0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x1c, 0x00,
    0x02, 0x00, 0x01, 0x09, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x02, 0x0c, 0x00, 0xff, 0x01, 0x1f, 0x00, 0x01, 0x00, 0x00, 0x00};

// The check requests' 32-byte parameter block.
struct ChkfsBlock {
  DWORD b[8] = {};
};

}  // namespace

DWORD QkfsApiCall(QKFS_API_REQUEST* block) {
  // Overwrites whatever the caller put there, so callers need not fill in the header.
  block->Header = QKFS_API_HEADER;
  files::HANDLE device;
  {
    // Opened on first use and kept for the life of the process.
    std::lock_guard lock(g_deviceMutex);
    if (!files::IsValid(g_device)) {
      g_device = files::CreateFileA("\\\\.\\QKFSIFS", 0,
                                    files::FILE_SHARE_READ | files::FILE_SHARE_WRITE | files::FILE_SHARE_DELETE,
                                    nullptr, files::OPEN_EXISTING, files::FILE_ATTRIBUTE_NORMAL);
      if (!files::IsValid(g_device)) return QKFS_CANNOT_CALL_IFS;
    }
    // The handle is copied under the lock and used after its release, so a slow request does not
    // hold up other threads.
    device = g_device;
  }
  DWORD got = 0;
  // The same block is input and output, which is how the driver's status and result words reach
  // the caller. A failed transfer gives the fixed code, not the Win32 error.
  if (!devices::DeviceIoControl(device, IOCTL_QKFS_API, block, sizeof *block, block, sizeof *block, &got))
    return QKFS_CANNOT_CALL_IFS;
  return block->Status;
}

// ---- UTF-16 forms.

DWORD QkfsApiCreateFileset(const char16_t* name, DWORD* id, DWORD kind, const void* attributeBlock,
                           DWORD blockSize) {
  auto counted = Counted(View(name));
  BufferHandle nameBuf(Bytes(counted));
  std::vector<std::byte> attrs;
  // The caller's block takes precedence over the built-in ones, whatever the kind. Without one,
  // kinds 1 and 2 get a default, and another kind sends no attributes.
  if (attributeBlock) {
    attrs.assign(static_cast<const std::byte*>(attributeBlock), static_cast<const std::byte*>(attributeBlock) + blockSize);
  } else if (kind == 1) {
    attrs.assign(reinterpret_cast<const std::byte*>(kDescriptorKind1),
                 reinterpret_cast<const std::byte*>(kDescriptorKind1) + sizeof kDescriptorKind1);
  } else if (kind == 2) {
    attrs.assign(reinterpret_cast<const std::byte*>(kDescriptorKind2),
                 reinterpret_cast<const std::byte*>(kDescriptorKind2) + sizeof kDescriptorKind2);
  }
  // The handle exists only when there are attributes; otherwise words 3 and 4 are both 0.
  std::optional<BufferHandle> attrBuf;
  if (!attrs.empty()) attrBuf.emplace(Bytes(attrs));
  QKFS_API_REQUEST r;
  DWORD status = Send(QKFS_OP_CREATE_FILESET,
                      {{0, nameBuf.Word()},
                       {2, kind},
                       {3, attrBuf ? attrBuf->Word() : 0},
                       {4, static_cast<DWORD>(attrs.size())}},
                      &r);
  // The name goes out in word 0 and the new id comes back in word 1. An informational or warning
  // status leaves id unwritten.
  if (status == 0 && id) *id = r.Parameter[1];
  return status;
}

DWORD QkfsApiOperation2(DWORD value) { return Send(2, {{0, value}}); }

DWORD QkfsApiGetFilesetAttribute(DWORD id, QKFS_FILESET_ATTRIBUTE* record) {
  // Without a record the request still goes out, with word 1 left at 0.
  if (!record) return Send(QKFS_OP_GET_FILESET_ATTRIBUTE, {{0, id}});
  BufferHandle rec(*record);
  return Send(QKFS_OP_GET_FILESET_ATTRIBUTE, {{0, id}, {1, rec.Word()}});
}

DWORD QkfsApiSetFilesetAttribute(DWORD id, const QKFS_FILESET_ATTRIBUTE* record) {
  // The driver gets a copy, so the caller's const record is not exposed as a writable buffer. A
  // null record sends one filled with zeros.
  QKFS_FILESET_ATTRIBUTE copy = record ? *record : QKFS_FILESET_ATTRIBUTE{};
  BufferHandle rec(copy);
  return Send(QKFS_OP_SET_FILESET_ATTRIBUTE, {{0, id}, {1, rec.Word()}});
}

DWORD QkfsApiEnumerateFileset(DWORD first, DWORD count, void* entries) {
  // The caller must supply count times 24 bytes, for example 240 for 10 entries. With null entries
  // the area is empty, though count is still sent.
  std::span<std::byte> area(static_cast<std::byte*>(entries), entries ? count * QKFS_ENUM_ENTRY_SIZE : 0);
  std::fill(area.begin(), area.end(), std::byte{0});
  BufferHandle buf(area);
  return Send(QKFS_OP_ENUMERATE_FILESET, {{0, first}, {1, count}, {2, buf.Word()}});
}

DWORD QkfsApiAssignDriveLetter(char letter, const char16_t* filesetName, const char16_t* path) {
  auto counted = Counted(View(filesetName));
  std::u16string p = Terminated(View(path));
  BufferHandle nameBuf(Bytes(counted)), pathBuf(Bytes(p));
  // The name travels counted and the path terminated. The cast to unsigned char keeps a letter
  // above 0x7F from being sign-extended into the word.
  return Send(QKFS_OP_ASSIGN_DRIVE_LETTER,
              {{0, static_cast<unsigned char>(letter)}, {1, nameBuf.Word()}, {2, pathBuf.Word()}});
}

void QkfsApiBuildDeviceName(char letter, char* dosName, char* target) {
  std::string dos = std::string(1, letter) + ":";
  // For 'P' the target is 18 characters, 19 bytes with the terminator, which fits the 32 bytes
  // callers must provide. Either output may be null.
  std::string t = "\\Device\\QKFSIFS\\" + dos;
  if (dosName) std::memcpy(dosName, dos.c_str(), dos.size() + 1);
  if (target) std::memcpy(target, t.c_str(), t.size() + 1);
}

DWORD QkfsApiRemoveDriveLetter(char letter, DWORD value) {
  DWORD status = Send(QKFS_OP_REMOVE_DRIVE_LETTER, {{0, static_cast<unsigned char>(letter)}, {1, value}});
  // The DOS name is left defined when the driver refuses to give up the letter.
  if (status != 0) return status;
  char dos[3], target[32];
  QkfsApiBuildDeviceName(letter, dos, target);
  // The exact-match flag limits the removal to a definition with this very target, so a letter
  // that now points to another device is kept. If this step fails, the driver has already released
  // the letter.
  if (devices::DefineDosDeviceA(
          devices::DDD_RAW_TARGET_PATH | devices::DDD_REMOVE_DEFINITION | devices::DDD_EXACT_MATCH_ON_REMOVE, dos,
          target) != 1)
    return GetLastError();
  return 0;
}

DWORD QkfsApiQueryDriveLetter(char letter, char16_t* name, char16_t* path) {
  std::vector<std::byte> area(2 + QKFS_FILESET_NAME_CHARS * 2);
  std::u16string pathBuf(QKFS_PATH_CHARS, u'\0');
  BufferHandle areaBuf(Bytes(area)), pb(Bytes(pathBuf));
  DWORD status = Send(QKFS_OP_QUERY_DRIVE_LETTER,
                      {{0, static_cast<unsigned char>(letter)}, {1, areaBuf.Word()}, {2, pb.Word()}});
  // Success and informational statuses deliver the outputs; warnings and errors leave name and
  // path untouched.
  if (QkfsSeverity(status) <= 1) {
    WORD bytes;
    std::memcpy(&bytes, area.data(), 2);
    // The driver's length is in bytes and is capped to the buffer: 12 gives 6 characters, 40 would
    // give 20 and is cut to 16. The terminator then goes to index 16 at most, hence the 17
    // characters required of name.
    std::size_t chars = std::min<std::size_t>(bytes / 2, QKFS_FILESET_NAME_CHARS);
    if (name) {
      std::memcpy(name, area.data() + 2, chars * 2);
      name[chars] = 0;
    }
    // Copies the whole 260 characters, not just the text up to its terminator, so a shorter buffer
    // would be overrun.
    if (path) std::copy(pathBuf.begin(), pathBuf.end(), path);
  }
  return status;
}

DWORD QkfsApiGetFilesetId(const char16_t* name, DWORD* id) {
  auto counted = Counted(View(name));
  BufferHandle nameBuf(Bytes(counted));
  QKFS_API_REQUEST r;
  // The words are the reverse of creation: the name goes in word 1 and the id returns in word 0.
  DWORD status = Send(QKFS_OP_GET_FILESET_ID, {{1, nameBuf.Word()}}, &r);
  if (status == 0 && id) *id = r.Parameter[0];
  return status;
}

DWORD QkfsApiOperation10(DWORD value) { return Send(10, {{0, value}}); }
DWORD QkfsApiOperation11() { return Send(11, {}); }

DWORD QkfsApiChkfsStart(DWORD filesetId, const DWORD* options, DWORD value) {
  ChkfsBlock pb;
  pb.b[0] = filesetId;
  // options[0] is not read; options[1] lands in b[2] and options[4] in b[5]. Without options those
  // words stay 0.
  if (options)
    for (int i = 1; i <= 4; ++i) pb.b[1 + i] = options[i];
  pb.b[7] = QKFS_CHKFS_MESSAGE_AREA;
  BufferHandle buf(pb);
  // Word 1 is the size of ChkfsBlock, eight words of 4 bytes. The message area size is given
  // twice, in the block and in word 3.
  return Send(QKFS_OP_CHKFS_START, {{0, buf.Word()}, {1, 32}, {2, value}, {3, QKFS_CHKFS_MESSAGE_AREA}});
}

namespace {
// Shared by the message, statistics and abort requests, which differ in operation and result area.
// The file-set id in the block selects the check.
DWORD ChkfsQuery(DWORD op, DWORD filesetId, void* area, DWORD size) {
  ChkfsBlock pb;
  pb.b[0] = filesetId;
  pb.b[2] = pb.b[3] = pb.b[4] = 1;
  pb.b[7] = QKFS_CHKFS_MESSAGE_AREA;
  BufferHandle buf(pb);
  // Abort takes this path: with no result area, words 2 and 3 stay 0.
  if (!area) return Send(op, {{0, buf.Word()}, {1, 32}});
  BufferHandle areaBuf(std::span(static_cast<std::byte*>(area), size));
  return Send(op, {{0, buf.Word()}, {1, 32}, {2, areaBuf.Word()}, {3, size}});
}
}  // namespace

DWORD QkfsApiChkfsGetMessage(DWORD filesetId, void* messageArea) {
  return ChkfsQuery(QKFS_OP_CHKFS_GET_MESSAGE, filesetId, messageArea, QKFS_CHKFS_MESSAGE_AREA);
}
DWORD QkfsApiChkfsGetStatInfo(DWORD filesetId, void* statistics) {
  return ChkfsQuery(QKFS_OP_CHKFS_GET_STAT_INFO, filesetId, statistics, QKFS_CHKFS_STAT_SIZE);
}
DWORD QkfsApiChkfsAbort(DWORD filesetId) { return ChkfsQuery(QKFS_OP_CHKFS_ABORT, filesetId, nullptr, 0); }

DWORD QkfsApiQuerySecurity(const char16_t* path, DWORD info, void* buffer, DWORD size, DWORD* needed,
                           DWORD* mode) {
  DriverPath dp = MakeFull(path);
  if (dp.error) return dp.error;
  std::u16string p = Terminated(dp.path);
  BufferHandle pathBuf(Bytes(p));
  std::optional<BufferHandle> out;
  // A null buffer or a size of 0 sends no handle, but the size given still goes out in word 3.
  if (buffer && size) out.emplace(std::span(static_cast<std::byte*>(buffer), size));
  QKFS_API_REQUEST r;
  DWORD status =
      Send(QKFS_OP_QUERY_SECURITY, {{0, pathBuf.Word()}, {1, info}, {2, out ? out->Word() : 0}, {3, size}}, &r);
  // QKFS_BUFFER_OVERFLOW has error severity (0xE7770017 >> 30 is 3) but is let through, so a
  // caller whose buffer was too small still learns the size needed.
  if (QkfsSeverity(status) != 3 || status == QKFS_BUFFER_OVERFLOW) {
    if (needed) *needed = r.Parameter[4];
    if (mode) *mode = r.Parameter[5];
  }
  return status;
}

DWORD QkfsApiSetSecurity(const char16_t* path, DWORD info, const void* descriptor, DWORD length, DWORD mode) {
  DriverPath dp = MakeFull(path);
  if (dp.error) return dp.error;
  std::u16string p = Terminated(dp.path);
  std::vector<std::byte> sd;
  // Copied because the handle needs writable memory. The length goes in word 4, not next to the
  // handle, and word 3 stays 0.
  if (descriptor) sd.assign(static_cast<const std::byte*>(descriptor), static_cast<const std::byte*>(descriptor) + length);
  BufferHandle pathBuf(Bytes(p)), sdBuf(Bytes(sd));
  return Send(QKFS_OP_SET_SECURITY, {{0, pathBuf.Word()}, {1, info}, {2, sdBuf.Word()}, {4, length}, {5, mode}});
}

DWORD QkfsApiUserRequest(DWORD subRequest, const char16_t* userName, DWORD value1, DWORD value2) {
  // For a sub-request other than 1, the name and both values are ignored and zeros are sent.
  if (subRequest != 1) return Send(QKFS_OP_USER_REQUEST, {{0, subRequest}, {1, 0}, {2, 0}, {3, 0}});
  auto counted = Counted(View(userName));
  BufferHandle nameBuf(Bytes(counted));
  return Send(QKFS_OP_USER_REQUEST, {{0, subRequest}, {1, nameBuf.Word()}, {2, value1}, {3, value2}});
}

DWORD QkfsApiAccessFile(const char16_t* path, BOOL inUse) {
  DriverPath dp = MakeFull(path);
  if (dp.error) return dp.error;
  // Without the drive: a full path always loses its first two characters, a
  // path as given only when it starts with a letter and a colon.
  std::u16string p = dp.path;
  // "C:\dir\a" becomes "\dir\a", while "\dir\a" taken as given stays whole. A path shorter than
  // two characters becomes empty, which keeps substr within range.
  if (dp.full || (p.size() > 1 && p[1] == u':')) p = p.size() >= 2 ? p.substr(2) : std::u16string();
  BufferHandle pathBuf(Bytes(p));
  // No terminator is sent here, so word 1 carries the length in bytes: 12 for "\dir\a". Just the
  // low byte of inUse reaches the driver.
  return Send(QKFS_OP_ACCESS_FILE,
              {{0, pathBuf.Word()}, {1, static_cast<DWORD>(p.size() * 2)}, {2, static_cast<DWORD>(inUse & 0xFF)}});
}

DWORD QkfsApiGetCurrentUser(DWORD* id, char16_t* name, DWORD* flag) {
  std::vector<std::byte> area(2 + QKFS_USER_NAME_CHARS * 2);
  BufferHandle areaBuf(Bytes(area));
  QKFS_API_REQUEST r;
  DWORD status = Send(QKFS_OP_GET_CURRENT_USER, {{1, areaBuf.Word()}}, &r);
  // Stricter than the drive letter query: even an informational status returns without writing any
  // output.
  if (status != 0) return status;
  if (id) *id = r.Parameter[0];
  if (name) {
    WORD bytes;
    std::memcpy(&bytes, area.data(), 2);
    // Capped at 20 characters, so the terminator lands at index 20 at most and name needs room for
    // 21.
    std::size_t chars = std::min<std::size_t>(bytes / 2, QKFS_USER_NAME_CHARS);
    std::memcpy(name, area.data() + 2, chars * 2);
    name[chars] = 0;
  }
  // Any nonzero word is reported as 1.
  if (flag) *flag = r.Parameter[3] ? 1 : 0;
  return status;
}

DWORD QkfsApiWaitTilDriveReady(DWORD timeout) { return Send(QKFS_OP_WAIT_TIL_DRIVE_READY, {{0, timeout}}); }

// Both report success without contacting the driver and ignore their arguments.
DWORD QkfsApiNoOp1(DWORD, DWORD) { return 0; }
DWORD QkfsApiNoOp2(DWORD, DWORD) { return 0; }

// ---- Narrow wrappers.

DWORD QkfsApiCreateFilesetA(const char* name, DWORD* id, DWORD kind, const void* block, DWORD size) {
  std::u16string w;
  // A long name is refused rather than cut, since a shortened one could denote another file set.
  if (!Widen(name, QKFS_FILESET_NAME_CHARS - 1, &w)) return QKFS_BUFFER_OVERFLOW;
  return QkfsApiCreateFileset(w.c_str(), id, kind, block, size);
}

DWORD QkfsApiGetFilesetIdA(const char* name, DWORD* id) {
  std::u16string w;
  if (!Widen(name, QKFS_FILESET_NAME_CHARS - 1, &w)) return QKFS_BUFFER_OVERFLOW;
  return QkfsApiGetFilesetId(w.c_str(), id);
}

DWORD QkfsApiGetFilesetAttributeA(DWORD id, QkfsFilesetAttribute* record) {
  QKFS_FILESET_ATTRIBUTE wide = {};
  DWORD status = QkfsApiGetFilesetAttribute(id, &wide);
  if (status != 0 || !record) return status;
  // The wide record counts bytes, so 12 means 6 characters; the cap keeps the view inside Name if
  // the length is larger.
  std::size_t chars = std::min<std::size_t>(wide.NameLength / 2, QKFS_FILESET_NAME_CHARS);
  std::string narrow = text::WideToAnsi(std::u16string_view(wide.Name, chars));
  QkfsFilesetAttribute out = {};
  out.FilesetId = wide.FilesetId;
  out.VersionMajor = wide.VersionMajor;
  out.VersionMinor = wide.VersionMinor;
  out.Reserved = wide.Reserved;
  out.Permissions = wide.Permissions;
  // The narrow record counts characters of one byte, and conversion may yield more bytes than
  // there were wide characters, hence a second cap. A name of 16 fills the field without a
  // terminator; a shorter one is followed by zeros.
  out.NameLength = static_cast<WORD>(std::min<std::size_t>(narrow.size(), QKFS_FILESET_NAME_CHARS));
  std::memcpy(out.Name, narrow.data(), out.NameLength);
  *record = out;
  return status;
}

DWORD QkfsApiSetFilesetAttributeA(DWORD id, const QkfsFilesetAttribute* record) {
  QKFS_FILESET_ATTRIBUTE wide = {};
  if (record) {
    wide.FilesetId = record->FilesetId;
    wide.VersionMajor = record->VersionMajor;
    wide.VersionMinor = record->VersionMinor;
    wide.Reserved = record->Reserved;
    wide.Permissions = record->Permissions;
    std::size_t chars = std::min<std::size_t>(record->NameLength, QKFS_FILESET_NAME_CHARS);
    std::u16string w = text::AnsiToWide(std::string_view(record->Name, chars));
    std::copy(w.begin(), w.end(), wide.Name);
    // Back to bytes for the driver: 6 converted characters are stored as 12.
    wide.NameLength = static_cast<WORD>(w.size() * 2);
  }
  return QkfsApiSetFilesetAttribute(id, &wide);
}

DWORD QkfsApiAssignDriveLetterA(char letter, const char* filesetName, const char* path) {
  std::u16string n, p;
  // Both texts are converted before anything is sent, so one that is too long stops the whole
  // request.
  if (!Widen(filesetName, QKFS_FILESET_NAME_CHARS - 1, &n) || !Widen(path, QKFS_PATH_CHARS - 1, &p))
    return QKFS_BUFFER_OVERFLOW;
  return QkfsApiAssignDriveLetter(letter, n.c_str(), p.c_str());
}

DWORD QkfsApiQueryDriveLetterA(char letter, char* name, char* path) {
  // One more than the name limit, because the UTF-16 form writes a terminator after up to 16
  // characters.
  char16_t wname[QKFS_FILESET_NAME_CHARS + 1] = {};
  char16_t wpath[QKFS_PATH_CHARS] = {};
  DWORD status = QkfsApiQueryDriveLetter(letter, wname, wpath);
  if (QkfsSeverity(status) > 1) return status;
  std::string n, p;
  // Both texts are checked before either is copied, so a failure leaves both outputs alone. A
  // 16-character name is valid in UTF-16 but needs at least 17 bytes here and is refused.
  if (!FitsNarrow(wname, QKFS_FILESET_NAME_CHARS, &n) || !FitsNarrow(wpath, QKFS_PATH_CHARS, &p))
    return QKFS_BUFFER_OVERFLOW;
  if (name) std::memcpy(name, n.c_str(), n.size() + 1);
  if (path) std::memcpy(path, p.c_str(), p.size() + 1);
  return status;
}

DWORD QkfsApiQuerySecurityA(const char* path, DWORD info, void* buffer, DWORD size, DWORD* needed, DWORD* mode) {
  std::u16string w;
  // This checks the path as typed. A relative path within 259 can still grow too long when made
  // full, and then the UTF-16 form returns ERROR_FILENAME_EXCED_RANGE.
  if (!Widen(path, QKFS_PATH_CHARS - 1, &w)) return QKFS_BUFFER_OVERFLOW;
  return QkfsApiQuerySecurity(w.c_str(), info, buffer, size, needed, mode);
}

DWORD QkfsApiSetSecurityA(const char* path, DWORD info, const void* descriptor, DWORD length, DWORD mode) {
  std::u16string w;
  if (!Widen(path, QKFS_PATH_CHARS - 1, &w)) return QKFS_BUFFER_OVERFLOW;
  return QkfsApiSetSecurity(w.c_str(), info, descriptor, length, mode);
}

DWORD QkfsApiUserRequestA(DWORD subRequest, const char* userName, DWORD value1, DWORD value2) {
  std::u16string w;
  // The length is checked for every sub-request, so a name that is too long is refused even where
  // the UTF-16 form would ignore it.
  if (!Widen(userName ? userName : "", QKFS_USER_NAME_CHARS - 1, &w)) return QKFS_BUFFER_OVERFLOW;
  return QkfsApiUserRequest(subRequest, w.c_str(), value1, value2);
}

DWORD QkfsApiAccessFileA(const char* path, BOOL inUse) {
  std::u16string w;
  if (!Widen(path, QKFS_PATH_CHARS - 1, &w)) return QKFS_BUFFER_OVERFLOW;
  return QkfsApiAccessFile(w.c_str(), inUse);
}

DWORD QkfsApiGetCurrentUserA(DWORD* id, char* name, DWORD* flag) {
  char16_t w[QKFS_USER_NAME_CHARS + 1] = {};
  // Results are held in locals until the name is known to fit, so a refusal leaves id and flag
  // untouched too. The fit is tested even when name is null.
  DWORD wid = 0, wflag = 0;
  DWORD status = QkfsApiGetCurrentUser(&wid, w, &wflag);
  if (status != 0) return status;
  std::string n;
  // A cut name could name another user: refuse instead.
  if (!FitsNarrow(w, QKFS_USER_NAME_CHARS, &n)) return QKFS_BUFFER_OVERFLOW;
  if (id) *id = wid;
  if (flag) *flag = wflag;
  if (name) std::memcpy(name, n.c_str(), n.size() + 1);
  return status;
}

}  // namespace qk::foundation
