/*
 * Checks the registry wrapper QKRegKey against machine roots that are made for the test and
 * deleted after it. The fixture starts as Windows 95, and a test can move to a new root or
 * identity with UseMember. Raw and Exists work on registry::Key directly, so odd values can be
 * planted and keys looked for without relying on the wrapper itself. Most tests check a result and
 * then GetStatus, which has to be read before the next call on the same object can replace it.
 * Values are read into a buffer of the key object, so returned data is compared before the next
 * read.
 */
#include "foundation/QKRegKey.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::foundation;
using registry::Key;
using registry::Root;

namespace {

class QKRegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { UseMember(machine::WindowsIdentity::Win95); }
  void TearDown() override {
    // The error_code form keeps a failed removal from throwing out of the cleanup.
    std::error_code ec;
    for (auto& r : m_roots) fs::remove_all(r, ec);
  }
  void UseMember(machine::WindowsIdentity identity) {
    // A writable array is needed because mkdtemp puts the chosen name over the X characters. Each
    // call makes a new root, so nothing written under an earlier identity carries over.
    char tmpl[] = "/tmp/qkregkey-test-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    m_roots.push_back(root);
    machine::MachineSettings s;
    s.identity = identity;
    machine::CreateMachineRoot(root, s);
    machine::Machine::Use(root);
  }
  // Writes a raw value under HKLM, bypassing the class.
  static void Raw(const char* path, const char* name, DWORD type, std::string_view bytes) {
    // An ASSERT in here ends this helper and not the calling test; the test goes on without the
    // value but is marked as failed. Type and bytes are not matched against each other, which is
    // what allows a two-byte REG_DWORD.
    Key k;
    ASSERT_EQ(Key::OpenRoot(Root::LocalMachine).Create(path, k), 0u);
    ASSERT_EQ(k.SetValue(name, type, std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size())),
              0u);
  }
  static bool Exists(const char* path) {
    Key k;
    return Key::OpenRoot(Root::LocalMachine).Open(path, k) == 0;
  }
  // Every root made so far, the current one last. They are kept until TearDown because a test may
  // switch roots several times.
  std::vector<fs::path> m_roots;
};

TEST_F(QKRegKeyTest, KindsAndPaths) {
  // A kind that is not known leaves the object closed with QK_REG_ERROR, which differs from the
  // QK_REG_NOT_FOUND of a key that is merely absent.
  QKRegKey unknown("", 10, QK_REG_READ);
  EXPECT_FALSE(unknown.IsOpen());
  EXPECT_EQ(unknown.GetStatus(), QK_REG_ERROR);

  QKRegKey full("Software\\Varko\\Pelmor\\Configuration\\Utilities", QK_ROOT_KEY, QK_REG_READ);
  ASSERT_TRUE(full.IsOpen());
  EXPECT_STREQ(full.GetString("ProgramLocation", "none"), "C:\\Pelmor");

  QKRegKey viaComponents("ProxyServer", QK_COMPONENTS_KEY, 15);
  ASSERT_TRUE(viaComponents.IsOpen());
  ASSERT_TRUE(viaComponents.SetDword("Marker", 77));
  // The component kind and the sub path below QK_COMPONENTS_KEY must lead to the same key: the
  // Marker written through one is read through the other. Flags of 0 mean a plain open.
  QKRegKey direct("", QK_PROXYSERVER_KEY, 0);
  ASSERT_TRUE(direct.IsOpen());
  EXPECT_EQ(direct.GetDword("Marker", 0), 77u);
  EXPECT_EQ(direct.GetKey().Path(), viaComponents.GetKey().Path());

  // A backslash in front of the sub path is tolerated.
  QKRegKey leading("\\Configuration", QK_PRODUCT_KEY, QK_REG_READ);
  EXPECT_STREQ(leading.GetString("RootDirectory", ""), "C:\\Pelmor");

  QKRegKey user("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", QK_CURRENT_USER_KEY, 1);
  ASSERT_TRUE(user.IsOpen());
  EXPECT_EQ(std::string(user.GetString("Cache", "")).substr(0, 3), "C:\\");

  QKRegKey dyn("Made", QK_DYN_DATA_KEY, 15);
  EXPECT_TRUE(dyn.IsOpen());
  EXPECT_EQ(dyn.GetKey().Path(), "HKEY_DYN_DATA\\Made");

  // A read of a missing component key does not create it.
  QKRegKey vigilon("", QK_VIGILON_KEY, QK_REG_READ);
  EXPECT_FALSE(vigilon.IsOpen());
  EXPECT_EQ(vigilon.GetStatus(), QK_REG_NOT_FOUND);
  EXPECT_FALSE(Exists("Software\\Varko\\Pelmor\\Components\\Vigilon"));
  // A create does, with the sub key.
  QKRegKey vigilonSub("Panels", QK_VIGILON_KEY, 15);
  EXPECT_TRUE(vigilonSub.IsOpen());
  EXPECT_TRUE(Exists("Software\\Varko\\Pelmor\\Components\\Vigilon\\Panels"));
}

