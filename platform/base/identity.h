// Who this member is to the programs: its computer name and its logon user,
// both from machine.ini, with the platform's buffer rules.
#pragma once
#include "platform/base/types.h"

namespace qk {

inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// The computer name. *size holds the buffer's size; on success the name's
// length (without the terminator). A buffer too small fails with 111 and
// *size set to the room needed (with the terminator).
BOOL GetComputerNameA(char* buffer, DWORD* size);

// The logon user. On success *size holds the length with the terminator.
// A buffer too small fails with 122 and the room needed in *size; with
// nobody logged on (an empty UserName= in machine.ini) it fails with 1245.
BOOL GetUserNameA(char* buffer, DWORD* size);

// The user's language id: machine.ini's [machine] UserLanguage, hexadecimal
// with or without 0x ("0411"); 0x0409 when it is not set or not a number.
WORD GetUserDefaultLangID();
// The system's language id, the same way from [machine] SystemLanguage.
WORD GetSystemDefaultLangID();

}  // namespace qk
