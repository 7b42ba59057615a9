// Cursors, headless: the cursor shown is a state of the process that tests
// and the journal read. SetCursor sets it; the wait cursor (the class
// library's BeginWaitCursor/EndWaitCursor, or a ui::WaitCursor scope) shows
// over it while any wait is open, counted, so nested waits end in order.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/base/types.h"

namespace qk {

struct HCURSOR__;
using HCURSOR = HCURSOR__*;

// The system cursors by id (LoadCursorA(nullptr, IDC_...)).
inline const char* const IDC_ARROW = reinterpret_cast<const char*>(std::uintptr_t{32512});
inline const char* const IDC_IBEAM = reinterpret_cast<const char*>(std::uintptr_t{32513});
inline const char* const IDC_WAIT = reinterpret_cast<const char*>(std::uintptr_t{32514});
inline const char* const IDC_CROSS = reinterpret_cast<const char*>(std::uintptr_t{32515});
inline const char* const IDC_APPSTARTING = reinterpret_cast<const char*>(std::uintptr_t{32650});

// A system cursor (instance null, an IDC_ id); null with 1814 for others.
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
// Returns the cursor set before (null at first).
HCURSOR SetCursor(HCURSOR cursor);
// The cursor last set (not the wait cursor over it).
HCURSOR GetCursor();

namespace ui {

// What shows: the wait cursor while a wait is open, else the one set.
HCURSOR CurrentCursor();
// "arrow", "ibeam", "wait", "cross", "appstarting", "none", or "custom".
std::string_view CursorName(HCURSOR cursor);

void BeginWaitCursor();
// Ends the innermost wait; without one, nothing happens.
void EndWaitCursor();
bool IsWaitCursorShown();

// The wait cursor for the scope's life.
class WaitCursor {
 public:
  WaitCursor() { BeginWaitCursor(); }
  ~WaitCursor() { EndWaitCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace ui
}  // namespace qk
