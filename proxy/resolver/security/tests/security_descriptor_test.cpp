// QKSecurityDsc on the driver stand-in: both descriptor forms, the
// permission tables, the tree walk and the descriptor store shared by the
// members mapping the pool.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "foundation/QkfsApi.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/devices/devices.h"
#include "platform/files/files.h"
#include "proxy/resolver/security/QKSecurityDsc.h"

namespace qk::resolver::security {
namespace {

namespace fs = std::filesystem;
using foundation::QkfsApiQuerySecurityA;
using foundation::QkfsApiSetSecurityA;

// Turns pairs of hex digits into bytes, with spaces allowed between the pairs. On a space the
// index goes back by one before the loop adds two, so the next pair starts right behind it: in "01
// 02" the pairs are read at 0 and 3. A single digit left at the end is dropped, and a pair such as
// "zz" makes std::stoul throw.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<BYTE>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Trustee of the share-level form. The name is held as UTF-16, so "anna" takes 8 bytes. An NT
// descriptor refuses such a trustee and needs a SID, as UserSid makes it.
Bytes Name(std::u16string_view n) { return QKSecurityDsc::NameTrustee(n); }

// S-1-5-21-1-2-3-<rid>
Bytes UserSid(DWORD rid) { return *SidFromText("S-1-5-21-1-2-3-" + std::to_string(rid)); }

// Status that both the query and the set call must give for a path that names no object with
// rights.
constexpr DWORD kInvalidParameter = 0xE7770002;

// Tests start on a 95 machine, where a new object answers the share-level form. An NT test calls
// Use again, which replaces the current machine, so its folders and files must be made after that
// call. Objects carry over between machines when both are given the same pool folder.
class SecurityDescriptorTest : public ::testing::Test {
 protected:
  void Use(machine::WindowsIdentity identity, const fs::path& root, std::string pool = "") {
    machine::MachineSettings s;
    s.identity = identity;
    // Without a pool argument the drive settings stay as MachineSettings made them; P is mapped
    // explicitly just for tests that let two machines share a folder.
    if (!pool.empty()) s.drives['P'] = pool;
    testkit::UseFreshMachine(root, s);
  }
  void SetUp() override { Use(machine::WindowsIdentity::Win95, m_dir.Path() / "m1"); }
  void TearDown() override { devices::FlushTranscript(); }

  fs::path Pool() const { return *machine::Machine::Current().DriveFolder('P'); }
  // Host entries below the pool, named with backslashes as on the drive.
  fs::path Host(std::string rel) const {
    // rel is taken by value because its separators are rewritten in place.
    for (char& c : rel)
      if (c == '\\') c = '/';
    return Pool() / rel;
  }
  void MakeFolder(const std::string& rel) { fs::create_directories(Host(rel)); }
  void MakeFile(const std::string& rel) { std::ofstream(Host(rel)) << "x"; }

  // Stores a descriptor of a form as the object's own.
  void Seed(const char* path, DWORD form, const Bytes& d) {
    // The store takes the bytes without checking their structure, which the malformed cases depend
    // on. A failed assertion here leaves Seed but not the calling test, which runs on.
    ASSERT_EQ(QkfsApiSetSecurityA(path, 4, d.data(), static_cast<DWORD>(d.size()), form), 0u);
  }
  // Returns the stored or default descriptor, cut to the length the driver reports in needed. A
  // failed query gives an empty vector and leaves *form untouched, so a test that reuses one form
  // variable would still see the earlier value.
  static Bytes Read(const char* path, DWORD* form = nullptr) {
    Bytes b(kDescriptorBytes);
    DWORD needed = 0, f = 0;
    if (QkfsApiQuerySecurityA(path, 7, b.data(), static_cast<DWORD>(b.size()), &needed, &f) != 0) return {};
    if (form) *form = f;
    b.resize(needed);
    return b;
  }

