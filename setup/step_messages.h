// The step messages of setup's main window, and the pages' own.
#pragma once
#include "platform/windows/window.h"

namespace setup {

using qk::UINT;
// All messages are offsets from WM_USER, where a program's own messages begin, and no offset may
// be given twice. The offsets 0x0E to 0x10 and 0x19 to 0x1C are not used here.
constexpr UINT kUser = qk::windows::WM_USER;

// Where a step has both a DO and a DONE message, DONE is the DO value plus one: 0x01 and 0x02 for
// the welcome page.
inline constexpr UINT WM_DO_WELCOME = kUser + 0x01;
inline constexpr UINT WM_WELCOME_DONE = kUser + 0x02;
inline constexpr UINT WM_DO_CHOOSETYPE = kUser + 0x03;
inline constexpr UINT WM_CHOOSETYPE_DONE = kUser + 0x04;
inline constexpr UINT WM_DO_CUSTOM = kUser + 0x05;
inline constexpr UINT WM_CUSTOM_DONE = kUser + 0x06;
inline constexpr UINT WM_DO_TYPICAL = kUser + 0x07;
inline constexpr UINT WM_TYPICAL_DONE = kUser + 0x08;
// No DONE message stands beside this one, so the next offset already belongs to the
// reinstallation.
inline constexpr UINT WM_DO_INSTALL = kUser + 0x09;
inline constexpr UINT WM_DO_REINSTALL = kUser + 0x0A;
inline constexpr UINT WM_REINSTALL_DONE = kUser + 0x0B;
inline constexpr UINT WM_DO_UPGRADE = kUser + 0x0C;
inline constexpr UINT WM_UPGRADE_DONE = kUser + 0x0D;
inline constexpr UINT WM_DO_CHOOSENAME = kUser + 0x11;
inline constexpr UINT WM_CHOOSENAME_DONE = kUser + 0x12;
inline constexpr UINT WM_SET_BUSY = kUser + 0x13;
inline constexpr UINT WM_DO_PREINSTALL = kUser + 0x14;
inline constexpr UINT WM_PREINSTALL_DONE = kUser + 0x15;
inline constexpr UINT WM_DO_NAMEORG = kUser + 0x16;
inline constexpr UINT WM_NAMEORG_DONE = kUser + 0x17;
// A further DONE without a DO of its own.
inline constexpr UINT WM_CONFIRM_NAMEORG_DONE = kUser + 0x18;
inline constexpr UINT WM_DO_AGREEMENT = kUser + 0x1D;
inline constexpr UINT WM_AGREEMENT_DONE = kUser + 0x1E;
inline constexpr UINT WM_EXIT_SETUP = kUser + 0x1F;
inline constexpr UINT WM_DO_RESTART = kUser + 0x20;
inline constexpr UINT WM_RESTART_DONE = kUser + 0x21;
inline constexpr UINT WM_DO_CHANGEFOLDER = kUser + 0x22;
inline constexpr UINT WM_MSGDLG_DONE = kUser + 0x23;

}  // namespace setup
