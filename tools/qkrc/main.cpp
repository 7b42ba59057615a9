// qkrc: compiles a resource script into C++ that registers its dialogs,
// menus, strings, icons and bitmaps for the program, or for a library
// compiled into it.
//
//   qkrc <script.rc> <out.cpp> [--module Name.dll] [-I <folder>]... [--depfile <file>]
//
// A fault in the script is reported as "file:line: what" and fails with 1.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/rc_script.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: qkrc <script.rc> <out.cpp> [--module Name.dll] [-I <folder>]... [--depfile <file>]\n";
  return 2;
}

// Writes a file only when its content changes, so what depends on it is
// not rebuilt for nothing.
bool WriteIfChanged(const fs::path& path, const std::string& content) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::ostringstream all;
    all << old.rdbuf();
    if (all.str() == content) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string Escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<fs::path> includes;
  std::string module, depfile;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--module" || args[i] == "-I" || args[i] == "--depfile") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (args[i - 1] == "--module")
        module = value;
      else if (args[i - 1] == "-I")
        includes.emplace_back(value);
      else
        depfile = value;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Usage();
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return Usage();
  const fs::path script = positional[0], output = positional[1];
  std::ifstream in(script, std::ios::binary);
  if (!in) {
    std::cerr << script.string() << ": cannot be read\n";
    return 1;
  }
  std::ostringstream all;
  all << in.rdbuf();
  qk::ui::RcParseResult result = qk::ui::ParseResourceScript(all.str(), script, includes);
  if (!result.errors.empty()) {
    for (const auto& e : result.errors) std::cerr << e << "\n";
    return 1;
  }
  if (!WriteIfChanged(output, qk::ui::GenerateResourceCode(result.script, module))) {
    std::cerr << output.string() << ": cannot be written\n";
    return 1;
  }
  if (!depfile.empty()) {
    std::string deps = Escaped(output.string()) + ":";
    for (const auto& f : result.files) deps += " " + Escaped(fs::absolute(f).string());
    if (!WriteIfChanged(depfile, deps + "\n")) return 1;
  }
  return 0;
}