  testkit::TempDir m_dir{"qksd"};
};

// An entry as the tests compare them.
struct E {
  bool allowing;
  BYTE flags;
  DWORD mask;
  // Name or SID bytes. Empty in the share-level form for the entry that stands for everyone.
  Bytes trustee;
  bool operator==(const E&) const = default;
};
// Lists the entries in stored order, which the tests compare too. One unreadable entry makes the
// whole result empty, so it cannot pass for a shorter valid list, though it does equal an expected
// empty one.
std::vector<E> Entries(const QKSecurityDsc& sd) {
  std::vector<E> out;
  for (int i = 0; i < sd.GetAceCount(); ++i) {
    auto info = sd.GetAceInfo(i);
    if (!info) return {};
    out.push_back({info->allowing, info->flags, info->mask, info->trustee});
  }
  return out;
}

// ---- The driver's store.

TEST_F(SecurityDescriptorTest, ObjectsWithoutADescriptorAnswerTheDefaultOfTheirMember) {
  MakeFolder("Users");
  DWORD form = 0;
  Bytes share = Read("P:\\Users", &form);
  EXPECT_EQ(form, 2u);
  // These 40 bytes are the 12-byte header, the 4-byte list header and two nameless entries of 12
  // bytes. Other tests count on this default: they expect two entries before their own, or remove
  // Everyone first.
  EXPECT_EQ(share, Hex("01000201 00000000 0c000000 1c000200 01090c00 00000010 01000000 01020c00 ff011f00 01000000"));
  Use(machine::WindowsIdentity::NT, m_dir.Path() / "nt");
  MakeFolder("Users");
  Bytes nt = Read("P:\\Users", &form);
  EXPECT_EQ(form, 1u);
  EXPECT_EQ(nt.size(), 68u);
  EXPECT_EQ(Bytes(nt.begin(), nt.begin() + 8), Hex("01000480 00000000"));

  // Nothing that is no existing object of the pooled drive has rights.
  BYTE b[64];
  DWORD needed = 0;
  // The paths cover a missing last part, a missing parent and a drive other than the pooled one.
  // Query and set must refuse them alike.
  for (const char* path : {"P:\\missing", "P:\\Users\\missing\\deeper", "C:\\Windows"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(QkfsApiQuerySecurityA(path, 7, b, sizeof b, &needed, &form), kInvalidParameter);
    EXPECT_EQ(QkfsApiSetSecurityA(path, 4, b, 4, 2), kInvalidParameter);
  }
}

// Two machines with separate roots map the same pool folder. What the first writes must reach the
// second, so the descriptor has to live with the pool and not with a machine.
TEST_F(SecurityDescriptorTest, DescriptorsStayWithTheirObjectsAndAreSharedByTheMembersOfThePool) {
  const fs::path pool = m_dir.Path() / "pool";
  fs::create_directories(pool / "a" / "b");
  Use(machine::WindowsIdentity::Win95, m_dir.Path() / "m1", pool.string());
  {
    QKSecurityDsc sd("P:\\a");
    // Changes the copy held by sd; the store learns of it through WriteDacl. The block ends sd
    // before the machine below it is replaced.
    ASSERT_TRUE(sd.AddAllowingAce(Name(u"anna"), 0));
    ASSERT_EQ(sd.WriteDacl(), 0u);
  }
  const Bytes written = Read("P:\\a");
  Use(machine::WindowsIdentity::Win95, m_dir.Path() / "m2", pool.string());
  // The other case of the letter must find the same object, as names on the drive do not depend on
  // case.
  EXPECT_EQ(Read("P:\\A"), written);
  QKSecurityDsc other("P:\\a");
  EXPECT_EQ(other.GetPermissionInfo(Name(u"anna")), 0);
  // Two default entries plus the two that index 0 adds on a folder.
  EXPECT_EQ(other.GetAceCount(), 4);

  // A moved object keeps its rights; a removed one takes them along.
  ASSERT_TRUE(files::MoveFileA("P:\\a", "P:\\moved"));
  EXPECT_EQ(Read("P:\\moved"), written);
  // The folder is removed and made again through the host's file system, past the driver. The new
  // folder has the same name but must not inherit the stored descriptor of the old one.
  fs::remove_all(pool / "moved");
  fs::create_directories(pool / "moved");
  EXPECT_NE(Read("P:\\moved"), written);
}

// ---- Share-level form.

TEST_F(SecurityDescriptorTest, ShareLevelFolderForAnnaAndRemovingEveryone) {
  MakeFolder("Users\\anna");
  QKSecurityDsc sd("P:\\Users\\anna");
  ASSERT_FALSE(sd.IsNtForm());
  ASSERT_TRUE(sd.IsFolder());
  // Index 0 on a folder adds two entries: flags 2 for the folder itself and flags 9 for the files
  // below it. They follow the two default entries.
  ASSERT_TRUE(sd.AddAllowingAce(Name(u"anna"), 0));
  const Bytes anna = Name(u"anna");
  EXPECT_EQ(Entries(sd), (std::vector<E>{{true, 9, 0x10000000, {}},
                                        {true, 2, 0x1F01FF, {}},
                                        {true, 2, 0x1F01FF, anna},
                                        {true, 9, 0x1F01FF, anna}}));
  // The new entry byte for byte: allowing, flags 2, size 20, mask, kind 2, 8 name bytes.
  Bytes d(sd.Descriptor().begin(), sd.Descriptor().end());
  // The third entry starts at 12 + 4 + 24 = 40, behind the header, the list header and two 12-byte
  // entries. It ends at 60, as a named entry takes 12 bytes plus its 8 name bytes.
  Bytes third(d.begin() + 12 + 4 + 24, d.begin() + 12 + 4 + 44);
  EXPECT_EQ(third, Hex("01021400 ff011f00 02000800 61006e00 6e006100"));
  EXPECT_EQ(d.size(), 12u + 4 + 24 + 40);

  // The world entries carry no name, yet the name Everyone must match them. Removing both takes 24
  // bytes out of the list.
  ASSERT_TRUE(sd.RemoveAces(Name(u"Everyone")));
  EXPECT_EQ(Entries(sd), (std::vector<E>{{true, 2, 0x1F01FF, anna}, {true, 9, 0x1F01FF, anna}}));
  EXPECT_EQ(sd.Descriptor().size(), 12u + 4 + 40);

  // ann is not anna.
  ASSERT_TRUE(sd.RemoveAces(Name(u"ann")));
  EXPECT_EQ(sd.GetAceCount(), 2);
  EXPECT_EQ(sd.GetAceText(0), "anna\tFull Access");
}

// Checks which entries a permission index turns into. On a folder, indexes 3 and 5 add just the
// folder entry, while 2 adds a second one with flags 9 and a narrower mask. A file gets one entry
// with flags 0. For index 6 the flags 9 entry comes out first, because a denying entry is put at
// the head, before the one added just earlier.
TEST_F(SecurityDescriptorTest, AddingEntriesByIndex) {
  MakeFolder("f");
  MakeFile("f\\doc.txt");
  const Bytes bob = Name(u"bob");
  struct Case {
    const char* path;
    int index;
    std::vector<E> entries;  // bob's, after the two default ones are removed
  } cases[] = {
      {"P:\\f", 3, {{true, 2, 0x1201B6, bob}}},
      {"P:\\f", 5, {{true, 2, 0x1200A9, bob}}},
      {"P:\\f", 2, {{true, 2, 0x1201BF, bob}, {true, 9, 0x1200A9, bob}}},
      {"P:\\f", 6, {{false, 9, 0x1F01FF, bob}, {false, 2, 0x1F01FF, bob}}},
      {"P:\\f\\doc.txt", 3, {{false, 0, 0x1F01FF, bob}}},
      {"P:\\f\\doc.txt", 1, {{true, 0, 0x1301BF, bob}}},
  };
  // No case calls WriteDacl, so the next object on the same path starts from the default
  // descriptor again and bob's entries do not pile up.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.index));
    QKSecurityDsc sd(c.path);
    ASSERT_TRUE(sd.RemoveAces(Name(u"Everyone")));
    ASSERT_TRUE(sd.AddAllowingAce(bob, c.index));
    EXPECT_EQ(Entries(sd), c.entries);
  }
  // Denying entries go to the head of the list, allowing ones to its end.
  QKSecurityDsc file("P:\\f\\doc.txt");
  ASSERT_TRUE(file.AddAllowingAce(bob, 3));
  // Two default entries and bob's denying one, which must now stand at position 0.
  ASSERT_EQ(file.GetAceCount(), 3);
  EXPECT_EQ(Entries(file)[0], (E{false, 0, 0x1F01FF, bob}));
  // The world entry gets None as an allowing entry of mask 0.
  ASSERT_TRUE(file.AddAllowingAce(Name(u"Everyone"), 3));
  EXPECT_EQ(Entries(file).back(), (E{true, 0, 0, {}}));
  // Indexes outside the table add nothing.
  QKSecurityDsc folder("P:\\f");
  // A copy of the bytes, taken before the refused call, to show that the refusal changed nothing.
  const Bytes before(folder.Descriptor().begin(), folder.Descriptor().end());
  // The tables end at 6 for folders and at 3 for files. The next number, 7 or 4, is what lookups
  // answer for a mask outside the table ("Special"), so that answer cannot be fed back in as a
  // permission to add.
  EXPECT_FALSE(folder.AddAllowingAce(bob, 7));
  EXPECT_FALSE(file.AddAllowingAce(bob, 4));
  EXPECT_EQ(Bytes(folder.Descriptor().begin(), folder.Descriptor().end()), before);
}

// Adds a permission by index and asks for it again, for the whole table of folders (0 to 6) and of
// files (0 to 3). The descriptor is read afresh for each index and not written back, so one index
// cannot affect the next.
TEST_F(SecurityDescriptorTest, EveryIndexReadsBackAsItselfInBothForms) {
  for (auto identity : {machine::WindowsIdentity::Win95, machine::WindowsIdentity::NT}) {
    Use(identity, m_dir.Path() / (identity == machine::WindowsIdentity::NT ? "nt" : "95"));
    MakeFolder("d");
    MakeFile("d\\x.txt");
    // The trustee has to suit the form: a SID on NT, a name on 95.
    const Bytes trustee = identity == machine::WindowsIdentity::NT ? UserSid(1001) : Name(u"anna");
    for (int index = 0; index <= 6; ++index) {
      SCOPED_TRACE("folder " + std::to_string(index));
      QKSecurityDsc sd("P:\\d");
      ASSERT_TRUE(sd.AddAllowingAce(trustee, index));
      EXPECT_EQ(sd.GetPermissionInfo(trustee), index);
    }
    for (int index = 0; index <= 3; ++index) {
      SCOPED_TRACE("file " + std::to_string(index));
      QKSecurityDsc sd("P:\\d\\x.txt");
      ASSERT_TRUE(sd.AddAllowingAce(trustee, index));
      EXPECT_EQ(sd.GetPermissionInfo(trustee), index);
    }
  }
}

TEST_F(SecurityDescriptorTest, PermissionInfoOfEntries) {
  MakeFolder("d");
  MakeFile("d\\x.txt");
  const Bytes t = Name(u"t");
  // Masks made of generic rights must give the same index as the specific ones: on a folder
  // 0xE0000000 is 2, just as 0x1201BF is. The flags 9 entry then refines the answer. With 0x1200A9
  // on the folder, a matching file entry gives 4, a denying one gives 5 and a wider one such as
  // 0x1301BF gives 7, as no table row has that pair.
  struct Case {
    bool folder;
    std::vector<E> entries;
    int index;
  } cases[] = {
      {true, {{true, 2, 0x10000000, t}}, 0},
      {true, {{false, 2, 0x1F01FF, t}}, 6},
      {true, {{true, 2, 0xE0010000, t}}, 1},
      {true, {{true, 2, 0xE0000000, t}}, 2},
      {true, {{true, 2, 0x60000000, t}}, 3},
      {true, {{true, 2, 0, t}}, 6},
      {true, {}, 6},
      {true, {{true, 2, 0xA0000000, t}}, 5},
      {true, {{true, 2, 0x1200A9, t}, {true, 9, 0xA0000000, t}}, 4},
      {true, {{true, 2, 0x1200A9, t}, {false, 9, 0x10000000, t}}, 5},
      {true, {{true, 2, 0x1200A9, t}, {true, 9, 0x1301BF, t}}, 7},
      {true, {{true, 2, 0x123, t}}, 7},
      // The first entry for the folder itself counts; a second is traced and left.
      {true, {{true, 2, 0x1301BF, t}, {true, 2, 0x1F01FF, t}}, 1},
      {false, {{true, 0, 0x10000000, t}}, 0},
      {false, {{false, 0, 0x1F01FF, t}}, 3},
      {false, {{true, 0, 0xE0010000, t}}, 1},
      {false, {{true, 0, 0x80000000, t}}, 2},
      {false, {{true, 0, 0xA0000000, t}}, 4},
      {false, {{true, 0, 0, t}}, 3},
      {false, {{true, 0, 0x77, t}}, 4},
  };
  const fs::path trace = m_dir.Path() / "sd.trc";
  // The trace must be open before the loop, since the case with two folder entries for one trustee
  // is checked by the line it leaves there.
  ASSERT_TRUE(QKTracefile::Init(trace.c_str(), 0, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.index) + (c.folder ? " folder" : " file"));
    const char* path = c.folder ? "P:\\d" : "P:\\d\\x.txt";
    std::vector<Bytes> list;
    for (const E& e : c.entries) list.push_back(*MakeEntry(DescriptorForm::ShareLevel, {e.allowing, e.flags, e.mask, e.trustee}));
    QKSecurityDsc sd(path);
    // Replaces the whole list, so the default entries are gone and the result rests on the case's
    // own entries.
    ASSERT_TRUE(sd.StoreList(list));
    EXPECT_EQ(sd.GetPermissionInfo(t), c.index);
  }
  // Closed before the file is read back, so that the lines written in the loop can be found in it.
  QKTracefile::Close();
  std::ifstream in(trace);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Primary ACE already found, what are we doing here?\n"), std::string::npos) << text;
}

// A missing value and an empty one both mean that there is no agent. The value is set as a narrow
// string and comes back as UTF-16.
TEST_F(SecurityDescriptorTest, AuthenticatingAgentOfTheNetworkProvider) {
  EXPECT_FALSE(GetAuthenticatingAgent());
  {
    // The block closes the key before the last check, which therefore reads a value left behind by
    // a closed key.
    foundation::QKRegKey key("System\\CurrentControlSet\\Services\\MSNP32\\NetworkProvider",
                             foundation::QK_ROOT_KEY,
                             foundation::QK_REG_CREATE | foundation::QK_REG_OPEN | foundation::QK_REG_WRITE);
    ASSERT_TRUE(key.SetString("AuthenticatingAgent", ""));
    EXPECT_FALSE(GetAuthenticatingAgent());
    ASSERT_TRUE(key.SetString("AuthenticatingAgent", "POOL"));
  }
  EXPECT_EQ(GetAuthenticatingAgent(), std::u16string(u"POOL"));
}

TEST_F(SecurityDescriptorTest, PermissionNamesOfMasks) {
  MakeFolder("d");
  MakeFile("d\\x.txt");
  // The form chooses the wording, not the index: 0x1201BF on a folder is 2 in both, named
  // "List,Add, Read Files" at share level and "Add & Read" on NT. Masks outside the table give 7
  // or 4 and "Special". That holds here for 0x10000000 on an NT file too, although
  // GetPermissionInfo takes the same mask as full access on a share-level file.
  struct Case {
    bool nt, folder;
    DWORD mask;
    int index;
    const char* name;
  } cases[] = {
      {false, true, 0x1F01FF, 0, "Full Access"}, {false, true, 0x1200A9, 4, "List, Read Files"},
      {false, true, 0x1201BF, 2, "List,Add, Read Files"}, {false, true, 0, 6, "None"},
      {false, true, 0x5, 7, "Special"},          {false, false, 0x1F01FF, 0, "Full"},
      {false, false, 0x1200A9, 2, "Read"},       {false, false, 0x5, 4, "Special"},
      {true, true, 0x1201BF, 2, "Add & Read"},   {true, true, 0x1200A9, 4, "Read"},
      {true, true, 0x1201B6, 3, "Add"},          {true, false, 0x1301BF, 1, "Change"},
      {true, false, 0, 3, "None"},               {true, false, 0x10000000, 4, "Special"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The form follows the identity of the current machine, so the machine is switched and its
    // objects made before the descriptor is read.
    Use(c.nt ? machine::WindowsIdentity::NT : machine::WindowsIdentity::Win95, m_dir.Path() / (c.nt ? "nt" : "95"));
    MakeFolder("d");
    MakeFile("d\\x.txt");
    QKSecurityDsc sd(c.folder ? "P:\\d" : "P:\\d\\x.txt");
    PermissionName p = sd.FindPermissionName(c.mask);
    EXPECT_EQ(p.index, c.index);
    EXPECT_EQ(p.name, c.name);
  }
}

TEST_F(SecurityDescriptorTest, ShareLevelOwner) {
  MakeFolder("o");
  QKSecurityDsc sd("P:\\o");
  // A share-level descriptor without an owner record answers Everyone.
  EXPECT_EQ(sd.GetOwnerName(), "Everyone");
  ASSERT_TRUE(sd.SetOwnerName(Name(u"anna")));
  EXPECT_EQ(sd.GetOwnerName(), "anna");
  Bytes d(sd.Descriptor().begin(), sd.Descriptor().end());
  // Owner record at 12 (kind 2, 8 bytes of name), the list right behind it.
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 24), Hex("01000301 0c000000 18000000 02000800 61006e00 6e006100"));
  // Editing the list must leave the owner record in front of it intact, and changing the owner
  // must leave the entries intact: two default ones and bob's two.
  ASSERT_TRUE(sd.AddAllowingAce(Name(u"bob"), 0));
  EXPECT_EQ(sd.GetOwnerName(), "anna");
  EXPECT_EQ(sd.GetAceCount(), 4);
  // An empty trustee takes the owner away again.
  ASSERT_TRUE(sd.SetOwnerName({}));
  EXPECT_EQ(sd.GetOwnerName(), "Everyone");
  EXPECT_EQ(sd.GetAceCount(), 4);
  // Owner and group SIDs belong to the NT form, so the share-level one refuses them.
  EXPECT_FALSE(sd.SetOwnerAndGroup(UserSid(1), UserSid(2)));
}

