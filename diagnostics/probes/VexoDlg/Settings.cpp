/*
 * Loads and stores the font, colours and flags kept under one registry key. A missing key or value
 * leaves the member at its default. Display changes gather bits in dirty and Write stores only the
 * values whose bits are set, while the state flags have a single mark and zezi is read but not
 * written.
 */
#include "diagnostics/probes/VexoDlg/Settings.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "foundation/QKRegKey.h"

namespace vexo {

using namespace qk::foundation;

namespace {

constexpr char kKey[] = "Utilities\\VexoDlg";
// Stored colours are taken only when they are table entries; this one is none.
constexpr DWORD kColorSentinel = 0x50505;
// A stored 0xFFFFFFFF is therefore treated like a missing value.
constexpr DWORD kAbsent = 0xFFFFFFFF;

QKRegKey ReadKey() { return QKRegKey(kKey, QK_COMPONENTS_KEY, QK_REG_READ); }

}  // namespace

bool IsTableColor(COLORREF color) {
  return std::find(kColorTable.begin(), kColorTable.end(), color) != kColorTable.end();
}

void DisplaySettings::Read() {
  QKRegKey key = ReadKey();
  if (!key.IsOpen()) return;
  // The longest face taken has 31 characters, since 32 has to include the terminator.
  if (const char* stored = key.GetString("Font", nullptr); stored && std::strlen(stored) < kMaxFaceLength)
    face = stored;
  if (DWORD v = key.GetDword("Height", kAbsent); v != kAbsent) height = v;
  if (DWORD v = key.GetDword("Bold", kAbsent); v != kAbsent) bold = v != 0;
  if (DWORD v = key.GetDword("Italic", kAbsent); v != kAbsent) italic = v != 0;
  // A missing value yields the sentinel, which fails the table test just as a foreign colour does.
  if (DWORD v = key.GetDword("Output", kColorSentinel); IsTableColor(v)) output = v;
  if (DWORD v = key.GetDword("Command", kColorSentinel); IsTableColor(v)) command = v;
}

void DisplaySettings::Write() const {
  if (dirty == 0) return;
  QKRegKey key(kKey, QK_COMPONENTS_KEY, QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
  if (!key.IsOpen()) return;
  if (dirty & kDirtyFont) key.SetString("Font", face.c_str());
  if (dirty & kDirtyHeight) key.SetDword("Height", height);
  if (dirty & kDirtyBold) key.SetDword("Bold", bold ? 1 : 0);
  if (dirty & kDirtyItalic) key.SetDword("Italic", italic ? 1 : 0);
  if (dirty & kDirtyOutput) key.SetDword("Output", output);
  if (dirty & kDirtyCommand) key.SetDword("Command", command);
}

void DisplaySettings::AdoptFont(const std::string& chosenFace, DWORD points, LONG weight, bool chosenItalic) {
  // Every comparison comes before the assignments below, which overwrite the old values. Case is
  // ignored, so "courier new" does not count as a change from "Courier New".
  if (::strcasecmp(chosenFace.c_str(), face.c_str()) != 0) dirty |= kDirtyFont;
  if (points != height) dirty |= kDirtyHeight;
  if (chosenItalic != italic) dirty |= kDirtyItalic;
  bool chosenBold = weight > 400;
  if (chosenBold != bold) dirty |= kDirtyBold;
  face = chosenFace.substr(0, kMaxFaceLength - 1);
  height = points;
  italic = chosenItalic;
  bold = chosenBold;
}

void StateSettings::Read() {
  QKRegKey key = ReadKey();
  if (!key.IsOpen()) return;
  // Only the lowest bit counts: 3 turns the mode on, 2 does not.
  zezi = (key.GetDword("Zezi", 0) & 1) != 0;
  pathWithOpen = key.GetDword("PathWithOpen", 0) != 0;
}

void StateSettings::Write() const {
  if (!pathWithOpenChanged) return;
  QKRegKey key(kKey, QK_COMPONENTS_KEY, QK_REG_WRITE | QK_REG_OPEN | QK_REG_CREATE);
  if (key.IsOpen()) key.SetDword("PathWithOpen", pathWithOpen ? 1 : 0);
}

}  // namespace vexo
