/*
 * Formats the body of a printf record. UnpackPrintf reads the format string, then walks it and
 * takes each argument from the record at the moment its conversion is met: a star width, a star
 * precision, then the value. Each conversion is built in a scratch buffer and goes out with its
 * padding through Sink, which cuts the text at the room. A failed read leaves the record's status
 * set, and that ends the walk before the next piece of the format.
 */
#include "logtools/loglister/printf/printfdecode.h"

#include <climits>
#include <cstring>

#include "logtools/common/ids.h"
#include "logtools/common/status.h"

namespace qk::printfdecode {

using namespace qk::logtools;

namespace {

// Longest string arguments: a 104-byte buffer of narrow characters or of
// 52 code units, with the terminator.
constexpr std::size_t kNarrowRoom = 104;
constexpr std::size_t kWideUnits = 52;
// Sign or "0x", 100 digits, terminator.
constexpr std::size_t kScratchRoom = 128;

const char kDigits[] = "0123456789abcdef";

// For numbers, Long reads four bytes just as Default does; the difference matters only to strings,
// where it selects the wide item.
enum class Size { Default, Short, Long, Int64 };

// Characters go out while the room lasts; once it is full the text is cut.
struct Sink {
  char* out;
  std::size_t room;
  std::size_t written = 0;
  // Set only when something was lost. A text that fills the room exactly, such as 8 characters in
  // a room of 9, leaves it false.
  bool full = false;

