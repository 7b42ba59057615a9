/*
 * Holds the out-of-line half of operand reading and bounded text output. Reads advance the cursor
 * and set the stop flag when bytes run short; writes advance pos and keep a terminator there. Once
 * a piece is cut, pos rests on the last byte, so later pieces add nothing and callers need no
 * checks in between.
 */
#include "logtools/loglister/ringtrace/rtio.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "logtools/common/ids.h"

namespace qk::ringtrace {

RtReader& RtReadBytes(RtReader& r, std::uint8_t* out, std::size_t count) {
  std::size_t have = r.Remaining() < count ? r.Remaining() : count;
  if (have > 0) std::memcpy(out, r.cursor, have);
  r.cursor += have;
  // With 3 bytes left of 16, three are copied and thirteen zeroed. An exact fit leaves stop clear.
  if (have < count) {
    std::memset(out + have, 0, count - have);
    r.stop = true;
  }
  return r;
}

RtReader& RtSkipBytes(RtReader& r, std::size_t count) {
  std::size_t have = r.Remaining() < count ? r.Remaining() : count;
  r.cursor += have;
  if (have < count) r.stop = true;
  return r;
}

// The piece that does not fit: as much as the room takes.
void RtPutCut(RtOut& out, std::string_view text) {
  const std::size_t room = out.Room();
  if (room == 0) return;
  // Needs text of at least room - 1 bytes, which RtPut ensures by coming here only when the text
  // does not fit.
  std::memcpy(out.pos, text.data(), room - 1);
  out.pos = out.end - 1;
  *out.pos = 0;
}

void RtPrintf(RtOut& out, const char* format, ...) {
  std::size_t room = out.Room();
  if (room == 0) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out.pos, room, format, args);
  va_end(args);
  if (n < 0) {
    *out.pos = 0;
    return;
  }
  if (static_cast<std::size_t>(n) < room) {
    out.pos += n;
  } else {
    // vsnprintf has already put the terminator on this byte.
    out.pos = out.end - 1;
  }
}

void RtPutHex(RtOut& out, std::uint32_t value) {
  if (value < 16 && out.end - out.pos > 1) {  // most counts, flags and sizes
    *out.pos++ = "0123456789abcdef"[value];
    *out.pos = 0;
    return;
  }
  // Significant bits rounded up to whole digits: 0x1000 has 19 leading zeros, so 16 / 4 = 4. Zero
  // is kept from __builtin_clz, which is undefined for it.
  const int n = value == 0 ? 1 : (35 - __builtin_clz(value)) / 4;
  // The digits are the last n of the eight, shifted to the front of the word.
  const std::uint64_t digits = logtools::HexDigitWord(value) >> (8 * (8 - n));
  if (out.end - out.pos > 8) {  // the whole word fits beside the terminator
    std::memcpy(out.pos, &digits, 8);
    out.pos += n;
    *out.pos = 0;
    return;
  }
  char text[8];
  std::memcpy(text, &digits, 8);
  RtPut(out, std::string_view(text, static_cast<std::size_t>(n)));
}

void RtPutAltHex(RtOut& out, std::uint32_t value) {
  if (value != 0) RtPut(out, "0x");
  RtPutHex(out, value);
}

void RtPutUnsigned(RtOut& out, std::uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[9 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  RtPut(out, std::string_view(digits + 10 - n, static_cast<std::size_t>(n)));
}

void RtPutDec(RtOut& out, std::int32_t value) {
  char digits[11];
  int n = 0;
  // Unsigned negation also holds for the smallest value, giving 2147483648.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[10 - n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[10 - n++] = '-';
  RtPut(out, std::string_view(digits + 11 - n, static_cast<std::size_t>(n)));
}

}  // namespace qk::ringtrace
