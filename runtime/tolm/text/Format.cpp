#include "runtime/tolm/text/Format.h"

#include <climits>
#include <cstring>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {
namespace {

constexpr double kPowersOfTen[65] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16,
    1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33,
    1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49, 1e50,
    1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59, 1e60, 1e61, 1e62, 1e63, 1e64};

// kAddends[n] = 10^-(n+1): a tenth of the unit of the n-th digit after the point.
constexpr double kAddends[64] = {
    1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13,
    1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22, 1e-23, 1e-24, 1e-25, 1e-26,
    1e-27, 1e-28, 1e-29, 1e-30, 1e-31, 1e-32, 1e-33, 1e-34, 1e-35, 1e-36, 1e-37, 1e-38, 1e-39,
    1e-40, 1e-41, 1e-42, 1e-43, 1e-44, 1e-45, 1e-46, 1e-47, 1e-48, 1e-49, 1e-50, 1e-51, 1e-52,
    1e-53, 1e-54, 1e-55, 1e-56, 1e-57, 1e-58, 1e-59, 1e-60, 1e-61, 1e-62, 1e-63, 1e-64};

constexpr uint32_t kMaxFractionDigits = 63;
// Sign, 64 integer digits, point, 63 fraction digits and a NUL.
constexpr size_t kDoubleTextSize = 1 + 64 + 1 + kMaxFractionDigits + 1;
// Room for every digit of a 64-bit value in base 2 and a sign.
constexpr size_t kDigitBufferSize = 72;
// Vector, quaternion and matrix texts are built in a buffer of this many characters.
constexpr size_t kElementTextSize = 256;

const char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes the digits of value backwards so that they end at end; returns their count (at least one).
size_t GenerateDigits(uint64_t value, uint32_t base, bool upper, char* end) {
  const char* set = upper ? kUpperDigits : kLowerDigits;
  char* p = end;
  switch (base) {  // constant divisors for the common bases
    case 10:
      do {
        *--p = char('0' + value % 10);
        value /= 10;
      } while (value);
      break;
    case 16:
      do {
        *--p = set[value & 15];
        value >>= 4;
      } while (value);
      break;
    case 8:
      do {
        *--p = char('0' + (value & 7));
        value >>= 3;
      } while (value);
      break;
    default:
      do {
        *--p = set[value % base];
        value /= base;
      } while (value);
      break;
  }
  return size_t(end - p);
}

template <typename C>
size_t CopyOut(const char* text, size_t length, C* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  size_t n = length < size ? length : size - 1;
  for (size_t i = 0; i < n; ++i) buffer[i] = C(static_cast<unsigned char>(text[i]));
  buffer[n] = 0;
  return n;
}

template <typename C>
size_t NumberToText(bool negative, uint64_t magnitude, C* buffer, size_t size, uint32_t base) {
  if (base < 2 || base > 36) {
    if (buffer && size) buffer[0] = 0;
    SetLastError(BadParameter);
    return 0;
  }
  char digits[kDigitBufferSize];
  char* end = digits + sizeof digits;
  size_t n = GenerateDigits(magnitude, base, false, end);
  if (negative) {
    end[-1 - static_cast<ptrdiff_t>(n)] = '-';
    ++n;
  }
  return CopyOut(end - n, n, buffer, size);
}

