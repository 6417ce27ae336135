#include "runtime/tolm/memory/Poison.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLS_POISON_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GLS_POISON_ASAN 1
#endif
#ifdef GLS_POISON_ASAN
#include <sanitizer/asan_interface.h>
#define GLS_NO_ASAN __attribute__((no_sanitize_address))
#else
#define GLS_NO_ASAN
#endif

namespace Tolm::Poison {
namespace {

constexpr uint64_t kCheck = 0x9E3779B97F4A7C15ull;

// Where the record of a block sits: the last two aligned words of its usable bytes, when they lie
// wholly after the bytes asked for. Null when the guard has no room for it.
uint64_t* RecordOf(const void* block, size_t size, size_t usable) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t end = (start + usable) & ~uintptr_t(7);
  if (usable < 16 || end < start + 16 || end - 16 < start + size) return nullptr;
  return reinterpret_cast<uint64_t*>(end - 16);
}

uint64_t CheckWord(const void* block, uint64_t size) {
  return ~size ^ kCheck ^ reinterpret_cast<uintptr_t>(block);
}

// The record lies in poisoned bytes.
GLS_NO_ASAN void WriteRecord(uint64_t* record, const void* block, uint64_t size) {
  record[0] = size;
  record[1] = CheckWord(block, size);
}

GLS_NO_ASAN bool ReadRecord(const uint64_t* record, const void* block, uint64_t* size) {
  const uint64_t value = record[0];
  if (record[1] != CheckWord(block, value)) return false;
  *size = value;
  return true;
}

}  // namespace

void MarkRegion(const void* start, size_t bytes, bool poisoned) {
#ifdef GLS_POISON_ASAN
  if (!start || bytes == 0) return;
  if (poisoned)
    ASAN_POISON_MEMORY_REGION(start, bytes);
  else
    ASAN_UNPOISON_MEMORY_REGION(start, bytes);
#else
  (void)start;
  (void)bytes;
  (void)poisoned;
#endif
}

void HandOutSlow(void* block, size_t size, size_t usable) {
  if (!block || usable < size) return;
  MarkRegion(block, usable, false);
  if (uint64_t* record = RecordOf(block, size, usable)) WriteRecord(record, block, size);
  MarkRegion(static_cast<char*>(block) + size, usable - size, true);
}

size_t HandedOutSlow(const void* block, size_t usable) {
  if (!block) return usable;
  uint64_t size = 0;
  const uint64_t* record = RecordOf(block, 0, usable);
  // Only a size that leaves the record in the guard was written by HandOut.
  if (record && ReadRecord(record, block, &size) && RecordOf(block, size, usable) == record) return size;
  return usable;
}

}  // namespace Tolm::Poison

namespace Tolm::Poison {

bool IsPoisonedSlow(const void* start, size_t bytes) {
#ifdef GLS_POISON_ASAN
  return __asan_region_is_poisoned(const_cast<void*>(start), bytes) != nullptr;
#else
  (void)start;
  (void)bytes;
  return false;
#endif
}

}  // namespace Tolm::Poison
