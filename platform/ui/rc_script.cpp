/*
 * Turns a resource script into a ResourceScript (dialogs, menus, strings, image sizes), and a
 * ResourceScript into C++ source that rebuilds and registers it. ParseResourceScript first lets
 * Reader go through the script and its includes line by line, obeying the directives and
 * collecting one flat token list. Parser then walks that list with a single index and hands every
 * value back to Reader::Evaluate, so the Reader must have finished reading and must outlive the
 * Parser. Both report trouble by throwing a Fault; one that escapes them ends the parse with a
 * single message and an empty script. GenerateResourceCode is independent of the parse and works
 * on the filled structure alone.
 */
#include "platform/ui/rc_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/ui/controls.h"

namespace qk::ui {

namespace {

namespace fs = std::filesystem;
using windows::WS_BORDER;
using windows::WS_CAPTION;
using windows::WS_CHILD;
using windows::WS_DISABLED;
using windows::WS_GROUP;
using windows::WS_POPUP;
using windows::WS_SYSMENU;
using windows::WS_TABSTOP;
using windows::WS_VISIBLE;

// Values are long long so that 0x80000000 (WS_POPUP) stays positive and IDC_STATIC can be -1 in
// the same table. Several names share a value, for example WS_GROUP and WS_MINIMIZEBOX, so the
// table can be searched by name but not by value.
struct NamedValue {
  std::string_view name;
  long long value;
};

// Style and id names a script may use, with the platform's values.
constexpr NamedValue kNames[] = {
    {"WS_OVERLAPPED", 0x0},          {"WS_POPUP", 0x80000000},       {"WS_CHILD", 0x40000000},
    {"WS_MINIMIZE", 0x20000000},     {"WS_VISIBLE", 0x10000000},     {"WS_DISABLED", 0x08000000},
    {"WS_CLIPSIBLINGS", 0x04000000}, {"WS_CLIPCHILDREN", 0x02000000}, {"WS_MAXIMIZE", 0x01000000},
    {"WS_CAPTION", 0x00C00000},      {"WS_BORDER", 0x00800000},      {"WS_DLGFRAME", 0x00400000},
    {"WS_VSCROLL", 0x00200000},      {"WS_HSCROLL", 0x00100000},     {"WS_SYSMENU", 0x00080000},
    {"WS_THICKFRAME", 0x00040000},   {"WS_GROUP", 0x00020000},       {"WS_TABSTOP", 0x00010000},
    {"WS_MINIMIZEBOX", 0x00020000},  {"WS_MAXIMIZEBOX", 0x00010000}, {"WS_OVERLAPPEDWINDOW", 0x00CF0000},
    {"WS_POPUPWINDOW", 0x80880000},  {"WS_EX_DLGMODALFRAME", 0x1},   {"WS_EX_TOPMOST", 0x8},
    {"WS_EX_TRANSPARENT", 0x20},     {"WS_EX_TOOLWINDOW", 0x80},     {"WS_EX_WINDOWEDGE", 0x100},
    {"WS_EX_CLIENTEDGE", 0x200},     {"WS_EX_CONTEXTHELP", 0x400},   {"WS_EX_STATICEDGE", 0x20000},
    {"WS_EX_APPWINDOW", 0x40000},    {"WS_EX_CONTROLPARENT", 0x10000}, {"WS_EX_NOPARENTNOTIFY", 0x4},
    {"DS_ABSALIGN", 0x1},            {"DS_SYSMODAL", 0x2},           {"DS_3DLOOK", 0x4},
    {"DS_FIXEDSYS", 0x8},            {"DS_NOFAILCREATE", 0x10},      {"DS_LOCALEDIT", 0x20},
    {"DS_SETFONT", 0x40},            {"DS_MODALFRAME", 0x80},        {"DS_NOIDLEMSG", 0x100},
    {"DS_SETFOREGROUND", 0x200},     {"DS_CONTROL", 0x400},          {"DS_CENTER", 0x800},
    {"DS_CENTERMOUSE", 0x1000},      {"DS_CONTEXTHELP", 0x2000},     {"DS_SHELLFONT", 0x48},
    {"BS_PUSHBUTTON", 0x0},          {"BS_DEFPUSHBUTTON", 0x1},      {"BS_CHECKBOX", 0x2},
    {"BS_AUTOCHECKBOX", 0x3},        {"BS_RADIOBUTTON", 0x4},        {"BS_3STATE", 0x5},
    {"BS_AUTO3STATE", 0x6},          {"BS_GROUPBOX", 0x7},           {"BS_AUTORADIOBUTTON", 0x9},
    {"BS_OWNERDRAW", 0xB},           {"BS_LEFTTEXT", 0x20},          {"BS_ICON", 0x40},
    {"BS_BITMAP", 0x80},             {"BS_LEFT", 0x100},             {"BS_RIGHT", 0x200},
    {"BS_CENTER", 0x300},            {"BS_TOP", 0x400},              {"BS_BOTTOM", 0x800},
    {"BS_VCENTER", 0xC00},           {"BS_PUSHLIKE", 0x1000},        {"BS_MULTILINE", 0x2000},
    {"BS_NOTIFY", 0x4000},           {"BS_FLAT", 0x8000},            {"SS_LEFT", 0x0},
    {"SS_CENTER", 0x1},              {"SS_RIGHT", 0x2},              {"SS_ICON", 0x3},
    {"SS_BLACKRECT", 0x4},           {"SS_GRAYRECT", 0x5},           {"SS_WHITERECT", 0x6},
    {"SS_BLACKFRAME", 0x7},          {"SS_GRAYFRAME", 0x8},          {"SS_WHITEFRAME", 0x9},
    {"SS_SIMPLE", 0xB},              {"SS_LEFTNOWORDWRAP", 0xC},     {"SS_OWNERDRAW", 0xD},
    {"SS_BITMAP", 0xE},              {"SS_ETCHEDHORZ", 0x10},        {"SS_ETCHEDVERT", 0x11},
    {"SS_ETCHEDFRAME", 0x12},        {"SS_NOPREFIX", 0x80},          {"SS_NOTIFY", 0x100},
    {"SS_CENTERIMAGE", 0x200},       {"SS_SUNKEN", 0x1000},          {"ES_LEFT", 0x0},
    {"ES_CENTER", 0x1},              {"ES_RIGHT", 0x2},              {"ES_MULTILINE", 0x4},
    {"ES_UPPERCASE", 0x8},           {"ES_LOWERCASE", 0x10},         {"ES_PASSWORD", 0x20},
    {"ES_AUTOVSCROLL", 0x40},        {"ES_AUTOHSCROLL", 0x80},       {"ES_NOHIDESEL", 0x100},
    {"ES_OEMCONVERT", 0x400},        {"ES_READONLY", 0x800},         {"ES_WANTRETURN", 0x1000},
    {"ES_NUMBER", 0x2000},           {"ES_SAVESEL", 0x8000},         {"ES_SUNKEN", 0x4000},
    {"ES_DISABLENOSCROLL", 0x2000},  {"LBS_NOTIFY", 0x1},            {"LBS_SORT", 0x2},
    {"LBS_NOREDRAW", 0x4},           {"LBS_MULTIPLESEL", 0x8},       {"LBS_OWNERDRAWFIXED", 0x10},
    {"LBS_OWNERDRAWVARIABLE", 0x20}, {"LBS_HASSTRINGS", 0x40},       {"LBS_USETABSTOPS", 0x80},
    {"LBS_NOINTEGRALHEIGHT", 0x100}, {"LBS_MULTICOLUMN", 0x200},     {"LBS_WANTKEYBOARDINPUT", 0x400},
    {"LBS_EXTENDEDSEL", 0x800},      {"LBS_DISABLENOSCROLL", 0x1000}, {"LBS_NOSEL", 0x4000},
    {"LBS_STANDARD", 0x00A00003},    {"CBS_SIMPLE", 0x1},            {"CBS_DROPDOWN", 0x2},
    {"CBS_DROPDOWNLIST", 0x3},       {"CBS_OWNERDRAWFIXED", 0x10},   {"CBS_OWNERDRAWVARIABLE", 0x20},
    {"CBS_AUTOHSCROLL", 0x40},       {"CBS_OEMCONVERT", 0x80},       {"CBS_SORT", 0x100},
    {"CBS_HASSTRINGS", 0x200},       {"CBS_NOINTEGRALHEIGHT", 0x400}, {"CBS_DISABLENOSCROLL", 0x800},
    {"LVS_ICON", 0x0},               {"LVS_REPORT", 0x1},            {"LVS_SMALLICON", 0x2},
    {"LVS_LIST", 0x3},               {"LVS_SINGLESEL", 0x4},         {"LVS_SHOWSELALWAYS", 0x8},
    {"LVS_SORTASCENDING", 0x10},     {"LVS_SORTDESCENDING", 0x20},   {"LVS_SHAREIMAGELISTS", 0x40},
    {"LVS_NOLABELWRAP", 0x80},       {"LVS_AUTOARRANGE", 0x100},     {"LVS_EDITLABELS", 0x200},
    {"LVS_NOSCROLL", 0x2000},        {"LVS_NOCOLUMNHEADER", 0x4000}, {"LVS_NOSORTHEADER", 0x8000},
    {"PBS_SMOOTH", 0x1},             {"PBS_VERTICAL", 0x4},          {"UDS_WRAP", 0x1},
    {"UDS_SETBUDDYINT", 0x2},        {"UDS_ALIGNRIGHT", 0x4},        {"UDS_ALIGNLEFT", 0x8},
    {"UDS_AUTOBUDDY", 0x10},         {"UDS_ARROWKEYS", 0x20},        {"UDS_HORZ", 0x40},
    {"UDS_NOTHOUSANDS", 0x80},       {"TCS_TABS", 0x0},              {"SBS_HORZ", 0x0},
    {"SBS_VERT", 0x1},               {"IDOK", 1},                    {"IDCANCEL", 2},
    {"IDABORT", 3},                  {"IDRETRY", 4},                 {"IDIGNORE", 5},
    {"IDYES", 6},                    {"IDNO", 7},                    {"IDCLOSE", 8},
    {"IDHELP", 9},                   {"IDC_STATIC", -1},
};

// Words that may stand between a resource's type and its body. SkipMemoryFlags steps over them;
// nothing of them reaches the result.
constexpr std::string_view kMemoryFlags[] = {"DISCARDABLE", "MOVEABLE", "PURE",   "IMPURE", "PRELOAD",
                                             "LOADONCALL",  "FIXED",    "SHARED", "NONSHARED"};

// Used for keywords and class names; #define names and the names in kNames are matched with exact
// case instead. The sizes are compared first because std::equal would otherwise read past a
// shorter b. The casts keep bytes above 0x7F from reaching toupper as negative numbers, which is
// undefined.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Each token carries its own file and line, since tokens of the script and of its included scripts
// lie in one list and a message must name the right place. For a String, text is the decoded
// content without quotes; value is filled for a Number only.
struct Token {
  enum Kind { Name, Number, String, Punct, End } kind = End;
  std::string text;
  long long value = 0;
  std::string file;
  int line = 0;
};

// A parse fault: the message is complete ("file:line: what").
struct Fault {
  std::string message;
};

// Throws, so code after a call may rely on the tested condition. Inside Reader two callers catch
// the Fault themselves: the header check in ReadFile and the #define branch of Directive.
[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw Fault{file + ":" + std::to_string(line) + ": " + what};
}

// A value with the bits NOT asks to drop from a control's defaults.
struct Value {
  // set holds the bits to add and clear the bits named after NOT. They stay apart until Control
  // merges them with the defaults: "WS_GROUP | NOT WS_VISIBLE" gives set 0x20000 and clear
  // 0x10000000.
  long long set = 0;
  long long clear = 0;
};

class Reader {
 public:
  // The define table starts empty, so an #def-style test is true only for names that the script or
  // its headers have defined before it.
  Reader(std::vector<fs::path> includeDirs, RcFileReader read)
      : m_includeDirs(std::move(includeDirs)), m_read(std::move(read)) {}

