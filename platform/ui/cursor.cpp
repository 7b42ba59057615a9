/*
 * Keeps one mutex-guarded record for the process, holding the cursor last set and a count of open
 * waits. CurrentCursor lets the count win, so a SetCursor made during a wait is stored at once and
 * shows when the last wait ends. System cursors are handles made from their ids, so loading one
 * allocates nothing and naming one is a lookup in the same table.
 */
#include "platform/ui/cursor.h"

#include <mutex>

#include "platform/base/error.h"

namespace qk {

namespace {

struct SystemCursor {
  std::uintptr_t id;
  std::string_view name;
};
constexpr SystemCursor kSystemCursors[] = {
    {32512, "arrow"}, {32513, "ibeam"}, {32514, "wait"}, {32515, "cross"}, {32650, "appstarting"},
};

// A system cursor's handle is its id, which no allocation gives.
HCURSOR Handle(std::uintptr_t id) { return reinterpret_cast<HCURSOR>(id); }

struct CursorState {
  std::mutex lock;
  HCURSOR current = nullptr;
  int waits = 0;
};

CursorState& S() {
  static CursorState* s = new CursorState;  // lives as long as the process
  return *s;
}

}  // namespace

HCURSOR LoadCursorA(HINSTANCE instance, const char* name) {
  // The id travels in the pointer's value and the name is never dereferenced.
  auto id = reinterpret_cast<std::uintptr_t>(name);
  if (!instance)
    for (const auto& c : kSystemCursors)
      if (c.id == id) return Handle(id);
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  HCURSOR old = s.current;
  s.current = cursor;
  return old;
}

HCURSOR GetCursor() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.current;
}

namespace ui {

HCURSOR CurrentCursor() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.waits > 0 ? Handle(32514) : s.current;
}

std::string_view CursorName(HCURSOR cursor) {
  if (!cursor) return "none";
  for (const auto& c : kSystemCursors)
    if (Handle(c.id) == cursor) return c.name;
  return "custom";
}

void BeginWaitCursor() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.waits;
}

void EndWaitCursor() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  // A count below zero would swallow the next BeginWaitCursor: from -1 it would reach 0 and show
  // nothing.
  if (s.waits > 0) --s.waits;
}

bool IsWaitCursorShown() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  return s.waits > 0;
}

}  // namespace ui
}  // namespace qk
