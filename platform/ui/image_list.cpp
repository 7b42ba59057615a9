/*
 * Keeps the image lists in one locked map, keyed by the handles given out. ImageList_Create
 * registers a list and ImageList_Destroy erases it. The calls that work on a list's contents go
 * through With, which looks the handle up before touching the list, so a handle not in the map
 * fails instead of being dereferenced.
 */
#include "platform/ui/image_list.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/resources.h"

namespace qk {
namespace {

struct ImageList {
  int cx = 0, cy = 0;
  // Borrowed pointers: destroying the list frees this vector, not the icons.
  std::vector<const void*> icons;
};

struct Lists {
  std::mutex lock;
  std::map<HIMAGELIST, std::unique_ptr<ImageList>> live;
};

Lists& L() {
  static Lists* l = new Lists;  // lives as long as the process
  return *l;
}

// Runs f on the list under the lock; false when there is no such list.
template <class F>
bool With(HIMAGELIST list, F&& f) {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  auto it = l.live.find(list);
  if (it == l.live.end()) return false;
  // f runs with the lock held and must not call back into these functions, since std::mutex is not
  // recursive.
  f(*it->second);
  return true;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int initial, int) {
  if (cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto made = std::make_unique<ImageList>();
  made->cx = cx, made->cy = cy;
  if (initial > 0) made->icons.reserve(static_cast<size_t>(initial));
  // The handle is the list's own address, taken before the move; the unique_ptr keeps it fixed
  // while the map changes.
  auto handle = reinterpret_cast<HIMAGELIST>(made.get());
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  l.live[handle] = std::move(made);
  return handle;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  auto& l = L();
  std::lock_guard<std::mutex> g(l.lock);
  return l.live.erase(list) ? 1 : 0;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, const void* icon) {
  if (!ui::ImageOf(icon)) return -1;
  int at = -1;
  With(list, [&](ImageList& images) {
    // With three images, -1 appends and returns 3, 1 replaces and returns 1, and 3 changes nothing
    // and returns -1.
    if (index == -1) {
      images.icons.push_back(icon);
      at = static_cast<int>(images.icons.size()) - 1;
    } else if (index >= 0 && index < static_cast<int>(images.icons.size())) {
      images.icons[static_cast<size_t>(index)] = icon;
      at = index;
    }
  });
  return at;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  // An unknown list counts 0, just like an empty one.
  int n = 0;
  With(list, [&](ImageList& images) { n = static_cast<int>(images.icons.size()); });
  return n;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  return With(list, [&](ImageList& images) {
           if (cx) *cx = images.cx;
           if (cy) *cy = images.cy;
         })
             ? 1
             : 0;
}

const void* ImageList_IconOf(HIMAGELIST list, int index) {
  const void* icon = nullptr;
  With(list, [&](ImageList& images) {
    if (index >= 0 && index < static_cast<int>(images.icons.size())) icon = images.icons[static_cast<size_t>(index)];
  });
  return icon;
}

}  // namespace qk
