// The scripted user: a text file, named by QK_UI_SCRIPT, that answers the
// message boxes of every program of the member.
//
//   # comment; blank lines are ignored
//   answer <button> [caption <pattern>] [text <pattern>] [times <n>] [after <s>]
//
// <button> is ok, cancel, abort, retry, ignore, yes, no, tryagain,
// continue, a number 1..11, "default" (the box's default button) or
// "close" (the close box or Escape: Cancel where the box has one, OK on an
// OK box, nothing on the others). A pattern is a word or a double-quoted
// text (\" \\ \n \r \t inside) matched against the whole caption or text
// without regard to case; * stands for any run of characters, ? for one.
// So: answer no text "*disk*"   or   answer retry caption QKStart times 2
// With after, the box stays up that long in clock time, its owner disabled,
// while the thread's messages are served, then takes the answer.
//
// For each box the rules are tried from the top; the first that matches the
// box's caption and text, names a button the box has, and has uses left
// (times: how many boxes it answers, over all the member's processes;
// counted from the journal, so a fresh machine root or an emptied journal
// starts again) answers it. No rule: the box's default button. A line that
// cannot be read is reported on standard error and ignored.
//
// Dialogs (platform/ui/dialog.h) are played by blocks:
//
//   dialog [caption <pattern>] [id <n>] [times <n>]
//     type <control> <text>      the edit box's text becomes <text>
//     click <control>            a button, check box or radio button
//     check | uncheck <control>  clicks a check box unless it is so already
//     select <control> <text>... the list, combo or list view item(s) of
//                                that text, or "#n" by index
//     dblclick <control>         the list's selected item
//     focus <control>            the focus moves to the control
//     key <keys>                 keys to the focus window (tab, shift+tab,
//                                enter, escape, alt+x, pagedown, "text"...);
//                                the block goes on once they are handled
//     sleep <seconds>            clock time passes, messages served
//     back | next | finish | apply   the sheet's button
//     menu <id> | sysmenu <id>   an item of the window's menu / system menu
//     context <control>          a right click (WM_CONTEXTMENU); a popup
//                                the program shows then is answered by
//                                the first "popup" block with uses left;
//                                the block goes on once its command is
//                                handled
//     tab <caption>              the sheet's page of that caption
//     file <path>                a file dialog: types the name, presses OK
//     filter <n>                 a file dialog: the n-th file type (from 1)
//     folder <path>              a file dialog or folder browser opens it
//     font <face> <points> [bold] [italic]   the font dialog's choice
//     find <text> [case] [word]  the Find dialog's text and options (the
//                                block's closing Enter presses Find Next)
//     resize <width> <height>    the dialog's top-level window is dragged
//                                to that size in pixels (MoveWindow: the
//                                window may keep it within its tracking
//                                sizes, WM_GETMINMAXINFO), its place kept
//     enter | escape             the default button / Cancel
//     wait                       leave the dialog to end by itself
//   end
//
// An action the dialog refuses (a control disabled, hidden or missing) is
// journalled as kind "refused" with its error and the block goes on.
//
// <control> is a control id, or ok, cancel, yes, no... for ids 1..11; a
// control of a form shown inside the dialog (a file dialog's template) is
// reached when the dialog has none of that id itself. When
// a modal dialog comes up, the first block whose caption matches and which
// has uses left acts in order; unless the block says wait, Enter follows
// for a dialog still open, and Escape when that does not close it. "end"
// may be left out before the next rule. In a property sheet each page is
// played when it becomes active, matched by the page's caption.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/messagebox.h"

namespace qk::ui {

inline constexpr int kScriptDefaultButton = 0;
inline constexpr int kScriptCloseButton = -1;

struct ScriptRule {
  int line = 0;
  int button = kScriptDefaultButton;  // an ID..., or one of the two above
  std::optional<std::string> caption;
  std::optional<std::string> text;
  std::optional<int> times;
  std::optional<double> after{};  // seconds of clock time the box waits first
};

struct DialogAction {
  enum class Kind {
    Type, Click, Select, Enter, Escape,
    Check, Uncheck, DoubleClick, Focus, Key, Sleep, Back, Next, Finish, Apply, Menu, SystemMenu, Context,
    Tab, File, Filter, Folder, Font, Find, Resize
  };
  Kind kind = Kind::Enter;
  int control = 0;
  std::string text;  // type, key; select's first item
  std::vector<std::string> items{};  // select: every item ("#n" by index)
  double seconds = 0;  // sleep
  std::string written{};  // the line as written, for the journal
  int number = 0;  // filter: the 1-based index; font: the points; resize: the width
  int height = 0;  // resize
  bool bold = false, italic = false;  // font
  bool matchCase = false, wholeWord = false;  // find
};

struct DialogRule {
  int line = 0;
  std::optional<std::string> caption;
  std::optional<int> id{};  // the template id
  std::optional<int> times;
  std::vector<DialogAction> actions;
  bool wait = false;
};

// A popup menu's choice:   popup [times <n>]  choose <id>  end
struct PopupRule {
  int line = 0;
  std::optional<int> times;
  UINT choice = 0;
};

struct Script {
  std::string path;
  std::vector<ScriptRule> rules;
  std::vector<DialogRule> dialogs;
  std::vector<PopupRule> popups{};
  std::vector<std::string> errors;  // "path:line: what is wrong"
};

Script ParseScript(std::string_view content, std::string_view path);
// Reads and parses the file; a file that cannot be read gives one error.
Script LoadScript(const std::string& path);

// Whole-text match without regard to case, * and ? as wildcards.
bool GlobMatch(std::string_view pattern, std::string_view text);

// The popup block with uses left, or null.
const PopupRule* ChoosePopup(const Script& script, const std::function<int(const std::string&)>& usesOf);
std::string RuleKey(const Script& script, const PopupRule& rule);

// How a rule is named in the journal: "<script path>:<line>".
std::string RuleKey(const Script& script, const ScriptRule& rule);
std::string RuleKey(const Script& script, const DialogRule& rule);

// The block that plays a dialog of this caption (and template id), or null.
const DialogRule* ChooseDialog(const Script& script, std::string_view caption,
                               const std::function<int(const std::string&)>& usesOf);
const DialogRule* ChooseDialog(const Script& script, std::string_view caption, int templateId,
                               const std::function<int(const std::string&)>& usesOf);

struct ScriptAnswer {
  const ScriptRule* rule = nullptr;
  int button = 0;  // the button pressed on this box
};
// The rule that answers a box, given how many boxes each rule key has
// answered so far; nothing when no rule does.
std::optional<ScriptAnswer> ChooseAnswer(const Script& script, const MessageBoxRequest& box,
                                         const std::function<int(const std::string&)>& usesOf);

}  // namespace qk::ui
