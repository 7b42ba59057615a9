/*
 * Checks CHttpRequest in its two stages. IsRequestLineValid() splits a proxy request line into
 * method, URL, host and port, and BuildSendBuffer() rewrites a whole request for the origin
 * server, with a path in place of the full URL and the proxy's own Connection line. Cache fields,
 * conditions and lengths found on the way can be read from the object until the next build. One
 * object serves many requests here, so state left over from an earlier one would show. Counters
 * and trace settings live outside the object, and the tests reset them.
 */
#include "proxy/server/http/http_request.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "proxy/server/http/header_statistics.h"
#include "proxy/server/http/http_trace.h"

namespace qk::http {
namespace {

// The codes follow the line from left to right: 58800 no method, 58801 unknown method, 58802 no
// URL, 58803 bad URL, host or port, 58812 missing or malformed version, 58811 a well-formed
// version other than 1.1. The method is kept when a later part fails, while host and URL stay
// empty. Methods are case-sensitive, so "get" gives 58801.
TEST(HttpRequestLine, Table) {
  struct Case {
    const char* line;
    int result;
    int error;
    int method;
    const char* host;
    // 80 is the default for ftp as well, as the row with "h:" and no digits shows.
    int port;
    // The stored URL stops before a query or fragment, so "/x?q=1 2" leaves "/x". That row also
    // has a blank inside the query and is accepted, so the version cannot simply be taken from
    // behind the second blank.
    const char* url;
  } cases[] = {
      {"GET http://a.example/x HTTP/1.1\r\n", 1, 0, kMethodGet, "a.example", 80, "http://a.example/x"},
      {"HEAD http://a.example:8080/x?q=1 2 HTTP/1.1\r\n", 1, 0, kMethodHead, "a.example", 8080, "http://a.example:8080/x"},
      {"POST\thttp://a.example HTTP/1.1\n", 1, 0, kMethodPost, "a.example", 80, "http://a.example"},
      {"DELETE ftp://h:/x#frag HTTP/1.1\r\n", 1, 0, kMethodDelete, "h", 80, "ftp://h:/x"},
      {"CONNECT https://h:443 HTTP/1.1  \r\n", 1, 0, kMethodConnect, "h", 443, "https://h:443"},
      {"GET http://a/ HTTP/1.0\r\n", 0, 58811, kMethodGet, "", 80, ""},
      {"GET http://a/ HTTP/2.0\r\n", 0, 58811, kMethodGet, "", 80, ""},
      {"get http://a/ HTTP/1.1\r\n", 0, 58801, kMethodOther, "", 80, ""},
      {"BREW http://a/ HTTP/1.1\r\n", 0, 58801, kMethodOther, "", 80, ""},
      {" http://a/ HTTP/1.1\r\n", 0, 58800, kMethodOther, "", 80, ""},
      {"", 0, 58800, kMethodOther, "", 80, ""},
      {"GET  \r\n", 0, 58802, kMethodGet, "", 80, ""},
      {"GET /index.html HTTP/1.1\r\n", 0, 58803, kMethodGet, "", 80, ""},
      {"GET http:/a HTTP/1.1\r\n", 0, 58803, kMethodGet, "", 80, ""},
      {"GET http:///x HTTP/1.1\r\n", 0, 58803, kMethodGet, "", 80, ""},
      {"GET http://a:0/ HTTP/1.1\r\n", 0, 58803, kMethodGet, "", 80, ""},
      {"GET http://a:65536/ HTTP/1.1\r\n", 0, 58803, kMethodGet, "", 80, ""},
      {"GET http://a/\r\n", 0, 58812, kMethodGet, "", 80, ""},
      {"GET http://a/ http/1.1\r\n", 0, 58812, kMethodGet, "", 80, ""},
      {"GET http://a/ HTTP/1.1x\r\n", 0, 58812, kMethodGet, "", 80, ""},
      {"GET http://a/?x\r\n", 0, 58812, kMethodGet, "", 80, ""},
      {"GET http://a/ HTTP/1\r\n", 0, 58812, kMethodGet, "", 80, ""},
  };
  for (const auto& c : cases) {
    CHttpRequest r;
    EXPECT_EQ(r.IsRequestLineValid(c.line), c.result) << c.line;
    EXPECT_EQ(r.Error(), c.error) << c.line;
    EXPECT_EQ(r.MethodCodeValue(), c.method) << c.line;
    EXPECT_EQ(r.Host(), c.host) << c.line;
    EXPECT_EQ(r.Url(), c.url) << c.line;
    // The port column of the refused rows is a filler and is not compared.
    if (c.result) {
      EXPECT_EQ(r.Port(), c.port) << c.line;
    }
  }
}

// The same object parses line after line, good and bad, so each call must clear what the one
// before it set.
TEST(HttpRequestLine, FlagsAndOverlongHost) {
  CHttpRequest r;
  ASSERT_EQ(r.IsRequestLineValid("GET http://a/p#f HTTP/1.1\r\n"), 1);
  EXPECT_EQ(r.UrlFlags(), kUrlFragment);
  ASSERT_EQ(r.IsRequestLineValid("GET http://a/p?q HTTP/1.1\r\n"), 1);
  // Equal to the query flag alone: the fragment flag of the previous line must be gone.
  EXPECT_EQ(r.UrlFlags(), kUrlQuery);
  EXPECT_EQ(r.Scheme(), "http");
  std::string longHost = "GET http://" + std::string(304, 'h') + "/ HTTP/1.1\r\n";
  EXPECT_EQ(r.IsRequestLineValid(longHost), 0);
  EXPECT_EQ(r.Error(), 58803);
  // One character less than the refused host, which shows both the limit of 303 and that the
  // object is usable after a failure.
  std::string maxHost = "GET http://" + std::string(303, 'h') + "/ HTTP/1.1\r\n";
  EXPECT_EQ(r.IsRequestLineValid(maxHost), 1);
  EXPECT_EQ(r.IsRequestLineValid(std::string_view()), 0);
  EXPECT_EQ(r.Error(), 58800);
}

class HttpRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // The counters are global and would otherwise carry over from test to test.
    Statistics() = {};
  }
  // Rebuilds text; returns the rebuilt request or "<error N>" / "<length>".
  std::string Run(std::string_view text) {
    std::string out;
    int n = req.BuildSendBuffer(out, text);
    // A return of 0 has two meanings. With an error code the request is refused; without one a
    // length is missing, as for a POST or PUT that has no Content-Length.
    if (n == 0) return req.Error() == 0 ? "<length>" : "<error " + std::to_string(req.Error()) + ">";
    // EXPECT is needed here, as the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_EQ(static_cast<std::size_t>(n), out.size());
    return out;
  }
  CHttpRequest req;
};

