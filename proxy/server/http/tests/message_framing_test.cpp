/*
 * Checks how a stream of bytes is cut into HTTP messages. MessageCollector gathers reads until
 * FindHeaderEnd() can see a complete header, the caller then removes that header with Consume(),
 * ChooseBodyMode() decides how the body ends, and a BodyFramer counts which of the following bytes
 * belong to it. Bytes behind a header or body must stay available, as they start the next message.
 * Since reads may split a message anywhere, several tests send the same stream in pieces of
 * different sizes and expect the same result.
 */
#include "proxy/server/http/message_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qk::http {
namespace {

// The result is the offset just behind the empty line, and 0 means that the end has not been seen.
// "GET / HTTP/1.1" has 14 characters, so CRLF CRLF gives 18 and LF LF gives 16.
TEST(HttpHeaderEnd, EarliestOfTheTwoEnds) {
  EXPECT_EQ(FindHeaderEnd("GET / HTTP/1.1\r\n\r\nbody"), 18u);
  EXPECT_EQ(FindHeaderEnd("GET / HTTP/1.1\n\nbody"), 16u);
  // Looking for CRLF CRLF first would answer 11 and take "C" into the header; the earlier LF LF at
  // 6 has to win.
  EXPECT_EQ(FindHeaderEnd("A\r\nB\n\nC\r\n\r\n"), 6u);
  EXPECT_EQ(FindHeaderEnd("GET / HTTP/1.1\r\nHost: x\r\n"), 0u);
  EXPECT_EQ(FindHeaderEnd(""), 0u);
}

TEST(HttpCollector, HeaderInPiecesWithPipelinedRest) {
  MessageCollector c;
  const std::string first = "GET http://h/1 HTTP/1.1\r\nHost: h\r\n\r\n";
  // Empty lines in front of a request are skipped. The completed length below equals first.size(),
  // so those four bytes are not part of it.
  const std::string stream = "\r\n\r\n" + first + "GET http://h/2 HTTP/1.1\r\n\r\n";
  std::size_t complete = 0;
  // One byte a read: the block completes exactly when its empty line is in.
  for (std::size_t i = 0; i < stream.size() && complete == 0; ++i) {
    ASSERT_EQ(c.Append(stream.substr(i, 1)), 1u);
    complete = c.CompleteHeader();
  }
  ASSERT_EQ(complete, first.size());
  EXPECT_EQ(c.Data().substr(0, 4), "GET ");
  EXPECT_EQ(c.Data().substr(complete - 4, 4), "\r\n\r\n");
  // The next request arrives before the first is consumed, so Consume() must remove the first
  // header and leave what stands behind it.
  c.Append(stream.substr(4 + first.size()));
  c.Consume(complete);
  EXPECT_EQ(c.Data(), "GET http://h/2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.CompleteHeader(), c.Data().size());
}

// An interim response is followed at once by the final one. Each is a header of its own and has to
// be consumed before the next can be found.
TEST(HttpCollector, InterimAndFinalResponseInOneRead) {
  MessageCollector c;
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  c.Append(interim.substr(0, 10));
  EXPECT_EQ(c.CompleteHeader(), 0u);
  c.Append(interim.substr(10) + final + "okHTTP");
  ASSERT_EQ(c.CompleteHeader(), interim.size());
  EXPECT_EQ(c.CompleteHeader(), interim.size());  // asking again finds the same end
  c.Consume(interim.size());
  ASSERT_EQ(c.CompleteHeader(), final.size());
  c.Consume(final.size());
  // The collector knows nothing of Content-Length, so the two body bytes and the start of the next
  // response stay together; parting them is the framer's work.
  EXPECT_EQ(c.Data(), "okHTTP");
  EXPECT_EQ(c.CompleteHeader(), 0u);
}

TEST(HttpCollector, EndSplitAtEveryByte) {
  const std::string head = "GET http://h/ HTTP/1.1\r\nA: b\r\n\r\n";
  // The end may be split between its four bytes, down to a last LF that arrives alone. A search
  // that resumes only at the new bytes would miss it.
  for (std::size_t cut = 1; cut < head.size(); ++cut) {
    MessageCollector c;
    c.Append(head.substr(0, cut));
    EXPECT_EQ(c.CompleteHeader(), cut == head.size() ? head.size() : 0u) << cut;
    c.Append(head.substr(cut));
    EXPECT_EQ(c.CompleteHeader(), head.size()) << cut;
  }
}

TEST(HttpCollector, BoundedAndOverflowSeen) {
  MessageCollector c(16);
  EXPECT_EQ(c.Append(std::string(10, 'a')), 10u);
  EXPECT_FALSE(c.Overflowed());
  // 16 - 10 leaves room for six bytes, so four are not taken. The return value is how the caller
  // learns this, as Append() keeps what fits.
  EXPECT_EQ(c.Append(std::string(10, 'b')), 6u);
  EXPECT_EQ(c.FreeSpace(), 0u);
  EXPECT_TRUE(c.Overflowed());
  EXPECT_EQ(c.Append("x"), 0u);
  EXPECT_EQ(c.Data().size(), 16u);
}

// The cases are ranked. A 1xx status is interim whatever else is set, then come the statuses
// without a body and the first flag, then chunked, then a length. A length of 0 means no body,
// while -1 means none was given, so the body runs until the connection closes.
TEST(HttpBodyMode, Choice) {
  EXPECT_EQ(ChooseBodyMode(100, false, false, -1), BodyMode::kInterim);
  EXPECT_EQ(ChooseBodyMode(199, true, true, 5), BodyMode::kInterim);
  EXPECT_EQ(ChooseBodyMode(204, false, false, 10), BodyMode::kNone);
  EXPECT_EQ(ChooseBodyMode(205, false, true, -1), BodyMode::kNone);
  EXPECT_EQ(ChooseBodyMode(304, false, false, 10), BodyMode::kNone);
  EXPECT_EQ(ChooseBodyMode(200, true, false, 10), BodyMode::kNone);
  EXPECT_EQ(ChooseBodyMode(200, false, true, 10), BodyMode::kChunked);
  EXPECT_EQ(ChooseBodyMode(200, false, false, 10), BodyMode::kLength);
  EXPECT_EQ(ChooseBodyMode(200, false, false, 0), BodyMode::kNone);
  EXPECT_EQ(ChooseBodyMode(200, false, false, -1), BodyMode::kUntilClose);
}

TEST(HttpBodyFramerLength, ExcessIsNotBody) {
  BodyFramer f = BodyFramer::Length(10);
  auto s = f.Feed("12345");
  EXPECT_EQ(s.body, 5u);
  EXPECT_FALSE(s.complete);
  s = f.Feed("67890HTTP/1.1 200 OK");
  // Five of the ten bytes are still due, so the text behind them is left for the next message.
  EXPECT_EQ(s.body, 5u);
  EXPECT_TRUE(s.complete);
  // A finished framer takes nothing more and goes on reporting completion.
  s = f.Feed("more");
  EXPECT_EQ(s.body, 0u);
  EXPECT_TRUE(s.complete);
  EXPECT_TRUE(BodyFramer::Length(0).Feed("").complete);
  // A length above 32 bits must be counted down without being cut.
  BodyFramer big = BodyFramer::Length(5000000000LL);
  EXPECT_EQ(big.Feed(std::string(4096, 'x')).body, 4096u);
  EXPECT_EQ(big.Remaining(), 5000000000LL - 4096);
}

// Counting bytes unseen gives the steps feeding them gives, in any split.
TEST(HttpBodyFramer, CountingMatchesFeeding) {
  const std::string stream(70000, 'b');
  for (const std::size_t piece : {1u, 7u, 10000u, 65536u, 70000u}) {
    // 65537 is one more than the piece of 65536, so that split leaves a single byte for the second
    // step. The stream of 70000 also runs past the end, which tests the excess.
    for (const bool byLength : {true, false}) {
      BodyFramer fed = byLength ? BodyFramer::Length(65537) : BodyFramer::UntilClose();
      // The copy starts in the same state, so a difference later can come only from Feed() or
      // Count().
      BodyFramer counted = fed;
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        // The last piece is shorter when the size does not divide the stream: 65536 is followed by
        // 4464.
        const std::size_t n = std::min(piece, stream.size() - at);
        const auto a = fed.Feed(std::string_view(stream).substr(at, n));
        const auto b = counted.Count(n);
        ASSERT_EQ(a.body, b.body) << "piece " << piece << " at " << at;
        ASSERT_EQ(a.complete, b.complete) << "piece " << piece << " at " << at;
        ASSERT_FALSE(b.invalid);
      }
      EXPECT_EQ(fed.Remaining(), counted.Remaining());
      EXPECT_EQ(counted.Complete(), byLength);
    }
  }
}

TEST(HttpBodyFramerUntilClose, TakesEverything) {
  BodyFramer f = BodyFramer::UntilClose();
  auto s = f.Feed("abc");
  EXPECT_EQ(s.body, 3u);
  // The end of such a body is the close of the connection, which the framer cannot see, so it
  // never reports completion itself.
  EXPECT_FALSE(s.complete);
}

// Feeds the stream in pieces of the given size; returns the body length seen
// and whether it completed or failed.
struct Outcome {
  std::size_t body = 0;
  bool complete = false;
  bool invalid = false;
};
Outcome FeedInPieces(const std::string& stream, std::size_t piece) {
  BodyFramer f = BodyFramer::Chunked();
  Outcome o;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    // substr() stops at the end of the stream, so the last piece may be shorter. Pieces behind the
    // end of the body are not fed, as the loop leaves on completion.
    auto s = f.Feed(std::string_view(stream).substr(at, piece));
    o.body += s.body;
    if (s.invalid) {
      o.invalid = true;
      break;
    }
    if (s.complete) {
      o.complete = true;
      break;
    }
  }
  return o;
}

