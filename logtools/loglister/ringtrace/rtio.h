// Operand input and bounded line output of one RingTrace record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The reads run for every operand of every record, so they are inline; a
// wide read with all its bytes there is one load, else byte by byte.
inline RtReader& RtReadByte(RtReader& r, std::uint8_t& out) {
  out = 0;
  if (r.stop) return r;
  if (r.cursor >= r.end) {
    r.stop = true;
    return r;
  }
  out = *r.cursor++;
  return r;
}

namespace rtio_detail {
template <typename T>
inline RtReader& ReadLittleEndian(RtReader& r, T& out) {
  if (!r.stop && static_cast<std::size_t>(r.end - r.cursor) >= sizeof(T)) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(r.cursor[i]) << (8 * i));
    r.cursor += sizeof(T);
    out = v;
    return r;
  }
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    std::uint8_t b;
    RtReadByte(r, b);
    v |= static_cast<T>(static_cast<T>(b) << (8 * i));
  }
  out = v;
  return r;
}
}  // namespace rtio_detail

inline RtReader& RtReadU16(RtReader& r, std::uint16_t& out) { return rtio_detail::ReadLittleEndian(r, out); }
inline RtReader& RtReadU32(RtReader& r, std::uint32_t& out) { return rtio_detail::ReadLittleEndian(r, out); }
inline RtReader& RtReadU64(RtReader& r, std::uint64_t& out) { return rtio_detail::ReadLittleEndian(r, out); }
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

// Pieces are short and many, so they are inline: a literal's length is
// then known when compiling and its copy is a few moves; a table's name
// costs one length count and one copy.
void RtPutCut(RtOut& out, std::string_view text);

inline void RtPut(RtOut& out, std::string_view text) {
  if (out.end - out.pos > static_cast<std::ptrdiff_t>(text.size())) {
    std::memcpy(out.pos, text.data(), text.size());
    out.pos += text.size();
    *out.pos = 0;
    return;
  }
  RtPutCut(out, text);
}

inline void RtPut(RtOut& out, const char* text) { RtPut(out, std::string_view(text)); }

inline void RtPutChar(RtOut& out, char c) {
  if (out.end - out.pos >= 2) {
    *out.pos++ = c;
    *out.pos = 0;
  } else if (out.pos < out.end) {
    *out.pos = 0;  // no room beside the terminator: cut here
  }
}

void RtPrintf(RtOut& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "%x", "%#x", "%d" and "%u" without the cost of a format.
void RtPutHex(RtOut& out, std::uint32_t value);
void RtPutAltHex(RtOut& out, std::uint32_t value);
void RtPutDec(RtOut& out, std::int32_t value);
void RtPutUnsigned(RtOut& out, std::uint32_t value);

// A text buffer of fixed size with its own bounded output.
template <std::size_t N>
struct RtTextBuffer {
  char text[N];
  RtOut out;
  RtTextBuffer() : out(text, text + N) {}
  const char* c_str() const { return text; }
};

}  // namespace qk::ringtrace
