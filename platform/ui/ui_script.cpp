/*
 * Turns the text of a UI script into rules and picks the rule that answers a message box, dialog
 * or popup menu. ParseScript reads line by line: it splits a line into words, then either adds a
 * rule, opens a block or adds an action to the open block. A faulty line becomes an error with its
 * line number, and parsing goes on. The Choose functions walk the rules in file order and return
 * the first that fits. Use counts are kept by the caller, who supplies them by rule key.
 */
#include "platform/ui/ui_script.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace qk::ui {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which bytes
// above 0x7F would be where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Splits a line into words; a quoted word keeps its blanks. False with a
// message on a bad quote.
bool Tokenize(std::string_view line, std::vector<std::string>& words, std::string& error) {
  // The words found before a mistake stay in the list, so the caller must go by the result. A pair
  // of quotes with nothing inside gives an empty word, and a quote in the middle of an unquoted
  // word is an ordinary character.
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return true;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash as the last character has nothing to escape. Leaving the loop with closed
          // still false reports it as unterminated text.
          if (i >= line.size()) break;
          char e = line[i++];
          switch (e) {
            case '"': word += '"'; break;
            case '\\': word += '\\'; break;
            case 'n': word += '\n'; break;
            case 'r': word += '\r'; break;
            case 't': word += '\t'; break;
            default:
              error = std::string("unknown escape \\") + e;
              return false;
          }
          continue;
        }
        word += c;
      }
      if (!closed) {
        error = "unterminated quoted text";
        return false;
      }
      // Without this check "x"y would silently become two words.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        error = "text follows a closing quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    words.push_back(std::move(word));
  }
}

std::string Lowered(std::string_view word) {
  std::string w;
  for (char c : word) w += Lower(c);
  return w;
}

// Marks a word that names no button a script may press. It has to differ from every button id and
// from the two script values for default and close.
constexpr int kNoButton = -100;

// A button a script may press: Close and Help never end a message box.
int ScriptButton(std::string_view word) {
  std::string w = Lowered(word);
  if (w == "default") return kScriptDefaultButton;
  if (w == "close") return kScriptCloseButton;
  int b = ButtonFromName(w);
  return b == 0 || b == IDCLOSE || b == IDHELP ? kNoButton : b;
}

template <class Report>
bool ParseTimes(const std::string& v, std::optional<int>& times, Report& report) {
  // At most nine digits keep the value within an int, so std::stoi cannot overflow. Signs and
  // blanks are refused, and "007" counts as 7.
  bool digits = !v.empty() && v.size() <= 9 &&
                std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(v) == 0) {
    report("times needs a count from 1");
    return false;
  }
  times = std::stoi(v);
  return true;
}

// The "<key> <value>" conditions from words[from] on. A rule without a
// text condition passes null for text, so "text" is unknown to it.
template <class Report>
bool ParseConditions(const std::vector<std::string>& words, size_t from, std::optional<std::string>& caption,
                     std::optional<std::string>* text, std::optional<int>& times, Report& report,
                     std::optional<int>* id = nullptr, std::optional<double>* after = nullptr) {
  // Steps by pairs, so the conditions may come in any order and a repeated key overwrites the
  // earlier value. On failure the outputs may already be partly filled, so callers drop the rule.
  for (size_t i = from; i < words.size(); i += 2) {
    std::string key = Lowered(words[i]);
    if (i + 1 >= words.size()) {
      report("\"" + words[i] + "\" needs a value");
      return false;
    } else if (key == "caption") {
      caption = words[i + 1];
    } else if (text && key == "text") {
      *text = words[i + 1];
    } else if (key == "times") {
      if (!ParseTimes(words[i + 1], times, report)) return false;
    } else if (after && key == "after") {
      char* end = nullptr;
      double v = std::strtod(words[i + 1].c_str(), &end);
      // The number must use up the whole word, so "2.5s" fails. Writing the test as !(v >= 0) also
      // turns away NaN, which a plain v < 0 would let through.
      if (!end || *end || !(v >= 0) || v > 3600) {
        report("after needs seconds from 0 to 3600");
        return false;
      }
      *after = v;
    } else if (id && key == "id") {
      // An id is held to the same form as a count: digits only, at most nine, and not 0.
      std::optional<int> n;
      if (!ParseTimes(words[i + 1], n, report)) return false;
      *id = n;
    } else {
      report("unknown condition \"" + words[i] + "\"");
      return false;
    }
  }
  return true;
}