TEST(HttpBodyFramerChunked, WellFormedBodiesInAnySplit) {
  const std::string body = "5\r\nhello\r\n1A;ext=\"x\"\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n";
  const std::string lfBody = "3\nabc\n0\nTrailer: t\n\n";
  const std::string trailers = "2\r\nab\r\n0\r\nExpires: 0\r\nX: y\r\n\r\n";
  for (std::size_t piece : {1u, 2u, 3u, 7u, 100u}) {
    for (const auto& b : {body, lfBody, trailers}) {
      Outcome o = FeedInPieces(b + "HTTP/1.1 200 OK\r\n", piece);
      EXPECT_TRUE(o.complete) << piece << " " << b;
      EXPECT_FALSE(o.invalid);
      // The count covers the framing as well as the data: size lines, line ends, trailers and the
      // last empty line. The body with bare LF counts 20 bytes for 3 bytes of data. The status
      // line appended to the stream must not be counted.
      EXPECT_EQ(o.body, b.size()) << piece << " " << b;
    }
  }
}

TEST(HttpBodyFramerChunked, MalformedNeverCompletes) {
  const char* bad[] = {
      "5\r\nhelloX\r\n0\r\n\r\n",   // data not followed by its line end
      "5\r\nhello\rX0\r\n\r\n",     // CR without LF
      "zz\r\nhello\r\n0\r\n\r\n",   // size not hexadecimal
      "\r\n",                       // empty size line
      "1000000000000000000\r\n",    // size beyond any body
  };
  for (const char* b : bad) {
    // The piece sizes place the fault at the start, in the middle or at the end of a read, and it
    // must be found in each case.
    for (std::size_t piece : {1u, 4u, 100u}) {
      Outcome o = FeedInPieces(b, piece);
      EXPECT_TRUE(o.invalid) << b;
      EXPECT_FALSE(o.complete) << b;
    }
  }
  // A size line that never ends is refused once it passes any sane length.
  BodyFramer f = BodyFramer::Chunked();
  // The digit is valid and trailing blanks are allowed, so the length of the line is what causes
  // the refusal. Without a limit a sender could keep the framer waiting for a line end forever.
  auto s = f.Feed("1" + std::string(5000, ' '));
  EXPECT_TRUE(s.invalid);
  EXPECT_TRUE(f.Invalid());
  // The failure is final: a proper line end that arrives afterwards does not revive the framer.
  EXPECT_TRUE(f.Feed("\r\n").invalid);
}

}  // namespace
}  // namespace qk::http
