// The text of an RTF file as Debian's unrtf reads it, for the tests.
#pragma once
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vexo::testing {

// What unrtf writes for the file in that form ("--text", "--html");
// "(no unrtf)" when it cannot run.
inline std::string UnrtfOutput(const std::filesystem::path& rtf, const char* form) {
  std::string command = std::string("unrtf ") + form + " '" + rtf.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "(no unrtf)";
  std::string out;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// unrtf's text without its comment lines and the empty lines before the
// text; its lines end in line feeds.
inline std::string UnrtfText(const std::filesystem::path& rtf) {
  std::string out = UnrtfOutput(rtf, "--text");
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

// The coloured runs of an RTF file as unrtf's HTML shows them, each
// "#rrggbb text" with its line breaks as line feeds.
inline std::vector<std::string> UnrtfColouredRuns(const std::filesystem::path& rtf) {
  std::string html = UnrtfOutput(rtf, "--html");
  std::vector<std::string> runs;
  const std::string open = "<font color=\"";
  for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    at += open.size();
    std::string run = html.substr(at, 7) + " ";
    std::size_t from = html.find('>', at) + 1, to = html.find("</font>", from);
    if (from == 0 || to == std::string::npos) break;
    for (std::size_t i = from; i < to; ++i) {
      if (html.compare(i, 4, "<br>") == 0) {
        run += '\n';
        i += 3;
      } else if (html[i] == '&') {
        std::size_t semi = std::min(html.find(';', i), to - 1);
        std::string entity = html.substr(i, semi - i + 1);
        run += entity == "&gt;" ? '>' : entity == "&lt;" ? '<' : entity == "&quot;" ? '"' : '&';
        i = semi;
      } else if (html[i] != '\n') {
        run += html[i];
      }
    }
    runs.push_back(run);
    at = to;
  }
  return runs;
}

}  // namespace vexo::testing