// A control id: a number, or a button name for the ids 1..11.
int ControlId(std::string_view word) {
  // Digits are tried first, so "300" is taken as it stands and "ok" gives IDOK. The result is -1
  // if the word is neither; 0 is accepted here, and callers that cannot use it check for
  // themselves.
  if (!word.empty() && word.size() <= 9 &&
      std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::stoi(std::string(word));
  int b = ButtonFromName(word);
  return b == 0 ? -1 : b;
}

// Gate for the lines of a dialog block. A verb has to be listed here as well as in the function
// that parses it, otherwise ParseScript calls it an unknown command. Expects the verb in lower
// case.
bool IsPlayerVerb(const std::string& verb) {
  for (std::string_view v : {"type", "click", "select", "enter", "escape", "wait", "check", "uncheck", "dblclick",
                             "focus", "key", "sleep", "back", "next", "finish", "apply", "menu", "sysmenu",
                             "context", "tab", "file", "filter", "folder", "font", "find", "resize"})
    if (verb == v) return true;
  return false;
}

// The actions on sheets' tabs and the common dialogs: true when verb is one
// of them (then it is taken or reported).
template <class Report>
bool ParseCommonDialogAction(const std::string& verb, const std::vector<std::string>& words, std::string_view written,
                             Report& report, DialogRule& block) {
  using Kind = DialogAction::Kind;
  DialogAction a;
  a.written = std::string(written);
  // Whole number within low to high, or -1. The ranges used here start at 0 or 1, so -1 cannot be
  // mistaken for a value. Trailing characters such as in "12x" fail, and a number too large for a
  // long is clamped by strtol and then falls outside the range.
  auto number = [&](const std::string& word, int low, int high) {
    char* end = nullptr;
    long n = std::strtol(word.c_str(), &end, 10);
    return !word.empty() && !*end && n >= low && n <= high ? static_cast<int>(n) : -1;
  };
  // The words after the value: each must be one of the options.
  auto options = [&](size_t from, std::initializer_list<std::pair<std::string_view, bool*>> known) {
    for (size_t k = from; k < words.size(); ++k) {
      bool found = false;
      // Compares without case and sets the matching flag, so options may come in any order and be
      // repeated.
      for (const auto& [name, flag] : known)
        if (Lowered(words[k]) == name) found = *flag = true;
      if (!found) {
        report("unknown option \"" + words[k] + "\" of \"" + verb + "\"");
        return false;
      }
    }
    return true;
  };
  if (verb == "tab" || verb == "file" || verb == "folder") {
    if (words.size() != 2) {
      report("\"" + verb + "\" takes 1 value(s)");
      // True here means the verb was dealt with, not that it was good. It keeps the caller from
      // trying other verbs and reporting the line twice.
      return true;
    }
    a.kind = verb == "tab" ? Kind::Tab : verb == "file" ? Kind::File : Kind::Folder;
    a.text = words[1];
  } else if (verb == "filter") {
    a.kind = Kind::Filter;
    a.number = words.size() == 2 ? number(words[1], 1, 255) : -1;
    if (a.number < 0) {
      report("\"filter\" takes a file type number from 1");
      return true;
    }
  } else if (verb == "font") {
    a.kind = Kind::Font;
    // Words are verb, face, size and then options, so in "font Courier 12 bold" the size is word 2
    // and the options begin at word 3.
    a.number = words.size() >= 3 ? number(words[2], 1, 1638) : -1;
    if (a.number < 0) {
      report("\"font\" takes a face and a size in points");
      return true;
    }
    a.text = words[1];
    if (!options(3, {{"bold", &a.bold}, {"italic", &a.italic}})) return true;
  } else if (verb == "resize") {
    a.kind = Kind::Resize;
    // A wrong number of words is turned into -1, so one check below covers that, text that is no
    // number and values out of range.
    a.number = words.size() == 3 ? number(words[1], 0, 0x7FFF) : -1;
    a.height = words.size() == 3 ? number(words[2], 0, 0x7FFF) : -1;
    if (a.number < 0 || a.height < 0) {
      report("\"resize\" takes a width and a height in pixels");
      return true;
    }
  } else if (verb == "find") {
    a.kind = Kind::Find;
    if (words.size() < 2) {
      report("\"find\" takes a text");
      return true;
    }
    a.text = words[1];
    if (!options(2, {{"case", &a.matchCase}, {"word", &a.wholeWord}})) return true;
  } else {
    return false;
  }
  // Reached only when every check has passed, so a refused line leaves the block unchanged.
  block.actions.push_back(std::move(a));
  return true;
}

// The actions added to the first ones: true when verb is one of them (then
// it is taken or reported).
template <class Report>
bool ParseNewAction(const std::string& verb, const std::vector<std::string>& words, std::string_view written,
                    Report& report, DialogRule& block) {
  using Kind = DialogAction::Kind;
  // One row per verb. The control flag means that exactly one id follows, which for the menu verbs
  // is the id of a menu item.
  struct Verb {
    std::string_view name;
    Kind kind;
    bool control;
  };
  static constexpr Verb kVerbs[] = {
      {"check", Kind::Check, true},  {"uncheck", Kind::Uncheck, true}, {"dblclick", Kind::DoubleClick, true},
      {"focus", Kind::Focus, true},  {"key", Kind::Key, false},        {"sleep", Kind::Sleep, false},
      {"back", Kind::Back, false},   {"next", Kind::Next, false},      {"finish", Kind::Finish, false},
      {"apply", Kind::Apply, false}, {"menu", Kind::Menu, true},  {"sysmenu", Kind::SystemMenu, true},
      {"context", Kind::Context, true}};
  // The common dialog verbs come first, and true means the line is finished. If the table below
  // does not know the verb either, false sends it back to ParseScript for type, click, select,
  // enter and escape.
  if (ParseCommonDialogAction(verb, words, written, report, block)) return true;
  const Verb* v = nullptr;
  for (const auto& candidate : kVerbs)
    if (candidate.name == verb) v = &candidate;
  if (!v) return false;
  DialogAction a;
  a.kind = v->kind;
  a.written = std::string(written);
  if (v->control) {
    if (words.size() != 2) {
      report("\"" + words[0] + "\" takes 1 value(s)");
      return true;
    }
    a.control = ControlId(words[1]);
    if (a.control < 0) {
      report("unknown control \"" + words[1] + "\"");
      return true;
    }
  } else if (v->kind == Kind::Key) {
    // Keys are cut from the raw line rather than from the words, so quotes survive. In "key alt+r
    // tab" the first blank is at 3 and the keys begin at 4. If nothing follows the verb, both
    // searches end at npos.
    size_t rest = written.find_first_of(" \t");
    rest = rest == std::string_view::npos ? rest : written.find_first_not_of(" \t", rest);
    if (rest == std::string_view::npos) {
      report("\"key\" needs keys");
      return true;
    }
    a.text = std::string(written.substr(rest));
  } else if (v->kind == Kind::Sleep) {
    char* end = nullptr;
    // end stays null unless there is exactly one value. "forever" fails because strtod stops at
    // its first letter.
    double s = words.size() == 2 ? std::strtod(words[1].c_str(), &end) : -1;
    if (words.size() != 2 || !end || *end || s < 0 || s > 3600) {
      report("\"sleep\" takes seconds from 0 to 3600");
      return true;
    }
    // The verbs left over are back, next, finish and apply, which stand alone.
    a.seconds = s;
  } else if (words.size() != 1) {
    report("\"" + words[0] + "\" takes 0 value(s)");
    return true;
  }
  block.actions.push_back(std::move(a));
  return true;
}

}  // namespace

