// Members whose pooled drive P: is one shared folder, with the pooled
// drive's registry key, a trace file per test and a clock the test may speed.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QKTrace.h"
#include "foundation/QKRegKey.h"
#include "platform/base/machine.h"
#include "platform/devices/devices.h"
#include "platform/registry/registry.h"
#include "platform/sync/clock.h"

namespace qk::foundation::fixture {

class AdminMemberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qkadmin-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    m_pool = m_dir / "pool";
    std::filesystem::create_directories(m_pool);
    m_scale = sync::Clock::Scale();
    root2 = MakeMember("m2");
    root1 = MakeMember("m1");  // current
    m_trace = m_dir / "test.trc";
    QKTracefile::Init(m_trace.c_str(), 0, 1);
  }
  void TearDown() override {
    QKTracefile::Close();
    devices::FlushTranscript();
    sync::Clock::SetScale(m_scale);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // A member mapping P: to the shared folder; it becomes the current one.
  std::filesystem::path MakeMember(const std::string& name, bool pooledKey = true) {
    machine::MachineSettings s;
    s.computerName = "NODE" + name;
    s.drives = {{'C', "drives/C"}, {'P', m_pool.string()}};
    auto root = m_dir / name;
    machine::CreateMachineRoot(root, s);
    machine::Machine::Use(root);
    // A new member's registry names its pooled drive already.
    if (!pooledKey) {
      EXPECT_EQ(registry::Key::OpenRoot(registry::Root::LocalMachine)
                    .DeleteTree("Software\\Varko\\Pelmor\\Components\\FileSystem\\PelmorDrives\\P"),
                0u);
    }
    return root;
  }

  std::filesystem::path Dir() const { return m_dir; }
  std::filesystem::path AdminFolder() const { return m_pool / "Varko System"; }

  std::string TraceText() const {
    std::ifstream in(m_trace, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
  }
  // The trace from here on: Mark() then TraceSince().
  void Mark() { m_mark = TraceText().size(); }
  std::string TraceSince() const { return TraceText().substr(m_mark); }

  static std::string HostFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // proxyfile.txt and the like, written straight into the admin folder.
  void WriteAdminFile(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(AdminFolder());
    std::ofstream(AdminFolder() / name, std::ios::binary) << bytes;
  }
  std::string AdminFile(const std::string& name) const { return HostFile(AdminFolder() / name); }
  // Entries of the admin folder other than the named file and the files
  // layer's own attribute records.
  std::vector<std::string> Leftovers(const std::string& keep) const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(AdminFolder())) {
      std::string n = e.path().filename().string();
      if (n != keep && n.find(".qkattr") == std::string::npos) out.push_back(n);
    }
    return out;
  }

  std::filesystem::path root1, root2;

 private:
  std::filesystem::path m_dir, m_pool, m_trace;
  size_t m_mark = 0;
  double m_scale = 1.0;
};

}  // namespace qk::foundation::fixture