  std::vector<Token> tokens;
  // Each file in the order it was opened, once per inclusion, so a header included twice is listed
  // twice. The script itself comes first.
  std::vector<std::string> files;

  // Calls itself through Directive for each #include, so an included script's tokens land exactly
  // where the #include stood. The script is depth 0 and sixteen further levels are allowed; the
  // limit is what stops a file that includes itself without a guard. With header set, a file may
  // hold directives, blank lines and comments only.
  void ReadFile(std::string_view text, const fs::path& path, bool header, int depth) {
    const std::string file = path.string();
    if (depth > 16) Fail(file, 1, "includes nest too deep");
    files.push_back(file);
    // Local to the call: an #ifdef has to be closed in the file that opened it, and an included
    // file cannot end a condition of its includer.
    std::vector<Condition> conditions;
    bool inComment = false;
    int number = 0;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      ++number;
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t first = line.find_first_not_of(" \t");
      // Every enclosing condition must hold, so a true #ifdef nested in a false one stays skipped.
      bool active = std::all_of(conditions.begin(), conditions.end(), [](const Condition& c) { return c.active; });
      // A # inside a block comment is plain text, hence the test of inComment. Directives are
      // passed on even in a skipped region, because Directive has to follow the nesting there.
      if (!inComment && first != std::string_view::npos && line[first] == '#') {
        Directive(line.substr(first + 1), file, number, path, conditions, active, depth);
      } else if (header && active) {
        bool content;
        try {
          // The line is lexed, not just tested for blanks, so that comments pass and a block
          // comment open at the end of the line is remembered. A line the lexer cannot read, such
          // as one with a semicolon, counts as content and gets the message below.
          content = !Lex(line, file, number, inComment, false).empty();
        } catch (const Fault&) {
          content = true;
        }
        if (content) Fail(file, number, "a header holds only #define lines");
      } else {
        // Skipped lines are lexed too: they give no tokens, but inComment must keep up, or a block
        // comment begun in a skipped region would be taken for code after it.
        std::vector<Token> lineTokens = Lex(line, file, number, inComment, !active);
        tokens.insert(tokens.end(), lineTokens.begin(), lineTokens.end());
      }
      if (end == text.size()) break;
    }
    if (!conditions.empty()) Fail(file, conditions.back().line, "#ifdef without #endif");
  }

