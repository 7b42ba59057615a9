// Operand input and bounded line output of one RingTrace record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qk::ringtrace {

// Reads operands; once the input is exhausted every read yields zeros and
// the stop flag stays set.
struct RtReader {
  const std::uint8_t* data = nullptr;
  const std::uint8_t* end = nullptr;
  const std::uint8_t* cursor = nullptr;
  bool stop = false;

  RtReader() = default;
  RtReader(const std::uint8_t* bytes, std::size_t count)
      : data(bytes), end(bytes + count), cursor(bytes) {}

  std::size_t Remaining() const { return stop ? 0 : static_cast<std::size_t>(end - cursor); }
  // True when nothing is left to read; counted loops end here.
  bool Exhausted() const { return stop || cursor >= end; }
};

RtReader& RtReadByte(RtReader& r, std::uint8_t& out);
RtReader& RtReadU16(RtReader& r, std::uint16_t& out);
RtReader& RtReadU32(RtReader& r, std::uint32_t& out);
RtReader& RtReadU64(RtReader& r, std::uint64_t& out);
// count bytes as they stand; missing bytes read as zeros.
RtReader& RtReadBytes(RtReader& r, std::uint8_t* out, std::size_t count);
// Drops count bytes as so many reads would.
RtReader& RtSkipBytes(RtReader& r, std::size_t count);

// Bounded text output: a piece that does not fit is cut at the last byte,
// which holds the terminator, and later pieces add nothing.
struct RtOut {
  char* pos = nullptr;
  char* end = nullptr;

  RtOut() = default;
  RtOut(char* begin, char* stop) : pos(begin), end(stop) {
    if (pos < end) *pos = 0;
  }
  std::size_t Room() const { return pos < end ? static_cast<std::size_t>(end - pos) : 0; }
};

void RtPut(RtOut& out, std::string_view text);
void RtPutChar(RtOut& out, char c);
void RtPrintf(RtOut& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "%x" and "%d" without the cost of a format.
void RtPutHex(RtOut& out, std::uint32_t value);
void RtPutDec(RtOut& out, std::int32_t value);

// A text buffer of fixed size with its own bounded output.
template <std::size_t N>
struct RtTextBuffer {
  char text[N];
  RtOut out;
  RtTextBuffer() : out(text, text + N) {}
  const char* c_str() const { return text; }
};

}  // namespace qk::ringtrace
