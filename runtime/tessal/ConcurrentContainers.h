#pragma once
// Small containers the schedulers pass work through: an array that several workers empty by an
// atomic index, and a single-threaded ring queue. Both hold trivially copyable elements (32-bit by
// default; pointer-wide elements take the pointer-sized instantiation, never a 32-bit one).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {
class Allocator;
}

namespace Tessal {
namespace ContainerStorage {
// Raw storage (kind "Alloc"); a null allocator means the main heap. Null when nothing was given.
void* Allocate(size_t bytes, size_t alignment, Tolm::Allocator* allocator);
// Release (kind "Free") to the owner found through the page map; null does nothing.
void Release(void* block);
}  // namespace ContainerStorage

// Elements are taken from the end by an atomic decrement of the count, so any number of workers
// may take at once. Filling (writing data, capacity and count) and clearing are single-threaded
// and never overlap a take.
template <typename T = uint32_t>
struct AtomicTakeArray {
  static_assert(std::is_trivially_copyable_v<T>);

  T* data = nullptr;
  std::atomic<int32_t> count{0};
  uint32_t capacity = 0;
  uint8_t ownsStorage = 1;   // Clear releases data
  uint8_t ownsElements = 1;  // kept for the code that fills the array; nothing here reads it

  AtomicTakeArray() = default;
  ~AtomicTakeArray() { Clear(); }
  AtomicTakeArray(const AtomicTakeArray&) = delete;
  AtomicTakeArray& operator=(const AtomicTakeArray&) = delete;

  // Count 0; owned storage is released.
  void Clear() {
    count.store(0, std::memory_order_relaxed);
    if (ownsStorage) {
      ContainerStorage::Release(data);
      data = nullptr;
      capacity = 0;
    }
  }

  // Takes the last element. A taker that drives the count below zero puts its decrement back and
  // takes nothing.
  bool TryTake(T* out) {
    const int32_t index = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (index < 0) {
      count.fetch_add(1, std::memory_order_acq_rel);
      return false;
    }
    *out = data[index];
    return true;
  }
};

// Ring of elements used by one thread at a time. Both indices advance modulo the capacity.
template <typename T = uint32_t>
struct RingQueue {
  static_assert(std::is_trivially_copyable_v<T>);

  T* data = nullptr;
  int32_t count = 0;
  uint32_t writeIndex = 0;
  uint32_t readIndex = 0;
  uint32_t capacity = 0;

  RingQueue() = default;
  ~RingQueue() { Release(); }
  RingQueue(const RingQueue&) = delete;
  RingQueue& operator=(const RingQueue&) = delete;

  // Empties the queue and releases the storage.
  void Release() {
    Clear();
    ContainerStorage::Release(data);
    data = nullptr;
    capacity = 0;
  }
  // Empties the queue; the storage stays.
  void Clear() {
    count = 0;
    writeIndex = 0;
    readIndex = 0;
  }
  // Fresh storage for n elements (a null allocator means the main heap); whatever the queue held
  // is released first and the queue starts empty. n = 0 leaves it without storage; capacity is 0
  // when the allocation gave nothing (then TryEnqueue refuses). A negative n changes nothing.
  void Allocate(int32_t n, Tolm::Allocator* allocator = nullptr) {
    if (n < 0) return;
    Release();
    if (n == 0) return;
    data = static_cast<T*>(ContainerStorage::Allocate(size_t(n) * sizeof(T), alignof(T), allocator));
    capacity = data ? uint32_t(n) : 0;
  }

  // Appends at the write index; false when the queue is full or has no storage.
  bool TryEnqueue(const T& value) {
    if (count < 0 || uint32_t(count) >= capacity) return false;
    data[writeIndex] = value;
    writeIndex = (writeIndex + 1) % capacity;
    ++count;
    return true;
  }
  bool TryDequeue(T* out) {
    if (count < 1) return false;
    *out = data[readIndex];
    readIndex = (readIndex + 1) % capacity;
    --count;
    return true;
  }

  // The number of elements a read of n would move (the smaller of n and count; 0 when n is not
  // positive), split into the run up to the end of the storage and the run from its start.
  int32_t Spans(int32_t n, int32_t* first, int32_t* rest) const {
    int32_t k = n < count ? n : count;
    if (k < 0) k = 0;
    const int64_t toEnd = int64_t(capacity) - int64_t(readIndex);
    const int32_t f = int64_t(k) < toEnd ? k : int32_t(toEnd);
    *first = f > 0 ? f : 0;
    *rest = f > 0 ? k - f : 0;
    return f > 0 ? k : 0;
  }
  // Moves up to n elements to destination in queue order and returns how many it moved. A null
  // destination moves nothing (last error BadParameter).
  int32_t Read(int32_t n, T* destination) {
    int32_t first = 0, rest = 0;
    const int32_t k = Spans(n, &first, &rest);
    if (k == 0) return 0;
    if (!destination) {
      Tolm::SetLastError(Tolm::BadParameter);
      return 0;
    }
    std::memcpy(static_cast<void*>(destination), data + readIndex, size_t(first) * sizeof(T));
    if (rest > 0) std::memcpy(static_cast<void*>(destination + first), data, size_t(rest) * sizeof(T));
    readIndex = uint32_t((uint64_t(readIndex) + uint64_t(k)) % capacity);
    count -= k;
    return k;
  }
};

}  // namespace Tessal
