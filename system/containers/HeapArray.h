#pragma once
// A growable array of plain records that carries the allocator its storage comes from. Unlike the
// engine array it keeps full-word count and capacity and grows by half of its capacity. Its one
// structural operation, ReserveGap, both grows the storage and opens a gap for an insertion.
//
// Elements are moved as bytes and never constructed or destroyed, so T must be trivially
// copyable. Instances: 32-bit values, 16-byte records, 12-byte records (RecordVector12), and the
// pointer lists of the node pools.
//
// Failures: a growth that cannot get its storage (no memory, or a capacity past 32 bits) leaves
// the array exactly as it was with its old storage and contents, returns false or null and sets
// the calling thread's last error (OutOfMemory or Overflow). Arguments outside the array
// (ReserveGap below the count or with a gap beyond it, PopBack on an empty array) are refused with
// BadParameter / OutOfRange instead of corrupting the count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

template <typename T>
class HeapArray {
  static_assert(std::is_trivially_copyable_v<T>, "HeapArray moves its elements as bytes");

 public:
  // Null heap: the runtime's main heap, resolved when storage is allocated.
  HeapArray() = default;
  explicit HeapArray(Tolm::Allocator* heap) : m_heap(heap) {}
  ~HeapArray() { Release(); }
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;

  Tolm::Allocator* Heap() const { return m_heap; }
  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  bool IsEmpty() const { return m_count == 0; }
  T* Data() { return m_data; }
  const T* Data() const { return m_data; }
  T* Begin() { return m_data; }
  T* End() { return m_data + m_count; }
  const T* Begin() const { return m_data; }
  const T* End() const { return m_data + m_count; }
  T* begin() { return m_data; }
  T* end() { return m_data + m_count; }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + m_count; }
  T* At(uint32_t index) { return m_data + index; }
  const T* At(uint32_t index) const { return m_data + index; }
  T& operator[](uint32_t index) { return m_data[index]; }
  const T& operator[](uint32_t index) const { return m_data[index]; }
  // The last element; the caller ensures the array is not empty.
  T* Back() { return m_data + m_count - 1; }
  const T* Back() const { return m_data + m_count - 1; }

  // Capacity a growth to `requested` elements takes: the larger of requested and 1.5 x capacity.
  uint32_t NextCapacity(uint32_t requested) const {
    uint64_t grown = uint64_t(m_capacity) + m_capacity / 2;
    if (grown > UINT32_MAX) grown = UINT32_MAX;
    return requested > grown ? requested : static_cast<uint32_t>(grown);
  }

  // Prepares storage for newCount elements with the elements from `position` on moved up so that
  // the last ends at newCount - 1, leaving a gap of newCount - count at `position`. The count does
  // not change: the caller fills the gap and sets it.
  bool ReserveGap(uint32_t newCount, uint32_t position) {
    if (position > m_count || newCount < m_count) {
      Tolm::SetLastError(Tolm::BadParameter);
      return false;
    }
    if (m_capacity >= newCount && position == m_count) return true;
    T* storage = m_data;
    uint32_t capacity = m_capacity;
    if (capacity < newCount) {
      capacity = NextCapacity(newCount);
      storage = static_cast<T*>(
          Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, size_t(capacity) * sizeof(T), alignof(T), m_heap));
      if (storage == nullptr) {
        Tolm::SetLastError(Tolm::OutOfMemory);
        return false;
      }
    }
    if (m_data != nullptr) {
      if (storage != m_data && position > 0) std::memcpy(storage, m_data, size_t(position) * sizeof(T));
      if (position != m_count)
        std::memmove(storage + position + (newCount - m_count), m_data + position,
                     size_t(m_count - position) * sizeof(T));
      if (storage != m_data) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, m_data, nullptr);
    }
    m_data = storage;
    m_capacity = capacity;
    return true;
  }

  // Room for n elements without moving any.
  bool Reserve(uint32_t n) { return ReserveGap(n, m_count); }

  // Appends a copy of the value (taken before any growth, so an element of this array may be
  // pushed); the stored copy, or null when the array could not grow.
  T* PushBack(const T& value) {
    if (m_count == UINT32_MAX) {
      Tolm::SetLastError(Tolm::Overflow);
      return nullptr;
    }
    const T copy = value;
    if (!ReserveGap(m_count + 1, m_count)) return nullptr;
    T* slot = m_data + m_count;
    std::memcpy(static_cast<void*>(slot), &copy, sizeof(T));
    ++m_count;
    return slot;
  }

  // Drops the last element; false (OutOfRange) on an empty array.
  bool PopBack() {
    if (m_count == 0) {
      Tolm::SetLastError(Tolm::OutOfRange);
      return false;
    }
    --m_count;
    return true;
  }

  // Sets the count after the caller filled a gap; false (OutOfRange) beyond the capacity.
  bool SetCount(uint32_t count) {
    if (count > m_capacity) {
      Tolm::SetLastError(Tolm::OutOfRange);
      return false;
    }
    m_count = count;
    return true;
  }
  void Clear() { m_count = 0; }

  // Frees the storage and leaves the array empty with no storage.
  void Release() {
    m_count = 0;
    if (m_data != nullptr) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, m_data, nullptr);
    m_data = nullptr;
    m_capacity = 0;
  }

 private:
  Tolm::Allocator* m_heap = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  T* m_data = nullptr;
};

// The vector of plain 12-byte records kept by the save-game, playback and sound classes.
struct Record12 {
  uint32_t words[3];
};
using RecordVector12 = HeapArray<Record12>;