  // expr: term { (| + -) term }; term: number | name | ( expr ) | NOT term
  // | ~ term | - term.
  Value Evaluate(const std::vector<Token>& expr, size_t& i) const {
    // Operators have equal rank and go from left to right: "1 | 2 + 1" is (1 | 2) + 1 = 4. i is
    // left at the first token that does not belong to the expression, and the caller decides
    // whether leftovers are an error.
    Value v = Term(expr, i);
    while (i < expr.size() && expr[i].kind == Token::Punct &&
           (expr[i].text == "|" || expr[i].text == "+" || expr[i].text == "-")) {
      std::string op = expr[i++].text;
      Value x = Term(expr, i);
      v.set = op == "|" ? (v.set | x.set) : op == "+" ? v.set + x.set : v.set - x.set;
      // The operators apply to the set bits only; bits to clear are gathered from both sides
      // whatever the operator is.
      v.clear |= x.clear;
    }
    return v;
  }

 private:
  // One open #ifdef or #ifndef. active is the state of its current branch alone, regardless of the
  // conditions around it; line is where it was opened, for the message about a missing #endif.
  struct Condition {
    bool active;
    bool elseSeen;
    int line;
  };

  // Needs a non-empty expr, since the message for a missing term is placed at the last token.
  // "WS_CHILD |" with nothing after it ends up there.
  Value Term(const std::vector<Token>& expr, size_t& i) const {
    if (i >= expr.size()) {
      const Token& last = expr.back();
      Fail(last.file, last.line, "expression ends too soon");
    }
    const Token& t = expr[i++];
    if (t.kind == Token::Number) return {t.value, 0};
    if (t.kind == Token::Punct && t.text == "(") {
      Value v = Evaluate(expr, i);
      if (i >= expr.size() || expr[i].text != ")") Fail(t.file, t.line, "missing )");
      ++i;
      return v;
    }
    if (t.kind == Token::Punct && (t.text == "~" || t.text == "-")) {
      Value v = Term(expr, i);
      // The complement is cut to 32 bits, the width of a style: ~0x1 gives 0xFFFFFFFE and not a
      // negative long long. Minus keeps its sign, so that an id of -1 stays -1.
      return {t.text == "~" ? (~v.set & 0xFFFFFFFFLL) : -v.set, v.clear};
    }
    if (t.kind == Token::Name && EqualNoCase(t.text, "NOT")) {
      Value v = Term(expr, i);
      // Everything below NOT moves to clear and nothing is set. NOT takes one term, so in "NOT
      // WS_BORDER | WS_GROUP" only WS_BORDER is dropped.
      return {0, v.set | v.clear};
    }
    if (t.kind == Token::Name) {
      // The script's own defines win over kNames. While Parser runs, all files have been read, so
      // a name has the value it had at the end of reading, not at the line that uses it. A name
      // defined as something other than a number is an error only here, where it is used.
      if (auto d = m_defines.find(t.text); d != m_defines.end()) {
        if (!d->second) Fail(t.file, t.line, t.text + " is not a number");
        return {*d->second, 0};
      }
      if (auto v = RcNamedValue(t.text)) return {*v, 0};
      Fail(t.file, t.line, "unknown name " + t.text);
    }
    Fail(t.file, t.line, "unexpected \"" + t.text + "\"");
  }

  // The text after // is cut from the argument before anything else looks at it. The conditionals
  // come first and ignore active, because the nesting must be followed in skipped regions; the
  // other directives take effect only where active is true.
  void Directive(std::string_view rest, const std::string& file, int line, const fs::path& path,
                 std::vector<Condition>& conditions, bool active, int depth) {
    size_t wordEnd = rest.find_first_of(" \t");
    std::string word(rest.substr(0, wordEnd));
    std::string_view arg = wordEnd == std::string_view::npos ? std::string_view() : rest.substr(wordEnd);
    if (size_t c = arg.find("//"); c != std::string_view::npos) arg = arg.substr(0, c);
    size_t a = arg.find_first_not_of(" \t");
    arg = a == std::string_view::npos ? std::string_view() : arg.substr(a);
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.remove_suffix(1);
    if (word == "ifdef" || word == "ifndef") {
      // A name counts as defined even when its value is not a number, so header guards and text
      // macros work in conditions.
      bool known = m_defines.count(std::string(arg)) != 0;
      conditions.push_back({word == "ifdef" ? known : !known, false, line});
      return;
    }
    if (word == "else" || word == "endif") {
      if (conditions.empty() || (word == "else" && conditions.back().elseSeen))
        Fail(file, line, "#" + word + " without #ifdef");
      if (word == "endif") {
        conditions.pop_back();
      } else {
        // Flipping is enough even inside a skipped region, since ReadFile asks all the conditions
        // together. elseSeen makes a second #else fail rather than flip back.
        conditions.back().active = !conditions.back().active;
        conditions.back().elseSeen = true;
      }
      return;
    }
    if (!active || word == "pragma") return;
    if (word == "undef") {
      m_defines.erase(std::string(arg));
    } else if (word == "define") {
      // The name also ends at a parenthesis, so "#define F(x) x" defines F. Its value text "(x) x"
      // cannot be evaluated when x is unknown, so F is kept as defined but not a number.
      size_t nameEnd = arg.find_first_of(" \t(");
      std::string name(arg.substr(0, nameEnd));
      if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        Fail(file, line, "#define needs a name");
      std::string_view valueText = nameEnd == std::string_view::npos ? std::string_view() : arg.substr(nameEnd);
      bool comment = false;
      std::optional<long long> value = 1;  // a bare name is defined
      try {
        // The value is worked out now, from the defines known so far, and not when the name is
        // used. "#define B A + 1" after "#define A 4" stores 5, and a later change of A leaves B
        // at 5.
        std::vector<Token> expr = Lex(valueText, file, line, comment, false);
        if (!expr.empty()) {
          size_t i = 0;
          Value v = Evaluate(expr, i);
          // Leftover tokens or a NOT mean that the text is no plain number. A redefinition
          // silently replaces the earlier value.
          value = i == expr.size() && v.clear == 0 ? std::optional<long long>(v.set) : std::nullopt;
        }
      } catch (const Fault&) {
        value = std::nullopt;  // a text or macro: fine unless a script uses it
      }
      m_defines[name] = value;
    } else if (word == "include") {
      if (arg.size() < 2 || !((arg.front() == '"' && arg.back() == '"') || (arg.front() == '<' && arg.back() == '>')))
        Fail(file, line, "#include needs a \"file\"");
      fs::path name(std::string(arg.substr(1, arg.size() - 2)));
      // The folder of the including file is tried first, then the include folders in their given
      // order; the first file that can be read wins. Angle brackets and quotes are treated alike.
      std::vector<fs::path> candidates{path.parent_path() / name};
      for (const auto& dir : m_includeDirs) candidates.push_back(dir / name);
      for (const auto& candidate : candidates) {
        if (auto content = m_read(candidate)) {
          // Any extension but .rc, in any case of letters, marks a header, whose lines must not
          // hold resource statements. content stays alive during the nested call, which matters
          // because ReadFile works on a view of it.
          ReadFile(*content, candidate, !EqualNoCase(candidate.extension().string(), ".rc"), depth + 1);
          return;
        }
      }
      Fail(file, line, "cannot read include file " + name.string());
    } else {
      Fail(file, line, "unknown directive #" + word);
    }
  }

