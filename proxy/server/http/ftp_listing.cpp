/*
 * Turns a Unix-style FTP directory listing into HTML lines with links, and supplies the page
 * start, the escaping and the chunk encoding around them. ListingConverter cuts the reads into
 * lines, holding an unfinished one in pending_, and gives each to FormatListLine; Finish must
 * follow the last read to release a line without an end. A line that does not fit the expected
 * layout is shown escaped instead of being dropped.
 */
#include "proxy/server/http/ftp_listing.h"

#include <cstdio>

#include "proxy/server/http/header_fields.h"

namespace qk::http {
namespace {

// A line longer than this cannot be a listing entry; it is cut and shown.
constexpr std::size_t kMaxPendingLine = 16384;
constexpr std::size_t kMaxField = 4096;

bool IsBlank(char c) { return c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string Verbatim(std::string_view line) { return HtmlEscape(line) + "\r\n"; }

std::string Href(std::string_view target) { return HtmlEscape(PercentEncodePath(target)); }

}  // namespace

// Empty data produces the chunk that ends the body, so an empty result of Feed must not be passed
// on in mid-stream. The size is in hex: 26 bytes are announced as "1a".
std::string EncodeChunk(std::string_view data) {
  if (data.empty()) return "0\r\n\r\n";
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size);
  out += data;
  out += "\r\n";
  return out;
}

// Quotes are replaced too, because Href places the result inside a quoted attribute.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PercentEncodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    // Without the cast a byte above 127 could be negative and index before kHex. Byte 0xE9 becomes
    // "%E9"; a percent sign is itself encoded, so "a%20" becomes "a%2520".
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ListingPageStart(std::string_view path, std::string_view host, std::string_view loginMessage) {
  const std::string where = path == "/" ? "FTP root at " + HtmlEscape(host)
                                        : "FTP Directory " + HtmlEscape(path) + " at " + HtmlEscape(host);
  std::string out = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n<HTML>\r\n<HEAD>\r\n";
  out += "<TITLE>" + where + "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n";
  out += "<H2>" + where + "</H2>\r\n<HR>\r\n";
  // A fourth character other than a space marks a reply of several lines, such as "230-Welcome";
  // "230 Logged in" adds no banner.
  if (loginMessage.size() >= 4 && loginMessage[3] != ' ') {
    std::string text;
    std::size_t i = 0;
    while (i < loginMessage.size()) {
      std::size_t end = i;
      while (end < loginMessage.size() && !IsLineEnd(loginMessage[end])) ++end;
      if (end < loginMessage.size() && loginMessage[end] == '\r') ++end;
      if (end < loginMessage.size() && loginMessage[end] == '\n') ++end;
      std::string_view line = loginMessage.substr(i, end - i);
      i = end;
      std::size_t d = 0;
      while (d < line.size() && IsDigit(line[d])) ++d;
      // Lines without a leading number are shown whole, and "230-Welcome" loses its "230-". Line
      // ends stay in the text because it goes into a PRE block.
      if (d == 0) {
        text += HtmlEscape(line);
      } else if (d < line.size() && line[d] == '-') {
        text += HtmlEscape(line.substr(d + 1));
      } else {
        break;  // the reply's last line
      }
    }
    out += "<H4><PRE>\r\n" + text + "</PRE></H4>\r\n<HR>\r\n";
  }
  out += "<PRE>\r\n";
  return out;
}

// path is put directly before the name, so it must end in a slash for the links to work: "/pub/"
// and "a.txt" give "/pub/a.txt".
std::string FormatListLine(std::string_view line, std::string_view path, int currentYear) {
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n && i < 11 && !IsBlank(line[i])) ++i;
  // The scan may reach 11, which tells a longer first field from one of exactly ten characters.
  // Passing this also makes line[0] to line[9] readable below.
  if (i != 10) return Verbatim(line);
  const char kind = line[0];
  if (kind != '-' && kind != 'd' && kind != 'l' && kind != 'c') return Verbatim(line);
  for (int g = 0; g < 3; ++g) {
    char r = line[1 + g * 3], w = line[2 + g * 3], x = line[3 + g * 3];
    if ((r != 'r' && r != '-') || (w != 'w' && w != '-') || (x != 'x' && x != 's' && x != 't' && x != '-'))
      return Verbatim(line);
  }
  auto skipBlanks = [&]() {
    std::size_t start = i;
    while (i < n && IsBlank(line[i])) ++i;
    return i > start;
  };
  auto token = [&]() {
    std::size_t start = i;
    while (i < n && !IsBlank(line[i])) ++i;
    return line.substr(start, i - start);
  };
  auto digits = [&](std::size_t max) {
    std::size_t start = i;
    while (i < n && IsDigit(line[i]) && i - start < max) ++i;
    return line.substr(start, i - start);
  };
  // Three fields between the mode and the size are skipped unread. With only two of them the real
  // size is skipped as the third, the month is found where digits should be, and the line goes out
  // verbatim.
  for (int f = 0; f < 3; ++f)
    if (!skipBlanks() || token().empty()) return Verbatim(line);
  if (!skipBlanks()) return Verbatim(line);
  std::string_view size = digits(kMaxField);
  if (size.empty() || (i < n && IsDigit(line[i]))) return Verbatim(line);

