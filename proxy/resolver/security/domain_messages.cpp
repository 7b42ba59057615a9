/*
 * Builds the domain requests as little-endian byte vectors and takes the replies apart again. A
 * request goes from Start, which leaves the length at 0, through the body writers to Finish, which
 * fills the length in. A reply first passes Framed, then Items cuts its body into tagged pieces
 * and Text or Sid decodes them; discovery replies carry bare text and skip Items. A failure at any
 * of these steps makes the whole check return nothing or false. The functions share no state.
 */
#include "proxy/resolver/security/domain_messages.h"

namespace qk::resolver::security::wire {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kItemHeader = 4;
constexpr std::size_t kStatusBody = 16;  // header, status, type or counts
constexpr std::size_t kSidItemMin = 20;  // header, zero word, a SID of one sub-authority
constexpr std::size_t kRecordSidRoom = 32;

// Neither Get16 nor Get32 checks bounds, so the caller must have established the size first, by
// Framed, Items or a test of its own.
WORD Get16(std::span<const BYTE> b, std::size_t at) { return static_cast<WORD>(b[at] | (b[at + 1] << 8)); }
DWORD Get32(std::span<const BYTE> b, std::size_t at) {
  return static_cast<DWORD>(Get16(b, at)) | static_cast<DWORD>(Get16(b, at + 2)) << 16;
}
void Put16(Message& m, WORD v) {
  m.push_back(static_cast<BYTE>(v));
  m.push_back(static_cast<BYTE>(v >> 8));
}
void Put32(Message& m, DWORD v) {
  Put16(m, static_cast<WORD>(v));
  Put16(m, static_cast<WORD>(v >> 16));
}

Message Start(WORD type) {
  Message m;
  Put16(m, type);
  Put16(m, 0);  // the length, set by Finish
  Put16(m, 1);
  Put16(m, 0);
  return m;
}
// Runs last, once the body is complete, since the length counts the whole message with its header.
// A 28-byte SID lookup has 8 + 4 + 4 + 28 = 44 bytes, stored as 2c 00. The field has 16 bits, so a
// message must stay below 65536 bytes.
Message Finish(Message m) {
  m[2] = static_cast<BYTE>(m.size());
  m[3] = static_cast<BYTE>(m.size() >> 8);
  return m;
}

void PutText(Message& m, std::u16string_view s) {
  for (char16_t c : s) Put16(m, c);
  Put16(m, 0);
}
void PutTextItem(Message& m, WORD tag, std::u16string_view s) {
  Put16(m, tag);
  // The item length covers its own header and the terminator: "POOL" gives 4 + 2 x 5 = 14.
  Put16(m, static_cast<WORD>(kItemHeader + 2 * (s.size() + 1)));
  PutText(m, s);
}

struct Item {
  WORD tag;
  // A view into the reply, valid only while the reply's bytes are.
  std::span<const BYTE> data;  // after the item header
};

// The items of a span, which they must fill exactly; nothing when one is
// shorter than its header or passes the end.
std::optional<std::vector<Item>> Items(std::span<const BYTE> b) {
  std::vector<Item> items;
  std::size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < kItemHeader) return std::nullopt;
    WORD tag = Get16(b, at), length = Get16(b, at + 2);
    // A length of at least 4 guarantees that the loop advances; comparing with what is left rather
    // than adding to at keeps the test free of overflow. An empty span gives an empty vector, not
    // a failure.
    if (length < kItemHeader || length > b.size() - at) return std::nullopt;
    items.push_back({tag, b.subspan(at + kItemHeader, length - kItemHeader)});
    at += length;
  }
  return items;
}