  // Splits one line. inComment is carried from line to line by the caller, for a block comment may
  // span lines while a quoted text may not. With skipping set only comments are followed, so a
  // skipped region may hold characters that would fail elsewhere.
  static std::vector<Token> Lex(std::string_view line, const std::string& file, int number, bool& inComment,
                                bool skipping) {
    std::vector<Token> out;
    size_t i = 0;
    auto word = [&](size_t b) {
      size_t e = b;
      while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_')) ++e;
      return e;
    };
    while (i < line.size()) {
      if (inComment) {
        size_t close = line.find("*/", i);
        if (close == std::string_view::npos) return out;
        inComment = false;
        i = close + 2;
        continue;
      }
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        ++i;
      } else if (line.substr(i, 2) == "//") {
        return out;
      } else if (line.substr(i, 2) == "/*") {
        inComment = true;
        i += 2;
      } else if (skipping) {
        ++i;
      } else if (c == '"') {
        out.push_back(Token{Token::String, LexString(line, i, file, number), 0, file, number});
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        // The whole run of letters and digits is taken first, so "12ab" is one bad number and not
        // a number followed by a name. Suffixes such as L or UL are dropped. Without 0x the digits
        // are decimal even after a leading zero: 010 is 10.
        size_t b = i, e = word(i);
        std::string text(line.substr(b, e - b));
        std::string digits = text;
        while (!digits.empty() && std::strchr("LlUu", digits.back())) digits.pop_back();
        bool hex = digits.size() > 2 && (digits[1] == 'x' || digits[1] == 'X') && digits[0] == '0';
        std::string_view body = hex ? std::string_view(digits).substr(2) : std::string_view(digits);
        // The limit of ten digits keeps stoll from overflowing, and the test after it keeps the
        // value within 32 bits: 4294967295 passes, 4294967296 has ten digits too but is refused.
        bool ok = !body.empty() && body.size() <= 10 && std::all_of(body.begin(), body.end(), [&](char d) {
          return hex ? std::isxdigit(static_cast<unsigned char>(d)) != 0 : std::isdigit(static_cast<unsigned char>(d)) != 0;
        });
        long long v = ok ? std::stoll(std::string(body), nullptr, hex ? 16 : 10) : 0;
        if (!ok || v > 0xFFFFFFFFLL) Fail(file, number, "bad number " + text);
        out.push_back(Token{Token::Number, text, v, file, number});
        i = e;
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t e = word(i);
        out.push_back(Token{Token::Name, std::string(line.substr(i, e - i)), 0, file, number});
        i = e;
      } else if (std::string_view(",|(){}+-~").find(c) != std::string_view::npos) {
        out.push_back(Token{Token::Punct, std::string(1, c), 0, file, number});
        ++i;
      } else {
        Fail(file, number, std::string("unexpected character '") + c + "'");
      }
    }
    return out;
  }

  // Expects i at the opening quote and leaves it just after the closing one. Both "" and \" stand
  // for a quote. A backslash before any character not listed below is an error, so a file path in
  // a text needs doubled backslashes.
  static std::string LexString(std::string_view line, size_t& i, const std::string& file, int number) {
    std::string out;
    ++i;  // the opening quote
    while (true) {
      if (i >= line.size()) Fail(file, number, "unterminated text");
      char c = line[i++];
      if (c == '"') {
        if (i < line.size() && line[i] == '"') {  // "" is a quote
          out += '"';
          ++i;
          continue;
        }
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= line.size()) Fail(file, number, "unterminated text");
      char e = line[i++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '0': out += '\0'; break;
        case 'x': {
          int v = 0, n = 0;
          // Takes at most two hex digits: \x414 is the character 0x41 followed by the digit 4.
          for (; n < 2 && i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++n, ++i)
            v = v * 16 + std::stoi(std::string(1, line[i]), nullptr, 16);
          if (n == 0) Fail(file, number, "bad \\x escape");
          out += static_cast<char>(v);
          break;
        }
        default: Fail(file, number, std::string("unknown escape \\") + e);
      }
    }
  }

  std::vector<fs::path> m_includeDirs;
  RcFileReader m_read;
  // An empty optional marks a name that is defined but has no numeric value, which differs from a
  // name that is not in the map.
  std::map<std::string, std::optional<long long>> m_defines;
};

// The statements of the script, over its tokens.
class Parser {
 public:
  // m_t refers to the Reader's list and does not copy it. The list must not change while parsing,
  // because the methods below hold references to tokens across further calls.
  Parser(Reader& reader, RcFileReader read) : m_reader(reader), m_t(reader.tokens), m_read(std::move(read)) {}

  ResourceScript Run() {
    while (!AtEnd()) Statement();
    return std::move(m_script);
  }

