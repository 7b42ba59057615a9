// setup run as a program on a fresh member.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/testing/run_program.h"
#include "setup_member.h"

namespace {

using namespace setup::testing;

const std::string kSetup = std::string(QK_BIN_DIR) + "/setup";

class SetupProgram : public SetupMember {};

}  // namespace

namespace {

// A size of 3000 MB is above the limit of 2147483647 bytes, so each run that gets as far as the
// drive line prints the warning and shows one box.
const char* const kAnswers =
    "[Version]\r\nSignature=\"$CHICAGO$\"\r\n[GeneralInfo]\r\nRestartSystem=yes\r\nName=Ann\r\n"
    "Company=\"Varko, Inc.\"\r\nPoolName=Office\r\nPelmorDriveLetter=P\r\nPelmorDir=C:\\Pelmor\r\n"
    "CreatePool=yes\r\n\r\n\r\n[Drives]\r\nDrive=C,3000\r\n[FolderTemplates]\r\nUseFolderTmpls=Mail,Docs\r\n";

// Three runs on one member, each building on the state the last one left: a first installation,
// the same again, which is refused, and the removal.
TEST_F(SetupProgram, BatchInstallationAgainAndRemoval) {
  Scenario("Templates=Mail,Docs\n");
  WriteFile(Root() / "drives/C/answers.inf", kAnswers);
  auto run = qk::testkit::RunProgram(kSetup, {"/B", "C:\\answers.inf"}, Root());
  EXPECT_EQ(run.status, 0) << run.err;
  // The system check is announced before the first line from the answer file, as it comes first.
  EXPECT_EQ(run.out,
            "Batch Install:  m_pSetupSystem->CheckSystemConfig ()\n"
            "Batch Install: SetCreateNetwork(TRUE)\n"
            "Batch Install:  will try to obtain disk usage information.\n"
            "WARNING - Batch Install: LDC size given >2GB\n LDC size reduced to 2GB\n");
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "LDC file size specified in .inf file is too large.\nLDC size defaulting to 2GByte.");
  EXPECT_EQ(boxes[0].caption, "Pelmor98");

  EXPECT_EQ(ReadFile(Root() / "drives/C/Pelmor/Policy.txt"), ReadFile(Root() / "image/Policy.txt"));
  EXPECT_EQ(ReadFile(Root() / "drives/C/Pelmor/msg/QKSTATUS.DLL"), ReadFile(Root() / "image/msg/QKSTATUS.DLL"));
  EXPECT_EQ(ReadFile(Root() / "drives/C/WINDOWS/SYSTEM/qksys.dll"), "system part");
  // setup wrote the registry in another process, so this one loads the machine again before it
  // looks.
  qk::machine::Machine::Use(Root());
  EXPECT_EQ(Reg("Software\\Varko\\Pelmor\\Configuration", "RootDirectory"), "C:\\Pelmor");
  EXPECT_EQ(Reg("Software\\Varko\\Pelmor\\Configuration", "Organization"), "Varko, Inc.");
  EXPECT_EQ(Reg("Software\\Varko\\Pelmor\\Components\\Engine\\Parameters", "PoolName"), "Office");
  EXPECT_EQ(Reg("Software\\Varko\\Pelmor\\Components\\Engine\\DiskDrive\\C", "MaxSize"), "2147483647");
  // The order matters: setup data, system check, installation with result=1, then the restart.
  // type=6 is the batch installation, and folders appear with doubled backslashes.
  EXPECT_EQ(CallLog(),
            "CSetupInfo type=6 result=6 member=0\n"
            "CheckSystemConfig result=1 preinstall=0\n"
            "DoInstallation type=6 folder=\"C:\\\\Pelmor\" user=\"Ann\" org=\"Varko, Inc.\" pool=\"Office\" create=1 "
            "join=0 letter=P drives=C:2147483647 templates=\"Mail,Docs\" restart=1 result=1\n"
            "RestartSystem\n");
  const std::string log = ReadFile(Root() / "drives/C/PELMOR.LOG");
  EXPECT_NE(log.find("custom setup will try to obtain disk usage information."), std::string::npos);
  EXPECT_NE(log.find("Warning - BatchSetup::RunSetup() reducing LDC size to 2GB."), std::string::npos);
  const std::string map = ReadFile(Root() / "drives/C/Pelmor.Map");
  // The map begins with this line because setup empties it at its start.
  EXPECT_EQ(map.rfind("Module Setup.Exe = ", 0), 0u) << map;
  EXPECT_EQ(map.substr(map.size() - 3), " \r\n");

