#include "engine/data/CreationContext.h"

#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/BlockAllocator.h"
#include "system/handles/HandleManager.h"

void* CreateObjectInContext(CreationContext* context, uint32_t classId, uint32_t objectId) {
  if (context && context->blockAllocator)
    return BlockAllocator::CreateObjectByClassId(classId, objectId, context->blockAllocator);
  if (ObjectManager* objects = ObjectManager::GetInstance()) return objects->FindOrCreateObject(classId, objectId);
  if (objectId != 0)
    if (HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks())
      if (HandleObject* existing = hooks->FindObject(objectId)) return dynamic_cast<void*>(existing);
  return ObjectManager::CreateObjectByClassId(classId, objectId);
}
