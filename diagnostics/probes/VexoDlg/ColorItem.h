// An item of the Colors dialog's owner-drawn lists: a swatch of its colour,
// or the word "Default" for the system's window-text colour.
#pragma once
#include "platform/ui/gdi.h"

namespace vexo {

void MeasureColorItem(qk::MEASUREITEMSTRUCT* item);
// The colour is the item's data.
void DrawColorItem(const qk::DRAWITEMSTRUCT& item);

}  // namespace vexo