// The path is not opened; it only labels errors and rule keys. Mistakes never stop the parse, so
// callers must look at errors as well as at the rules.
Script ParseScript(std::string_view content, std::string_view path) {
  Script script;
  script.path = std::string(path);
  // Room for a block per line, so the open block stays where it is.
  script.dialogs.reserve(static_cast<size_t>(std::count(content.begin(), content.end(), '\n')) + 1);
  DialogRule* inBlock = nullptr;
  // inPopup points into this vector, which must not reallocate either. A line opens at most one
  // block, so the capacity is enough.
  script.popups.reserve(script.dialogs.capacity());
  PopupRule* inPopup = nullptr;
  DialogRule discarded;
  int number = 0;
  size_t start = 0;
  // The test is <= so that empty content and the piece after a final newline still make one pass.
  // Each path through the body leaves the loop once the line ends at the end of the content.
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto report = [&](const std::string& what) {
      script.errors.push_back(script.path + ":" + std::to_string(number) + ": " + what);
    };
    std::vector<std::string> words;
    std::string error;
    size_t first = line.find_first_not_of(" \t");
    // Checked before the line is split, so a stray quote in a comment is no error. A "#" further
    // along is an ordinary character.
    if (first == std::string_view::npos || line[first] == '#') {
      if (end == content.size()) break;
      continue;
    }
    if (!Tokenize(line, words, error)) {
      report(error);
      if (end == content.size()) break;
      continue;
    }
    // The line has a character that is not blank, so there is at least one word.
    std::string verb = Lowered(words[0]);
    // These verbs close an open block, so "end" is optional before the next one. A popup line is
    // left out of the second reset because its own branch sets inPopup either way.
    if (verb == "answer" || verb == "dialog" || verb == "popup" || verb == "end") {
      inBlock = nullptr;
      if (verb != "popup") inPopup = nullptr;
    }
    if (verb == "popup") {
      PopupRule rule;
      rule.line = number;
      // ParseConditions always accepts a caption, so it is caught here and refused afterwards. The
      // rule is added first and taken out again if the line is bad.
      std::optional<std::string> unused;
      script.popups.push_back(rule);
      if (!ParseConditions(words, 1, unused, nullptr, script.popups.back().times, report) || unused) {
        if (unused) report("a popup block takes no caption");
        script.popups.pop_back();
        inPopup = nullptr;
      } else {
        inPopup = &script.popups.back();
      }
    } else if (verb == "choose") {
      // A wrong word count, an unknown name and an id of 0 all end up as "not positive". 0 has to
      // be kept out because ChoosePopup reads it as "no choice made". A later choose in the same
      // block replaces the earlier one.
      int id = words.size() == 2 ? ControlId(words[1]) : -1;
      if (!inPopup)
        report("\"choose\" outside a popup block");
      else if (id <= 0)
        report("\"choose\" takes a menu item id");
      else
        inPopup->choice = static_cast<UINT>(id);
    } else if (verb == "end") {
      if (words.size() > 1) report("end takes nothing after it");
    } else if (verb == "dialog") {
      DialogRule rule;
      rule.line = number;
      bool ok = ParseConditions(words, 1, rule.caption, nullptr, rule.times, report, &rule.id);
      if (ok) {
        script.dialogs.push_back(std::move(rule));
        inBlock = &script.dialogs.back();
      } else {
        // Pointing at a throwaway rule keeps the lines of a rejected block from each being
        // reported as outside a block. They are still checked for mistakes of their own.
        inBlock = &discarded;  // its actions go nowhere
        discarded = DialogRule{};
      }
    } else if (IsPlayerVerb(verb)) {
      if (!inBlock) {
        report("\"" + words[0] + "\" outside a dialog block");
      } else if (verb == "wait") {
        // A property of the whole block rather than a step, so its place among the actions does
        // not matter.
        inBlock->wait = true;
      } else if (ParseNewAction(verb, words, line.substr(first), report, *inBlock)) {
        // taken
      } else {
        DialogAction a;
        // Counts the verb itself: "click" needs 2 words, "type" and "select" 3. The message takes
        // the verb off again, so "type 100" is told it takes 2 values.
        size_t need = verb == "enter" || verb == "escape" ? 1 : (verb == "click" ? 2 : 3);
        if (verb == "select" && words.size() > 3) need = words.size();  // several items
        if (words.size() != need) {
          report("\"" + words[0] + "\" takes " + std::to_string(need - 1) + " value(s)");
        } else {
          a.kind = verb == "type"     ? DialogAction::Kind::Type
                   : verb == "click"  ? DialogAction::Kind::Click
                   : verb == "select" ? DialogAction::Kind::Select
                   : verb == "enter"  ? DialogAction::Kind::Enter
                                      : DialogAction::Kind::Escape;
          bool ok = true;
          if (need >= 2) {
            a.control = ControlId(words[1]);
            if (a.control < 0) {
              report("unknown control \"" + words[1] + "\"");
              ok = false;
            }
          }
          if (need >= 3) a.text = words[2];
          // text keeps the first value and items all of them, so a select with several items is
          // complete only in items.
          if (need >= 3) a.items.assign(words.begin() + 2, words.end());
          a.written = std::string(line.substr(first));
          if (ok) inBlock->actions.push_back(std::move(a));
        }
      }
    } else if (verb != "answer") {
      report("unknown command \"" + words[0] + "\"");
    } else if (words.size() < 2) {
      report("answer needs a button");
    } else {
      ScriptRule rule;
      rule.line = number;
      rule.button = ScriptButton(words[1]);
      bool ok = rule.button != kNoButton;
      if (!ok) report("unknown button \"" + words[1] + "\"");
      // The && skips the conditions after a bad button, so one line gives one error.
      ok = ok && ParseConditions(words, 2, rule.caption, &rule.text, rule.times, report, nullptr, &rule.after);
      if (ok) script.rules.push_back(std::move(rule));
    }
    if (end == content.size()) break;
  }
  return script;
}

