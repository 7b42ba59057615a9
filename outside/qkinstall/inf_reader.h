// The setup INF syntax: [sections] of lines "key = field, field" or keyless
// "field, field"; names without regard to case; ';' starts a comment outside
// quotes; a field in double quotes keeps its blanks, commas and semicolons,
// "" inside standing for one quote; blanks around fields are trimmed; CR LF
// or LF line ends. A section named twice is one section.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qkinstall {

struct InfLine {
  std::optional<std::string> key;   // none for a keyless line
  std::vector<std::string> fields;  // field 1 first
};

struct InfSection {
  std::string name;
  std::vector<InfLine> lines;
};

class InfDocument {
 public:
  static InfDocument Parse(std::string_view text);
  // The section of that name (any case), or null.
  const InfSection* Find(std::string_view section) const;
  const std::vector<InfSection>& Sections() const { return m_sections; }

 private:
  std::vector<InfSection> m_sections;
};

// A value as an INF line holds it: in double quotes ("" for a quote) when it
// holds ',', ';', '"' or '=', outer blanks or a line end; as it is otherwise.
std::string QuoteInfField(std::string_view value);

bool EqualNoCase(std::string_view a, std::string_view b);

// A field read as an integer: decimal with an optional sign, or 0x hex.
// Nothing for text that is not wholly a number or does not fit 32 bits.
std::optional<int> ParseInfInt(std::string_view field);

}  // namespace qkinstall
