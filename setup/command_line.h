// Setup's switches: "/" or "-", upper-cased and compared whole.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "main_window.h"

namespace setup {

class CSetupCommandLineInfo {
 public:
  // The arguments after the program.
  void Parse(const std::vector<std::string>& arguments);
  SetupSwitches switches;
  std::string answerFile;  // the first parameter without a switch sign
};

}  // namespace setup