// Opened in binary so the bytes reach ParseScript unaltered. A file that cannot be opened gives a
// script without rules and one error without a line number.
Script LoadScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Script s;
    s.path = path;
    s.errors.push_back(path + ": cannot be read");
    return s;
  }
  std::ostringstream all;
  all << in.rdbuf();
  return ParseScript(all.str(), path);
}

bool GlobMatch(std::string_view pattern, std::string_view text) {
  // Iterative match with one back-track point for the last star.
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing, and its place is kept for a retry.
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      // Mismatch after a star: let the star take one more character and try the rest again. With
      // "a*b" on "aXXbXb" the b at 3 fits but text is left over, so the star grows until the b at
      // 5 ends both.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over at the end of the text means no match, so "?" fails on an empty text.
  return p == pattern.size();
}

// A line starts at most one rule, so path and line identify it within its script. Adding lines
// above a rule changes its key, and counts kept under the old key no longer apply to it.
std::string RuleKey(const Script& script, const ScriptRule& rule) {
  return script.path + ":" + std::to_string(rule.line);
}

std::string RuleKey(const Script& script, const PopupRule& rule) {
  return script.path + ":" + std::to_string(rule.line);
}

const PopupRule* ChoosePopup(const Script& script, const std::function<int(const std::string&)>& usesOf) {
  for (const auto& rule : script.popups) {
    // A popup block without a choose line has nothing to pick and is passed over.
    if (rule.choice == 0) continue;
    if (rule.times && usesOf(RuleKey(script, rule)) >= *rule.times) continue;
    return &rule;
  }
  return nullptr;
}

