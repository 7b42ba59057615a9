// The fixture of the UI tests: a fresh member of the test's own, no UI
// script, and the suite's answer handlers reset before and after each test.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/base/testing/temp_machine.h"

namespace qk::testkit {

class UiMemberTest : public ::testing::Test {
 protected:
  explicit UiMemberTest(void (*reset)()) : m_reset(reset) {}
  void SetUp() override {
    UseFreshMachine(m_dir / "machine");
    ::unsetenv("QK_UI_SCRIPT");
    m_reset();
  }
  void TearDown() override {
    ::unsetenv("QK_UI_SCRIPT");
    m_reset();
  }

  TempDir m_tmp{"qk-ui"};
  const std::filesystem::path m_dir = m_tmp.Path();  // the member is m_dir / "machine"

 private:
  void (*m_reset)();
};

}  // namespace qk::testkit
