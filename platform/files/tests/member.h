// A fresh member (machine root) for file tests, with C: and a pooled P:.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/machine.h"

namespace qk::files::fixture {

inline std::filesystem::path MakeTempDir(const char* tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer.
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  // On failure the test is marked failed but carries on with an empty path.
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

class MemberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = MakeTempDir("qkfiles");
    // Must be set before MakeMember, which maps P: to it.
    m_pool = m_dir / "pool";
    root1 = MakeMember("m1", machine::WindowsIdentity::Win95);
    machine::Machine::Use(root1);
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  // A member whose P: is the shared pool folder.
  std::filesystem::path MakeMember(const std::string& name, machine::WindowsIdentity id) {
    machine::MachineSettings s;
    s.computerName = "NODE" + name;
    s.identity = id;
    // Members made by one test share P:, since it is the same pool path.
    s.drives = {{'C', "drives/C"}, {'P', m_pool.string()}};
    auto root = m_dir / name;
    machine::CreateMachineRoot(root, s);
    return root;
  }
  std::filesystem::path Pool() const { return m_pool; }
  // Stays with the first member, even after a test switches to another.
  std::filesystem::path CDrive() const { return root1 / "drives" / "C"; }

  std::filesystem::path root1;

 private:
  std::filesystem::path m_dir, m_pool;
};

}  // namespace qk::files::fixture