std::string RuleKey(const Script& script, const DialogRule& rule) {
  return script.path + ":" + std::to_string(rule.line);
}

const DialogRule* ChooseDialog(const Script& script, std::string_view caption,
                               const std::function<int(const std::string&)>& usesOf) {
  // Parsed ids are at least 1, so -1 fits none of them and blocks with an id condition are skipped
  // for callers that have no template id.
  return ChooseDialog(script, caption, -1, usesOf);
}

// A block must meet all the conditions it states; one without any fits every dialog, so it belongs
// last in a script. The result points into the script, or is null when nothing fits.
const DialogRule* ChooseDialog(const Script& script, std::string_view caption, int templateId,
                               const std::function<int(const std::string&)>& usesOf) {
  for (const auto& rule : script.dialogs) {
    if (rule.caption && !GlobMatch(*rule.caption, caption)) continue;
    if (rule.id && *rule.id != templateId) continue;
    if (rule.times && usesOf(RuleKey(script, rule)) >= *rule.times) continue;
    return &rule;
  }
  return nullptr;
}

std::optional<ScriptAnswer> ChooseAnswer(const Script& script, const MessageBoxRequest& box,
                                         const std::function<int(const std::string&)>& usesOf) {
  std::vector<int> buttons = ButtonsOf(box.type);
  auto has = [&](int b) { return std::find(buttons.begin(), buttons.end(), b) != buttons.end(); };
  for (const auto& rule : script.rules) {
    if (rule.caption && !GlobMatch(*rule.caption, box.caption)) continue;
    if (rule.text && !GlobMatch(*rule.text, box.text)) continue;
    int button = rule.button;
    if (button == kScriptDefaultButton) {
      button = DefaultButtonOf(box.type);
    } else if (button == kScriptCloseButton) {
      // Closing a box counts as Cancel where there is one, and as OK where that is the only
      // button. Otherwise, as with Yes/No, it gives 0 and the rule is passed over.
      button = has(IDCANCEL) ? IDCANCEL : (buttons.size() == 1 && buttons[0] == IDOK ? IDOK : 0);
    }
    // A rule for a button this box lacks does not end the search: "answer yes" on a box with only
    // OK leaves the box to a later rule.
    if (button == 0 || !has(button)) continue;
    // Asked last, so usesOf is called only for a rule that would otherwise answer. A limit of 1 is
    // spent as soon as one use is reported.
    if (rule.times && usesOf(RuleKey(script, rule)) >= *rule.times) continue;
    return ScriptAnswer{&rule, button};
  }
  return std::nullopt;
}

}  // namespace qk::ui
