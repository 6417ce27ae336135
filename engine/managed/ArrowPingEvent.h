#pragma once
// A reflected event without data: its instances carry only their type.
#include "engine/reflection/ClassDescriptor.h"

class ArrowPingEvent : public Object {
  GLS_CLASS(ArrowPingEvent)

  ArrowPingEvent() = default;
  ~ArrowPingEvent() override = default;

  // Builds the copy in target (a new 4-byte-class object when null) and records the pair with
  // the current clone context. Null when there is no memory.
  Object* Clone(Object* target) const override;
  static ClassDescriptor* Register();
};