// ---- NT form.

// Owner, group, access list and system list, the access list not last.
Bytes NtDescriptor() {
  // Both SIDs have five sub-authorities and so take 8 + 5 * 4 = 28 bytes, the number the offsets
  // below are built on.
  Bytes owner = UserSid(500), group = UserSid(513);
  Bytes dacl = JoinList(DescriptorForm::NT, {*MakeEntry(DescriptorForm::NT, {true, 2, 0x1F01FF, *SidFromText("S-1-1-0")})});
  Bytes sacl = JoinList(DescriptorForm::NT, {});
  Bytes d = Hex("01001480");  // revision 1, control: self-relative, system and access list
  // Appends a value with its lowest byte first, whatever the host's byte order: 20 becomes 14 00
  // 00 00.
  auto put32 = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  // The parts start right behind the 20-byte header: owner at 20, group at 48, access list at 76.
  // That list takes 28 bytes (8 of header and one 20-byte entry), so the system list starts at
  // 104. In the header the system list's offset comes before the access list's.
  DWORD at = 20;
  put32(at);                              // owner
  put32(at + 28);                         // group
  put32(at + 56 + static_cast<DWORD>(dacl.size()));  // system list after the access list
  put32(at + 56);                         // access list
  d.insert(d.end(), owner.begin(), owner.end());
  d.insert(d.end(), group.begin(), group.end());
  d.insert(d.end(), dacl.begin(), dacl.end());
  d.insert(d.end(), sacl.begin(), sacl.end());
  return d;
}

