/*
 * Checks how CHttpResponse reads a status line, rebuilds a server's header for the client and
 * keeps the framing and cache fields for later use. The rebuilt header carries a Proxy-Connection
 * line that says whether the client connection stays open, which depends on the HTTP version and
 * the server's own Connection field. Further tests cover the values readable after a build and the
 * text layout of the header counters. The fixture resets those global counters before each of its
 * tests.
 */
#include "proxy/server/http/http_response.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "proxy/server/http/header_statistics.h"

namespace qk::http {
namespace {

// 58704 means the version could not be read, 58705 that the status or the line end is wrong. The
// version is stored before the status is checked, so it survives a bad status. "HTTP/1.1200 OK"
// therefore shows minor version 1200 and no status. A bare "HTTP" followed by a status counts as
// version 0.9.
TEST(HttpStatusLine, Table) {
  struct Case {
    const char* line;
    // A status has exactly three digits: 20 and 2000 fail, 599 still passes, and 600 and 099 are
    // out of range. Version 2.0 passes at this stage and is refused later by BuildSendBuffer().
    int result, error, major, minor, status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 1, 0, 1, 1, 200},
      {"HTTP/1.0 404 Not Found\n", 1, 0, 1, 0, 404},
      {"HTTP 200 OK\r\n", 1, 0, 0, 9, 200},
      {"HTTP/1.1\t\t301\r\n", 1, 0, 1, 1, 301},
      {"HTTP/2.0 599 x\r\n", 1, 0, 2, 0, 599},
      {"HTTP/1.1 600 Odd\r\n", 0, 58705, 1, 1, 0},
      {"HTTP/1.1 099 Odd\r\n", 0, 58705, 1, 1, 0},
      {"HTTP/1.1 20 OK\r\n", 0, 58705, 1, 1, 0},
      {"HTTP/1.1 2000 OK\r\n", 0, 58705, 1, 1, 0},
      {"HTTP/1.1200 OK\r\n", 0, 58705, 1, 1200, 0},
      {"HTTP/1.1 200", 0, 58705, 1, 1, 0},
      {"HTTP/x.1 200 OK\r\n", 0, 58704, 0, 0, 0},
      {"HTTP/1 200 OK\r\n", 0, 58704, 0, 0, 0},
      {"HTTPS/1.1 200 OK\r\n", 0, 58704, 0, 0, 0},
      {"ICY 200 OK\r\n", 0, 58704, 0, 0, 0},
      {"HTTP", 0, 58704, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CHttpResponse r;
    EXPECT_EQ(r.IsStatusLineValid(c.line), c.result) << c.line;
    EXPECT_EQ(r.Error(), c.error) << c.line;
    EXPECT_EQ(r.MajorVersion(), c.major) << c.line;
    EXPECT_EQ(r.MinorVersion(), c.minor) << c.line;
    EXPECT_EQ(r.StatusCode(), c.status) << c.line;
  }
  CHttpResponse r;
  EXPECT_EQ(r.IsStatusLineValid(std::string_view()), 0);
  EXPECT_EQ(r.Error(), 58705);
}

class HttpResponseRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    Statistics() = {};
  }
  std::string Run(std::string_view header) {
    std::string out;
    int n = rsp.BuildSendBuffer(out, header);
    // The error text starts with "<" and a rebuilt header with "H", so the first character tells
    // the two apart.
    if (n == 0) return "<error " + std::to_string(rsp.Error()) + ">";
    EXPECT_EQ(static_cast<std::size_t>(n), out.size());
    return out;
  }
  CHttpResponse rsp;
};

// HTTP/1.1 stays open unless the server says close, while 1.0 and the form without a number close
// unless it says keep-alive. If both are given, close wins. The server's keep-alive fields are
// removed, but Connection: close is passed on. Among the errors, 58703 is an unsupported version,
// 58702 an unknown transfer coding and 58706 a header that cannot be read.
TEST_F(HttpResponseRebuild, ConnectionLinesByVersion) {
  struct Case {
    // In the row with "X: a", CR, CR, LF, a lone CR read as a line end would make the following
    // CRLF look like the empty line. Content-Length would then fall out of the header, so the
    // response is refused.
    const char* in;
    const char* out;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\nProxy-Connection: keep-alive\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=5\r\n\r\n",
       "HTTP/1.1 200 OK\r\nProxy-Connection: keep-alive\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 200 OK\r\nProxy-Connection: close\r\n\r\n"},
      {"HTTP/1.0 200 OK\nConnection: keep-alive\n\n", "HTTP/1.0 200 OK\nProxy-Connection: keep-alive\r\n\n"},
      {"HTTP 200 OK\r\nConnection: keep-alive\r\n\r\n", "HTTP 200 OK\r\nProxy-Connection: keep-alive\r\n\r\n"},
      {"HTTP 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
       "HTTP 200 OK\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\n continued\r\nX: y\r\n\r\n",
       "HTTP/1.1 200 OK\r\n continued\r\nX: y\r\nProxy-Connection: keep-alive\r\n\r\n"},
      {"HTTP/2.0 200 OK\r\n\r\n", "<error 58703>"},
      {"HTTP/1.2 200 OK\r\n\r\n", "<error 58703>"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "<error 58702>"},
      {"HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", "<error 58706>"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "<error 58706>"},
      {"HTTP/1.1 200 OK\r\nDate: someday\r\n\r\n", "<error 58706>"},
      {"HTTP/1.1 200 OK\r\nCache-Control: s-max-age=q\r\n\r\n", "<error 58706>"},
      {"HTTP/1.1 200 OK\r\nbroken line\r\n\r\n", "<error 58706>"},
      {"HTTP/1.1 200 OK\r\nX: y\r\n", "<error 58706>"},
      {"HTTP/1.1 600 OK\r\n\r\n", "<error 58705>"},
      {"HTTP/1.1 200 OK\r\nX: a\r\r\nContent-Length: 5\r\n\r\n", "<error 58706>"},
      {"", "<error 58706>"},
  };
  // The rows share one response object, so an error or a keep-alive choice must not reach the next
  // row.
  for (const auto& c : cases) EXPECT_EQ(Run(c.in), c.out) << c.in;
}

