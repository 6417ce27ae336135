#pragma once
// Notifications that a resource is about to change or has changed. They are not events of the
// queue (no Event base): reflection creates them and code hands them around. The resource is held
// by weak handle, so a kept notification never names a resource that has gone.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "system/handles/Handle.h"

class Serializer;

enum ResourceGroupType : uint32_t { RGT_Resource = 0, RGT_LoadUnit = 1, RGT_LoadSite = 2 };

class ResourceChangedEvent : public Object {
  GLS_CLASS(ResourceChangedEvent)

  ResourceChangedEvent() = default;
  ~ResourceChangedEvent() override = default;

  // Resource as an object id (0 for none).
  virtual bool Serialize(Serializer& serializer);
  // Records the pair and copies Resource through the clone scope.
  Object* Clone(Object* target) const override;

  Handle Resource;
};

class ResourceChangingEvent : public Object {
  GLS_CLASS(ResourceChangingEvent)

  ResourceChangingEvent() = default;
  ~ResourceChangingEvent() override = default;

  virtual bool Serialize(Serializer& serializer);
  Object* Clone(Object* target) const override;

  Handle Resource;
};