  // The same version again: the batch mode refuses and installs nothing more.
  std::filesystem::remove(Root() / "ui-journal.txt");
  // With journal and call log gone, what is read next comes from the second run alone.
  std::filesystem::remove(Root() / "devices/QKInstall.log");
  run = qk::testkit::RunProgram(kSetup, {"/B", "C:\\answers.inf"}, Root());
  // A refusal still exits with 0, so the box is what tells of it.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Batch setup cannot be used to upgrade Pelmor98.  Use the normal setup.");
  // The run ends once the setup data is made: neither the system check nor the installation is
  // called.
  EXPECT_EQ(CallLog(), "CSetupInfo type=6 result=3 member=1\n");

  // A dash and small letters do as well as /BU.
  run = qk::testkit::RunProgram(kSetup, {"-bu"}, Root());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Atempting to restart the system\n");
  EXPECT_FALSE(std::filesystem::exists(Root() / "drives/C/Pelmor"));
  EXPECT_FALSE(std::filesystem::exists(Root() / "drives/C/WINDOWS/SYSTEM/qksys.dll"));
  qk::machine::Machine::Use(Root());
  EXPECT_EQ(Reg("Software\\Varko\\Pelmor\\Configuration", "Version"), "<none>");
  // The call log still holds the refused run, so the removal is searched for rather than compared
  // whole.
  EXPECT_NE(CallLog().find("DoInstallation type=7 "), std::string::npos);
}

TEST_F(SetupProgram, BatchFailuresExitWithOneAndInstallNothing) {
  struct Case {
    const char* name;
    const char* scenario;
    std::string answers;
    std::vector<std::string> args;
    const char* box;  // the one box shown, or nullptr
  };
  std::string noPool = kAnswers;
  // The line has 15 characters and its line break 2, together 17.
  noPool.erase(noPool.find("PoolName=Office\r\n"), 17);
  // A box of nullptr means that no box may appear. The system check stops the run before the
  // answer file is read, so the box about the 3000 MB is not shown; a failing installation comes
  // after the reading and shows that box and no other. The administrator cases stop before any of
  // this.
  const Case cases[] = {
      {"no answer file", "", kAnswers, {"/B", "C:\\none.inf"}, "One of Pelmor .inf files is missing."},
      {"a reading error", "", noPool, {"/B", "C:\\answers.inf"}, "There is an error in a Pelmor .inf file."},
      {"the system check", "SystemCheck=preinstall\n", kAnswers, {"/B", "C:\\answers.inf"}, nullptr},
      {"the installation", "InstallResult=fail\n", kAnswers, {"/B", "C:\\answers.inf"},
       "LDC file size specified in .inf file is too large.\nLDC size defaulting to 2GByte."},
      {"not an administrator", "Administrator=0\n", kAnswers, {"/B", "C:\\answers.inf"},
       "You must be an administrator to install or remove Pelmor98."},
      {"removal by a user", "Administrator=0\n", kAnswers, {"/BU"},
       "You must be an administrator to install or remove Pelmor98."},
      {"a failed removal", "InstallResult=fail\n", kAnswers, {"/BU"}, nullptr},
      {"interactive setup by a user", "Administrator=0\n", kAnswers, {},
       "You must be an administrator to install or remove Pelmor98."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Root() / "ui-journal.txt");
    // Scenario writes the settings file whole, so nothing of the case before stays in force. The
    // member itself can be kept, since no case installs.
    Scenario(c.scenario);
    WriteFile(Root() / "drives/C/answers.inf", c.answers);
    auto run = qk::testkit::RunProgram(kSetup, c.args, Root());
    EXPECT_EQ(run.status, 1);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text, c.box);
    }
    EXPECT_FALSE(std::filesystem::exists(Root() / "drives/C/Pelmor/Policy.txt"));
  }
}

}  // namespace

namespace {

// The build's own image on drive I:.
class FromTheBuildImage : public SetupMember {
 protected:
  // Takes the place of the small test image, which MakeMember assigns to I: before it calls this.
  void Customize(qk::machine::MachineSettings& s) override { s.drives['I'] = QK_IMAGE_DIR; }
};

TEST_F(FromTheBuildImage, BatchInstallationCopiesTheWholeImage) {
  WriteFile(Root() / "drives/C/answers.inf", kAnswers);
  auto run = qk::testkit::RunProgram(kSetup, {"/B", "C:\\answers.inf"}, Root());
  EXPECT_EQ(run.status, 0) << run.err;
  const fs::path image = QK_IMAGE_DIR;
  // Names from the top folder and from Proxy, to see that the folders are kept.
  for (const char* name : {"Policy.txt", "Proxy/normal.txt", "Proxy/refresh.txt", "Proxy/tail.txt", "qkstatus.dll",
                           "QKFSERR.DLL"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(Root() / "drives/C/Pelmor" / name), ReadFile(image / name));
  }
  qk::machine::Machine::Use(Root());
  EXPECT_EQ(Reg("Software\\Varko\\Pelmor\\Configuration", "Version"), "1.3");
}

}  // namespace
