#include "platform/ui/strings.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/error.h"
#include "platform/process/module.h"
#include "platform/text/codepage.h"
#include "platform/ui/module_state.h"

namespace qk {
namespace ui {

namespace {

struct Entry {
  std::string narrow;
  std::u16string wide;  // made on first wide load
};

struct Tables {
  std::mutex lock;
  // module (nullptr for the program) -> id -> text. Entries are never moved
  // (node-based map, unique_ptr), so pointers handed out stay valid until a
  // text is replaced.
  std::map<HMODULE, std::map<UINT, std::unique_ptr<Entry>>> modules;
};

Tables& State() {
  static Tables* t = new Tables;  // lives as long as the process
  return *t;
}

HMODULE Key(HMODULE module) { return process::IsProgramModule(module) ? nullptr : module; }

Entry* Lookup(HMODULE module, UINT id) {
  auto& t = State();
  for (HMODULE searched : ResourceSearchOrder(module)) {
    auto m = t.modules.find(Key(searched));
    if (m == t.modules.end()) continue;
    auto e = m->second.find(id);
    if (e != m->second.end() && !e->second->narrow.empty()) return e->second.get();
  }
  return nullptr;
}

// Under the table lock: the entry a load copies, or null with 1814 set and
// the buffer emptied where it has room.
template <typename Char>
Entry* FindForLoad(HINSTANCE instance, UINT id, Char* buffer, int bufferMax) {
  Entry* e = Lookup(instance, id);
  if (!e) {
    if (bufferMax > 0) buffer[0] = Char{};
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  return e;
}

// As much of the text as fits before the terminator; the characters copied.
template <typename Char>
int CopyTerminated(const std::basic_string<Char>& text, Char* buffer, int bufferMax) {
  size_t n = std::min(text.size(), static_cast<size_t>(bufferMax - 1));
  std::memcpy(buffer, text.data(), n * sizeof(Char));
  buffer[n] = Char{};
  return static_cast<int>(n);
}

}  // namespace

void RegisterStringTable(std::span<const ResourceString> strings, HMODULE module) {
  auto& t = State();
  std::lock_guard<std::mutex> g(t.lock);
  auto& table = t.modules[Key(module)];
  for (const auto& s : strings) {
    auto& slot = table[s.id];
    if (!slot || slot->narrow != s.text) slot = std::make_unique<Entry>(Entry{std::string(s.text), {}});
  }
}

void ClearStringTables() {
  auto& t = State();
  std::lock_guard<std::mutex> g(t.lock);
  t.modules.clear();
}

bool FindResourceString(HMODULE module, UINT id, std::string_view& text) {
  auto& t = State();
  std::lock_guard<std::mutex> g(t.lock);
  Entry* e = Lookup(module, id);
  if (!e) return false;
  text = e->narrow;
  return true;
}

}  // namespace ui

int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int bufferMax) {
  if (!buffer || bufferMax < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& t = ui::State();
  std::lock_guard<std::mutex> g(t.lock);
  ui::Entry* e = ui::FindForLoad(instance, id, buffer, bufferMax);
  return e ? ui::CopyTerminated(e->narrow, buffer, bufferMax) : 0;
}

int LoadStringW(HINSTANCE instance, UINT id, char16_t* buffer, int bufferMax) {
  if (!buffer || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& t = ui::State();
  std::lock_guard<std::mutex> g(t.lock);
  ui::Entry* e = ui::FindForLoad(instance, id, buffer, bufferMax);
  if (!e) return 0;
  if (e->wide.empty()) e->wide = text::AnsiToWide(e->narrow);
  if (bufferMax == 0) {
    const char16_t* text = e->wide.data();
    std::memcpy(buffer, &text, sizeof text);
    return static_cast<int>(e->wide.size());
  }
  return ui::CopyTerminated(e->wide, buffer, bufferMax);
}

}  // namespace qk