TEST_F(QKRegKeyTest, OpenAndCreateDispositions) {
  // The rows build on each other and must stay in this order: the second makes Disp\New, which the
  // third and fourth then find. Existed tells whether the key was there beforehand, even when the
  // open is refused, as in the third row.
  struct Case {
    const char* path;
    DWORD flags;
    bool open;
    DWORD status;
    bool existed;
  } cases[] = {
      {"Disp\\Missing", QK_REG_READ, false, QK_REG_NOT_FOUND, false},
      {"Disp\\New", QK_REG_CREATE, true, QK_REG_OK, false},                           // create only, new
      {"Disp\\New", QK_REG_CREATE, false, QK_REG_EXISTS, true},                       // create only, there
      {"Disp\\New", QK_REG_OPEN | QK_REG_CREATE, true, QK_REG_OK, true},              // open or create, there
      {"Disp\\Other", 15, true, QK_REG_OK, false},                                    // open or create, new
      {"Disp\\Other", 0, true, QK_REG_OK, true},                                      // plain open
  };
  for (const auto& c : cases) {
    QKRegKey k(c.path, QK_UTILITIES_KEY, c.flags);
    EXPECT_EQ(k.IsOpen(), c.open) << c.path << " " << c.flags;
    EXPECT_EQ(k.GetStatus(), c.status) << c.path << " " << c.flags;
    EXPECT_EQ(k.Existed(), c.existed) << c.path << " " << c.flags;
  }

  QKRegKey parent("Disp", QK_UTILITIES_KEY, 15);
  QKRegKey child("Child", parent, 15);
  EXPECT_TRUE(child.IsOpen());
  EXPECT_TRUE(Exists("Software\\Varko\\Pelmor\\Components\\Utilities\\Disp\\Child"));
  // Kind 42 is unknown, so this parent is closed. A child of a closed key must fail with an error
  // instead of ending up somewhere else in the registry.
  QKRegKey closed("", 42, 0);
  QKRegKey orphan("Child", closed, 15);
  EXPECT_FALSE(orphan.IsOpen());
  EXPECT_EQ(orphan.GetStatus(), QK_REG_ERROR);

  // Volatile keys take only volatile children.
  QKRegKey vol("Vol", QK_UTILITIES_KEY, 15 | QK_REG_VOLATILE);
  ASSERT_TRUE(vol.IsOpen());
  QKRegKey plain("Plain", vol, 15);
  EXPECT_FALSE(plain.IsOpen());
  EXPECT_EQ(plain.GetStatus(), QK_REG_ERROR);
}

