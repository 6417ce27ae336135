#include "engine/reflection/DefaultBodies.h"

#include <cmath>

#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/threads/ReadWriteLock.h"
#include "system/math/Vector.h"

bool ClassRangeLess(const ClassDescriptor* a, const Object* x, const ClassDescriptor* key) {
  const ClassDescriptor* xd = x->GetDescriptor();
  if (a->IsKindOf(key) && xd->IsKindOf(key)) return false;
  return a->treeEntry < xd->treeEntry;
}

bool WithinRadius(const zovVector4& a, const zovVector4& b, const RadiusContext& context) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
  return context.radius > std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
}

bool WithinTolerance(float a, float b, const ToleranceContext& context) {
  return context.tolerance > std::fabs(a - b);
}

bool IsContentElement(const Object* object) {
  static constexpr uint32_t kContentElementId = StringId("ContentElement");
  const ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* contentElement = classes ? classes->FindClass(kContentElementId) : nullptr;
  if (!object || !contentElement || !contentElement->IsNumbered()) return false;
  const ClassDescriptor* d = object->GetDescriptor();
  return d && d->IsNumbered() && d->IsKindOf(contentElement);
}

void CollectContentElements(Tolm::ReadWriteLock& ownerLock, const EngineArray<Object*>& objects,
                            EngineArray<Object*>& out) {
  ownerLock.LockRead();
  for (Object* object : objects)
    if (IsContentElement(object)) out.PushBack(object);
  ownerLock.UnlockRead();
}