// Connection: keep-alive is added unless the client asked to close, and Proxy-Connection is
// dropped but its wish is obeyed. The added line ends in CRLF even in a request that uses bare LF.
// Refusals split into 58804 for Transfer-Encoding and Trailer, 58810 for header fields that cannot
// be read, and 58811 for the version. Two Content-Length fields pass when they agree and fail when
// they differ.
TEST_F(HttpRebuild, RequestLinesAndHeaderRules) {
  struct Case {
    // The rows share one request object, so a refused request stands directly before others and
    // must not influence them.
    const char* in;
    const char* out;
  } cases[] = {
      {"GET http://h:8080/a?b HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET /a?b HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"},
      {"GET http://h HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"},
      {"GET http://h?x=1  HTTP/1.1\n\n", "GET /?x=1  HTTP/1.1\nConnection: keep-alive\r\n\n"},
      {"GET http://h/p#frag HTTP/1.1\r\n\r\n", "GET /p#frag HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"},
      {"GET http://h/ HTTP/1.1\r\nConnection: close\r\n\r\n", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"},
      {"GET http://h/ HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n",
       "GET / HTTP/1.1\r\nConnection: Keep-Alive\r\nConnection: keep-alive\r\n\r\n"},
      {"GET http://h/ HTTP/1.1\r\nProxy-Connection: keep-alive\r\nAccept: */*\r\n\r\n",
       "GET / HTTP/1.1\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n"},
      {"GET http://h/ HTTP/1.1\r\nProxy-Connection: CLOSE\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
      {"GET http://h/ HTTP/1.1\r\nX: a\r\n  b\r\n\r\n", "GET / HTTP/1.1\r\nX: a\r\n  b\r\nConnection: keep-alive\r\n\r\n"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "POST / HTTP/1.1\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc"},
      {"POST http://h/ HTTP/1.1\r\n\r\n", "<length>"},
      {"PUT http://h/ HTTP/1.1\r\nX: 1\r\n\r\n", "<length>"},
      {"DELETE http://h/ HTTP/1.1\r\n\r\n", "DELETE / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"},
      {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "<error 58804>"},
      {"GET http://h/ HTTP/1.1\r\nTrailer: X\r\n\r\n", "<error 58804>"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: x\r\n\r\n", "<error 58810>"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "<error 58810>"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
       "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nab"},
      {"GET http://h/ HTTP/1.1\r\nIf-Modified-Since: yesterday\r\n\r\n", "<error 58810>"},
      {"GET http://h/ HTTP/1.1\r\nIf-Match: \"open\r\n\r\n", "<error 58810>"},
      {"GET http://h/ HTTP/1.1\r\nCache-Control: max-age=x\r\n\r\n", "<error 58810>"},
      {"GET http://h/ HTTP/1.1\r\nno colon\r\n\r\n", "<error 58810>"},
      {"GET http://h/ HTTP/1.1\r\nHost: h\r\n", "<error 58810>"},
      {"GET http://h/ HTTP/1.0\r\n\r\n", "<error 58811>"},
      // A lone CR would end the header before the collector's end.
      {"GET http://h/ HTTP/1.1\r\nX: a\n\r  b\r\n\r\n", "<error 58810>"},
      {"GET http://h/ HTTP/1.1\r\nX: a\r\r\nY: b\r\n\r\n", "<error 58810>"},
      {"", "<error 58810>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.in), c.out) << c.in;
}

// Two requests may arrive in one read. Bytes of the second must neither be sent with the first nor
// be counted as its body.
TEST_F(HttpRebuild, PipelinedBytesStayForTheNextRequest) {
  const std::string first = "GET http://h/1 HTTP/1.1\r\n\r\n";
  const std::string second = "GET http://h/2 HTTP/1.1\r\n\r\n";
  std::string out;
  ASSERT_GT(req.BuildSendBuffer(out, first + second), 0);
  EXPECT_EQ(out, "GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
  // This counts input, not output: the first request has 27 bytes while the rebuilt one has 43.
  // Using the return value to advance in the input would skip into the second request.
  EXPECT_EQ(req.ConsumedLength(), first.size());
  EXPECT_EQ(req.BodyBytesPresent(), 0);

  const std::string post = "POST http://h/ HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
  ASSERT_GT(req.BuildSendBuffer(out, post + second), 0);
  // With a body the count covers header and body, so the next request starts right behind "body".
  EXPECT_EQ(req.ConsumedLength(), post.size());
  EXPECT_EQ(req.BodyBytesPresent(), 4);
  EXPECT_EQ(req.ContentLength(), 4);

  // A body that has only partly arrived: the rest follows in later reads.
  ASSERT_GT(req.BuildSendBuffer(out, "POST http://h/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"), 0);
  // Having 3 of 10 body bytes is no error. The build succeeds, and the caller learns from this
  // count how much is still to be forwarded.
  EXPECT_EQ(req.BodyBytesPresent(), 3);
}

TEST_F(HttpRebuild, GrowsPastTheBlockSize) {
  std::string text = "GET http://h/ HTTP/1.1\r\nX: " + std::string(9960, 'x') + "\r\n\r\n";
  ASSERT_LE(text.size(), 10000u);
  std::string out;
  int n = req.BuildSendBuffer(out, text);
  ASSERT_GT(n, 10001);
  // The last bytes are compared because the added line and the closing empty line are what would
  // be lost if the buffer did not grow.
  EXPECT_EQ(out.substr(out.size() - 28), "\r\nConnection: keep-alive\r\n\r\n");
}

TEST_F(HttpRebuild, CacheFieldsConditionsAndCounters) {
  std::string out;
  ASSERT_GT(req.BuildSendBuffer(out,
                                "GET http://h/ HTTP/1.1\r\n"
                                "Cache-Control: max-age=5, max-stale, min-fresh=7, no-cache, no-store, "
                                "no-transform, only-if-cached, other=1\r\n"
                                "Pragma: no-cache\r\n"
                                "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                "If-Unmodified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n"
                                "If-Match: \"a\", \"b\"\r\n"
                                "If-None-Match: *\r\n"
                                "If-Range: W/\"t\"\r\n\r\n"),
            0);
  // Seven known directives with one bit each give 2^7 - 1 = 127; "other=1" is skipped without an
  // error.
  EXPECT_EQ(req.CacheControl(), 127);
  EXPECT_EQ(req.MaxAge(), 5u);
  // max-stale without a number accepts any age, which is stored as the largest 32-bit value.
  EXPECT_EQ(req.MaxStale(), 0xFFFFFFFFu);
  EXPECT_EQ(req.MinFresh(), 7u);
  EXPECT_EQ(req.Pragma(), kReqPragmaNoCache);
  EXPECT_EQ(req.Conditions(), kCondIfModifiedSince | kCondIfUnmodifiedSince | kCondIfMatch | kCondIfNoneMatch |
                                  kCondIfRangeTag);
  EXPECT_EQ(req.IfModifiedSince(), 784111777);
  EXPECT_EQ(req.IfUnmodifiedSince(), 784111777);
  EXPECT_EQ(req.IfMatch(), (std::vector<std::string>{"\"a\"", "\"b\""}));
  EXPECT_EQ(req.IfRangeTag(), (std::vector<std::string>{"W/\"t\""}));
  // The request above is made to hit each request counter exactly once, so a new counter needs a
  // matching field there.
  for (int i = 0; i < kRequestCounterCount; ++i) EXPECT_EQ(Statistics().request[i], 1u) << i;

  // If-Range holds either a date or a tag, and each form has its own condition bit. Conditions and
  // tags of the previous request must be gone after this build.
  ASSERT_GT(req.BuildSendBuffer(out, "GET http://h/ HTTP/1.1\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"), 0);
  EXPECT_EQ(req.Conditions(), kCondIfRangeDate);
  EXPECT_EQ(req.IfRangeDate(), 784111777);
  EXPECT_TRUE(req.IfMatch().empty());
  // The counter grows before the value is read, also when it does not parse.
  EXPECT_EQ(req.BuildSendBuffer(out, "GET http://h/ HTTP/1.1\r\nIf-Match: \"x\r\n\r\n"), 0);
  // One count comes from the first request of this test and one from the broken field just above.
  EXPECT_EQ(Statistics().request[kStatReqIfMatch], 2u);
}

TEST_F(HttpRebuild, BadHeaderIsDumpedToTheTrace) {
  std::string trace;
  SetTraceLevel(1);
  // The sink refers to a local string, so it must be removed before the test returns. Only EXPECT
  // checks follow, and as they do not leave the function early, the clean-up at the end is
  // reached.
  SetTraceSink([&](std::string_view line) { trace += line; });
  std::string out;
  EXPECT_EQ(req.BuildSendBuffer(out, "POST http://h/ HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"), 0);
  EXPECT_NE(trace.find("HTTP message contained a missing or invalid integer field value.\n"), std::string::npos);
  // A dump row shows 16 bytes, and "Content-Length: " fills exactly one, so the bad value stands
  // in the next row.
  EXPECT_NE(trace.find("|Content-Length: |\n"), std::string::npos);
  trace.clear();
  // At level 0 the same bad request must still fail, but without writing a trace line.
  SetTraceLevel(0);
  EXPECT_EQ(req.BuildSendBuffer(out, "POST http://h/ HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"), 0);
  EXPECT_EQ(trace, "");
  SetTraceLevel(1);
  SetTraceSink(nullptr);
}

}  // namespace
}  // namespace qk::http
