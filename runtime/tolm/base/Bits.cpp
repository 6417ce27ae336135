#include "runtime/tolm/base/Bits.h"

#include <atomic>
#include <cstring>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

uint16_t Swap16(uint16_t* value) {
  if (!value) return 0;
  *value = static_cast<uint16_t>((*value >> 8) | (*value << 8));
  return *value;
}

uint32_t Swap32(uint32_t* value) {
  if (!value) return 0;
  *value = __builtin_bswap32(*value);
  return *value;
}

uint64_t Swap64(uint64_t* value) {
  if (!value) return 0;
  *value = __builtin_bswap64(*value);
  return *value;
}

void ByteSwap64(void* bytes) {
  if (!bytes) return;
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  value = __builtin_bswap64(value);
  std::memcpy(bytes, &value, sizeof value);
}

namespace {

struct DescriptorWalk {
  uint8_t* data;
  size_t size;
  size_t position = 0;
  bool stopped = false;
};

void SwapWords(uint8_t* p, uint32_t width, uint32_t count) {
  for (uint32_t w = 0; w < count; ++w, p += width)
    for (uint32_t i = 0; i < width / 2; ++i) {
      const uint8_t t = p[i];
      p[i] = p[width - 1 - i];
      p[width - 1 - i] = t;
    }
}

// Walks one group from `d` to its (0, 0) and returns the descriptor just past it. After a stop the
// returned position is meaningless and the caller unwinds.
const uint8_t* WalkGroup(DescriptorWalk& walk, const uint8_t* d, uint32_t depth) {
  for (;;) {
    const uint8_t kind = d[0];
    const uint8_t count = d[1];
    d += 2;
    if (kind == 0 && count == 0) return d;
    switch (kind) {
      case 0: {
        if (depth + 1 >= kMaxDescriptorDepth) {
          SetLastError(OutOfRange);
          walk.stopped = true;
          return d;
        }
        const uint8_t* end = d;
        for (uint32_t r = 0; r < count; ++r) {
          const size_t before = walk.position;
          end = WalkGroup(walk, d, depth + 1);
          if (walk.stopped) return end;
          // A group that covers no bytes changes nothing when repeated.
          if (walk.position == before) break;
        }
        d = end;
        break;
      }
      case 1:
      case 2:
      case 4:
      case 8: {
        const size_t bytes = size_t(kind == 1 ? 1 : kind) * count;
        if (bytes > walk.size - walk.position) {
          SetLastError(OutOfRange);
          walk.stopped = true;
          return d;
        }
        if (kind != 1) SwapWords(walk.data + walk.position, kind, count);
        walk.position += bytes;
        break;
      }
      default:
        walk.stopped = true;
        return d;
    }
  }
}

}  // namespace

size_t SwapByDescriptor(void* data, size_t size, const uint8_t* descriptor) {
  if (!data || !descriptor) {
    SetLastError(BadParameter);
    return 0;
  }
  DescriptorWalk walk{static_cast<uint8_t*>(data), size};
  WalkGroup(walk, descriptor, 0);
  return walk.position;
}

uint32_t CountBits(uint32_t value) { return static_cast<uint32_t>(__builtin_popcount(value)); }

uint32_t FloorLog2(uint32_t value) { return value < 2 ? 0 : 31u - static_cast<uint32_t>(__builtin_clz(value)); }

uint32_t NextTypeId() {
  static std::atomic<uint32_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace Tolm
