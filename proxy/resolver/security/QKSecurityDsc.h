// The access list of one file or folder of the pooled drive, read, edited
// and written through the driver's security operations, in either of its
// forms (NT: trustees are SIDs; share-level: trustees are user names). A
// trustee is passed as bytes: the SID, or the user name in UTF-16LE (see
// NameTrustee). Failures give 0 or false and leave the descriptor as it was.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "proxy/resolver/security/descriptor_format.h"

namespace qk::resolver::security {

inline constexpr std::size_t kDescriptorBytes = 10240;
inline constexpr DWORD kFullMask = 0x1F01FF;

// String ids of the display names.
enum : UINT {
  IDS_EVERYONE = 61218,
  IDS_NOT_AVAILABLE = 61210,
};

// Allowing flag, inheritance flags, mask and trustee of one entry.
using AceInfo = EntryInfo;

struct PermissionName {
  int index = 0;
  std::string name;
};

class QKSecurityDsc {
 public:
  QKSecurityDsc();
  explicit QKSecurityDsc(const char* path);

  // Reads the descriptor of path; 1 read, 0 failed.
  int Open(const char* path);

  int AddAllowingAce(std::span<const BYTE> trustee, int permissionIndex);
  int RemoveAces(std::span<const BYTE> trustee);
  // Gives the objects below a folder its list; 0 when a write failed.
  int ApplyToTree();
  DWORD WriteDacl();

  int GetAceCount() const;
  std::optional<AceInfo> GetAceInfo(int index) const;
  int FindAce(std::span<const BYTE> trustee, int firstIndex) const;
  int GetPermissionInfo(std::span<const BYTE> trustee) const;
  std::string GetAceText(int index);
  std::string GetOwnerName();
  PermissionName FindPermissionName(DWORD mask) const;
  bool SetOwnerName(std::span<const BYTE> owner);
  bool SetOwnerAndGroup(std::span<const BYTE> ownerSid, std::span<const BYTE> groupSid);

  bool IsNtForm() const { return m_ntForm; }
  bool IsFolder() const { return m_isFolder; }
  DWORD FormCode() const { return m_formCode; }
  const char* Path() const { return m_path.data(); }
  std::span<const BYTE> Descriptor() const { return {m_descriptor.data(), m_descriptorSize}; }

  // A user name as a share-level trustee.
  static std::vector<BYTE> NameTrustee(std::u16string_view name);
  // The descriptor's access list as its entries (for another object).
  std::optional<std::vector<Bytes>> ListEntries() const;
  // Replaces the access list by these entries; false when they do not fit.
  bool StoreList(const std::vector<Bytes>& entries);

 private:
  DescriptorForm Form() const { return m_ntForm ? DescriptorForm::NT : DescriptorForm::ShareLevel; }
  std::optional<DescriptorParts> Parts() const;
  bool StoreParts(const DescriptorParts& parts);
  bool IsWorld(std::span<const BYTE> trustee) const;
  bool AddPermissionEntries(std::span<const BYTE> trustee, int index);
  bool AddEntry(bool allowing, BYTE flags, DWORD mask, std::span<const BYTE> trustee);
  std::string TrusteeText(std::span<const BYTE> trustee);
  std::string PermissionText(int index) const;
  void ReadOwner();

  std::array<char, 260> m_path = {};
  std::string m_ownerName;
  std::array<BYTE, 200> m_ownerSid = {};
  bool m_ownerLookedUp = false;
  std::array<BYTE, kDescriptorBytes> m_descriptor = {};
  DWORD m_descriptorSize = 0;
  DWORD m_formCode = 0;
  bool m_isFolder = false;
  bool m_ntForm = false;
};

// The authenticating agent of the 95 network logon provider, or nothing
// when none is set.
std::optional<std::u16string> GetAuthenticatingAgent();

}  // namespace qk::resolver::security
