// Stand-in of the pre-install program that setup hands over to: it records
// its start and ends with the ExitCode of outside/QKPreInstall.ini [0]; it
// configures nothing and does not start setup again.
#include "standin_program.h"

int main() {
  constexpr const char* kProgram = "QKPreInstall";
  qk::standin::NoteStart(kProgram);
  const qk::DWORD code = qk::standin::ProgramNumber(kProgram, "ExitCode", 0);
  qk::standin::NoteEnd(kProgram, code);
  return static_cast<int>(code);
}
