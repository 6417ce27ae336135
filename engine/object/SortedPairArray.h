#pragma once
// Sorted id arrays: engine arrays of (key, value) pairs of u32 kept in ascending unsigned key
// order, searched by bisection. Keys are unique; at most 16,383 pairs. The array is built with its
// ordered flag set, so erasing keeps the order.
//
// The value is opaque: the class registry stores descriptor pointers, which do not fit a u32 on
// this platform, so the pair is templated on the value type (IdPair is the u32 form).
#include <cstdint>

#include "system/EngineArray.h"

namespace Tolm {
class Allocator;
}

template <typename V>
struct KeyValuePair {
  uint32_t key;
  V value;
};
using IdPair = KeyValuePair<uint32_t>;

namespace SortedArrayDetail {
// Lower bound over elements whose first word is the key: the first element whose key is not
// below the key, or end.
template <typename T>
const T* LowerBound(const T* first, uint32_t count, uint32_t key) {
  const T* base = first;
  uint32_t n = count;
  while (n > 0) {
    const uint32_t half = n / 2;
    if (base[half].key < key) {
      base += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return base;
}
}  // namespace SortedArrayDetail

template <typename V>
class SortedPairArray {
 public:
  using Pair = KeyValuePair<V>;

  SortedPairArray() { m_pairs.SetOrdered(true); }

  uint32_t Count() const { return m_pairs.Count(); }
  bool IsEmpty() const { return m_pairs.Count() == 0; }
  const Pair* begin() const { return m_pairs.Data(); }
  const Pair* end() const { return m_pairs.Data() + m_pairs.Count(); }
  const Pair& At(uint32_t index) const { return m_pairs[index]; }
  const EngineArray<Pair>& GetArray() const { return m_pairs; }

  const Pair* LowerBound(uint32_t key) const {
    return SortedArrayDetail::LowerBound(m_pairs.Data(), m_pairs.Count(), key);
  }

  // Always writes the lower-bound position to index (when given); the value only when found.
  bool Find(uint32_t key, V* value, uint32_t* index) const {
    const Pair* at = LowerBound(key);
    const uint32_t position = static_cast<uint32_t>(at - m_pairs.Data());
    if (index) *index = position;
    if (position == m_pairs.Count() || at->key != key) return false;
    if (value) *value = at->value;
    return true;
  }
  // The value, or V{} when absent (which cannot be told from a stored V{}).
  V FindValue(uint32_t key) const {
    V value{};
    Find(key, &value, nullptr);
    return value;
  }
  // False when the key was present (its value replaced), true when a pair was inserted. A full
  // array (16,383 pairs) or no memory: nothing changes, false, last error set.
  bool InsertOrAssign(uint32_t key, V value, Tolm::Allocator* heap = nullptr) {
    uint32_t index = 0;
    if (Find(key, nullptr, &index)) {
      m_pairs[index].value = value;
      return false;
    }
    return InsertAt(index, Pair{key, value}, heap);
  }
  // Stores the pair at the position (the caller keeps the order), growing when full.
  bool InsertAt(uint32_t position, const Pair& pair, Tolm::Allocator* heap = nullptr) {
    return m_pairs.Insert(position, pair, heap) != nullptr;
  }
  bool Erase(uint32_t key) {
    uint32_t index = 0;
    if (!Find(key, nullptr, &index)) return false;
    m_pairs.Erase(index);
    return true;
  }
  // Appends without regard to order (for pairs sorted afterwards).
  bool PushBack(const Pair& pair, Tolm::Allocator* heap = nullptr) { return m_pairs.PushBack(pair, heap) != nullptr; }
  // The destination's count becomes 0, room for the source's count, pairs in the source's order.
  bool Assign(const SortedPairArray& source, Tolm::Allocator* heap = nullptr) {
    m_pairs.SetCount(0);
    if (!m_pairs.Reserve(source.Count(), heap)) return false;
    for (const Pair& p : source) m_pairs.PushBack(p, heap);
    return true;
  }
  void Clear() { m_pairs.SetCount(0); }
  void Reset() { m_pairs.Reset(); }

  // Cursor over the pairs: starts at the first pair (key and value 0 when empty).
  class Cursor {
   public:
    explicit Cursor(const SortedPairArray& array) : m_array(&array) { Load(); }
    bool Valid() const { return m_index < m_array->Count(); }
    void Next() {
      ++m_index;
      Load();
    }
    uint32_t key = 0;
    V value{};

   private:
    void Load() {
      if (Valid()) {
        key = m_array->At(m_index).key;
        value = m_array->At(m_index).value;
      } else {
        key = 0;
        value = V{};
      }
    }
    const SortedPairArray* m_array;
    uint32_t m_index = 0;
  };

 private:
  EngineArray<Pair> m_pairs;
};
