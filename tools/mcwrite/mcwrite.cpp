// mcwrite: turns a message source (<id>=<text> lines) into a message module
// file that LoadLibraryEx(..., LOAD_LIBRARY_AS_DATAFILE) and FormatMessage
// read. Usage: mcwrite <source.txt> <module.dll>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/text/message_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mcwrite <source.txt> <module.dll>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mcwrite: cannot read %s\n", argv[1]);
    return 2;
  }
  std::stringstream source;
  source << in.rdbuf();
  std::string error;
  auto table = qk::text::MessageTable::ParseSource(source.str(), &error);
  if (!table) {
    std::fprintf(stderr, "mcwrite: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  if (!table->WriteFile(argv[2], &error)) {
    std::fprintf(stderr, "mcwrite: %s\n", error.c_str());
    return 2;
  }
  return 0;
}
