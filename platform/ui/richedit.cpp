/*
 * Keeps the text, per-character formats, selection and event mask of each rich edit control in a
 * record found by window handle, and answers the control's messages from it. RichProc makes the
 * record on WM_CREATE, looks it up for later messages and drops it on WM_DESTROY; a window without
 * one gets default handling. Select moves the selection and Replace edits at it, and both can tell
 * the parent; Find, Rtf and StreamOut only read the record. The lock guards the map of records,
 * not the work done on a record.
 */
#include "platform/ui/richedit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/controls_internal.h"
#include "platform/windows/clipboard.h"

namespace qk {

namespace {

using namespace windows;

// The look of one character. Equality over all fields lets Rtf join neighbours into runs. Twenty
// twips make a point, so the default 200 is 10 points.
struct Format {
  std::string face = "MS Sans Serif";
  LONG twips = 200;
  bool bold = false;
  bool italic = false;
  bool autoColor = true;
  COLORREF color = 0;
  bool operator==(const Format&) const = default;
};

// Two rules hold between messages: formats has exactly one entry per byte of text, and 0 <= selMin
// <= selMax <= text.size(). The selection is half open, so equal ends mean a bare caret.
struct RichData {
  std::string text;
  std::vector<Format> formats;  // one per character
  Format typing;                // what text inserted at the caret gets
  LONG selMin = 0, selMax = 0;
  // Zero until EM_SETEVENTMASK, so a new control sends no selection notices.
  DWORD eventMask = 0;
};

struct Store {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<RichData>> controls;
};

Store& S() {
  static Store* s = new Store;  // lives as long as the process
  return *s;
}

// The shared pointer is copied under the lock, so a record stays alive for its message even if a
// nested WM_DESTROY erases it from the map. Null for a window that is not there.
std::shared_ptr<RichData> DataOf(HWND h) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().controls.find(h);
  return it == S().controls.end() ? nullptr : it->second;
}

LONG Size(const RichData& d) { return static_cast<LONG>(d.text.size()); }

// A range with -1 ends meaning the end of the text, ordered.
CHARRANGE Clamp(const RichData& d, CHARRANGE r) {
  // With 10 characters, {0, -1} gives {0, 10}, {-1, -1} gives {10, 10}, {4, 99} gives {4, 10} and
  // {7, 3} gives {3, 7}. Callers subtract the ends to get a length, so the result must be ordered
  // and within the text.
  LONG n = Size(d);
  if (r.cpMin < 0 && r.cpMax == -1) return {n, n};  // no selection: the caret at the end
  if (r.cpMax < 0 || r.cpMax > n) r.cpMax = n;
  r.cpMin = std::clamp<LONG>(r.cpMin, 0, n);
  if (r.cpMin > r.cpMax) std::swap(r.cpMin, r.cpMax);
  return r;
}

// Changes only what dwMask names; an effect bit without its mask bit is ignored, so a caller can
// set the colour and leave bold as it was.
void Apply(Format& f, const CHARFORMATA& cf) {
  if (cf.dwMask & CFM_BOLD) f.bold = (cf.dwEffects & CFE_BOLD) != 0;
  if (cf.dwMask & CFM_ITALIC) f.italic = (cf.dwEffects & CFE_ITALIC) != 0;
  if (cf.dwMask & CFM_SIZE) f.twips = cf.yHeight;
  // The length is bounded by the array, so a name that fills it without a terminator is still read
  // correctly.
  if (cf.dwMask & CFM_FACE) f.face = std::string(cf.szFaceName, strnlen(cf.szFaceName, sizeof cf.szFaceName));
  if (cf.dwMask & CFM_COLOR) {
    f.autoColor = (cf.dwEffects & CFE_AUTOCOLOR) != 0;
    f.color = cf.crTextColor;
  }
}

// The message is sent, not posted: the parent handles it before this returns, which is why the
// structure can live on the stack.
void Notify(HWND h, RichData& d) {
  if (!(d.eventMask & ENM_SELCHANGE)) return;
  HWND parent = GetParent(h);
  if (!parent) return;
  SELCHANGE sc;
  sc.nmhdr = NMHDR{h, static_cast<std::uintptr_t>(GetWindowLong(h, GWL_ID)), EN_SELCHANGE};
  sc.chrg = {d.selMin, d.selMax};
  SendMessage(parent, WM_NOTIFY, sc.nmhdr.idFrom, reinterpret_cast<LPARAM>(&sc));
}

void Select(HWND h, RichData& d, CHARRANGE r) {
  r = Clamp(d, r);
  // Selecting the same range again is no move: it keeps a format just set at the insertion point
  // and sends no notice.
  bool moved = r.cpMin != d.selMin || r.cpMax != d.selMax;
  d.selMin = r.cpMin;
  d.selMax = r.cpMax;
  // The typing format follows the character before the caret.
  if (moved) d.typing = d.selMin > 0 ? d.formats[static_cast<size_t>(d.selMin - 1)] : (d.formats.empty() ? Format{} : d.formats[0]);
  if (moved) Notify(h, d);
}

// Puts the new text in place of the selection, or at the caret when nothing is selected, in the
// typing format. In "abcdef" with 2 to 4 selected, "XYZ" gives "abXYZef" and the caret lands at 5.
void Replace(HWND h, RichData& d, std::string_view with) {
  auto at = static_cast<size_t>(d.selMin), end = static_cast<size_t>(d.selMax);
  d.text.replace(at, end - at, with);
  // The formats are cut and filled at the same place as the text, which keeps one entry per
  // character.
  d.formats.erase(d.formats.begin() + static_cast<std::ptrdiff_t>(at), d.formats.begin() + static_cast<std::ptrdiff_t>(end));
  d.formats.insert(d.formats.begin() + static_cast<std::ptrdiff_t>(at), with.size(), d.typing);
  SetWindowText(h, d.text);
  // The typing format is left alone, so the next insertion here continues in the same look.
  d.selMin = d.selMax = static_cast<LONG>(at + with.size());
  Notify(h, d);
}

// The cast matters: isalnum is undefined for negative values, which a plain char above 0x7F may
// have.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Returns the start of the match and fills chrgText, or returns -1 and leaves chrgText untouched.
// An empty or null needle finds nothing.
LONG Find(const RichData& d, WPARAM flags, FINDTEXTEXA& f) {
  std::string needle = f.lpstrText ? f.lpstrText : "";
  if (needle.empty()) return -1;
  bool down = flags & FR_DOWN, matchCase = flags & FR_MATCHCASE, whole = flags & FR_WHOLEWORD;
  LONG n = Size(d);
  LONG from = std::clamp<LONG>(f.chrg.cpMin, 0, n);
  // A negative end means as far as the search can go: the end of the text downwards, its start
  // upwards.
  LONG limit = f.chrg.cpMax < 0 ? (down ? n : 0) : std::clamp<LONG>(f.chrg.cpMax, 0, n);
  auto matchAt = [&](LONG i) {
    if (i < 0 || i + static_cast<LONG>(needle.size()) > n) return false;
    for (size_t k = 0; k < needle.size(); ++k) {
      char a = d.text[static_cast<size_t>(i) + k], b = needle[k];
      if (matchCase ? a != b : std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)))
        return false;
    }
    // A whole word has no word character on either side; the edges of the text count as borders.
    if (whole) {
      LONG end = i + static_cast<LONG>(needle.size());
      if (i > 0 && IsWordChar(d.text[static_cast<size_t>(i - 1)])) return false;
      if (end < n && IsWordChar(d.text[static_cast<size_t>(end)])) return false;
    }
    return true;
  };
  if (down) {
    // A match must end by the limit, not merely start before it. In "one two one", searching down
    // for "one" from 1 returns 8.
    for (LONG i = from; i + static_cast<LONG>(needle.size()) <= limit; ++i)
      if (matchAt(i)) {
        f.chrgText = {i, i + static_cast<LONG>(needle.size())};
        return i;
      }
  } else {
    // Upwards, the match must lie wholly before cpMin, so searching again from the last hit moves
    // on: in "one two one", from 11 it finds 8, and from 8 it finds 0.
    for (LONG i = from - static_cast<LONG>(needle.size()); i >= limit; --i)
      if (matchAt(i)) {
        f.chrgText = {i, i + static_cast<LONG>(needle.size())};
        return i;
      }
  }
  return -1;
}

