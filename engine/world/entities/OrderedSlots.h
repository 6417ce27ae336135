#pragma once
// A list that keeps insertion order with constant-time membership tests, appends and removals.
// A removed entry leaves a hole (a value-initialised element) where it was; holes at the end are
// dropped at once, the others stay until Compact closes them all in one stable pass. Readers of
// the raw elements skip holes; readers by live position compact first.
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "system/arrays/EngineArray.h"

template <typename T, const void* (*KeyOf)(const T&)>
class OrderedSlots {
 public:
  // Live entries (holes not counted).
  uint32_t Count() const { return m_items.Count() - m_holes; }
  // Elements including holes: the bound of a raw walk.
  uint32_t Extent() const { return m_items.Count(); }
  bool HasHoles() const { return m_holes != 0; }
  bool Contains(const void* key) const { return key && m_slots.find(key) != m_slots.end(); }
  // The element at a raw position (a hole reads as a null key).
  const T& Raw(uint32_t index) const { return m_items[index]; }
  const T* Data() const { return m_items.Data(); }
  // The slot of a listed key.
  const T* Find(const void* key) const {
    const auto it = key ? m_slots.find(key) : m_slots.end();
    return it == m_slots.end() ? nullptr : &m_items[it->second];
  }

  // False when the key is null or listed already, or memory runs out (nothing changes then).
  bool Append(const T& value) {
    const void* key = KeyOf(value);
    if (!key || m_slots.find(key) != m_slots.end()) return false;
    // A full array may still have room behind its holes.
    if (!m_items.PushBack(value) && (m_holes == 0 || (Compact(), !m_items.PushBack(value)))) return false;
    m_slots.emplace(key, m_items.Count() - 1);
    return true;
  }

  // False when the key is not listed.
  bool Erase(const void* key) {
    const auto it = key ? m_slots.find(key) : m_slots.end();
    if (it == m_slots.end()) return false;
    const uint32_t slot = it->second;
    m_slots.erase(it);
    m_items[slot] = T{};
    ++m_holes;
    while (m_items.Count() != 0 && !KeyOf(m_items[m_items.Count() - 1])) {
      m_items.Resize(m_items.Count() - 1);
      --m_holes;
    }
    return true;
  }

  // Closes every hole, keeping the order of the live entries.
  void Compact() {
    if (m_holes == 0) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_items.Count(); ++i) {
      const void* key = KeyOf(m_items[i]);
      if (!key) continue;
      if (kept != i) {
        m_items[kept] = m_items[i];
        m_slots[key] = kept;
      }
      ++kept;
    }
    m_items.Resize(kept);
    m_holes = 0;
  }

  void Reset() {
    m_items.Reset();
    m_slots.clear();
    m_holes = 0;
  }

 private:
  EngineArray<T> m_items;
  std::unordered_map<const void*, uint32_t> m_slots;
  uint32_t m_holes = 0;
};
