/*
 * Pins the exact bytes of error responses, the page chosen for each failure, the filling of
 * numbered inserts, and the dial-up status pages. Many expected strings are built from ProxyString
 * itself, so those checks cover how pages are put together rather than the wording of the table.
 * BuildDialupStatusPage changes the state it is given, so the calls within a dial-up test depend
 * on their order.
 */
#include "proxy/server/http/error_pages.h"

#include <gtest/gtest.h>

namespace qk::http {
namespace {

// The page text is written out in full here, so a change to the table's wording for 58805 or to
// the common page head fails this test. Only the length is computed, from that same text.
TEST(HttpErrorPage, GoldenPageForARefusedConnect) {
  const std::string body =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"><title>HTTP "
      "Error</title></head><body><h2>HTTP Error - 404 Not Found</h2>"
      "<p>The server refused the connection. It may be busy.</p></body></html>";
  EXPECT_EQ(BuildErrorResponse(kStatus404, 58805, false),
            "HTTP/1.1 404 Not Found\r\nProxy-Connection: close\r\nConnection: close\r\n"
            "Content-Type: text/html\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
}

// For HEAD the Content-Type and Content-Length fields go as well as the body, and the response
// ends at the empty line.
TEST(HttpErrorPage, HeadRequestGetsNoBody) {
  EXPECT_EQ(BuildErrorResponse(kStatus505, 58811, true),
            "HTTP/1.1 505 HTTP Version Not Supported\r\nProxy-Connection: close\r\nConnection: close\r\n\r\n");
}

// Pairs each of the eight statuses with every text in the range, so a stated length that drifts
// from the real body is caught for any combination.
TEST(HttpErrorPage, ContentLengthMatchesEveryStatusAndText) {
  const HttpStatus statuses[] = {kStatus400, kStatus404, kStatus411, kStatus500,
                                 kStatus501, kStatus502, kStatus504, kStatus505};
  for (const auto& s : statuses) {
    for (int id = 58700; id <= 58812; ++id) {
      // The range has gaps, and an id without text has no page to check.
      if (ProxyString(id).empty()) continue;
      std::string page = BuildErrorResponse(s, id, false);
      std::size_t at = page.find("Content-Length: ");
      ASSERT_NE(at, std::string::npos);
      std::size_t bodyAt = page.find("\r\n\r\n") + 4;
      // The name, colon and space take 16 characters, and stoul stops at the CR after the digits.
      EXPECT_EQ(std::stoul(page.substr(at + 16)), page.size() - bodyAt) << s.text << " " << id;
      EXPECT_EQ(page.substr(bodyAt), std::string(ProxyString(s.headId)) + std::string(ProxyString(id)));
      EXPECT_EQ(page.substr(page.size() - 14), "</body></html>");
    }
    std::string head(ProxyString(s.headId));
    // The 7 is "- " plus "</h2>". For 404 Not Found the head must therefore end in "- 404 Not
    // Found</h2>", which ties the status text to its head string.
    EXPECT_EQ(head.substr(head.size() - 7 - s.text.size()), "- " + std::string(s.text) + "</h2>");
  }
  // Every explanation of the table is present, and nothing between them.
  int count = 0;
  // Adds 1 for each id that has text: 20 of the 113 ids in the range. A new text in this range
  // needs the expected count raised.
  for (int id = 58700; id <= 58812; ++id) count += !ProxyString(id).empty();
  EXPECT_EQ(count, 7 + 13);
  EXPECT_EQ(ProxyString(58700), "<p></p></body></html>");
  EXPECT_TRUE(ProxyString(12345).empty());
}

// Status and text are compared separately because one text serves several statuses: 58806 goes
// with 504 for error 10060 but with 404 for 11001, 10051 and 0.
TEST(HttpErrorPage, ChoiceOfPage) {
  struct Case {
    int lastError;
    const char* status;
    int text;
  } connect[] = {
      {8, "500 Internal Server Error", 58808}, {10055, "500 Internal Server Error", 58807},
      {10060, "504 Gateway Timeout", 58806},   {10061, "404 Not Found", 58805},
      {11001, "404 Not Found", 58806},         {10051, "404 Not Found", 58806},
      {0, "404 Not Found", 58806},
  };
  for (const auto& c : connect) {
    ErrorPage p = ConnectFailurePage(c.lastError);
    EXPECT_EQ(p.status.text, c.status) << c.lastError;
    EXPECT_EQ(p.textId, c.text) << c.lastError;
  }
  // A result that tests false means that there is no page to send.
  EXPECT_FALSE(RequestLinePage(58800, 0));
  EXPECT_FALSE(RequestLinePage(58801, 0));
  EXPECT_EQ(RequestLinePage(58811, 1)->status.text, "505 HTTP Version Not Supported");
  EXPECT_EQ(RequestLinePage(58812, 1)->status.text, "400 Bad Request");
  EXPECT_EQ(RequestLinePage(58803, 1)->textId, 58803);
  EXPECT_EQ(RequestLinePage(58809, 3)->status.text, "500 Internal Server Error");
  EXPECT_EQ(RequestBuildPage(0, 0).status.text, "411 Length Required");
  EXPECT_EQ(RequestBuildPage(0, 0).textId, 58700);
  EXPECT_EQ(RequestBuildPage(58804, 1).status.text, "501 Not Implemented");
  EXPECT_EQ(RequestBuildPage(58810, 1).status.text, "500 Internal Server Error");
  EXPECT_EQ(RequestBuildPage(58803, 1).status.text, "400 Bad Request");
  EXPECT_EQ(ResponsePage(58701).status.text, "500 Internal Server Error");
  // These five share one status but keep their own texts, while 58701 alone is answered with 500.
  for (int e : {58702, 58703, 58704, 58705, 58706}) {
    EXPECT_EQ(ResponsePage(e).status.text, "502 Bad Gateway");
    EXPECT_EQ(ResponsePage(e).textId, e);
  }
}

// Both places of %1 are filled, and the %2 that arrives inside the first insert stays as it is. %3
// has no insert and vanishes, which leaves the space at the end. A percent sign without a digit is
// kept.
TEST(HttpInsertStrings, EachInsertOnceAndNotRescanned) {
  EXPECT_EQ(InsertStrings("a %1 b %2 %1 %3", {"x%2", "y"}), "a x%2 b y x%2 ");
  EXPECT_EQ(InsertStrings("100%", {}), "100%");
}

// Supplies a page input with fixed names and a chosen time. GoogleTest builds a new fixture for
// each test, so state starts afresh there but carries over between calls inside one test.
class HttpDialupPage : public ::testing::Test {
 protected:
  DialupPageInput Input(std::time_t now) {
    DialupPageInput in;
    // Bracketed markers show in the result which opening was chosen and that the tail came last.
    in.normal = "[normal]";
    in.refresh = "[refresh]";
    in.tail = "[tail]";
    in.dialupEntryText = "\"Office ISP\"";
    in.proxyHostName = "GATE";
    in.now = now;
    // Codes other than 691 get 600 characters, long enough to show where the page cuts an error
    // text.
    in.errorText = [](int code) { return code == 691 ? std::string("Access denied") : std::string(600, 'e'); };
    return in;
  }
  DialupState state;
};

TEST_F(HttpDialupPage, DiallingBusyAndStates) {
  state.rasConnState = 0;
  EXPECT_EQ(BuildDialupStatusPage(Input(1000), state),
            "[refresh]" + std::string(ProxyString(57351)) + "[tail]");
  EXPECT_EQ(state.dialStartTime, 1000);
  // Without this, an empty table entry would satisfy the comparison above, since both sides would
  // lack the text.
  EXPECT_NE(ProxyString(57351).find("Dialing the modem now."), std::string_view::npos);

  state.dialErrorCode = 676;
  EXPECT_EQ(BuildDialupStatusPage(Input(1010), state), "[refresh]" + std::string(ProxyString(57346)) + "[tail]");

  state.dialErrorCode = 0;
  state.rasConnState = 16;
  EXPECT_EQ(BuildDialupStatusPage(Input(1020), state), "[refresh]" + std::string(ProxyString(57350)) + "[tail]");
  for (int s : {6, 8191}) {
    state.rasConnState = s;
    EXPECT_EQ(BuildDialupStatusPage(Input(1020), state), "[refresh]" + std::string(ProxyString(57349)) + "[tail]");
  }
  // The start time was set to 1010 by the call with code 676. States 16, 6 and 8191 at time 1020
  // left it alone, whereas 8192 below moves it to 1030.
  EXPECT_EQ(state.dialStartTime, 1010);
  state.rasConnState = 8192;
  BuildDialupStatusPage(Input(1030), state);
  EXPECT_EQ(state.dialStartTime, 1030);
}

// At 1059 only 59 seconds have passed and no error is set. At 1060 the limit is reached, the call
// itself stores 691, and the same page already reports it.
TEST_F(HttpDialupPage, AuthenticationTimesOutAfterSixtySeconds) {
  state.rasConnState = 5;
  state.dialStartTime = 1000;
  EXPECT_EQ(BuildDialupStatusPage(Input(1059), state), "[refresh]" + std::string(ProxyString(57349)) + "[tail]");
  EXPECT_EQ(state.dialErrorCode, 0);
  std::string page = BuildDialupStatusPage(Input(1060), state);
  EXPECT_EQ(state.dialErrorCode, 691);
  EXPECT_EQ(page,
            "[refresh]" + std::string(ProxyString(57349)) +
                "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\"><BR><BR>The last attempt to dial the "
                "\"Office ISP\" network has resulted in an error(Error Code: 691- Access denied).<BR>If you still "
                "see this message after a few minutes, you (or someone) needs to check the modem in the modem "
                "sharing computer(GATE).<BR>Things to check:<BR>Phone line not connected<BR>Dialup Connection "
                "User Name/Password settings<BR>Existence of Dialup Connection Message Boxes<BR></font></p>"
                "[tail]");
}

// The call that reports 602 uses the normal opening and resets the code to 0, so the next call
// returns to the refreshing page.
TEST_F(HttpDialupPage, ModemInUseShownOnce) {
  state.dialErrorCode = 602;
  state.rasConnState = 0;
  EXPECT_EQ(BuildDialupStatusPage(Input(1), state),
            "[normal]<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">The modem on the modem sharing "
            "computer(GATE) is being used by another application.<BR>You  need to try again, after the "
            "application has terminated.</font></p>[tail]");
  EXPECT_EQ(state.dialErrorCode, 0);
  EXPECT_EQ(BuildDialupStatusPage(Input(2), state).substr(0, 9), "[refresh]");
}

// Of the 600 characters exactly 512 may appear: the first search wants that run closed by the
// bracket, the second rules out a run of 513. With empty fragments the page starts directly with
// the state text.
TEST_F(HttpDialupPage, ErrorTextIsCutAndMissingFragmentsGiveNothing) {
  state.dialErrorCode = 629;
  DialupPageInput in = Input(5);
  in.refresh = {};
  in.tail = {};
  std::string page = BuildDialupStatusPage(in, state);
  EXPECT_EQ(page.substr(0, ProxyString(57351).size()), ProxyString(57351));
  EXPECT_NE(page.find("(Error Code: 629- " + std::string(512, 'e') + ")"), std::string::npos);
  EXPECT_EQ(page.find(std::string(513, 'e')), std::string::npos);
}

}  // namespace
}  // namespace qk::http
