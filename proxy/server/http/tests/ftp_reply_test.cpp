/*
 * Checks how FTP replies are put together from reads of any size, and how the address in a 227
 * reply is parsed. Collect adds bytes to those already held and judges the whole; Reply and Code
 * then describe the current reply, and Next moves on to a second one that came with it. An
 * incomplete result asks for more bytes, while a syntax error leaves the text in place until
 * Clear.
 */
#include "proxy/server/http/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qk::http {
namespace {

using Result = FtpReplyCollector::Result;

// Only CR LF ends a line, so a lone CR or LF leaves the reply incomplete. A reply opened by "230-"
// ends at a line with the same code and a space. After that opening "23" may still grow into 230,
// but "21" cannot and fails at once.
TEST(FtpReplyCollector, CompleteIncompleteAndBadTexts) {
  struct Case {
    const char* text;
    Result result;
  } cases[] = {
      {"220 ready\r\n", Result::kComplete},
      {"220 ready\r", Result::kIncomplete},
      {"220 ready\n", Result::kIncomplete},
      {"22", Result::kIncomplete},
      {"", Result::kIncomplete},
      {"2x0 ready\r\n", Result::kSyntaxError},
      {"x", Result::kSyntaxError},
      {"220ready\r\n", Result::kSyntaxError},
      {"230-Welcome\r\n text\r\n230 done\r\n", Result::kComplete},
      {"230-Welcome\r\nplain text\r\n230-more\r\n230 done\r\n", Result::kComplete},
      {"230-Welcome\r\n", Result::kIncomplete},
      {"230-Welcome\r\n23", Result::kIncomplete},
      {"230-Welcome\r\n230 do", Result::kIncomplete},
      {"230-Welcome\r\n231 done\r\n", Result::kSyntaxError},
      {"230-Welcome\r\n21", Result::kSyntaxError},
      {"230-Welcome\r\n230xdone\r\n", Result::kSyntaxError},
      {"230-Welcome\r\n230\r\n", Result::kSyntaxError},
      {"220 ready\r\n331 more\r\n", Result::kSyntaxError},   // only after a 1xx reply
      {"150 opening\r\n150 again\r\n", Result::kSyntaxError},  // not a second preliminary
      {"150 opening\r\nxx", Result::kSyntaxError},
  };
  for (const auto& c : cases) {
    FtpReplyCollector r;
    EXPECT_EQ(r.Collect(c.text), c.result) << c.text;
    if (c.result == Result::kSyntaxError) {
      EXPECT_EQ(r.Reply(), c.text) << "kept for the trace";
      r.Clear();
      EXPECT_TRUE(r.Reply().empty());
      EXPECT_FALSE(r.HasSecond());
    }
  }
}

// The cut at 0 feeds an empty read first, which must count as incomplete. The cut at the full
// length completes in the first call.
TEST(FtpReplyCollector, ReplySplitAtEveryByteIsCollected) {
  const std::string reply = "230-Welcome to <x>\r\n  line\r\n230 Logged in\r\n";
  for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
    FtpReplyCollector r;
    Result first = r.Collect(reply.substr(0, cut));
    if (cut < reply.size()) {
      EXPECT_EQ(first, Result::kIncomplete) << cut;
      EXPECT_EQ(r.Collect(reply.substr(cut)), Result::kComplete) << cut;
    } else {
      EXPECT_EQ(first, Result::kComplete);
    }
    EXPECT_EQ(r.Reply(), reply);
    EXPECT_EQ(r.Code(), 230);
  }
}

TEST(FtpReplyCollector, PreliminaryAndFinalReplyInOneRead) {
  FtpReplyCollector r;
  ASSERT_EQ(r.Collect("150 Opening data\r\n226 Transfer complete\r\n"), Result::kComplete);
  EXPECT_EQ(r.Reply(), "150 Opening data\r\n");
  EXPECT_EQ(r.FirstDigit(), '1');
  ASSERT_TRUE(r.HasSecond());
  ASSERT_TRUE(r.Next(true));
  // The second reply is already held, so an empty read is enough to have it judged.
  ASSERT_EQ(r.Collect(""), Result::kComplete);
  EXPECT_EQ(r.Code(), 226);
  // With no further reply Next returns false and also clears the one just read.
  EXPECT_FALSE(r.Next(true));
  EXPECT_TRUE(r.Reply().empty());

  // A second reply cut short is finished by the next read.
  FtpReplyCollector s;
  // The fragment "22" does not spoil the complete 150 reply before it.
  ASSERT_EQ(s.Collect("150 Opening\r\n22"), Result::kComplete);
  ASSERT_TRUE(s.Next(true));
  EXPECT_EQ(s.Collect(""), Result::kIncomplete);
  EXPECT_EQ(s.Collect("6 done\r\n"), Result::kComplete);
  EXPECT_EQ(s.Code(), 226);

  // Dropped when the dialogue moved on.
  FtpReplyCollector t;
  ASSERT_EQ(t.Collect("150 Opening\r\n226 done\r\n"), Result::kComplete);
  // Passing false discards the held 226, so the 221 below starts a new reply.
  EXPECT_FALSE(t.Next(false));
  EXPECT_EQ(t.Collect("221 bye\r\n"), Result::kComplete);
  EXPECT_EQ(t.Reply(), "221 bye\r\n");
}

// The opening "220-" asks for a closing line that never comes. The 40 blocks add up to 163840
// bytes, so the collector must give up before or at that size.
TEST(FtpReplyCollector, EndlessReplyIsRefused) {
  FtpReplyCollector r;
  ASSERT_EQ(r.Collect("220-"), Result::kIncomplete);
  Result last = Result::kIncomplete;
  const std::string block(4096, 'a');
  for (int i = 0; i < 40 && last == Result::kIncomplete; ++i) last = r.Collect(block);
  EXPECT_EQ(last, Result::kSyntaxError);
}

// The port is the fifth number times 256 plus the sixth: 195 * 256 + 80 = 50000. Both brackets are
// required, and a seventh number is ignored. Numbers above 255, empty, signed or of four digits
// are refused, as is port 0, and a refused reply leaves the address empty and the port 0.
TEST(FtpPasvReply, Table) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,195,80).\r\n", true, "127.0.0.1", 50000},
      {"227 Entering Passive Mode (10,1,2,3,0,21,9)\r\n", true, "10.1.2.3", 21},
      {"227 =(255,255,255,255,255,255)\r\n", true, "255.255.255.255", 65535},
      {"227 Entering Passive Mode 127,0,0,1,195,80\r\n", false, "", 0},
      {"227 (127,0,0,1,195)\r\n", false, "", 0},
      {"227 (127,0,0,1,195,80\r\n", false, "", 0},
      {"227 (127,0,0,256,1,1)\r\n", false, "", 0},
      {"227 (127,0,0,1,1,1000)\r\n", false, "", 0},
      {"227 (127,0,0,1,0,0)\r\n", false, "", 0},
      {"227 (127,,0,1,1,1)\r\n", false, "", 0},
      {"227 (-1,0,0,1,1,1)\r\n", false, "", 0},
      {"227 (0127,0,0,1,1,1)\r\n", false, "", 0},
      {"227 (127,0,0,1,1,1", false, "", 0},
  };
  for (const auto& c : cases) {
    PasvReply p = ParsePasvReply(c.text);
    EXPECT_EQ(p.ok, c.ok) << c.text;
    EXPECT_EQ(p.address, c.address) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
  }
}

}  // namespace
}  // namespace qk::http