// A text item's string: whole UTF-16 units ending in a 0.
std::optional<std::u16string> Text(std::span<const BYTE> data) {
  // Two bytes are the terminator alone, which yields an empty string. The test also ensures that
  // back() below has a unit to read.
  if (data.size() < 2 || data.size() % 2) return std::nullopt;
  std::u16string s;
  for (std::size_t i = 0; i + 2 <= data.size(); i += 2) s += static_cast<char16_t>(Get16(data, i));
  if (s.back() != 0) return std::nullopt;
  s.pop_back();
  // A text stops at its first terminator.
  s.resize(s.find(u'\0') == std::u16string::npos ? s.size() : s.find(u'\0'));
  return s;
}

// A SID item's SID: the zero word, then a SID exactly as long as it says.
std::optional<std::vector<BYTE>> Sid(std::span<const BYTE> data) {
  // The minimum leaves at least 16 bytes here, 4 for the word and 12 for the SID, so sid[1] exists
  // when it is read.
  if (data.size() + kItemHeader < kSidItemMin) return std::nullopt;
  std::span<const BYTE> sid = data.subspan(4);
  if (sid[1] > 15 || sid.size() != 8 + 4 * std::size_t(sid[1])) return std::nullopt;
  return std::vector<BYTE>(sid.begin(), sid.end());
}

// The checks every reply passes: length, version, reserved, type, minimum.
bool Framed(std::span<const BYTE> r, WORD type, std::size_t minimum) {
  // The size tests come first because the reads behind them need 8 bytes. The stored length must
  // equal the received size, so trailing bytes are refused as well as missing ones.
  return r.size() >= kHeader && r.size() >= minimum && Get16(r, 0) == type && Get16(r, 2) == r.size() &&
         Get16(r, 4) == 1 && Get16(r, 6) == 0;
}

}  // namespace

Message Discover(std::u16string_view computerName) {
  Message m = Start(kDiscover);
  PutText(m, computerName);
  return Finish(std::move(m));
}

Message Info() { return Finish(Start(kInfo)); }

Message LookupSid(std::span<const BYTE> sid) {
  Message m = Start(kLookupSid);
  Put16(m, kSidItem);
  // The 8 is the item header plus the zero word; a 28-byte SID gives 36.
  Put16(m, static_cast<WORD>(sid.size() + 8));
  Put32(m, 0);
  m.insert(m.end(), sid.begin(), sid.end());
  return Finish(std::move(m));
}

Message LookupName(std::u16string_view domain, std::u16string_view account) {
  Message m = Start(kLookupName);
  PutTextItem(m, kDomainItem, domain);
  PutTextItem(m, kNameItem, account);
  return Finish(std::move(m));
}

Message Enumerate(bool users, bool groups, std::u16string_view domain) {
  Message m = Start(kEnumerate);
  m.push_back(users ? 1 : 0);
  m.push_back(groups ? 1 : 0);
  PutTextItem(m, kDomainItem, domain);
  return Finish(std::move(m));
}

std::optional<std::u16string> DiscoverReplyServer(std::span<const BYTE> r) {
  if (r.size() < 10 || !Framed(r, kDiscoverReply, 10)) return std::nullopt;
  // Text cuts at the first 0, so a body with anything behind that 0 yields a name too short for
  // the comparison below and is refused.
  auto name = Text(r.subspan(kHeader));
  // The whole body is the name and its terminator.
  if (!name || 2 * (name->size() + 1) != r.size() - kHeader) return std::nullopt;
  if (name->empty() || name->size() > 15) return std::nullopt;
  return name;
}

bool CheckInfoReply(std::span<const BYTE> r) {
  if (!Framed(r, kInfoReply, 12)) return false;
  auto items = Items(r.subspan(12));
  if (!items) return false;
  std::size_t counted = 0;
  for (const Item& i : *items) {
    if (i.tag < 1025 || i.tag > 1028) return false;
    // Tags 1027 and 1028 are allowed but left out of the count: items 1025, 1026 and 1027 count as
    // 2. The word at 8 must equal that count and the word at 10 may not exceed it.
    if (i.tag != 1027 && i.tag != 1028) ++counted;
  }
  return counted >= 1 && counted == Get16(r, 8) && counted >= Get16(r, 10);
}

