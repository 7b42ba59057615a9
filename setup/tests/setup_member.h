// A member for setup's tests: C:, D:, the pooled P: and the image drive I:
// with a product INF (version 1.3) and its files.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/testing/temp_machine.h"
#include "platform/registry/registry.h"
#include "platform/ui/journal.h"

namespace setup::testing {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string, so loops can poll for one that is still to
// come. Binary mode keeps the line breaks that the tests compare.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the folders on the way and replaces any file of that name.
inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class SetupMember : public ::testing::Test {
 protected:
  void SetUp() override { MakeMember(); }
  // A fresh member at Root().
  void MakeMember() {
    qk::machine::MachineSettings s;
    s.userName = "ann";
    s.drives = {{'C', "drives/C"}, {'D', "drives/D"}, {'I', "image"}, {'P', "drives/P"}};
    // Runs after the defaults and before the machine is made, so an override can change any
    // setting.
    Customize(s);
    qk::testkit::UseFreshMachine(Root(), s);
    WriteFile(Root() / "image/Pelmor.inf",
              "[Product]\r\nVersion=1.3\r\nMinReqSize=1000\r\nSysImageSize=10\r\nProgImageSize=990\r\n"
              "[ProgramFiles]\r\nPolicy.txt\r\nmsg\\QKSTATUS.DLL\r\n[SystemFiles]\r\nqksys.dll\r\n");
    WriteFile(Root() / "image/Policy.txt", "The licence.\r\n");
    // The length is given because the text holds a zero byte: as a plain C string it would end
    // after MSG.
    WriteFile(Root() / "image/msg/QKSTATUS.DLL", std::string("MSG\0\1\2", 6));
    WriteFile(Root() / "image/qksys.dll", "system part");
    Scenario("");
  }
  virtual void Customize(qk::machine::MachineSettings&) {}
  fs::path Root() const { return m_root; }
  // Rewrites the whole settings file, so a call drops the lines of the one before; ImagePath stays
  // in each.
  void Scenario(const std::string& more) { WriteFile(Root() / "devices/QKInstall.ini", "ImagePath=I:\\\n" + more); }
  std::string CallLog() const { return ReadFile(Root() / "devices/QKInstall.log"); }
  // The ids of the boxes shown so far, by their text's first words.
  std::vector<qk::ui::JournalRecord> Boxes() const {
    std::vector<qk::ui::JournalRecord> boxes;
    for (auto& r : qk::ui::ReadJournal(Root() / "ui-journal.txt"))
      if (r.kind == "box") boxes.push_back(r);
    return boxes;
  }
  static std::string Reg(const std::string& path, const char* name) {
    using qk::registry::Key;
    Key key;
    qk::registry::Value value;
    if (Key::OpenRoot(qk::registry::Root::LocalMachine).Open(path, key) != 0 || key.GetValue(name, value) != 0)
      return "<none>";
    std::string text(value.data.begin(), value.data.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  qk::testkit::TempDir m_dir{"qk-setup"};
  // Initialised from m_dir, which must therefore stay declared above it. Tests may point it at
  // another folder before they call MakeMember again.
  fs::path m_root = m_dir.Path();
};

}  // namespace setup::testing
