/*
 * Keeps the dialogs, menus and images of each module in one process-wide store and answers the
 * Windows-style calls that load them. Registration files a parsed script under its module; string
 * tables go to a separate registry. Lookups walk a module search order and take the first match.
 * Dialogs and menus leave as copies, while images are handed out as entry addresses that serve as
 * handles and can be turned back into image data. One mutex guards the store, and it is not
 * recursive, so the helpers that expect it held must not take it again.
 */
#include "platform/ui/resources.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/base/error.h"
#include "platform/process/module.h"
#include "platform/ui/module_state.h"
#include "platform/ui/strings.h"

namespace qk {
namespace ui {

namespace {

// The image key pairs the id with a bitmap flag, so icon 1 and bitmap 1 can exist side by side in
// one module.
struct ModuleResources {
  std::map<int, DialogTemplate> dialogs;
  std::map<int, MenuTemplate> menus;
  // Stable addresses: a loaded image's handle is its entry's address.
  std::map<std::pair<int, bool>, std::unique_ptr<ImageTemplate>> images;
};

// The icons sit in a deque because their addresses are handed out as handles, and push_back on a
// deque leaves existing elements where they are.
struct Store {
  std::mutex lock;
  std::map<HMODULE, ModuleResources> modules;  // null: the program
  std::deque<ImageTemplate> systemIcons;
};

// Built on first use, so registrations that run during static initialization find it ready
// whatever the order of the source files. It is never destroyed, so lookups during exit still
// work.
Store& S() {
  static Store* s = [] {
    auto* store = new Store;  // lives as long as the process
    for (int id = 32512; id <= 32516; ++id) store->systemIcons.push_back(ImageTemplate{id, false, 32, 32});
    return store;
  }();
  return *s;
}

// Folds the program's own handle and null into one key, so resources registered under either are
// found through both.
HMODULE Key(HMODULE module) { return process::IsProgramModule(module) ? nullptr : module; }

// Under the lock: the first module along the search order that has it.
template <class Pick>
auto Search(HMODULE instance, Pick pick) -> decltype(pick(std::declval<ModuleResources&>())) {
  auto& s = S();
  for (HMODULE m : ResourceSearchOrder(instance)) {
    auto it = s.modules.find(Key(m));
    if (it == s.modules.end()) continue;
    // Works for optionals and pointers alike: an empty result moves on to the next module, and the
    // final {} becomes nullopt or null.
    if (auto found = pick(it->second)) return found;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return {};
}

}  // namespace

// Registering an id again in the same module replaces the earlier entry. The strings are handed
// over before the lock is taken, so the two registries are never locked together here.
void RegisterResources(const ResourceScript& script, HMODULE module) {
  std::vector<ResourceString> strings;
  for (const auto& [id, text] : script.strings) strings.push_back(ResourceString{id, text});
  RegisterStringTable(strings, module);
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  auto& m = s.modules[Key(module)];
  for (const auto& d : script.dialogs) m.dialogs[d.id] = d;
  for (const auto& menu : script.menus) m.menus[menu.id] = menu;
  for (const auto& image : script.images) {
    // An existing image is overwritten in place rather than reallocated, so handles already given
    // out stay valid and show the new data.
    auto& slot = m.images[{image.id, image.bitmap}];
    if (slot)
      *slot = image;
    else
      slot = std::make_unique<ImageTemplate>(image);
  }
}

ResourceRegistration::ResourceRegistration(ResourceScript (*make)(), const char* libraryName) {
  RegisterResources(make(), libraryName ? process::RegisterModule(libraryName) : nullptr);
}

std::optional<DialogTemplate> FindDialogTemplate(HMODULE instance, int id) {
  std::lock_guard<std::mutex> g(S().lock);
  return Search(instance, [&](ModuleResources& m) -> std::optional<DialogTemplate> {
    auto it = m.dialogs.find(id);
    return it == m.dialogs.end() ? std::nullopt : std::optional<DialogTemplate>(it->second);
  });
}

std::optional<MenuTemplate> FindMenuTemplate(HMODULE instance, int id) {
  std::lock_guard<std::mutex> g(S().lock);
  return Search(instance, [&](ModuleResources& m) -> std::optional<MenuTemplate> {
    auto it = m.menus.find(id);
    return it == m.menus.end() ? std::nullopt : std::optional<MenuTemplate>(it->second);
  });
}

namespace {
// The caller must hold the store lock. The pointer returned is the entry itself, not a copy, and
// doubles as the image's handle.
const ImageTemplate* FindImageEntry(HMODULE instance, int id, bool bitmap) {
  return Search(instance, [&](ModuleResources& m) -> const ImageTemplate* {
    auto it = m.images.find({id, bitmap});
    return it == m.images.end() ? nullptr : it->second.get();
  });
}
}  // namespace

std::optional<ImageTemplate> FindImage(HMODULE instance, int id, bool bitmap) {
  std::lock_guard<std::mutex> g(S().lock);
  const ImageTemplate* image = FindImageEntry(instance, id, bitmap);
  return image ? std::optional<ImageTemplate>(*image) : std::nullopt;
}

// Only compares addresses and never dereferences the handle, so a stale or foreign pointer yields
// nothing. The cost is a scan over all registered images.
std::optional<ImageTemplate> ImageOf(const void* handle) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  for (const auto& icon : s.systemIcons)
    if (&icon == handle) return icon;
  for (const auto& [module, m] : s.modules)
    for (const auto& [key, image] : m.images)
      if (image.get() == handle) return *image;
  return std::nullopt;
}

}  // namespace ui

namespace {

std::optional<ui::DialogTemplate> TemplateByName(HINSTANCE instance, const char* name) {
  auto id = ResourceNumber(name);
  if (!id) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return std::nullopt;
  }
  return ui::FindDialogTemplate(instance, *id);
}

}  // namespace

