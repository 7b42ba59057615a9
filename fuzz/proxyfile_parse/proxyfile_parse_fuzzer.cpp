// proxyfile.txt lines as every member reads them from the shared drive, and
// the value scrambler over whatever bytes a value may hold.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/CProxyDB.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A member of its own, so the seed lookup never touches a real one.
  std::string dir = (std::filesystem::temp_directory_path() / "qkfuzz-proxyfile-XXXXXX").string();
  if (::mkdtemp(dir.data())) ::setenv("QK_MACHINE", (dir + "/machine").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qk::foundation::CProxyDB;
  static CProxyDB db("");
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string values;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    std::string name, value;
    if (!db.Parse(line, name, value)) continue;
    if (name.empty() || value.empty() || name.find('=') != std::string::npos) __builtin_trap();
    if (Blank(name.front()) || Blank(name.back()) || Blank(value.front()) || Blank(value.back())) __builtin_trap();
    values += value;
  }
  // Values hold no line breaks; what is scrambled comes back and stays one
  // untrimmed value of a line.
  std::string plain;
  for (char c : values)
    if (c != '\r' && c != '\n' && c != '\0') plain += c;
  std::string scrambled, back;
  db.Scramble(plain, scrambled);
  db.Unscramble(scrambled, back);
  if (back != plain) __builtin_trap();
  if (!scrambled.empty() && (Blank(scrambled.front()) || Blank(scrambled.back()))) __builtin_trap();
  if (scrambled.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) __builtin_trap();
  return 0;
}