TEST_F(QKRegKeyTest, TypedGetters) {
  const char* path = "Software\\Varko\\Pelmor\\Components\\Engine";
  // Lengths are given explicitly because the terminator is part of the stored bytes. The DWORD
  // bytes 2a 00 00 00 are little-endian for 42.
  Raw(path, "Sz", registry::REG_SZ, std::string_view("text\0", 5));
  Raw(path, "OnlyNul", registry::REG_SZ, std::string_view("\0", 1));
  Raw(path, "Expand", registry::REG_EXPAND_SZ, std::string_view("%X%\0", 4));
  Raw(path, "Dword", registry::REG_DWORD, std::string_view("\x2a\0\0\0", 4));
  Raw(path, "ShortDword", registry::REG_DWORD, std::string_view("\x2a\0", 2));
  Raw(path, "Bin4", registry::REG_BINARY, std::string_view("\1\2\3\4", 4));
  Raw(path, "Multi", registry::REG_MULTI_SZ, std::string_view("a\0b\0\0", 5));
  QKRegKey k("", QK_ENGINE_KEY, QK_REG_READ);
  ASSERT_TRUE(k.IsOpen());

  // GetString takes REG_SZ alone and GetMultiString REG_MULTI_SZ alone. A string that holds
  // nothing but its terminator gives the default with QK_REG_EMPTY, so a caller can tell it from a
  // missing value.
  struct StringCase {
    const char* name;
    bool multi;
    const char* expected;  // null: the default
    DWORD status;
  } strings[] = {
      {"Sz", false, "text", QK_REG_OK},
      {"OnlyNul", false, nullptr, QK_REG_EMPTY},
      {"Expand", false, nullptr, QK_REG_WRONG_TYPE},
      {"Dword", false, nullptr, QK_REG_WRONG_TYPE},
      {"Missing", false, nullptr, QK_REG_NOT_FOUND},
      {"Multi", true, "a", QK_REG_OK},
      {"Sz", true, nullptr, QK_REG_WRONG_TYPE},
  };
  // For the default cases the pointers are compared and not the text: the getter has to hand back
  // the caller's own default, not a copy.
  const char* fallback = "fallback";
  for (const auto& c : strings) {
    const char* got = c.multi ? k.GetMultiString(c.name, fallback) : k.GetString(c.name, fallback);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.name;
    else
      EXPECT_EQ(got, fallback) << c.name;
    EXPECT_EQ(k.GetStatus(), c.status) << c.name;
  }

  // Type and size must both fit. Bin4 has the right four bytes but the wrong type, ShortDword the
  // right type but two bytes, and both give the default of 7.
  struct DwordCase {
    const char* name;
    DWORD expected;
    DWORD status;
  } dwords[] = {
      {"Dword", 42, QK_REG_OK},
      {"Bin4", 7, QK_REG_WRONG_TYPE},
      {"ShortDword", 7, QK_REG_WRONG_TYPE},
      {"Missing", 7, QK_REG_NOT_FOUND},
  };
  for (const auto& c : dwords) {
    EXPECT_EQ(k.GetDword(c.name, 7), c.expected) << c.name;
    EXPECT_EQ(k.GetStatus(), c.status) << c.name;
  }

  const BYTE def[2] = {9, 9};
  QKRegValue bin = k.GetBinary("Bin4", def, 2);
  EXPECT_EQ(bin.size, 4u);
  EXPECT_EQ(std::memcmp(bin.data, "\1\2\3\4", 4), 0);
  // On a wrong type the result points at the caller's default and reports REG_BINARY, not the type
  // that was found.
  bin = k.GetBinary("Sz", def, 2);
  EXPECT_EQ(k.GetStatus(), QK_REG_WRONG_TYPE);
  EXPECT_EQ(bin.data, def);
  EXPECT_EQ(bin.type, registry::REG_BINARY);

  // GetValue accepts whatever type is stored. A missing value comes back as REG_NONE with size 0
  // and null data.
  QKRegValue any = k.GetValue("Expand");
  EXPECT_EQ(any.type, registry::REG_EXPAND_SZ);
  EXPECT_EQ(any.size, 4u);
  any = k.GetValue("Missing");
  EXPECT_EQ(any.type, registry::REG_NONE);
  EXPECT_EQ(any.size, 0u);
  EXPECT_EQ(any.data, nullptr);
}

TEST_F(QKRegKeyTest, ReadsGrowTheBufferAndAlwaysTerminate) {
  const char* path = "Software\\Varko\\Pelmor\\Components\\Engine";
  std::string big(10000, 'x');
  big += '\0';
  Raw(path, "Big", registry::REG_SZ, big);
  Raw(path, "Small", registry::REG_SZ, std::string_view("ab\0", 3));
  Raw(path, "Unterminated", registry::REG_SZ, "abc");
  Raw(path, "MultiUnterminated", registry::REG_MULTI_SZ, std::string_view("a\0b", 3));
  QKRegKey k("", QK_ENGINE_KEY, QK_REG_READ);

  EXPECT_STREQ(k.GetString("Small", ""), "ab");
  ASSERT_TRUE(k.ReadValue("Big"));  // larger than the buffer: read whole at once
  EXPECT_EQ(k.GetValueSize(), 10001u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.GetValueData())), big.substr(0, 10000));

  // The buffer still holds the big text: the short unterminated one must end.
  EXPECT_STREQ(k.GetString("Unterminated", ""), "abc");
  EXPECT_EQ(k.GetValueSize(), 3u);
  // A multi string needs two NULs at its end. The comparison runs over five bytes, two more than
  // were stored, to see that both were added.
  const char* multi = k.GetMultiString("MultiUnterminated", "");
  EXPECT_EQ(k.GetValueSize(), 3u);
  EXPECT_EQ(std::memcmp(multi, "a\0b\0\0", 5), 0);
}