  std::string month, day, year, time, suffix;
  std::string_view name, target;
  if (kind == 'c') {
    // A device has two numbers in place of a size, such as "5, 1". The first stays in size and the
    // second is only checked to be there.
    if (line.substr(i, 2) != ", ") return Verbatim(line);
    i += 2;
    skipBlanks();
    if (digits(kMaxField).empty()) return Verbatim(line);
    if (!skipBlanks()) return Verbatim(line);
    month = "01";
    day = "01";
    year = "80";
    time = "12:00";
    suffix = "AM";
  } else {
    if (!skipBlanks()) return Verbatim(line);
    std::string_view mon = token();
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int m = -1;
    if (mon.size() == 3)
      for (int k = 0; k < 12; ++k)
        if (ToLower(mon) == kMonths[k]) m = k;
    if (m < 0 || !skipBlanks()) return Verbatim(line);
    char mm[12];
    std::snprintf(mm, sizeof mm, "%02d", m + 1);
    month = mm;
    // Takes at most two digits, so a day of three digits fails the blank check that follows.
    std::string_view d = digits(2);
    if (d.empty() || !skipBlanks()) return Verbatim(line);
    day = d.size() == 1 ? "0" + std::string(d) : std::string(d);
    std::size_t fs = i;
    while (i < n && (IsDigit(line[i]) || line[i] == ':') && i - fs < 5) ++i;
    std::string_view field = line.substr(fs, i - fs);
    if (field.empty() || !skipBlanks()) return Verbatim(line);
    std::size_t colon = field.find(':');
    // A clock time comes without a year, so the current one is filled in. "14:05" becomes
    // "02:05PM", "0:07" becomes "12:07AM", and hour 12 stays 12 with PM.
    if (colon != std::string_view::npos) {
      std::string_view h = field.substr(0, colon), mins = field.substr(colon + 1);
      if (h.empty() || h.size() > 2 || mins.size() != 2 || !IsDigit(mins[0]) || !IsDigit(mins[1]))
        return Verbatim(line);
      unsigned hour = 0;
      // h holds only digits, since the field scan lets through nothing but digits and colons and h
      // ends at the first colon.
      for (char c : h) hour = hour * 10 + static_cast<unsigned>(c - '0');
      if (hour > 23) return Verbatim(line);
      suffix = hour < 12 ? "AM" : "PM";
      if (hour == 0) hour = 12;
      else if (hour > 12) hour -= 12;
      char hh[12];
      std::snprintf(hh, sizeof hh, "%02u", hour);
      time = std::string(hh) + ":" + std::string(mins);
      char yy[12];
      // The second modulo keeps the result within 0 to 99 even for a negative year; 2003 gives
      // "03".
      std::snprintf(yy, sizeof yy, "%02d", ((currentYear % 100) + 100) % 100);
      year = yy;
    } else {
      if (field.size() != 4) return Verbatim(line);
      // A year comes without a time, so "1998" becomes "98" with "00:00AM".
      year = std::string(field.substr(2));
      time = "00:00";
      suffix = "AM";
    }
  }

