// The sharing-role questions over what the registry and the pool settings
// file hold, seeded with qkreg and a written proxyfile.txt.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CNSGUtil.h"
#include "wizard_member.h"

namespace wizardtest {
namespace {

using Text = std::optional<std::string>;

// Each test starts as member office1, then seeds the registry and proxyfile.txt before asking. The
// tests set values again between questions and expect the new answers, so the queries must read
// both sources afresh on every call.
class RoleQueries : public WizardMemberTest {
 protected:
  void SetUp() override {
    WizardMemberTest::SetUp();
    UseMember("office1");
  }
  // proxyfile.txt with the given values (nullopt: the name is absent).
  void WriteFile(const Text& connectionType, const Text& psName) {
    // The HttpPort line is there for any arguments, so two nullopt values still give a readable
    // file with content. That keeps "the name is absent" apart from "the file cannot be read",
    // which has its own test.
    std::vector<std::string> lines = {"HttpPort=8080"};
    if (connectionType) lines.push_back("Internet Connection Type=" + *connectionType);
    if (psName) lines.push_back("PSName=" + *psName);
    WriteSettings(lines);
  }
};

TEST_F(RoleQueries, NetworkTypeAndConnectionTypeDecideTheRole) {
  struct NetworkCase {
    Text value;
    bool ntt;
    // What IsModemSharing should say as long as the file names no other router. "Proxy" is true
    // here, yet together with NotProxyLAN in the file the expected answer is false.
    bool modemUnlessRouter;
  } networks[] = {
      {std::nullopt, false, true}, {"", false, true},     {"Proxy", false, true},   {"proxy", false, false},
      {"NTT", true, false},        {"ntt", false, false}, {"Cable", false, false},
  };
  struct ConnectionCase {
    Text value;
    bool otherRouter;
  } connections[] = {{std::nullopt, false}, {"NotProxyLAN", true}, {"notproxylan", false}, {"Proxy", false}};
  // Crosses 7 network values with 4 connection types, 28 combinations, to show that the NTT answer
  // depends on the registry alone, the router answer on the file alone, and the modem answer on
  // both.
  for (const auto& n : networks) {
    SeedText(kProxyServerKey, "NetworkType", n.value);
    for (const auto& c : connections) {
      WriteFile(c.value, std::nullopt);
      const std::string what = "NetworkType=" + n.value.value_or("(missing)") +
                               " Internet Connection Type=" + c.value.value_or("(missing)");
      EXPECT_EQ(CNSGUtil::IsNTTBoxPresent() != 0, n.ntt) << what;
      EXPECT_EQ(CNSGUtil::IsOtherRouterPresent() != 0, c.otherRouter) << what;
      EXPECT_EQ(CNSGUtil::IsModemSharing() != 0, n.modemUnlessRouter && !c.otherRouter) << what;
    }
  }
}

TEST_F(RoleQueries, ProviderRecordAndThisMembersPartInIt) {
  // exists follows from PSName alone, in any spelling. node also needs the name to equal this
  // computer's exactly and a non-empty ProxyFinder: OFFICE1 with the resolver's path is true,
  // office1 with the same path is false.
  struct Case {
    Text psName;
    Text proxyFinder;
    bool exists;
    bool node;
  } cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {std::nullopt, "C:\\Pelmor\\Proxy\\QKProxyResolver.exe", false, false},
      {"OFFICE1", std::nullopt, true, false},  // the provider while its resolver is not registered
      {"OFFICE1", "", true, false},
      {"OFFICE1", "C:\\Pelmor\\Proxy\\QKProxyResolver.exe", true, true},
      {"office1", "C:\\Pelmor\\Proxy\\QKProxyResolver.exe", true, false},  // exact comparison
      {"OFFICE2", "C:\\Pelmor\\Proxy\\QKProxyResolver.exe", true, false},
  };
  for (const auto& c : cases) {
    WriteFile("Proxy", c.psName);
    SeedText(kRunKey, "ProxyFinder", c.proxyFinder);
    const std::string what = "PSName=" + c.psName.value_or("(missing)") + " ProxyFinder=" +
                             c.proxyFinder.value_or("(missing)");
    // The optional is tested before it is dereferenced, so a missing value and an empty one both
    // expect false.
    EXPECT_EQ(CNSGUtil::IsProxyResolverRegistered() != 0, c.proxyFinder && !c.proxyFinder->empty()) << what;
    EXPECT_EQ(CNSGUtil::IsProxyExist() != 0, c.exists) << what;
    EXPECT_EQ(CNSGUtil::IsProxyServerNode() != 0, c.node) << what;
    // The preset shows that a file without PSName still counts as a successful read: the call
    // returns true and leaves the caller's string alone.
    std::string name = "kept";
    EXPECT_TRUE(CNSGUtil::GetProxyServerName(name)) << what;
    EXPECT_EQ(name, c.psName.value_or("kept")) << what;
  }
}

TEST_F(RoleQueries, UnreadableSettingsFileAnswersFalse) {
  WriteFile("NotProxyLAN", "OFFICE1");
  SeedText(kRunKey, "ProxyFinder", "C:\\Pelmor\\Proxy\\QKProxyResolver.exe");
  // Another holder of the file keeps it locked for every try.
  qk::sync::Clock::SetScale(2000);
  qk::foundation::CProxyDB holder(qk::foundation::PROXYDB_FILE_NAME);
  // Held until the end of the test, so all the questions below meet the lock. The file itself
  // names OFFICE1 and NotProxyLAN, so a false answer can come only from failing to read it.
  qk::foundation::QKWithAdminData held(holder, qk::TRUE, 0, 0);
  EXPECT_FALSE(CNSGUtil::IsProxyExist());
  EXPECT_FALSE(CNSGUtil::IsOtherRouterPresent());
  EXPECT_FALSE(CNSGUtil::IsProxyServerNode());
  EXPECT_TRUE(CNSGUtil::IsModemSharing());  // without the file, NetworkType alone decides
  std::string name = "kept";
  EXPECT_FALSE(CNSGUtil::GetProxyServerName(name));
  EXPECT_EQ(name, "kept");
}

TEST_F(RoleQueries, SystemNameAddressAndSettingsPath) {
  std::string name, address = "old";
  EXPECT_TRUE(CNSGUtil::GetSystemName(name));
  EXPECT_EQ(name, "OFFICE1");
  EXPECT_TRUE(CNSGUtil::GetLocalHostAddress(address));
  EXPECT_EQ(address, "192.168.77.5");

  std::string path;
  EXPECT_TRUE(CNSGUtil::GetDbFile(path));
  // The path is the name of the sub key below PelmorDrives followed by ":\varko
  // system\proxyfile.txt", here P.
  EXPECT_EQ(path, "P:\\varko system\\proxyfile.txt");
  // The whole name of the first sub key, whatever it is.
  ASSERT_EQ(Qkreg("delete HKLM\\Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives\\P"), 0);
  // Setting a value creates the key QR; the value x plays no part. P was deleted first, so QR is
  // now the first sub key.
  ASSERT_EQ(Qkreg("set HKLM\\Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives\\QR x sz 1"), 0);
  EXPECT_TRUE(CNSGUtil::GetDbFile(path));
  EXPECT_EQ(path, "QR:\\varko system\\proxyfile.txt");
  ASSERT_EQ(Qkreg("delete HKLM\\Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives\\QR"), 0);
  EXPECT_FALSE(CNSGUtil::GetDbFile(path));
  // A failure empties the result, which held the QR path from the call before. GetProxyServerName,
  // by contrast, leaves its argument as it was.
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace wizardtest
