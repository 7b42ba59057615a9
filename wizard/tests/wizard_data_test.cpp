// The wizard's settings: what a new wizard loads and defaults, the pages it
// is built with, and exactly what SaveData and SaveMailData store, also when
// the pooled drive or the files layer fails them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CNSGWizard.h"
#include "platform/devices/devices.h"
#include "platform/files/replace_content.h"
#include "platform/process/module.h"
#include "platform/ui/help_path.h"
#include "wizard_member.h"

namespace wizardtest {
namespace {

using Text = std::optional<std::string>;

// Blanks at both ends, "=" and an e acute (Windows-1252).
const std::string kPassword = " pa=ss w\xE9rd ";

// The tests fill a CNSGWizard, save it and compare the file, or write the file first and see what
// the constructor makes of it. Loading happens in the constructor, so a file or registry value
// must be in place before the wizard is created.
class WizardData : public WizardMemberTest {
 protected:
  void SetUp() override {
    WizardMemberTest::SetUp();
    UseMember("office1");
  }
  // Leaves the role, the ports and the folder flag alone, so what a save stores for those comes
  // from the defaults unless a test sets them.
  static void Fill(CNSGWizard& w) {
    w.SetDialupConn("Office Line");
    w.SetDialupUser("pooluser");
    w.SetDialupPwd(kPassword);
    w.SetPOP3Server("pop.office.example");
    w.SetSMTPServer("smtp.office.example");
    w.SetEMailAddress("anna@office.example");
    w.SetRealm("office.example");
    w.SetNNTPServer("news.office.example");
  }
  // Reads the ids in the order of the sheet, so a comparison covers both which pages exist and
  // their sequence.
  static std::vector<int> PageIds(const CNSGWizard& w) {
    std::vector<int> ids;
    for (int i = 0; i < w.GetPageCount(); ++i) ids.push_back(w.GetPage(i)->Template().id);
    return ids;
  }
};

TEST_F(WizardData, FreshMemberStoresEveryKeyInOrderAndTheNextWizardReadsThemBack) {
  {
    CNSGWizard w(1, 0, 1, 1);
    EXPECT_EQ(w.GetConnectionType(), "Proxy");
    EXPECT_EQ(w.GetHTTPPort(), "8080");
    Fill(w);
    w.SetType(WIZARDTYPE_MODEM);
    // Limits the trace read below to what SaveData itself writes.
    Mark();
    EXPECT_TRUE(w.SaveData());
  }
  // Taken now because the next Mark moves the starting point on to the second member's load.
  const std::string trace = TraceSince();
  // The order matters as well as the set. The folder flag comes first because it has a store of
  // its own ahead of the rest, and PSAddress and PSName close the list because the modem role
  // makes this member the provider.
  EXPECT_EQ(SettingNames(),
            (std::vector<std::string>{"Anna,OEFoldersOnPelmor",
                                      "DialupConnectionName",
                                      "DialupUserName",
                                      "DialupPassword",
                                      "Pop3Server",
                                      "SmtpServer",
                                      "Realm",
                                      "Anna EMail",
                                      "NntpServer",
                                      "Supported Internet Explorer Versions",
                                      "Supported Outlook Express Versions",
                                      "HttpPort",
                                      "SmtpPort",
                                      "Pop3Port",
                                      "NntpPort",
                                      "FtpPort",
                                      "HttpSPort",
                                      "SSmtpPort",
                                      "SPop3Port",
                                      "SNntpPort",
                                      "Internet Connection Type",
                                      "PSAddress",
                                      "PSName"}));
  // The password is left out because its stored form is not the typed text; it is checked on its
  // own below. The port values are the defaults, as nothing set them.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"Anna,OEFoldersOnPelmor", "TRUE"},
      {"DialupConnectionName", "Office Line"},
      {"Anna EMail", "anna@office.example"},
      {"Supported Internet Explorer Versions", "4"},
      {"Supported Outlook Express Versions", "4"},
      {"HttpPort", "8080"},
      {"SmtpPort", "8025"},
      {"Pop3Port", "8110"},
      {"NntpPort", "8119"},
      {"FtpPort", "8021"},
      {"HttpSPort", "8443"},
      {"SSmtpPort", "8465"},
      {"SPop3Port", "8995"},
      {"SNntpPort", "8563"},
      {"Internet Connection Type", "Proxy"},
      {"PSAddress", "192.168.77.5"},
      {"PSName", "OFFICE1"},
  };
  for (const auto& [name, value] : stored) EXPECT_EQ(Setting(name), value) << name;
  const Text scrambled = Setting("DialupPassword");
  ASSERT_TRUE(scrambled);
  EXPECT_NE(*scrambled, kPassword);
  // Searches the whole file, so the plain password may not turn up under another name either.
  EXPECT_EQ(SettingsFile().find("pa=ss"), std::string::npos);

