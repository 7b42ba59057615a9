#include "proxy/server/http/trace_mask.h"

#include "proxy/server/http/header_fields.h"

namespace qk::http {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string MaskUrlCredentials(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t sep = line.find("://", i);
    if (sep == std::string_view::npos) break;
    std::size_t start = sep + 3;
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end]) && line[end] != '/' && line[end] != '?' && line[end] != '#')
      ++end;
    std::size_t at = line.substr(start, end - start).rfind('@');
    out.append(line.substr(i, start - i));
    if (at != std::string_view::npos) {
      out += "****";
      out.append(line.substr(start + at, end - start - at));
    } else {
      out.append(line.substr(start, end - start));
    }
    i = end;
  }
  out.append(line.substr(i));
  return out;
}

}  // namespace

std::string MaskSecretsForTrace(std::string_view message) {
  std::string out;
  std::size_t i = 0;
  bool first = true;
  bool masking = false;  // inside a secret header, continuation lines included
  while (i < message.size()) {
    std::size_t end = i;
    while (end < message.size() && !IsLineEnd(message[end])) ++end;
    std::size_t next = end;
    if (next < message.size()) next += (message[next] == '\r' && next + 1 < message.size() && message[next + 1] == '\n') ? 2 : 1;
    std::string_view line = message.substr(i, end - i);
    std::string_view lineEnd = message.substr(end, next - end);
    if (first) {
      out += MaskUrlCredentials(line);
      first = false;
    } else if (masking && !line.empty() && IsBlank(line[0])) {
      out += " ****";
    } else {
      masking = false;
      std::size_t colon = line.find(':');
      std::string name = colon == std::string_view::npos ? std::string() : ToLower(line.substr(0, colon));
      if (name == "authorization" || name == "proxy-authorization" || name == "cookie") {
        out.append(line.substr(0, colon + 1));
        out += " ****";
        masking = true;
      } else {
        out += line;
      }
    }
    out += lineEnd;
    i = next;
  }
  return out;
}

std::string MessageForTrace(std::string_view message) {
  return MaskSecretsForTrace(message.size() > 490 ? message.substr(0, 491) : message);
}

}  // namespace qk::http
