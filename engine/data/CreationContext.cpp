#include "engine/data/CreationContext.h"

#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/BlockAllocator.h"
#include "system/HandleManager.h"

void* CreateObjectInContext(CreationContext* context, uint32_t classId, uint32_t objectId) {
  if (context && context->blockAllocator)
    return BlockAllocator::CreateObjectByClassId(classId, objectId, context->blockAllocator);
  if (objectId != 0)
    if (HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks())
      if (HandleObject* existing = hooks->FindObject(objectId)) return dynamic_cast<void*>(existing);
  ClassManager* manager = ClassManager::GetInstance();
  const ClassDescriptor* descriptor = manager ? manager->FindClass(classId) : nullptr;
  if (!descriptor || !descriptor->create) return nullptr;
  void* memory = ClassDetail::AllocateObject(descriptor->size, descriptor->alignment);
  if (!memory) return nullptr;
  return descriptor->create(objectId, memory);
}
