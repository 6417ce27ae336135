#include "engine/managed/ManagedObject.h"

#include <typeinfo>

#include "engine/managed/ObjectManager.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

GLS_REGISTER_CLASS(ManagedObject, Object)

void ManagedObject::Finalize() {
  if (IsFinalized()) return;
  if ((m_handleLink.load() & kHandleLinkIndexMask) != 0) HandleManager::Instance().DetachObject(this);
  if (ObjectManager* manager = ObjectManager::GetInstance()) manager->UnregisterObject(this);
  m_handleLink.fetch_or(kFinalized);
}

Object* ManagedObject::Clone(Object* target) const {
  Object* copy = target;
  if (!copy && typeid(*this) == typeid(ManagedObject)) {
    // A fresh header: the copy starts with no handle and not finalized.
    if (void* memory = ObjectFactory::AllocateInstance<ManagedObject>(ObjectFactory::SelectInstanceAllocator<ManagedObject>()))
      copy = ::new (memory) ManagedObject();
  }
  CloneContext::RecordClone(this, copy);
  return copy;
}

ManagedObject* ManagedObject::Create(uint32_t objectId, void* memory) {
  return static_cast<ManagedObject*>(ObjectFactory::Create<ManagedObject>(objectId, memory));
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
