#pragma once
// Sanitizer builds: blocks handed out through the memory interface get a guard gap after them and
// the blocks the runtime's heaps take back are poisoned, so that AddressSanitizer reports an
// overflow or a use after free inside the engine's own heaps. In other builds every call here is
// free and no byte is added to a request.
//
// The size the caller asked for is recorded at the end of the guard gap (two words: the size and a
// check word), so that the memory interface can answer it instead of the heap's usable size.
#include <cstddef>
#include <cstdint>

namespace Tolm::Poison {

#ifdef GLS_SANITIZED
inline constexpr bool kOn = true;
#else
inline constexpr bool kOn = false;
#endif
// Bytes added to a request: room for the size record and at least one poisoned byte past the
// block whatever the heap's rounding.
inline constexpr size_t kGuardBytes = kOn ? 32 : 0;

void HandOutSlow(void* block, size_t size, size_t usable);
size_t HandedOutSlow(const void* block, size_t usable);
void MarkRegion(const void* start, size_t bytes, bool poisoned);
bool IsPoisonedSlow(const void* start, size_t bytes);

// A request with room for the guard; 0 when that would wrap (the guard is then left out).
inline size_t Guarded(size_t size) { return size <= SIZE_MAX - kGuardBytes ? size + kGuardBytes : 0; }

// `usable` bytes at block go to a caller who asked for `size`: exactly those bytes become
// addressable, the rest is guard (and the size is recorded when the guard has room for it).
inline void HandOut(void* block, size_t size, size_t usable) {
  if constexpr (kOn) HandOutSlow(block, size, usable);
}
// The size the caller asked for; `usable` when none was recorded (and outside sanitizer builds).
inline size_t HandedOut(const void* block, size_t usable) {
  if constexpr (kOn) return HandedOutSlow(block, usable);
  return usable;
}
// The block goes back to its heap: none of its bytes may be touched any more.
inline void Retire(const void* block, size_t usable) {
  if constexpr (kOn) MarkRegion(block, usable, true);
}
// The bytes become addressable again (pages handed out anew, a block its heap is about to move).
inline void Unpoison(const void* start, size_t bytes) {
  if constexpr (kOn) MarkRegion(start, bytes, false);
}

// Some of the bytes were given back to a heap: nothing may read them (always false outside
// address-sanitizer builds).
inline bool IsPoisoned(const void* start, size_t bytes) {
  if constexpr (kOn) return IsPoisonedSlow(start, bytes);
  return false;
}

}  // namespace Tolm::Poison
