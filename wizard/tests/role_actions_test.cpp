// The role changes: the user's folder flag in both its homes, registering
// and running the resolver, per-user profiles, restarting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "CNSGUtil.h"
#include "platform/process/session.h"
#include "wizard_member.h"

namespace fs = std::filesystem;

namespace wizardtest {
namespace {

using Text = std::optional<std::string>;
using Dword = std::optional<qk::DWORD>;

class RoleActions : public WizardMemberTest {
 protected:
  void SetUp() override {
    WizardMemberTest::SetUp();
    UseMember("office1");
  }
};

// Each case sets up both homes, reads the flag once and checks both again. A valid file entry
// leaves a differing DWORD alone; in the other cases the registry decides and the result is
// written back as 1 or 0, so a DWORD of 5 ends as 1.
TEST_F(RoleActions, FolderFlagComesFromTheFileOrTheRegistryWhichThenAgree) {
  struct Case {
    const char* name;
    Text inFile;
    bool keyExists;
    Dword inRegistry;
    qk::BOOL flag;
    Text fileAfter;
    Dword registryAfter;
  } cases[] = {
      {"file TRUE wins untouched", "TRUE", true, 0u, 1, "TRUE", 0u},
      {"file FALSE wins untouched", "FALSE", true, 1u, 0, "FALSE", 1u},
      {"no entry: the DWORD decides", std::nullopt, true, 5u, 1, "TRUE", 1u},
      {"no entry, no DWORD", std::nullopt, true, std::nullopt, 0, "FALSE", 0u},
      {"other case lets the registry decide", "true", true, 0u, 0, "FALSE", 0u},
      {"other text lets the registry decide", "yes", true, 3u, 1, "TRUE", 1u},
      {"no product key: only the file", std::nullopt, false, std::nullopt, 0, "FALSE", std::nullopt},
  };
  const std::string name = "Anna,OEFoldersOnPelmor";
  for (const auto& c : cases) {
    // Starts each case without the key, so no value of the case before can decide.
    Qkreg(std::string("delete ") + kProxyServerKey);
    if (c.keyExists) {
      // The marker value creates the key without the flag, which keeps "key there, no DWORD" apart
      // from "no key".
      ASSERT_EQ(Qkreg(std::string("set ") + kProxyServerKey + " Marker sz x"), 0);
    }
    if (c.inRegistry) {
      ASSERT_EQ(Qkreg(std::string("set ") + kProxyServerKey + " " + name + " dword " + std::to_string(*c.inRegistry)),
                0);
    }
    // The unrelated entry means the settings file has content even when the flag is missing from
    // it.
    WriteSettings(c.inFile ? std::vector<std::string>{"PSName=X", name + "=" + *c.inFile}
                           : std::vector<std::string>{"PSName=X"});
    EXPECT_EQ(CNSGUtil::GetOEFolderFlag(), c.flag) << c.name;
    EXPECT_EQ(Setting(name), c.fileAfter) << c.name;
    EXPECT_EQ(RegDword(kProxyServerKey, name.c_str()), c.registryAfter) << c.name;
    // Reading the flag must not create a missing product key.
    EXPECT_EQ(KeyExists(kProxyServerKey), c.keyExists) << c.name;
  }
}

TEST_F(RoleActions, FolderFlagWithoutALogonUser) {
  Settings s;
  s.user = "";
  UseMember("nobody", s);
  ASSERT_EQ(Qkreg(std::string("set ") + kProxyServerKey + " Marker sz x"), 0);
  // The 7 goes into the DWORD as it is but into the file as "TRUE"; the read below takes the file
  // and so gives 1.
  CNSGUtil::SetOEFolderFlag(7);
  EXPECT_EQ(Setting("Default,Unknown,OEFoldersOnPelmor"), "TRUE");
  EXPECT_EQ(RegDword(kProxyServerKey, "Default,Unknown,OEFoldersOnPelmor"), 7u);
  EXPECT_EQ(CNSGUtil::GetOEFolderFlag(), 1);
}

// A root without a blank is registered bare; one with a blank gets quotes, as the command line
// would otherwise break at "C:\Program". Each case also takes the registration away again, and
// removing it twice still counts as success.
TEST_F(RoleActions, ResolverRegistrationQuotesAPathWithABlank) {
  struct Case {
    const char* root;
    const char* command;
  } cases[] = {
      {"C:\\Pelmor", "C:\\Pelmor\\Proxy\\QKProxyResolver.exe"},
      {"C:\\Program Files\\Pelmor", "\"C:\\Program Files\\Pelmor\\Proxy\\QKProxyResolver.exe\""},
  };
  for (const auto& c : cases) {
    SeedText("HKLM\\Software\\Varko\\Pelmor\\Configuration", "RootDirectory", c.root);
    CNSGUtil::RegisterProxyResolver();
    EXPECT_EQ(RegText(kRunKey, "ProxyFinder"), c.command);
    EXPECT_TRUE(CNSGUtil::IsProxyResolverRegistered());
    EXPECT_TRUE(CNSGUtil::UnRegisterProxyResolver());
    EXPECT_EQ(RegText(kRunKey, "ProxyFinder"), std::nullopt);
    EXPECT_FALSE(CNSGUtil::IsProxyResolverRegistered());
    EXPECT_TRUE(CNSGUtil::UnRegisterProxyResolver());  // already gone
  }
}

TEST_F(RoleActions, PerUserProfilesAreADwordOtherThanZero) {
  const char* logon = "HKLM\\Network\\logon";
  EXPECT_FALSE(CNSGUtil::CheckWindowsUserSettings());  // missing
  // A DWORD of zero and a text "1" both count as off, so the type matters as well as the value.
  for (const char* seed : {"dword 0", "sz 1"}) {
    ASSERT_EQ(Qkreg(std::string("set ") + logon + " UserProfiles " + seed), 0);
    EXPECT_FALSE(CNSGUtil::CheckWindowsUserSettings()) << seed;
  }
  ASSERT_EQ(Qkreg(std::string("set ") + logon + " UserProfiles dword 9"), 0);
  EXPECT_TRUE(CNSGUtil::CheckWindowsUserSettings());
  // With the key gone, switching profiles on has to create it again and write 1.
  ASSERT_EQ(Qkreg(std::string("delete ") + logon), 0);
  EXPECT_TRUE(CNSGUtil::SetWindowsUserSettingsPrivate());
  EXPECT_EQ(RegDword(logon, "UserProfiles"), 1u);
  EXPECT_TRUE(CNSGUtil::CheckWindowsUserSettings());
}

TEST_F(RoleActions, RebootAsksForARestartAndTracesARefusal) {
  const std::string program = qk::process::ProgramWindowsName();
  // Sets the point from which TraceSince reads, so the count covers this call alone.
  Mark();
  CNSGUtil::Reboot();
  EXPECT_NE(HostFile(qk::process::SessionLogPath()).find("program=" + program + " flags=0x00000002\n"),
            std::string::npos);
  EXPECT_EQ(Count(TraceSince(), "System shutdown attempt failed\n"), 0);

  Settings refusing;
  refusing.extra = {{"RefuseExitWindows", "1"}};
  UseMember("refusing", refusing);
  // A fresh mark, so exactly one message has to come from the refused restart; the session log
  // records that attempt too, with its failure.
  Mark();
  CNSGUtil::Reboot();
  EXPECT_NE(HostFile(qk::process::SessionLogPath()).find("flags=0x00000002 failed=5\n"), std::string::npos);
  EXPECT_EQ(Count(TraceSince(), "System shutdown attempt failed\n"), 1);
}

// StartProxyResolver run by a probe copied into a folder of its own, so the
// process layer finds a resolver there or nowhere.
class ResolverStart : public RoleActions {
 protected:
  void SetUp() override {
    RoleActions::SetUp();
    // Holds just the probe at first, so a test that does not call InstallResolver finds no
    // resolver there.
    m_host = Dir() / "host";
    fs::create_directories(m_host);
    // The link leads to the running test program; the probe and the dummy resolver are expected in
    // the same folder.
    const fs::path tests = fs::read_symlink("/proc/self/exe").parent_path();
    fs::copy_file(tests / "nsgwizard_start_probe", m_host / "nsgwizard_start_probe");
    m_dummy = tests / "nsgwizard_dummy_resolver";
    const char* old = std::getenv("QK_BIN_DIR");
    // Stays empty when the variable was not set, so TearDown can tell unsetting it from restoring
    // a value.
    if (old) m_oldBinDir = old;
    ::setenv("QK_BIN_DIR", m_host.c_str(), 1);
  }
  void TearDown() override {
    if (m_oldBinDir)
      ::setenv("QK_BIN_DIR", m_oldBinDir->c_str(), 1);
    else
      ::unsetenv("QK_BIN_DIR");
    RoleActions::TearDown();
  }
  // Puts the dummy under the resolver's name and tells it how to exit and how long to sleep.
  // Overwriting lets one test install it repeatedly.
  void InstallResolver(int exitCode, int sleepMs) {
    fs::copy_file(m_dummy, m_host / "QKProxyResolver", fs::copy_options::overwrite_existing);
    std::ofstream(qk::machine::Machine::Current().Root() / "resolver.ini") << exitCode << " " << sleepMs;
  }
  struct Outcome {
    int probe = -1;
    std::string trace, log;
  };
  // Runs the probe to its end and collects its exit code, trace and the resolver's log. The probe
  // code stays -1 if the probe could not be started.
  Outcome Start() {
    const fs::path trace = Dir() / ("probe" + std::to_string(++m_runs) + ".trc");
    const fs::path log = qk::machine::Machine::Current().Root() / "resolver.log";
    // The dummy appends to its log, so an old one would mix runs; the trace gets a numbered file
    // for each run instead.
    fs::remove(log);
    Outcome out;
    auto p = qk::process::StartProcess(nullptr, ("nsgwizard_start_probe " + trace.string()).c_str());
    if (!p) return out;
    p->Wait(qk::INFINITE);
    out.probe = static_cast<int>(p->ExitCode());
    out.trace = HostFile(trace);
    out.log = HostFile(log);
    return out;
  }

