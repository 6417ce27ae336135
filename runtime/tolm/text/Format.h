#pragma once
// The runtime's printf engine (narrow and 16-bit forms) with the number and text helpers behind it.
//
// Conversions: % c s d i u o x X p f F g G, D O U (= ld lo lu), size h (ignored), l (32 bits), ll (64 bits);
// flags - 0 + blank # and ' (ignored); width and precision may be '*'. 'p' prints the full pointer in at
// least 8 upper-case hexadecimal digits. 'f' and 'g' cut their digits instead of rounding them and drop
// trailing fraction zeros down to the first (precision default 6 for 'f', 8 for 'g'). An unknown
// conversion prints its own character and takes no argument.
//
// Vector, quaternion and matrix conversions take one pointer to the elements, printed with the given width
// and precision, one blank apart, at most 255 characters in all. A null pointer prints nothing.
//   %v2f %v3f %v4f           const float*  to 2, 3 or 4 floats (see FormatVector4)
//   %qf                      const float*  to x, y, z, w (see FormatQuaternion)
//   %m22f %m33f %m34f %m44f  const float*  to 4, 9, 12 or 16 floats (see FormatMatrix44), column by column:
//                            m22 prints 0 2 1 3, m44 prints 0 4 8 12 1 5 9 13 ...
// The same forms ending in 'd' read doubles instead (precision default 8).
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Tolm {

// The plain layouts the 'v', 'q' and 'm' conversions read. Any type that starts with the same floats
// (the math library's vectors, quaternions and matrices) is passed by pointer in their place.
struct FormatVector4 {
  float x, y, z, w;
};
struct FormatQuaternion {
  float x, y, z, w;  // w is the scalar part
};
struct FormatMatrix44 {
  float m[16];  // row-major: m[4 * row + column]
};

// Each writes at most size - 1 characters and a NUL (nothing when size is 0 or the buffer is null) and
// returns the length of the complete output, which may exceed size - 1. A null format gives an empty text
// and the last error BadParameter.
size_t FormatV(char* buffer, size_t size, const char* format, va_list args);
size_t Format(char* buffer, size_t size, const char* format, ...);
// 16-bit form: 'c' takes a 16-bit character, 's' a 16-bit text; size and result count characters.
size_t FormatWV(char16_t* buffer, size_t size, const char16_t* format, va_list args);
size_t FormatW(char16_t* buffer, size_t size, const char16_t* format, ...);

// Number to text in base 2..36 (digits 0-9 then a-z; negative signed values start with '-'). Copies
// min(length, size - 1) characters and a NUL and returns the count copied; nothing when size is 0. Another
// base writes an empty text, sets the last error BadParameter and returns 0.
size_t U8ToText(uint8_t value, char* buffer, size_t size, uint32_t base);
size_t U32ToText(uint32_t value, char* buffer, size_t size, uint32_t base);
size_t U64ToText(uint64_t value, char* buffer, size_t size, uint32_t base);
size_t I32ToText(int32_t value, char* buffer, size_t size, uint32_t base);
size_t I64ToText(int64_t value, char* buffer, size_t size, uint32_t base);
size_t U8ToText(uint8_t value, char16_t* buffer, size_t size, uint32_t base);
size_t U32ToText(uint32_t value, char16_t* buffer, size_t size, uint32_t base);
size_t U64ToText(uint64_t value, char16_t* buffer, size_t size, uint32_t base);
size_t I32ToText(int32_t value, char16_t* buffer, size_t size, uint32_t base);
size_t I64ToText(int64_t value, char16_t* buffer, size_t size, uint32_t base);

// Fixed-point text with the digits after the point cut (not rounded) after a nudge of a tenth of the last
// digit's unit; trailing fraction zeros are dropped down to the first, no point when digits is 0. Empty
// for digits above 63, for infinities, NaN and values of 1e64 or more. Returns the characters written
// (at most size - 1; nothing when size is 0).
size_t DoubleToText(double value, char* buffer, size_t size, uint32_t digits);
size_t DoubleToText(double value, char16_t* buffer, size_t size, uint32_t digits);

// Skips leading blanks; "0x" or "0X" starts a hexadecimal number of up to 32 bits (stored as its bit
// pattern), else a decimal number with an optional sign. Reading stops at the first character that is not a
// digit. False with the last error BadParameter when there is no digit (or a null argument) and Overflow
// when the number does not fit; the value is written only on success.
bool TextToNumber(const char* text, int32_t* value);

}  // namespace Tolm
