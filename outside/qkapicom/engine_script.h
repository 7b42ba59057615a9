// The stand-in engine's script and record under the machine root:
// engine/engine.ini, read at every call, and engine/calls.log, one line per
// call: pid, Interface::Method, the in-arguments, " -> " and the result.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"

namespace qk::qkapicom {

struct Member {
  LONG id = 0;
  std::string name;
  bool reachable = false;
  std::string address;
  std::string type;
  LONG attributes = 0;
};

class EngineScript {
 public:
  // The current member's engine.ini (empty when absent).
  static EngineScript Load();

  std::optional<std::string> Value(std::string_view key) const;  // of [engine]
  // A number of [engine], decimal or 0x hex; nothing when absent or bad.
  std::optional<DWORD> Number(std::string_view key) const;
  std::vector<Member> Members() const;
  // Drops the member of that id from [members] in the file.
  bool RemoveMember(LONG id) const;

 private:
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> m_sections;
  const std::vector<std::pair<std::string, std::string>>* Section(std::string_view name) const;
};

// Appends one line to calls.log; arguments already written ("1 \"echo x\"").
void LogCall(std::string_view method, std::string_view arguments, std::string_view outcome);
// A text argument as the journal quotes it.
std::string Quoted(std::string_view ansi);
std::string ResultText(DWORD result);

}  // namespace qk::qkapicom
