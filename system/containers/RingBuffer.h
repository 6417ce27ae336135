#pragma once
// The engine's fixed-capacity first-in first-out queue of small values (ids, or pointers: the
// handle manager keeps the records waiting for destruction in one). It never grows by itself: a
// push into a full queue fails and the owner decides whether to enlarge it with SetCapacity.
// Values are moved as raw bytes, never constructed or destroyed.
//
// Counts, indices and capacities are signed 32-bit, as the owners pass them. The slot block comes
// from the allocator the engine's selection picks for its size in the default heap.
//
// Failures: a capacity change that cannot get its block keeps the queue and its values as they
// were and returns false (OutOfMemory); a negative capacity, and a negative count given to
// ReadableSpans or PopMany, are refused (BadParameter); a negative peek or set index is outside
// the queue.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/tolm/system/Settings.h"

namespace RingStorage {
// count x size bytes through the memory interface; null (last error set) when refused.
void* Allocate(int32_t count, size_t size);
void Free(void* block);
}  // namespace RingStorage

template <typename T = uint32_t>
class RingBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "RingBuffer moves its values as bytes");

 public:
  RingBuffer() = default;
  explicit RingBuffer(int32_t capacity) { Allocate(capacity); }
  ~RingBuffer() { FreeStorage(); }
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  int32_t ReadIndex() const { return m_readIndex; }
  int32_t WriteIndex() const { return m_writeIndex; }
  bool IsEmpty() const { return m_count == 0; }
  bool IsFull() const { return m_count >= m_capacity; }

  // Gives the queue a block of n slots (n 0: no block); the queue must be empty of storage for
  // the positions to stay meaningful, so a block already held is freed first. False when n is
  // negative (nothing changes) or the block is refused (capacity 0: every push then fails).
  bool Allocate(int32_t n) {
    if (n < 0) {
      Tolm::SetLastError(Tolm::BadParameter);
      return false;
    }
    if (m_data != nullptr) FreeStorage();
    if (n == 0) return true;
    m_data = static_cast<T*>(RingStorage::Allocate(n, sizeof(T)));
    m_capacity = m_data != nullptr ? n : 0;
    return m_data != nullptr;
  }

  // Drops every value and frees the block.
  void FreeStorage() {
    Clear();
    if (m_data != nullptr) RingStorage::Free(m_data);
    m_data = nullptr;
    m_capacity = 0;
  }

  // Drops every value; the block stays.
  void Clear() {
    m_count = 0;
    m_writeIndex = 0;
    m_readIndex = 0;
  }

  bool TryPush(T value) {
    if (m_capacity <= m_count) return false;
    m_data[m_writeIndex] = value;
    ++m_count;
    m_writeIndex = (m_writeIndex + 1) % m_capacity;
    return true;
  }

  bool TryPop(T* out) {
    if (m_count < 1) return false;
    const T value = m_data[m_readIndex];
    m_readIndex = (m_readIndex + 1) % m_capacity;
    --m_count;
    *out = value;
    return true;
  }

  // The value i places after the oldest, without removing it.
  bool TryPeek(int32_t i, T* out) const {
    if (i < 0 || m_count <= i) return false;
    *out = m_data[(int64_t(m_readIndex) + i) % m_capacity];
    return true;
  }

  // Overwrites the value i places after the oldest.
  bool TrySet(int32_t i, T value) {
    if (i < 0 || m_count <= i) return false;
    m_data[(int64_t(m_readIndex) + i) % m_capacity] = value;
    return true;
  }

  // How many of up to n oldest values there are (returned), how many lie before the end of the
  // block (first) and how many after the wrap (second). Changes nothing. A negative n is refused:
  // 0, both spans 0, last error BadParameter.
  int32_t ReadableSpans(int32_t n, int32_t* first, int32_t* second) const {
    if (n < 0) {
      Tolm::SetLastError(Tolm::BadParameter);
      *first = *second = 0;
      return 0;
    }
    const int32_t take = n < m_count ? n : m_count;
    const int32_t beforeEnd = m_capacity - m_readIndex;
    *first = take < beforeEnd ? take : beforeEnd;
    *second = take - *first;
    return take;
  }

  // Moves up to n oldest values to the destination in queue order; the number moved. A negative
  // n is refused as by ReadableSpans (0, last error BadParameter, nothing moved).
  int32_t PopMany(T* destination, int32_t n) {
    int32_t first = 0;
    int32_t second = 0;
    const int32_t take = ReadableSpans(n, &first, &second);
    if (first <= 0) return 0;  // refused, n 0 or an empty queue
    std::memcpy(destination, m_data + m_readIndex, size_t(first) * sizeof(T));
    if (second > 0) std::memcpy(destination + first, m_data, size_t(second) * sizeof(T));
    m_readIndex = (m_readIndex + take) % m_capacity;
    m_count -= take;
    return take;
  }

  // Changes the capacity to n. keepContents: the oldest values that fit stay, in order, from slot
  // 0 (the newest are dropped when more than n were held); otherwise every value is dropped.
  bool SetCapacity(int32_t n, bool keepContents = true) {
    if (n < 0) {
      Tolm::SetLastError(Tolm::BadParameter);
      return false;
    }
    if (n == m_capacity) {
      if (!keepContents) Clear();
      return true;
    }
    const int32_t keep = m_count < n ? m_count : n;
    if (keepContents && keep >= 1) {
      T* block = static_cast<T*>(RingStorage::Allocate(n, sizeof(T)));
      if (block == nullptr) return false;  // the old block and its values stay
      PopMany(block, keep);
      Clear();
      RingStorage::Free(m_data);
      m_count = keep;
      m_readIndex = 0;
      m_writeIndex = keep % n;
      m_capacity = n;
      m_data = block;
      return true;
    }
    FreeStorage();
    return Allocate(n);
  }

 private:
  T* m_data = nullptr;
  int32_t m_count = 0;
  int32_t m_writeIndex = 0;
  int32_t m_readIndex = 0;
  int32_t m_capacity = 0;
};