inline uint64_t Magnitude(int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Clamps a digit computed in floating point; 10 stands for "carry one".
inline int DigitOf(double quotient) {
  if (!(quotient > 0)) return 0;
  if (quotient >= 10) return 10;
  return static_cast<int>(quotient);
}

// Adds one to digits[i] and carries to the left. digits[0] is the slot for a new leading 1.
inline void CarryInto(unsigned char* digits, int i) {
  while (i > 0) {
    if (++digits[i] <= 9) return;
    digits[i] = 0;
    --i;
  }
  digits[0] = 1;
}

template <typename C>
size_t DoubleToTextT(double value, C* buffer, size_t size, uint32_t n) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (n > kMaxFractionDigits) return 0;
  const bool negative = value < 0;
  if (negative) value = -value;
  const double nudged = value + kAddends[n];
  if (!(nudged < kPowersOfTen[64])) return 0;  // also infinity and NaN

  int k = 0;  // integer digits: the powers of ten not above the value
  while (kPowersOfTen[k] <= nudged) ++k;

  // digits[0] receives a carry out of the first digit; integer digits follow, then the fraction digits.
  unsigned char digits[1 + 64 + kMaxFractionDigits] = {};
  double rest = nudged;
  for (int i = k - 1; i >= 0; --i) {
    int d = DigitOf(rest / kPowersOfTen[i]);
    if (d > 9) d = 9;
    digits[k - i] = static_cast<unsigned char>(d);
    rest -= d * kPowersOfTen[i];
  }
  if (n > 0) {
    double f = rest * kPowersOfTen[n];
    for (uint32_t j = 0; j < n; ++j) {
      const int pos = k + 1 + static_cast<int>(j);
      const uint32_t power = n - 1 - j;
      int d = DigitOf(power ? f / kPowersOfTen[power] : f);
      f -= d * kPowersOfTen[power];
      if (d == 10) {
        digits[pos] = 0;
        CarryInto(digits, pos - 1);
      } else {
        digits[pos] = static_cast<unsigned char>(d);
      }
    }
  }

  int first = 1;
  int intCount = k;
  if (digits[0]) {
    first = 0;
    ++intCount;
  }
  size_t pos = 0;
  const size_t room = size - 1;
  auto put = [&](C c) {
    if (pos < room) buffer[pos++] = c;
  };
  if (negative) put(C('-'));
  if (intCount == 0) put(C('0'));
  for (int i = 0; i < intCount; ++i) put(C('0' + digits[first + i]));
  if (n > 0) {
    const int fraction = k + 1;
    int last = static_cast<int>(n) - 1;
    while (last > 0 && digits[fraction + last] == 0) --last;
    put(C('.'));
    for (int i = 0; i <= last; ++i) put(C('0' + digits[fraction + i]));
  }
  buffer[pos] = 0;
  return pos;
}

// Output that counts everything but stores at most size - 1 characters.
template <typename C>
class Sink {
 public:
  Sink(C* buffer, size_t size) : m_buffer(buffer), m_size(buffer ? size : 0) {}

  void Put(C c) {
    if (m_pos + 1 < m_size) m_buffer[m_pos] = c;
    ++m_pos;
  }
  void Fill(C c, size_t count) {
    const size_t n = Room(count);
    for (size_t i = 0; i < n; ++i) m_buffer[m_pos + i] = c;
    m_pos += count;
  }
  template <typename S>
  void Write(const S* text, size_t count) {
    const size_t n = Room(count);
    for (size_t i = 0; i < n; ++i) m_buffer[m_pos + i] = C(text[i]);
    m_pos += count;
  }
  size_t Finish() {
    if (m_size) m_buffer[m_pos < m_size ? m_pos : m_size - 1] = 0;
    return m_pos;
  }

 private:
  size_t Room(size_t count) const {
    if (m_pos + 1 >= m_size) return 0;
    const size_t room = m_size - 1 - m_pos;
    return count < room ? count : room;
  }

  C* m_buffer;
  size_t m_size;
  size_t m_pos = 0;
};

struct ConversionSpec {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool blank = false;
  bool alternate = false;
  size_t width = 0;
  int precision = -1;  // -1: none given
  int size = 0;        // 0 none, 1 'l' (32 bits), 2 "ll" (64 bits)
};

template <typename C>
inline bool IsDigit(C c) {
  return c >= C('0') && c <= C('9');
}

template <typename C>
int ReadDecimal(const C*& p) {
  int value = 0;
  for (; IsDigit(*p); ++p) {
    const int d = int(*p - C('0'));
    value = value > (INT_MAX - d) / 10 ? INT_MAX : value * 10 + d;
  }
  return value;
}

// Text with blank padding on the side the flags ask for ('%', 'c', 's').
template <typename C, typename S>
void EmitPaddedText(Sink<C>& out, const ConversionSpec& spec, const S* text, size_t length) {
  const size_t pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left) out.Fill(C(' '), pad);
  out.Write(text, length);
  if (spec.left) out.Fill(C(' '), pad);
}

// Floating-point and element texts: zero padding goes in front of the whole text.
template <typename C>
void EmitNumberText(Sink<C>& out, const ConversionSpec& spec, char sign, const char* text, size_t length) {
  const size_t total = length + (sign ? 1 : 0);
  const size_t pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left) out.Fill(C(spec.zero ? '0' : ' '), pad);
  if (sign) out.Put(C(sign));
  out.Write(text, length);
  if (spec.left) out.Fill(C(' '), pad);
}

