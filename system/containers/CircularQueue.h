#pragma once
// A growable first-in first-out ring of records that lives inside its owner and takes its ring
// from the allocator the owner names. One slot always stays free, so head == tail means empty and
// a ring of capacity c holds at most c - 1 records.
//
// Growth keeps every record at its absolute index: the record at index i (head <= i < head +
// size, not reduced) moves from old slot i mod old capacity to new slot i mod new capacity, and
// head does not change. Records are moved into the new ring (copied and released for types
// without a move constructor, such as owning handle references) before the old ring is freed.
//
// Failures: a growth that cannot get its ring (no memory, or a capacity past 32 bits) leaves the
// queue as it was and reports false with the calling thread's last error set (OutOfMemory or
// Overflow). Removing from an empty queue is refused (false) rather than moving head past tail.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

class SharedPtr;

template <typename T>
class CircularQueue {
 public:
  // Null heap: the runtime's main heap, resolved when a ring is allocated.
  CircularQueue() = default;
  explicit CircularQueue(Tolm::Allocator* heap) : m_heap(heap) {}
  ~CircularQueue() { Release(); }
  CircularQueue(const CircularQueue&) = delete;
  CircularQueue& operator=(const CircularQueue&) = delete;

  Tolm::Allocator* Heap() const { return m_heap; }
  uint32_t Head() const { return m_head; }
  uint32_t Tail() const { return m_tail; }
  uint32_t Capacity() const { return m_capacity; }
  T* Ring() { return m_ring; }
  const T* Ring() const { return m_ring; }

  uint32_t Size() const { return m_head <= m_tail ? m_tail - m_head : m_capacity - m_head + m_tail; }
  bool IsEmpty() const { return m_head == m_tail; }
  // i modulo the capacity; 0 while there is no ring.
  uint32_t Wrap(uint64_t i) const { return m_capacity != 0 ? uint32_t(i % m_capacity) : 0; }

  // The i-th oldest record (0: the oldest); the caller ensures i < Size().
  T& At(uint32_t i) { return m_ring[Wrap(uint64_t(m_head) + i)]; }
  const T& At(uint32_t i) const { return m_ring[Wrap(uint64_t(m_head) + i)]; }
  T& Front() { return m_ring[m_head]; }

  // Afterwards the ring holds n records with one slot still free.
  bool Reserve(uint32_t n) {
    if (n >= UINT32_MAX) {
      Tolm::SetLastError(Tolm::Overflow);
      return false;
    }
    const uint32_t needed = n + 1;
    if (m_capacity >= needed) return true;
    const uint64_t capacity = uint64_t(needed) + needed / 2;
    if (capacity > UINT32_MAX || capacity > SIZE_MAX / sizeof(T)) {
      Tolm::SetLastError(Tolm::Overflow);
      return false;
    }
    T* ring = static_cast<T*>(
        Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, size_t(capacity) * sizeof(T), alignof(T), m_heap));
    if (ring == nullptr) {
      Tolm::SetLastError(Tolm::OutOfMemory);
      return false;
    }
    const uint64_t end = uint64_t(m_head) + Size();
    if (m_ring != nullptr) {
      for (uint64_t i = m_head; i < end; ++i) {
        T& old = m_ring[Wrap(i)];
        ::new (static_cast<void*>(ring + i % capacity)) T(std::move(old));
        old.~T();
      }
      Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, m_ring, nullptr);
    }
    m_ring = ring;
    m_capacity = uint32_t(capacity);
    m_tail = uint32_t(end % capacity);
    return true;
  }

  // Appends a copy of the record; false when the ring could not grow. The record may be one of
  // this queue's own: it is copied before a growth moves it.
  bool PushBack(const T& record) {
    if (uint64_t(m_capacity) >= uint64_t(Size()) + 2) {
      Place(record);
      return true;
    }
    T copy(record);
    if (!Reserve(Size() + 1)) return false;
    Place(std::move(copy));
    return true;
  }

  // Removes the oldest record; false (OutOfRange) when the queue is empty.
  bool PopFront() {
    if (IsEmpty()) {
      Tolm::SetLastError(Tolm::OutOfRange);
      return false;
    }
    m_ring[m_head].~T();
    m_head = Wrap(uint64_t(m_head) + 1);
    return true;
  }

  // Destroys the records left, frees the ring and forgets it; the heap stays.
  void Release() {
    while (!IsEmpty()) PopFront();
    if (m_ring != nullptr) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, m_ring, nullptr);
    m_head = 0;
    m_tail = 0;
    m_ring = nullptr;
    m_capacity = 0;
  }

 private:
  template <typename U>
  void Place(U&& record) {
    ::new (static_cast<void*>(m_ring + m_tail)) T(std::forward<U>(record));
    m_tail = Wrap(uint64_t(m_tail) + 1);
  }

  Tolm::Allocator* m_heap = nullptr;
  uint32_t m_head = 0;
  uint32_t m_tail = 0;
  T* m_ring = nullptr;
  uint32_t m_capacity = 0;
};

// The queue of owning handle references kept by the save-game and playback classes: each slot
// holds one owning reference (system/Handle.h).
using OwningHandleRing = CircularQueue<SharedPtr>;
