#pragma once
// Sent on the teleport channel when an entity is teleported (respawned); its entity handle names
// the teleported entity. The entity subsystem's teleport manager moves the entity.
#include <cstdint>

#include "engine/logic/EntityEvent.h"
#include "system/math/Matrix.h"

class TeleportEntityEvent : public EntityEvent {
  GLS_CLASS(TeleportEntityEvent)
  TeleportEntityEvent() = default;
  TeleportEntityEvent(const TeleportEntityEvent&) = default;
  TeleportEntityEvent& operator=(const TeleportEntityEvent&) = default;
  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;

  zovMatrix44 Destination = zovMatrix44::Identity();
  bool Reset = false;
  bool Settle = false;
  uint8_t ExtraFlags = 0;
};