template <typename C>
void EmitInteger(Sink<C>& out, const ConversionSpec& spec, char sign, const char* prefix, uint64_t magnitude,
                 uint32_t base, bool upper, size_t minDigits) {
  char buffer[kDigitBufferSize];
  char* end = buffer + sizeof buffer;
  size_t count = 0;
  if (!(spec.precision == 0 && magnitude == 0)) count = GenerateDigits(magnitude, base, upper, end);
  size_t zeros = minDigits > count ? minDigits - count : 0;
  if (base == 8 && spec.alternate && zeros == 0 && (count == 0 || end[-static_cast<ptrdiff_t>(count)] != '0'))
    zeros = 1;
  const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
  const size_t total = (sign ? 1 : 0) + prefixLength + zeros + count;
  const size_t pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left && !spec.zero) out.Fill(C(' '), pad);
  if (sign) out.Put(C(sign));
  out.Write(prefix, prefixLength);
  if (!spec.left && spec.zero) out.Fill(C('0'), pad);
  out.Fill(C('0'), zeros);
  out.Write(end - count, count);
  if (spec.left) out.Fill(C(' '), pad);
}

// Index orders of the matrix forms: column by column.
constexpr unsigned char kOrder22[] = {0, 2, 1, 3};
constexpr unsigned char kOrder33[] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
constexpr unsigned char kOrder34[] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11};
constexpr unsigned char kOrder44[] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr unsigned char kOrderLinear[] = {0, 1, 2, 3};

// Parses the rest of a 'v', 'q' or 'm' form after its letter. On success p is past the form and the
// element order, count and type are set; otherwise p is left at the first character that does not fit.
template <typename C>
bool ParseElementForm(C letter, const C*& p, const unsigned char*& order, size_t& count, bool& isDouble) {
  if (letter == C('v')) {
    if (*p < C('2') || *p > C('4')) return false;
    count = size_t(*p - C('0'));
    order = kOrderLinear;
    ++p;
  } else if (letter == C('q')) {
    count = 4;
    order = kOrderLinear;
  } else {
    const C rows = *p;
    if (rows != C('2') && rows != C('3') && rows != C('4')) return false;
    ++p;
    const C columns = *p;
    if (rows == C('2') && columns == C('2')) {
      order = kOrder22;
      count = 4;
    } else if (rows == C('3') && columns == C('3')) {
      order = kOrder33;
      count = 9;
    } else if (rows == C('3') && columns == C('4')) {
      order = kOrder34;
      count = 12;
    } else if (rows == C('4') && columns == C('4')) {
      order = kOrder44;
      count = 16;
    } else {
      return false;
    }
    ++p;
  }
  if (*p != C('f') && *p != C('d')) return false;
  isDouble = *p == C('d');
  ++p;
  return true;
}

template <typename C>
void EmitElements(Sink<C>& out, const ConversionSpec& spec, const void* elements, const unsigned char* order,
                  size_t count, bool isDouble) {
  if (!elements) return;
  const uint32_t precision = spec.precision >= 0 ? uint32_t(spec.precision) : (isDouble ? 8u : 6u);
  char text[kElementTextSize];
  size_t length = 0;
  const size_t limit = kElementTextSize - 1;
  auto append = [&](char c, size_t n) {
    for (; n && length < limit; --n) text[length++] = c;
  };
  for (size_t i = 0; i < count && length < limit; ++i) {
    const double value = isDouble ? static_cast<const double*>(elements)[order[i]]
                                  : double(static_cast<const float*>(elements)[order[i]]);
    char element[kDoubleTextSize];
    const size_t n = DoubleToTextT(value, element, sizeof element, precision);
    if (i) append(' ', 1);
    append(' ', spec.width > n ? spec.width - n : 0);
    for (size_t j = 0; j < n && length < limit; ++j) text[length++] = element[j];
  }
  EmitNumberText(out, spec, 0, text, length);
}

template <typename C>
size_t TextLength(const C* text, int precision) {
  size_t n = 0;
  if (precision < 0) {
    while (text[n]) ++n;
  } else {
    while (n < size_t(precision) && text[n]) ++n;
  }
  return n;
}

