#pragma once
// Seam: the engine-core classes that own a raw buffer as a member complete this record.
#include <cstdint>
#include <utility>

#include "runtime/tolm/memory/Memory.h"

// A raw block the record owns (kind "Alloc"), released with kind "Free" to its allocator.
struct OwnedBuffer {
  void* buffer = nullptr;
  uint32_t size = 0;

  OwnedBuffer() = default;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  OwnedBuffer(OwnedBuffer&& other) noexcept : buffer(other.buffer), size(other.size) {
    other.buffer = nullptr;
    other.size = 0;
  }
  OwnedBuffer& operator=(OwnedBuffer&& other) noexcept {
    if (this != &other) {
      Free();
      std::swap(buffer, other.buffer);
      std::swap(size, other.size);
    }
    return *this;
  }
  ~OwnedBuffer() { Free(); }

  // Nothing when empty; afterwards size 0 and no buffer.
  void Free() {
    if (buffer) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, buffer, nullptr);
    buffer = nullptr;
    size = 0;
  }
};
