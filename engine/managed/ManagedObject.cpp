#include "engine/managed/ManagedObject.h"

#include "engine/managed/ObjectManager.h"
#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(ManagedObject, Object)

void ManagedObject::Finalize() {
  if (IsFinalized()) return;
  if ((m_handleLink.load() & kHandleLinkIndexMask) != 0) HandleManager::Instance().DetachObject(this);
  if (ObjectManager* manager = ObjectManager::GetInstance()) manager->UnregisterObject(this);
  m_handleLink.fetch_or(kFinalized);
}

uint32_t ManagedObject::GetObjectID() const {
  ObjectManager* manager = ObjectManager::GetInstance();
  return manager ? manager->FindObjectID(this) : 0;
}

void DestroyManagedObject(ManagedObject* object) {
  if (!object) return;
  object->Finalize();
  ObjectAlloc::Delete(object, nullptr);
}
