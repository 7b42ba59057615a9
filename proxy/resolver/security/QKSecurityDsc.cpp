/*
 * Keeps the security descriptor of one file or folder as a byte buffer and edits its access list
 * by permission index instead of by mask. Open fills the buffer and settles the form. Queries
 * parse the buffer afresh, and edits split it into parts, change them and join them back, so the
 * bytes, their size and the form code are the shared state. Edits stay in memory until WriteDacl
 * passes the list to the driver; ApplyToTree writes it to the objects below a folder. Until an
 * Open succeeds the form code is 0 and there are no parts to query or edit.
 */
#include "proxy/resolver/security/QKSecurityDsc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "foundation/QkfsApi.h"
#include "platform/files/files.h"
#include "platform/text/codepage.h"
#include "platform/ui/strings.h"
#include "proxy/resolver/security/DomainClient.h"

namespace qk::resolver::security {

namespace {

constexpr DWORD kOwnerGroupList = 7;
// One of the bits in the value Open reads with, so a write names the access list alone and not the
// owner or group.
constexpr DWORD kListOnly = 4;
constexpr DWORD kLookupTimeoutMs = 1000;
constexpr DWORD kLookupRetries = 3;

const ui::ResourceString kStrings[] = {
    {61191, "Full"},
    {61192, "Change"},
    {61193, "Read"},
    {61194, "None"},
    {61195, "Special"},
    {61196, "Full Access"},
    {61197, "List, Add, Change Files"},
    {61198, "List,Add, Read Files"},
    {61199, "Add"},
    {61200, "List, Read Files"},
    {61201, "List"},
    {61204, "None"},
    {61205, "Special"},
    {61206, "Full Control"},
    {61207, "Change"},
    {61208, "Read"},
    {61209, "None"},
    {61210, "N/A"},
    {61211, "Full Control"},
    {61212, "Change"},
    {61213, "Add & Read"},
    {61214, "Add"},
    {61215, "Read"},
    {61216, "List"},
    {61217, "None"},
    {61218, "Everyone"},
};
const ui::StringTableRegistration kRegistered(kStrings);

// Permission sets by index. A files mask of nullopt: no entry for files.
struct FolderSet {
  DWORD folderMask;
  std::optional<DWORD> filesMask;
  UINT ntName, shareName;
};
// The position in this table is the permission index that AddAllowingAce takes and
// GetPermissionInfo returns, so reordering the rows changes the meaning of both. Rows 4 and 5
// share the folder mask 0x1200A9 and differ only in whether files get an entry.
constexpr FolderSet kFolderSets[] = {
    {0x1F01FF, 0x1F01FF, 61211, 61196}, {0x1301BF, 0x1301BF, 61212, 61197}, {0x1201BF, 0x1200A9, 61213, 61198},
    {0x1201B6, std::nullopt, 61214, 61199}, {0x1200A9, 0x1200A9, 61215, 61200}, {0x1200A9, std::nullopt, 61216, 61201},
    {0, 0, 61217, 61204},
};
constexpr UINT kFolderSpecial = 61205;
// One past the last row (rows are 0 to 6), so PermissionText finds no row for it and falls back to
// the special text. A new row must move this value too.
constexpr int kFolderSpecialIndex = 7;

struct FileSet {
  DWORD mask;
  UINT ntName, shareName;
};
// Rows 0 to 3 are the permission indexes of a file. GetPermissionInfo repeats these masks in its
// own comparisons, so the two must change together.
constexpr FileSet kFileSets[] = {{0x1F01FF, 61206, 61191}, {0x1301BF, 61207, 61192}, {0x1200A9, 61208, 61193},
                                 {0, 61209, 61194}};
constexpr UINT kFileSpecial = 61195;
constexpr int kFileSpecialIndex = 4;

// Gives an empty string when the resource cannot be loaded, because a count of 0 or less becomes
// length 0.
std::string Text(UINT id) {
  char buf[256];
  int n = LoadStringA(nullptr, id, buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Lets GetPermissionInfo recognise a permission under two masks: the one the tables write and an
// alternative that an entry made elsewhere may carry.
bool Either(DWORD mask, DWORD a, DWORD b) { return mask == a || mask == b; }

bool SameBytes(std::span<const BYTE> a, std::span<const BYTE> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Adds a backslash only where one is missing: "C:\" and "a" give "C:\a", "C:\x" and "a" give
// "C:\x\a". An empty folder gives the bare name.
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

}  // namespace

QKSecurityDsc::QKSecurityDsc() = default;

QKSecurityDsc::QKSecurityDsc(const char* path) { Open(path); }

std::vector<BYTE> QKSecurityDsc::NameTrustee(std::u16string_view name) { return NameBytes(name); }

// State of the previous object is cleared before anything can fail, so after a return of 0 the
// form code is 0 and the old descriptor can no longer be read or edited through this object.
int QKSecurityDsc::Open(const char* path) {
  m_descriptorSize = 0;
  m_formCode = 0;
  m_ownerLookedUp = false;
  m_ownerName.clear();
  m_ownerSid.fill(0);
  // The length test leaves room for the terminator: with 260 characters of storage the longest
  // path taken has 259.
  if (!path || std::strlen(path) >= m_path.size()) return 0;
  std::strcpy(m_path.data(), path);
  DWORD attrs = files::GetFileAttributesA(path);
  m_isFolder = attrs != files::INVALID_FILE_ATTRIBUTES && (attrs & files::FILE_ATTRIBUTE_DIRECTORY);

  BYTE probe[1];
  DWORD needed = 0, form = 0;
  // The one-byte buffer is there to learn the form, so the status is ignored and only the form
  // code decides whether to go on. The full read below reports the form again, and that later
  // value is the one kept.
  foundation::QkfsApiQuerySecurityA(path, kOwnerGroupList, probe, 1, &needed, &form);
  if (form != 1 && form != 2) return 0;
  DWORD size = 0;
  DWORD status = foundation::QkfsApiQuerySecurityA(path, kOwnerGroupList, m_descriptor.data(),
                                                   static_cast<DWORD>(m_descriptor.size()), &size, &form);
  if (status != 0 || size > m_descriptor.size() || (form != 1 && form != 2)) return 0;
  std::fill(m_descriptor.begin() + size, m_descriptor.end(), 0);
  m_descriptorSize = size;
  m_formCode = form;
  m_ntForm = form == 1;
  ReadOwner();
  return 1;
}

// Share-level owners are turned into a name at once, since the name lies in the record. For the NT
// form only the SID is copied here; GetOwnerName looks its name up on first use, so opening an
// object needs no domain request.
void QKSecurityDsc::ReadOwner() {
  auto parts = Parts();
  if (!parts || !parts->owner) {
    if (!m_ntForm) m_ownerName = Text(IDS_EVERYONE);
    return;
  }
  if (m_ntForm) {
    // A shorter SID may leave the tail of an earlier one behind it. GetOwnerName takes just the
    // length the SID's own count byte gives, so that tail is not read.
    std::copy_n(parts->owner->begin(), std::min(parts->owner->size(), m_ownerSid.size()), m_ownerSid.begin());
    return;
  }
  auto name = OwnerRecordName(*parts->owner);
  m_ownerName = name && !name->empty() ? text::WideToAnsi(*name) : Text(IDS_EVERYONE);
}

// The parts are copies split from the buffer on each call; changing them has no effect until
// StoreParts joins them back.
std::optional<DescriptorParts> QKSecurityDsc::Parts() const {
  if (!m_formCode) return std::nullopt;
  return SplitDescriptor(Form(), Descriptor());
}

// The size is tested before the first byte is copied, so a descriptor that outgrows the buffer
// gives false with the old one intact.
bool QKSecurityDsc::StoreParts(const DescriptorParts& parts) {
  Bytes joined = JoinDescriptor(Form(), parts);
  if (joined.size() > m_descriptor.size()) return false;
  std::copy(joined.begin(), joined.end(), m_descriptor.begin());
  std::fill(m_descriptor.begin() + joined.size(), m_descriptor.end(), 0);
  m_descriptorSize = static_cast<DWORD>(joined.size());
  return true;
}

std::optional<std::vector<Bytes>> QKSecurityDsc::ListEntries() const {
  auto parts = Parts();
  if (!parts) return std::nullopt;
  // A descriptor with no list reads as an empty list, while nullopt means it could not be read.
  // Storing an empty vector back does not restore the absence: StoreList then writes a list that
  // is present and has no entries.
  if (!parts->list) return std::vector<Bytes>{};
  return SplitList(Form(), *parts->list);
}

bool QKSecurityDsc::StoreList(const std::vector<Bytes>& entries) {
  auto parts = Parts();
  if (!parts) return false;
  // Starts from the 8 header bytes of the NT list, the larger of the two list headers. The list's
  // size field has 16 bits, so a total above 0xFFFF would wrap when JoinList writes it.
  std::size_t total = 8;
  for (const Bytes& e : entries) total += e.size();
  if (total > 0xFFFF) return false;
  parts->list = JoinList(Form(), entries);
  return StoreParts(*parts);
}

// In the share-level form everyone is an entry without a name, while callers pass the display
// text. The comparison is exact, so a different case or another language's word counts as an
// ordinary user name.
bool QKSecurityDsc::IsWorld(std::span<const BYTE> trustee) const {
  return !m_ntForm && SameBytes(trustee, NameBytes(text::AnsiToWide(Text(IDS_EVERYONE))));
}

// Puts denying entries at the front and allowing ones at the end, so a denial comes ahead of the
// allowing entries when the list is read in order. Everyone is stored with an empty trustee.
bool QKSecurityDsc::AddEntry(bool allowing, BYTE flags, DWORD mask, std::span<const BYTE> trustee) try {
  auto entries = ListEntries();
  if (!entries) return false;
  EntryInfo info{allowing, flags, mask, IsWorld(trustee) ? Bytes{} : Bytes(trustee.begin(), trustee.end())};
  auto entry = MakeEntry(Form(), info);
  if (!entry) return false;
  if (allowing)
    entries->push_back(std::move(*entry));
  else
    entries->insert(entries->begin(), std::move(*entry));
  return StoreList(*entries);
} catch (const std::bad_alloc&) {
  QKTracefile::Trace("QKSecurityDsc::AddAllowingAce: LocalAlloc failed\n");
  return false;
}

// Replaces whatever entries the trustee has by those of one permission index. The copy is needed
// because the old entries are removed first and a folder may take two additions: if the second
// fails, the trustee would otherwise be left with half a permission.
int QKSecurityDsc::AddAllowingAce(std::span<const BYTE> trustee, int index) {
  if (!m_formCode) return 0;
  // A step that fails leaves the descriptor as it was before the call.
  const Bytes before(m_descriptor.begin(), m_descriptor.begin() + m_descriptorSize);
  if (AddPermissionEntries(trustee, index)) return 1;
  std::copy(before.begin(), before.end(), m_descriptor.begin());
  std::fill(m_descriptor.begin() + before.size(), m_descriptor.end(), 0);
  m_descriptorSize = static_cast<DWORD>(before.size());
  return 0;
}

// A file gets one entry. A folder gets one for itself and its subfolders and, where the row has a
// files mask, a second that is only inherited by files. Index 2 on a folder, for example, gives
// 0x1201BF for folders and 0x1200A9 for files. The index is checked before the old entries are
// removed.
bool QKSecurityDsc::AddPermissionEntries(std::span<const BYTE> trustee, int index) {
  if (m_ntForm && !IsEntrySid(trustee)) return false;  // user names name no NT entry
  const bool world = IsWorld(trustee);
  if (!m_isFolder) {
    if (index < 0 || index >= static_cast<int>(std::size(kFileSets))) return false;
    if (!RemoveAces(trustee)) return false;
    DWORD mask = kFileSets[index].mask;
    // No access is written as a denial of the full mask. Everyone is the exception and gets an
    // allowing entry with mask 0, since a denial at the front of the list would cover the other
    // users as well.
    bool deny = mask == 0 && !world;
    return AddEntry(!deny, 0, deny ? kFullMask : mask, trustee);
  }
  if (index < 0 || index >= static_cast<int>(std::size(kFolderSets))) return false;
  if (!RemoveAces(trustee)) return false;
  const FolderSet& set = kFolderSets[index];
  // On an NT folder, index 6 leaves this entry allowing with mask 0, and the denial goes into the
  // files entry alone. At share level both entries deny, unless the trustee is everyone.
  // GetPermissionInfo reads each of these back as 6.
  const bool denyFolder = !m_ntForm && set.folderMask == 0 && !world;
  if (!AddEntry(!denyFolder, kFoldersInherit, denyFolder ? kFullMask : set.folderMask, trustee)) return false;
  if (!set.filesMask) return true;
  const bool denyFiles = denyFolder || (*set.filesMask == 0 && !world);
  return AddEntry(!denyFiles, kFilesInherit | kInheritOnly, denyFiles ? kFullMask : *set.filesMask, trustee);
}

// Searches from the start again after each removal, because erasing moves the later entries down
// by one. A trustee without entries counts as success, which AddPermissionEntries relies on for a
// new trustee.
int QKSecurityDsc::RemoveAces(std::span<const BYTE> trustee) {
  for (;;) {
    int index = FindAce(trustee, 0);
    if (index < 0) return 1;
    auto entries = ListEntries();
    if (!entries || index >= static_cast<int>(entries->size())) {
      QKTracefile::Trace("QKSecurityDsc::AddAllowingAce: RemoveAce failed\n");
      return 0;
    }
    entries->erase(entries->begin() + index);
    if (!StoreList(*entries)) {
      QKTracefile::Trace("QKSecurityDsc::AddAllowingAce: RemoveAce failed\n");
      return 0;
    }
  }
}

int QKSecurityDsc::GetAceCount() const {
  auto entries = ListEntries();
  return entries ? static_cast<int>(entries->size()) : 0;
}

std::optional<AceInfo> QKSecurityDsc::GetAceInfo(int index) const {
  auto entries = ListEntries();
  if (!entries || index < 0 || index >= static_cast<int>(entries->size())) return std::nullopt;
  return ReadEntry(Form(), (*entries)[index]);
}

// The search includes the entry at first, so a caller continues with the last hit plus one.
// Entries of a kind ReadEntry does not know are passed over but keep their place in the numbering.
// An empty share-level trustee matches the nameless entries, as everyone does.
int QKSecurityDsc::FindAce(std::span<const BYTE> trustee, int first) const {
  auto entries = ListEntries();
  if (!entries) return -1;
  const bool world = IsWorld(trustee);
  for (int i = std::max(first, 0); i < static_cast<int>(entries->size()); ++i) {
    auto info = ReadEntry(Form(), (*entries)[i]);
    if (!info) continue;
    if (world ? info->trustee.empty() : SameBytes(info->trustee, trustee)) return i;
  }
  return -1;
}

// Reduces the trustee's entries to one permission index. The primary entry is the first that
// applies to the object itself; the files entry is the last that files inherit, and one entry can
// be both. A trustee with no entry keeps mask 0 and reads as no access: 3 for a file, 6 for a
// folder.
int QKSecurityDsc::GetPermissionInfo(std::span<const BYTE> trustee) const {
  bool haveFiles = false, filesAllowing = true, havePrimary = false, primaryAllowing = true;
  DWORD filesMask = 0, primaryMask = 0;
  for (int i = FindAce(trustee, 0); i >= 0; i = FindAce(trustee, i + 1)) {
    auto info = GetAceInfo(i);
    if (!info) {
      QKTracefile::Trace("QKSecurityDsc::GetPermissionInfo: GetAceInfo failed\n");
      continue;
    }
    if (info->flags & kFilesInherit) {
      haveFiles = true;
      filesAllowing = info->allowing;
      filesMask = info->mask;
    }
    if (!(info->flags & kInheritOnly)) {
      if (havePrimary) {
        QKTracefile::Trace("Primary ACE already found, what are we doing here?\n");
        continue;
      }
      havePrimary = true;
      primaryAllowing = info->allowing;
      primaryMask = info->mask;
    }
  }
  const DWORD m = primaryMask;
  if (!m_isFolder) {
    if (Either(m, 0x1F01FF, 0x10000000)) return primaryAllowing ? 0 : 3;
    if (Either(m, 0x1301BF, 0xE0010000)) return 1;
    if (Either(m, 0x1200A9, 0x80000000)) return 2;
    if (m == 0) return 3;
    return kFileSpecialIndex;
  }
  if (Either(m, 0x1F01FF, 0x10000000)) return primaryAllowing ? 0 : 6;
  if (Either(m, 0x1301BF, 0xE0010000)) return 1;
  if (Either(m, 0x1201BF, 0xE0000000)) return 2;
  if (Either(m, 0x1201B6, 0x60000000)) return 3;
  if (m == 0) return 6;
  // This folder mask belongs to rows 4 and 5, so the files entry decides: none gives 5, the same
  // read mask gives 4, and a denial of everything to files gives 5 again. Other files masks fall
  // through to special.
  if (Either(m, 0x1200A9, 0xA0000000)) {
    if (!haveFiles) return 5;
    if (Either(filesMask, 0x1200A9, 0xA0000000)) return 4;
    if (!filesAllowing && Either(filesMask, 0x1F01FF, 0x10000000)) return 5;
  }
  return kFolderSpecialIndex;
}

std::string QKSecurityDsc::PermissionText(int index) const {
  if (m_isFolder) {
    if (index < 0 || index >= static_cast<int>(std::size(kFolderSets))) return Text(kFolderSpecial);
    return Text(m_ntForm ? kFolderSets[index].ntName : kFolderSets[index].shareName);
  }
  if (index < 0 || index >= static_cast<int>(std::size(kFileSets))) return Text(kFileSpecial);
  return Text(m_ntForm ? kFileSets[index].ntName : kFileSets[index].shareName);
}

// Looks at the mask alone, without a files entry, and takes the first row that fits. For a folder
// 0x1200A9 therefore gives 4 and never 5; GetPermissionInfo can tell the two apart.
PermissionName QKSecurityDsc::FindPermissionName(DWORD mask) const {
  int index = m_isFolder ? kFolderSpecialIndex : kFileSpecialIndex;
  if (m_isFolder) {
    for (int i = 0; i < static_cast<int>(std::size(kFolderSets)); ++i)
      if (kFolderSets[i].folderMask == mask) {
        index = i;
        break;
      }
  } else {
    for (int i = 0; i < static_cast<int>(std::size(kFileSets)); ++i)
      if (kFileSets[i].mask == mask) {
        index = i;
        break;
      }
  }
  return {index, PermissionText(index)};
}

// In the NT form each call opens its own domain client, whose discovery may wait on the network,
// so filling a long list this way can be slow. The SID is passed without a length and must be
// whole. A failed discovery or lookup gives the not-available text.
std::string QKSecurityDsc::TrusteeText(std::span<const BYTE> trustee) {
  if (!m_ntForm) return trustee.empty() ? Text(IDS_EVERYONE) : text::WideToAnsi(NameOfBytes(trustee));
  auto agent = GetAuthenticatingAgent();
  DomainClientHandle* handle = nullptr;
  if (DomainClientOpen(&handle, agent ? agent->c_str() : u"N/A", kLookupTimeoutMs, kLookupRetries) != 0)
    return Text(IDS_NOT_AVAILABLE);
  char16_t name[DOMAIN_TEXT_CHARS] = {}, second[DOMAIN_TEXT_CHARS] = {}, third[DOMAIN_TEXT_CHARS] = {};
  DWORD type = 0;
  DWORD rc = DomainClientLookupSid(handle, trustee.data(), name, second, third, &type);
  // Closed before the result is tested, so a failed lookup releases the handle too.
  DomainClientClose(handle);
  if (rc != 0) return Text(IDS_NOT_AVAILABLE);
  std::string out = text::WideToAnsi(name);
  // The second text is added for user accounts only, in the form "name (second)".
  if (type == DOMAIN_ACCOUNT_USER && second[0]) out += " (" + text::WideToAnsi(second) + ")";
  return out;
}

// The permission shown sums up all entries of the trustee, not just the one at index, so the two
// entries of a folder permission give the same line.
std::string QKSecurityDsc::GetAceText(int index) {
  auto info = GetAceInfo(index);
  if (!info) return {};
  return TrusteeText(info->trustee) + "\t" + PermissionText(GetPermissionInfo(info->trustee));
}

std::string QKSecurityDsc::GetOwnerName() {
  if (!m_ntForm) return m_ownerName;
  if (!m_ownerLookedUp) {
    auto len = SidLength(m_ownerSid);
    // The buffer is zeroed by Open, and SidLength would still give 8 for zeros; the test of the
    // first byte is what tells that no owner was read.
    m_ownerName = len && m_ownerSid[0] ? TrusteeText(std::span<const BYTE>(m_ownerSid.data(), *len))
                                       : Text(IDS_NOT_AVAILABLE);
    // A failed lookup is remembered as well, so the not-available text stays until the next Open
    // or change of owner.
    m_ownerLookedUp = true;
  }
  return m_ownerName;
}

// Changes the descriptor in memory. An empty share-level name makes a nameless record, which
// ReadOwner shows as everyone; an odd number of bytes cannot be UTF-16 and is refused.
bool QKSecurityDsc::SetOwnerName(std::span<const BYTE> owner) {
  auto parts = Parts();
  if (!parts) return false;
  if (m_ntForm) {
    if (!IsEntrySid(owner)) return false;
    parts->owner = Bytes(owner.begin(), owner.end());
  } else {
    if (owner.size() % 2) return false;
    parts->owner = MakeOwnerRecord(NameOfBytes(owner));
  }
  if (!StoreParts(*parts)) return false;
  // The cached name belongs to the old owner and must be dropped before ReadOwner takes over the
  // new one.
  m_ownerLookedUp = false;
  ReadOwner();
  return true;
}

bool QKSecurityDsc::SetOwnerAndGroup(std::span<const BYTE> ownerSid, std::span<const BYTE> groupSid) {
  if (!m_ntForm) return false;
  auto parts = Parts();
  // The SID must fill its span exactly. Unlike IsEntrySid this also takes a SID of 8 bytes, one
  // without sub-authorities.
  auto whole = [](std::span<const BYTE> sid) { return SidLength(sid) && *SidLength(sid) == sid.size(); };
  if (!parts || !whole(ownerSid) || !whole(groupSid)) return false;
  parts->owner = Bytes(ownerSid.begin(), ownerSid.end());
  parts->group = Bytes(groupSid.begin(), groupSid.end());
  if (!StoreParts(*parts)) return false;
  m_ownerLookedUp = false;
  ReadOwner();
  return true;
}

DWORD QKSecurityDsc::WriteDacl() {
  return foundation::QkfsApiSetSecurityA(m_path.data(), kListOnly, m_descriptor.data(), m_descriptorSize,
                                         m_ntForm ? 1 : 2);
}

// Walks the tree with a stack of folders instead of recursion, using the list in memory. The
// starting folder itself is not written; that is WriteDacl's work. The first failed write ends the
// walk with 0, and objects already written keep their new list.
int QKSecurityDsc::ApplyToTree() {
  auto entries = ListEntries();
  if (!entries) return 0;
  std::vector<Bytes> forFiles;
  for (const Bytes& e : *entries) {
    // Files receive just the entries meant for them, with these two flags cleared so that the
    // entry applies to the file itself. Byte 1 holds the flags in both forms.
    if (e.size() > 1 && (e[1] & kFilesInherit))
      forFiles.push_back(WithFlags(e, static_cast<BYTE>(e[1] & ~(kFilesInherit | kInheritOnly))));
  }
  const std::vector<Bytes>& forFolders = *entries;
  const DescriptorForm form = Form();

  // Gives one object a list; false only when its write failed.
  auto give = [form](const std::string& path, const std::vector<Bytes>& list) {
    QKSecurityDsc object;
    // An object that cannot be read or has the other form is skipped and does not count as a
    // failure, since entries of one form cannot be stored in the other. Only the list is replaced,
    // so the object keeps its own owner and group.
    if (!object.Open(path.c_str()) || object.Form() != form) return true;
    if (!object.StoreList(list)) return true;
    return object.WriteDacl() == 0;
  };

  std::vector<std::string> folders{m_path.data()};
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    files::WIN32_FIND_DATAA data;
    files::HANDLE find = files::FindFirstFileA(Joined(folder, "*").c_str(), &data);
    // A folder that cannot be listed is passed over, and the walk goes on with the rest.
    if (!files::IsValid(find)) continue;
    bool ok = true;
    do {
      std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = Joined(folder, name);
      bool isFolder = data.dwFileAttributes & files::FILE_ATTRIBUTE_DIRECTORY;
      if (!give(path, isFolder ? forFolders : forFiles)) {
        ok = false;
        break;
      }
      if (isFolder) folders.push_back(path);
    } while (files::FindNextFileA(find, &data));
    // Reached after a failed write too, so the search handle is closed before the function
    // returns.
    files::FindClose(find);
    if (!ok) return 0;
  }
  return 1;
}

// A missing key, a missing value and an empty value all give nullopt, for which TrusteeText passes
// "N/A" as the domain name.
std::optional<std::u16string> GetAuthenticatingAgent() {
  foundation::QKRegKey key("System\\CurrentControlSet\\Services\\MSNP32\\NetworkProvider", foundation::QK_ROOT_KEY,
                           foundation::QK_REG_READ | foundation::QK_REG_OPEN);
  if (!key.IsOpen()) return std::nullopt;
  const char* agent = key.GetString("AuthenticatingAgent", "");
  if (!agent || !*agent) return std::nullopt;
  return text::AnsiToWide(agent);
}

}  // namespace qk::resolver::security
