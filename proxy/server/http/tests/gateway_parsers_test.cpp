/*
 * Pins down which request heads the CONNECT and FTP gateway parsers accept, which error code a
 * refused one gets, and what is hidden before a message goes to the trace. The tables call the
 * one-shot parsers with literal text and compare the fields of the returned struct. ConnectRequest
 * is driven the way a connection would drive it: Feed() is called until the status leaves
 * kNeedMore, and then the target and the bytes behind the head are read. The mask tests compare
 * whole output strings, so a change of blanks or line ends shows as well.
 */
#include <gtest/gtest.h>

#include "proxy/server/http/connect_request.h"
#include "proxy/server/http/ftp_request.h"
#include "proxy/server/http/trace_mask.h"

namespace qk::http {
namespace {

// A refused line leaves the host empty and the port at 443, so the error rows also check that
// nothing half parsed leaks out. In these rows 58800 goes with a line that has no blank after its
// first word, 58801 with a first word that is not exactly CONNECT in capitals, and 58803 with an
// unusable host or port. An empty port becomes 443 when the line ends right after the colon, yet
// "host: HTTP/1.1" is refused.
TEST(HttpConnectLine, Table) {
  struct Case {
    const char* head;
    int error;
    const char* host;
    int port;
  } cases[] = {
      {"CONNECT mail.example:995 HTTP/1.1\r\n\r\n", 0, "mail.example", 995},
      {"CONNECT\t10.0.0.1:8443 HTTP/1.1\r\nHost: x:1\r\n\r\n", 0, "10.0.0.1", 8443},
      {"CONNECT h:\r\n\r\n", 0, "h", 443},
      {"CONNECT h:65535 HTTP/1.1\r\n\r\n", 0, "h", 65535},
      {"CONNECT\r\n\r\n", 58800, "", 443},
      {"host:abc\r\n\r\n", 58800, "", 443},
      {"GET / HTTP/1.1\r\n\r\n", 58801, "", 443},
      {"connect h:443 HTTP/1.1\r\n\r\n", 58801, "", 443},
      {"CONNECT host HTTP/1.1\r\nHost: a:1\r\n\r\n", 58803, "", 443},
      {"CONNECT host: HTTP/1.1\r\n\r\n", 58803, "", 443},
      {"CONNECT :443 HTTP/1.1\r\n\r\n", 58803, "", 443},
      {"CONNECT h:0 HTTP/1.1\r\n\r\n", 58803, "", 443},
      {"CONNECT h:65536 HTTP/1.1\r\n\r\n", 58803, "", 443},
      {"CONNECT h:99999999999 HTTP/1.1\r\n\r\n", 58803, "", 443},
  };
  for (const auto& c : cases) {
    ConnectTarget t = ParseConnectLine(c.head);
    EXPECT_EQ(t.error, c.error) << c.head;
    EXPECT_EQ(t.host, c.host) << c.head;
    EXPECT_EQ(t.port, c.port) << c.head;
  }
  // 303 characters is the longest host accepted, and one more gives 58803. The FTP and plain HTTP
  // request tests hold their parsers to the same limit.
  std::string longest = "CONNECT " + std::string(303, 'h') + ":443 HTTP/1.1\r\n\r\n";
  EXPECT_EQ(ParseConnectLine(longest).error, 0);
  std::string tooLong = "CONNECT " + std::string(304, 'h') + ":443 HTTP/1.1\r\n\r\n";
  EXPECT_EQ(ParseConnectLine(tooLong).error, 58803);
}

// The first cut falls inside the port, so "h:44" must not be read as port 44; the target is
// settled once the empty line has arrived.
TEST(HttpConnectRequest, HeadAcrossReadsAndDataAfterIt) {
  ConnectRequest r;
  EXPECT_EQ(r.Feed("CONNECT h:44"), ConnectRequest::Status::kNeedMore);
  EXPECT_EQ(r.Feed("3 HTTP/1.1\r\nUser-Agent: x\r\n"), ConnectRequest::Status::kNeedMore);
  // The three bytes after the empty line come in the same read as the end of the head. They belong
  // to the tunnel and would be lost if the parser dropped what follows the head.
  EXPECT_EQ(r.Feed("\r\n\x16\x03\x01"), ConnectRequest::Status::kReady);
  EXPECT_EQ(r.Target().host, "h");
  EXPECT_EQ(r.Target().port, 443);
  // Rest() leaves the bytes in place, as TakeRest() still returns them on the next line.
  EXPECT_EQ(r.Rest(), "\x16\x03\x01");
  EXPECT_EQ(r.TakeRest(), "\x16\x03\x01");
}

TEST(HttpConnectRequest, RefusalsAndOverflow) {
  ConnectRequest bad;
  EXPECT_EQ(bad.Feed("CONNECT h HTTP/1.1\r\n\r\nrest"), ConnectRequest::Status::kRefused);
  EXPECT_EQ(bad.Target().error, 58803);
  // Bytes behind a refused head are not offered for forwarding.
  EXPECT_TRUE(bad.Rest().empty());

  // A line the proxy reads no field in, after a good CONNECT line.
  for (const char* head : {"CONNECT h:443 HTTP/1.1\r\nHost : h\r\n\r\n", "CONNECT h:443 HTTP/1.1\r\nA: b\r\n\tc\r\n\r\n"}) {
    // The CONNECT line is good in both heads, so the refusal comes from the header: a blank before
    // the colon in one, a folded line in the other. The host must be empty again although the
    // first line could be parsed.
    ConnectRequest unread;
    EXPECT_EQ(unread.Feed(head), ConnectRequest::Status::kRefused) << head;
    EXPECT_EQ(unread.Target().error, 58810) << head;
    EXPECT_TRUE(unread.Target().host.empty());
  }

  // Each filler line has 10 + 200 + 2 = 212 bytes and no empty line ever follows, so the head
  // cannot complete. The refusal has to come from a size limit within 100 rounds, or 21200 bytes;
  // the loop stops at the first status other than kNeedMore.
  ConnectRequest big;
  ConnectRequest::Status s = ConnectRequest::Status::kNeedMore;
  for (int i = 0; i < 100 && s == ConnectRequest::Status::kNeedMore; ++i)
    s = big.Feed("X-Filler: " + std::string(200, 'f') + "\r\n");
  EXPECT_EQ(s, ConnectRequest::Status::kRefused);
  EXPECT_EQ(big.Target().error, 58810);
}

// The path is percent-decoded: %20 becomes a blank and %7e a tilde, while the invalid %zz stays as
// it is. An encoded CR, LF or NUL is refused with 58803, because a decoded line end in the path
// could start a second command on the FTP control connection. The scheme is not tied to ftp, as
// the gopher row shows, and a URL without a slash after the host is refused.
TEST(HttpFtpRequestLine, Table) {
  struct Case {
    const char* line;
    int error;
    const char* host;
    int port;
    const char* path;
    // True in the rows whose path ends in a slash, which asks for a directory instead of a file.
    bool listing;
  } cases[] = {
      {"GET ftp://ftp.example/pub/ HTTP/1.1\r\n\r\n", 0, "ftp.example", 21, "/pub/", true},
      {"GET ftp://ftp.example:2121/a%20b.txt HTTP/1.1\r\n", 0, "ftp.example", 2121, "/a b.txt", false},
      {"HEAD\tgopher://h/%7euser/%zz HTTP/1.1\r\n", 0, "h", 21, "/~user/%zz", false},
      {"GET ftp://h/ HTTP/1.0\r\n", 0, "h", 21, "/", true},
      {"GET\r\n\r\n", 58800, "", 21, "", false},
      {"GET ftp://h/\r\n", 58802, "", 21, "", false},
      {"GET ftp://h HTTP/1.1\r\n", 58803, "", 21, "", false},
      {"GET /pub/ HTTP/1.1\r\n", 58803, "", 21, "", false},
      {"GET ftp:///pub/ HTTP/1.1\r\n", 58803, "", 21, "", false},
      {"GET ftp://h/a%0d%0aDELE%20x HTTP/1.1\r\n", 58803, "", 21, "", false},
      {"GET ftp://h/a%00b HTTP/1.1\r\n", 58803, "", 21, "", false},
      {"GET ftp://h:0/ HTTP/1.1\r\n", 58803, "", 21, "", false},
      {"GET ftp://h:70000/ HTTP/1.1\r\n", 58803, "", 21, "", false},
  };
  for (const auto& c : cases) {
    FtpRequestLine r = ParseFtpRequestLine(c.line);
    EXPECT_EQ(r.error, c.error) << c.line;
    EXPECT_EQ(r.host, c.host) << c.line;
    EXPECT_EQ(r.port, c.port) << c.line;
    EXPECT_EQ(r.path, c.path) << c.line;
    EXPECT_EQ(r.listing, c.listing) << c.line;
  }
  FtpRequestLine r = ParseFtpRequestLine("GET ftp://h/x HTTP/1.1\r\n");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.scheme, "ftp");
  EXPECT_EQ(r.url, "ftp://h/x");
}

// Method and URL have their own limits and codes: 19 characters pass for a method and 20 give
// 58800, 4095 pass for a URL and 4096 give 58802.
TEST(HttpFtpRequestLine, FieldBounds) {
  EXPECT_EQ(ParseFtpRequestLine(std::string(19, 'M') + " ftp://h/ HTTP/1.1\r\n").error, 0);
  EXPECT_EQ(ParseFtpRequestLine(std::string(20, 'M') + " ftp://h/ HTTP/1.1\r\n").error, 58800);
  std::string url = "ftp://h/" + std::string(4095 - 8, 'p');
  EXPECT_EQ(ParseFtpRequestLine("GET " + url + " HTTP/1.1\r\n").error, 0);
  EXPECT_EQ(ParseFtpRequestLine("GET " + url + "p HTTP/1.1\r\n").error, 58802);
  EXPECT_EQ(ParseFtpRequestLine("GET " + std::string(20, 's') + "://h/ HTTP/1.1\r\n").error, 58803);
  EXPECT_EQ(ParseFtpRequestLine("GET ftp://" + std::string(304, 'h') + "/ HTTP/1.1\r\n").error, 58803);
  EXPECT_EQ(ParseFtpRequestLine(std::string("GET ftp://h\0x/ HTTP/1.1\r\n", 25)).error, 58803);
}

// The user part of the URL goes up to the "@", and the field names match in any case. A folded
// line under a masked field is masked too, since it continues the secret value. The output has one
// blank after the colon even where the input had none.
TEST(HttpTraceMask, CredentialsNeverReachTheTrace) {
  EXPECT_EQ(MaskSecretsForTrace("GET ftp://joe:secret@h/x HTTP/1.1\r\n"
                                "Authorization: Basic am9lOnNlY3JldA==\r\n"
                                "proxy-authorization:Basic eA==\r\n"
                                "Cookie: sid=1;\r\n"
                                "  more=2\r\n"
                                "Accept: */*\r\n"
                                "\r\n"),
            "GET ftp://****@h/x HTTP/1.1\r\n"
            "Authorization: ****\r\n"
            "proxy-authorization: ****\r\n"
            "Cookie: ****\r\n"
            " ****\r\n"
            "Accept: */*\r\n"
            "\r\n");
  // An "@" behind the first slash of the path is no user part, so this URL stays whole.
  EXPECT_EQ(MaskSecretsForTrace("GET http://h/a@b HTTP/1.1\n"), "GET http://h/a@b HTTP/1.1\n");
}

TEST(HttpTraceMask, MessageCutBeforeMasking) {
  // The cookie value starts at offset 24 + 450 + 5 + 8 = 487, so a cut near 490 falls inside it.
  // The mask then has to recognise a header line that has lost its line end.
  std::string head = "GET http://h/ HTTP/1.1\r\n" + std::string(450, 'x') + ": y\r\nCookie: secret-value\r\n\r\n";
  std::string shown = MessageForTrace(head);
  EXPECT_EQ(shown.find("secret"), std::string::npos);
  // Searching for "secret" alone would miss a few leading letters left by the cut; comparing the
  // last 12 characters catches them.
  EXPECT_EQ(shown.substr(shown.size() - 12), "Cookie: ****");
  // 490 characters pass unchanged, while 600 come back as 491.
  EXPECT_EQ(MessageForTrace(std::string(490, 'a')), std::string(490, 'a'));
  EXPECT_EQ(MessageForTrace(std::string(600, 'a')).size(), 491u);
}

}  // namespace
}  // namespace qk::http
