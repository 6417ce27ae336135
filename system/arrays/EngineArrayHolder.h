#pragma once
// The small polymorphic object that holds one engine array, and the clean-up of ordered maps
// whose mapped values are objects they own.
#include <cstdint>

#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/EngineArray.h"
#include "system/arrays/OwnedArray.h"

// One word for its owner and one engine array. The array goes with the holder: its elements are
// destroyed when it owns them (plain ones need nothing) and owned storage is freed; a view's
// storage is left to whoever owns it.
template <typename T>
class ArrayHolder {
 public:
  ArrayHolder() = default;
  ArrayHolder(const ArrayHolder&) = delete;
  ArrayHolder& operator=(const ArrayHolder&) = delete;
  virtual ~ArrayHolder() {
    array.Clear();
    array.Free();
  }

  // The deleting form: with bit 0 of flags set the holder's memory is released as well (kind
  // "Delete", so the holder must come from Tolm::New); otherwise only the destructor runs.
  void Destroy(uint32_t flags) {
    if (flags & 1)
      Tolm::Delete(this);
    else
      this->~ArrayHolder();
  }

  uint32_t word = 0;
  EngineArray<T> array;
};

// Deletes every mapped object in key order (ObjectDeleter: destructor, then release with kind
// "Delete"; null values are skipped), then erases every entry. Each entry is nulled before its
// object goes, so a destructor that looks into the map never meets a dangling pointer.
template <typename Map>
void DeleteAllMapValues(Map& map) {
  for (auto& entry : map) {
    auto* object = entry.second;
    entry.second = nullptr;
    ObjectDeleter::Delete(object);
  }
  map.clear();
}

// Calls f(mapped value) for every entry of [first, last) in the map's order; returns f.
template <typename Iterator, typename Function>
Function ForEachMapValue(Iterator first, Iterator last, Function f) {
  for (; first != last; ++first) f(first->second);
  return f;
}