std::string RtfEscaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // These three characters are RTF syntax and need a backslash to stand for themselves.
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\r') {
      // The line feed alone makes the paragraph, so "\r\n" gives one \par and not two.
      continue;
    } else if (c == '\n') {
      out += "\\par\n";
    } else if (c >= 0x80 || c < 0x20) {
      // Four characters and the terminator fit: byte 0xE9 becomes \'e9.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\'%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text as RTF: font and colour tables, then runs with \f, \fs, \b, \i
// and \cf (0: the automatic colour).
std::string Rtf(const RichData& d) {
  // A first pass gathers the distinct faces and colours in order of first use; the runs written
  // later refer to them by their place in these tables.
  std::vector<std::string> faces;
  std::vector<COLORREF> colors;
  for (const auto& f : d.formats) {
    if (std::find(faces.begin(), faces.end(), f.face) == faces.end()) faces.push_back(f.face);
    if (!f.autoColor && std::find(colors.begin(), colors.end(), f.color) == colors.end()) colors.push_back(f.color);
  }
  // Empty text has no formats, yet \deff0 names font 0, so the table gets the default face.
  if (faces.empty()) faces.push_back(Format{}.face);
  std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl";
  for (size_t i = 0; i < faces.size(); ++i) out += "{\\f" + std::to_string(i) + "\\fnil " + RtfEscaped(faces[i]) + ";}";
  // The lone semicolon is entry 0, the automatic colour. Real colours therefore start at 1, hence
  // the + 1 where a run looks up its colour.
  out += "}\n{\\colortbl ;";
  for (COLORREF c : colors)
    out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
           std::to_string((c >> 16) & 0xFF) + ";";
  out += "}\n";
  size_t i = 0;
  while (i < d.text.size()) {
    const Format& f = d.formats[i];
    // The run grows while the formats are equal. Its first character equals itself, so each round
    // moves on by at least one.
    size_t end = i;
    while (end < d.text.size() && d.formats[end] == f) ++end;
    size_t face = static_cast<size_t>(std::find(faces.begin(), faces.end(), f.face) - faces.begin());
    size_t color = f.autoColor ? 0 : static_cast<size_t>(std::find(colors.begin(), colors.end(), f.color) - colors.begin()) + 1;
    // \fs counts half points, so 200 twips give \fs20. The braces around each run keep its bold or
    // italic from reaching the next.
    out += "{\\f" + std::to_string(face) + "\\fs" + std::to_string(f.twips / 10) + (f.bold ? "\\b" : "") +
           (f.italic ? "\\i" : "") + "\\cf" + std::to_string(color) + " " + RtfEscaped(std::string_view(d.text).substr(i, end - i)) + "}";
    i = end;
  }
  return out + "}\n";
}

// Builds the whole output first, then feeds it to the callback. Returns the number of bytes the
// callback took, which is less than the whole if it stopped early.
LRESULT StreamOut(const RichData& d, WPARAM format, EDITSTREAM* stream) {
  if (!stream || !stream->pfnCallback) return 0;
  std::string out = (format & SF_RTF) ? Rtf(d) : d.text;
  size_t at = 0;
  while (at < out.size()) {
    // At most 4096 bytes a call: 10000 bytes go out as 4096, 4096 and 1808 if each is taken whole.
    LONG chunk = static_cast<LONG>(std::min<size_t>(4096, out.size() - at));
    LONG written = 0;
    stream->dwError = stream->pfnCallback(stream->dwCookie, reinterpret_cast<BYTE*>(out.data() + at), chunk, &written);
    if (stream->dwError || written <= 0) break;
    // Moves on by what was written, so the rest of a partly taken chunk is offered again.
    at += static_cast<size_t>(written);
  }
  return static_cast<LRESULT>(at);
}

// The messages that use this carry no buffer size: the caller must provide room for the text and
// its terminator. The count returned leaves the terminator out.
LRESULT CopyOut(const std::string& text, char* out) {
  if (!out) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<LRESULT>(text.size());
}

// The word (letters, digits, underscores) at a character, or the
// character itself when it is none.
CHARRANGE WordAt(const RichData& d, LONG at) {
  auto isWord = [&](LONG i) {
    unsigned char c = static_cast<unsigned char>(d.text[static_cast<size_t>(i)]);
    return std::isalnum(c) || c == '_';
  };
  LONG size = static_cast<LONG>(d.text.size());
  // At the very end of the text this gives an empty range. In "run foo_1 now", 3 gives the space
  // as {3, 4}, and 5 gives {4, 9}.
  if (at >= size || !isWord(at)) return {at, std::min(at + 1, size)};
  LONG start = at, end = at;
  while (start > 0 && isWord(start - 1)) --start;
  while (end < size && isWord(end)) ++end;
  return {start, end};
}

LRESULT RichProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  // Comes before the lookup because the record does not exist yet. Text the window already has is
  // taken over in the default format.
  if (message == WM_CREATE) {
    auto d = std::make_shared<RichData>();
    std::string initial = GetWindowText(h);
    d->text = initial;
    d->formats.assign(initial.size(), Format{});
    std::lock_guard<std::mutex> g(S().lock);
    S().controls[h] = std::move(d);
    return 0;
  }
  auto d = DataOf(h);
  if (!d) return DefWindowProc(h, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY: {
      ui::detail::KeepJournalLine(h, d->text);
      std::lock_guard<std::mutex> g(S().lock);
      // Only the map lets go here; d holds the record until this call returns.
      S().controls.erase(h);
      return 0;
    }
    // New text takes the typing format throughout and the caret goes to the start. No EN_SELCHANGE
    // is sent, so a parent that follows the selection must refresh itself.
    case WM_SETTEXT: {
      const char* t = reinterpret_cast<const char*>(lParam);
      d->text = t ? t : "";
      d->formats.assign(d->text.size(), d->typing);
      d->selMin = d->selMax = 0;
      SetWindowText(h, d->text);
      return 1;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<char*>(lParam);
      if (!out || wParam == 0) return 0;
      // wParam counts the terminator: a buffer of 5 gets at most 4 characters.
      size_t n = std::min(d->text.size(), static_cast<size_t>(wParam - 1));
      std::memcpy(out, d->text.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return Size(*d);
    case EM_EXSETSEL:
      if (auto* r = reinterpret_cast<CHARRANGE*>(lParam)) Select(h, *d, *r);
      return d->selMax;
    case EM_EXGETSEL:
      if (auto* r = reinterpret_cast<CHARRANGE*>(lParam)) *r = {d->selMin, d->selMax};
      return 0;
    case EM_SETSEL: Select(h, *d, {static_cast<LONG>(wParam), static_cast<LONG>(lParam)}); return 1;
    case EM_REPLACESEL: {
      const char* t = reinterpret_cast<const char*>(lParam);
      Replace(h, *d, t ? t : "");
      return 0;
    }
    case EM_SETCHARFORMAT: {
      const auto* cf = reinterpret_cast<const CHARFORMATA*>(lParam);
      if (!cf) return 0;
      // The typing format changes too, so text added later matches the rest.
      if (wParam & SCF_ALL) {
        for (auto& f : d->formats) Apply(f, *cf);
        Apply(d->typing, *cf);
      } else if (wParam & SCF_SELECTION) {
        // With characters selected, only they change and the typing format stays.
        if (d->selMin == d->selMax) Apply(d->typing, *cf);  // the insertion point only
        for (LONG i = d->selMin; i < d->selMax; ++i) Apply(d->formats[static_cast<size_t>(i)], *cf);
      } else {
        Apply(d->typing, *cf);
      }
      return 1;
    }
    case EM_GETCHARFORMAT: {
      auto* cf = reinterpret_cast<CHARFORMATA*>(lParam);
      if (!cf) return 0;
      // The first selected character speaks for the whole selection, even a mixed one, and the
      // mask still reports all five attributes.
      const Format& f = (wParam & SCF_SELECTION) && d->selMin < d->selMax ? d->formats[static_cast<size_t>(d->selMin)] : d->typing;
      cf->dwMask = CFM_BOLD | CFM_ITALIC | CFM_SIZE | CFM_FACE | CFM_COLOR;
      cf->dwEffects = 0;
      if (f.bold) cf->dwEffects |= CFE_BOLD;
      if (f.italic) cf->dwEffects |= CFE_ITALIC;
      if (f.autoColor) cf->dwEffects |= CFE_AUTOCOLOR;
      cf->yHeight = f.twips;
      cf->crTextColor = f.color;
      std::snprintf(cf->szFaceName, sizeof cf->szFaceName, "%s", f.face.c_str());
      return 0;
    }
    case EM_GETSELTEXT:
      return CopyOut(d->text.substr(static_cast<size_t>(d->selMin), static_cast<size_t>(d->selMax - d->selMin)),
                     reinterpret_cast<char*>(lParam));
    case EM_GETTEXTRANGE: {
      auto* tr = reinterpret_cast<TEXTRANGEA*>(lParam);
      if (!tr) return 0;
      CHARRANGE r = Clamp(*d, tr->chrg);
      return CopyOut(d->text.substr(static_cast<size_t>(r.cpMin), static_cast<size_t>(r.cpMax - r.cpMin)), tr->lpstrText);
    }
    case EM_FINDTEXTEX: {
      auto* f = reinterpret_cast<FINDTEXTEXA*>(lParam);
      return f ? Find(*d, wParam, *f) : -1;
    }
    // The caller gets the old mask back and can restore it.
    case EM_SETEVENTMASK: return static_cast<LRESULT>(std::exchange(d->eventMask, static_cast<DWORD>(lParam)));
    case EM_STREAMOUT: return StreamOut(*d, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
    case EM_SCROLLCARET: return 0;
    case ui::detail::kUserInput: {
      // A click puts the caret at the character; a double click selects
      // the word there.
      auto* in = reinterpret_cast<ui::detail::UserInput*>(lParam);
      LONG size = Size(*d);
      // An index equal to the size is valid and means the place after the last character. The
      // outcome is left in the input's error field, zero for success.
      bool pointer = in->kind == ui::UserInputKind::Click || in->kind == ui::UserInputKind::DoubleClick;
      if (!ui::detail::Reachable(h)) in->error = ERROR_ACCESS_DENIED;
      else if (!pointer) in->error = ERROR_ACCESS_DENIED;
      else if (in->index < 0 || in->index > size) in->error = ERROR_INVALID_PARAMETER;
      else if (in->kind == ui::UserInputKind::Click) Select(h, *d, {in->index, in->index});
      else Select(h, *d, WordAt(*d, in->index));
      return in->error == 0;
    }
    case WM_COPY: {
      // With nothing selected the clipboard keeps what it has.
      if (d->selMin == d->selMax || !OpenClipboard(h)) return 0;
      std::string sel = d->text.substr(static_cast<size_t>(d->selMin), static_cast<size_t>(d->selMax - d->selMin));
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sel.size() + 1);
      // The block is moveable, so it has an address to copy to only while locked; it is unlocked
      // before the clipboard gets it.
      std::memcpy(GlobalLock(block), sel.c_str(), sel.size() + 1);
      GlobalUnlock(block);
      EmptyClipboard();
      SetClipboardData(CF_TEXT, block);
      CloseClipboard();
      return 0;
    }
    default: return DefWindowProc(h, message, wParam, lParam);
  }
}

}  // namespace

namespace ui {
void RegisterRichEditClass() {
  // The class is registered once however often, or from however many threads, this is called.
  static std::once_flag once;
  std::call_once(once, [] { RegisterWindowClass("RichEdit", RichProc); });
}
}  // namespace ui

}  // namespace qk
