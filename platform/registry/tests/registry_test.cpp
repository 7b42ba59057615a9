/*
 * Checks registry behaviour from outside, mostly through Key handles, against exact bytes and
 * Win32 error numbers. Before each fixture test SetUp makes a new temporary member current, and
 * tests that need other settings call UseMember again and open their keys afterwards. Helpers turn
 * enumerations into vectors, so order is compared as well as content. Two tests go past the
 * handles: one edits a copy of the SQLite file to imitate a host restart, the other relaunches
 * this binary so that two processes write to one registry.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace qk;
using namespace qk::registry;

namespace {

// A fresh member in a temporary folder, made current for the test.
class RegistryTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so keys written by one test are not there for
  // the next.
  void SetUp() override { UseMember(machine::MachineSettings{}); }

  // The folder goes into m_members before the machine is set up in it, so it outlives this call.
  // Members used earlier in the same test keep their folders, which lets a test look back at the
  // registry it switched away from.
  fs::path UseMember(const machine::MachineSettings& s) {
    const fs::path& root = m_members.emplace_back("qkreg-test").Path();
    testkit::UseFreshMachine(root, s);
    return root;
  }

  static Key Hklm() { return Key::OpenRoot(Root::LocalMachine); }

  // Create also opens a key that exists, so this serves to reopen keys as well. A failure is
  // recorded but does not stop the test; the caller then gets whatever handle Create left.
  static Key Make(std::string_view path) {
    Key k;
    EXPECT_EQ(Hklm().Create(path, k), 0u) << path;
    return k;
  }

  // The loop ends at the first nonzero result, so an error looks the same as the end of the list.
  // Names stay in enumeration order.
  static std::vector<std::string> SubKeys(const Key& k) {
    std::vector<std::string> names;
    std::string name;
    for (DWORD i = 0; k.EnumKey(i, name) == 0; ++i) names.push_back(name);
    return names;
  }

  // The unnamed default value shows up as an empty string in the result.
  static std::vector<std::string> ValueNames(const Key& k) {
    std::vector<std::string> names;
    Value v;
    for (DWORD i = 0; k.EnumValue(i, v) == 0; ++i) names.push_back(v.name);
    return names;
  }

  // Drops the last byte, which is taken to be the stored NUL: the bytes a, b, 0 give "ab". A lone
  // NUL gives "", so an empty string stays distinct from "<missing>". The value type is not
  // checked.
  static std::string Text(const Key& k, std::string_view name) {
    Value v;
    if (k.GetValue(name, v) != 0 || v.data.empty()) return "<missing>";
    return std::string(v.data.begin(), v.data.end() - 1);
  }

  // A deque does not move its elements when one is added at the end, so a reference to an earlier
  // member's path survives another UseMember; a vector could leave it dangling.
  std::deque<testkit::TempDir> m_members;  // each folder is a member's root
};

TEST_F(RegistryTest, NewMemberIsSeeded) {
  Key config;
  ASSERT_EQ(Hklm().Open("Software\\Varko\\Pelmor\\Configuration", config), 0u);
  Value v;
  ASSERT_EQ(config.GetValue("RootDirectory", v), 0u);
  EXPECT_EQ(v.type, REG_SZ);
  // The explicit length 10 counts nine characters and the NUL. Without it the string would end at
  // the NUL and the stored terminator would go unchecked.
  EXPECT_EQ(std::string(v.data.begin(), v.data.end()), std::string("C:\\Pelmor\0", 10));

  Key utilities;
  ASSERT_EQ(config.Open("Utilities", utilities), 0u);
  EXPECT_EQ(Text(utilities, "ProgramLocation"), "C:\\Pelmor");

  Key drives;
  ASSERT_EQ(Hklm().Open("Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives", drives), 0u);
  EXPECT_EQ(SubKeys(drives), std::vector<std::string>{"P"});

  Key events;
  ASSERT_EQ(Hklm().Open("Software\\Varko\\Pelmor\\Components\\EventLogging", events), 0u);
  EXPECT_EQ(Text(events, "FileName"), std::string(kSeedEventLogFile));

  Key shell, content;
  Key hkcu = Key::OpenRoot(Root::CurrentUser);
  ASSERT_EQ(hkcu.Open("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", shell), 0u);
  // Pins the Windows form of the path, with a drive letter, and leaves the rest of it open.
  EXPECT_EQ(Text(shell, "Cache").substr(0, 3), "C:\\");
  ASSERT_EQ(hkcu.Open("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Content", content),
            0u);
  ASSERT_EQ(content.GetValue("CacheLimit", v), 0u);
  EXPECT_EQ(v.type, REG_DWORD);
  EXPECT_EQ(v.data.size(), 4u);

  // HKEY_CURRENT_USER is the logon user's hive under HKEY_USERS.
  Key viaUsers;
  EXPECT_EQ(Key::OpenRoot(Root::Users).Open("user\\Software\\Microsoft", viaUsers), 0u);
}

TEST_F(RegistryTest, PooledLetterFollowsTheDriveMap) {
  machine::MachineSettings s;
  // C is mapped as well but is not the pooled letter, so it must not appear among the sub keys.
  s.drives = {{'C', "drives/C"}, {'Q', "drives/Q"}};
  s.pooledDrive = 'Q';
  UseMember(s);
  Key drives;
  ASSERT_EQ(Hklm().Open("Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives", drives), 0u);
  EXPECT_EQ(SubKeys(drives), std::vector<std::string>{"Q"});
}

TEST_F(RegistryTest, QueryProbesTheSizeAndReports234WhenTooSmall) {
  Key k = Make("Software\\Probe");
  const std::vector<BYTE> data = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(k.SetValue("Blob", REG_BINARY, data), 0u);

  // The size is the buffer's capacity on the way in and the value's length on the way out. The odd
  // starting type shows that the call really writes it.
  DWORD type = 99, size = 0;
  EXPECT_EQ(k.QueryValue("Blob", &type, {}, &size), 0u);  // no buffer: the size
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 7u);

  std::vector<BYTE> small(3, 0xEE);
  // Three bytes of room for seven: the call must fail yet still report 7, so the caller can
  // allocate and try again.
  size = 3;
  EXPECT_EQ(k.QueryValue("Blob", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  // The 0xEE filling is intact, so a buffer that is too small gets no partial data.
  EXPECT_EQ(small, std::vector<BYTE>(3, 0xEE));

  std::vector<BYTE> exact(7);
  // size still holds the 7 reported by the failed call, which is now the right capacity.
  EXPECT_EQ(k.QueryValue("Blob", &type, exact, &size), 0u);
  EXPECT_EQ(exact, data);

  // An empty value still has a buffer to land in.
  ASSERT_EQ(k.SetValue("Empty", REG_NONE, {}), 0u);
  // Capacity 1 goes in and length 0 comes out, so success with no data differs from a missing
  // value.
  BYTE one[1];
  size = 1;
  EXPECT_EQ(k.QueryValue("Empty", &type, one, &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(type, REG_NONE);
}

TEST_F(RegistryTest, MissingKeysAndValuesGive2) {
  Key k, missing;
  EXPECT_EQ(Hklm().Open("Software\\Nowhere\\Deeper", missing), ERROR_FILE_NOT_FOUND);
  // A failed open leaves the handle empty, which its bool conversion shows.
  EXPECT_FALSE(missing);
  k = Make("Software\\Here");
  DWORD size = 0;
  EXPECT_EQ(k.QueryValue("absent", nullptr, {}, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k.DeleteValue("absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k.DeleteKey("absent"), ERROR_FILE_NOT_FOUND);
  // A handle that was never opened reports an error of its own, not "file not found".
  Key closed;
  EXPECT_EQ(closed.SetDword("x", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ClassesRootIsTheMachinesClassesKey) {
  // Written through one root and read through the other, so both must lead to the same stored key
  // and not to a copy.
  Key viaClasses, viaMachine;
  ASSERT_EQ(Key::OpenRoot(Root::ClassesRoot).Create("CLSID\\{00000001-0000-0000-C000-000000000046}", viaClasses), 0u);
  ASSERT_EQ(viaClasses.SetString("", "written through HKCR"), 0u);
  ASSERT_EQ(Hklm().Open("SOFTWARE\\Classes\\CLSID\\{00000001-0000-0000-C000-000000000046}", viaMachine), 0u);
  Value v;
  ASSERT_EQ(viaMachine.GetValue("", v), 0u);
  // SetString stores the terminating NUL as part of the data, hence the extra character.
  EXPECT_EQ(std::string(v.data.begin(), v.data.end()), std::string("written through HKCR") + '\0');

  // Deleting through the machine path removes it from the classes root too.
  ASSERT_EQ(Hklm().DeleteTree("Software\\Classes\\CLSID"), 0u);
  Key gone;
  EXPECT_EQ(Key::OpenRoot(Root::ClassesRoot).Open("CLSID", gone), 2u);
  // The classes root itself stays, under either name.
  EXPECT_EQ(Key::OpenRoot(Root::ClassesRoot).DeleteKey(""), 5u);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  Key k = Make("Software\\MixedCase\\Inner");
  Key same;
  DWORD disposition = 0;
  // The path differs from the first one only in case, so no second key may appear. Path then gives
  // the spelling used at creation, not the one used to open.
  ASSERT_EQ(Hklm().Create("SOFTWARE\\mixedcase\\INNER", same, 0, KEY_ALL_ACCESS, &disposition), 0u);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(same.Path(), "HKEY_LOCAL_MACHINE\\Software\\MixedCase\\Inner");

  ASSERT_EQ(k.SetString("ValueName", "first"), 0u);
  ASSERT_EQ(same.SetString("VALUENAME", "second"), 0u);
  // Writing under another spelling replaces the data but keeps the name as first written.
  EXPECT_EQ(ValueNames(k), std::vector<std::string>{"ValueName"});
  EXPECT_EQ(Text(k, "valuename"), "second");

  // Letters of the ANSI code page beyond ASCII fold as well.
  Key accented = Make("Software\\\xE9t\xE9");  // été
  // In the ANSI code page 0xE9 is the lower-case form of 0xC9, so the two paths name one key. A
  // fold limited to ASCII would miss this.
  Key upper;
  EXPECT_EQ(Hklm().Open("Software\\\xC9T\xC9", upper), 0u);
}

TEST_F(RegistryTest, PathForms) {
  // One backslash at either end is tolerated, an empty name in the middle is an error, and an
  // empty path opens the key itself.
  struct Case {
    const char* path;
    DWORD expected;
  } cases[] = {
      {"\\Software\\Varko\\Pelmor\\Configuration", 0},
      {"Software\\Varko\\Pelmor\\Configuration\\", 0},
      {"Software\\\\Varko", ERROR_INVALID_PARAMETER},
      {"", 0},
  };
  for (const auto& c : cases) {
    Key k;
    EXPECT_EQ(Hklm().Open(c.path, k), c.expected) << c.path;
    EXPECT_EQ(static_cast<bool>(k), c.expected == 0) << c.path;
  }
  Key created;
  ASSERT_EQ(Hklm().Create("\\Software\\Lead", created), 0u);
  // The leading backslash is dropped and does not show up in the stored path.
  EXPECT_EQ(created.Path(), "HKEY_LOCAL_MACHINE\\Software\\Lead");
  // A single name of 256 characters must be refused, not cut short.
  EXPECT_EQ(Hklm().Create(std::string("Software\\") + std::string(256, 'x'), created), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, CreateReportsItsDisposition) {
  Key k;
  DWORD d = 0;
  // The disposition describes the last key of the path, whatever had to be made on the way to it.
  ASSERT_EQ(Hklm().Create("Software\\Disp\\A\\B", k, 0, KEY_ALL_ACCESS, &d), 0u);
  EXPECT_EQ(d, REG_CREATED_NEW_KEY);
  ASSERT_EQ(Hklm().Create("Software\\Disp\\A\\B", k, 0, KEY_ALL_ACCESS, &d), 0u);
  EXPECT_EQ(d, REG_OPENED_EXISTING_KEY);
  // The intermediate key came with the first create.
  ASSERT_EQ(Hklm().Create("Software\\Disp\\A", k, 0, KEY_ALL_ACCESS, &d), 0u);
  EXPECT_EQ(d, REG_OPENED_EXISTING_KEY);
}

TEST_F(RegistryTest, EnumerationOrder) {
  Key k = Make("Software\\Order");
  // Folding to upper case puts '_' (0x5F) after 'Z' (0x5A); folding to lower case would put it
  // before 'a' (0x61). The list therefore tells the two apart.
  for (const char* name : {"beta", "Alpha", "_under", "gamma", "ALPHA2", "Zeta"}) {
    Key sub;
    ASSERT_EQ(k.Create(name, sub), 0u);
  }
  // By name without regard to case (upper-case order puts '_' after letters).
  EXPECT_EQ(SubKeys(k), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma", "Zeta", "_under"}));

  // Values, unlike sub keys, come back in the order they were first set, and the unnamed one gets
  // no special place.
  for (const char* name : {"zulu", "Alpha", "mike", "", "bravo"}) ASSERT_EQ(k.SetDword(name, 1), 0u);
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"zulu", "Alpha", "mike", "", "bravo"}));
  ASSERT_EQ(k.SetString("ALPHA", "rewritten"), 0u);  // keeps its place
  ASSERT_EQ(k.DeleteValue("zulu"), 0u);
  ASSERT_EQ(k.SetDword("Zulu", 2), 0u);  // a new value goes last
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"Alpha", "mike", "", "bravo", "Zulu"}));
}

TEST_F(RegistryTest, EnumerationReports234And259) {
  Key k = Make("Software\\EnumEdges");
  Key sub;
  ASSERT_EQ(k.Create("Sixchr", sub), 0u);
  ASSERT_EQ(k.SetValue("ValName", REG_BINARY, std::vector<BYTE>(10, 7)), 0u);

  // Exactly "Sixchr" plus its NUL, so a span of 6 is one short and a span of 7 fits.
  char name[7];
  DWORD length = 0;
  EXPECT_EQ(k.EnumKey(0, std::span<char>(name, 6), &length), ERROR_MORE_DATA);  // no room for the NUL
  EXPECT_EQ(k.EnumKey(0, std::span<char>(name, 7), &length), 0u);
  // The length reported on success leaves out the NUL.
  EXPECT_EQ(length, 6u);
  EXPECT_STREQ(name, "Sixchr");
  EXPECT_EQ(k.EnumKey(1, std::span<char>(name, 7), &length), ERROR_NO_MORE_ITEMS);

  char vname[8];
  DWORD type = 0, size = 0;
  // "ValName" needs 8 bytes with its NUL. The data buffer is left out in these two calls, so only
  // the room for the name decides the result.
  EXPECT_EQ(k.EnumValue(0, std::span<char>(vname, 7), &length, &type, {}, &size), ERROR_MORE_DATA);
  EXPECT_EQ(k.EnumValue(0, std::span<char>(vname, 8), &length, &type, {}, &size), 0u);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, REG_BINARY);
  std::vector<BYTE> small(4);
  // Now the name fits but the data does not; the full size of 10 is still reported.
  EXPECT_EQ(k.EnumValue(0, std::span<char>(vname, 8), &length, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(k.EnumValue(1, std::span<char>(vname, 8), &length, &type, {}, &size), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, QueryInfoGivesCountsAndLongest) {
  Key k = Make("Software\\Info");
  Key sub;
  ASSERT_EQ(k.Create("a", sub), 0u);
  ASSERT_EQ(k.Create("longest", sub), 0u);
  ASSERT_EQ(k.SetString("n", "0123456789"), 0u);
  ASSERT_EQ(k.SetDword("longername", 5), 0u);
  KeyInfo info;
  ASSERT_EQ(k.QueryInfo(info), 0u);
  // Expected figures: "longest" has 7 characters, "longername" has 10, and the longest data is the
  // ten-digit string with its NUL, 11 bytes against 4 for the DWORD.
  EXPECT_EQ(info.subKeys, 2u);
  EXPECT_EQ(info.maxSubKeyLen, 7u);
  EXPECT_EQ(info.values, 2u);
  EXPECT_EQ(info.maxValueNameLen, 10u);
  EXPECT_EQ(info.maxValueLen, 11u);
  // sub was reused and now refers to "longest", which is empty. The fields are unsigned, so a sum
  // of zero is a short way to check them together.
  ASSERT_EQ(sub.QueryInfo(info), 0u);
  EXPECT_EQ(info.subKeys + info.values + info.maxSubKeyLen + info.maxValueLen, 0u);
}

// With the Win95 identity DeleteKey takes the whole tree below the key; with NT it refuses while
// sub keys exist.
TEST_F(RegistryTest, DeleteKeyDependsOnTheIdentity) {
  struct Case {
    machine::WindowsIdentity identity;
    DWORD expected;
    bool treeRemains;
  } cases[] = {
      {machine::WindowsIdentity::Win95, 0, false},
      {machine::WindowsIdentity::NT, ERROR_ACCESS_DENIED, true},
  };
  for (const auto& c : cases) {
    machine::MachineSettings s;
    s.identity = c.identity;
    UseMember(s);
    Key top = Make("Software\\Tree");
    // Mid is created on the way, so Tree has a sub key and the identities can differ.
    Key leaf = Make("Software\\Tree\\Mid\\Leaf");
    ASSERT_EQ(leaf.SetDword("v", 1), 0u);
    Key software;
    ASSERT_EQ(Hklm().Open("Software", software), 0u);
    EXPECT_EQ(software.DeleteKey("Tree"), c.expected);
    Key probe;
    EXPECT_EQ(Hklm().Open("Software\\Tree\\Mid\\Leaf", probe) == 0, c.treeRemains);
    // A key without sub keys goes on both.
    EXPECT_EQ(software.DeleteKey("Tree\\Mid\\Leaf"), c.treeRemains ? 0u : DWORD(ERROR_FILE_NOT_FOUND));
    // A deleted key's handle is dead, also when a key of that name comes back.
    if (!c.treeRemains) {
      EXPECT_EQ(leaf.SetDword("v", 2), ERROR_KEY_DELETED);
      // The new key has the same path but is another key, so the old handle must not attach itself
      // to it by name.
      Key again = Make("Software\\Tree\\Mid\\Leaf");
      EXPECT_EQ(leaf.SetDword("v", 2), ERROR_KEY_DELETED);
    }
    DWORD size = 0;
    // Reached under both identities: on NT the tree survived, but the leaf has since been deleted
    // directly.
    EXPECT_EQ(leaf.QueryValue("v", nullptr, {}, &size), ERROR_KEY_DELETED);
  }
  // Roots and the user's hive stay.
  EXPECT_EQ(Key::OpenRoot(Root::Users).DeleteTree("user"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, VolatileKeys) {
  Key vol;
  DWORD d = 0;
  ASSERT_EQ(Hklm().Create("Software\\Vol", vol, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, &d), 0u);
  Key child;
  // A lasting key under a volatile one would lose its parent at the next boot, so the create is
  // refused.
  EXPECT_EQ(vol.Create("Plain", child), ERROR_CHILD_MUST_BE_VOLATILE);
  EXPECT_EQ(vol.Create("AlsoVolatile", child, REG_OPTION_VOLATILE), 0u);
  ASSERT_EQ(child.SetDword("x", 1), 0u);
  Key stays = Make("Software\\Stays");

  // The same registry after the host restarted: the volatile keys are gone.
  const fs::path& before = m_members.back().Path();
  // Flushes before the test opens the database through a connection of its own.
  ASSERT_EQ(vol.Flush(), 0u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((before / "registry.db").c_str(), &db), SQLITE_OK);
  // The copy rebuilds the name indexes; ASCII folding is enough for these names.
  sqlite3_create_collation(db, "QKNOCASE", SQLITE_UTF8, nullptr, [](void*, int la, const void* a, int lb, const void* b) {
    // Compares the common length first and lets the shorter name sort first on a tie: "Vol"
    // against "Volume" gives 3 - 6 = -3.
    int n = la < lb ? la : lb;
    int c = strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b), static_cast<size_t>(n));
    return c ? c : la - lb;
  });
  fs::path after = UseMember(machine::MachineSettings{});
  // VACUUM INTO fails when its target already holds data, so the new member's own database has to
  // go first.
  fs::remove(after / "registry.db");
  // Volatile rows carry the id of the boot that made them. Giving them another id makes them look
  // left over from before a restart, while lasting rows are copied unchanged.
  std::string sql = "UPDATE keys SET boot='an earlier boot' WHERE volatile=1; VACUUM INTO '" +
                    (after / "registry.db").string() + "';";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  // The copy is in place only now, so the folder is made current again before keys are opened.
  machine::Machine::Use(after);
  Key probe;
  EXPECT_EQ(Hklm().Open("Software\\Vol", probe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Hklm().Open("Software\\Stays", probe), 0u);
}

TEST_F(RegistryTest, ConnectByMachineName) {
  Key remote;
  // An empty name means this machine; its own name is accepted in any case, with or without the
  // leading backslashes.
  for (const char* name : {"", "PELMOR1", "pelmor1", "\\\\PELMOR1"}) {
    EXPECT_EQ(ConnectRegistry(name, Root::LocalMachine, remote), 0u) << name;
    Key config;
    EXPECT_EQ(remote.Open("Software\\Varko\\Pelmor\\Configuration", config), 0u) << name;
  }
  EXPECT_EQ(ConnectRegistry("OTHERBOX", Root::LocalMachine, remote), ERROR_BAD_NETPATH);
  // remote was open from the loop above, so this shows that a failed connect also clears the
  // handle it was given.
  EXPECT_FALSE(remote);
  EXPECT_EQ(ConnectRegistry("\\\\PELMOR2", Root::LocalMachine, remote), ERROR_BAD_NETPATH);
}

TEST_F(RegistryTest, TransactionIsAllOrNothing) {
  Key k = Make("Software\\Batch");
  {
    // The inner scope matters: destroying the Transaction without Commit is what undoes both
    // writes. The key k was made before it and stays.
    Transaction tx;
    ASSERT_EQ(tx.Status(), 0u);
    ASSERT_EQ(k.SetDword("one", 1), 0u);
    Key sub;
    ASSERT_EQ(k.Create("Sub", sub), 0u);
  }  // no commit
  EXPECT_TRUE(ValueNames(k).empty());
  EXPECT_TRUE(SubKeys(k).empty());
  {
    Transaction tx;
    ASSERT_EQ(k.SetDword("one", 1), 0u);
    // A failing call inside the batch leaves the rest of it alone.
    Key vol, child;
    ASSERT_EQ(k.Create("V", vol, REG_OPTION_VOLATILE), 0u);
    // Inside a Transaction, Store::Write wraps a call in its own savepoint, so the error undoes
    // that call alone and Commit still keeps "one" and "V".
    EXPECT_EQ(vol.Create("P\\Q", child), ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(tx.Commit(), 0u);
  }
  EXPECT_EQ(ValueNames(k), std::vector<std::string>{"one"});
  EXPECT_EQ(SubKeys(k), std::vector<std::string>{"V"});
}

TEST_F(RegistryTest, ThreadsWritingTogetherLoseNothing) {
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([t] {
      // Both threads race to create this key; the later one opens it. Each has its own handle.
      Key k;
      ASSERT_EQ(Key::OpenRoot(Root::LocalMachine).Create("Software\\Threads", k), 0u);
      // The thread number is part of the name, t0_0 to t1_199, so writes never replace each other
      // and a lost one lowers the count. A failed ASSERT here leaves only this thread's lambda.
      for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(k.SetDword("t" + std::to_string(t) + "_" + std::to_string(i), i), 0u);
    });
  for (auto& th : threads) th.join();
  Key k = Make("Software\\Threads");
  KeyInfo info;
  ASSERT_EQ(k.QueryInfo(info), 0u);
  EXPECT_EQ(info.values, 2u * kPerThread);
}

// Started as a separate process by the test below.
TEST(RegistryChild, Writer) {
  // In an ordinary run of the whole binary the variable is unset and nothing is written.
  const char* prefix = std::getenv("QK_REG_TEST_WRITER");
  if (!prefix) GTEST_SKIP() << "runs only as a child process";
  // No fixture here, because SetUp would make a new member current. The parent passes its own
  // machine in QK_MACHINE instead.
  Key k;
  ASSERT_EQ(Key::OpenRoot(Root::LocalMachine).Create("Software\\Parallel", k), 0u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(k.SetDword(std::string(prefix) + std::to_string(i), i), 0u);
}

TEST_F(RegistryTest, ProcessesWritingTogetherLoseNothing) {
  std::vector<pid_t> children;
  for (const char* prefix : {"first_", "second_"}) {
    std::vector<std::string> env;
    // An inherited QK_MACHINE is left out, so the environment holds just the one added below and
    // the child cannot pick up another machine.
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("QK_MACHINE=", 0) != 0) env.push_back(*e);
    env.push_back("QK_MACHINE=" + m_members.back().Path().string());
    env.push_back(std::string("QK_REG_TEST_WRITER=") + prefix);
    // The pointers are taken once env is complete; adding strings later could move the ones
    // already pointed at. posix_spawn needs the closing null.
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    // Linux keeps a link to the running binary here, so the child runs the same build whatever the
    // working directory.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=RegistryChild.Writer";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Silences the child's standard output, so its gtest report does not mix with this one.
    // Standard error stays visible.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(rc, 0);
    children.push_back(pid);
  }
  // Waiting starts after both children are running; waiting inside the first loop would make them
  // write one after the other.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // gtest exits with nonzero when a test fails, but a skipped test also gives 0, so the names
    // counted below are the proof that both children wrote.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Key k;
  ASSERT_EQ(Hklm().Open("Software\\Parallel", k), 0u);
  std::set<std::string> names;
  for (auto& n : ValueNames(k)) names.insert(n);
  EXPECT_EQ(names.size(), 400u);
  EXPECT_TRUE(names.count("first_199") && names.count("second_0"));
}

}  // namespace
