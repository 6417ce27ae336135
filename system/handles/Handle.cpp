#include "system/handles/Handle.h"

void SharedPtr::FromObject(HandleObject* object) {
  HandleManager& manager = HandleManager::Instance();
  uint32_t id = object ? manager.GetObjectHooks()->GetObjectID(object, true) : 0;
  Adopt(manager.AcquireStrong(id, object));
}

uint32_t ObjectRef::FromObject(HandleObject* object) {
  return object ? HandleManager::Instance().GetObjectHooks()->GetObjectID(object, false) : 0;
}
