#include "runtime/tolm/text/TextHelpers.h"

#include <type_traits>

namespace Tolm {
namespace {

constexpr LowerCaseTable BuildCaseTable() {
  LowerCaseTable table{};
  for (int i = 0; i < 256; ++i) table.map[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return table;
}

constexpr LowerCaseTable kCase = BuildCaseTable();

template <typename C>
const C* OrEmpty(const C* text) {
  static const C empty[1] = {};
  return text ? text : empty;
}

template <typename C>
size_t Length(const C* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

template <typename C>
size_t CopyText(C* dst, const C* src) {
  if (!dst) return 0;
  src = OrEmpty(src);
  size_t n = 0;
  while ((dst[n] = src[n]) != 0) ++n;
  return n;
}

template <typename C>
size_t AppendText(C* dst, size_t size, const C* src) {
  if (!dst) return 0;
  src = OrEmpty(src);
  size_t used = 0;
  while (used < size && dst[used]) ++used;
  if (used >= size) return 0;  // no terminator within the buffer: nothing safe to do
  size_t n = 0;
  while (used + n + 1 < size && src[n]) {
    dst[used + n] = src[n];
    ++n;
  }
  dst[used + n] = 0;
  return n;
}

// Unsigned character value after a per-character mapping; the walk stops after n characters.
template <typename C, typename Map>
int CompareMapped(const C* a, const C* b, size_t n, Map map) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  using U = std::make_unsigned_t<C>;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = map(static_cast<U>(a[i]));
    const uint32_t y = map(static_cast<U>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

constexpr size_t kUnbounded = ~size_t(0);

inline uint32_t Same(uint32_t c) { return c; }
inline uint32_t Lower(uint32_t c) { return kCase.map[c & 0xFF]; }
inline uint32_t PathSame(uint32_t c) { return c == '/' ? '\\' : c; }
inline uint32_t PathLower(uint32_t c) { return c == '/' ? '\\' : kCase.map[c & 0xFF]; }

}  // namespace

const LowerCaseTable g_LowerCaseTable = BuildCaseTable();

size_t StringCopy(char* dst, const char* src) { return CopyText(dst, src); }
size_t StringCopy(char16_t* dst, const char16_t* src) { return CopyText(dst, src); }

size_t StringCopyBounded(char16_t* dst, size_t size, const char16_t* src, size_t count) {
  if (!dst || size == 0) return 0;
  src = OrEmpty(src);
  const size_t limit = count < size - 1 ? count : size - 1;
  size_t n = 0;
  while (n < limit && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
  return n;
}

size_t StringCopyShort(char* dst, const char* src) {
  if (!dst) return 0;
  src = OrEmpty(src);
  size_t n = 0;
  while (n < kShortCopyLimit && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
  return n;
}

size_t StringAppend(char* dst, size_t size, const char* src) { return AppendText(dst, size, src); }
size_t StringAppend(char16_t* dst, size_t size, const char16_t* src) { return AppendText(dst, size, src); }

size_t StringCopyLower(char16_t* dst, const char16_t* src) {
  if (!dst) return 0;
  src = OrEmpty(src);
  size_t n = 0;
  for (;; ++n) {
    const char16_t c = src[n];
    dst[n] = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (!c) return n;
  }
}

size_t ReplaceChar(char* text, char from, char to) {
  if (!text) return 0;
  size_t replaced = 0;
  for (; *text; ++text)
    if (*text == from) {
      *text = to;
      ++replaced;
    }
  return replaced;
}

const void* FindLastByte(const void* data, size_t size, uint8_t byte) {
  if (!data) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = size; i > 0; --i)
    if (p[i - 1] == byte) return p + i - 1;
  return nullptr;
}

const char* FindLastText(const char* data, size_t size, const char* text) {
  if (!data || !text) return nullptr;
  const size_t n = Length(text);
  if (n == 0 || n > size) return nullptr;
  for (size_t start = size - n + 1; start > 0; --start) {
    const char* candidate = data + start - 1;
    size_t i = 0;
    while (i < n && candidate[i] == text[i]) ++i;
    if (i == n) return candidate;
  }
  return nullptr;
}

const char16_t* FindWideChar(const char16_t* text, size_t count, char16_t c) {
  if (!text) return nullptr;
  for (size_t i = 0; i < count; ++i)
    if (text[i] == c) return text + i;
  return nullptr;
}

int StringCompare(const char* a, const char* b) { return CompareMapped(a, b, kUnbounded, Same); }
int StringCompareN(const char* a, const char* b, size_t n) { return CompareMapped(a, b, n, Same); }
int StringCompare(const char16_t* a, const char16_t* b) { return CompareMapped(a, b, kUnbounded, Same); }
int StringCompareN(const char16_t* a, const char16_t* b, size_t n) { return CompareMapped(a, b, n, Same); }
int StringCompareNoCase(const char* a, const char* b) { return CompareMapped(a, b, kUnbounded, Lower); }
int StringCompareNoCaseN(const char* a, const char* b, size_t n) { return CompareMapped(a, b, n, Lower); }
int PathCompare(const char* a, const char* b) { return CompareMapped(a, b, kUnbounded, PathSame); }
int PathCompareN(const char* a, const char* b, size_t n) { return CompareMapped(a, b, n, PathSame); }
int PathCompareNoCase(const char* a, const char* b) { return CompareMapped(a, b, kUnbounded, PathLower); }
int PathCompareNoCaseN(const char* a, const char* b, size_t n) { return CompareMapped(a, b, n, PathLower); }

char PathChar(char c) { return c == '/' ? '\\' : c; }
char PathCharFolded(char c) {
  return c == '/' ? '\\' : static_cast<char>(kCase.map[static_cast<uint8_t>(c)]);
}

const char* SkipBlanks(const char* text, bool skip) {
  if (!text || !skip) return text;
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

}  // namespace Tolm
