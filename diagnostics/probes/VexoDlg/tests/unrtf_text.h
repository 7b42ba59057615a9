// The text of an RTF file as Debian's unrtf reads it, for the tests.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

namespace vexo::testing {

// unrtf's text without its comment lines and the empty lines before the
// text; its lines end in line feeds. "(no unrtf)" when it cannot run.
inline std::string UnrtfText(const std::filesystem::path& rtf) {
  std::string command = "unrtf --text '" + rtf.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "(no unrtf)";
  std::string out;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  std::string body;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("###", 0) != 0 && line != "-----------------") body += line + "\n";
    at = end == std::string::npos ? out.size() : end + 1;
  }
  while (!body.empty() && body.front() == '\n') body.erase(0, 1);
  return body;
}

}  // namespace vexo::testing
