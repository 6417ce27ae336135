#include "runtime/tolm/text/NamePool.h"

#include <cstring>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {
namespace {

const char* g_InternTable[kInternTableSize];
uint32_t g_InternCount = 0;

// Copies as much of the text as fits behind `used` and keeps the buffer terminated.
void AppendBounded(char* buffer, size_t size, size_t& used, const char* text) {
  while (*text && used + 1 < size) buffer[used++] = *text++;
  buffer[used] = 0;
}

}  // namespace

const char* Intern(const char* name) {
  if (!name) {
    SetLastError(BadParameter);
    return nullptr;
  }
  for (uint32_t i = 0; i < g_InternCount; ++i) {
    const char* entry = g_InternTable[i];
    if (!entry) {
      g_InternTable[i] = name;
      return name;
    }
    if (entry == name || std::strcmp(entry, name) == 0) return entry;
  }
  if (g_InternCount == kInternTableSize) {
    SetLastError(OutOfRange);
    return nullptr;
  }
  g_InternTable[g_InternCount++] = name;
  return name;
}

bool Unintern(const char* name) {
  if (!name) {
    SetLastError(BadParameter);
    return false;
  }
  for (uint32_t i = 0; i < g_InternCount; ++i) {
    const char* entry = g_InternTable[i];
    if (entry && (entry == name || std::strcmp(entry, name) == 0)) {
      g_InternTable[i] = nullptr;
      return true;
    }
  }
  SetLastError(NotFound);
  return false;
}

const char* InternJoined(char* buffer, size_t size, const char* const* parts, uint32_t count) {
  if (!buffer || size == 0 || !parts || count < 2 || count > 7) {
    SetLastError(BadParameter);
    return nullptr;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!parts[i]) {
      SetLastError(BadParameter);
      return nullptr;
    }
  size_t used = 0;
  buffer[0] = 0;
  AppendBounded(buffer, size, used, parts[0]);
  for (uint32_t i = count - 1; i >= 1; --i) {
    AppendBounded(buffer, size, used, "|");
    AppendBounded(buffer, size, used, parts[i]);
  }
  return Intern(buffer);
}

uint32_t GetInternCount() { return g_InternCount; }

void ClearInternTable() {
  for (uint32_t i = 0; i < g_InternCount; ++i) g_InternTable[i] = nullptr;
  g_InternCount = 0;
}

}  // namespace Tolm
