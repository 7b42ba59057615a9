// Builds the driver's message library from its text source:
//   qkfserr_write <source.txt> <QKFSERR.DLL>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/text/message_table.h"

// Exits with 2 on a wrong argument count, 1 when reading, parsing or writing fails, and 0 once the
// module is written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qkfserr_write <source> <module>\n");
    return 2;
  }
  // Binary mode hands the parser the source's bytes without line-end translation.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qkfserr_write: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  // An empty result means the parse failed and error holds the reason.
  auto table = qk::text::MessageTable::ParseSource(text.str(), &error);
  if (!table) {
    std::fprintf(stderr, "qkfserr_write: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!table->WriteFile(argv[2], &error)) {
    std::fprintf(stderr, "qkfserr_write: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
