#pragma once
// Constant-time class tests on the hierarchy interval the class manager numbers at validation:
// an object is a T when its class's interval lies inside T's. T's descriptor is read at every
// call, so the tests hold only once the registry is validated; an unnumbered class is of no kind.
#include <type_traits>

#include "engine/reflection/ClassDescriptor.h"

// The object (not null) is of class T or of a class derived from it.
template <typename T>
bool IsKindOf(const Object* object) {
  return object->GetClassInfo()->IsKindOf(T::GetStaticDescriptor());
}

// The object when it is a T, else null; null gives null without a call.
template <typename T, typename U>
auto DynamicCast(U* object) -> std::conditional_t<std::is_const_v<U>, const T*, T*> {
  static_assert(std::is_base_of_v<Object, std::remove_cv_t<U>>, "DynamicCast needs a reflected object");
  if (!object || !IsKindOf<T>(object)) return nullptr;
  return static_cast<std::conditional_t<std::is_const_v<U>, const T*, T*>>(object);
}

// Orderings by the class index (a class's own number in the tree interval), used by ordered
// component searches and by standard sorts.

// a's class index below b's.
inline bool ClassIndexLess(const ClassDescriptor* a, const ClassDescriptor* b) { return a->treeEntry < b->treeEntry; }
// The object's class index against a descriptor's, and the mirror.
inline bool ObjectClassIndexLess(const Object* object, const ClassDescriptor* d) {
  return object->GetClassInfo()->treeEntry < d->treeEntry;
}
inline bool ObjectClassIndexLess(const ClassDescriptor* d, const Object* object) {
  return d->treeEntry < object->GetClassInfo()->treeEntry;
}
// Classes that both derive from key count as equal; otherwise a's class index below x's.
inline bool ClassRangeLess(const ClassDescriptor* a, const Object* x, const ClassDescriptor* key) {
  const ClassDescriptor* xd = x->GetClassInfo();
  if (a->IsKindOf(key) && xd->IsKindOf(key)) return false;
  return a->treeEntry < xd->treeEntry;
}
