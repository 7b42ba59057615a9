// The journal of what the headless user interface showed: one line per box
// in <machine root>/ui-journal.txt, appended under a lock so that several
// processes of a member can share it. A line reads
//
//   box pid=4242 program="QKStart.exe" owner=0x0 type=0x00012034 answer=7 button=NO source=script rule="/t/ui.txt:3" caption="QKStart" text="Retry?\r\n"
//
// Quoted values escape \ " and control characters (\n \r \t, \xHH for the
// others and for bytes above 0x7E), so a record is one line of ASCII. The
// source is "test", "script" (rule: the script file and line), or "default".
//
// A dialog (platform/ui/dialog.h) is journalled when it goes, as kind
// "dialog": type holds its template id, answer its result, source "none"
// for a modeless one, and text one line per control with an id,
// "<id>:<text>" followed by " check=<n>", " sel=<n>", " disabled" and
// " hidden" where they apply (list views add " rows=<n> sel=<n>", progress
// bars and up-downs " pos=<n>"; a password edit shows asterisks).
//
// The player adds kind "turn" (a dialog's turn: source and rule), kind
// "refused" (a scripted action the dialog refused: text as written, answer
// the error, 5 for a disabled, hidden or greyed target, 1421 for a missing
// one), kind "menu" (a popup: its items and states, answer the choice) and
// kind "size" after a resize (text: "<width>x<height>" of the window as it
// now is, then one line per child with an id, "<id>:<left>,<top>,<right>,
// <bottom>" in the window's client area).
// WinHelpA adds kind "help" (platform/ui/help.h); a template that keeps
// coming back unattended, kind "stuck".
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace qk::ui {

struct JournalRecord {
  std::string kind;  // "box", "dialog", "turn", "refused", "menu", "size", "help" or "stuck"
  DWORD pid = 0;
  std::string program;
  std::uint64_t owner = 0;
  UINT type = 0;
  int answer = 0;
  std::string button;
  std::string source;
  std::string rule;
  std::string caption;
  std::string text;
};

// The current member's journal file.
std::filesystem::path JournalPath();

// One record as a line (with its line feed), and back. Parsing fails (false)
// on a line that is not a record.
std::string FormatJournalRecord(const JournalRecord& record);
bool ParseJournalRecord(std::string_view line, JournalRecord& record);

// Every record of a journal file, in order (an absent file has none).
std::vector<JournalRecord> ReadJournal(const std::filesystem::path& path = JournalPath());

// Under the journal's lock: decide(records so far) makes the record, which
// is then appended. decide runs with the lock held, so what it reads from
// the journal is still true when its record lands. False when the journal
// cannot be written.
bool AppendJournalRecord(const std::function<JournalRecord(const std::vector<JournalRecord>&)>& decide,
                         const std::filesystem::path& path = JournalPath());

// C-style escaping of a value, and its reverse (false on a bad escape).
std::string EscapeJournalText(std::string_view text);
bool UnescapeJournalText(std::string_view quoted, std::string& text);

}  // namespace qk::ui
