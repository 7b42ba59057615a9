// Image lists: numbered images of one size (16 x 16 for a list view's
// small icons), made from icons; headless, each image is the icon it came
// from. A list view keeps one per kind (LVM_SETIMAGELIST, LVSIL_...).
#pragma once
#include <cstdint>

#include "platform/base/types.h"

namespace qk {

struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;

enum : UINT { ILC_MASK = 0x1, ILC_COLOR = 0x0, ILC_COLOR4 = 0x4, ILC_COLOR8 = 0x8 };
enum : std::uintptr_t { LVSIL_NORMAL = 0, LVSIL_SMALL = 1, LVSIL_STATE = 2 };
enum : UINT { LVM_GETIMAGELIST = 0x1002 };

// Null (87) for a size that is not positive.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// The new image's index, -1 for a list or icon that is none. index -1
// adds; else it replaces that image.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, const void* icon);
inline int ImageList_AddIcon(HIMAGELIST list, const void* icon) { return ImageList_ReplaceIcon(list, -1, icon); }
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// The icon an image came from, or null.
const void* ImageList_IconOf(HIMAGELIST list, int index);

}  // namespace qk
