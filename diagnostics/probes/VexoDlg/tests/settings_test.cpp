// VexoDlg's settings: what is taken from the registry and what is written.
#include <gtest/gtest.h>

#include "diagnostics/probes/VexoDlg/Settings.h"
#include "foundation/QKRegKey.h"
#include "platform/base/testing/temp_machine.h"

using namespace qk;
using namespace qk::foundation;

namespace {

// Checks the display settings against the registry in both directions. Raw values are stored under
// this key and Read must take the usable ones and keep the defaults for the rest. AdoptFont then
// compares a chosen font with the current one and sets dirty bits, which decide what Write stores.
constexpr char kKey[] = "Utilities\\VexoDlg";

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::UseFreshMachine(m_root.Path()); }
  // Creates the key if it is missing, so a test can store values on a fresh machine.
  QKRegKey Key() {
    return QKRegKey(kKey, QK_COMPONENTS_KEY, QK_REG_READ | QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
  }
  testkit::TempDir m_root{"vexodlg-settings"};
};

TEST_F(SettingsTest, StoredValuesAreTakenOnlyWhenUsable) {
  struct Case {
    const char* name;
    std::function<void(QKRegKey&)> store;
    std::function<void(const vexo::DisplaySettings&)> check;
  } cases[] = {
      {"nothing stored", [](QKRegKey&) {},
       [](const vexo::DisplaySettings& d) {
         EXPECT_EQ(d.face, "Courier New");
         EXPECT_EQ(d.height, 9u);
         EXPECT_FALSE(d.bold);
         EXPECT_EQ(d.output, vexo::kDefaultColor);
         EXPECT_EQ(d.command, 0x00FF0000u);
       }},
      {"a face of 31 characters", [](QKRegKey& k) { k.SetString("Font", std::string(31, 'F').c_str()); },
       [](const vexo::DisplaySettings& d) { EXPECT_EQ(d.face, std::string(31, 'F')); }},
      {"a face of 32 characters", [](QKRegKey& k) { k.SetString("Font", std::string(32, 'F').c_str()); },
       [](const vexo::DisplaySettings& d) { EXPECT_EQ(d.face, "Courier New"); }},
      {"height, bold and italic",
       [](QKRegKey& k) {
         k.SetDword("Height", 12);
         // A number other than 0 and 1: 7 still reads as bold.
         k.SetDword("Bold", 7);
         k.SetDword("Italic", 0);
       },
       [](const vexo::DisplaySettings& d) {
         EXPECT_EQ(d.height, 12u);
         EXPECT_TRUE(d.bold);
         EXPECT_FALSE(d.italic);
       }},
      {"colours not in the table",
       [](QKRegKey& k) {
         // Neither number is in the colour table, and each setting falls back to its own default:
         // the output to the default colour, the command to blue.
         k.SetDword("Output", 0x123456);
         k.SetDword("Command", 0x50505);
       },
       [](const vexo::DisplaySettings& d) {
         EXPECT_EQ(d.output, vexo::kDefaultColor);
         EXPECT_EQ(d.command, 0x00FF0000u);
       }},
      {"colours of the table",
       [](QKRegKey& k) {
         k.SetDword("Output", 0x808080);
         // This value is usable and means the default colour, so the command does not fall back to
         // blue as it does for an unknown colour.
         k.SetDword("Command", 0xFFFFFFFF);
       },
       [](const vexo::DisplaySettings& d) {
         EXPECT_EQ(d.output, 0x808080u);
         EXPECT_EQ(d.command, vexo::kDefaultColor);
       }},
  };
  for (const auto& c : cases) {
    {
      // All rows share one machine, so the key is deleted first; otherwise a row would also read
      // the values of earlier rows.
      QKRegKey parent("Utilities", QK_COMPONENTS_KEY, QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
      parent.DeleteSubkey("VexoDlg");
    }
    {
      QKRegKey key = Key();
      c.store(key);
    }
    vexo::DisplaySettings d;
    d.Read();
    // The check functions do not know their row, so the trace adds its name to their failures.
    SCOPED_TRACE(c.name);
    c.check(d);
  }
}

TEST_F(SettingsTest, AFontChoiceMarksWhatChangedAndOnlyThatIsWritten) {
  {
    // Height is stored at the value the font choice will repeat, and Bold at one it will change.
    QKRegKey key = Key();
    key.SetDword("Bold", 1);
    key.SetDword("Height", 9);
  }
  vexo::DisplaySettings d;
  d.Read();
  // Weight 400 is not bold, which differs from the stored 1. Face, height and italic equal what
  // was read, so Bold is the only bit set.
  d.AdoptFont("courier new", 9, 400, false);  // the same face in other case, regular now
  EXPECT_EQ(d.dirty, DWORD{vexo::kDirtyBold});
  d.Write();
  QKRegKey key = Key();
  // The fallback 99 tells a written 0 from a value that is absent.
  EXPECT_EQ(key.GetDword("Bold", 99), 0u);
  EXPECT_EQ(key.GetString("Font", nullptr), nullptr);  // not written
  // Everything differs now: another face, 10 for 9, weight 700 for regular, and italic. All four
  // bits are set and all four values must reach the registry.
  d.AdoptFont("Arial", 10, 700, true);
  EXPECT_EQ(d.dirty, DWORD{vexo::kDirtyBold | vexo::kDirtyFont | vexo::kDirtyHeight | vexo::kDirtyItalic});
  d.Write();
  QKRegKey again = Key();
  EXPECT_STREQ(again.GetString("Font", ""), "Arial");
  EXPECT_EQ(again.GetDword("Height", 0), 10u);
  EXPECT_EQ(again.GetDword("Bold", 0), 1u);
  EXPECT_EQ(again.GetDword("Italic", 0), 1u);
}

}  // namespace
