#pragma once
// Byte-order swaps (single values and whole records by descriptor), integer helpers and static
// type ids.
#include <cstddef>
#include <cstdint>

namespace Tolm {

// Each swaps the value in place and returns the new value.
uint16_t Swap16(uint16_t* value);
uint32_t Swap32(uint32_t* value);
uint64_t Swap64(uint64_t* value);
// Reverses the order of 8 bytes in place; the bytes need no alignment.
void ByteSwap64(void* bytes);

// Swaps a record in place as a descriptor tells: byte pairs (kind, count) ending at (0, 0).
//   kind 0: repeat the group that follows (up to its own (0, 0)) count times; groups nest
//   kind 1: skip count bytes
//   kind 2, 4, 8: swap count 16-, 32- or 64-bit words
//   any other kind stops the walk.
// The walk never touches a byte at or past data + size: an item that would cross it stops the walk
// (last error OutOfRange), as does nesting deeper than kMaxDescriptorDepth. Returns the bytes the
// walk covered.
constexpr uint32_t kMaxDescriptorDepth = 16;
size_t SwapByDescriptor(void* data, size_t size, const uint8_t* descriptor);

uint32_t CountBits(uint32_t value);
// Floor of log2; 0 for values below 2.
uint32_t FloorLog2(uint32_t value);

template <typename T>
constexpr T Min(T a, T b) {
  return b < a ? b : a;
}
template <typename T>
constexpr T Max(T a, T b) {
  return a < b ? b : a;
}
// The value limited to [low, high].
template <typename T>
constexpr T Clamp(T value, T low, T high) {
  return value < low ? low : (high < value ? high : value);
}

constexpr bool IsAligned(uint32_t value, uint32_t alignment) { return ((alignment - 1) & value) == 0; }
constexpr bool IsAligned64(uint64_t value, uint64_t alignment) { return ((alignment - 1) & value) == 0; }

constexpr uint64_t Min64(uint64_t a, uint64_t b) { return b < a ? b : a; }
// -1, 0 or 1.
constexpr int Compare64(uint64_t a, uint64_t b) { return a < b ? -1 : (b < a ? 1 : 0); }
constexpr int CompareSigned64(int64_t a, int64_t b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Static type ids: the first request for a class takes the next value of one process-wide counter
// (the first id handed out is 1); every later request returns the same id.
uint32_t NextTypeId();
template <typename T>
uint32_t GetStaticTypeId() {
  static const uint32_t id = NextTypeId();
  return id;
}

}  // namespace Tolm
