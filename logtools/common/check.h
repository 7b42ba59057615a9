// The check facility: reports a failed internal check of the tool and asks
// whether to break, ignore or terminate (exit status 3).
#pragma once

namespace qk::logtools {

enum QKCheckKind : int {
  QKCRASH = 0,
  QKCHECK_DEBUG = 1,
  QKCHECK_FATAL = 2,
  QKCHECK_ASSERT = 3,
};

// Message box results and style bits the facility uses.
enum : int { QK_IDOK = 1, QK_IDCANCEL = 2, QK_IDABORT = 3, QK_IDRETRY = 4, QK_IDIGNORE = 5 };
enum : unsigned {
  QK_MB_ABORTRETRYIGNORE = 0x2,
  QK_MB_ICONSTOP = 0x10,
  QK_MB_TASKMODAL = 0x2000,
  QK_MB_SETFOREGROUND = 0x10000,
};

// Returns only for break or ignore.
void QKCheckFailed(int kind, const char* message, const char* sourceFile, unsigned line);

// Receives the answer so far (a character, 0 for none), returns the one to use.
using QKCheckHandler = int (*)(int answer);
QKCheckHandler QKSetCheckHandler(QKCheckHandler handler);

// Shows the check's message box; 0 when no box can be shown.
int CheckMessageBox(const char* text, const char* caption, unsigned style);

// Replaces the platform's message box (a test seam); nullptr restores it.
using CheckMessageBoxFunction = int (*)(const char* text, const char* caption, unsigned style);
void SetCheckMessageBoxFunction(CheckMessageBoxFunction function);

// The debugger output sink; by default text goes nowhere unless a debugger
// is attached, where it goes to standard error.
using DebugOutputFunction = void (*)(const char* text);
void SetDebugOutputFunction(DebugOutputFunction function);

namespace check_testing {
// The auto-answer character (0: none), as a debugger session would set it.
void SetAutoAnswer(char answer);
char AutoAnswer();
// The report text of the last check, for tests.
const char* LastReport();
}  // namespace check_testing

// Shortens a program or source file name longer than 50 characters to its tail.
const char* CheckShortName(const char* name);

}  // namespace qk::logtools