// The template is a copy and the store lock is already released when the dialog starts, so its
// procedure can load resources itself. Failure to find the template gives -1, whereas
// CreateDialogParamA gives null.
INT_PTR DialogBoxParamA(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc, LPARAM initParam) {
  auto tpl = TemplateByName(instance, templateName);
  if (!tpl) return -1;
  return DialogBoxIndirectParamA(instance, *tpl, owner, std::move(proc), initParam);
}

HWND CreateDialogParamA(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc, LPARAM initParam) {
  auto tpl = TemplateByName(instance, templateName);
  if (!tpl) return nullptr;
  return CreateDialogIndirectParamA(instance, *tpl, owner, std::move(proc), initParam);
}

HICON LoadIconA(HINSTANCE instance, const char* name) {
  auto id = ResourceNumber(name);
  if (!id) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto& s = ui::S();
  std::lock_guard<std::mutex> g(s.lock);
  // Without an instance the built-in ids 32512 to 32516 win; other ids fall through to the
  // ordinary module search.
  if (!instance) {
    for (auto& icon : s.systemIcons)
      if (icon.id == *id) return reinterpret_cast<HICON>(&icon);
  }
  return reinterpret_cast<HICON>(const_cast<ui::ImageTemplate*>(ui::FindImageEntry(instance, *id, false)));
}

void* LoadImageA(HINSTANCE instance, const char* name, UINT type, int, int, UINT) {
  // Must come before the lock below, since LoadIconA takes the same mutex. The requested size and
  // flags are ignored for both image kinds.
  if (type == IMAGE_ICON) return LoadIconA(instance, name);
  auto id = ResourceNumber(name);
  if (type != IMAGE_BITMAP || !id) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto& s = ui::S();
  std::lock_guard<std::mutex> g(s.lock);
  return const_cast<ui::ImageTemplate*>(ui::FindImageEntry(instance, *id, true));
}

LONG GetDialogBaseUnits() { return ui::kDialogBaseUnitX | (ui::kDialogBaseUnitY << 16); }

BOOL MapDialogRect(HWND dialog, windows::RECT* rect) {
  if (!rect || !windows::IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Multiplying before dividing keeps the fraction: 3 units become 3 * kDialogBaseUnitX / 4, while
  // 3 / 4 first would give 0. Four horizontal or eight vertical units make exactly one base unit.
  rect->left = rect->left * ui::kDialogBaseUnitX / 4;
  rect->right = rect->right * ui::kDialogBaseUnitX / 4;
  rect->top = rect->top * ui::kDialogBaseUnitY / 8;
  rect->bottom = rect->bottom * ui::kDialogBaseUnitY / 8;
  return TRUE;
}

}  // namespace qk
