/*
 * Takes security descriptors of both forms apart into owned byte strings and puts them together
 * again, without any system call. SplitDescriptor checks offsets and sizes against the input
 * before it copies a part, and gives nullopt for a malformed one. JoinDescriptor lays the parts
 * out one after another and computes the offsets and presence bits anew, so a caller can change
 * the length of a part freely. Lists work the same way through SplitList and JoinList, and
 * ReadEntry and MakeEntry translate single entries. Numbers are little-endian, apart from the
 * authority inside a SID.
 */
#include "proxy/resolver/security/descriptor_format.h"

#include <cstring>

namespace qk::resolver::security {

namespace {

// NT descriptor: revision, filler, control, then four offsets.
constexpr std::size_t kNtHeader = 20;
// The present and self-relative bits are derived from the parts when joining. SplitNt therefore
// removes this bit and the self-relative one from the control word it keeps, but leaves the system
// list's bit in it.
constexpr WORD kNtListPresent = 0x0004;
constexpr WORD kNtSystemListPresent = 0x0010;
constexpr WORD kNtSelfRelative = 0x8000;
constexpr std::size_t kAclHeader = 8;
constexpr BYTE kAllowedAce = 0;
constexpr BYTE kDeniedAce = 1;

// Share-level descriptor: two bytes, control, owner and list offsets.
constexpr std::size_t kShareHeader = 12;
constexpr WORD kShareOwnerPresent = 0x0001;
constexpr WORD kShareListPresent = 0x0002;
constexpr WORD kShareSelfRelative = 0x0100;
constexpr std::size_t kShareListHeader = 4;
constexpr std::size_t kShareEntryHeader = 12;
constexpr BYTE kShareAllowing = 1;
constexpr BYTE kShareDenying = 2;
// A nameless entry or owner has length 0 and stands for everyone; a named one has a length above
// 0. Readers refuse a kind that does not agree with its length.
constexpr WORD kNameless = 1;
constexpr WORD kNamed = 2;
// Longest trustee or owner name taken, in bytes.
constexpr std::size_t kMaxNameBytes = 1024;

// Does no range check: the caller must know that at + 1 lies inside b, which the users here ensure
// by a size test or Slice beforehand.
WORD Get16(std::span<const BYTE> b, std::size_t at) { return static_cast<WORD>(b[at] | (b[at + 1] << 8)); }
DWORD Get32(std::span<const BYTE> b, std::size_t at) {
  return static_cast<DWORD>(b[at]) | static_cast<DWORD>(b[at + 1]) << 8 | static_cast<DWORD>(b[at + 2]) << 16 |
         static_cast<DWORD>(b[at + 3]) << 24;
}
void Put16(Bytes& b, WORD v) {
  b.push_back(static_cast<BYTE>(v));
  b.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(Bytes& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void Set16(Bytes& b, std::size_t at, WORD v) {
  b[at] = static_cast<BYTE>(v);
  b[at + 1] = static_cast<BYTE>(v >> 8);
}
void Set32(Bytes& b, std::size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}
void Append(Bytes& to, std::span<const BYTE> b) { to.insert(to.end(), b.begin(), b.end()); }

// Gives 8 for 5 and for 8. Share-level names are padded this way, so what follows them starts on a
// multiple of 4.
constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// The bytes [at, at + size) of b, when they lie inside it.
std::optional<std::span<const BYTE>> Slice(std::span<const BYTE> b, std::size_t at, std::size_t size) {
  // Compares with the room left instead of adding at and size, because a sum could wrap. With 100
  // bytes, at 90 and size 20, the test is 20 > 10 and the slice is refused.
  if (at > b.size() || size > b.size() - at) return std::nullopt;
  return b.subspan(at, size);
}

// The length comes from the SID's own count byte, so the slice has to confirm that this many bytes
// are really there.
std::optional<Bytes> SidAt(std::span<const BYTE> d, std::size_t at) {
  if (at >= d.size()) return std::nullopt;
  auto len = SidLength(d.subspan(at));
  if (!len) return std::nullopt;
  auto s = Slice(d, at, *len);
  if (!s) return std::nullopt;
  return Bytes(s->begin(), s->end());
}

// An NT ACL at an offset, its whole declared size.
std::optional<Bytes> AclAt(std::span<const BYTE> d, std::size_t at) {
  auto head = Slice(d, at, kAclHeader);
  if (!head) return std::nullopt;
  auto acl = Slice(d, at, Get16(*head, 2));
  // The split serves only as a check, so that a list kept in the parts is known to divide into
  // entries later.
  if (!acl || !SplitList(DescriptorForm::NT, *acl)) return std::nullopt;
  return Bytes(acl->begin(), acl->end());
}

std::optional<DescriptorParts> SplitNt(std::span<const BYTE> d) {
  if (d.size() < kNtHeader) return std::nullopt;
  DescriptorParts p;
  p.head[0] = d[0];
  p.head[1] = d[1];
  WORD control = Get16(d, 2);
  if (!(control & kNtSelfRelative)) return std::nullopt;
  p.control = control & ~(kNtListPresent | kNtSelfRelative);
  const DWORD owner = Get32(d, 4), group = Get32(d, 8), sacl = Get32(d, 12), dacl = Get32(d, 16);
  // Offset 0 means the part is absent; 1 to 19 would point into the header itself and makes the
  // descriptor malformed.
  for (DWORD off : {owner, group, sacl, dacl})
    if (off && off < kNtHeader) return std::nullopt;
  if (owner && !(p.owner = SidAt(d, owner))) return std::nullopt;
  if (group && !(p.group = SidAt(d, group))) return std::nullopt;
  if ((control & kNtSystemListPresent) && sacl && !(p.systemList = AclAt(d, sacl))) return std::nullopt;
  // Both the bit and an offset are needed for a list. A set bit with offset 0 leaves the part
  // empty, and joining then writes the descriptor without the bit.
  if ((control & kNtListPresent) && dacl && !(p.list = AclAt(d, dacl))) return std::nullopt;
  return p;
}

std::optional<DescriptorParts> SplitShare(std::span<const BYTE> d) {
  if (d.size() < kShareHeader) return std::nullopt;
  DescriptorParts p;
  p.head[0] = d[0];
  p.head[1] = d[1];
  WORD control = Get16(d, 2);
  if (!(control & kShareSelfRelative)) return std::nullopt;
  p.control = control & ~(kShareOwnerPresent | kShareListPresent | kShareSelfRelative);
  const DWORD owner = Get32(d, 4), list = Get32(d, 8);
  // Here the control bit alone decides whether a part exists. Once it is set, an offset below 12,
  // including 0, is an error and not an absence.
  if (control & kShareOwnerPresent) {
    auto head = owner >= kShareHeader ? Slice(d, owner, 4) : std::nullopt;
    if (!head) return std::nullopt;
    // The stored length leaves out header and padding: a name of 10 bytes takes 4 + 12 = 16.
    auto record = Slice(d, owner, RoundUp4(Get16(*head, 2)) + 4);
    if (!record || !OwnerRecordName(*record)) return std::nullopt;
    p.owner = Bytes(record->begin(), record->end());
  }
  if (control & kShareListPresent) {
    auto head = list >= kShareHeader ? Slice(d, list, kShareListHeader) : std::nullopt;
    if (!head) return std::nullopt;
    auto bytes = Slice(d, list, Get16(*head, 0));
    if (!bytes || !SplitList(DescriptorForm::ShareLevel, *bytes)) return std::nullopt;
    p.list = Bytes(bytes->begin(), bytes->end());
  }
  return p;
}

// Entries are cut out by size without a look at their type, so kinds this code cannot read still
// pass unchanged through an edit of the list. Bytes after the last counted entry are allowed and
// are lost when the list is joined again.
std::optional<std::vector<Bytes>> SplitNtList(std::span<const BYTE> acl) {
  if (acl.size() < kAclHeader || Get16(acl, 2) != acl.size()) return std::nullopt;
  const WORD count = Get16(acl, 4);
  std::vector<Bytes> entries;
  std::size_t at = kAclHeader;
  for (WORD i = 0; i < count; ++i) {
    auto head = Slice(acl, at, 4);
    if (!head) return std::nullopt;
    WORD size = Get16(*head, 2);
    // An entry smaller than its own 4-byte head is refused; with size 0 the loop would stay on the
    // same place for each counted entry.
    auto entry = size >= 4 ? Slice(acl, at, size) : std::nullopt;
    if (!entry) return std::nullopt;
    entries.emplace_back(entry->begin(), entry->end());
    at += size;
  }
  return entries;
}

std::optional<std::vector<Bytes>> SplitShareList(std::span<const BYTE> list) {
  if (list.size() < kShareListHeader || Get16(list, 0) != list.size()) return std::nullopt;
  const WORD count = Get16(list, 2);
  std::vector<Bytes> entries;
  std::size_t at = kShareListHeader;
  for (WORD i = 0; i < count; ++i) {
    auto head = Slice(list, at, kShareEntryHeader);
    if (!head) return std::nullopt;
    const WORD size = Get16(*head, 2), kind = Get16(*head, 8), length = Get16(*head, 10);
    // The size must also match the name exactly: 3 characters are 6 bytes, padded to 8, so the
    // entry has 12 + 8 = 20.
    const bool kindFits = (kind == kNameless && length == 0) || (kind == kNamed && length > 0 && length % 2 == 0);
    if (!kindFits || size != kShareEntryHeader + RoundUp4(length)) return std::nullopt;
    auto entry = Slice(list, at, size);
    if (!entry) return std::nullopt;
    entries.emplace_back(entry->begin(), entry->end());
    at += size;
  }
  // The entries fill the list exactly.
  if (at != list.size()) return std::nullopt;
  return entries;
}

}  // namespace

// Eight fixed bytes and 4 for each sub-authority: a count of 2 gives 16, the limit of 15 gives 68.
// The result may exceed the span passed in, so callers must compare it with the size they have.
std::optional<std::size_t> SidLength(std::span<const BYTE> sid) {
  if (sid.size() < 2 || sid[1] > 15) return std::nullopt;
  return 8 + 4 * std::size_t(sid[1]);
}

// Needs at least one sub-authority, hence 12 bytes, and no bytes after the SID.
bool IsEntrySid(std::span<const BYTE> sid) {
  auto len = SidLength(sid);
  return len && *len == sid.size() && sid.size() >= 12;
}

std::optional<std::vector<Bytes>> SplitList(DescriptorForm form, std::span<const BYTE> list) {
  return form == DescriptorForm::NT ? SplitNtList(list) : SplitShareList(list);
}

// The size is filled in last, once the entries are appended. Count and size are cut to 16 bits
// here, so the caller must keep the list within 0xFFFF bytes, as StoreList does.
Bytes JoinList(DescriptorForm form, const std::vector<Bytes>& entries) {
  Bytes out;
  if (form == DescriptorForm::NT) {
    out = {2, 0, 0, 0, 0, 0, 0, 0};
    Set16(out, 4, static_cast<WORD>(entries.size()));
  } else {
    out = {0, 0, 0, 0};
    Set16(out, 2, static_cast<WORD>(entries.size()));
  }
  for (const Bytes& e : entries) Append(out, e);
  Set16(out, form == DescriptorForm::NT ? 2 : 0, static_cast<WORD>(out.size()));
  return out;
}

// Gives nullopt for entry kinds other than allowing and denying, which callers treat as an entry
// to skip. The trustee comes back without padding, so it can be compared byte for byte with the
// one a caller passes.
std::optional<EntryInfo> ReadEntry(DescriptorForm form, std::span<const BYTE> e) {
  EntryInfo info;
  if (form == DescriptorForm::NT) {
    if (e.size() < 8 || (e[0] != kAllowedAce && e[0] != kDeniedAce)) return std::nullopt;
    auto sidLen = SidLength(e.subspan(8));
    if (!sidLen || 8 + *sidLen > e.size()) return std::nullopt;
    info.allowing = e[0] == kAllowedAce;
    info.flags = e[1];
    info.mask = Get32(e, 4);
    info.trustee.assign(e.begin() + 8, e.begin() + 8 + static_cast<std::ptrdiff_t>(*sidLen));
    return info;
  }
  if (e.size() < kShareEntryHeader || (e[0] != kShareAllowing && e[0] != kShareDenying)) return std::nullopt;
  const WORD length = Get16(e, 10);
  if (kShareEntryHeader + std::size_t(length) > e.size()) return std::nullopt;
  info.allowing = e[0] == kShareAllowing;
  info.flags = e[1];
  info.mask = Get32(e, 4);
  info.trustee.assign(e.begin() + kShareEntryHeader, e.begin() + kShareEntryHeader + length);
  return info;
}

// An NT entry needs no padding, because a SID's length is a multiple of 4: a SID of 12 bytes makes
// an entry of 20. At share level an empty trustee makes a nameless entry.
std::optional<Bytes> MakeEntry(DescriptorForm form, const EntryInfo& info) {
  Bytes out;
  if (form == DescriptorForm::NT) {
    if (!IsEntrySid(info.trustee)) return std::nullopt;
    out.push_back(info.allowing ? kAllowedAce : kDeniedAce);
    out.push_back(info.flags);
    Put16(out, static_cast<WORD>(8 + info.trustee.size()));
    Put32(out, info.mask);
    Append(out, info.trustee);
    return out;
  }
  const std::size_t length = info.trustee.size();
  // An odd length cannot be UTF-16, and the upper limit keeps the sizes written below well inside
  // their 16-bit fields.
  if (length % 2 || length > kMaxNameBytes) return std::nullopt;
  out.push_back(info.allowing ? kShareAllowing : kShareDenying);
  out.push_back(info.flags);
  Put16(out, static_cast<WORD>(kShareEntryHeader + RoundUp4(length)));
  Put32(out, info.mask);
  Put16(out, length ? kNamed : kNameless);
  Put16(out, static_cast<WORD>(length));
  Append(out, info.trustee);
  out.resize(kShareEntryHeader + RoundUp4(length), 0);
  return out;
}

// Changes a copy in place of rebuilding the entry, so mask and trustee stay as they are whatever
// its kind.
Bytes WithFlags(const Bytes& entry, BYTE flags) {
  Bytes out = entry;
  if (out.size() > 1) out[1] = flags;
  return out;
}

std::optional<DescriptorParts> SplitDescriptor(DescriptorForm form, std::span<const BYTE> descriptor) {
  return form == DescriptorForm::NT ? SplitNt(descriptor) : SplitShare(descriptor);
}

// The header is written with zero offsets first, and each part present fills in its slot as it is
// appended; an absent part keeps 0. In the NT form an owner of 12 bytes and a group of 28 place
// the owner at 20, the group at 32 and the next part at 60.
Bytes JoinDescriptor(DescriptorForm form, const DescriptorParts& p) {
  Bytes out;
  out.push_back(p.head[0]);
  out.push_back(p.head[1]);
  if (form == DescriptorForm::NT) {
    WORD control = p.control | kNtSelfRelative | (p.list ? kNtListPresent : 0);
    if (p.systemList) control |= kNtSystemListPresent;
    Put16(out, control);
    out.resize(kNtHeader, 0);
    std::size_t slot = 4;
    // The order must match the header's offset slots 4, 8, 12 and 16, since the slot advances for
    // absent parts too.
    for (const auto* part : {&p.owner, &p.group, &p.systemList, &p.list}) {
      if (*part) {
        Set32(out, slot, static_cast<DWORD>(out.size()));
        Append(out, **part);
      }
      slot += 4;
    }
    return out;
  }
  // With an owner record of 16 bytes, the owner starts at 12 and the list at 28.
  WORD control = p.control | kShareSelfRelative | (p.owner ? kShareOwnerPresent : 0) | (p.list ? kShareListPresent : 0);
  Put16(out, control);
  out.resize(kShareHeader, 0);
  if (p.owner) {
    Set32(out, 4, static_cast<DWORD>(out.size()));
    Append(out, *p.owner);
  }
  if (p.list) {
    Set32(out, 8, static_cast<DWORD>(out.size()));
    Append(out, *p.list);
  }
  return out;
}

// A name of over 512 characters is cut, not refused. "abc" gives kind 2, length 6, six bytes of
// text and two of padding, 12 in all.
Bytes MakeOwnerRecord(std::u16string_view name) {
  Bytes out;
  Bytes n = NameBytes(name.substr(0, kMaxNameBytes / 2));
  Put16(out, n.empty() ? kNameless : kNamed);
  Put16(out, static_cast<WORD>(n.size()));
  Append(out, n);
  out.resize(4 + RoundUp4(n.size()), 0);
  return out;
}

// An empty string means a valid nameless record, nullopt a malformed one. The record must have
// exactly its padded size, which is why SplitShare slices it to that size first.
std::optional<std::u16string> OwnerRecordName(std::span<const BYTE> record) {
  if (record.size() < 4) return std::nullopt;
  const WORD kind = Get16(record, 0), length = Get16(record, 2);
  if (record.size() != 4 + RoundUp4(length)) return std::nullopt;
  if (kind == kNameless && length == 0) return std::u16string();
  if (kind != kNamed || length == 0 || length % 2) return std::nullopt;
  return NameOfBytes(record.subspan(4, length));
}

// Takes decimal numbers only: revision, authority, then 1 to 15 sub-authorities. "S-1-5-32-544"
// gives the bytes 1, 2, then 0 0 0 0 0 5, then 32 0 0 0 and 32 2 0 0, as 544 is 2 * 256 + 32.
std::optional<Bytes> SidFromText(std::string_view text) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return std::nullopt;
  std::vector<unsigned long long> numbers;
  std::size_t at = 2;
  for (;;) {
    std::size_t end = text.find('-', at);
    std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Fifteen digits hold the largest 48-bit authority, 281474976710655, and cannot overflow the
    // conversion below.
    if (part.empty() || part.size() > 15 || part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    numbers.push_back(std::stoull(std::string(part)));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (numbers.size() < 3 || numbers.size() > 17 || numbers[0] > 255 || numbers[1] >= (1ULL << 48))
    return std::nullopt;
  Bytes sid{static_cast<BYTE>(numbers[0]), static_cast<BYTE>(numbers.size() - 2)};
  // The authority is stored with its highest byte first, unlike the sub-authorities that follow.
  for (int i = 5; i >= 0; --i) sid.push_back(static_cast<BYTE>(numbers[1] >> (8 * i)));
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    if (numbers[i] > 0xFFFFFFFFULL) return std::nullopt;
    Put32(sid, static_cast<DWORD>(numbers[i]));
  }
  return sid;
}

// Writes no terminator, so the byte count is exactly twice the number of UTF-16 units, as the
// length fields expect.
Bytes NameBytes(std::u16string_view name) {
  Bytes out;
  for (char16_t c : name) Put16(out, c);
  return out;
}

std::u16string NameOfBytes(std::span<const BYTE> bytes) {
  std::u16string out;
  // Testing i + 1 drops an odd last byte and also handles an empty span, where size - 1 would
  // wrap.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out += static_cast<char16_t>(Get16(bytes, i));
  return out;
}

}  // namespace qk::resolver::security
