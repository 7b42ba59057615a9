// The header-field readers shared by requests and responses. Every reader
// works on a bounded view and never looks past its end; failures write one
// error line to the trace and return false / nullopt.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qk::http {

struct HeaderLine {
  bool empty = false;          // the empty line that ends the header block
  std::string name;            // lower-cased text before the first colon
  std::size_t lineLength = 0;  // the whole line: continuation lines and line end included
  std::string_view value;      // after the colon and blanks/tabs, up to the end of the line
};

// Reads the header line at the start of text. A line ends at CR LF, a lone LF
// or a lone CR; a line end followed by a blank or tab continues the line.
std::optional<HeaderLine> GetHeader(std::string_view text);

// Whether a request head (its first line, the header lines, the empty line)
// holds a line a server may read as a field where the proxy reads none: white
// space between a field name and its colon, or a line that begins with a
// blank or tab (an obsolete folded continuation). Lines without a colon are
// no field for either.
bool HoldsUnreadHeaderLine(std::string_view head);

// Decimal digits (after blanks and line ends) followed by a blank, tab, CR or
// LF. Values above 2^62 are refused.
bool GetIntFieldValue(std::string_view value, std::int64_t& out);
// The first token, lower-cased.
bool GetStringFieldValue(std::string_view value, std::string& out);

using FieldList = std::vector<std::pair<std::string, std::string>>;
// "a, b=c, d = "e, f"": names lower-cased, values as written, quotes removed.
bool GetFieldNamesAndValues(std::string_view value, FieldList& out);
// Entity tags separated by commas or blanks: quoted (kept with quotes,
// optionally after W/) or a bare token such as "*".
bool GetEntityTags(std::string_view value, std::vector<std::string>& out);
// The three HTTP/1.1 date forms, converted as local time.
bool GetHttpDate(std::string_view value, std::time_t& out);
// Hexadecimal chunk size up to a blank, tab, CR, LF or ";".
bool GetChunkSize(std::string_view line, std::uint64_t& out);

// Reads an unsigned decimal as scanf's "%u" does (leading white space, an
// optional "+", digits); saturates at 4294967295. False when no digit.
bool ScanUnsigned(std::string_view text, std::uint32_t& out);

std::string ToLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace qk::http
