// A member of its own for the Remote Access and shell tests: a fresh machine
// root per test, machine.ini sections on request, and its phone book.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/machine.h"

namespace qk::ras::testing {

class MemberRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("qk-member-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    Use({});
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Writes machine.ini with these extra sections and makes the member current.
  void Use(const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& extra) {
    machine::MachineSettings s;
    for (const auto& [section, values] : extra) s.extra[section] = values;
    machine::CreateMachineRoot(root_, s);
    machine::Machine::Use(root_);
  }
  void Book(const std::string& text) {
    std::filesystem::create_directories(root_ / "ras");
    std::ofstream(root_ / "ras" / "rasphone.pbk", std::ios::binary) << text;
  }
  std::filesystem::path root_;
};

}  // namespace qk::ras::testing