 private:
  bool AtEnd() const { return m_i >= m_t.size(); }
  // Fails at the end of the list, so callers need no bounds check of their own. Loops that test
  // AtEnd first do so to give a message that names the unfinished resource.
  const Token& Peek() const {
    if (AtEnd()) FailAtEnd("the script ends too soon");
    return m_t[m_i];
  }
  [[noreturn]] void FailAtEnd(const std::string& what) const {
    const Token& last = m_t.empty() ? Token{Token::End, "", 0, m_reader.files.front(), 1} : m_t.back();
    Fail(last.file, last.line, what);
  }
  [[noreturn]] void FailAt(const Token& t, const std::string& what) const { Fail(t.file, t.line, what); }
  const Token& Next() {
    const Token& t = Peek();
    ++m_i;
    return t;
  }
  bool IsWord(std::string_view w) const { return !AtEnd() && m_t[m_i].kind == Token::Name && EqualNoCase(m_t[m_i].text, w); }
  bool IsPunct(std::string_view p) const { return !AtEnd() && m_t[m_i].kind == Token::Punct && m_t[m_i].text == p; }
  bool TakeComma() {
    if (!IsPunct(",")) return false;
    ++m_i;
    return true;
  }
  void ExpectComma() {
    if (!TakeComma()) FailAt(Peek(), "expected , before \"" + Peek().text + "\"");
  }
  std::string String() {
    const Token& t = Next();
    if (t.kind != Token::String) FailAt(t, "expected a quoted text, not \"" + t.text + "\"");
    return t.text;
  }
  // An expression up to the next comma or the end of its statement.
  Value Expression() {
    // Statements have no terminator, so the end of a value must be found from the tokens. First
    // the run that can belong to it is collected, then Evaluate has to use up the whole run.
    std::vector<Token> expr;
    int depth = 0;
    while (!AtEnd()) {
      const Token& t = m_t[m_i];
      if (depth == 0 && t.kind == Token::Punct && t.text == ",") break;
      // A line break ends the value only between two operands. After "STYLE WS_POPUP |" the next
      // line still belongs to it, because the last token is an operator; a CAPTION on the line
      // after WS_POPUP does not.
      if (!expr.empty() && depth == 0 && t.line != expr.back().line && t.kind != Token::Punct &&
          expr.back().kind != Token::Punct)
        break;  // the next statement
      if (t.kind == Token::String || (t.kind == Token::Punct && (t.text == "{" || t.text == "}"))) break;
      // Two names, or a number and a name, cannot stand side by side in a value, so the second
      // opens the next option even on the same line: "STYLE WS_POPUP CAPTION" stops before
      // CAPTION. NOT is the exception, as its operand is a name.
      if (t.kind == Token::Name && depth == 0 && !expr.empty() && expr.back().kind != Token::Punct &&
          !EqualNoCase(expr.back().text, "NOT"))
        break;
      if (t.text == "(") ++depth;
      if (t.text == ")") --depth;
      expr.push_back(t);
      ++m_i;
    }
    if (expr.empty()) FailAt(Peek(), "expected a value, not \"" + Peek().text + "\"");
    size_t at = 0;
    Value v = m_reader.Evaluate(expr, at);
    if (at != expr.size()) FailAt(expr[at], "unexpected \"" + expr[at].text + "\"");
    return v;
  }
  // For places with no defaults to take bits from, such as coordinates, ids and a dialog's STYLE.
  // There a NOT that names any bit is refused instead of being lost.
  long long Number() {
    size_t at = m_i;
    Value v = Expression();
    if (v.clear) FailAt(m_t[at], "NOT is for styles");
    return v.set;
  }
  bool Begin() {
    if (IsWord("BEGIN") || IsPunct("{")) {
      ++m_i;
      return true;
    }
    return false;
  }
  bool End() {
    if (IsWord("END") || IsPunct("}")) {
      ++m_i;
      return true;
    }
    return false;
  }
  void ExpectBegin(const char* what) {
    if (!Begin()) FailAt(Peek(), std::string("expected BEGIN after ") + what);
  }
  void SkipMemoryFlags() {
    while (!AtEnd() && std::any_of(std::begin(kMemoryFlags), std::end(kMemoryFlags), [&](std::string_view f) { return IsWord(f); }))
      ++m_i;
  }

  // Handles one top-level statement. STRINGTABLE and LANGUAGE have no id and must be tested first;
  // otherwise they would be looked up as resource names. LANGUAGE is checked for its two numbers
  // and has no effect on the result.
  void Statement() {
    if (IsWord("STRINGTABLE")) {
      ++m_i;
      return StringTable();
    }
    if (IsWord("LANGUAGE")) {
      ++m_i;
      Number();
      ExpectComma();
      Number();
      return;
    }
    const Token& idToken = Peek();
    if (idToken.kind != Token::Number && idToken.kind != Token::Name) FailAt(idToken, "unexpected \"" + idToken.text + "\"");
    long long id = ResourceId();
    if (AtEnd()) FailAt(idToken, "a resource needs a type after " + idToken.text);
    const Token& type = Next();
    std::string kind = type.text;
    std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (kind == "DIALOG" || kind == "DIALOGEX") return Dialog(idToken, static_cast<int>(id));
    if (kind == "MENU") return Menu(idToken, static_cast<int>(id));
    if (kind == "ICON" || kind == "BITMAP") return Image(idToken, static_cast<int>(id), kind == "BITMAP");
    FailAt(type, "unknown resource type " + type.text);
  }

  // Takes exactly one token, a number or a name with a value, because the resource type follows
  // directly. 0 and anything above 0xFFFF are refused, which makes the later casts to int
  // lossless.
  long long ResourceId() {
    const Token& t = Next();
    size_t at = 0;
    std::vector<Token> one{t};
    Value v = m_reader.Evaluate(one, at);
    if (v.set < 1 || v.set > 0xFFFF) FailAt(t, "resource id out of range: " + t.text);
    return v.set;
  }

  template <class List>
  void CheckUnique(List& ids, long long id, const Token& at, const char* what) {
    // Each kind of resource has its own set, so dialog 101 and menu 101 may exist together, but
    // not two dialogs 101.
    if (!ids.insert(id).second) FailAt(at, std::string("duplicate ") + what + " id " + std::to_string(id));
  }

  // Reads position and size, then options in any order up to BEGIN, then controls up to END. The
  // dialog is added to the script only when complete. The help id, language, version and
  // characteristics are checked as numbers and dropped.
  void Dialog(const Token& at, int id) {
    CheckUnique(m_dialogIds, id, at, "dialog");
    DialogTemplate d;
    d.id = id;
    SkipMemoryFlags();
    d.x = static_cast<int>(Number());
    ExpectComma();
    d.y = static_cast<int>(Number());
    ExpectComma();
    d.cx = static_cast<int>(Number());
    ExpectComma();
    d.cy = static_cast<int>(Number());
    if (TakeComma()) Number();  // help id
    // Holds only if the script gives no STYLE, which replaces it as a whole instead of adding to
    // it.
    DWORD style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    bool caption = false;
    while (!Begin()) {
      const Token& option = Next();
      std::string o = option.text;
      std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (option.kind != Token::Name) FailAt(option, "unexpected \"" + option.text + "\" in a dialog");
      if (o == "STYLE") {
        style = static_cast<DWORD>(Number());
      } else if (o == "EXSTYLE") {
        d.exStyle = static_cast<DWORD>(Number());
      } else if (o == "CAPTION") {
        d.caption = String();
        caption = true;
      } else if (o == "FONT") {
        d.fontSize = static_cast<int>(Number());
        ExpectComma();
        d.font = String();
        while (TakeComma()) Number();
        style |= DS_SETFONT;
      } else if (o == "MENU") {
        d.menu = static_cast<int>(ResourceId());
      } else if (o == "CLASS") {
        d.className = Peek().kind == Token::String ? String() : Next().text;
      } else if (o == "LANGUAGE") {
        Number();
        ExpectComma();
        Number();
      } else if (o == "CHARACTERISTICS" || o == "VERSION") {
        Number();
      } else {
        FailAt(option, "unknown dialog option " + option.text);
      }
    }
    // Added after the options are read, so that a STYLE written below CAPTION cannot remove it.
    // With the default style the result is 0x80880000 | 0x00C00000 = 0x80C80000.
    if (caption) style |= WS_CAPTION;
    d.style = style;
    while (!End()) {
      if (AtEnd()) FailAtEnd("missing END of dialog " + std::to_string(id));
      d.controls.push_back(Control());
    }
    m_script.dialogs.push_back(std::move(d));
  }