  void Put(char c) {
    if (written + 1 < room) {
      out[written++] = c;
    } else {
      full = true;
    }
  }
  // What still fits beside the terminator.
  std::size_t Fit() const { return room > written + 1 ? room - written - 1 : 0; }
  void Put(const char* s, std::size_t n) {
    // After a cut nothing more is taken, so a short later piece cannot slip in behind the missing
    // text.
    if (full || n == 0) return;
    const std::size_t fit = Fit();
    const std::size_t take = n <= fit ? n : fit;
    if (take != 0) std::memcpy(out + written, s, take);
    written += take;
    full = take < n;
  }
  // Padding stops as soon as the room is full, whatever the width asked.
  void Pad(char c, long long count) {
    if (full || count <= 0) return;
    const std::size_t fit = Fit();
    // Compares before narrowing, so a count larger than std::size_t can hold is still cut to what
    // fits.
    const std::size_t take = static_cast<unsigned long long>(count) <= fit ? static_cast<std::size_t>(count) : fit;
    if (take != 0) std::memset(out + written, c, take);
    written += take;
    full = take < static_cast<unsigned long long>(count);
  }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits of the format; a run too long for an int stays at INT_MAX.
int ReadDigits(const char*& f) {
  int n = 0;
  while (IsDigit(*f)) {
    const int d = *f++ - '0';
    // Tests before multiplying, so the int cannot overflow. 2147483647 is still read exactly; one
    // more digit keeps n at INT_MAX. With no digits the result is 0.
    n = n > (INT_MAX - d) / 10 ? INT_MAX : n * 10 + d;
  }
  return n;
}

// Reads 2, 8 or, for the other sizes, 4 bytes and extends the sign: the bytes FF FF read as Short
// give -1.
std::int64_t ReadSigned(TlvBuffer& record, Size size) {
  switch (size) {
    case Size::Short: {
      std::int16_t v = 0;
      record >> v;
      return v;
    }
    case Size::Int64: {
      std::int64_t v = 0;
      record >> v;
      return v;
    }
    default: {
      std::int32_t v = 0;
      record >> v;
      return v;
    }
  }
}

// The same widths, extended with zeros, so FF FF read as Short gives 65535.
std::uint64_t ReadUnsigned(TlvBuffer& record, Size size) {
  switch (size) {
    case Size::Short: {
      std::uint16_t v = 0;
      record >> v;
      return v;
    }
    case Size::Int64: {
      std::uint64_t v = 0;
      record >> v;
      return v;
    }
    default: {
      std::uint32_t v = 0;
      record >> v;
      return v;
    }
  }
}

char* Number(char* out, std::uint64_t v, unsigned base, int precision) {
  return FormatNumber(out, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32), base, precision);
}

// Copies text into the scratch, stopping at a zero character.
std::size_t CopyText(char* scratch, const char* text, std::size_t max) {
  // The scratch needs max + 1 bytes, because the terminator follows up to max characters.
  const std::size_t n = ::strnlen(text, max);
  std::memcpy(scratch, text, n);
  scratch[n] = 0;
  return n;
}

// A string argument: narrow from a 0x203 item, wide (each code unit's low
// byte) from a 0x206 item. A failed read leaves the record's status set.
std::size_t StringArgument(TlvBuffer& record, bool wide, char* scratch) {
  if (wide) {
    char16_t units[kWideUnits];
    if (record.GetWideString(units, sizeof units) != 0) return CopyText(scratch, "BAD '%S' CONVERSION", 103);
    std::size_t n = 0;
    // A zero low byte ends the copy even in the middle of the string, since it would end the text
    // in scratch anyway. At most 51 units are taken.
    while (n + 1 < kWideUnits && units[n] != 0 && (units[n] & 0xFF) != 0) {
      scratch[n] = static_cast<char>(units[n] & 0xFF);
      ++n;
    }
    scratch[n] = 0;
    return n;
  }
  char text[kNarrowRoom];
  if (record.GetString(text, sizeof text) != 0) return CopyText(scratch, "BAD '%s' CONVERSION", 103);
  return CopyText(scratch, text, kNarrowRoom - 1);
}

}  // namespace

char* FormatNumber(char* out, std::uint32_t low, std::uint32_t high, unsigned base, int precision) {
  // Any base other than 8 and 16 falls back to 10.
  if (base != 8 && base != 16) base = 10;
  if (precision > kMaxPrecision) precision = kMaxPrecision;
  // Digits come out lowest first and are reversed at the end. The longest case, a 64-bit value in
  // octal, has 22. For 255 in base 8 with precision 5, the three digits 377 get two zeros in
  // front: 00377.
  char reversed[64];
  int n = 0;
  if (high != 0) {
    std::uint64_t v = std::uint64_t(high) << 32 | low;
    while (v != 0) {
      reversed[n++] = kDigits[v % base];
      v /= base;
    }
  } else {
    std::uint32_t v = low;
    while (v != 0) {
      reversed[n++] = kDigits[v % base];
      v /= base;
    }
  }
  // The loops give no digit for the value 0, so one is added here, even with precision 0.
  if (n == 0) reversed[n++] = '0';
  for (int i = n; i < precision; ++i) *out++ = '0';
  while (n > 0) *out++ = reversed[--n];
  *out = 0;
  return out;
}

void UpperCase(char* text) {
  for (; *text != 0; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

int FormatProductValue(TlvBuffer& record, const char* letter, char* out, std::size_t room) {
  char text[64];
  switch (*letter) {
    case 'A': {
      QKaddr v;
      record >> v;
      std::strcpy(text, QKaddrText(v).Text());
      break;
    }
    case 'C': {
      Qkid v;
      record >> v;
      std::strcpy(text, QkidText(v).Text());
      break;
    }
    case 'G':
    case 'P':
    case 'S': {
      // The letter fixes the item type that must come next. Another type fails the read, sets the
      // record's status and shows as zeros.
      const std::uint16_t type = *letter == 'G' ? TLV_ITEM_ID80_G : *letter == 'P' ? TLV_ITEM_ID80_P : TLV_ITEM_ID80_S;
      Id80 v;
      record.GetId80(v, type);
      std::strcpy(text, Id80Text(v).Text());
      break;
    }
    case 'N': {
      ScopedQkid v;
      record >> v;
      std::strcpy(text, ScopedQkidText(v).Text());
      break;
    }
    default:
      return 0;
  }
  // With a room of 0 the value has still been read, so the record moves on and 1 is returned.
  if (room != 0) CopyText(out, text, room - 1);
  return 1;
}

std::uint32_t UnpackPrintf(TlvBuffer& record, char* out, std::size_t room) {
  // Terminated before the first return, so a caller finds an empty text when the format cannot be
  // read.
  if (room >= 1) out[0] = 0;
  std::size_t formatSize = 0;
  if (!record.PeekStringSize(&formatSize)) return QKSTATUS_WRONG_TAG;
  char format[kMaxFormat];
  if (std::uint32_t rc = record.GetString(format, sizeof format)) return rc;

  Sink sink{out, room};
  const char* f = format;
  // Once the room is full the result is settled and the rest is not walked.
  while (*f != 0 && !sink.full) {
    // A read past the end stops the walk; the conversion that met it has
    // been written with zeros for the missing bytes.
    if (record.Status() != 0) break;
    if (*f != '%') {  // the text up to the next conversion in one piece
      const char* text = f;
      // Stops at the terminator when no further % follows, so the last literal needs no special
      // case.
      f = ::strchrnul(f, '%');
      sink.Put(text, static_cast<std::size_t>(f - text));
      continue;
    }
    ++f;

    bool left = false, plus = false, blank = false, alternate = false;
    for (;; ++f) {
      if (*f == '-') left = true;
      else if (*f == '+') plus = true;
      else if (*f == ' ') blank = true;
      else if (*f == '#') alternate = true;
      else break;
    }
    char pad = ' ';
    // Looked for only after the other flags. In "%0-5d" the minus is then taken as an unknown
    // conversion, and "5d" is shown as text.
    if (*f == '0') {
      pad = '0';
      ++f;
    }
    long long width = 0;
    if (*f == '*') {
      std::int32_t w = 0;
      record >> w;
      // A negative width from the record stays negative and pads nothing; it does not switch to
      // left alignment as it does in C.
      width = w;
      ++f;
    } else {
      width = ReadDigits(f);
    }
    bool precisionGiven = false;
    int precision = 0;
    if (*f == '.') {
      ++f;
      precisionGiven = true;
      if (*f == '*') {
        std::int32_t p = 0;
        record >> p;
        ++f;
        // A negative precision counts as none, as in C.
        if (p < 0) precisionGiven = false;
        else precision = p;
      } else {
        precision = ReadDigits(f);
      }
      // Keeps a number inside scratch: two prefix characters, 100 digits and the terminator make
      // 103 of its 128 bytes.
      if (precision > kMaxPrecision) precision = kMaxPrecision;
    }
    Size size = Size::Default;
    for (;;) {
      if (*f == 'h') {
        size = Size::Short;
        ++f;
      } else if (*f == 'l' || *f == 'L') {
        size = Size::Long;
        ++f;
      } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
        size = Size::Int64;
        f += 3;
      } else {
        break;
      }
    }
    if (*f == 0) break;
    const char conversion = *f++;

    char scratch[kScratchRoom];
    scratch[0] = 0;
    std::size_t length = 0;
    // Counts the sign or "0x" at the start of scratch, so that zero padding can go between it and
    // the digits.
    std::size_t prefix = 0;
    const int digits = precisionGiven ? precision : 0;
    switch (conversion) {
      case 'd':
      case 'i': {
        const std::int64_t v = ReadSigned(record, size);
        std::uint64_t magnitude = static_cast<std::uint64_t>(v);
        if (v < 0) {
          scratch[prefix++] = '-';
          // Unsigned negation also gives the right magnitude for the lowest 64-bit value.
          magnitude = 0 - magnitude;
        } else if (plus) {
          scratch[prefix++] = '+';
        } else if (blank) {
          scratch[prefix++] = ' ';
        }
        length = static_cast<std::size_t>(Number(scratch + prefix, magnitude, 10, digits) - scratch);
        break;
      }
      case 'u':
        length = static_cast<std::size_t>(Number(scratch, ReadUnsigned(record, size), 10, digits) - scratch);
        break;
      case 'o':
      case 'x':
      case 'X': {
        const std::uint64_t v = ReadUnsigned(record, size);
        // A zero pad or a precision brings the prefix even without # and even for 0: "%08x" of 255
        // gives 0x0000ff. With # alone, 0 gets none.
        if ((alternate && v != 0) || precisionGiven || pad == '0') {
          scratch[prefix++] = '0';
          if (conversion != 'o') scratch[prefix++] = 'x';
        }
        length = static_cast<std::size_t>(Number(scratch + prefix, v, conversion == 'o' ? 8 : 16, digits) - scratch);
        if (conversion == 'X') UpperCase(scratch);
        break;
      }
      case 'p': {
        std::uint32_t v = 0;
        // Reads four bytes whatever size letter was given.
        record >> v;
        length = static_cast<std::size_t>(Number(scratch, v, 16, precisionGiven ? precision : 8) - scratch);
        UpperCase(scratch);
        break;
      }
      case 'c':
      case 'C': {
        std::uint16_t v = 0;
        record >> v;
        // A zero would end the line early; it writes nothing.
        scratch[0] = static_cast<char>(v & 0xFF);
        scratch[1] = 0;
        length = scratch[0] != 0 ? 1 : 0;
        break;
      }
      case 's':
      case 'S': {
        // S is wide unless a size says otherwise, so %hS reads a narrow item; s is wide only with
        // l or L.
        const bool longSize = size == Size::Long || (conversion == 'S' && size == Size::Default);
        length = StringArgument(record, longSize, scratch);
        // The cut comes after the whole item is read, so the next argument is still found in its
        // place.
        if (precisionGiven && length > static_cast<std::size_t>(precision)) length = static_cast<std::size_t>(precision);
        break;
      }
      case 'D':
        // Here f stands on the letter after D. When it is not a known one, nothing is read and f
        // stays, so the letter is shown as text: "%DZ" gives Z.
        if (FormatProductValue(record, f, scratch, kProductValueRoom)) {
          ++f;
          length = std::strlen(scratch);
        }
        break;
      case '%':
        scratch[0] = '%';
        length = 1;
        break;
      default:
        break;  // not a conversion: the character is used up
    }

    const long long padding = width - static_cast<long long>(length);
    if (left) {
      // Left alignment with a 0 flag puts zeros behind the number: "%-05d" of 7 gives 70000.
      sink.Put(scratch, length);
      sink.Pad(pad, padding);
    } else if (pad == '0') {
      // The prefix goes ahead of the zeros: "%+06d" of 42 writes +, three zeros, then 42.
      sink.Put(scratch, prefix);
      sink.Pad('0', padding);
      sink.Put(scratch + prefix, length - prefix);
    } else {
      sink.Pad(' ', padding);
      sink.Put(scratch, length);
    }
  }

  // Without room there is no place for a terminator, so even an empty format reports a cut.
  if (room == 0) return QKSTATUS_FORMATTED_TOO_BIG;
  out[sink.written] = 0;
  return sink.full ? QKSTATUS_FORMATTED_TOO_BIG : 0;
}

std::uint32_t FormatPrintfBody(TlvBuffer& record, char* out, std::size_t room) {
  return UnpackPrintf(record, out, room);
}

}  // namespace qk::printfdecode
