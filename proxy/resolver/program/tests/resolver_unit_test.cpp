// The resolver's pieces that need no other program: the options and the
// comma lists of the per-user records.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "CQKProxyResolver.h"

namespace {

// A switch counts wherever its dash and letter stand, even inside a word: "x-lx" gives mode 1.
// With two switches one can win: "-u -a" gives 2, the mode of -a alone. But -l together with -r is
// refused in either order, and the mode is then not looked at.
TEST(ResolverCommandLine, OptionsAnywhereInAnyCaseChooseTheMode) {
  struct Case {
    const char* arguments;
    qk::BOOL accepted;
    int mode;
  } cases[] = {
      {"", 1, 0},        {"-s", 1, 8},     {"-L", 1, 1},     {"x-lx", 1, 1},  {"-l -r", 0, 0}, {"-R -L", 0, 0},
      {"-r -u", 1, 3},   {"-U", 1, 4},     {"-a", 1, 2},     {"-m", 1, 5},    {"-F", 1, 6},    {"-c -s", 1, 7},
      {"-u -a", 1, 2},   {"plain", 1, 0},
  };
  for (const auto& c : cases) {
    CQKProxyResolver resolver;
    EXPECT_EQ(resolver.ParseCommandLine(c.arguments), c.accepted) << c.arguments;
    if (c.accepted) {
      EXPECT_EQ(resolver.GetRunMode(), c.mode) << c.arguments;
    }
  }
}

// SplitList yields the pieces last first, and JoinList replaces the old text and ends each piece
// with a comma. So "a,,b," becomes b, "", a and joins to "b,,a,": the inner empty piece survives,
// and a round trip reverses the order.
TEST(ResolverLists, SplitReversesAndDropsOnlyAnEmptyLastPiece) {
  struct Case {
    const char* text;
    std::list<std::string> pieces;
    const char* joined;
  } cases[] = {
      {"", {}, ""},
      {"anna,bert,", {"bert", "anna"}, "bert,anna,"},
      {"anna,bert", {"bert", "anna"}, "bert,anna,"},
      {"anna", {"anna"}, "anna,"},
      {"a,,b,", {"b", "", "a"}, "b,,a,"},
  };
  for (const auto& c : cases) {
    std::list<std::string> pieces;
    resolver::SplitList(c.text, pieces);
    EXPECT_EQ(pieces, c.pieces) << c.text;
    std::string joined = "old";
    resolver::JoinList(pieces, joined);
    EXPECT_EQ(joined, c.joined) << c.text;
  }
}

}  // namespace
