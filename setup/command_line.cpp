/*
 * Sorts the arguments into switches and one answer file path.
 */
#include "command_line.h"

#include <cctype>

namespace setup {

void CSetupCommandLineInfo::Parse(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument.empty()) continue;
    // Further plain arguments are ignored after the first.
    if (argument[0] != '/' && argument[0] != '-') {
      if (answerFile.empty()) answerFile = argument;
      continue;
    }
    std::string name = argument.substr(1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Unknown switches are ignored without an error. U, B and BU share the mode field, so the last
    // of them given wins.
    if (name == "U") switches.mode = 1;
    else if (name == "M") switches.mOption = 0;
    else if (name == "B") switches.mode = 6;
    else if (name == "BU") switches.mode = 7;
    else if (name == "SP") switches.skipPreinstall = true;
    else if (name == "BACKFROMPREINSTALL") switches.backFromPreinstall = true;
    else if (name == "DOREGULARINSTALL") switches.doRegularInstall = true;
  }
}

}  // namespace setup
