#include "engine/online/NetworkEntity.h"

#include "engine/managed/ClassRegistration.h"
#include "runtime/tolm/memory/Memory.h"

static_assert(NetworkEntity::kClassId == 0xFED85F6Bu);

GLS_REGISTER_CLASS(NetworkEntity, ManagedObject)

Object* NetworkEntity::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<NetworkEntity*>(target) : Tolm::New<NetworkEntity>(nullptr);
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  return copy;
}

SimpleString& NetworkEntity::GetNetNamePrefix(SimpleString& out) const {
  out.Free();
  return out;
}
