#include "engine/managed/ManagedObject.h"

#include "engine/managed/ObjectManager.h"
#include "engine/object/GenericObject.h"
#include "engine/object/serializer/Serializer.h"

GLS_REGISTER_CLASS(ManagedObject, Object)

void ManagedObject::Serialize(Serializer& serializer) {
  serializer.state.currentObject = this;
  if (serializer.IsWriting())
    serializer.BeginObject("ManagedObject", Serializer::kManagedObjectClassId, GetObjectID(), 0);
  serializer.EndObject();
}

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
