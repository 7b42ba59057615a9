// Small shared services of the programs: program and module names and
// folders, module link times, service and console tests, hiding from the
// Windows 95 task list, product program paths, the program's own log file
// name and rotation, status-code texts (QKStatusText), and the error box with
// its trace line (DisplayErrorMessage). None of them throws.
#pragma once
#include <cstdarg>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/text/format_message.h"

namespace qk::foundation {

// Program and module ------------------------------------------------------

// The module's file name (null: the running program) without its folder and
// cut at its first "."; a name that does not fit is cut to size - 1. Returns
// the length copied, 0 on failure or when size is not positive.
int GetProgramName(HMODULE module, char* buffer, int size);
// The module's full folder with its trailing backslash; its length, or 0.
int GetModuleDirectory(HMODULE module, char* buffer, int size);
// The TimeDateStamp of a 32-bit PE image (null: the running program); 0 for
// anything else.
DWORD GetModuleLinkTime(const char* fileName);
bool HasConsole();
bool IsRunningAsService();
// 0 on success, -1 on failure (see the implementation for the NT case).
int HideFromTaskList(int absenceFlag);
// <ProgramLocation>\<name>: 0, 1012 (setting missing or empty) or 111 (does
// not fit; the buffer then holds the empty text).
DWORD GetProgramLocationPath(const char* name, char* buffer, DWORD size);
// Modes of GetTraceFilePath.
enum : int { QK_TRACEFILE_PLAIN = 0, QK_TRACEFILE_KEEP_OLD = 1, QK_TRACEFILE_NUMBERED = 2 };
// The path of a program's own log file under <RootDirectory>\TraceFiles:
// 0, 2 (program name not found) or 111 (buffer too small).
DWORD GetTraceFilePath(char* buffer, DWORD size, const char* name, int mode);

// Status text ---------------------------------------------------------------

class QKStatusText {
 public:
  // width: 0 keeps line breaks, 1-254 wraps, anything else drops them (255).
  explicit QKStatusText(DWORD code, int width = 0);
  ~QKStatusText();
  QKStatusText(const QKStatusText&) = delete;
  QKStatusText& operator=(const QKStatusText&) = delete;

  // The text, formatted on first use; "********" when no memory is left.
  const char* GetText();
  const char16_t* GetTextW();
  // Formats again; true when the text came from a message table.
  bool Format();
  bool FormatW();

  DWORD GetCode() const { return m_code; }
  bool Found() const { return m_found != 0; }

  // The status library of the process (null when none was found). Reload
  // drops it and looks again on the next construction (tests).
  static HMODULE StatusLibrary();
  static void ReloadStatusLibrary();

 private:
  void FreeText();
  template <typename Char>
  bool FormatAs(DWORD kind);
  DWORD m_code;
  void* m_text = nullptr;  // LocalAlloc'ed, narrow or wide
  DWORD m_kind = 0;        // 0 none, 1 narrow, 2 wide
  DWORD m_found = 0;
  DWORD m_width;
};

// Error display -------------------------------------------------------------

// "FAILED", "OK", ... "UNKNOWN" for MessageBox results 0..10; "UNKNOWN" else.
const char* GetButtonName(int button);
// "(X) ", "(?) ", "/!\ ", "(i) " by the icon bits of the type; "" else.
const char* GetIconMarker(UINT type);
// Cuts trailing white space in place.
void TrimTrailingSpace(char* text);
void TrimTrailingSpace(std::string& text);
// "%hs(%d) : " with the file and line; nothing without a file.
void FormatSourcePrefix(std::string& out, const char* sourceFile, int line);
// " " and the system's text for the code ("<1>".."<5>" for its inserts),
// trimmed; nothing when the system has no text.
void AppendSystemErrorText(std::string& out, DWORD code);
// " (%i)" for codes in -32768..32767, else " (0x%08X)".
void AppendErrorCode(std::string& out, DWORD code);
// " (%s)\n" with the button's name.
void AppendButtonName(std::string& out, int button);
void TraceSourcePrefix(const char* sourceFile, int line, UINT type);
void TraceErrorCode(DWORD code);
void TraceButtonName(int button);

// The box a program shows for itself (main window owner, application caption).
int ShowErrorBox(const char* text, UINT type);

// Error box with trace line. Returns the button pressed (0: no box).
int DisplayErrorMessageArgs(const char* sourceFile, int line, UINT stringId, UINT type, DWORD errorCode,
                            MessageArgs inserts);
template <class... Inserts>
int DisplayErrorMessage(const char* sourceFile, int line, UINT stringId, UINT type, DWORD errorCode,
                        const Inserts&... inserts) {
  const std::vector<MessageArg> args{MessageArg(inserts)...};
  return DisplayErrorMessageArgs(sourceFile, line, stringId, type, errorCode, args);
}
// The same on fixed 1024-byte buffers; pressedButton nonzero: the box was
// shown already, so none is shown again.
int DisplayErrorMessageBufArgs(const char* sourceFile, int line, UINT stringId, UINT type, DWORD errorCode,
                               int pressedButton, MessageArgs inserts);
template <class... Inserts>
int DisplayErrorMessageBuf(const char* sourceFile, int line, UINT stringId, UINT type, DWORD errorCode,
                           int pressedButton, const Inserts&... inserts) {
  const std::vector<MessageArg> args{MessageArg(inserts)...};
  return DisplayErrorMessageBufArgs(sourceFile, line, stringId, type, errorCode, pressedButton, args);
}

// Resource strings ----------------------------------------------------------

// The program's string of that id, any length; false when missing.
bool LoadResourceString(UINT id, std::string& text);
// The string used as a printf format (the platform's forms), cut to 32 KB.
// False when the string is missing.
bool FormatResourceString(std::string& out, UINT id, ...);
bool FormatResourceStringV(std::string& out, UINT id, va_list args);
// The string formatted with FormatMessage (FROM_STRING) and the inserts.
bool FormatResourceMessageArgs(std::string& out, UINT id, MessageArgs inserts);
template <class... Inserts>
bool FormatResourceMessage(std::string& out, UINT id, const Inserts&... inserts) {
  const std::vector<MessageArg> args{MessageArg(inserts)...};
  return FormatResourceMessageArgs(out, id, args);
}
// Into a caller's buffer: cut to size - 1 and terminated. Returns the length
// written; 0 when the string is missing or does not format.
int FormatResourceMessageBufArgs(char* buffer, int size, UINT id, MessageArgs inserts);
template <class... Inserts>
int FormatResourceMessageBuf(char* buffer, int size, UINT id, const Inserts&... inserts) {
  const std::vector<MessageArg> args{MessageArg(inserts)...};
  return FormatResourceMessageBufArgs(buffer, size, id, args);
}

}  // namespace qk::foundation