TEST_F(QKRegKeyTest, WritesAndDeletes) {
  QKRegKey k("Writes", QK_UTILITIES_KEY, 15);
  ASSERT_TRUE(k.SetString("S", "value"));
  EXPECT_STREQ(k.GetString("S", ""), "value");
  // Five characters and the terminator, which is stored with the text.
  EXPECT_EQ(k.GetValueSize(), 6u);
  ASSERT_TRUE(k.SetString("S", ""));  // deletes
  EXPECT_FALSE(k.ReadValue("S"));
  EXPECT_EQ(k.GetStatus(), QK_REG_NOT_FOUND);

  // The literal ends in its own NUL after the written one, so the list is properly closed and five
  // bytes are stored: a, NUL, b, NUL, NUL.
  ASSERT_TRUE(k.SetMultiString("M", "a\0b\0"));
  ASSERT_TRUE(k.ReadValue("M"));
  EXPECT_EQ(k.GetValueSize(), 5u);
  EXPECT_EQ(k.GetValueType(), registry::REG_MULTI_SZ);

  ASSERT_TRUE(k.SetBinary("B", "\0\1", 2));
  EXPECT_EQ(k.GetBinary("B", nullptr, 0).size, 2u);
  QKRegValue v{registry::REG_EXPAND_SZ, 3, reinterpret_cast<const BYTE*>("%a\0")};
  ASSERT_TRUE(k.SetValue("E", v));
  EXPECT_EQ(k.GetValue("E").type, registry::REG_EXPAND_SZ);
  ASSERT_TRUE(k.WriteValue("B", registry::REG_BINARY, nullptr, 5));  // null data deletes
  EXPECT_FALSE(k.ReadValue("B"));

  EXPECT_TRUE(k.DeleteValue("E"));
  EXPECT_TRUE(k.DeleteValue("E"));  // gone already: still true
  EXPECT_TRUE(k.Flush());

  // Without a key nothing is written and the status stays.
  QKRegKey none("Nope", QK_UTILITIES_KEY, QK_REG_READ);
  ASSERT_EQ(none.GetStatus(), QK_REG_NOT_FOUND);
  EXPECT_FALSE(none.SetDword("x", 1));
  EXPECT_FALSE(none.SetString("x", "y"));
  EXPECT_FALSE(none.DeleteValue("x"));
  EXPECT_FALSE(none.DeleteAllSubkeys());
  EXPECT_EQ(none.GetStatus(), QK_REG_NOT_FOUND);
  EXPECT_EQ(none.GetDword("x", 3), 3u);
  DWORD subkeys = 0, values = 0;
  EXPECT_FALSE(none.GetCounts(&subkeys, &values));
  EXPECT_EQ(subkeys, static_cast<DWORD>(-1));
  EXPECT_EQ(values, static_cast<DWORD>(-1));
}

TEST_F(QKRegKeyTest, EnumerationRestartsAfterTheEnd) {
  QKRegKey k("Enum", QK_UTILITIES_KEY, 15);
  std::string longName(200, 'L');  // longer than the 64-byte first buffer
  // Each sub key is made and closed at once; the keys stay in the registry after the object is
  // gone.
  for (const std::string& name : {std::string("beta"), std::string("Alpha"), longName}) QKRegKey sub(name.c_str(), k, 15);
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const char* name = k.EnumSubkey();
    ASSERT_NE(name, nullptr) << i;
    seen.push_back(name);
    EXPECT_EQ(k.GetValueSize(), seen.back().size() + 1);
  }
  // Sub keys come sorted without regard to case: by plain byte order the long name in capital L
  // would stand before "beta". Values, further down, come in the order they were set.
  EXPECT_EQ(seen, (std::vector<std::string>{"Alpha", "beta", longName}));
  // The null that marks the end also resets the position, so a loop that stops at null can be
  // followed by a second full pass.
  EXPECT_EQ(k.EnumSubkey(), nullptr);
  EXPECT_EQ(k.GetStatus(), QK_REG_NOT_FOUND);
  EXPECT_STREQ(k.EnumSubkey(), "Alpha");

  ASSERT_TRUE(k.SetDword("zz", 1));
  ASSERT_TRUE(k.SetDword(std::string(300, 'v').c_str(), 2));
  ASSERT_TRUE(k.SetDword("aa", 3));
  EXPECT_STREQ(k.EnumValue(), "zz");
  EXPECT_EQ(std::string(k.EnumValue()), std::string(300, 'v'));
  EXPECT_STREQ(k.EnumValue(), "aa");
  EXPECT_EQ(k.EnumValue(), nullptr);
  EXPECT_STREQ(k.EnumValue(), "zz");

  // The longest names are counted without their terminators: 200 and 300. The largest data is 4
  // because each value is a DWORD.
  DWORD subkeys, maxSub, values, maxName, maxData;
  ASSERT_TRUE(k.QueryInfo(&subkeys, &maxSub, &values, &maxName, &maxData));
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(maxSub, 200u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxName, 300u);
  EXPECT_EQ(maxData, 4u);
}