  if (kind == 'l') {
    std::size_t ns = i;
    while (i < n && !IsBlank(line[i])) ++i;
    name = line.substr(ns, i - ns);
    // A link's name and target both end at the first blank, and nothing may follow the target, so
    // a link with spaces in either is shown verbatim. Other kinds take the whole rest of the line
    // as the name, spaces included.
    if (name.empty() || line.substr(i, 4) != " -> ") return Verbatim(line);
    i += 4;
    std::size_t ts = i;
    while (i < n && !IsBlank(line[i])) ++i;
    target = line.substr(ts, i - ts);
    if (target.empty() || i != n || target.size() > kMaxField) return Verbatim(line);
  } else {
    name = line.substr(i);
    if (name.empty() || name.size() > kMaxField) return Verbatim(line);
  }

  std::string link;
  // A target starting with a slash is used as it is, another is taken relative to path. target[0]
  // exists because an empty target was turned away above.
  if (kind == 'l') link = target[0] == '/' ? std::string(target) : std::string(path) + std::string(target);
  else link = std::string(path) + std::string(name);

  std::string out = month + "/" + day + "/" + year + " " + time + suffix;
  if (kind == 'd') {
    out += "      Directory <A HREF=\"" + Href(link) + "/\"><B>" + HtmlEscape(name) + "</B></A>\r\n";
  } else if (kind == 'l') {
    out += "           Link <A HREF=\"" + Href(link) + "\"><B>" + HtmlEscape(name) + "</B></A>\r\n";
  } else {
    char sz[32];
    std::string sizeText(size);
    // Short sizes are right-aligned to 14 columns. Longer ones skip the formatting, since size may
    // have up to 4096 digits and sz holds 32 bytes.
    if (sizeText.size() < 14) {
      std::snprintf(sz, sizeof sz, "%14s", sizeText.c_str());
      sizeText = sz;
    }
    out += " " + sizeText + " <A HREF=\"" + Href(link) + "\">" + HtmlEscape(name) + "</A>\r\n";
  }
  return out;
}

std::string ListingConverter::Feed(std::string_view bytes) {
  // The line end that closed the last read may have a second CR or LF here.
  if (skipLineEnd_ && !bytes.empty()) {
    // When one read ends in CR and the next starts with LF, dropping the LF here avoids an extra
    // empty line.
    if (IsLineEnd(bytes[0])) bytes.remove_prefix(1);
    skipLineEnd_ = false;
  }
  if (bytes.empty()) return {};
  std::string out;
  std::size_t last = bytes.find_last_of("\r\n");
  if (last == std::string_view::npos) {
    pending_.append(bytes);
    // Bounds the memory a line without an end can take. What follows of that line is then treated
    // as a new one.
    if (pending_.size() > kMaxPendingLine) {
      out = FormatListLine(pending_, path_, year_);
      pending_.clear();
    }
    return out;
  }
  std::string text = std::move(pending_);
  // A moved-from string has no specified content, so it is cleared before reuse.
  pending_.clear();
  text.append(bytes.substr(0, last + 1));
  pending_.assign(bytes.substr(last + 1));
  std::size_t i = 0;
  // text ends in a line end, so the inner scan finds one each time and end + 1 never passes the
  // size.
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    out += FormatListLine(std::string_view(text).substr(i, end - i), path_, year_);
    i = end + 1;  // the line end, and one more CR or LF after it
    // Two line ends in a row count as one, whichever they are: CR LF closes one line, and so does
    // LF LF, which swallows an empty line. If text stops after a single one with nothing pending,
    // the check moves to the next read.
    if (i < text.size() && IsLineEnd(text[i])) ++i;
    else if (i == text.size() && pending_.empty()) skipLineEnd_ = true;
  }
  if (pending_.size() > kMaxPendingLine) {
    out += FormatListLine(pending_, path_, year_);
    pending_.clear();
  }
  return out;
}

// Clears pending_, so a second call returns nothing.
std::string ListingConverter::Finish() {
  if (pending_.empty()) return {};
  std::string out = FormatListLine(pending_, path_, year_);
  pending_.clear();
  return out;
}

}  // namespace qk::http