TEST_F(HttpResponseRebuild, FramingAndCacheFields) {
  ASSERT_NE(Run("HTTP/1.1 200 OK\r\n"
                "Transfer-Encoding: Chunked\r\n"
                "Content-Length: 3000000000\r\n"
                "Age: 7\r\n"
                "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                "Last-Modified: Sun Nov  6 08:49:37 1994\r\n"
                "Expires: 0\r\n"
                "ETag: W/\"v1\"\r\n"
                "Vary: Accept-Encoding\r\n"
                "Pragma: no-cache\r\n"
                "Cache-Control: public, private=\"Set-Cookie\", no-cache=\"a\", no-store, no-transform, "
                "must-revalidate, proxy-revalidate, max-age=60, s-max-age=30\r\n\r\n")[0],
            '<');
  // Chunked and Content-Length are both kept when both are sent. The choice is made later, and
  // ChooseBodyMode() puts chunked first.
  EXPECT_EQ(rsp.Chunked(), 1);
  // The value is beyond a signed 32-bit integer, so a narrower type on the way would spoil it.
  EXPECT_EQ(rsp.ContentLength(), 3000000000LL);
  EXPECT_EQ(rsp.Age(), 7);
  EXPECT_EQ(rsp.Date(), 784111777);
  EXPECT_EQ(rsp.LastModified(), 784111777);
  // An unreadable Expires counts as a year in the past.
  EXPECT_LT(rsp.Expires(), std::time(nullptr) - 31536000 + 5);
  // The clock is read again for each check, so five seconds of slack on both sides keep the test
  // from failing at a second's change. 31536000 is 365 days of 86400 seconds.
  EXPECT_GT(rsp.Expires(), std::time(nullptr) - 31536000 - 5);
  EXPECT_EQ(rsp.ETag(), (std::vector<std::string>{"W/\"v1\""}));
  EXPECT_EQ(rsp.Vary(), "accept-encoding");
  EXPECT_EQ(rsp.Pragma(), kRspPragmaNoCache);
  // Nine directives with one bit each give 2^9 - 1 = 511.
  EXPECT_EQ(rsp.CacheControl(), 511);
  EXPECT_EQ(rsp.MaxAge(), 60u);
  EXPECT_EQ(rsp.SMaxAge(), 30u);
  // The field list keeps its case and loses its quotes, unlike Vary above, which is put in lower
  // case.
  EXPECT_EQ(rsp.PrivateFields(), "Set-Cookie");
  EXPECT_EQ(rsp.NoCacheFields(), "a");
  // As on the request side, the response above must touch each response counter exactly once.
  for (int i = 0; i < kResponseCounterCount; ++i) EXPECT_EQ(Statistics().response[i], 1u) << i;

  ASSERT_NE(Run("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n")[0], '<');
  EXPECT_EQ(rsp.Chunked(), 0);
  // -1 stands for no length given and differs from a real length of 0. It also shows that the
  // 3000000000 of the previous response was cleared.
  EXPECT_EQ(rsp.ContentLength(), -1);
  EXPECT_TRUE(rsp.ProxyKeepAlive());
}

// Works on a local struct, so the result does not depend on what other tests have counted.
TEST(HttpHeaderStatisticsText, LayoutAtExit) {
  HeaderStatistics s;
  s.request[kStatReqMaxAge] = 3;
  s.response[kStatRspVary] = 12;
  std::string text = FormatHeaderStatistics(s);
  // 47 is the length of the request title, so the carets underline it exactly.
  const std::string carets = std::string(47, '^') + "\n";
  // 49 is that title plus a line break before and after it.
  EXPECT_EQ(text.substr(0, 49 + carets.size()),
            "\nRequest Message Cache-Related Header Statistics\n" + carets);
  EXPECT_NE(text.find("\nCache-Control: Max-Age        = 3\n"), std::string::npos);
  EXPECT_NE(text.find("Pragma: No-Cache              = 0\n" + carets + "\n\nResponse Message"), std::string::npos);
  EXPECT_NE(text.find("\nVary                            = 12\n" + carets + "\n"), std::string::npos);
  // The text ends with the caret line and one more line break, which leaves an empty line after
  // the block.
  EXPECT_EQ(text.substr(text.size() - carets.size() - 1), carets + "\n");
}

}  // namespace
}  // namespace qk::http