// The qkreg program next to the tests, when it was built.
fs::path QkregBinary() {
  // The program is looked for two levels up from the test binary: for build/tests/t that is
  // build/bin/qkreg. An empty path means it was not built.
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path bin = self.parent_path().parent_path() / "bin" / "qkreg";
  return fs::exists(bin, ec) ? bin : fs::path();
}

std::string DumpWithQkreg(const fs::path& root, const char* key) {
  fs::path bin = QkregBinary();
  if (bin.empty()) return {};
  // The single quotes keep the shell from treating the backslashes of the key as escapes.
  // QK_MACHINE points the program at the same root as the test.
  std::string cmd = "QK_MACHINE='" + root.string() + "' '" + bin.string() + "' dump '" + key + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

TEST_F(QKRegKeyTest, DeleteAllSubkeysLeavesOnlyTheKey) {
  // Both identities are run because they differ in how a key with sub keys may be deleted. The
  // five leaves below make a tree up to three levels deep, so the deletion must reach the bottom
  // before the upper keys can go.
  for (auto identity : {machine::WindowsIdentity::Win95, machine::WindowsIdentity::NT}) {
    UseMember(identity);
    const char* top = "Software\\Varko\\Pelmor\\Components\\Vigilon";
    for (const char* leaf : {"\\A\\A1\\A11", "\\A\\A2", "\\B\\B1\\B11", "\\B\\B1\\B12", "\\C"}) {
      std::string path = std::string(top) + leaf;
      Raw(path.c_str(), "v", registry::REG_DWORD, std::string_view("\1\0\0\0", 4));
    }
    Raw(top, "kept", registry::REG_DWORD, std::string_view("\1\0\0\0", 4));
    QKRegKey k("", QK_VIGILON_KEY, 15);
    ASSERT_TRUE(k.DeleteAllSubkeys());
    DWORD subkeys = 0, values = 0;
    ASSERT_TRUE(k.GetCounts(&subkeys, &values));
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 1u);
    std::string dump = DumpWithQkreg(m_roots.back(), "HKLM\\Software\\Varko\\Pelmor\\Components\\Vigilon");
    // An empty dump means that qkreg was not there to run, and the comparison is skipped; the
    // counts above have already checked the result.
    if (!dump.empty()) {
      EXPECT_EQ(dump,
                "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Varko\\Pelmor\\Components\\Vigilon]\n"
                "\"kept\"=dword:00000001\n\n");
    }
  }
  // DeleteSubkey on NT refuses a key that still has sub keys.
  Raw("Software\\Varko\\Pelmor\\Components\\Vigilon\\X\\Y", "v", registry::REG_DWORD, std::string_view("\1\0\0\0", 4));
  // The loop ended with the NT identity, and this part depends on it. Deleting a key that is not
  // there counts as success, as it does for DeleteValue.
  QKRegKey k("", QK_VIGILON_KEY, 15);
  EXPECT_FALSE(k.DeleteSubkey("X"));
  EXPECT_TRUE(k.DeleteSubkey("Missing"));
}

TEST_F(QKRegKeyTest, RemoteMachine) {
  QKRegKey own("PELMOR1", "Configuration", QK_PRODUCT_KEY, QK_REG_READ);
  ASSERT_TRUE(own.IsOpen());
  EXPECT_STREQ(own.GetString("RootDirectory", ""), "C:\\Pelmor");

  // Cleared first, so that ERROR_BAD_NETPATH can have come from nothing but this open.
  qk::SetLastError(0);
  QKRegKey other("ELSEWHERE", "Configuration", QK_PRODUCT_KEY, QK_REG_READ);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(other.GetStatus(), QK_REG_ERROR);
  EXPECT_EQ(qk::GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_EQ(other.GetDword("x", 5), 5u);

  // The machine's own name is accepted in any case and with leading backslashes. Opened by machine
  // name, the current user's key is reached through HKEY_USERS and the user's name. A null machine
  // name opens the key as well.
  QKRegKey user("\\\\pelmor1", "Software\\Microsoft", QK_CURRENT_USER_KEY, QK_REG_READ);
  EXPECT_TRUE(user.IsOpen());
  EXPECT_EQ(user.GetKey().Path(), "HKEY_USERS\\user\\Software\\Microsoft");
  QKRegKey none(nullptr, "Configuration", QK_PRODUCT_KEY, QK_REG_READ);
  EXPECT_TRUE(none.IsOpen());
}

}  // namespace