  // A second member of the pool reads the same file.
  UseMember("office2", Settings{.computer = "OFFICE2"});
  Mark();
  // Built in sheet mode with other flags than the saving wizard, which must make no difference to
  // what is loaded.
  CNSGWizard next(0, 1, 0, 0);
  // Getting back both end blanks, the "=" and the accented letter shows that neither the
  // scrambling nor the line parser trims or splits the value.
  EXPECT_EQ(next.GetDialupPwd(), kPassword);
  EXPECT_EQ(next.GetDialupConn(), "Office Line");
  EXPECT_EQ(next.GetDialupUser(), "pooluser");
  EXPECT_EQ(next.GetPOP3Server(), "pop.office.example");
  EXPECT_EQ(next.GetSMTPServer(), "smtp.office.example");
  EXPECT_EQ(next.GetEMailAddress(), "anna@office.example");
  EXPECT_EQ(next.GetRealm(), "office.example");
  EXPECT_EQ(next.GetNNTPServer(), "news.office.example");
  EXPECT_EQ(next.GetConnectionType(), "Proxy");
  // Covers the save and the load: neither the plain password nor its scrambled form may reach the
  // trace.
  for (const std::string& t : {trace, TraceSince()}) {
    EXPECT_EQ(t.find("pa=ss"), std::string::npos);
    EXPECT_EQ(t.find(*scrambled), std::string::npos);
  }
}

TEST_F(WizardData, PortsAreLoadedAsTypedAndEachNamePresentReplacesItsDefault) {
  // Ports are handled as text: " 21 " loses its blanks and becomes "21", while "0563" keeps its
  // leading zero, which a trip through a number would drop.
  WriteSettings({"HttpPort=3128", "FtpPort= 21 ", "SNntpPort=0563", "Realm=r.example"});
  CNSGWizard w;
  EXPECT_EQ(w.GetHTTPPort(), "3128");
  EXPECT_EQ(w.GetFTPPort(), "21");
  EXPECT_EQ(w.GetNNTPSSPort(), "0563");
  // Names that are missing from the file keep their defaults, even though others were loaded from
  // it.
  EXPECT_EQ(w.GetSMTPPort(), "8025");
  EXPECT_EQ(w.GetPOP3SPort(), "8995");
  EXPECT_EQ(w.GetRealm(), "r.example");
  EXPECT_EQ(w.GetType(), WIZARDTYPE_USE);
  EXPECT_TRUE(w.IsMoveOEFolder());
  EXPECT_FALSE(w.IsRebootNeeded());
  EXPECT_FALSE(w.IsWizard());
}

TEST_F(WizardData, ConnectionTypeDefaultsFromTheRoleWhenNoneIsStored) {
  struct Case {
    Text networkType;
    Text stored;
    const char* expected;
  } cases[] = {
      {std::nullopt, std::nullopt, "Proxy"},
      {"NTT", std::nullopt, "NotProxyNTT"},
      {"Cable", std::nullopt, ""},
      {std::nullopt, "NotProxyLAN", "NotProxyLAN"},
      {"NTT", "NotProxyNTT", "NotProxyNTT"},
      {std::nullopt, "Something", "Something"},
  };
  for (const auto& c : cases) {
    SeedText(kProxyServerKey, "NetworkType", c.networkType);
    // Without a stored type the file still gets a line, so the default comes from a missing name
    // and not from a missing file. A stored value wins even when it is unknown: "Something" is
    // kept as it is.
    WriteSettings(c.stored ? std::vector<std::string>{"Internet Connection Type=" + *c.stored}
                           : std::vector<std::string>{"HttpPort=8080"});
    CNSGWizard w(1, 0, 1, 1);
    // With nothing stored, a missing NetworkType gives Proxy and NTT gives NotProxyNTT. Cable is
    // neither a modem nor the NTT router, so the type stays empty.
    EXPECT_EQ(w.GetConnectionType(), c.expected) << c.networkType.value_or("-") << " " << c.stored.value_or("-");
  }
}

TEST_F(WizardData, PagesFollowTheModeAndTheFlags) {
  struct Case {
    int wizard, sharingModem;
    Text networkType;
    std::vector<int> pages;
  } cases[] = {
      {1, 0, std::nullopt, {312, 311, 307, 308, 309, 313, 314}},
      {1, 1, "NTT", {312, 311, 307, 308, 309, 313, 314}},
      {0, 1, std::nullopt, {307, 308, 309, 310}},
      {0, 0, std::nullopt, {308, 309, 310}},
      {0, 1, "NTT", {307, 308, 309}},
  };
  for (const auto& c : cases) {
    // Set before the constructor runs, as the page list is fixed there. In sheet mode NTT takes
    // page 310 away and a zero sharingModem takes 307; in wizard mode the same seven pages appear
    // in both cases.
    SeedText(kProxyServerKey, "NetworkType", c.networkType);
    CNSGWizard w(c.wizard, c.sharingModem, 1, 1);
    EXPECT_EQ(PageIds(w), c.pages) << c.wizard << c.sharingModem;
    // The qualified call asks the base class for its own view of the mode instead of CNSGWizard's
    // member of the same name.
    EXPECT_EQ(w.PropertySheet::IsWizard(), c.wizard == 1);
  }
}

TEST_F(WizardData, PagesCarryTheirCaptionsBitmapAndWizardButtons) {
  CNSGWizard w(1, 1, 1, 1);
  // The position in this list is the page index, so it needs an entry for each page of the wizard.
  // Ids are compared too, because 311 and 308 share the caption "Mail".
  const std::vector<std::pair<int, std::string>> captions = {
      {312, "Pelmor98 Pooled Internet Access"}, {311, "Mail"}, {307, "Dial-Up Networking"}, {308, "Mail"},
      {309, "News"}, {313, "File Locations"}, {314, "Pelmor98 Pooled Internet Access wizard"}};
  for (int i = 0; i < w.GetPageCount(); ++i) {
    EXPECT_EQ(w.GetPage(i)->Template().id, captions[i].first);
    EXPECT_EQ(w.GetPage(i)->Template().caption, captions[i].second);
    // Each wizard page has the library's bitmap at its left.
    const auto& controls = w.GetPage(i)->Template().controls;
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls[0].text, "#2030");
    // The low five bits of a static control's style hold its type; the mask drops the other style
    // bits before the comparison.
    EXPECT_EQ(controls[0].style & 0x1F, 0xEu);  // SS_BITMAP
  }
  const std::vector<std::pair<int, qk::DWORD>> buttons = {
      {0, qk::PSWIZB_NEXT}, {1, qk::PSWIZB_BACK | qk::PSWIZB_NEXT}, {6, qk::PSWIZB_BACK | qk::PSWIZB_FINISH}};
  for (const auto& [index, expected] : buttons) {
    // Cleared first so that the buttons found afterwards were set by this page's OnSetActive and
    // are not left from the page before.
    w.SetWizardButtons(0);
    EXPECT_TRUE(w.GetPage(index)->OnSetActive());
    EXPECT_EQ(w.WizardButtons(), expected) << index;
  }
  // Before the sheet runs, choosing a page makes it the first one shown.
  EXPECT_TRUE(w.SetMailUserPage());
  EXPECT_FALSE(w.SetAdvancedPage());  // not in a wizard
  CNSGWizard sheet(0, 0, 0, 0);
  // A sheet built with a zero sharingModem has no page 307, so there is nothing to choose; the
  // News page is in every sheet.
  EXPECT_FALSE(sheet.SetConnectionPage());
  EXPECT_TRUE(sheet.SetNewsPage());
}

