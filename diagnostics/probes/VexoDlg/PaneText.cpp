/*
 * Searches a rich edit pane and saves its content to a file. A search works from the pane's own
 * selection and moves it to the match, so repeated calls step through the text. Saving streams the
 * pane through WritePiece, which records a failure in the Sink that SavePane checks afterwards.
 */
#include "diagnostics/probes/VexoDlg/PaneText.h"

#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/ui/richedit.h"

namespace vexo {

using namespace qk;
using namespace qk::windows;

bool FindNextInPane(HWND pane, const std::string& text, FindOptions options) {
  CHARRANGE selection;
  SendMessage(pane, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
  FINDTEXTEXA find;
  // Starting one past the selection's start avoids finding the same match again: with 5 to 8
  // selected the search begins at 6. Without a selection it begins at 0.
  find.chrg.cpMin = selection.cpMin == selection.cpMax ? 0 : selection.cpMin + 1;
  find.chrg.cpMax = -1;
  find.lpstrText = text.c_str();
  WPARAM flags = FR_DOWN;
  if (options.matchCase) flags |= FR_MATCHCASE;
  if (options.wholeWord) flags |= FR_WHOLEWORD;
  if (SendMessage(pane, EM_FINDTEXTEX, flags, reinterpret_cast<LPARAM>(&find)) < 0) return false;
  SendMessage(pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&find.chrgText));
  return true;
}

namespace {

struct Sink {
  files::HANDLE file;
  DWORD error = 0;
};

DWORD WritePiece(std::uintptr_t cookie, BYTE* buffer, LONG bytes, LONG* written) {
  auto* sink = reinterpret_cast<Sink*>(cookie);
  DWORD done = 0;
  if (!files::WriteFile(sink->file, buffer, static_cast<DWORD>(bytes), &done) ||
      done != static_cast<DWORD>(bytes)) {
    // A short write may leave no error code, so ERROR_WRITE_FAULT makes sure the failure is not 0.
    sink->error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    *written = static_cast<LONG>(done);
    return sink->error;  // a non-zero answer ends the stream
  }
  *written = bytes;
  return 0;
}

}  // namespace

SaveResult SavePane(HWND pane, const std::string& path, bool rtf, DWORD* error) {
  files::File file =
      files::File::Open(path, files::GENERIC_WRITE, 0, files::CREATE_ALWAYS, files::FILE_ATTRIBUTE_NORMAL);
  if (!file) {
    *error = GetLastError();
    return SaveResult::NotCreated;
  }
  // Can live on the stack because SendMessage returns only after the streaming is over.
  Sink sink{file.Get()};
  EDITSTREAM stream;
  stream.dwCookie = reinterpret_cast<std::uintptr_t>(&sink);
  stream.pfnCallback = WritePiece;
  SendMessage(pane, EM_STREAMOUT, rtf ? SF_RTF : SF_TEXT, reinterpret_cast<LPARAM>(&stream));
  if (sink.error != 0 || stream.dwError != 0) {
    *error = sink.error ? sink.error : stream.dwError;
    return SaveResult::NotWritten;
  }
  return SaveResult::Saved;
}

}  // namespace vexo
