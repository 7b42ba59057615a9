// A fresh member for text tests: its own machine root, identity chosen.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/machine.h"

namespace qk::text::testing {

class TextMember : public ::testing::Test {
 protected:
  void SetUp() override { UseMember(machine::WindowsIdentity::Win95); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  void UseMember(machine::WindowsIdentity identity) {
    if (m_dir.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "qktext-XXXXXX").string();
      ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
      m_dir = tmpl;
    }
    machine::MachineSettings s;
    s.identity = identity;
    root = m_dir / (identity == machine::WindowsIdentity::NT ? "nt" : "w95");
    machine::CreateMachineRoot(root, s);
    machine::Machine::Use(root);
  }
  std::filesystem::path CDrive() const { return root / "drives" / "C"; }
  std::filesystem::path Scratch() const { return m_dir; }

  std::filesystem::path root;

 private:
  std::filesystem::path m_dir;
};

}  // namespace qk::text::testing
