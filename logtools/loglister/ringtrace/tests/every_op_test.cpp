// Every op of the five families listed once over the same operand bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "logtools/loglister/ringtrace/ringtrace.h"
#include "logtools/loglister/ringtrace/rtops.h"

namespace qk::ringtrace {
namespace {

// Operand bytes 01 02 03 ... 40.
std::vector<std::uint8_t> Pattern() {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<std::uint8_t>(i + 1));
  return bytes;
}

// The string is built from the returned end pointer, so the result does not depend on a terminator
// in the buffer.
std::string ListOp(std::uint32_t op, const std::vector<std::uint8_t>& operands) {
  char line[1024];
  char* end = ListRingTraceOp(static_cast<std::uint16_t>(op), operands, line, line + sizeof line);
  return std::string(line, end);
}

TEST(RingTraceEveryOp, EachListsWithItsHeader) {
  const auto operands = Pattern();
  std::size_t listed = 0;
  for (const RtOpFamily& fam : kRtFamilies) {
    for (std::uint32_t op = fam.first; op <= fam.last; ++op) {
      // Rows are indexed by distance from the family's first op: 0x540B in the 0x5400 family is
      // row 11.
      const RtOpInfo& row = fam.rows[op - fam.first];
      std::string text = ListOp(op, operands);
      SCOPED_TRACE(text);
      EXPECT_EQ(text.find("Unexpected"), std::string::npos);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      if (op != 0x5800) {  // Urgent without a nested lister shows nothing
        // With position 0, rfind can match only at the start, which makes this a prefix test. The
        // space after the name stops "Flush" from being satisfied by "FlushAllDirty".
        EXPECT_EQ(text.rfind(std::string(RtDirectionText(row.direction)) + row.name + " ", 0), 0u);
      }
      // Without operands every op still lists, with zeros.
      std::string bare = ListOp(op, {});
      EXPECT_EQ(bare.find("Unexpected"), std::string::npos);
      ++listed;
    }
  }
  // The family sizes add up to this: 140 + 74 + 27 + 115 + 4.
  EXPECT_EQ(listed, 360u);
}

TEST(RingTraceEveryOp, SampleMatchesTheGoldenLines) {
  std::ifstream golden(QK_RINGTRACE_GOLDEN "/every_op_sample.txt");
  ASSERT_TRUE(golden.is_open());
  const auto operands = Pattern();
  std::string line;
  std::size_t checked = 0;
  while (std::getline(golden, line)) {
    std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // A golden line is the op in hex, a tab, then the expected text. getline drops the newline, so
    // the comparison puts it back.
    std::uint32_t op = static_cast<std::uint32_t>(std::stoul(line.substr(0, tab), nullptr, 16));
    EXPECT_EQ(ListOp(op, operands), line.substr(tab + 1) + "\n") << std::hex << op;
    ++checked;
  }
  // Without a minimum, an empty golden file would pass with nothing compared.
  EXPECT_GT(checked, 20u);
}

}  // namespace
}  // namespace qk::ringtrace
