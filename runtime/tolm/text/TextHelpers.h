#pragma once
// Copy, append, search and compare routines for narrow and 16-bit texts, the case table, and the
// path forms that treat '/' and '\\' as the same character. A null text reads as an empty one.
#include <cstddef>
#include <cstdint>

namespace Tolm {

// Maps each byte to its lower-case form ('A'-'Z' only; every other byte maps to itself).
struct LowerCaseTable {
  uint8_t map[256];
};
extern const LowerCaseTable g_LowerCaseTable;

// Copies up to and including the NUL; returns the characters copied, NUL excluded. The
// destination must hold the whole text.
size_t StringCopy(char* dst, const char* src);
size_t StringCopy(char16_t* dst, const char16_t* src);
// Copies at most min(count, size - 1) characters (fewer when the source ends first) and always
// terminates; returns the characters taken. Nothing is written when size is 0.
size_t StringCopyBounded(char16_t* dst, size_t size, const char16_t* src, size_t count);
// Copies at most kShortCopyLimit characters (the destination holds kShortCopyLimit + 1); an empty
// or null source gives an empty text. Returns the characters copied.
constexpr size_t kShortCopyLimit = 254;
size_t StringCopyShort(char* dst, const char* src);
// Appends behind the text already in dst, within the size of dst, always terminated. Returns the
// characters appended; nothing happens when dst holds no NUL within its size.
size_t StringAppend(char* dst, size_t size, const char* src);
size_t StringAppend(char16_t* dst, size_t size, const char16_t* src);
// Copies while lowering 'A'-'Z'; returns the characters copied.
size_t StringCopyLower(char16_t* dst, const char16_t* src);

// Replaces every occurrence of one byte by another in place; returns how many were replaced.
size_t ReplaceChar(char* text, char from, char to);
// The last address in [data, data + size) holding the byte, or null.
const void* FindLastByte(const void* data, size_t size, uint8_t byte);
// The last occurrence of a NUL-terminated text inside [data, data + size), or null. An empty text
// is never found.
const char* FindLastText(const char* data, size_t size, const char* text);
// The first of the count characters equal to c, or null.
const char16_t* FindWideChar(const char16_t* text, size_t count, char16_t c);

// -1, 0 or 1 by unsigned character value. The N forms stop after n characters.
int StringCompare(const char* a, const char* b);
int StringCompareN(const char* a, const char* b, size_t n);
int StringCompare(const char16_t* a, const char16_t* b);
int StringCompareN(const char16_t* a, const char16_t* b, size_t n);
// The same after mapping both sides through the case table.
int StringCompareNoCase(const char* a, const char* b);
int StringCompareNoCaseN(const char* a, const char* b, size_t n);
// Path compares: '/' and '\\' are equal, with or without case.
int PathCompare(const char* a, const char* b);
int PathCompareN(const char* a, const char* b, size_t n);
int PathCompareNoCase(const char* a, const char* b);
int PathCompareNoCaseN(const char* a, const char* b, size_t n);
// '/' becomes '\\'; the folded form also lowers 'A'-'Z'.
char PathChar(char c);
char PathCharFolded(char c);

// Skips spaces and tabs when `skip` is set; the text itself otherwise.
const char* SkipBlanks(const char* text, bool skip);

}  // namespace Tolm
