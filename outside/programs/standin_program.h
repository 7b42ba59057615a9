// What the stand-in programs share: their scripted behaviour from
// outside/<Program>.ini under the machine root (key=value lines) and their
// record in outside/programs.log:
//   start <name>.exe pid=<pid> folder=<current Windows folder> args=<arguments>
//   end <name>.exe pid=<pid> code=<n>
#pragma once
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace qk::standin {

// The value of key in outside/<program>.ini, or fallback.
std::string ProgramSetting(std::string_view program, std::string_view key, std::string_view fallback = "");
// A number (decimal or 0x hex) of the same file, or fallback.
DWORD ProgramNumber(std::string_view program, std::string_view key, DWORD fallback);
bool HasProgramSetting(std::string_view program, std::string_view key);

// Sets the program's Windows name and writes its start line.
void NoteStart(std::string_view program);
void NoteEnd(std::string_view program, DWORD code);

}  // namespace qk::standin