  // A keyword that stands for a window class with preset style bits. text tells whether a text
  // comes before the id; an edit field, list box or combo box has none, so its statement starts
  // with the id.
  struct Shorthand {
    std::string_view keyword;
    std::string_view className;
    DWORD style;
    bool text;
  };

  // Reads one control in either form. CONTROL names its class and requires a style before the
  // position; the shorthands take the class from the table and may have a style after the
  // position. Both then share the merging of styles at the end.
  ControlTemplate Control() {
    static constexpr DWORD kTab = WS_TABSTOP, kGroup = WS_GROUP, kBorder = WS_BORDER;
    static constexpr Shorthand kShorthands[] = {
        {"LTEXT", "Static", SS_LEFT | kGroup, true},
        {"CTEXT", "Static", SS_CENTER | kGroup, true},
        {"RTEXT", "Static", SS_RIGHT | kGroup, true},
        {"PUSHBUTTON", "Button", BS_PUSHBUTTON | kTab, true},
        {"DEFPUSHBUTTON", "Button", BS_DEFPUSHBUTTON | kTab, true},
        {"CHECKBOX", "Button", BS_CHECKBOX | kTab, true},
        {"AUTOCHECKBOX", "Button", BS_AUTOCHECKBOX | kTab, true},
        {"RADIOBUTTON", "Button", BS_RADIOBUTTON, true},
        {"AUTORADIOBUTTON", "Button", BS_AUTORADIOBUTTON, true},
        {"STATE3", "Button", BS_3STATE | kTab, true},
        {"AUTO3STATE", "Button", BS_AUTO3STATE | kTab, true},
        {"GROUPBOX", "Button", BS_GROUPBOX, true},
        {"EDITTEXT", "Edit", ES_LEFT | kBorder | kTab, false},
        {"LISTBOX", "ListBox", LBS_NOTIFY | kBorder | kTab, false},
        {"COMBOBOX", "ComboBox", CBS_SIMPLE | kTab, false},
        {"ICON", "Static", SS_ICON, true},
    };
    const Token& keyword = Next();
    if (keyword.kind != Token::Name) FailAt(keyword, "unexpected \"" + keyword.text + "\" in a dialog");
    ControlTemplate c;
    Value style;
    // Every control starts as a visible child. CONTROL gets nothing beyond that, so a tab stop or
    // border must be written out there, while a shorthand adds its own bits.
    long long defaults = WS_CHILD | WS_VISIBLE;
    if (EqualNoCase(keyword.text, "CONTROL")) {
      c.text = Text();
      ExpectComma();
      c.id = static_cast<int>(Number());
      ExpectComma();
      const Token& cls = Next();
      if (cls.kind != Token::String && cls.kind != Token::Name) FailAt(cls, "expected a class name");
      c.className = cls.text;
      ExpectComma();
      style = Expression();
      ExpectComma();
      Place(c, false);
      if (TakeComma()) c.exStyle = static_cast<DWORD>(Number());
    } else {
      const Shorthand* s = nullptr;
      for (const auto& candidate : kShorthands)
        if (EqualNoCase(candidate.keyword, keyword.text)) s = &candidate;
      if (!s) FailAt(keyword, "unknown control " + keyword.text);
      c.className = s->className;
      defaults |= s->style;
      if (s->text) {
        c.text = Text();
        ExpectComma();
      }
      c.id = static_cast<int>(Number());
      ExpectComma();
      Place(c, EqualNoCase(keyword.text, "ICON"));
      if (TakeComma()) {
        style = Expression();
        if (TakeComma()) c.exStyle = static_cast<DWORD>(Number());
      }
    }
    // A combo box's type given replaces the default simple one (else
    // CBS_DROPDOWN | CBS_SIMPLE would make a drop-down list).
    if (EqualNoCase(keyword.text, "COMBOBOX") && (style.set & 0x3)) defaults &= ~0x3LL;
    // Defaults and given bits are joined first and the NOT bits are removed last, so NOT wins over
    // both. EDITTEXT starts from 0x50810000; "NOT WS_BORDER" clears 0x00800000 and leaves
    // 0x50010000.
    DWORD value = static_cast<DWORD>((defaults | style.set) & ~style.clear);
    c.style = value;
    // These fields are derived from the final style, so they agree with c.style and reflect any
    // NOT. A new source of style bits has to be merged before this point.
    c.visible = (value & WS_VISIBLE) != 0;
    c.enabled = (value & WS_DISABLED) == 0;
    c.group = (value & WS_GROUP) != 0;
    c.kind = KindOf(c.className, value);
    return c;
  }

  // A number in place of a text is kept as "#" and its decimal value: an ICON statement naming id
  // 101 gets the text "#101".
  std::string Text() {
    if (Peek().kind == Token::String) return String();
    return "#" + std::to_string(Number());  // an icon by its id
  }

  void Place(ControlTemplate& c, bool sizeOptional) {
    c.x = static_cast<int>(Number());
    ExpectComma();
    c.y = static_cast<int>(Number());
    // Looks ahead without consuming: a comma, one number token and another comma mean a size. In
    // "10, 20, 32, 32" the size is 32 by 32; in "10, 20, WS_BORDER" the third item is a name, so
    // the comma is left for Control to read the style. Width and height stay at the template's
    // defaults then.
    if (sizeOptional) {
      // The size of an icon may be left out; a comma then starts the style.
      if (IsPunct(",") && m_i + 1 < m_t.size() && m_t[m_i + 1].kind == Token::Number && m_i + 2 < m_t.size() &&
          m_t[m_i + 2].text == ",") {
        ExpectComma();
        c.cx = static_cast<int>(Number());
        ExpectComma();
        c.cy = static_cast<int>(Number());
      }
      return;
    }
    ExpectComma();
    c.cx = static_cast<int>(Number());
    ExpectComma();
    c.cy = static_cast<int>(Number());
  }