TEST_F(WizardData, HelpPathIsTheWizardsWhileItLivesAndTheLibraryIsRegistered) {
  // Remembered before any wizard exists, to show that the end of the inner block puts the
  // program's own help path back.
  const std::string own = qk::ui::HelpFilePath();
  {
    CNSGWizard w;
    EXPECT_EQ(qk::ui::HelpFilePath(), "NSGWizard.hlp");
    EXPECT_NE(qk::GetModuleHandleA("NSGWizard.dll"), nullptr);
  }
  EXPECT_EQ(qk::ui::HelpFilePath(), own);
}

TEST_F(WizardData, RoleDecidesTheStoredConnectionTypeAndTheProviderRecord) {
  struct Case {
    const char* name;
    Text networkType;
    Text before;
    // ROUTER stores NotProxyNTT or NotProxyLAN depending on the NTT network type, MODEM stores
    // Proxy, and USE keeps what the pool had. The provider record follows the stored type, not the
    // role: USE on a pool with Proxy still records this member.
    WIZARDTYPE type;
    const char* stored;
    bool provider;
  } cases[] = {
      {"router on an NTT member", "NTT", std::nullopt, WIZARDTYPE_ROUTER, "NotProxyNTT", false},
      {"another router", std::nullopt, std::nullopt, WIZARDTYPE_ROUTER, "NotProxyLAN", false},
      {"modem after a router", std::nullopt, "NotProxyLAN", WIZARDTYPE_MODEM, "Proxy", true},
      {"use keeps the pool's type", std::nullopt, "NotProxyLAN", WIZARDTYPE_USE, "NotProxyLAN", false},
      {"use on a modem pool", std::nullopt, "Proxy", WIZARDTYPE_USE, "Proxy", true},
  };
  for (const auto& c : cases) {
    SeedText(kProxyServerKey, "NetworkType", c.networkType);
    WriteSettings(c.before ? std::vector<std::string>{"Internet Connection Type=" + *c.before}
                           : std::vector<std::string>{"HttpPort=8080"});
    CNSGWizard w(1, 0, 1, 1);
    Fill(w);
    w.SetType(c.type);
    EXPECT_TRUE(w.SaveData()) << c.name;
    EXPECT_EQ(Setting("Internet Connection Type"), c.stored) << c.name;
    // The file written above holds neither name, so finding one means this save put it there.
    EXPECT_EQ(Setting("PSName").has_value(), c.provider) << c.name;
    EXPECT_EQ(Setting("PSAddress").has_value(), c.provider) << c.name;
  }
}

