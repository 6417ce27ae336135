#include "engine/logic/EntityEvent.h"

#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

GLS_REGISTER_CLASS(EntityEvent, Event)

static_assert(EntityEvent::kClassId == 0x691a6344u);

Event* EntityEvent::Duplicate() const { return Tolm::New<EntityEvent>(nullptr, *this); }

Object* EntityEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<EntityEvent*>(target) : Tolm::New<EntityEvent>(nullptr);
  if (!copy) return nullptr;
  Event::Clone(copy);
  CloneContext::CopyWeakRef(copy->EntityHandle, EntityHandle);
  return copy;
}

bool EntityEvent::Serialize(Serializer& s) {
  if (!Event::Serialize(s)) return false;
  return !LogicStream::MoreFields(s) || LogicStream::ObjectId(s, "Entity", EntityHandle);
}