  // Sorts by class first, then by the button type in the low style bits, which is a number and not
  // a set of flags. A class not named here becomes Static; className still holds the script's own
  // name for it.
  static ControlKind KindOf(std::string_view cls, DWORD style) {
    if (EqualNoCase(cls, "Edit")) return ControlKind::Edit;
    if (EqualNoCase(cls, "ListBox")) return ControlKind::ListBox;
    if (EqualNoCase(cls, "ComboBox")) return ControlKind::ComboBox;
    if (!EqualNoCase(cls, "Button")) return ControlKind::Static;
    switch (style & BS_TYPEMASK) {
      case BS_DEFPUSHBUTTON: return ControlKind::DefPushButton;
      case BS_CHECKBOX:
      case BS_3STATE: return ControlKind::CheckBox;
      case BS_AUTOCHECKBOX:
      case BS_AUTO3STATE: return ControlKind::AutoCheckBox;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: return ControlKind::RadioButton;
      case BS_GROUPBOX: return ControlKind::GroupBox;
      // Catches plain push buttons and also the button types without a kind of their own, such as
      // BS_OWNERDRAW.
      default: return ControlKind::PushButton;
    }
  }

  void Menu(const Token& at, int id) {
    CheckUnique(m_menuIds, id, at, "menu");
    SkipMemoryFlags();
    MenuTemplate m;
    m.id = id;
    ExpectBegin("MENU");
    m.items = MenuItems(id);
    m_script.menus.push_back(std::move(m));
  }

  // Reads up to and including the matching END and calls itself for each POPUP, so nesting follows
  // the script. menu is used only to name the menu in a message.
  std::vector<MenuItemTemplate> MenuItems(int menu) {
    std::vector<MenuItemTemplate> items;
    while (!End()) {
      if (AtEnd()) FailAtEnd("missing END of menu " + std::to_string(menu));
      const Token& keyword = Next();
      MenuItemTemplate item;
      if (EqualNoCase(keyword.text, "POPUP")) {
        item.text = String();
        item.flags = MF_POPUP | MenuOptions();
        ExpectBegin("POPUP");
        item.items = MenuItems(menu);
      } else if (EqualNoCase(keyword.text, "MENUITEM")) {
        if (IsWord("SEPARATOR")) {
          ++m_i;
          item.flags = MF_SEPARATOR;
        } else {
          item.text = String();
          ExpectComma();
          item.id = static_cast<UINT>(Number());
          item.flags = MenuOptions();
        }
      } else {
        FailAt(keyword, "unexpected \"" + keyword.text + "\" in a menu");
      }
      items.push_back(std::move(item));
    }
    return items;
  }

  // Collects option words, with or without commas between them, until a token that is no option.
  // That token is left for the caller: the BEGIN of a popup or the next item. After a comma an
  // option must follow, so an unknown word there is an error and not the end of the list.
  UINT MenuOptions() {
    struct Option {
      std::string_view name;
      UINT flag;
    };
    static constexpr Option kOptions[] = {{"GRAYED", MF_GRAYED},       {"INACTIVE", MF_DISABLED},
                                          {"CHECKED", MF_CHECKED},     {"HELP", MF_HELP},
                                          {"MENUBREAK", MF_MENUBREAK}, {"MENUBARBREAK", MF_MENUBARBREAK}};
    UINT flags = 0;
    while (true) {
      size_t save = m_i;
      bool comma = TakeComma();
      const Option* found = nullptr;
      for (const auto& o : kOptions)
        if (IsWord(o.name)) found = &o;
      if (!found) {
        if (comma) FailAt(Peek(), "unknown menu option " + Peek().text);
        m_i = save;
        return flags;
      }
      ++m_i;
      flags |= found->flag;
    }
  }

  // A script may have several tables. Their strings go into one list in script order, and ids must
  // be unique across all of them. Unlike a resource id, a string id may be 0.
  void StringTable() {
    SkipMemoryFlags();
    ExpectBegin("STRINGTABLE");
    while (!End()) {
      if (AtEnd()) FailAtEnd("missing END of STRINGTABLE");
      const Token& at = Peek();
      long long id = Number();
      if (id < 0 || id > 0xFFFF) FailAt(at, "string id out of range: " + at.text);
      CheckUnique(m_stringIds, id, at, "string");
      // The comma between id and text is optional: the id's expression stops at a quoted text by
      // itself.
      TakeComma();
      m_script.strings.emplace_back(static_cast<UINT>(id), String());
    }
  }

  // Reads the image file only for its size; the pixels are not kept. A file that is missing, too
  // short or without the expected leading bytes stops the parse.
  void Image(const Token& at, int id, bool bitmap) {
    CheckUnique(bitmap ? m_bitmapIds : m_iconIds, id, at, bitmap ? "bitmap" : "icon");
    SkipMemoryFlags();
    const Token& fileToken = Peek();
    std::string name = String();
    // Relative to the file that holds the statement, not to the main script, so an included script
    // can name images next to itself. The include folders are not searched.
    fs::path file = fs::path(at.file).parent_path() / name;
    auto content = m_read(file);
    if (!content) FailAt(fileToken, "cannot read " + name);
    ImageTemplate image{id, bitmap, 0, 0};
    const auto* b = reinterpret_cast<const unsigned char*>(content->data());
    // Reads four bytes, lowest first: 20 00 00 00 in hex is 32. The top byte is shifted as
    // unsigned, since shifting 0x80 or more into the sign bit of an int must be avoided. The
    // caller must have checked the length.
    auto u32 = [&](size_t o) { return static_cast<long long>(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<unsigned>(b[o + 3]) << 24)); };
    if (bitmap) {
      if (content->size() < 26 || b[0] != 'B' || b[1] != 'M') FailAt(fileToken, name + " is no bitmap file");
      image.width = static_cast<int>(static_cast<std::int32_t>(u32(18)));
      // A bitmap stored from the top row down has a negative height. Bytes F0 FF FF FF read as
      // 0xFFFFFFF0, become -16 as a signed value and give 16. The 26 bytes required above are just
      // enough for this field at offset 22.
      image.height = std::abs(static_cast<int>(static_cast<std::int32_t>(u32(22))));
    } else {
      // 22 bytes are the 6-byte header and one 16-byte directory entry; the count in bytes 4 and 5
      // must not be zero.
      if (content->size() < 22 || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0 || (b[4] | b[5]) == 0)
        FailAt(fileToken, name + " is no icon file");
      // The size is that of the first image in the file, even if it holds others. One byte cannot
      // hold 256, so the format writes 0 for it.
      image.width = b[6] ? b[6] : 256;
      image.height = b[7] ? b[7] : 256;
    }
    m_script.images.push_back(image);
  }

  Reader& m_reader;
  const std::vector<Token>& m_t;
  RcFileReader m_read;
  size_t m_i = 0;
  ResourceScript m_script;
  std::set<long long> m_dialogIds, m_menuIds, m_stringIds, m_iconIds, m_bitmapIds;
};