TEST_F(WizardData, WithoutALogonUserTheAddressLivesUnderEMail) {
  UseMember("nobody", Settings{.user = ""});
  WriteSettings({"EMail=old@office.example", "Anna EMail=anna@office.example"});
  CNSGWizard w(1, 0, 1, 0);
  // The file holds both addresses. With an empty user name the plain EMail is the one used, and
  // the save below must not touch Anna's.
  EXPECT_EQ(w.GetEMailAddress(), "old@office.example");
  w.SetEMailAddress("new@office.example");
  w.SetMoveOEFolder(0);
  EXPECT_TRUE(w.SaveMailData());
  EXPECT_EQ(Setting("EMail"), "new@office.example");
  EXPECT_EQ(Setting("Anna EMail"), "anna@office.example");
  // The flag's name changes as well: "Default,Unknown" stands where a logged-on user has "Anna".
  EXPECT_EQ(Setting("Default,Unknown,OEFoldersOnPelmor"), "FALSE");
}

TEST_F(WizardData, MailDataStoresOnlyTheAddressAndTheFolderFlag) {
  WriteSettings({"PSName=OFFICE9", "Internet Connection Type=Proxy"});
  CNSGWizard w(1, 0, 1, 0);
  Fill(w);
  EXPECT_TRUE(w.SaveMailData());
  // Names already in the file keep their place and new ones are appended, the folder flag before
  // the address. The dial-up and server values set by Fill are not stored, and another member's
  // PSName stays.
  EXPECT_EQ(SettingNames(), (std::vector<std::string>{"PSName", "Internet Connection Type", "Anna,OEFoldersOnPelmor",
                                                      "Anna EMail"}));
}

