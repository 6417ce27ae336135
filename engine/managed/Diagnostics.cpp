#include "engine/managed/Diagnostics.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "engine/reflection/ClassDescriptor.h"
#include "runtime/tolm/base/Hash.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/text/Format.h"
#include "system/PerThreadBlock.h"

static_assert(Diagnostics::kDescriptionSize == PerThreadBlock::kDescriptionSize);

#ifndef GLS_BUILD_CHANGELIST
#define GLS_BUILD_CHANGELIST "0"
#endif
#ifndef GLS_BUILD_VERSION
#define GLS_BUILD_VERSION "N/A"
#endif
#ifndef GLS_BUILD_MACHINE
#define GLS_BUILD_MACHINE "N/A"
#endif
#ifndef GLS_BUILD_USER
#define GLS_BUILD_USER "N/A"
#endif
#ifndef GLS_BUILD_BRANCH
#define GLS_BUILD_BRANCH "N/A"
#endif
#ifndef GLS_BUILD_TIME
#define GLS_BUILD_TIME "N/A"
#endif
#ifndef GLS_BUILD_SDK
#define GLS_BUILD_SDK "0.0.0.0"
#endif
#ifndef GLS_BUILD_EXEC
#define GLS_BUILD_EXEC "N/A"
#endif

namespace {

// A 16-byte identifier nothing interprets, then the text.
struct BuildInformationRecord {
  char identifier[16];
  char text[512];
};
constexpr BuildInformationRecord kBuildInformation = {
    {'G', 'L', 'S', 'B', 'U', 'I', 'L', 'D', 0, 0, 0, 0, 0, 0, 0, 1},
    "ChangeList:" GLS_BUILD_CHANGELIST ";Version:" GLS_BUILD_VERSION ";Machine:" GLS_BUILD_MACHINE
    ";User:" GLS_BUILD_USER ";Branch:" GLS_BUILD_BRANCH ";Time:" GLS_BUILD_TIME ";SDK:" GLS_BUILD_SDK
    ";Exec:" GLS_BUILD_EXEC ";\n"};

struct TempRing {
  char buffers[Diagnostics::kTempStringCount][Diagnostics::kTempStringSize] = {};
  uint32_t next = 0;
};

// Allocated on a thread's first use and released when the thread ends.
thread_local std::unique_ptr<TempRing> t_ring;

// Appends one conversion's output at out[*used], never past size - 1.
template <typename... A>
void Emit(char* out, size_t size, size_t* used, const char* directive, A... args) {
  if (*used + 1 >= size) return;
  const size_t n = Tolm::Format(out + *used, size - *used, directive, args...);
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
    char directive[64];
    const size_t length = static_cast<size_t>(p - start);
    // A directive this long prints nothing, but its argument is still taken so the rest line up.
    const bool printable = length < sizeof(directive);
    if (printable) {
      std::memcpy(directive, start, length);
      directive[length] = 0;
    }
    auto emit = [&](auto value) {
      if (!printable) return;
      if (starCount == 2) Emit(out, size, &used, directive, stars[0], stars[1], value);
      else if (starCount == 1) Emit(out, size, &used, directive, stars[0], value);
      else Emit(out, size, &used, directive, value);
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
        if (printable) Emit(out, size, &used, directive);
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
  char* out = PerThreadBlock::Current().description;  // the thread's block holds the last description
  char hex[kHexTextSize];
  if (text) {
    // A copy, cut like the formatted form would be: this runs for every object read.
    const size_t n = text[0] ? strnlen(text, kDescriptionSize - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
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

const char* GetDescription() { return PerThreadBlock::Current().description; }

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

void SplitDirectoryRecord(DirectoryRecord& record) {
  record.path[sizeof(record.path) - 1] = 0;
  char* separator = std::strrchr(record.path, '/');
  const char* name = separator ? separator + 1 : record.path;
  size_t length = std::strlen(name);
  if (length > sizeof(record.fileName) - 1) length = sizeof(record.fileName) - 1;
  std::memmove(record.fileName, name, length);
  record.fileName[length] = 0;
  if (separator) *separator = 0;
  else record.path[0] = 0;
}

StringPool::~StringPool() {
  for (const Block& block : m_blocks) Tolm::MemFree(block.start);
  m_blocks.Free();
}

const char* StringPool::Append(const char* text) {
  if (!text) return nullptr;
  const size_t size = std::strlen(text) + 1;
  if (size > 0x7FFFFFFFu - kStringPoolBlockSize) return nullptr;
  Block* room = nullptr;
  for (Block& block : m_blocks)
    if (block.capacity - block.used >= size) {
      room = &block;
      break;
    }
  if (!room) {
    const uint32_t capacity =
        static_cast<uint32_t>(size > kStringPoolBlockSize ? size + kStringPoolBlockSize : kStringPoolBlockSize);
    char* start = static_cast<char*>(Tolm::MemAlloc(capacity));
    if (!start) return nullptr;
    room = m_blocks.PushBack(Block{start, capacity, 0});
    if (!room) {
      Tolm::MemFree(start);
      return nullptr;
    }
  }
  char* copy = room->start + room->used;
  std::memcpy(copy, text, size);
  room->used += static_cast<uint32_t>(size);
  return copy;
}

const char* GetBuildInformation() { return kBuildInformation.text; }

uint32_t GetBuildInformationLength() { return static_cast<uint32_t>(std::strlen(kBuildInformation.text)); }

bool GetBuildInformationField(const char* key, char* destination, size_t size) {
  if (!destination || size == 0) return false;
  destination[0] = 0;
  if (!key || !key[0]) return false;
  const size_t keyLength = std::strlen(key);
  // A key starts the text or follows a ';' and is followed by ':'.
  for (const char* p = kBuildInformation.text; (p = std::strstr(p, key)) != nullptr; p += keyLength) {
    const bool starts = p == kBuildInformation.text || p[-1] == ';';
    if (!starts || p[keyLength] != ':') continue;
    const char* value = p + keyLength + 1;
    const char* end = std::strchr(value, ';');
    if (!end) return false;
    size_t length = static_cast<size_t>(end - value);
    if (length > size - 1) length = size - 1;
    std::memcpy(destination, value, length);
    destination[length] = 0;
    return true;
  }
  return false;
}

uint32_t GetBuildStamp() { return Tolm::Crc32(kBuildInformation.text, GetBuildInformationLength()); }

uint64_t GetSecondsSince1970(uint64_t* out) {
  const uint64_t seconds = Tolm::Time::GetSeconds();
  if (out) *out = seconds;
  return seconds;
}

void TimeText(const Tolm::LocalTime& time, char* destination, size_t size) {
  if (!destination || size == 0) return;
  destination[0] = 0;
  if (size < 9) return;
  Tolm::Format(destination, size, "%02d:%02d:%02d", time.hour % 100, time.minute % 100, time.second % 100);
}

void DateText(const Tolm::LocalTime& time, char* destination, size_t size) {
  if (!destination || size == 0) return;
  destination[0] = 0;
  if (size < 9) return;
  Tolm::Format(destination, size, "%02d/%02d/%02d", time.month % 100, time.day % 100, time.year % 100);
}

void TimeText(char* destination, size_t size) {
  Tolm::LocalTime now;
  if (Tolm::Time::GetLocalTime(&now)) TimeText(now, destination, size);
  else if (destination && size) destination[0] = 0;
}

void DateText(char* destination, size_t size) {
  Tolm::LocalTime now;
  if (Tolm::Time::GetLocalTime(&now)) DateText(now, destination, size);
  else if (destination && size) destination[0] = 0;
}

}  // namespace Diagnostics
