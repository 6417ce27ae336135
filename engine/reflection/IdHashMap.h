#pragma once
// Id hash maps and sets: the sparse hash tables keyed by u32 ids, with key 0 as the deleted key,
// wrapped in the operations every user calls the same way. Insert and Erase name a heap: it is
// put in the calling thread's container-heap slot for the call, where element allocators of
// their owners read it; the tables' own blocks come from the default heap.
#include <cstdint>

#include "system/containers/SparseHash.h"

namespace Tolm {
class Allocator;
}

namespace ContainerHeap {
// The calling thread's container-heap slot (null outside Insert/Erase).
Tolm::Allocator* Get();
void Set(Tolm::Allocator* heap);

class Scope {
 public:
  explicit Scope(Tolm::Allocator* heap) { Set(heap); }
  ~Scope() { Set(nullptr); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};
}  // namespace ContainerHeap

// Map from a non-zero u32 id to a value (V is u32 or a pointer). The map owns nothing its values
// point to. Key 0 is never stored: Insert refuses it (null, last error BadParameter).
template <typename V = uint32_t>
class IdHashMap {
 public:
  IdHashMap() = default;
  // The deleted value: what Find answers for an absent key (0, or 0xFFFFFFFF for one owner).
  explicit IdHashMap(V absentValue) : m_absent(absentValue) {}

  V Find(uint32_t key) const {
    auto it = m_table.find(key);
    return it == m_table.end() ? m_absent : it->second;
  }
  bool TryGet(uint32_t key, V* value) const {
    auto it = m_table.find(key);
    if (it == m_table.end()) return false;
    if (value) *value = it->second;
    return true;
  }
  bool Contains(uint32_t key) const { return m_table.find(key) != m_table.end(); }
  // Finds or creates the key's entry and stores the value; the address of the stored value.
  V* Insert(Tolm::Allocator* heap, uint32_t key, V value) {
    ContainerHeap::Scope scope(heap);
    V* slot = m_table.FindOrInsert(key);
    if (slot) *slot = value;
    return slot;
  }
  bool Erase(Tolm::Allocator* heap, uint32_t key) {
    ContainerHeap::Scope scope(heap);
    return m_table.erase(key) != 0;
  }
  void Clear() { m_table.clear(); }
  uint32_t Count() const { return static_cast<uint32_t>(m_table.size()); }
  const SparseIdMap<V>& GetTable() const { return m_table; }

 private:
  SparseIdMap<V> m_table;
  V m_absent{};
};

class IdHashSet {
 public:
  struct InsertResult {
    SparseIdSet::iterator position;
    bool inserted;
  };
  InsertResult Insert(Tolm::Allocator* heap, uint32_t key) {
    ContainerHeap::Scope scope(heap);
    auto result = m_table.insert(key);
    return {result.first, result.second};
  }
  bool Erase(Tolm::Allocator* heap, uint32_t key) {
    ContainerHeap::Scope scope(heap);
    return m_table.erase(key) != 0;
  }
  bool Contains(uint32_t key) const { return m_table.contains(key); }
  void Clear() { m_table.clear(); }
  uint32_t Count() const { return static_cast<uint32_t>(m_table.size()); }
  SparseIdSet::iterator begin() const { return m_table.begin(); }
  SparseIdSet::iterator end() const { return m_table.end(); }

 private:
  SparseIdSet m_table;
};
