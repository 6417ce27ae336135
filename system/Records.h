#pragma once
// Small records that engine-core classes keep by value in their arrays and members. Handle
// members are copied with their own kind (one more reference each), plain members bit for bit;
// members that own storage release it exactly once.
#include <cstdint>
#include <utility>

#include "runtime/tolm/memory/Memory.h"
#include "system/EngineArray.h"
#include "system/Handle.h"

struct SampleRecord {
  uint64_t words[6] = {};
  float values[2] = {};
  uint32_t word = 0;
  Handle handle;
  uint32_t tail[2] = {};
};

struct HandleEntry {
  uint32_t words[8] = {};
  Handle handle;
  uint32_t word = 0;
  uint8_t byte = 0;
};

struct FloatRecord {
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t byte = 0;
};

// A handle and a list of handles: the list's references go (and its storage) before the handle's.
struct HandleWithList {
  Handle handle;
  EngineArray<Handle> list;
};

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

// Five words the owner keeps and one polymorphic object the record owns (made with Tolm::New).
template <typename T>
struct OwnedObject {
  uint32_t words[5] = {};
  T* object = nullptr;

  OwnedObject() = default;
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  OwnedObject(OwnedObject&& other) noexcept : object(other.object) {
    for (int i = 0; i < 5; ++i) words[i] = other.words[i];
    other.object = nullptr;
  }
  ~OwnedObject() { Reset(); }

  // Destroys and frees the object (kind "Delete"); nothing when there is none.
  void Reset() {
    T* old = object;
    object = nullptr;
    Tolm::Delete(old);
  }
};