TEST_F(WizardData, LoadingALockedFileKeepsTheDefaults) {
  WriteSettings({"HttpPort=3128", "DialupUserName=pooluser"});
  qk::sync::Clock::SetScale(2000);
  qk::foundation::CProxyDB holder(qk::foundation::PROXYDB_FILE_NAME);
  qk::foundation::QKWithAdminData held(holder, qk::TRUE, 0, 0);
  // The constructor has no result to report the lock with; it carries on with defaults, so 8080
  // appears although the file says 3128.
  CNSGWizard w(1, 0, 1, 1);
  EXPECT_EQ(w.GetHTTPPort(), "8080");
  EXPECT_EQ(w.GetDialupUser(), "");
}

// A file as an earlier save left it: storing the same values again gives the
// same bytes, so a failed save must leave exactly these.
class FailedSave : public WizardData {
 protected:
  // Returns the exact bytes of a complete modem save, which the tests compare with the file after
  // a failure. It has to run before any failure is arranged.
  std::string SavedOnce() {
    CNSGWizard w(1, 0, 1, 1);
    Fill(w);
    w.SetType(WIZARDTYPE_MODEM);
    EXPECT_TRUE(w.SaveData());
    return SettingsFile();
  }
  void TearDown() override {
    // Switched off here as well, so a test that stops early leaves no failing write behind for the
    // next one.
    qk::files::FailContentWriteForTest(0);
    WizardData::TearDown();
  }
};

TEST_F(FailedSave, UnmountedPooledDriveFailsBothSavesAndKeepsTheFile) {
  const std::string before = SavedOnce();
  CNSGWizard w(1, 0, 1, 1);
  Fill(w);
  // One value differs from the saved file, so a save that got through would show in the bytes.
  w.SetSMTPServer("changed.office.example");
  w.SetType(WIZARDTYPE_MODEM);
  qk::sync::Clock::SetScale(5000);
  qk::devices::SetStateValue("QKFSIFS", "Mounted", "0");
  EXPECT_FALSE(w.SaveData());
  EXPECT_FALSE(w.SaveMailData());
  // The drive is mounted again before the file is compared.
  qk::devices::SetStateValue("QKFSIFS", "Mounted", "1");
  EXPECT_EQ(SettingsFile(), before);
}

TEST_F(FailedSave, AFailedClosingWriteIsReportedAndTheOldFileStaysWhole) {
  const std::string before = SavedOnce();
  for (int mail = 0; mail < 2; ++mail) {
    CNSGWizard w(1, 0, 1, 1);
    Fill(w);
    w.SetSMTPServer("changed.office.example");
    // SaveMailData stores the address but no server, so the second round needs a changed address
    // for a stray write to be noticed.
    w.SetEMailAddress("changed@office.example");
    w.SetType(WIZARDTYPE_MODEM);
    // Stores write line by line: the folder flag's store writes the old
    // file's lines, the next line written is the save's own first.
    qk::files::FailContentWriteForTest(static_cast<unsigned>(SettingNames().size()) + 1);
    // The first save left 23 names, so the 24th line written is the one that fails. The folder
    // flag's own store gets through, but it stores the value already there and leaves the bytes
    // equal.
    EXPECT_FALSE(mail ? w.SaveMailData() : w.SaveData()) << mail;
    // Off again before the file is read and before the next round creates its wizard.
    qk::files::FailContentWriteForTest(0);
    EXPECT_EQ(SettingsFile(), before) << mail;
  }
}

}  // namespace
}  // namespace wizardtest
