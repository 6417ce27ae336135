#include "engine/reflection/StringId.h"

#include <cstdio>
#include <cstring>

#include "runtime/tolm/base/Hash.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

Crc32* g_stringIdInstance = nullptr;

}  // namespace

// The runtime's tables are built at compile time, so there is nothing to build here or on first use.
Crc32::Crc32() { g_stringIdInstance = this; }

Crc32::~Crc32() {
  if (g_stringIdInstance == this) g_stringIdInstance = nullptr;
}

Crc32* Crc32::GetInstance() { return g_stringIdInstance; }

uint32_t Crc32::ComputeText(const char* text) {
  if (!text) return 0;
  return Compute(text, std::strlen(text));
}

uint32_t Crc32::ComputeString(const EngineString& string) { return ComputeText(string.text); }

uint32_t Crc32::Compute(const void* data, size_t size) {
  if (!data) return 0;
  return Update(0, size, data);
}

uint32_t Crc32::Update(uint32_t running, size_t size, const void* data) {
  // Null data gives 0 whatever the running value, as zlib's crc32 answers.
  return Tolm::Crc32(data, size, running);
}

char* Crc32::FormatId(char* buffer, size_t bufferSize, const char* text, uint32_t id) {
  if (!buffer || bufferSize == 0) return buffer;
  std::snprintf(buffer, bufferSize, "%s:0x%08X", text ? text : "", id);
  return buffer;
}

bool EngineString::EqualsText(const char* other) const {
  if (!other) return text == nullptr;
  if (!text) return false;
  return std::strcmp(text, other) == 0;
}

bool EngineString::Reallocate(uint32_t n) {
  Tolm::FreeAndClear(text);
  if (n == 0) return true;
  text = static_cast<char*>(Tolm::MemAllocAligned(static_cast<size_t>(n) + 1, 1));
  return text != nullptr;
}

bool EngineWideString::Reallocate(uint32_t n) {
  Tolm::FreeAndClear(text);
  if (n == 0) return true;
  text = static_cast<char16_t*>(Tolm::MemAllocAligned(2 * static_cast<size_t>(n) + 2, 2));
  return text != nullptr;
}
