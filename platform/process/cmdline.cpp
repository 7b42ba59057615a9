/*
 * Splits a Windows command line into arguments, builds one from arguments, and keeps the running
 * program's own line. ProgramEnd handles the first argument, which has no escapes, for both
 * SplitCommandLine and ArgumentsPart; the later arguments follow the backslash and quote rules
 * that QuoteArgument writes and SplitCommandLine undoes. GetCommandLineA takes the line handed
 * over at the start or else rebuilds it from the host's arguments, once per process.
 */
#include "platform/process/cmdline.h"

#include <cstdio>
#include <mutex>

#include "platform/process/module.h"
#include "platform/process/start_handoff.h"

namespace qk {
namespace process {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the first argument ends and its text.
size_t ProgramEnd(std::string_view line, std::string* program) {
  size_t i = 0;
  if (i < line.size() && line[i] == '"') {
    size_t close = line.find('"', 1);
    // For "C:\A B\x.exe" in quotes the closing quote is at 13, so the program is the 12 characters
    // from 1 and the rest starts at 14. Without a closing quote the program takes the whole line.
    if (program) *program = std::string(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
    return close == std::string_view::npos ? line.size() : close + 1;
  }
  while (i < line.size() && !IsBlank(line[i])) ++i;
  if (program) *program = std::string(line.substr(0, i));
  return i;
}
}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size()) {
    args.push_back(ProgramWindowsPath());
    return args;
  }
  // The program is taken from the line as it stands (leading blanks included
  // in the platform, which our callers never pass).
  std::string program;
  size_t i = ProgramEnd(line, &program);
  args.push_back(std::move(program));

  bool quoted = false;
  std::string current;
  // Kept apart from current being empty, so that "" on the line yields an empty argument instead
  // of none.
  bool inArg = false;
  while (true) {
    while (!quoted && i < line.size() && IsBlank(line[i])) {
      if (inArg) {
        args.push_back(std::move(current));
        current.clear();
        inArg = false;
      }
      ++i;
    }
    if (i >= line.size()) break;
    inArg = true;
    char c = line[i];
    if (c == '\\') {
      // The run is counted first because its meaning depends on what follows: three backslashes
      // and a quote give one backslash and a literal quote, while three before a letter stay
      // three.
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current += '"';
          ++i;
        }
        // an even count leaves the quote to the next round
      } else {
        current.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      ++i;
      // For example "a""b c" gives a"b and then c: the doubled quote ends the quoted part, so the
      // blank separates.
      if (quoted && i < line.size() && line[i] == '"') {
        // "" inside a quoted part: a literal quote, and the part ends.
        current += '"';
        ++i;
        quoted = false;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    current += c;
    ++i;
  }
  if (inArg) args.push_back(std::move(current));
  return args;
}

// The result points into the caller's line and is valid only as long as that text is.
std::string_view ArgumentsPart(std::string_view line) {
  size_t i = ProgramEnd(line, nullptr);
  while (i < line.size() && IsBlank(line[i])) ++i;
  return line.substr(i);
}

std::string QuoteArgument(std::string_view arg) {
  // An argument with backslashes but no blank, tab or quote needs no change, since backslashes are
  // special only before a quote.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they must be doubled.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

namespace {
template <class Quote>
std::string JoinCommandLine(std::string_view program, std::span<const std::string> arguments, Quote quote) {
  std::string line;
  // The program gets plain quotes without escapes, because the splitter reads none in the first
  // argument.
  if (program.find_first_of(" \t") != std::string_view::npos || program.empty()) {
    line = "\"" + std::string(program) + "\"";
  } else {
    line = std::string(program);
  }
  for (const auto& a : arguments) line += " " + quote(a);
  return line;
}
}  // namespace

std::string BuildCommandLine(std::string_view program, std::span<const std::string> arguments) {
  return JoinCommandLine(program, arguments, QuoteArgument);
}

std::string ShellArgument(std::string_view argument) {
  if (argument.find('"') != std::string_view::npos) return std::string(argument);
  return QuoteArgument(argument);
}

std::string ShellCommandLine(std::string_view program, std::span<const std::string> arguments) {
  return JoinCommandLine(program, arguments, ShellArgument);
}

}  // namespace process

const char* GetCommandLineA() {
  static std::once_flag once;
  static std::string line;
  std::call_once(once, [] {
    const auto& h = process::detail::Handoff();
    if (h.valid) {
      line = h.commandLine;
      return;
    }
    // Started from a host shell: rebuild it from our own argv.
    std::vector<std::string> args;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
      std::string all;
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
      std::fclose(f);
      size_t pos = 0;
      // Each argument ends with a NUL. Two in a row keep an empty argument, and the final one adds
      // none.
      while (pos < all.size()) {
        size_t end = all.find('\0', pos);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all.substr(pos, end - pos));
        pos = end + 1;
      }
    }
    // The host's name for the program goes; its Windows path takes that place.
    if (!args.empty()) args.erase(args.begin());
    line = process::ShellCommandLine(process::ProgramWindowsPath(), args);
  });
  return line.c_str();
}

}  // namespace qk
