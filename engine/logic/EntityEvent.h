#pragma once
// An event about one entity: the Event part and a weak handle of the entity. Listeners never look
// up handlers filed under EntityEvent itself (see EventListener).
#include "engine/logic/Event.h"

class EntityEvent : public Event {
  GLS_CLASS(EntityEvent)

  EntityEvent() = default;
  EntityEvent(const EntityEvent&) = default;
  EntityEvent& operator=(const EntityEvent&) = default;
  ~EntityEvent() override = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  // The Event part, then the entity's object id unless the block ends first (a block written
  // before the field existed).
  bool Serialize(Serializer& serializer) override;

  Handle EntityHandle;
};
