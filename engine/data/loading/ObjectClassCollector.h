#pragma once
// Collects every object of a wanted class (or of a class derived from it) reachable from a root
// through object-valued properties. The mesh code gathers the mesh modifiers under an object with
// it. The walk descends below collected objects, so objects reachable only through another
// collected one are collected too; each object is collected once.
#include <cstdint>
#include <unordered_set>

#include "engine/managed/properties/ObjectVisitor.h"

class ObjectClassCollector : public ObjectVisitor {
 public:
  static constexpr uint32_t kMeshModifierClassId = 0x39B433EEu;

  explicit ObjectClassCollector(const Object* root, uint32_t wantedClassId = kMeshModifierClassId);

  // Walks from the root; the result is added to what earlier runs collected.
  void Run();
  bool OnValue(void* owner, void* value, const PropertyRecord& record, int32_t index) override;

  const std::unordered_set<const void*>& GetCollected() const { return m_collected; }
  uint32_t GetWantedClassId() const { return m_wantedClassId; }

  // Only values their property owns (and shared references) are considered.
  bool ownedOnly = false;

 private:
  const Object* m_root;
  uint32_t m_wantedClassId;
  std::unordered_set<const void*> m_collected;
};
