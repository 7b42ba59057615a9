// The messages between the domain client and the domain service: building
// the requests and checking the replies. A reply is read strictly inside
// the bytes received; one that fails a check is refused whole.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk::resolver::security::wire {

enum : WORD {
  kDiscover = 2049,
  kDiscoverReply = 2050,
  kInfo = 2051,
  kInfoReply = 2052,
  kLookupSid = 2053,
  kLookupSidReply = 2054,
  kLookupName = 2055,
  kLookupNameReply = 2056,
  kEnumerate = 2057,
  kEnumerateReply = 2058,
};

enum : WORD {
  kSidItem = 1025,
  kNameItem = 1029,
  kSecondTextItem = 1030,
  kThirdTextItem = 1031,
  kDomainItem = 1032,
  kRecordItem = 1033,
};

inline constexpr std::size_t kMaxReply = 2048;

using Message = std::vector<BYTE>;

Message Discover(std::u16string_view computerName);
Message Info();
Message LookupSid(std::span<const BYTE> sid);
Message LookupName(std::u16string_view domain, std::u16string_view account);
Message Enumerate(bool users, bool groups, std::u16string_view domain);

// The server named by a discovery reply, when the reply is one.
std::optional<std::u16string> DiscoverReplyServer(std::span<const BYTE> reply);

struct SidReply {
  DWORD status = 0;
  DWORD accountType = 0;  // the service's
  std::u16string name, secondText, thirdText;
};
struct NameReply {
  DWORD status = 0;
  DWORD accountType = 0;
  std::vector<BYTE> sid;  // the last SID item's
};
struct ReplyRecord {
  WORD accountValue = 0;
  std::vector<BYTE> sid;  // at most 32 bytes
  std::u16string name, secondText, thirdText;
};
struct EnumerateReply {
  DWORD status = 0;
  bool moreFollow = false;
  std::vector<ReplyRecord> records;  // named ones with SIDs that fit
};

// Nothing when the reply fails its checks.
bool CheckInfoReply(std::span<const BYTE> reply);
std::optional<SidReply> CheckSidReply(std::span<const BYTE> reply);
std::optional<NameReply> CheckNameReply(std::span<const BYTE> reply);
std::optional<EnumerateReply> CheckEnumerateReply(std::span<const BYTE> reply);

// The client's account type for the service's.
DWORD MapAccountType(DWORD serviceType);

}  // namespace qk::resolver::security::wire