// Each conversion takes exactly the arguments its form names, in order, so a wrong format can misread a
// value but never walks the argument list further than the format says.
template <typename C>
size_t FormatEngine(C* buffer, size_t size, const C* format, va_list* args) {
  Sink<C> out(buffer, size);
  if (!format) {
    SetLastError(BadParameter);
    return out.Finish();
  }
  const C* p = format;
  while (*p) {
    if (*p != C('%')) {
      const C* run = p;
      while (*p && *p != C('%')) ++p;
      out.Write(run, size_t(p - run));
      continue;
    }
    ++p;
    ConversionSpec spec;
    for (;; ++p) {
      const C c = *p;
      if (c == C('-')) spec.left = true;
      else if (c == C('0')) spec.zero = true;
      else if (c == C('+')) spec.plus = true;
      else if (c == C(' ')) spec.blank = true;
      else if (c == C('#')) spec.alternate = true;
      else if (c != C('\'')) break;
    }
    if (*p == C('*')) {
      ++p;
      const int w = va_arg(*args, int);
      if (w < 0) {
        spec.left = true;
        spec.width = w == INT_MIN ? size_t(INT_MAX) : size_t(-w);
      } else {
        spec.width = size_t(w);
      }
    } else {
      spec.width = size_t(ReadDecimal(p));
    }
    if (*p == C('.')) {
      ++p;
      if (*p == C('*')) {
        ++p;
        const int precision = va_arg(*args, int);
        spec.precision = precision < 0 ? -1 : precision;
      } else {
        spec.precision = ReadDecimal(p);
      }
    }
    if (*p == C('h')) {
      ++p;
    } else if (*p == C('l')) {
      ++p;
      spec.size = 1;
      if (*p == C('l')) {
        ++p;
        spec.size = 2;
      }
    }
    C conversion = *p;
    if (!conversion) break;
    ++p;
    if (conversion == C('D') || conversion == C('O') || conversion == C('U')) {
      conversion = C(conversion - C('A') + C('a'));
      spec.size = 1;
    } else if (conversion == C('i')) {
      conversion = C('d');
    }
    const size_t minDigits = spec.precision >= 0 ? size_t(spec.precision) : 1;

    switch (static_cast<char32_t>(conversion)) {
      case U'%': {
        const C percent = C('%');
        EmitPaddedText(out, spec, &percent, 1);
        break;
      }
      case U'c': {
        const C c = C(va_arg(*args, int));
        EmitPaddedText(out, spec, &c, 1);
        break;
      }
      case U's': {
        const C* text = va_arg(*args, const C*);
        if (text) EmitPaddedText(out, spec, text, TextLength(text, spec.precision));
        else EmitPaddedText(out, spec, text, 0);
        break;
      }
      case U'd': {
        const int64_t value = spec.size == 2 ? int64_t(va_arg(*args, long long)) : int64_t(va_arg(*args, int));
        const char sign = value < 0 ? '-' : spec.plus ? '+' : spec.blank ? ' ' : 0;
        EmitInteger(out, spec, sign, nullptr, Magnitude(value), 10, false, minDigits);
        break;
      }
      case U'u':
      case U'o':
      case U'x':
      case U'X': {
        const uint64_t value =
            spec.size == 2 ? uint64_t(va_arg(*args, unsigned long long)) : uint64_t(va_arg(*args, unsigned));
        const uint32_t base = conversion == C('u') ? 10 : conversion == C('o') ? 8 : 16;
        const char* prefix = nullptr;
        if (spec.alternate && value != 0) {
          if (conversion == C('x')) prefix = "0x";
          else if (conversion == C('X')) prefix = "0X";
        }
        EmitInteger(out, spec, 0, prefix, value, base, conversion == C('X'), minDigits);
        break;
      }
      case U'p': {
        const uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(*args, const void*));
        ConversionSpec pointerSpec = spec;
        pointerSpec.precision = -1;
        pointerSpec.alternate = false;
        EmitInteger(out, pointerSpec, 0, nullptr, uint64_t(value), 16, true, 8);
        break;
      }
      case U'f':
      case U'F':
      case U'g':
      case U'G': {
        const double value = va_arg(*args, double);
        const bool general = conversion == C('g') || conversion == C('G');
        const uint32_t precision = spec.precision >= 0 ? uint32_t(spec.precision) : (general ? 8u : 6u);
        char text[kDoubleTextSize];
        const size_t length = DoubleToTextT(value, text, sizeof text, precision);
        const char sign = value > 0 ? (spec.plus ? '+' : spec.blank ? ' ' : 0) : 0;
        EmitNumberText(out, spec, sign, text, length);
        break;
      }
      case U'v':
      case U'q':
      case U'm': {
        const unsigned char* order = nullptr;
        size_t count = 0;
        bool isDouble = false;
        if (!ParseElementForm(conversion, p, order, count, isDouble)) break;  // prints nothing, takes nothing
        const void* elements = va_arg(*args, const void*);
        EmitElements(out, spec, elements, order, count, isDouble);
        break;
      }
      default:
        out.Put(conversion);
        break;
    }
  }
  return out.Finish();
}

}  // namespace

