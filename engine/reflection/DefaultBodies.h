#pragma once
// Small shared members of the engine classes: class-index comparators for ordered component
// searches and sorts, proximity predicates with their tolerance contexts, content-element
// membership, and the in-place destruction wrapper.
//
// A class's index range is the tree interval the class manager numbers at validation (its own
// index, then the highest index among its descendants).
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "system/EngineArray.h"

struct zovVector4;
namespace Tolm {
class ReadWriteLock;
}

// a's class index below b's.
inline bool ClassIndexLess(const ClassDescriptor* a, const ClassDescriptor* b) { return a->treeEntry < b->treeEntry; }
// The object's class index against a descriptor's, and the mirror.
inline bool ObjectClassIndexLess(const Object* object, const ClassDescriptor* d) {
  return object->GetDescriptor()->treeEntry < d->treeEntry;
}
inline bool ObjectClassIndexLess(const ClassDescriptor* d, const Object* object) {
  return d->treeEntry < object->GetDescriptor()->treeEntry;
}
// Classes that both derive from key count as equal; otherwise a's class index below x's.
bool ClassRangeLess(const ClassDescriptor* a, const Object* x, const ClassDescriptor* key);

// a's order value below b's; T answers GetOrderValue().
template <typename T>
bool OrderValueLess(const T* a, const T* b) {
  return a->GetOrderValue() < b->GetOrderValue();
}

struct RadiusContext {
  float radius;
};
struct ToleranceContext {
  float tolerance;
};
// The radius is greater than the length of a - b over all four components.
bool WithinRadius(const zovVector4& a, const zovVector4& b, const RadiusContext& context);
// The tolerance is greater than |a - b|.
bool WithinTolerance(float a, float b, const ToleranceContext& context);

// The object's class derives from ContentElement (false while that class is not registered).
bool IsContentElement(const Object* object);
// Appends, in order and under the owner's read lock, each object of the list that is a content
// element.
void CollectContentElements(Tolm::ReadWriteLock& ownerLock, const EngineArray<Object*>& objects,
                            EngineArray<Object*>& out);

// Runs the destructor in place (no release) and answers 0.
template <typename T>
int DestroyInPlace(T* object) {
  if (object) object->~T();
  return 0;
}
