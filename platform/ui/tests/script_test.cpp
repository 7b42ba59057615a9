/*
 * Checks the script language that answers message boxes, dialogs and popup menus, and the
 * journal's line format. Most tests parse a small script held in a string and compare the rules,
 * actions and error messages with its line numbers, so adding or removing a script line shifts the
 * expectations below it. The choosing tests pass in a function that says how often a rule was
 * used, which lets them exhaust a rule without running any dialog.
 */
#include "platform/ui/ui_script.h"

#include <gtest/gtest.h>

#include "platform/ui/journal.h"

using namespace qk;
using namespace qk::ui;

// The harder rows are those where the first fit is not the right one: in "aXXbXb" the star must go
// past the first b, because the pattern has to end where the text ends. "aab" fails since three
// separate a's are needed, with the last one at the end.
TEST(UiScript, GlobMatchesWholeTextWithoutCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"QKStart", "qkstart", true},  {"QKStart", "QKStart2", false}, {"*", "", true},
      {"", "", true},                {"", "x", false},               {"?", "", false},
      {"a*b", "ab", true},           {"a*b", "aXXbXb", true},        {"a*b", "aXXbXc", false},
      {"*disk*", "The DISK is full", true}, {"*a*a*a", "aaaa", true}, {"*a*a*a", "aab", false},
      {"?x?", "axb", true},          {"line*two", "line one\r\nline two", true},
      {"caf\xC9", "caf\xC9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(UiScript, ParsesRulesAndReportsBadLines) {
  Script s = ParseScript(
      "  # comment\r\n"
      "\n"
      "answer YES caption \"Set \\\"up\\\"\" times 3\r\n"
      "ANSWER 4 text \"a\\tb\\nc\\\\\"\n"
      "answer default\n"
      "answer close caption\n"
      "answer no colour red\n"
      "answer no text \"x\"y\n"
      "answer help\n",
      "s.txt");
  ASSERT_EQ(s.rules.size(), 3u);
  EXPECT_EQ(s.rules[0].line, 3);
  EXPECT_EQ(s.rules[0].button, IDYES);
  EXPECT_EQ(s.rules[0].caption, "Set \"up\"");
  EXPECT_EQ(s.rules[0].times, 3);
  // A condition that was not written stays unset, which is different from one that asks for an
  // empty text.
  EXPECT_FALSE(s.rules[0].text);
  // A button may be given by number: 4 is IDRETRY.
  EXPECT_EQ(s.rules[1].button, IDRETRY);
  EXPECT_EQ(s.rules[1].text, "a\tb\nc\\");
  EXPECT_EQ(s.rules[2].button, kScriptDefaultButton);
  ASSERT_EQ(s.errors.size(), 4u);
  EXPECT_EQ(s.errors[0], "s.txt:6: \"caption\" needs a value");
  EXPECT_EQ(s.errors[1], "s.txt:7: unknown condition \"colour\"");
  EXPECT_EQ(s.errors[2], "s.txt:8: text follows a closing quote");
  EXPECT_EQ(s.errors[3], "s.txt:9: unknown button \"help\"");
  // The key is path and line. Use counts are looked up by it, so it has to be different for each
  // rule of a script.
  EXPECT_EQ(RuleKey(s, s.rules[1]), "s.txt:4");
}

TEST(UiScript, ChoosesFirstRuleWithUsesLeft) {
  Script s = ParseScript("answer yes times 1\nanswer default text *\n", "s");
  MessageBoxRequest box;
  // The second button of a Yes/No box is No, so "default" has to resolve to IDNO here.
  box.type = MB_YESNO | MB_DEFBUTTON2;
  auto a = ChooseAnswer(s, box, [](const std::string&) { return 0; });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->button, IDYES);
  // The answer points at a rule inside s, so the script must outlive it.
  EXPECT_EQ(a->rule->line, 1);
  a = ChooseAnswer(s, box, [](const std::string& key) { return key == "s:1" ? 1 : 0; });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->button, IDNO);
  EXPECT_EQ(a->rule->line, 2);
  EXPECT_FALSE(ChooseAnswer(ParseScript("", "e"), box, [](const std::string&) { return 0; }));
}

// The values are picked to strain the format: blanks in the program and the rule path, quotes and
// a backslash in the caption, and line breaks, a tab and bytes outside printable ASCII in the
// text.
TEST(UiJournal, RecordsRoundTrip) {
  JournalRecord r;
  r.kind = "box";
  r.pid = 4242;
  r.program = "QK Start.exe";
  r.owner = 0x1234abcd;
  r.type = MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL;
  r.answer = IDNO;
  r.button = "NO";
  r.source = "script";
  r.rule = "/tmp/a b.txt:3";
  r.caption = "say \"hi\" \\ there";
  r.text = "line\r\nnext\ttab \x01\x7F\xFF";
  std::string line = FormatJournalRecord(r);
  EXPECT_EQ(line.back(), '\n');
  // The first newline is also the last character, so breaks inside fields must have been escaped
  // and a record stays on one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  for (char c : line.substr(0, line.size() - 1)) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
  JournalRecord back;
  ASSERT_TRUE(ParseJournalRecord(line, back));
  EXPECT_EQ(back.pid, r.pid);
  EXPECT_EQ(back.program, r.program);
  EXPECT_EQ(back.owner, r.owner);
  EXPECT_EQ(back.type, r.type);
  EXPECT_EQ(back.answer, r.answer);
  EXPECT_EQ(back.button, r.button);
  EXPECT_EQ(back.source, r.source);
  EXPECT_EQ(back.rule, r.rule);
  EXPECT_EQ(back.caption, r.caption);
  EXPECT_EQ(back.text, r.text);

  // In order: nothing at all, a kind without fields, a pid that is no number, an open quote, an
  // unknown escape, a hex escape with one digit, and a record that has a caption but no text
  // field.
  for (const char* bad : {"", "box", "box pid=x text=\"a\"", "box text=\"open", "box text=\"bad \\q\"",
                          "box text=\"\\x4\"", "box pid=1 caption=\"no text\""}) {
    EXPECT_FALSE(ParseJournalRecord(bad, back)) << bad;
  }
}