std::optional<SidReply> CheckSidReply(std::span<const BYTE> r) {
  if (!Framed(r, kLookupSidReply, kStatusBody)) return std::nullopt;
  SidReply out{Get32(r, 8), Get32(r, 12), {}, {}, {}};
  // With a nonzero status the items are not looked at, so the texts stay empty and damaged items
  // do not matter.
  if (out.status) return out;
  auto items = Items(r.subspan(kStatusBody));
  if (!items) return std::nullopt;
  for (const Item& i : *items) {
    // The range also admits kDomainItem, whose text must be well formed but is not kept. When a
    // tag is repeated, the last one wins.
    if (i.tag < kNameItem || i.tag > kDomainItem) return std::nullopt;
    auto text = Text(i.data);
    if (!text) return std::nullopt;
    if (i.tag == kNameItem) out.name = *text;
    if (i.tag == kSecondTextItem) out.secondText = *text;
    if (i.tag == kThirdTextItem) out.thirdText = *text;
  }
  return out;
}

std::optional<NameReply> CheckNameReply(std::span<const BYTE> r) {
  if (!Framed(r, kLookupNameReply, kStatusBody)) return std::nullopt;
  NameReply out{Get32(r, 8), Get32(r, 12), {}};
  if (out.status) return out;
  auto items = Items(r.subspan(kStatusBody));
  if (!items) return std::nullopt;
  for (const Item& i : *items) {
    if (i.tag != kSidItem) return std::nullopt;
    auto sid = Sid(i.data);
    if (!sid) return std::nullopt;
    out.sid = std::move(*sid);
  }
  return out;
}

std::optional<EnumerateReply> CheckEnumerateReply(std::span<const BYTE> r) {
  if (!Framed(r, kEnumerateReply, kStatusBody)) return std::nullopt;
  EnumerateReply out;
  out.status = Get32(r, 8);
  out.moreFollow = Get16(r, 14) != 0;
  auto items = Items(r.subspan(kStatusBody));
  // Items are read here even under a nonzero status. The count is compared before records are
  // skipped, so out.records may hold fewer than the reply announces.
  if (!items || items->size() != Get16(r, 12)) return std::nullopt;
  for (const Item& record : *items) {
    if (record.tag != kRecordItem || record.data.size() < 2) return std::nullopt;
    ReplyRecord rec;
    rec.accountValue = Get16(record.data, 0);
    auto subs = Items(record.data.subspan(2));
    if (!subs) return std::nullopt;
    // sidFits starts true so that a record without a SID item is kept, with an empty sid.
    bool named = false, sidFits = true;
    for (const Item& s : *subs) {
      if (s.tag == kSidItem) {
        auto sid = Sid(s.data);
        if (!sid) return std::nullopt;
        // Sid admits up to 15 sub-authorities, 68 bytes; 32 bytes hold six. A longer SID drops its
        // record but does not fail the reply.
        sidFits = sid->size() <= kRecordSidRoom;
        rec.sid = std::move(*sid);
        continue;
      }
      if (s.tag < kNameItem || s.tag > kThirdTextItem) return std::nullopt;
      auto text = Text(s.data);
      if (!text) return std::nullopt;
      if (s.tag == kNameItem) {
        rec.name = *text;
        named = !text->empty();
      }
      if (s.tag == kSecondTextItem) rec.secondText = *text;
      if (s.tag == kThirdTextItem) rec.thirdText = *text;
    }
    // Nameless records, and those whose SID has no room, are skipped.
    if (named && sidFits) out.records.push_back(std::move(rec));
  }
  return out;
}

DWORD MapAccountType(DWORD t) {
  switch (t) {
    case 1: return 1;
    case 2: case 4: return 2;
    case 5: return 3;
    default: return 4;
  }
}

}  // namespace qk::resolver::security::wire
