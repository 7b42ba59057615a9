// A fresh member for text tests: its own machine root, identity chosen.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/machine.h"
#include "platform/base/testing/temp_machine.h"

namespace qk::text::testing {

// Gives a test its own temporary folder and, inside it, the root of a simulated machine.
class TextMember : public ::testing::Test {
 protected:
  void SetUp() override { UseMember(machine::WindowsIdentity::Win95); }
  void UseMember(machine::WindowsIdentity identity) {
    machine::MachineSettings s;
    s.identity = identity;
    // Each identity has its own root, so CDrive moves with a switch and files written earlier are
    // not under the new one.
    root = m_dir / (identity == machine::WindowsIdentity::NT ? "nt" : "w95");
    testkit::UseFreshMachine(root, s);
  }
  std::filesystem::path CDrive() const { return root / "drives" / "C"; }
  std::filesystem::path Scratch() const { return m_dir; }

  std::filesystem::path root;

 private:
  // Must stay above m_dir, which is initialized from it.
  testkit::TempDir m_tmp{"qktext"};
  const std::filesystem::path m_dir = m_tmp.Path();
};

}  // namespace qk::text::testing
