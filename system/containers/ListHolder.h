#pragma once
// A holder that owns the values of an ordered map: each value is an object from the memory
// interface (Tolm::New) and is deleted with the holder, or when its entry is replaced or erased.
#include <map>
#include <utility>

#include "runtime/tolm/memory/Memory.h"

template <typename Key, typename Value, typename Compare = std::less<Key>>
class ListHolder {
 public:
  using Map = std::map<Key, Value*, Compare>;

  ListHolder() = default;
  virtual ~ListHolder() { Clear(); }
  ListHolder(const ListHolder&) = delete;
  ListHolder& operator=(const ListHolder&) = delete;

  // Takes ownership of value; an older value under the key is deleted.
  void Set(const Key& key, Value* value) {
    auto [where, inserted] = m_map.emplace(key, value);
    if (!inserted && where->second != value) {
      Value* old = where->second;
      where->second = value;
      Tolm::Delete(old);
    }
  }
  Value* Find(const Key& key) const {
    auto found = m_map.find(key);
    return found == m_map.end() ? nullptr : found->second;
  }
  // Deletes the value under the key; false when there is none.
  bool Erase(const Key& key) {
    auto found = m_map.find(key);
    if (found == m_map.end()) return false;
    Value* value = found->second;
    m_map.erase(found);
    Tolm::Delete(value);
    return true;
  }
  // Deletes every value and empties the map.
  void Clear() {
    Map values = std::move(m_map);
    m_map.clear();
    for (auto& entry : values) Tolm::Delete(entry.second);
  }

  const Map& GetMap() const { return m_map; }
  size_t Count() const { return m_map.size(); }

 private:
  Map m_map;
};
