// Stand-in of the web browser: notes its start and waits to be ended. It
// gives up after ExitAfterMs real milliseconds (outside/IEXPLORE.ini,
// default two minutes), so a failed test leaves nothing running.
#include <chrono>
#include <thread>

#include "standin_program.h"

int main() {
  using namespace qk;
  constexpr const char* kProgram = "IEXPLORE";
  standin::NoteStart(kProgram);
  std::this_thread::sleep_for(std::chrono::milliseconds(standin::ProgramNumber(kProgram, "ExitAfterMs", 120000)));
  standin::NoteEnd(kProgram, 0);
  return 0;
}
