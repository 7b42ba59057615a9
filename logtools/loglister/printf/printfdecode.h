// The body of a printf-style trace record: the logger stores the format as
// a narrow string item and each argument as a typed item or a plain number;
// the lister formats it here, the product's own id conversions included.
#pragma once
#include <cstddef>
#include <cstdint>

#include "logtools/common/tlv.h"

namespace qk::printfdecode {

using logtools::TlvBuffer;

// The longest format read (with its terminator) and the longest precision.
inline constexpr std::size_t kMaxFormat = 200;
inline constexpr int kMaxPrecision = 100;
// Room of one product value's text (FormatProductValue).
inline constexpr std::size_t kProductValueRoom = 104;

// Formats the rest of the record at out, using at most room bytes with the
// terminator (always written when room >= 1). Returns 0, QKSTATUS_WRONG_TAG
// when no narrow string item is next, the failure of reading the format
// (QKSTATUS_VALUE_TOO_BIG for 200 characters or more), or
// QKSTATUS_FORMATTED_TOO_BIG when the text was cut to the room.
std::uint32_t UnpackPrintf(TlvBuffer& record, char* out, std::size_t room);

// The same, in the shape of LogLister's printf body hook.
std::uint32_t FormatPrintfBody(TlvBuffer& record, char* out, std::size_t room);

// After a "%...D": reads the value for the letter at *letter (A, C, G, P,
// S, N) and writes its text, cut to room; 1 when the letter is one of them,
// else 0 with nothing read or written.
int FormatProductValue(TlvBuffer& record, const char* letter, char* out, std::size_t room = kProductValueRoom);

// Digits of the unsigned value high:low in base 8, 10 or 16 (lower case),
// at least precision digits (at most kMaxPrecision) and at least one.
// out holds kMaxPrecision + 1 characters; returns the terminator's position.
char* FormatNumber(char* out, std::uint32_t low, std::uint32_t high, unsigned base, int precision);

// a-z to A-Z in a terminated text.
void UpperCase(char* text);

}  // namespace qk::printfdecode