  fs::path m_host, m_dummy;
  std::optional<std::string> m_oldBinDir;
  int m_runs = 0;
};

// The probe exits with 10 when the start counted as success and 20 when it did not. The resolver's
// own code reads the other way round from custom: 0 is the failure, while 1 and 7 are successes.
TEST_F(ResolverStart, NonzeroExitIsSuccessAndTheChildIsWaitedFor) {
  struct Case {
    int exitCode;
    int sleepMs;
    int probe;
    const char* trace;
  } cases[] = {
      {0, 0, 20, "Child process exited with failure code"},
      {1, 0, 10, "Child process exited with success code"},
      {7, 0, 10, "Child process exited with success code"},
      {1, 300, 10, "Child process exited with success code"},
  };
  for (const auto& c : cases) {
    InstallResolver(c.exitCode, c.sleepMs);
    const Outcome out = Start();
    EXPECT_EQ(out.probe, c.probe) << c.exitCode;
    EXPECT_EQ(out.trace.find(c.trace) != std::string::npos, true) << out.trace;
    // The dummy writes "end" only after its sleep. In the 300 ms case the line would still be
    // missing here if the probe had not waited for its child.
    EXPECT_EQ(out.log, "start args=0\nend\n") << "exit " << c.exitCode << " sleep " << c.sleepMs;
  }
}

// The probe ends with 20 as for a resolver that returned 0, but without the trace line about a
// child's exit, since no child ran.
TEST_F(ResolverStart, NoResolverIsAFailureWithoutTrace) {
  const Outcome out = Start();
  EXPECT_EQ(out.probe, 20);
  EXPECT_EQ(out.trace.find("Child process exited"), std::string::npos);
  EXPECT_EQ(out.log, "");
}

TEST_F(ResolverStart, AnInstallationFolderWithABlankStillStarts) {
  SeedText("HKLM\\Software\\Varko\\Pelmor\\Configuration", "RootDirectory", "C:\\Program Files\\Pelmor");
  InstallResolver(1, 0);
  const Outcome out = Start();
  EXPECT_EQ(out.probe, 10);
  // Zero arguments show that the blank in the installation folder did not split the command line.
  EXPECT_EQ(out.log, "start args=0\nend\n");
}

}  // namespace
}  // namespace wizardtest
