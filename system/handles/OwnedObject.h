#pragma once
// Seam: the engine-core classes that own one polymorphic object as a member complete this record.
#include <cstdint>

#include "runtime/tolm/memory/Memory.h"

// Five words the owner keeps and one polymorphic object the record owns (made with Tolm::New).
template <typename T>
struct OwnedObject {
  uint32_t words[5] = {};
  T* object = nullptr;

  OwnedObject() = default;
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  OwnedObject(OwnedObject&& other) noexcept : object(other.object) {
    for (int i = 0; i < 5; ++i) words[i] = other.words[i];
    other.object = nullptr;
  }
  ~OwnedObject() { Reset(); }

  // Destroys and frees the object (kind "Delete"); nothing when there is none.
  void Reset() {
    T* old = object;
    object = nullptr;
    Tolm::Delete(old);
  }
};