size_t FormatV(char* buffer, size_t size, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const size_t length = FormatEngine(buffer, size, format, &copy);
  va_end(copy);
  return length;
}

size_t Format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t length = FormatEngine(buffer, size, format, &args);
  va_end(args);
  return length;
}

size_t FormatWV(char16_t* buffer, size_t size, const char16_t* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const size_t length = FormatEngine(buffer, size, format, &copy);
  va_end(copy);
  return length;
}

size_t FormatW(char16_t* buffer, size_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t length = FormatEngine(buffer, size, format, &args);
  va_end(args);
  return length;
}

size_t U8ToText(uint8_t value, char* buffer, size_t size, uint32_t base) {
  return NumberToText(false, value, buffer, size, base);
}
size_t U32ToText(uint32_t value, char* buffer, size_t size, uint32_t base) {
  return NumberToText(false, value, buffer, size, base);
}
size_t U64ToText(uint64_t value, char* buffer, size_t size, uint32_t base) {
  return NumberToText(false, value, buffer, size, base);
}
size_t I32ToText(int32_t value, char* buffer, size_t size, uint32_t base) {
  return NumberToText(value < 0, Magnitude(value), buffer, size, base);
}
size_t I64ToText(int64_t value, char* buffer, size_t size, uint32_t base) {
  return NumberToText(value < 0, Magnitude(value), buffer, size, base);
}
size_t U8ToText(uint8_t value, char16_t* buffer, size_t size, uint32_t base) {
  return NumberToText(false, value, buffer, size, base);
}
size_t U32ToText(uint32_t value, char16_t* buffer, size_t size, uint32_t base) {
  return NumberToText(false, value, buffer, size, base);
}
size_t U64ToText(uint64_t value, char16_t* buffer, size_t size, uint32_t base) {
  return NumberToText(false, value, buffer, size, base);
}
size_t I32ToText(int32_t value, char16_t* buffer, size_t size, uint32_t base) {
  return NumberToText(value < 0, Magnitude(value), buffer, size, base);
}
size_t I64ToText(int64_t value, char16_t* buffer, size_t size, uint32_t base) {
  return NumberToText(value < 0, Magnitude(value), buffer, size, base);
}

size_t DoubleToText(double value, char* buffer, size_t size, uint32_t digits) {
  return DoubleToTextT(value, buffer, size, digits);
}
size_t DoubleToText(double value, char16_t* buffer, size_t size, uint32_t digits) {
  return DoubleToTextT(value, buffer, size, digits);
}

bool TextToNumber(const char* text, int32_t* value) {
  if (!text || !value) {
    SetLastError(BadParameter);
    return false;
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    uint64_t result = 0;
    int count = 0;
    for (;; ++text, ++count) {
      const char c = *text;
      uint32_t d;
      if (c >= '0' && c <= '9') d = uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
      else break;
      result = result * 16 + d;
      if (result > 0xFFFFFFFFull) {
        SetLastError(Overflow);
        return false;
      }
    }
    if (count == 0) {
      SetLastError(BadParameter);
      return false;
    }
    *value = static_cast<int32_t>(static_cast<uint32_t>(result));
    return true;
  }
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  if (!IsDigit(*text)) {
    SetLastError(BadParameter);
    return false;
  }
  const uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
  uint64_t result = 0;
  for (; IsDigit(*text); ++text) {
    result = result * 10 + uint64_t(*text - '0');
    if (result > limit) {
      SetLastError(Overflow);
      return false;
    }
  }
  *value = negative ? static_cast<int32_t>(0 - result) : static_cast<int32_t>(result);
  return true;
}

}  // namespace Tolm
