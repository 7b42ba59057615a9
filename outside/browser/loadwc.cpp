// Stand-in of the browser's preloader: notes its start and ends.
#include "standin_program.h"

int main() {
  using namespace qk;
  standin::NoteStart("loadwc");
  standin::NoteEnd("loadwc", 0);
  return 0;
}