// Opened as binary because images come through here too, and a translation of line ends would
// damage them. Reader drops the \r of script lines itself.
std::optional<std::string> ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Makes a C++ string literal. The loop variable is unsigned so that bytes above 0x7F take the
// escape branch with a value of 128 to 255.
std::string Literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // Octal escapes end after three digits, whereas a hex escape would swallow hex digits that
      // follow it. A line feed before the digit 7 becomes \0127, which reads back as the same two
      // characters.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// The result is pasted after "qk::ui::ControlKind::" in generated code, so each string must be
// spelled exactly like its enumerator. A new kind needs a case here, or it is written as Static.
std::string_view KindName(ControlKind k) {
  switch (k) {
    case ControlKind::Static: return "Static";
    case ControlKind::PushButton: return "PushButton";
    case ControlKind::DefPushButton: return "DefPushButton";
    case ControlKind::CheckBox: return "CheckBox";
    case ControlKind::AutoCheckBox: return "AutoCheckBox";
    case ControlKind::RadioButton: return "RadioButton";
    case ControlKind::Edit: return "Edit";
    case ControlKind::ListBox: return "ListBox";
    case ControlKind::ComboBox: return "ComboBox";
    case ControlKind::GroupBox: return "GroupBox";
  }
  return "Static";
}

// Writes a brace list and calls itself for submenus; an item without any ends in {}. The values
// are positional, so their order here must follow the fields of MenuItemTemplate. std::hex stays
// on until changed, hence the std::dec before the next id is written.
void EmitMenuItems(std::ostringstream& out, const std::vector<MenuItemTemplate>& items) {
  out << "{";
  for (const auto& item : items) {
    out << "qk::ui::MenuItemTemplate{" << Literal(item.text) << ", " << item.id << "u, 0x" << std::hex << item.flags
        << std::dec << "u, ";
    EmitMenuItems(out, item.items);
    out << "}, ";
  }
  out << "}";
}

}  // namespace

// Matches exact case and gives nullopt for an unknown name, which a plain 0 could not express
// since WS_OVERLAPPED and others are 0.
std::optional<long long> RcNamedValue(std::string_view name) {
  for (const auto& n : kNames)
    if (n.name == name) return n.value;
  return std::nullopt;
}

// The caller passes the script's text itself; path serves for messages and as the base for
// includes and images. The same read function serves both stages, so a caller that supplies one
// controls all file access, and an empty one means the host's files.
RcParseResult ParseResourceScript(std::string_view text, const fs::path& path, const std::vector<fs::path>& includeDirs,
                                  const RcFileReader& reader) {
  RcParseResult result;
  RcFileReader read = reader ? reader : RcFileReader(ReadHostFile);
  Reader r(includeDirs, read);
  try {
    r.ReadFile(text, path, false, 0);
    Parser p(r, read);
    // Assigned only when the whole script has parsed, so after a fault result.script stays empty
    // and holds no half-read resources.
    result.script = p.Run();
  } catch (const Fault& f) {
    result.errors.push_back(f.message);
  }
  // Filled after a fault as well, with the files opened up to then. Image files are not among
  // them, since Parser reads those directly.
  result.files = r.files;
  return result;
}

// Writes a function that rebuilds the structure and a constant object that registers it.
// Everything follows the order of the script's lists, so the same input gives the same text. Each
// dialog and control gets its own block, which lets the generated code use the names d and c
// again.
std::string GenerateResourceCode(const ResourceScript& script, std::string_view libraryName) {
  std::ostringstream out;
  out << "// Made by qkrc from a resource script; edits are lost when it runs again.\n"
         "#include \"platform/ui/resources.h\"\n\nnamespace {\n\n"
         "qk::ui::ResourceScript MakeResources() {\n  qk::ui::ResourceScript s;\n";
  for (const auto& d : script.dialogs) {
    out << "  {\n    qk::ui::DialogTemplate d;\n    d.id = " << d.id << ";\n    d.caption = " << Literal(d.caption)
        << ";\n    d.style = 0x" << std::hex << d.style << "u;\n    d.exStyle = 0x" << d.exStyle << std::dec
        << "u;\n    d.x = " << d.x << ";\n    d.y = " << d.y << ";\n    d.cx = " << d.cx << ";\n    d.cy = " << d.cy
        << ";\n    d.font = " << Literal(d.font) << ";\n    d.fontSize = " << d.fontSize
        << ";\n    d.className = " << Literal(d.className) << ";\n    d.menu = " << d.menu << ";\n";
    for (const auto& c : d.controls) {
      out << "    {\n      qk::ui::ControlTemplate c;\n      c.id = " << c.id
          << ";\n      c.kind = qk::ui::ControlKind::" << KindName(c.kind) << ";\n      c.text = " << Literal(c.text)
          << ";\n      c.enabled = " << (c.enabled ? "true" : "false") << ";\n      c.group = "
          << (c.group ? "true" : "false") << ";\n      c.visible = " << (c.visible ? "true" : "false")
          << ";\n      c.style = 0x" << std::hex << c.style << "u;\n      c.exStyle = 0x" << c.exStyle << std::dec
          << "u;\n      c.className = " << Literal(c.className) << ";\n      c.x = " << c.x << ";\n      c.y = " << c.y
          << ";\n      c.cx = " << c.cx << ";\n      c.cy = " << c.cy << ";\n      d.controls.push_back(std::move(c));\n    }\n";
    }
    out << "    s.dialogs.push_back(std::move(d));\n  }\n";
  }
  for (const auto& m : script.menus) {
    out << "  s.menus.push_back(qk::ui::MenuTemplate{" << m.id << ", ";
    EmitMenuItems(out, m.items);
    out << "});\n";
  }
  // Ids are written with a u suffix as unsigned constants, and each text goes through Literal, so
  // quotes and control characters cannot break the generated line.
  for (const auto& [id, text] : script.strings) out << "  s.strings.emplace_back(" << id << "u, " << Literal(text) << ");\n";
  for (const auto& i : script.images)
    out << "  s.images.push_back(qk::ui::ImageTemplate{" << i.id << ", " << (i.bitmap ? "true" : "false") << ", "
        << i.width << ", " << i.height << "});\n";
  // An empty library name becomes the bare word nullptr in the output, not a quoted empty text.
  out << "  return s;\n}\n\nconst qk::ui::ResourceRegistration kRegistered(MakeResources, "
      << (libraryName.empty() ? std::string("nullptr") : Literal(libraryName)) << ");\n\n}  // namespace\n";
  return out.str();
}

}  // namespace qk::ui