TEST(UiScript, DialogBlocks) {
  Script s = ParseScript(
      "dialog caption \"Set*\" times 2\n"
      "  type 100 \"two words\"\n"
      "  click ok\n"
      "  select 300 Beta\n"
      "  escape\n"
      "  wait\n"
      "end\n"
      "click 5\n"
      "dialog\n"
      "  type 100\n"
      "  click nothing\n"
      "  enter now\n"
      "answer yes\n"
      "dialog colour red\n"
      "  click 1\n",
      "d");
  ASSERT_EQ(s.dialogs.size(), 2u);
  const DialogRule& d = s.dialogs[0];
  EXPECT_EQ(d.line, 1);
  EXPECT_EQ(d.caption, "Set*");
  EXPECT_EQ(d.times, 2);
  EXPECT_TRUE(d.wait);
  // Five lines stand in the first block, but "wait" sets a flag on the rule instead of becoming an
  // action.
  ASSERT_EQ(d.actions.size(), 4u);
  EXPECT_EQ(d.actions[0].kind, DialogAction::Kind::Type);
  EXPECT_EQ(d.actions[0].control, 100);
  EXPECT_EQ(d.actions[0].text, "two words");
  EXPECT_EQ(d.actions[1].kind, DialogAction::Kind::Click);
  EXPECT_EQ(d.actions[1].control, IDOK);
  EXPECT_EQ(d.actions[2].text, "Beta");
  EXPECT_EQ(d.actions[3].kind, DialogAction::Kind::Escape);
  // The second block stays although each of its action lines was refused: a bad action costs only
  // itself.
  EXPECT_TRUE(s.dialogs[1].actions.empty());
  EXPECT_FALSE(s.dialogs[1].caption);
  ASSERT_EQ(s.rules.size(), 1u);
  ASSERT_EQ(s.errors.size(), 5u);
  EXPECT_EQ(s.errors[0], "d:8: \"click\" outside a dialog block");
  EXPECT_EQ(s.errors[1], "d:10: \"type\" takes 2 value(s)");
  EXPECT_EQ(s.errors[2], "d:11: unknown control \"nothing\"");
  EXPECT_EQ(s.errors[3], "d:12: \"enter\" takes 0 value(s)");
  EXPECT_EQ(s.errors[4], "d:14: unknown condition \"colour\"");

  auto uses = [](const std::string& key) { return key == "d:1" ? 2 : 0; };
  EXPECT_EQ(ChooseDialog(s, "Setup", [](const std::string&) { return 0; }), &s.dialogs[0]);
  EXPECT_EQ(ChooseDialog(s, "Setup", uses), &s.dialogs[1]);
}

TEST(UiScript, PlayerActionsPopupsAndWaitingAnswers) {
  Script s = ParseScript(
      "answer yes after 2.5\n"
      "answer no after soon\n"
      "dialog id 100 times 1\n"
      "  select 1003 \"Row 1\" #4\n"
      "  key alt+r \"some text\" tab\n"
      "  sleep 0.5\n"
      "  menu 40003\n"
      "  next\n"
      "  sleep forever\n"
      "  key\n"
      "  next 2\n"
      "  check\n"
      "  resize 640 480\n"
      "  resize 640\n"
      "  resize -1 480\n"
      "choose 1\n"
      "popup times 2\n"
      "  choose 40004\n"
      "end\n",
      "p");
  ASSERT_EQ(s.rules.size(), 1u);
  EXPECT_EQ(s.rules[0].after, 2.5);
  ASSERT_EQ(s.dialogs.size(), 1u);
  const DialogRule& d = s.dialogs[0];
  EXPECT_EQ(d.id, 100);
  ASSERT_EQ(d.actions.size(), 6u);
  // Each word after the control id is an item, and the quotes are gone by then.
  EXPECT_EQ(d.actions[0].items, (std::vector<std::string>{"Row 1", "#4"}));
  EXPECT_EQ(d.actions[1].kind, DialogAction::Kind::Key);
  // Keys are kept as written, quotes included, unlike the items above.
  EXPECT_EQ(d.actions[1].text, "alt+r \"some text\" tab");
  EXPECT_EQ(d.actions[2].seconds, 0.5);
  EXPECT_EQ(d.actions[3].kind, DialogAction::Kind::Menu);
  EXPECT_EQ(d.actions[3].control, 40003);
  EXPECT_EQ(d.actions[4].written, "next");
  EXPECT_EQ(d.actions[5].kind, DialogAction::Kind::Resize);
  EXPECT_EQ(d.actions[5].number, 640);
  EXPECT_EQ(d.actions[5].height, 480);
  ASSERT_EQ(s.popups.size(), 1u);
  EXPECT_EQ(s.popups[0].choice, 40004u);
  EXPECT_EQ(s.popups[0].times, 2);
  EXPECT_EQ(s.errors, (std::vector<std::string>{
                          "p:2: after needs seconds from 0 to 3600", "p:9: \"sleep\" takes seconds from 0 to 3600",
                          "p:10: \"key\" needs keys", "p:11: \"next\" takes 0 value(s)",
                          "p:12: \"check\" takes 1 value(s)",
                          "p:14: \"resize\" takes a width and a height in pixels",
                          "p:15: \"resize\" takes a width and a height in pixels",
                          "p:16: \"choose\" outside a popup block"}));
}