// Seeds a descriptor whose access list is not the last part, edits it and reads it back from the
// store. An edit changes the length of the list, so the other parts must come through whole and
// the offsets must be worked out anew.
TEST_F(SecurityDescriptorTest, NtEditsKeepOwnerGroupAndSystemList) {
  Use(machine::WindowsIdentity::NT, m_dir.Path() / "nt");
  MakeFolder("n");
  Seed("P:\\n", 1, NtDescriptor());
  QKSecurityDsc sd("P:\\n");
  ASSERT_TRUE(sd.IsNtForm());
  const Bytes anna = UserSid(1001);
  ASSERT_TRUE(sd.RemoveAces(*SidFromText("S-1-1-0")));
  ASSERT_TRUE(sd.AddAllowingAce(anna, 0));
  ASSERT_EQ(sd.WriteDacl(), 0u);

  // A second object reads what was stored, so the checks do not rest on the copy edited in memory.
  QKSecurityDsc again("P:\\n");
  auto parts = SplitDescriptor(DescriptorForm::NT, again.Descriptor());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->owner, UserSid(500));
  EXPECT_EQ(parts->group, UserSid(513));
  EXPECT_EQ(parts->systemList, JoinList(DescriptorForm::NT, {}));
  EXPECT_EQ(Entries(again), (std::vector<E>{{true, 2, 0x1F01FF, anna}, {true, 9, 0x1F01FF, anna}}));
  // The list is the last part, and each offset points at its own part.
  Bytes d(again.Descriptor().begin(), again.Descriptor().end());
  // The access list's offset, from its two low bytes: header 20, owner 28, group 28 and the empty
  // system list 8 make 84. The list adds 8 and two entries of 36 (8 bytes plus a 28-byte SID), 164
  // in all.
  EXPECT_EQ(d[16] | d[17] << 8, 20 + 28 + 28 + 8);
  EXPECT_EQ(d.size(), 20u + 28 + 28 + 8 + 8 + 2 * 36);

  // A user name is no NT trustee; the owner and group move with a new owner.
  EXPECT_FALSE(again.AddAllowingAce(Name(u"anna"), 0));
  ASSERT_TRUE(again.SetOwnerAndGroup(UserSid(7), UserSid(8)));
  parts = SplitDescriptor(DescriptorForm::NT, again.Descriptor());
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->owner, UserSid(7));
  EXPECT_EQ(parts->group, UserSid(8));
  EXPECT_EQ(again.GetAceCount(), 2);
}

