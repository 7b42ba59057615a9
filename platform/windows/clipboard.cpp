/*
 * Keeps the clipboard's text in a file under the current machine's root, so it outlasts the
 * process, and hands it over in memory blocks found by handle. SetClipboardData copies a block's
 * text to the file, and GetClipboardData makes a new block from the file. Blocks that pass through
 * either call belong to the clipboard until CloseClipboard frees them, so callers must be done
 * with them by then. The open flag belongs to this process alone.
 */
#include "platform/windows/clipboard.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/machine.h"

namespace qk {

namespace {

struct Blocks {
  std::mutex lock;
  // Each key is the address of its vector object. The unique_ptr keeps that object in place while
  // the map changes, so handles stay valid.
  std::map<HGLOBAL, std::unique_ptr<std::vector<char>>> blocks;
};

Blocks& B() {
  static Blocks* b = new Blocks;  // lives as long as the process
  return *b;
}

struct Clipboard {
  std::mutex lock;
  bool open = false;
  std::vector<HGLOBAL> owned;  // blocks handed to or made by the clipboard
};

Clipboard& C() {
  static Clipboard* c = new Clipboard;  // lives as long as the process
  return *c;
}

std::filesystem::path ClipboardFile() { return machine::Machine::Current().Root() / "clipboard.txt"; }

// Takes and releases the lock itself, so it must not be called with that lock held: the mutex is
// not recursive.
bool IsOpen() {
  std::lock_guard<std::mutex> g(C().lock);
  return C().open;
}

constexpr DWORD kClipboardNotOpen = 1418;

}  // namespace

HGLOBAL GlobalAlloc(UINT, std::size_t bytes) {
  auto block = std::make_unique<std::vector<char>>(bytes, '\0');
  HGLOBAL h = reinterpret_cast<HGLOBAL>(block.get());
  std::lock_guard<std::mutex> g(B().lock);
  B().blocks[h] = std::move(block);
  return h;
}

void* GlobalLock(HGLOBAL block) {
  std::lock_guard<std::mutex> g(B().lock);
  auto it = B().blocks.find(block);
  if (it == B().blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Stays valid after the lock is released, because nothing here resizes a block; GlobalFree ends
  // it.
  return it->second->data();
}

BOOL GlobalUnlock(HGLOBAL block) {
  std::lock_guard<std::mutex> g(B().lock);
  if (!B().blocks.count(block)) SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;  // no lock count is kept: the block stays where it is
}

std::size_t GlobalSize(HGLOBAL block) {
  std::lock_guard<std::mutex> g(B().lock);
  auto it = B().blocks.find(block);
  return it == B().blocks.end() ? 0 : it->second->size();
}

// Null means success; getting the handle back means it was unknown.
HGLOBAL GlobalFree(HGLOBAL block) {
  std::lock_guard<std::mutex> g(B().lock);
  if (B().blocks.erase(block) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  return nullptr;
}

namespace windows {

BOOL OpenClipboard(HWND) {
  std::lock_guard<std::mutex> g(C().lock);
  if (C().open) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  C().open = true;
  return TRUE;
}

BOOL CloseClipboard() {
  std::vector<HGLOBAL> owned;
  {
    std::lock_guard<std::mutex> g(C().lock);
    if (!C().open) {
      SetLastError(kClipboardNotOpen);
      return FALSE;
    }
    C().open = false;
    owned.swap(C().owned);
  }
  // Freed after the clipboard's lock is released, so the two locks are never held together. A
  // block listed twice is freed once, and the second call finds nothing.
  for (HGLOBAL h : owned) GlobalFree(h);
  return TRUE;
}

BOOL EmptyClipboard() {
  if (!IsOpen()) {
    SetLastError(kClipboardNotOpen);
    return FALSE;
  }
  std::error_code ec;
  std::filesystem::remove(ClipboardFile(), ec);
  return TRUE;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL block) {
  if (!IsOpen()) {
    SetLastError(kClipboardNotOpen);
    return nullptr;
  }
  if (format != CF_TEXT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string text;
  {
    std::lock_guard<std::mutex> g(B().lock);
    auto it = B().blocks.find(block);
    if (it == B().blocks.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    const auto& bytes = *it->second;
    // Stops at the first NUL or at the block's end: a 10-byte block holding "abc" and NULs gives 3
    // bytes.
    text.assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
  }
  // Written beside and moved over, so another process never reads half.
  std::filesystem::path file = ClipboardFile(), part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      SetLastError(ERROR_WRITE_FAULT);
      return nullptr;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) {
    SetLastError(ERROR_WRITE_FAULT);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(C().lock);
  // Ownership passes only here; after any failure above, the block is still the caller's to free.
  C().owned.push_back(block);
  return block;
}

HGLOBAL GetClipboardData(UINT format) {
  if (!IsOpen()) {
    SetLastError(kClipboardNotOpen);
    return nullptr;
  }
  std::ifstream in(ClipboardFile(), std::ios::binary);
  // Another format or no file gives null without setting the last error.
  if (format != CF_TEXT || !in) return nullptr;
  std::ostringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // One byte more for the NUL: 3 bytes of text make a 4-byte block.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(h), text.c_str(), text.size() + 1);
  std::lock_guard<std::mutex> g(C().lock);
  C().owned.push_back(h);
  return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  std::error_code ec;
  // Works without opening the clipboard; a file check that fails counts as not available.
  return format == CF_TEXT && std::filesystem::exists(ClipboardFile(), ec);
}

}  // namespace windows
}  // namespace qk
