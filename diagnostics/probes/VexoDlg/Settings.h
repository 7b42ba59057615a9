// VexoDlg's settings under Components\Utilities\VexoDlg: read at start,
// written at exit only where they changed.
#pragma once
#include <array>
#include <string>

#include "platform/base/types.h"

namespace vexo {

using qk::DWORD;
using qk::LONG;
using COLORREF = DWORD;

// -1 stands for the system's window-text colour.
inline constexpr COLORREF kDefaultColor = 0xFFFFFFFF;
// "Default" first, then the sixteen colours, in the Colors dialog's order.
inline constexpr std::array<COLORREF, 17> kColorTable = {
    kDefaultColor, 0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
    0x808080,      0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
bool IsTableColor(COLORREF color);

// Dirty bits of the display settings.
enum : DWORD {
  kDirtyFont = 1,
  kDirtyHeight = 2,
  kDirtyBold = 4,
  kDirtyItalic = 8,
  kDirtyOutput = 0x10,
  kDirtyCommand = 0x20,
};

inline constexpr std::size_t kMaxFaceLength = 32;  // with its terminator

struct DisplaySettings {
  std::string face = "Courier New";
  DWORD height = 9;  // points
  bool bold = false;
  bool italic = false;
  COLORREF output = kDefaultColor;
  COLORREF command = 0x00FF0000;
  DWORD dirty = 0;

  void Read();
  void Write() const;
  // What the Font dialog chose: the changes set their dirty bits; a weight
  // above 400 is bold.
  void AdoptFont(const std::string& chosenFace, DWORD points, LONG weight, bool chosenItalic);
};

// The program's own flags of the same key.
struct StateSettings {
  bool zezi = false;
  bool pathWithOpen = false;
  bool pathWithOpenChanged = false;

  void Read();
  void Write() const;
};

}  // namespace vexo