// Each case breaks one structural rule. The object must still load and show the bytes as stored,
// but editing, storing a list and the tree walk must fail and change nothing, while lookups behave
// as on an empty list.
TEST_F(SecurityDescriptorTest, MalformedDescriptorsFailUnchanged) {
  struct Case {
    const char* what;
    DWORD form;
    Bytes descriptor;
  } cases[] = {
      {"share: entry size not 12 + name", 2,
       Hex("01000201 00000000 0c000000 18000100 01021400 ff011f00 02000200 61000000 00000000")},
      {"share: nameless entry with a name length", 2, Hex("01000201 00000000 0c000000 10000100 01021000 ff011f00 01000200 61000000")},
      {"share: named entry without a name", 2, Hex("01000201 00000000 0c000000 10000100 01020c00 ff011f00 02000000")},
      {"share: list size passes the end", 2, Hex("01000201 00000000 0c000000 40000100 01020c00 ff011f00 01000000")},
      {"share: count says two", 2, Hex("01000201 00000000 0c000000 10000200 01020c00 ff011f00 01000000")},
      {"share: owner record passes the end", 2, Hex("01000301 0c000000 14000000 02004000 61000000")},
      {"share: offsets are addresses", 2, Hex("01000200 00000000 0c000000 04000000")},
      {"nt: access list passes the end", 1, Hex("01000480 00000000 00000000 00000000 14000000 02004000 00000000")},
      {"nt: entry passes the list", 1, Hex("01000480 00000000 00000000 00000000 14000000 02000c00 01000000 00024000")},
      {"nt: owner SID count above 15", 1, Hex("01000080 14000000 00000000 00000000 00000000 01100000 00000005")},
      {"nt: offset inside the header", 1, Hex("01000480 00000000 00000000 00000000 04000000 02000800 00000000")},
      {"nt: no self-relative bit", 1, Hex("01000400 00000000 00000000 00000000 14000000 02000800 00000000")},
      {"short header", 1, Hex("01000480 0000")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(c.form == 1 ? machine::WindowsIdentity::NT : machine::WindowsIdentity::Win95,
        m_dir.Path() / ("m" + std::to_string(++n)));
    MakeFolder("m");
    MakeFile("m\\x.txt");
    Seed("P:\\m", c.form, c.descriptor);
    // The file gets the same bytes as its folder, so it has a descriptor of its own that can be
    // compared after the refused walk.
    Seed("P:\\m\\x.txt", c.form, c.descriptor);
    QKSecurityDsc sd("P:\\m");
    ASSERT_EQ(Bytes(sd.Descriptor().begin(), sd.Descriptor().end()), c.descriptor);
    const Bytes trustee = c.form == 1 ? UserSid(1001) : Name(u"a");
    EXPECT_FALSE(sd.AddAllowingAce(trustee, 0));
    EXPECT_FALSE(sd.StoreList({}));
    EXPECT_FALSE(sd.SetOwnerName(trustee));
    // The folder's own descriptor is checked before anything below it is written.
    EXPECT_FALSE(sd.ApplyToTree());
    EXPECT_EQ(sd.GetAceCount(), 0);
    EXPECT_EQ(sd.FindAce(trustee, 0), -1);
    EXPECT_EQ(Bytes(sd.Descriptor().begin(), sd.Descriptor().end()), c.descriptor);
    EXPECT_EQ(Read("P:\\m\\x.txt"), c.descriptor);
  }
}

// ---- The tree.

TEST_F(SecurityDescriptorTest, ApplyToTreeGivesFoldersTheListAndFilesTheirInheritedEntries) {
  for (const char* d : {"t\\a\\b", "t\\c"}) MakeFolder(d);
  for (const char* f : {"t\\top.txt", "t\\a\\mid.txt", "t\\a\\b\\deep.txt"}) MakeFile(f);
  QKSecurityDsc sd("P:\\t");
  ASSERT_TRUE(sd.RemoveAces(Name(u"Everyone")));
  // Index 2 gives anna a folder entry and a narrower one for files (0x1200A9), index 3 gives bob a
  // folder entry alone. The folder list thus has three entries, of which one reaches the files.
  ASSERT_TRUE(sd.AddAllowingAce(Name(u"anna"), 2));
  ASSERT_TRUE(sd.AddAllowingAce(Name(u"bob"), 3));  // folder entry only
  ASSERT_TRUE(sd.ApplyToTree());
  // Kept as a copy, because sd gets another entry further down.
  const std::vector<E> folderList = Entries(sd);
  const Bytes anna = Name(u"anna");
  for (const char* d : {"P:\\t\\a", "P:\\t\\a\\b", "P:\\t\\c"}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(Entries(QKSecurityDsc(d)), folderList);
  }
  for (const char* f : {"P:\\t\\top.txt", "P:\\t\\a\\mid.txt", "P:\\t\\a\\b\\deep.txt"}) {
    SCOPED_TRACE(f);
    // On a file the flags 9 entry arrives with flags 0, since nothing lies below a file to inherit
    // it. Bob has no such entry and is absent.
    EXPECT_EQ(Entries(QKSecurityDsc(f)), (std::vector<E>{{true, 0, 0x1200A9, anna}}));
  }
  // The object itself is written separately.
  EXPECT_NE(Entries(QKSecurityDsc("P:\\t")), folderList);

  // A failed write stops the walk.
  devices::SetStateValue("QKFSIFS", "Status.21", "0xE7770001");
  ASSERT_TRUE(sd.AddAllowingAce(Name(u"carl"), 0));
  EXPECT_FALSE(sd.ApplyToTree());
  devices::SetStateValue("QKFSIFS", "Status.21", "");
  EXPECT_EQ(QKSecurityDsc("P:\\t\\c").FindAce(Name(u"carl"), 0), -1);
}

}  // namespace
}  // namespace qk::resolver::security
