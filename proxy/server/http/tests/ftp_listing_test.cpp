/*
 * Pins the HTML made from an FTP directory listing, from a single line up to a listing that
 * arrives in pieces. FormatListLine turns a line it understands into a dated link and gives any
 * other line back as escaped text, so nothing in the listing is lost. ListingConverter must
 * produce the same output however the reads are cut. The page start and the chunk coding around
 * the listing are checked separately.
 */
#include "proxy/server/http/ftp_listing.h"

#include <gtest/gtest.h>

namespace qk::http {
namespace {

// The first eight cases become links and the rest come back as text. A line with a time takes the
// year passed in, so "Mar  5 13:05" gives 03/05/26 01:05PM. A line with a year has no time and
// shows 00:00AM.
TEST(HttpListLine, GoldenLines) {
  // A symbolic link points to its target, not its own name: a relative target is put after the
  // directory, an absolute one replaces it. In the device line the number before the comma is read
  // as the size, so the date falls back to 01/01/80 and the rest of the line becomes the name. A
  // size wider than its column is printed in full.
  struct Case {
    const char* line;
    const char* html;
  } cases[] = {
      {"-rw-r--r--   1 owner group       1234 Mar  5 13:05 notes.txt",
       "03/05/26 01:05PM           1234 <A HREF=\"/pub/notes.txt\">notes.txt</A>\r\n"},
      {"-rw-r--r--    1 1000     1000            0 dec 21  2019 empty",
       "12/21/19 00:00AM              0 <A HREF=\"/pub/empty\">empty</A>\r\n"},
      {"drwxr-xr-x   2 owner group       4096 Jan 10 00:30 incoming",
       "01/10/26 12:30AM      Directory <A HREF=\"/pub/incoming/\"><B>incoming</B></A>\r\n"},
      {"drwxrwxrwt   2 owner group       4096 Jul  1 12:15 tmp",
       "07/01/26 12:15PM      Directory <A HREF=\"/pub/tmp/\"><B>tmp</B></A>\r\n"},
      {"lrwxrwxrwx   1 owner group          7 Feb 28 9:07 latest -> v1.2.3",
       "02/28/26 09:07AM           Link <A HREF=\"/pub/v1.2.3\"><B>latest</B></A>\r\n"},
      {"lrwxrwxrwx   1 owner group          7 Feb 28  2001 root -> /srv/ftp",
       "02/28/01 00:00AM           Link <A HREF=\"/srv/ftp\"><B>root</B></A>\r\n"},
      {"crw-rw-rw-   1 root  root       1,   3 Jan  1 00:00 null",
       "01/01/80 12:00AM              1 <A HREF=\"/pub/Jan%20%201%2000%3A00%20null\">Jan  1 00:00 null</A>\r\n"},
      {"-rwsr-xr-x   1 a b 123456789012345678 Nov 30 23:59 big file",
       "11/30/26 11:59PM 123456789012345678 <A HREF=\"/pub/big%20file\">big file</A>\r\n"},
      {"total 12", "total 12\r\n"},
      {"12-21-26  10:00PM       <DIR>          dos", "12-21-26  10:00PM       &lt;DIR&gt;          dos\r\n"},
      {"-rw-r--r--+  1 a b 1 Jan  1 10:00 acl", "-rw-r--r--+  1 a b 1 Jan  1 10:00 acl\r\n"},
      {"brw-r--r--   1 a b 1 Jan  1 10:00 block", "brw-r--r--   1 a b 1 Jan  1 10:00 block\r\n"},
      {"-rwSr--r--   1 a b 1 Jan  1 10:00 caps", "-rwSr--r--   1 a b 1 Jan  1 10:00 caps\r\n"},
      {"-rw-r--r--   1 a b x Jan  1 10:00 nosize", "-rw-r--r--   1 a b x Jan  1 10:00 nosize\r\n"},
      {"-rw-r--r--   1 a b 1 Foo  1 10:00 month", "-rw-r--r--   1 a b 1 Foo  1 10:00 month\r\n"},
      {"-rw-r--r--   1 a b 1 Jan  1 123 year", "-rw-r--r--   1 a b 1 Jan  1 123 year\r\n"},
      {"-rw-r--r--   1 a b 1 Jan  1 24:00 hour", "-rw-r--r--   1 a b 1 Jan  1 24:00 hour\r\n"},
      {"-rw-r--r--   1 a b 1 Jan  1 10:00 ", "-rw-r--r--   1 a b 1 Jan  1 10:00 \r\n"},
      {"lrwxrwxrwx   1 a b 1 Jan  1 10:00 x -> y z", "lrwxrwxrwx   1 a b 1 Jan  1 10:00 x -&gt; y z\r\n"},
      {"-rw-r--r-- 1 a b", "-rw-r--r-- 1 a b\r\n"},
      {"", "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatListLine(c.line, "/pub/", 2026), c.html) << c.line;
}

// The same name is written in two ways: percent-encoded inside HREF, where a quote would end the
// attribute, and HTML-escaped as the visible label. The directory is encoded too, but its slashes
// stay.
TEST(HttpListLine, HostileNamesAreEscapedAndEncoded) {
  EXPECT_EQ(FormatListLine("-rw-r--r-- 1 a b 5 Jan  1 2000 <b>\"x\"&y'.html", "/p q/", 2026),
            "01/01/00 00:00AM              5 <A HREF=\"/p%20q/%3Cb%3E%22x%22%26y%27.html\">"
            "&lt;b&gt;&quot;x&quot;&amp;y&#39;.html</A>\r\n");
  EXPECT_EQ(FormatListLine("lrwxrwxrwx 1 a b 5 Jan  1 2000 l -> \"><script>", "/", 2026),
            "01/01/00 00:00AM           Link <A HREF=\"/%22%3E%3Cscript%3E\"><B>l</B></A>\r\n");
}

// A login reply of one line adds no welcome block. In a longer one the "230-" prefix is removed, a
// line without it is kept whole, and the closing "230 " line is dropped. The spaces after "230-"
// survive, as in "  last".
TEST(HttpListingPage, StartForRootAndDirectoryWithLoginMessage) {
  EXPECT_EQ(ListingPageStart("/", "ftp.example", "230 Login successful.\r\n"),
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
            "<TITLE>FTP root at ftp.example</TITLE>\r\n</HEAD>\r\n<BODY>\r\n"
            "<H2>FTP root at ftp.example</H2>\r\n<HR>\r\n<PRE>\r\n");
  EXPECT_EQ(ListingPageStart("/pub/<x>/", "h", "230-Welcome & hello\r\nplain text line\r\n230-  last\r\n230 Done\r\n"),
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
            "<TITLE>FTP Directory /pub/&lt;x&gt;/ at h</TITLE>\r\n</HEAD>\r\n<BODY>\r\n"
            "<H2>FTP Directory /pub/&lt;x&gt;/ at h</H2>\r\n<HR>\r\n"
            "<H4><PRE>\r\nWelcome &amp; hello\r\nplain text line\r\n  last\r\n</PRE></H4>\r\n<HR>\r\n<PRE>\r\n");
  EXPECT_EQ(ListingPageStart("/", "h", ""), ListingPageStart("/", "h", "230 x\r\n"));
}

// The listing fed at once gives the reference that every split must match.
TEST(HttpListingConverter, LineSplitAcrossReadsIsShownOnce) {
  const std::string listing =
      "total 2\r\n"
      "-rw-r--r--   1 o g 10 Jan  1  2020 a\r\n"
      "drwxr-xr-x   1 o g 10 Jan  1  2020 d\r\n";
  std::string whole;
  {
    ListingConverter c("/", 2026);
    whole = c.Feed(listing) + c.Finish();
  }
  EXPECT_EQ(whole,
            "total 2\r\n"
            "01/01/20 00:00AM             10 <A HREF=\"/a\">a</A>\r\n"
            "01/01/20 00:00AM      Directory <A HREF=\"/d/\"><B>d</B></A>\r\n");
  // The first line with its CR LF is 9 bytes long, so a piece of 9 ends exactly on it and 10 takes
  // one byte of the next. Pieces of 1 separate CR from LF.
  for (std::size_t piece : {1u, 2u, 5u, 9u, 10u, 40u}) {
    ListingConverter c("/", 2026);
    std::string out;
    for (std::size_t at = 0; at < listing.size(); at += piece) out += c.Feed(listing.substr(at, piece));
    out += c.Finish();
    EXPECT_EQ(out, whole) << piece;
  }
}

// A bare LF ends a line as well, and the output still uses CR LF. The unfinished line waits in the
// converter until Finish formats it, and a second Finish has nothing left to give.
TEST(HttpListingConverter, LastLineWithoutLineEndIsKept) {
  ListingConverter c("/", 2026);
  const std::string last = "-rw-r--r-- 1 o g 3 Jan  1  2020 tail";
  std::string out = c.Feed("total 1\n" + last);
  EXPECT_EQ(out, "total 1\r\n");
  EXPECT_EQ(c.Pending(), last.size());
  EXPECT_EQ(c.Finish(), "01/01/20 00:00AM              3 <A HREF=\"/tail\">tail</A>\r\n");
  EXPECT_EQ(c.Finish(), "");
}

// Of 40000 bytes without a line end fewer than 17000 may still be held, so the converter has to
// give out part of the line early.
TEST(HttpListingConverter, EndlessLineIsBounded) {
  ListingConverter c("/", 2026);
  std::string out;
  for (int i = 0; i < 40; ++i) out += c.Feed(std::string(1000, 'z'));
  EXPECT_LT(c.Pending(), 17000u);
  EXPECT_FALSE(out.empty());
}

// Sizes are lower-case hexadecimal, so 255 bytes start with "ff". Empty input gives the chunk of
// size 0 that ends a chunked body, so an empty piece must not be encoded in the middle of one.
TEST(HttpChunks, Encoding) {
  EXPECT_EQ(EncodeChunk("hello"), "5\r\nhello\r\n");
  EXPECT_EQ(EncodeChunk(std::string(255, 'a')).substr(0, 4), "ff\r\n");
  EXPECT_EQ(EncodeChunk(""), "0\r\n\r\n");
  EXPECT_EQ(kFtpListingResponseHead,
            "HTTP/1.1 200 Contents follows\r\nProxy-Connection: close\r\nConnection: close\r\n"
            "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n");
}

}  // namespace
}  // namespace qk::http
