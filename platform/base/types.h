// Fixed-width names the system's records and calls are written in. A DWORD is
// 32 bits everywhere, as on the platform the suite was made for.
#pragma once
#include <cstdint>

namespace qk {
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = int;
using HRESULT = std::int32_t;
using WCHAR = char16_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
using UINT = std::uint32_t;
// A module: a loaded program image or a library loaded as a data file.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
}  // namespace qk
