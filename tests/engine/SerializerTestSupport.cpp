#include "tests/engine/SerializerTestSupport.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ClassRegistration.h"

namespace SerializerTest {

GLS_REGISTER_CLASS(SerItem, ManagedObject)
GLS_REGISTER_CLASS(SerOther, SerItem)
GLS_REGISTER_CLASS(SerAnonymous, SerItem, .flags = 0x08)
GLS_REGISTER_CLASS(SerBlockUser, SerItem, .flags = 0x400)
GLS_REGISTER_CLASS(RigidBodyComponent, SerItem)
GLS_REGISTER_CLASS(SerHolder, ManagedObject)
GLS_REGISTER_CLASS(SerRow, ManagedObject)

Object* SerItem::Clone(Object* target) const {
  auto* copy = target ? static_cast<SerItem*>(target) : Tolm::New<SerItem>(nullptr);
  if (copy) copy->value = value;
  CloneContext::RecordClone(this, copy);
  return copy;
}

}  // namespace SerializerTest
