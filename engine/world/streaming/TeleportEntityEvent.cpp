#include "engine/world/streaming/TeleportEntityEvent.h"

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(TeleportEntityEvent, EntityEvent)
static_assert(TeleportEntityEvent::kClassId == 0xE8929549u);

Event* TeleportEntityEvent::Duplicate() const { return Tolm::New<TeleportEntityEvent>(nullptr, *this); }

Object* TeleportEntityEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<TeleportEntityEvent*>(target) : Tolm::New<TeleportEntityEvent>(nullptr);
  if (!copy) return nullptr;
  EntityEvent::Clone(copy);
  copy->Destination = Destination;
  copy->Reset = Reset;
  copy->Settle = Settle;
  copy->ExtraFlags = ExtraFlags;
  return copy;
}
