// What VexoDlg does with the text of its output pane (a rich edit): find
// a text in it and save it to a file.
#pragma once
#include <string>

#include "platform/windows/window.h"

namespace vexo {

struct FindOptions {
  bool matchCase = false;
  bool wholeWord = false;
};

// Searches down from the character after the start of the selection (from
// the start when nothing is selected) and selects a hit: false when none.
bool FindNextInPane(qk::windows::HWND pane, const std::string& text, FindOptions options);

enum class SaveResult { Saved, NotCreated, NotWritten };
// Streams the pane into the file (replacing it), as RTF or plain text; the
// system error in *error when it fails.
SaveResult SavePane(qk::windows::HWND pane, const std::string& path, bool rtf, qk::DWORD* error);

}  // namespace vexo
