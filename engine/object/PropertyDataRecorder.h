#pragma once
// The collect-mode recorder of the serializer: the path of objects from the outermost one to the
// object being serialized, one (object id, class id, property id) entry per object begun.
#include <cstdint>

#include "system/EngineArray.h"

class PropertyDataRecorder {
 public:
  struct PathEntry {
    uint32_t objectId = 0;
    uint32_t classId = 0;
    uint32_t propertyId = 0;  // property of the enclosing object that holds this one; 0 at the top
  };
  static_assert(sizeof(PathEntry) == 12);

  PropertyDataRecorder() = default;
  PropertyDataRecorder(const PropertyDataRecorder&) = delete;
  PropertyDataRecorder& operator=(const PropertyDataRecorder&) = delete;

  bool PushPath(uint32_t objectId, uint32_t classId, uint32_t propertyId) {
    return m_path.PushBack(PathEntry{objectId, classId, propertyId}) != nullptr;
  }
  void PopPath() {
    if (!m_path.IsEmpty()) m_path.SetCount(m_path.Count() - 1);
  }
  const BigEngineArray<PathEntry>& GetPath() const { return m_path; }

 private:
  BigEngineArray<PathEntry> m_path;
};
