#pragma once
// Owned objects: the deleter, the ordered map that owns the objects it maps, and the record that
// owns one object. Deleting an owned object finds its allocator first, runs its destructor and
// releases the memory with kind "Delete" (objects made with Tolm::New).
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <utility>

#include "runtime/tolm/memory/Memory.h"

struct ObjectDeleter {
  // Null does nothing.
  template <typename T>
  static void Delete(T* object) {
    Tolm::Delete(object);
  }
  template <typename T>
  void operator()(T* object) const {
    Delete(object);
  }
};

// Standard-container allocator over the memory interface (raw blocks on the main heap).
template <typename T>
struct MemoryInterfaceAllocator {
  using value_type = T;
  MemoryInterfaceAllocator() = default;
  template <typename U>
  MemoryInterfaceAllocator(const MemoryInterfaceAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(size_t n) {
    void* block = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, n * sizeof(T), alignof(T), nullptr);
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, block, nullptr); }
  template <typename U>
  bool operator==(const MemoryInterfaceAllocator<U>&) const {
    return true;
  }
};

// Ordered map from a key to an object that the map owns. Before an object is deleted its
// BeforeDelete() runs when its class has one.
template <typename Key, typename T, typename Compare = std::less<Key>>
class ObjectMap {
 public:
  using Map = std::map<Key, T*, Compare, MemoryInterfaceAllocator<std::pair<const Key, T*>>>;

  ObjectMap() = default;
  ObjectMap(const ObjectMap&) = delete;
  ObjectMap& operator=(const ObjectMap&) = delete;
  ~ObjectMap() { DeleteAllAndClear(); }

  // Takes the object; false (the caller keeps it) when the key is already mapped.
  bool Insert(const Key& key, T* object) { return m_map.emplace(key, object).second; }
  T* Find(const Key& key) const {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second;
  }
  // Removes the entry without deleting the object, which goes to the caller.
  T* Take(const Key& key) {
    auto it = m_map.find(key);
    if (it == m_map.end()) return nullptr;
    T* object = it->second;
    m_map.erase(it);
    return object;
  }
  bool Erase(const Key& key) {
    auto it = m_map.find(key);
    if (it == m_map.end()) return false;
    T* object = it->second;
    m_map.erase(it);
    DeleteObject(object);
    return true;
  }
  // Deletes every object in key order, then empties the map.
  void DeleteAllAndClear() {
    for (auto& entry : m_map) {
      T* object = entry.second;
      entry.second = nullptr;
      DeleteObject(object);
    }
    m_map.clear();
  }
  size_t Size() const { return m_map.size(); }
  bool IsEmpty() const { return m_map.empty(); }
  typename Map::const_iterator begin() const { return m_map.begin(); }
  typename Map::const_iterator end() const { return m_map.end(); }

 private:
  static void DeleteObject(T* object) {
    if (!object) return;
    if constexpr (requires(T* o) { o->BeforeDelete(); }) object->BeforeDelete();
    ObjectDeleter::Delete(object);
  }

  Map m_map;
};

// Record of five plain words, a pointer to an object it owns and one more word. A move hands the
// object over; a copy copies the plain words and owns nothing, so no object is ever deleted while
// another record still points to it.
template <typename T>
struct OwnedObjectRecord {
  uint32_t words[5] = {0, 0, 0, 0, 0};
  T* object = nullptr;
  uint32_t last = 0;

  OwnedObjectRecord() = default;
  OwnedObjectRecord(const OwnedObjectRecord& other) : object(nullptr), last(other.last) { CopyWords(other); }
  OwnedObjectRecord(OwnedObjectRecord&& other) noexcept : object(other.object), last(other.last) {
    CopyWords(other);
    other.object = nullptr;
  }
  OwnedObjectRecord& operator=(const OwnedObjectRecord& other) {
    if (this != &other) {
      CopyWords(other);
      last = other.last;
      Reset();
    }
    return *this;
  }
  OwnedObjectRecord& operator=(OwnedObjectRecord&& other) noexcept {
    if (this != &other) {
      CopyWords(other);
      last = other.last;
      T* old = object;
      object = other.object;
      other.object = nullptr;
      ObjectDeleter::Delete(old);
    }
    return *this;
  }
  ~OwnedObjectRecord() { Reset(); }

  // Deletes the owned object and clears the field.
  void Reset() {
    T* old = object;
    object = nullptr;
    ObjectDeleter::Delete(old);
  }

 private:
  void CopyWords(const OwnedObjectRecord& other) {
    for (int i = 0; i < 5; ++i) words[i] = other.words[i];
  }
};
