/*
 * Turns proxy failures into HTTP answers and HTML. The selector functions map an error to a status
 * and a text identifier, and BuildErrorResponse looks both up through ProxyString and joins them
 * into one answer. The dial-up page uses the same string table but is put together from the
 * caller's fragments, has no HTTP header and updates the DialupState passed in.
 */
#include "proxy/server/http/error_pages.h"

#include <string>

namespace qk::http {
namespace {

// Leaves the h2 heading open; HeadString adds the status text and closes it.
constexpr std::string_view kHeadPrefix =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
    "<title>HTTP Error</title></head><body><h2>HTTP Error - ";

struct Entry {
  int id;
  std::string_view text;
};

// The 587xx and 588xx texts close the body and the document, so each must come last in a page. The
// 573xx texts are fragments that leave the document open, because the dial-up page adds its tail
// after them.
constexpr Entry kTexts[] = {
    {58700, "<p></p></body></html>"},
    {58701, "<p>Could not process server response due to memory allocation Failure.</p></body></html>"},
    {58702, "<p>Server response contains an unsupported Transfer-Encoding Method.</p></body></html>"},
    {58703, "<p>Server response contains an unsupported HTTP version.</p></body></html>"},
    {58704, "<p>Server response contains an invalid HTTP version</p></body></html>"},
    {58705, "<p>Server response contains an invalid HTTP status line</p></body></html>"},
    {58706, "<p>Could not process server response due to response header parsing error.</p></body></html>"},
    {58800, "<p>Client request does not contain a method.</p></body></html>"},
    {58801, "<p>Client request contains an invalid method.</p></body></html>"},
    {58802, "<p>Client request does not contain a URL</p></body></html>"},
    {58803, "<p>Client request does not contain a protocol and/or host name</p></body></html>"},
    {58804, "<p>Client request contains a Transfer-Encoding method. They are not supported yet.</p></body></html>"},
    {58805, "<p>The server refused the connection. It may be busy.</p></body></html>"},
    {58806, "<p>A connection with the server could not be established.</p></body></html>"},
    {58807, "<p>A connection with the server could not be established. System resources are low.</p></body></html>"},
    {58808, "<p>A connection with the server could not be established. System memory is low.</p></body></html>"},
    {58809, "<p>Could not process client request due to memory allocation failure.</p></body></html>"},
    {58810, "<p>Could not process client request due to request header parsing error.</p></body></html>"},
    {58811, "<p>Client request contains an unsupported HTTP version</p></body></html>"},
    {58812, "<p>Client request contains an invalid HTTP version</p></body></html>"},
    {57346,
     "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">The remote network phone line was busy. "
     "Attempting to reconnect. <BR>Please wait...<BR>Will automatically try again in 15 "
     "seconds<BR></font></p>"},
    {57347,
     "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\"><BR><BR>The last attempt to dial the %1 "
     "network has resulted in an error(Error Code: %2- %3).<BR>If you still see this message after a few "
     "minutes, you (or someone) needs to check the modem in the modem sharing computer(%4).<BR>Things to "
     "check:<BR>Phone line not connected<BR>Dialup Connection User Name/Password settings<BR>Existence of "
     "Dialup Connection Message Boxes<BR></font></p>"},
    {57348,
     "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">The modem on the modem sharing "
     "computer(%1) is being used by another application.<BR>You  need to try again, after the application "
     "has terminated.</font></p>"},
    {57349,
     "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">Connected to the remote network. Checking "
     "the name and password.<BR>Please wait...<BR>Will automatically try again in 15 "
     "seconds<BR></font></p>"},
    {57350,
     "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">Resetting the modem.<BR>Please "
     "wait...<BR>Will automatically try again in 15 seconds<BR></font></p>"},
    {57351,
     "<p align=\"center\"><font color=\"#FF8000\" face=\"Tahoma\">Dialing the modem now.<BR>Please "
     "wait...<BR>Will automatically try again in 15 seconds<BR></font></p>"},
};

constexpr HttpStatus kStatuses[] = {kStatus400, kStatus404, kStatus411, kStatus500,
                                    kStatus501, kStatus502, kStatus504, kStatus505};

// Gives an empty string for an identifier that no entry of kStatuses has.
std::string HeadString(int id) {
  for (const auto& s : kStatuses)
    if (s.headId == id) return std::string(kHeadPrefix) + std::string(s.text) + "</h2>";
  return {};
}

}  // namespace

// The returned view stays valid after the call: heads is static and built once, and the other
// texts are literals.
std::string_view ProxyString(int id) {
  // Head strings are built from their status text; keep one copy of each.
  static const std::string heads[] = {HeadString(58400), HeadString(58404), HeadString(58411),
                                      HeadString(58500), HeadString(58501), HeadString(58502),
                                      HeadString(58504), HeadString(58505)};
  // heads and kStatuses are paired by position, 58411 being third in both. A new status needs an
  // entry at the same place in each.
  for (std::size_t i = 0; i < std::size(kStatuses); ++i)
    if (kStatuses[i].headId == id) return heads[i];
  for (const auto& e : kTexts)
    if (e.id == id) return e.text;
  return {};
}

// A textId missing from the table adds nothing, which leaves the page without its closing tags.
std::string BuildErrorResponse(const HttpStatus& status, int textId, bool headRequest) {
  std::string out = "HTTP/1.1 ";
  out += status.text;
  out += "\r\nProxy-Connection: close\r\nConnection: close\r\n";
  // The answer to a HEAD request ends after the close headers, with no content type or length.
  if (headRequest) return out + "\r\n";
  // Built before the remaining headers because Content-Length needs the size of the joined texts.
  std::string body = std::string(ProxyString(status.headId)) + std::string(ProxyString(textId));
  out += "Content-Type: text/html\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

// 10060 differs from the default only in its status: both show kErrConnectFailed, but with 504
// instead of 404.
ErrorPage ConnectFailurePage(int lastError) {
  switch (lastError) {
    case 8: return {kStatus500, kErrConnectNoMemory};
    case 10055: return {kStatus500, kErrConnectNoResources};
    case 10060: return {kStatus504, kErrConnectFailed};
    case 10061: return {kStatus404, kErrConnectRefused};
    default: return {kStatus404, kErrConnectFailed};
  }
}

// A methodCode of 0 gives no page whatever the error is. Otherwise the error itself serves as the
// text identifier, so the error constants must match entries of the string table.
std::optional<ErrorPage> RequestLinePage(int error, int methodCode) {
  if (methodCode == 0) return std::nullopt;
  switch (error) {
    case kErrRequestMethod: return ErrorPage{kStatus501, error};
    case kErrRequestNoMemory: return ErrorPage{kStatus500, error};
    case kErrRequestVersionUnsupported: return ErrorPage{kStatus505, error};
    default: return ErrorPage{kStatus400, error};
  }
}

ErrorPage RequestBuildPage(int error, int lengthKnown) {
  // Checked before the error, so an unknown length is answered with 411 even when an error is set
  // too.
  if (lengthKnown == 0) return {kStatus411, kErrEmpty};
  switch (error) {
    case kErrRequestTransferCoding: return {kStatus501, error};
    case kErrRequestNoMemory:
    // A header error gives 500 here, while RequestLinePage would let the same code fall to its
    // default of 400.
    case kErrRequestHeader: return {kStatus500, error};
    default: return {kStatus400, error};
  }
}

ErrorPage ResponsePage(int error) {
  if (error == kErrResponseNoMemory) return {kStatus500, error};
  return {kStatus502, error};
}

// Only one digit is read after the percent sign, so "%12" is the first insert followed by "2". A
// marker without an insert vanishes: with two inserts "%3" leaves nothing. "%0" and a lone percent
// sign are copied as they are.
std::string InsertStrings(std::string_view text, std::initializer_list<std::string_view> inserts) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < inserts.size()) out += *(inserts.begin() + n);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string BuildDialupStatusPage(const DialupPageInput& in, DialupState& state) {
  std::string page;
  // This code takes over the whole page, whatever the connection state. It is cleared once shown,
  // so the next call goes by rasConnState again unless the caller sets a new code.
  if (state.dialErrorCode == 602) {
    page += in.normal;
    page += InsertStrings(ProxyString(57348), {in.proxyHostName});
    page += in.tail;
    state.dialErrorCode = 0;
    return page;
  }
  page += in.refresh;
  const int s = state.rasConnState;
  if (s == 5) {
    page += ProxyString(57349);
    // Counts from the last page built in the final branch below: with a start of 1000, a call at
    // 1059 still waits and one at 1060 sets 691. The error text is then added in the same call,
    // because that check comes later.
    if (in.now - state.dialStartTime >= 60) state.dialErrorCode = 691;
  } else if (s == 16) {
    page += ProxyString(57350);
  } else if (s >= 6 && s <= 8191) {
    page += ProxyString(57349);
  } else {
    // Reached by the states not matched above, the initial -1 among them. Each such call restarts
    // the 60-second count.
    state.dialStartTime = in.now;
    page += ProxyString(state.dialErrorCode == 676 ? 57346 : 57351);
  }
  // 676 is left out because the branch above already chose its own text, 57346.
  if (state.dialErrorCode != 0 && state.dialErrorCode != 676) {
    std::string code = std::to_string(state.dialErrorCode);
    // errorText may be unset, and calling an empty std::function throws; the reason is then left
    // blank.
    std::string why = in.errorText ? in.errorText(state.dialErrorCode) : std::string();
    if (why.size() > 512) why.resize(512);
    // The order of the inserts is fixed by the text: %1 the dial-up entry, %2 the code, %3 the
    // reason, %4 the host name.
    page += InsertStrings(ProxyString(57347), {in.dialupEntryText, code, why, in.proxyHostName});
  }
  page += in.tail;
  return page;
}

}  // namespace qk::http
