#pragma once
// The runtime's growable array for trivially copyable elements (pointers, ids): raw ("Alloc")
// blocks on its allocator, null meaning the main heap. When an insertion needs room the capacity
// becomes the larger of the needed count and one and a half times the old capacity; the storage
// never shrinks until Release. A failed allocation leaves the array as it was and reports failure
// (last error OutOfMemory).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {
class Allocator;
}

namespace Tessal {

namespace GrowableDetail {
// Moves the first count elements into a new block of max(needed, 1.5 * capacity) elements and frees
// the old one; false (nothing changed, last error set) when the block cannot be had.
bool Grow(Tolm::Allocator* allocator, void** block, uint32_t* capacity, uint32_t count, uint32_t needed,
          size_t elementSize);
void Free(Tolm::Allocator* allocator, void* block);
}  // namespace GrowableDetail

template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

 public:
  explicit GrowableArray(Tolm::Allocator* allocator = nullptr) : m_allocator(allocator) {}
  ~GrowableArray() { Release(); }
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;

  // Room for at least needed elements.
  bool Reserve(uint32_t needed) {
    if (needed <= m_capacity) return true;
    void* block = m_elements;
    if (!GrowableDetail::Grow(m_allocator, &block, &m_capacity, m_count, needed, sizeof(T))) return false;
    m_elements = static_cast<T*>(block);
    return true;
  }

  // The slot that now holds the value (elements from index on move up one). Null on an index past
  // the count (last error OutOfRange), a full 32-bit count (Overflow) or a failed growth.
  T* InsertAt(uint32_t index, const T& value) {
    if (index > m_count) {
      Tolm::SetLastError(Tolm::OutOfRange);
      return nullptr;
    }
    if (m_count == UINT32_MAX) {
      Tolm::SetLastError(Tolm::Overflow);
      return nullptr;
    }
    const T copy = value;  // the value may live inside the array
    if (!Reserve(m_count + 1)) return nullptr;
    std::memmove(static_cast<void*>(m_elements + index + 1), static_cast<const void*>(m_elements + index),
                 (m_count - index) * sizeof(T));
    m_elements[index] = copy;
    ++m_count;
    return m_elements + index;
  }
  T* Append(const T& value) { return InsertAt(m_count, value); }

  // Later elements move down one; false for an index past the count.
  bool RemoveAt(uint32_t index) {
    if (index >= m_count) return false;
    std::memmove(static_cast<void*>(m_elements + index), static_cast<const void*>(m_elements + index + 1),
                 (m_count - index - 1) * sizeof(T));
    --m_count;
    return true;
  }

  // Frees the storage; count and capacity become 0.
  void Release() {
    GrowableDetail::Free(m_allocator, m_elements);
    m_elements = nullptr;
    m_capacity = 0;
    m_count = 0;
  }

  Tolm::Allocator* GetAllocator() const { return m_allocator; }
  uint32_t GetCapacity() const { return m_capacity; }
  uint32_t GetCount() const { return m_count; }
  T& operator[](uint32_t index) { return m_elements[index]; }
  const T& operator[](uint32_t index) const { return m_elements[index]; }
  T* begin() { return m_elements; }
  T* end() { return m_elements + m_count; }
  const T* begin() const { return m_elements; }
  const T* end() const { return m_elements + m_count; }

 private:
  Tolm::Allocator* m_allocator;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  T* m_elements = nullptr;
};

}  // namespace Tessal
