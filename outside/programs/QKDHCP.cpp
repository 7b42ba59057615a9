// Stand-in of the product's address service: it ends at once with the
// ExitCode of outside/QKDHCP.ini [0].
#include "standin_program.h"

int main() {
  constexpr const char* kProgram = "QKDHCP";
  qk::standin::NoteStart(kProgram);
  const qk::DWORD code = qk::standin::ProgramNumber(kProgram, "ExitCode", 0);
  qk::standin::NoteEnd(kProgram, code);
  return static_cast<int>(code);
}
