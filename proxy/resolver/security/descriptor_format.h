// The two descriptor forms of the pooled drive's driver, taken apart into
// their parts and put back together, with every size checked against the
// bytes it came in. Nothing here reads past the span it is given.
//
// NT form: the self-relative security descriptor of Windows NT (owner and
// group SIDs, system and access lists), ACEs with SIDs.
// Share-level form: a 12-byte header (control 0x0001 owner, 0x0002 list,
// 0x0100 self-relative; owner and list offsets), an owner record and a list
// of entries naming their trustees by user name.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk::resolver::security {

enum class DescriptorForm : DWORD { NT = 1, ShareLevel = 2 };

using Bytes = std::vector<BYTE>;

// An entry of an access list as the program reads it. The trustee is the
// SID (NT form) or the user name as UTF-16LE bytes, empty for the nameless
// everyone entry (share-level form).
struct EntryInfo {
  bool allowing = true;
  BYTE flags = 0;
  DWORD mask = 0;
  Bytes trustee;
};

// Inheritance flags.
inline constexpr BYTE kFilesInherit = 0x01;
inline constexpr BYTE kFoldersInherit = 0x02;
inline constexpr BYTE kInheritOnly = 0x08;

// The length a SID says it has (8 + 4 x count), when it has at least its
// first two bytes and a count of at most 15.
std::optional<std::size_t> SidLength(std::span<const BYTE> sid);
// A SID that may name an entry: complete, consistent and at least 12 bytes.
bool IsEntrySid(std::span<const BYTE> sid);

// The entries of a list, each its stored bytes; nothing when the list is
// malformed (sizes that do not add up, a count that does not match).
std::optional<std::vector<Bytes>> SplitList(DescriptorForm form, std::span<const BYTE> list);
// A list of these entries (NT: revision 2).
Bytes JoinList(DescriptorForm form, const std::vector<Bytes>& entries);
// One entry read; nothing for a kind the program does not handle (NT ACEs
// other than allowing and denying ones).
std::optional<EntryInfo> ReadEntry(DescriptorForm form, std::span<const BYTE> entry);
// The stored bytes of an entry; nothing when the trustee cannot name one.
std::optional<Bytes> MakeEntry(DescriptorForm form, const EntryInfo& info);
// A copy of an entry with other inheritance flags.
Bytes WithFlags(const Bytes& entry, BYTE flags);

// A descriptor taken apart. Absent parts are nullopt.
struct DescriptorParts {
  BYTE head[2] = {1, 0};  // NT: revision and filler; share-level: not interpreted
  WORD control = 0;       // without the bits of the parts, set again on joining
  std::optional<Bytes> owner;  // NT: SID; share-level: the owner record
  std::optional<Bytes> group;  // NT only
  std::optional<Bytes> systemList;  // NT only
  std::optional<Bytes> list;
};

// Nothing for a malformed descriptor or one of addresses (no self-relative
// bit), whose words this process cannot follow.
std::optional<DescriptorParts> SplitDescriptor(DescriptorForm form, std::span<const BYTE> descriptor);
// The self-relative descriptor: header, then owner, group and system list,
// then the access list last.
Bytes JoinDescriptor(DescriptorForm form, const DescriptorParts& parts);

// Share-level owner record: kind 2 with a name, kind 1 for an empty one.
Bytes MakeOwnerRecord(std::u16string_view name);
// The owner record's name; nothing when malformed, empty for kind 1.
std::optional<std::u16string> OwnerRecordName(std::span<const BYTE> record);

// A SID written S-1-<authority>-<sub-authority>..., or nothing.
std::optional<Bytes> SidFromText(std::string_view text);

Bytes NameBytes(std::u16string_view name);
std::u16string NameOfBytes(std::span<const BYTE> bytes);

}  // namespace qk::resolver::security
