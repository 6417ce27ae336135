#include "engine/managed/Diagnostics.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "engine/reflection/ClassDescriptor.h"
#include "runtime/tolm/text/Format.h"

namespace {

struct TempRing {
  char buffers[Diagnostics::kTempStringCount][Diagnostics::kTempStringSize] = {};
  uint32_t next = 0;
};

// Allocated on a thread's first use and released when the thread ends.
thread_local std::unique_ptr<TempRing> t_ring;
thread_local char t_description[Diagnostics::kDescriptionSize] = {};

// Appends one conversion's output at out[*used], never past size - 1.
template <typename... A>
void Emit(char* out, size_t size, size_t* used, const char* spec, A... args) {
  if (*used + 1 >= size) return;
  const size_t n = Tolm::Format(out + *used, size - *used, spec, args...);
  *used += n < size - *used ? n : size - *used - 1;
}

// The runtime engine prints nothing for a null %s; diagnostics want to see that an argument was
// missing, so the format is run one conversion at a time and a null text becomes "(null)".
void FormatInto(char* out, size_t size, const char* format, va_list* args) {
  size_t used = 0;
  out[0] = 0;
  const char* p = format;
  while (*p && used + 1 < size) {
    if (*p != '%') {
      out[used++] = *p++;
      continue;
    }
    const char* start = p++;
    int stars[2] = {0, 0};
    int starCount = 0;
    while (*p && std::strchr("-0+ #'", *p)) ++p;
    auto count = [&](bool allowStar) {
      if (allowStar && *p == '*') {
        stars[starCount++] = va_arg(*args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
      }
    };
    count(true);
    if (*p == '.') {
      ++p;
      count(true);
    }
    bool wide = false;
    if (*p == 'h') ++p;
    if (*p == 'l') {
      ++p;
      if (*p == 'l') wide = true, ++p;
    }
    const char conversion = *p;
    if (!conversion) break;
    ++p;
    if (conversion == 'v' || conversion == 'q' || conversion == 'm') {
      while (*p >= '0' && *p <= '9') ++p;
      if (*p == 'f' || *p == 'd') ++p;
    }
    char spec[64];
    const size_t length = static_cast<size_t>(p - start);
    if (length >= sizeof(spec)) continue;  // no engine conversion is that long
    std::memcpy(spec, start, length);
    spec[length] = 0;
    auto emit = [&](auto value) {
      if (starCount == 2) Emit(out, size, &used, spec, stars[0], stars[1], value);
      else if (starCount == 1) Emit(out, size, &used, spec, stars[0], value);
      else Emit(out, size, &used, spec, value);
    };
    switch (conversion) {
      case 's': {
        const char* text = va_arg(*args, const char*);
        emit(text ? text : "(null)");
        break;
      }
      case 'c':
        emit(va_arg(*args, int));
        break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'D': case 'O': case 'U':
        if (wide) emit(va_arg(*args, long long));
        else emit(va_arg(*args, int));
        break;
      case 'f': case 'F': case 'g': case 'G':
        emit(va_arg(*args, double));
        break;
      case 'p': case 'v': case 'q': case 'm':
        emit(va_arg(*args, const void*));
        break;
      default:
        Emit(out, size, &used, spec);
        break;
    }
  }
  out[used < size ? used : size - 1] = 0;
}

}  // namespace

const char* FormatTempString(const char* format, ...) {
  char* out = Diagnostics::NextTempBuffer();
  if (!format) return out;
  va_list args;
  va_start(args, format);
  FormatInto(out, Diagnostics::kTempStringSize, format, &args);
  va_end(args);
  return out;
}

namespace Diagnostics {

char* NextTempBuffer() {
  if (!t_ring) t_ring = std::make_unique<TempRing>();
  char* buffer = t_ring->buffers[t_ring->next];
  t_ring->next = (t_ring->next + 1) % kTempStringCount;
  buffer[0] = 0;
  return buffer;
}

void HexText(uint32_t value, char (&out)[kHexTextSize]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = '0';
  out[1] = 'x';
  for (int i = 0; i < 8; ++i) out[2 + i] = kDigits[(value >> (28 - 4 * i)) & 0xF];
  out[10] = 0;
}

uint32_t ParseHex(const char* text) {
  if (!text || !text[0] || !text[1]) return 0;
  uint32_t value = 0;
  for (const char* p = text + 2; *p; ++p) {
    uint32_t digit = 0;
    if (*p >= '0' && *p <= '9') digit = static_cast<uint32_t>(*p - '0');
    else if (*p >= 'a' && *p <= 'f') digit = static_cast<uint32_t>(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F') digit = static_cast<uint32_t>(*p - 'A' + 10);
    value = (value << 4) + digit;
  }
  return value;
}

const char* DescribeObject(const char* text, const ClassDescriptor* descriptor, uint32_t classId, uint32_t objectId) {
  char* out = t_description;
  char hex[kHexTextSize];
  if (text) {
    Tolm::Format(out, kDescriptionSize, "%s", text);
  } else if (descriptor) {
    const size_t n = Tolm::Format(out, kDescriptionSize, "%s_", descriptor->name ? descriptor->name : "");
    if (n < kDescriptionSize && kDescriptionSize - n >= kHexTextSize) {
      HexText(objectId, hex);
      std::memcpy(out + n, hex, kHexTextSize);
    }
  } else {
    char objectHex[kHexTextSize];
    HexText(classId, hex);
    HexText(objectId, objectHex);
    Tolm::Format(out, kDescriptionSize, "Class %s, %s", hex, objectHex);
  }
  return out;
}

const char* GetDescription() { return t_description; }

void DescribeNamedObject(const char* objectName, const ClassDescriptor* descriptor, uint32_t classId,
                         uint32_t objectId, char* out, uint32_t size) {
  if (!out || size == 0) return;
  const char* name = (objectName && objectName[0]) ? objectName : "Unnamed";
  if (descriptor && descriptor->name)
    Tolm::Format(out, size, "%s (%s, 0x%x)", name, descriptor->name, objectId);
  else
    Tolm::Format(out, size, "%s (0x%x, 0x%x)", name, classId, objectId);
}

bool IsIdentifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAllDigits(const char* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (!IsDigit(*text)) return false;
  return true;
}

const char* SkipBlanks(const char* text) {
  while (text && (*text == ' ' || *text == '\t')) ++text;
  return text;
}

void CopyIdentifier(char* destination, size_t size, const char* source) {
  if (!destination || size == 0) return;
  size_t n = 0;
  while (source && n + 1 < size && IsIdentifierChar(source[n])) {
    destination[n] = source[n];
    ++n;
  }
  destination[n] = 0;
}

void RemoveSuffix(const char* text, const char* suffix, char* destination, size_t size) {
  if (!destination || size == 0) return;
  if (!text) text = "";
  size_t length = std::strlen(text);
  const size_t suffixLength = suffix ? std::strlen(suffix) : 0;
  if (suffixLength != 0 && suffixLength <= length && std::strcmp(text + length - suffixLength, suffix) == 0)
    length -= suffixLength;
  if (length > size - 1) length = size - 1;
  std::memcpy(destination, text, length);
  destination[length] = 0;
}

void SplitPath(const char* path, const char** lastDot, const char** lastSeparator) {
  const char* dot = nullptr;
  const char* separator = nullptr;
  if (path) {
    for (const char* p = path + std::strlen(path); p != path;) {
      --p;
      if (*p == '/' || *p == '\\') {
        separator = p;
        break;
      }
      if (*p == '.' && !dot) dot = p;
    }
  }
  if (lastDot) *lastDot = dot;
  if (lastSeparator) *lastSeparator = separator;
}

void PathWithoutExtension(const char* path, char (&destination)[256]) {
  destination[0] = 0;
  if (!path) return;
  const char* dot = nullptr;
  SplitPath(path, &dot, nullptr);
  size_t length = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  if (length > 255) length = 255;
  std::memcpy(destination, path, length);
  destination[length] = 0;
}

}  // namespace Diagnostics
