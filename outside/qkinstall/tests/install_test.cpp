/*
 * Carries setup through from its defaults to the copied files, the registry and the log, on a
 * temporary machine with its own image drive. A test fills a CSetupInfo, gives its address to a
 * CSetupEngine and calls DoInstallation, whose work depends on the install type: batch, join or
 * removal. The scenario file scripts the image path, failures and system answers, and must be
 * written before the objects that read it. Other tests cover the system check, the pools heard
 * over time and the control panel calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QKConfigWizard.h"
#include "QKInstall.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/sync/clock.h"

namespace {

using namespace qkinstall;
namespace fs = std::filesystem;
using qk::registry::Key;
using qk::registry::Root;

// Binary, so bytes compare exactly. A file that can't be opened reads as empty text, so a test for
// absence needs fs::exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A member with C:, D:, the pooled P: and an image drive I: holding a
// product INF and its files.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    qk::machine::MachineSettings s;
    s.userName = "ann";
    // Drive I: is the image folder, which lies beside the drives folder, so the product's source
    // files are kept apart from the drives that setup writes to.
    s.drives = {{'C', "drives/C"}, {'D', "drives/D"}, {'I', "image"}, {'P', "drives/P"}};
    qk::testkit::UseFreshMachine(m_dir.Path(), s);
    fs::create_directories(Root() / "image/sub");
    // The section decides the target: ProgramFiles go to the install folder, with their
    // subfolders, and SystemFiles to the system folder. Version 1.3 is what the installed versions
    // in the tests are compared with.
    std::ofstream(Root() / "image/Pelmor.inf", std::ios::binary)
        << "[Product]\r\nVersion=1.3\r\nMinReqSize=5000000\r\nSysImageSize=1000\r\nProgImageSize=4999000\r\n"
           "[ProgramFiles]\r\nPolicy.txt\r\nsub\\data.bin\r\n[SystemFiles]\r\nqksys.dll\r\n";
    std::ofstream(Root() / "image/Policy.txt", std::ios::binary) << "The policy.\r\n";
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end: three control bytes and six letters make 9.
    std::ofstream(Root() / "image/sub/data.bin", std::ios::binary) << std::string("\0\1\2binary", 9);
    std::ofstream(Root() / "image/qksys.dll", std::ios::binary) << "system file";
    Scenario("ImagePath=I:\\\n");
  }
  fs::path Root() const { return m_dir.Path(); }
  // Replaces the scenario from SetUp, so a test that still needs the image must repeat the
  // ImagePath line.
  void Scenario(const std::string& text) {
    fs::create_directories(Root() / "devices");
    std::ofstream(Root() / "devices/QKInstall.ini", std::ios::binary) << text;
  }
  std::string Log() const { return ReadFile(Root() / "devices/QKInstall.log"); }
  static std::string Reg(const std::string& path, const char* name) {
    Key key;
    qk::registry::Value value;
    if (Key::OpenRoot(Root::LocalMachine).Open(path, key) != 0 || key.GetValue(name, value) != 0) return "<none>";
    // Registry text is stored with its terminator, which would spoil a comparison, so trailing
    // zero bytes are cut.
    std::string text(value.data.begin(), value.data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on with the failure
  // recorded.
  static void SetInstalledVersion(const char* version) {
    Key key;
    ASSERT_EQ(Key::OpenRoot(Root::LocalMachine).Create(kConfigurationKey, key), 0u);
    ASSERT_EQ(key.SetString("Version", version), 0u);
  }
  // Sets the same answers for each test: C: gives the largest signed 32-bit size, D: is left out
  // and I: keeps its default. The map is indexed by root path, and another spelling such as C:
  // would add a new record instead of changing one.
  static void Fill(CSetupInfo& info) {
    info.SetUserName("Ann");
    info.SetOrganization("Varko, Inc.");
    info.SetPoolName("Office");
    info.SetCreateNetwork(true);
    info.GetDriveMap()["C:\\"].size = 2147483647;
    info.GetDriveMap()["D:\\"].selected = false;
    // The setup data owns the new object from here on.
    info.AddTemplateDir(new CTemplateDirInfo(true, "Mail"));
  }
  qk::testkit::TempDir m_dir{"qk-install"};
};

// One scenario sets some values and leaves others out, so both the scripted answers and the
// fallbacks show: D: gets 300 MB, while C: falls back to 100 MB.
TEST_F(Install, DefaultsComeFromTheMemberAndTheScenario) {
  Scenario("ImagePath=I:\\\nContribution.D=300\nKeepOut.I=1\nTemplates=Mail,Docs\nOrganization=Varko\n");
  CSetupInfo info(nullptr, INSTALL_NEW);
  EXPECT_EQ(info.GetInstallType(), INSTALL_NEW);
  EXPECT_EQ(info.GetUserName(), "ann");
  EXPECT_EQ(info.GetOrganization(), "Varko");
  EXPECT_EQ(info.GetInstallDir(), "C:\\Pelmor");
  EXPECT_EQ(info.GetPelmorDriveLetter(), 'P');
  EXPECT_TRUE(info.GetRestart());
  EXPECT_FALSE(info.GetAlreadyMember());
  // Every drive but the pooled one.
  ASSERT_EQ(info.GetDriveMap().size(), 3u);
  EXPECT_EQ(info.GetDriveMap().count("P:\\"), 0u);
  const auto& c = info.GetDriveMap().at("C:\\");
  EXPECT_EQ(c.size, 100u * 1048576u);
  EXPECT_TRUE(c.selected);
  EXPECT_EQ(info.GetDriveMap().at("D:\\").size, 300u * 1048576u);
  // Keeping a drive out does not take it off the map, so I: still counts among the three.
  EXPECT_TRUE(info.GetDriveMap().at("I:\\").keepOut);
  EXPECT_FALSE(info.GetDriveMap().at("I:\\").selected);
  ASSERT_EQ(info.GetTemplateDirs().size(), 2u);
  EXPECT_EQ(info.GetTemplateDirs()[1]->m_name, "Docs");
  // Templates named by the scenario start unselected; the user or caller has to choose them.
  EXPECT_FALSE(info.GetTemplateDirs()[0]->m_bSelected);
  EXPECT_EQ(CSetupINF::GetImagePath(), "I:\\");
  EXPECT_EQ(CSetupINF::GetProdMinReqSize(), 5000000u);
  EXPECT_EQ(CSetupINF::GetProdSysImageSize(), 1000u);
  EXPECT_EQ(CSetupINF::GetProdProgImageSize(), 4999000u);
}

// The image is version 1.3 throughout, so the installed version and the type asked for decide the
// outcome. 1.10 must count as newer, which a comparison as text would get wrong.
TEST_F(Install, TheInstalledVersionGivesTheType) {
  struct Case {
    const char* installed;  // nullptr: none
    INSTALL_TYPE_TAG asked;
    INSTALL_TYPE_TAG type;
  };
  const Case cases[] = {
      {nullptr, INSTALL_NEW, INSTALL_NEW},
      {"1.2", INSTALL_NEW, INSTALL_UPGRADE},
      {"1.3", INSTALL_NEW, INSTALL_REINSTALL},
      {"1.10", INSTALL_NEW, INSTALL_NEWER_INSTALLED},
      {"2.0", INSTALL_NEW, INSTALL_NEWER_INSTALLED},
      {nullptr, INSTALL_BATCH, INSTALL_BATCH},
      {"1.2", INSTALL_BATCH, INSTALL_BATCH},
      {"1.3", INSTALL_BATCH, INSTALL_REINSTALL},
      {"1.3", INSTALL_BATCH_REMOVE, INSTALL_REINSTALL},
      {"1.2", INSTALL_BATCH_REMOVE, INSTALL_BATCH_REMOVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installed ? c.installed : "none") + " asked " + std::to_string(c.asked));
    // Clears the version left by the case before, so that a case with none installed really has
    // none.
    Key::OpenRoot(Root::LocalMachine).DeleteTree(kProductKey);
    if (c.installed) SetInstalledVersion(c.installed);
    EXPECT_EQ(CSetupInfo(nullptr, c.asked).GetInstallType(), c.type);
  }
}

TEST_F(Install, InstallationCopiesTheFilesAndWritesTheRegistry) {
  CSetupInfo info(nullptr, INSTALL_BATCH);
  Fill(info);
  // The engine keeps working from this object, so changes made to info between two runs show in
  // the second one. It must outlive the engine.
  CSetupEngine engine(&info);
  ASSERT_TRUE(engine.DoInstallation());

  EXPECT_EQ(ReadFile(Root() / "drives/C/Pelmor/Policy.txt"), ReadFile(Root() / "image/Policy.txt"));
  // The file lies in a subfolder that does not exist before, and its zero byte shows that the copy
  // goes by length.
  EXPECT_EQ(ReadFile(Root() / "drives/C/Pelmor/sub/data.bin"), std::string("\0\1\2binary", 9));
  EXPECT_EQ(ReadFile(Root() / "drives/C/WINDOWS/SYSTEM/qksys.dll"), "system file");

  EXPECT_EQ(Reg(kConfigurationKey, "RootDirectory"), "C:\\Pelmor");
  EXPECT_EQ(Reg(kConfigurationKey, "Version"), "1.3");
  EXPECT_EQ(Reg(kConfigurationKey, "UserName"), "Ann");
  EXPECT_EQ(Reg(kConfigurationKey, "Organization"), "Varko, Inc.");
  EXPECT_EQ(Reg(kEngineParametersKey, "PoolName"), "Office");
  EXPECT_EQ(Reg(std::string(kPelmorDrivesKey) + "\\P", "FileSet"), "Office");
  // Only selected drives get a size: D: was deselected and has none, while I: has the default 100
  // MB.
  EXPECT_EQ(Reg(std::string(kDiskDriveKey) + "\\C", "MaxSize"), "2147483647");
  EXPECT_EQ(Reg(std::string(kDiskDriveKey) + "\\D", "MaxSize"), "<none>");
  EXPECT_EQ(Reg(std::string(kDiskDriveKey) + "\\I", "MaxSize"), std::to_string(100u * 1048576u));

  // The log is compared as a whole, so a changed word or an extra line fails here. D: is missing
  // from the drives, and the backslash in the folder is written doubled.
  EXPECT_EQ(Log(),
            "CSetupInfo type=6 result=6 member=0\n"
            "DoInstallation type=6 folder=\"C:\\\\Pelmor\" user=\"Ann\" org=\"Varko, Inc.\" pool=\"Office\" create=1 "
            "join=0 letter=P drives=C:2147483647,I:104857600 templates=\"Mail\" restart=1 result=1\n");

  // A second member's letter: the pooled drive's key is the only one.
  info.SetPelmorDriveLetter('Q');
  // Runs the same engine again as a joining member. The key for P must go when Q is written, or
  // two pooled drives would be on record.
  info.SetJoin(true);
  ASSERT_TRUE(engine.DoInstallation());
  EXPECT_EQ(Reg(std::string(kPelmorDrivesKey) + "\\Q", "FileSet"), "Office");
  EXPECT_EQ(Reg(std::string(kPelmorDrivesKey) + "\\P", "FileSet"), "<none>");
}

// Joining uses a product that is already in place, so it copies no files and writes no version.
TEST_F(Install, AJoinWritesThePoolValuesOnly) {
  CSetupInfo info(nullptr, INSTALL_JOIN);
  Fill(info);
  ASSERT_TRUE(CSetupEngine(&info).DoInstallation());
  EXPECT_FALSE(fs::exists(Root() / "drives/C/Pelmor/Policy.txt"));
  EXPECT_EQ(Reg(kConfigurationKey, "Version"), "<none>");
  EXPECT_EQ(Reg(kEngineParametersKey, "PoolName"), "Office");
}

// Removes an installation twice, first with a file in the folder that setup did not put there and
// then without it.
TEST_F(Install, RemovalDeletesTheFilesTheFolderAndTheProductKey) {
  CSetupInfo info(nullptr, INSTALL_BATCH);
  Fill(info);
  ASSERT_TRUE(CSetupEngine(&info).DoInstallation());
  std::ofstream(Root() / "drives/C/Pelmor/user.txt") << "kept";

  CSetupInfo removal(nullptr, INSTALL_BATCH_REMOVE);
  // Needed because the constructor finds version 1.3 installed, equal to the image, and turns
  // INSTALL_BATCH_REMOVE into INSTALL_REINSTALL. Without this line the engine would get the type
  // for a reinstall.
  removal.SetInstallType(INSTALL_BATCH_REMOVE);
  ASSERT_TRUE(CSetupEngine(&removal).DoInstallation());
  EXPECT_FALSE(fs::exists(Root() / "drives/C/Pelmor/Policy.txt"));
  EXPECT_FALSE(fs::exists(Root() / "drives/C/Pelmor/sub"));
  EXPECT_FALSE(fs::exists(Root() / "drives/C/WINDOWS/SYSTEM/qksys.dll"));
  // A file of the user's keeps the folder.
  EXPECT_TRUE(fs::exists(Root() / "drives/C/Pelmor/user.txt"));
  Key key;
  // 2 is the system's file-not-found code: the whole product key is gone, not just its values.
  EXPECT_EQ(Key::OpenRoot(Root::LocalMachine).Open(kProductKey, key), 2u);

  // With that file gone nothing keeps the folder, so a fresh installation and removal must leave
  // no trace of it.
  fs::remove(Root() / "drives/C/Pelmor/user.txt");
  ASSERT_TRUE(CSetupEngine(&info).DoInstallation());
  ASSERT_TRUE(CSetupEngine(&removal).DoInstallation());
  EXPECT_FALSE(fs::exists(Root() / "drives/C/Pelmor"));
}

TEST_F(Install, ScriptedFailuresStopTheCopy) {
  struct Case {
    const char* scenario;
    bool policyCopied;
  };
  // FailAfter counts the files that still succeed: with 1 Policy.txt is copied and the next file
  // fails, with 0 not even the first is.
  const Case cases[] = {
      {"InstallResult=fail\n", false},
      {"FailAfter=1\n", true},
      {"FailAfter=0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Files and log lines of the case before would otherwise decide the checks of this one.
    fs::remove_all(Root() / "drives/C/Pelmor");
    fs::remove(Root() / "devices/QKInstall.log");
    Scenario(std::string("ImagePath=I:\\\n") + c.scenario);
    CSetupInfo info(nullptr, INSTALL_BATCH);
    Fill(info);
    EXPECT_FALSE(CSetupEngine(&info).DoInstallation());
    EXPECT_EQ(fs::exists(Root() / "drives/C/Pelmor/Policy.txt"), c.policyCopied);
    // data.bin is second in the INF, so none of these failures may let it through.
    EXPECT_FALSE(fs::exists(Root() / "drives/C/Pelmor/sub/data.bin"));
    EXPECT_NE(Log().find(" result=0\n"), std::string::npos);
    // No version may be recorded for a copy that stopped, or the next setup would take the product
    // as installed.
    EXPECT_EQ(Reg(kConfigurationKey, "Version"), "<none>");
  }
}

// The abort comes before the run starts and must still be remembered when DoInstallation reaches
// its first file.
TEST_F(Install, AnAbortStopsAtTheNextFile) {
  CSetupInfo info(nullptr, INSTALL_BATCH);
  Fill(info);
  CSetupEngine engine(&info);
  engine.AbortSetup();
  EXPECT_FALSE(engine.DoInstallation());
  EXPECT_FALSE(fs::exists(Root() / "drives/C/Pelmor/Policy.txt"));
  // The leading line break asks for a line of its own; the line before it comes from the
  // CSetupInfo constructor.
  EXPECT_NE(Log().find("\nAbortSetup\n"), std::string::npos);
}

TEST_F(Install, TheSystemCheckFollowsTheScenario) {
  struct Case {
    const char* value;
    bool result;
    bool preinstall;
  };
  // Empty text passes like ok. Both preinstall and fail give a false result, and only the flag
  // tells them apart.
  const Case cases[] = {{"", true, false}, {"ok", true, false}, {"preinstall", false, true}, {"fail", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(Root() / "devices/QKInstall.log");
    Scenario(std::string("SystemCheck=") + c.value + "\n");
    CSetupInfo info(nullptr, INSTALL_NEW);
    CSetupSystem system(&info);
    EXPECT_EQ(system.CheckSystemConfig(), c.result);
    EXPECT_EQ(system.GetPreinstallNeeded(), c.preinstall);
    // Type 0 is INSTALL_NEW, which stays as it is because this machine has no installed version.
    EXPECT_EQ(Log(), "CSetupInfo type=0 result=0 member=0\nCheckSystemConfig result=" + std::to_string(c.result) +
                         " preinstall=" + std::to_string(c.preinstall) + "\n");
  }
}

// The first figure is the second at which a pool is heard. Office, with no more figures, has both
// usable flags and state 0; the 1,2 after Lab's time leaves only the first flag and gives state 2.
TEST_F(Install, PoolsAreHeardOnceTheClockPassesTheirTime) {
  Scenario("Pool.Office=5\nPool.Lab=10,1,2\n");
  CCWDCloudWatch watch;
  EXPECT_EQ(watch.GetCloudCount(), 0);
  // The clock is stepped by 5000 milliseconds, so Office is due and Lab, at 10 seconds, is not
  // yet.
  qk::sync::Clock::Step(5000);
  ASSERT_EQ(watch.GetCloudCount(), 1);
  const auto& office = watch.GetCloudNameMap().at("Office");
  EXPECT_TRUE(office.usable1 && office.usable2);
  EXPECT_EQ(office.state, 0u);
  qk::sync::Clock::Step(5000);
  ASSERT_EQ(watch.GetCloudCount(), 2);
  const auto& lab = watch.GetCloudNameMap().at("Lab");
  EXPECT_TRUE(lab.usable1);
  EXPECT_FALSE(lab.usable2);
  EXPECT_EQ(lab.state, 2u);
  // Compared with at least, since real time may pass beside the two steps.
  EXPECT_GE(ClockTime() - watch.GetStartTime(), 10);
}

TEST_F(Install, ControlPanelCalls) {
  Scenario("Shares=DOCS,MAIL\nSharesInUse=1\n");
  CPelmorShares shares;
  EXPECT_EQ(shares.Shares(), (std::vector<std::string>{"DOCS", "MAIL"}));
  EXPECT_TRUE(shares.PelmorSharesInUse());
  EXPECT_TRUE(shares.DeleteAllPelmorShares());
  // The same object sees the empty list, because it asks the scenario again.
  EXPECT_TRUE(shares.Shares().empty());
  EXPECT_TRUE(CSetupCleanUp::NSGCleanup(0));
  EXPECT_EQ(Log(), "DeleteAllPelmorShares result=1\nNSGCleanup option=0 result=1\n");

  // Before any setup no size is stored, which reads as 0. A join stores the drive sizes too, so
  // the value from Fill comes back afterwards.
  EXPECT_EQ(CSetupLDCInfo('C').GetRegLDCSize(), 0u);
  CSetupInfo info(nullptr, INSTALL_JOIN);
  Fill(info);
  ASSERT_TRUE(CSetupEngine(&info).DoInstallation());
  EXPECT_EQ(CSetupLDCInfo('C').GetRegLDCSize(), 2147483647u);
}

}  // namespace
