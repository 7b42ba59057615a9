/*
 * Checks the INF syntax first on plain strings, through InfDocument::Parse, ParseInfInt and
 * QuoteInfField, and then CSetupINF on real files. The syntax tests flatten a section into
 * strings, so that a whole parse compares in one step. The file tests write an INF to the
 * temporary machine's C: drive, open it by its drive path and follow contexts from FindFirstLine
 * to the field readers. Failures are checked along with the last error they leave.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "QKInstall.h"
#include "inf_reader.h"
#include "platform/base/error.h"
#include "platform/base/testing/temp_machine.h"
#include "platform/files/files.h"

namespace {

using namespace qkinstall;

// Every line of a section as "key|f1|f2" ("-" for a keyless line).
std::vector<std::string> Lines(const InfDocument& doc, const char* section) {
  std::vector<std::string> out;
  const auto* s = doc.Find(section);
  // A section that is missing looks the same here as one without lines.
  if (!s) return out;
  for (const auto& line : s->lines) {
    std::string text = line.key ? *line.key : "-";
    // The bar comes before each field, so an empty field still shows: a=1,,3 gives a|1||3, while
    // Name= has no field and gives Name alone.
    for (const auto& f : line.fields) text += "|" + f;
    out.push_back(text);
  }
  return out;
}

TEST(InfSyntax, LinesFieldsQuotesAndComments) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> lines;  // of section [S]
  };
  // Quotes decide most of these cases. Inside them a comma, semicolon, equals sign or outer blank
  // is plain text and a doubled quote stands for one; outside them each has its effect on the
  // syntax or is trimmed.
  const Case cases[] = {
      {"key and fields", "[S]\r\nkey = f1, f2\r\n", {"key|f1|f2"}},
      {"keyless", "[S]\nf1,f2 , f3\n", {"-|f1|f2|f3"}},
      {"LF only and CR LF mixed", "[S]\na=1\r\nb=2\n", {"a|1", "b|2"}},
      {"comment outside quotes", "[S]\na=x ; not this\n; whole line\n", {"a|x"}},
      {"semicolon inside quotes", "[S]\na=\"x;y\" ; but this goes\n", {"a|x;y"}},
      {"quoted comma and blanks", "[S]\nCompany = \"Varko, Inc.\" , \" b \"\n", {"Company|Varko, Inc.| b "}},
      {"doubled quote", "[S]\na=\"say \"\"hi\"\"\"\n", {"a|say \"hi\""}},
      {"equals inside quotes is no key", "[S]\n\"a=b\",c\n", {"-|a=b|c"}},
      {"empty value has no field", "[S]\nName=\n", {"Name"}},
      {"empty middle field", "[S]\na=1,,3\n", {"a|1||3"}},
      {"blank lines skipped", "[S]\n\n   \r\n\ta=1\n", {"a|1"}},
      {"section twice is one", "[S]\na=1\n[T]\nb=2\n[s]\nc=3\n", {"a|1", "c|3"}},
      {"lines before any section", "x=1\n[S]\ny=2\n", {"y|2"}},
      {"section name trimmed, any case", "[ s ]\na=1\n", {"a|1"}},
      {"no final line end", "[S]\na=1", {"a|1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(InfDocument::Parse(c.text), "S"), c.lines);
  }
}

TEST(InfSyntax, IntegersDecimalSignedAndHex) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  // Hexadecimal may fill all 32 bits and is taken as two's complement, so 0xFFFFFFFF is -1.
  // Decimal must fit a signed int, so 2147483648 has no value, and neither does a bare sign or
  // prefix.
  const Case cases[] = {
      {"100", 100},       {"-1", -1},          {"+7", 7},           {"0x10", 16},      {"0XfF", 255},
      {"0xFFFFFFFF", -1}, {"2147483647", 2147483647}, {"-2147483648", INT_MIN}, {"2147483648", std::nullopt},
      {"", std::nullopt}, {"12a", std::nullopt}, {"0x", std::nullopt}, {"-", std::nullopt}, {"0x1FFFFFFFF", std::nullopt},
      {" 42 ", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInfInt(c.text), c.value);
  }
}

// Writing and reading must agree: whatever QuoteInfField makes of a value, the parser has to turn
// back into one field with the same text.
TEST(InfSyntax, QuotedFieldsComeBackWhole) {
  for (const char* value : {"Varko, Inc.", "a;b", "say \"x\"", " padded ", "plain", "C:\\Pelmor", "k=v"}) {
    SCOPED_TRACE(value);
    auto doc = InfDocument::Parse("[S]\r\nk=" + QuoteInfField(value) + "\r\n");
    EXPECT_EQ(Lines(doc, "S"), std::vector<std::string>{std::string("k|") + value});
  }
  // Quotes are added only where the syntax needs them, so simple values stay as they are.
  EXPECT_EQ(QuoteInfField("plain"), "plain");
  EXPECT_EQ(QuoteInfField("Varko, Inc."), "\"Varko, Inc.\"");
}

// Puts the INF into the folder that stands for drive C: and hands back the path as the member's
// programs see it.
class InfFile : public ::testing::Test {
 protected:
  void SetUp() override { qk::testkit::UseFreshMachine(m_dir.Path()); }
  std::string Write(const std::string& text) {
    // Binary mode keeps the line ends as the test wrote them, CR LF or LF alone.
    std::ofstream(m_dir.Path() / "drives/C/test.inf", std::ios::binary) << text;
    return "C:\\test.inf";
  }
  qk::testkit::TempDir m_dir{"qk-inf"};
};

TEST_F(InfFile, FindsLinesByKeyAndWalksTheSection) {
  CSetupINF inf(Write("[GeneralInfo]\r\nName=Ann\r\nPoolName=Office\r\n[Drives]\r\nDrive=C,100\r\nDrive=D,0x20\r\n").c_str());
  ASSERT_TRUE(inf.Open());
  INFCONTEXT ctx, next;
  char text[32];
  int n = 0;

  // The search ignores case, but field 0 returns the key as the file spells it.
  ASSERT_TRUE(inf.FindFirstLine("generalinfo", "POOLNAME", &ctx));
  ASSERT_TRUE(inf.GetStringField(&ctx, 1, text, sizeof text));
  EXPECT_STREQ(text, "Office");
  ASSERT_TRUE(inf.GetStringField(&ctx, 0, text, sizeof text));
  EXPECT_STREQ(text, "PoolName");
  // No such key: nothing, not another line's value.
  EXPECT_FALSE(inf.FindFirstLine("GeneralInfo", "Company", &ctx));
  EXPECT_FALSE(inf.FindFirstLine("Missing", nullptr, &ctx));

  // With no key given the walk starts at the section's first line, Drive=C,100, where field 1 is
  // the letter and field 2 the size. The next line's 0x20 reads as 32.
  ASSERT_TRUE(inf.FindFirstLine("Drives", nullptr, &ctx));
  ASSERT_TRUE(inf.GetIntField(&ctx, 2, &n));
  EXPECT_EQ(n, 100);
  ASSERT_TRUE(inf.FindNextLine(&ctx, &next));
  ASSERT_TRUE(inf.GetIntField(&next, 2, &n));
  EXPECT_EQ(n, 32);
  // Drive=D was the last line, so there is nothing to step to.
  EXPECT_FALSE(inf.FindNextLine(&next, &next));
  // Field 3 is not there; field 1 is no number.
  EXPECT_FALSE(inf.GetStringField(&ctx, 3, text, sizeof text));
  // The field is there but holds C, so the error is about the data and not about a missing line.
  EXPECT_FALSE(inf.GetIntField(&ctx, 1, &n));
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_INVALID_DATA);
}

TEST_F(InfFile, AStringFieldNeverRunsPastItsBuffer) {
  CSetupINF inf(Write("[S]\nk=abcdef\n").c_str());
  ASSERT_TRUE(inf.Open());
  INFCONTEXT ctx;
  ASSERT_TRUE(inf.FindFirstLine("S", "k", &ctx));
  char buffer[8];
  std::memset(buffer, 'X', sizeof buffer);
  DWORD required = 0;
  // Six bytes are one short of abcdef with its terminator. The X pattern proves that a refused
  // copy leaves no partial text behind, and 7 is then exactly enough.
  EXPECT_FALSE(inf.GetStringField(&ctx, 1, buffer, 6, &required));
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 7u);
  EXPECT_EQ(std::string(buffer, 8), "XXXXXXXX");
  EXPECT_TRUE(inf.GetStringField(&ctx, 1, buffer, 7));
  EXPECT_STREQ(buffer, "abcdef");
}

TEST_F(InfFile, AMissingFileDoesNotOpenAndAClosedOneReadsNothing) {
  CSetupINF missing("C:\\nothere.inf");
  EXPECT_FALSE(missing.Open());
  // The error of the failed open has to reach the caller unchanged.
  EXPECT_EQ(qk::GetLastError(), qk::ERROR_FILE_NOT_FOUND);
  CSetupINF inf(Write("[S]\nk=1\n").c_str());
  ASSERT_TRUE(inf.Open());
  ASSERT_TRUE(inf.Close());
  INFCONTEXT ctx;
  // Close drops the parsed document, so even a section that was there can't be found.
  EXPECT_FALSE(inf.FindFirstLine("S", nullptr, &ctx));
}

}  // namespace
