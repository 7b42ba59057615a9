/*
 * Runs the answer-file reader and writer against a temporary member and checks what they return,
 * print, show in message boxes and store in CSetupInfo. The reader cases start from one complete
 * answer file and drop or add single lines; the fixture writes the text to drive C:, calls
 * BatchSetup::RunSetup on it and captures the console output. Boxes come from the member's
 * journal, which keeps growing, so loops delete it before each case that checks them. The last
 * test goes the other way: it writes an answer file from setup data, compares it and reads it
 * back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QKInstall.h"
#include "batch_setup.h"
#include "platform/files/files.h"
#include "setup_member.h"

namespace {

using namespace setup;
using namespace setup::testing;
using qkinstall::CSetupInfo;
using qkinstall::CTemplateDirInfo;

const char* const kInfError = "There is an error in a Pelmor .inf file.";
const char* const kTooLarge = "LDC file size specified in .inf file is too large.\nLDC size defaulting to 2GByte.";
const char* const kDiskInfo = "Batch Install:  will try to obtain disk usage information.\n";
const char* const kCreateYes = "Batch Install: SetCreateNetwork(TRUE)\n";

// The complete file that the cases vary. Cases name lines by how they start, so changing a key or
// the order here moves the places where lines are put in.
const std::vector<std::string> kAnswerLines = {
    "[Version]",           "Signature=\"$CHICAGO$\"", "[GeneralInfo]",     "RestartSystem=yes",
    "Name=Ann",            "Company=\"Varko, Inc.\"", "PoolName=Office",   "PelmorDriveLetter=P",
    "PelmorDir=C:\\Pelmor", "CreatePool=yes",         "[Drives]",          "Drive=C,100",
    "[FolderTemplates]",   "UseFolderTmpls=Mail,Docs",
};

// The answer file with lines starting with `drop` left out and `add` lines
// put in after the line that starts with `after`.
std::string Answers(const std::vector<std::string>& drop = {}, const std::string& after = "",
                    const std::vector<std::string>& add = {}) {
  std::string text;
  for (const auto& line : kAnswerLines) {
    bool dropped = false;
    // rfind with position 0 is a starts-with test. "Name=" therefore drops the Name line but
    // leaves "PoolName=Office" alone.
    for (const auto& d : drop) dropped = dropped || line.rfind(d, 0) == 0;
    if (!dropped) text += line + "\r\n";
    // The anchor counts even if it is dropped itself. An empty anchor must be ruled out first, as
    // every line starts with the empty string.
    if (!after.empty() && line.rfind(after, 0) == 0)
      for (const auto& a : add) text += a + "\r\n";
  }
  return text;
}

class Batch : public SetupMember {
 protected:
  // Reads the text through RunSetup; the output lines it wrote go to *out.
  bool Read(const std::string& text, CSetupInfo& info, std::string* out) {
    // The member's drives/C folder is what the reader sees as drive C:, hence the two spellings of
    // one file.
    WriteFile(Root() / "drives/C/answers.inf", text);
    ::testing::internal::CaptureStdout();
    const bool ok = BatchSetup::RunSetup("C:\\answers.inf", &info);
    *out = ::testing::internal::GetCapturedStdout();
    return ok;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : Boxes()) texts.push_back(b.text);
    return texts;
  }
};

TEST_F(Batch, ReaderCases) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string out;
    std::vector<std::string> boxes;
  };
  // What a reading prints once it has passed CreatePool and reached the drives.
  const std::string base = std::string(kCreateYes) + kDiskInfo;
  // The output shows how far the reading got. Empty names are reported before the CreatePool line
  // and ignored; without PoolName the disk line is missing, as reading stops there; a missing
  // RestartSystem is reported last and does not fail. CreatePool is compared by case, so "Yes"
  // reads as FALSE, while a drive letter may be small.
  const Case cases[] = {
      {"complete", Answers(), true, base, {}},
      {"no Name line", Answers({"Name="}), true, base, {}},
      {"Name present but empty", Answers({"Name="}, "RestartSystem", {"Name="}), true,
       "ERROR - Batch Install:  in user name - Ignoring\n" + base, {}},
      {"Company present but empty", Answers({"Company="}, "Name", {"Company="}), true,
       "ERROR - Batch Install:  in company name - Ignoring\n" + base, {}},
      {"no Company line", Answers({"Company="}), true, base, {}},
      {"no CreatePool", Answers({"CreatePool"}), false, "ERROR - Batch Install: in type of setup exiting\n", {kInfError}},
      {"Yes with a capital", Answers({"CreatePool"}, "PelmorDir", {"CreatePool=Yes"}), true,
       std::string("Batch Install: pSetupInfo->SetCreateNetwork(FALSE)\n") + kDiskInfo, {}},
      {"no PoolName", Answers({"PoolName"}), false,
       std::string(kCreateYes) + "ERROR - Batch Install:reading Pool Name from batch File exiting\n", {kInfError}},
      {"no PelmorDriveLetter", Answers({"PelmorDriveLetter"}), false, kCreateYes, {kInfError}},
      {"no PelmorDir", Answers({"PelmorDir"}), false, kCreateYes, {kInfError}},
      {"empty Drives", Answers({"Drive="}), false, base + "ERROR - Batch Install:  No drive information found exiting\n",
       {kInfError}},
      {"no Drives section", Answers({"Drive=", "[Drives]"}), false,
       base + "ERROR - Batch Install:  No drive information found exiting\n", {kInfError}},
      {"drive field 2 missing", Answers({"Drive="}, "[Drives]", {"Drive=C"}), false,
       base + "ERROR - Batch Install:  drive letter size not valid, exiting\n", {kInfError}},
      {"drive letter empty", Answers({"Drive="}, "[Drives]", {"Drive=,100"}), false,
       base + "ERROR - Batch Install: drive letter not valid\n", {kInfError}},
      {"an unlisted drive", Answers({"Drive="}, "[Drives]", {"Drive=Q,100"}), false, base, {kInfError}},
      {"the pooled drive is not listed", Answers({"Drive="}, "[Drives]", {"Drive=P,100"}), false, base, {kInfError}},
      {"a lower-case letter", Answers({"Drive="}, "[Drives]", {"Drive=c,100"}), true, base, {}},
      {"no RestartSystem", Answers({"RestartSystem"}), true,
       base + "ERROR - Batch Install:  in specificaton for restart - will not restart as default\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The member is shared by the cases, so boxes of the one before must go.
    std::filesystem::remove(Root() / "ui-journal.txt");
    CSetupInfo info(nullptr, qkinstall::INSTALL_BATCH);
    std::string out;
    EXPECT_EQ(Read(c.text, info, &out), c.ok);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(BoxTexts(), c.boxes);
  }
}

TEST_F(Batch, WhatACompleteFileSets) {
  // The type and the restart flag start with other values than the file gives, so the checks below
  // prove that RunSetup set them.
  CSetupInfo info(nullptr, qkinstall::INSTALL_NEW);
  info.SetRestart(false);
  std::string out;
  ASSERT_TRUE(Read(Answers({"Drive="}, "[Drives]", {"Drive=D,250"}), info, &out));
  EXPECT_EQ(info.GetInstallType(), qkinstall::INSTALL_BATCH);
  EXPECT_EQ(info.GetUserName(), "Ann");
  // The quotes are gone and the comma inside them did not split the name.
  EXPECT_EQ(info.GetOrganization(), "Varko, Inc.");
  EXPECT_EQ(info.GetPoolName(), "Office");
  EXPECT_EQ(info.GetPelmorDriveLetter(), 'P');
  EXPECT_EQ(info.GetInstallDir(), "C:\\Pelmor");
  EXPECT_TRUE(info.GetCreateNetwork());
  EXPECT_TRUE(info.GetRestart());
  // Only the listed drive stays selected.
  EXPECT_FALSE(info.GetDriveMap().at("C:\\").selected);
  EXPECT_TRUE(info.GetDriveMap().at("D:\\").selected);
  // 250 MB become 262144000 bytes.
  EXPECT_EQ(info.GetDriveMap().at("D:\\").size, 250u * 1048576u);
  ASSERT_EQ(info.GetTemplateDirs().size(), 2u);
  EXPECT_EQ(info.GetTemplateDirs()[0]->m_name, "Mail");
  EXPECT_TRUE(info.GetTemplateDirs()[1]->m_bSelected);

  // Without RestartSystem the flag stays as the setup data had it.
  CSetupInfo keep(nullptr, qkinstall::INSTALL_NEW);
  keep.SetRestart(false);
  ASSERT_TRUE(Read(Answers({"RestartSystem"}), keep, &out));
  EXPECT_FALSE(keep.GetRestart());
  // The flag is still set from the first file, so FALSE here shows that an explicit no is stored.
  ASSERT_TRUE(Read(Answers({"RestartSystem"}, "[GeneralInfo]", {"RestartSystem=no"}), info, &out));
  EXPECT_FALSE(info.GetRestart());
}

TEST_F(Batch, SizesOfTwoGigabytesAndMoreAreCut) {
  struct Case {
    int megabytes;
    std::uint64_t bytes;
    bool warned;
  };
  // 2047 MB are 2146435072 bytes and fit. 2048 MB are 2147483648, one more than the limit, and are
  // cut. 5000 MB would wrap to 947912704 in 32 bits and slip under the limit uncut, which this
  // case would catch. A size of -1 is also stored as the limit.
  const Case cases[] = {{100, 104857600u, false},      {2047, 2146435072u, false}, {2048, 2147483647u, true},
                        {3000, 2147483647u, true},     {5000, 2147483647u, true},  {-1, 2147483647u, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.megabytes);
    std::filesystem::remove(Root() / "ui-journal.txt");
    CSetupInfo info(nullptr, qkinstall::INSTALL_BATCH);
    std::string out;
    ASSERT_TRUE(Read(Answers({"Drive="}, "[Drives]", {"Drive=C," + std::to_string(c.megabytes)}), info, &out));
    EXPECT_EQ(info.GetDriveMap().at("C:\\").size, c.bytes);
    const std::string warning = "WARNING - Batch Install: LDC size given >2GB\n LDC size reduced to 2GB\n";
    EXPECT_EQ(out, std::string(kCreateYes) + kDiskInfo + (c.warned ? warning : ""));
    EXPECT_EQ(BoxTexts(), c.warned ? std::vector<std::string>{kTooLarge} : std::vector<std::string>{});
  }
}

TEST_F(Batch, AMissingFileShowsItsWarning) {
  CSetupInfo info(nullptr, qkinstall::INSTALL_BATCH);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(BatchSetup::RunSetup("C:\\none.inf", &info));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "One of Pelmor .inf files is missing.");
  // The mask leaves only the icon bits, so the buttons of the box do not matter.
  EXPECT_EQ(Boxes()[0].type & 0xF0u, 0x30u);  // the warning icon
}

TEST_F(Batch, AnswerFilesRoundTrip) {
  struct Case {
    const char* name;
    bool create;
    std::vector<std::pair<char, std::uint64_t>> drives;  // selected ones
    bool templates;
    const char* organization;
    // The lines expected under [Drives], then what follows them: the template section, or a lone
    // line break without templates.
    std::string drivesText;
    std::string tail;
  };
  // Sizes are divided by 1048576 without rounding up: 3145733 bytes give 3, 2147483647 give 2047
  // and 1048575 give 0.
  const Case cases[] = {
      {"create, one drive, templates", true, {{'C', 100 * 1048576ull}}, true, "Varko, Inc.", "Drive=C,100\r\n",
       "[FolderTemplates]\r\nUseFolderTmpls=Mail,Notes\r\n"},
      {"join, no drive", false, {}, false, "Varko", "", "\r\n"},
      {"three drives, sizes cut to whole MB", false,
       {{'C', 3 * 1048576ull + 5}, {'D', 2147483647ull}, {'I', 1048575ull}}, false, "Varko", 
       "Drive=C,3\r\nDrive=D,2047\r\nDrive=I,0\r\n", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSetupInfo info(nullptr, qkinstall::INSTALL_NEW);
    info.SetUserName("Ann");
    info.SetOrganization(c.organization);
    info.SetPoolName("Office");
    info.SetCreateNetwork(c.create);
    // Only the drives of the case may be written, so any selection the setup data starts with is
    // cleared.
    for (auto& [key, record] : info.GetDriveMap()) record.selected = false;
    for (const auto& [letter, size] : c.drives) {
      // operator[] adds a record for a drive the map lacks, so the letter is set as well.
      auto& record = info.GetDriveMap()[std::string(1, letter) + ":\\"];
      record.letter = letter;
      record.selected = true;
      record.size = size;
    }
    info.SetUseFolderTemplates(c.templates);
    info.AddTemplateDir(new CTemplateDirInfo(true, "Mail"));
    info.AddTemplateDir(new CTemplateDirInfo(true, "Notes"));
    info.AddTemplateDir(new CTemplateDirInfo(false, "Docs"));  // the last one unselected

    ASSERT_TRUE(WriteAnswerFile(info, AnswerFilePath()));
    // Only a name with a comma is expected in quotes, since a bare comma separates fields in an
    // INF line.
    const std::string company = std::string(c.organization).find(',') != std::string::npos
                                    ? std::string("\"") + c.organization + "\""
                                    : c.organization;
    const std::string expected = "[Version]\r\nSignature=\"$CHICAGO$\"\r\n[GeneralInfo]\r\nRestartSystem=yes\r\n"
                                 "Name=Ann\r\nCompany=" + company + "\r\nPoolName=Office\r\nPelmorDriveLetter=P\r\n"
                                 "PelmorDir=C:\\Pelmor\r\nCreatePool=" + (c.create ? "yes" : "no") +
                                 "\r\n\r\n\r\n[Drives]\r\n" + c.drivesText + c.tail;
    EXPECT_EQ(ReadFile(Root() / "drives/C/WINDOWS/CreatedSetupBFile.inf"), expected);

    CSetupInfo back(nullptr, qkinstall::INSTALL_NEW);
    ::testing::internal::CaptureStdout();
    const bool ok = BatchSetup::RunSetup(AnswerFilePath().c_str(), &back);
    ::testing::internal::GetCapturedStdout();
    // Without a drive the file cannot be read back: the reader needs one.
    ASSERT_EQ(ok, !c.drives.empty());
    if (!ok) continue;
    EXPECT_EQ(back.GetOrganization(), c.organization);
    EXPECT_EQ(back.GetCreateNetwork(), c.create);
    for (const auto& [letter, size] : c.drives) {
      const auto& record = back.GetDriveMap().at(std::string(1, letter) + ":\\");
      EXPECT_TRUE(record.selected);
      // The part below a whole MB is lost on the way: 3145733 comes back as 3145728.
      EXPECT_EQ(record.size, size / 1048576 * 1048576);
    }
    // Two of the three templates come back, as Docs was not selected and so not written.
    EXPECT_EQ(back.GetTemplateDirs().size(), c.templates ? 2u : 0u);
  }
}

}  // namespace
