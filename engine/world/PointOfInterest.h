#pragma once
// A marked place in a world: a position and the kind of area it belongs to, with a selection flag
// for the code that presents such points (not stored, not cloned).
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "system/math/Vector.h"

class BufferedReader;

class alignas(16) PointOfInterest : public Object {
  GLS_CLASS(PointOfInterest)

  // AREA_END_OF_ENUM_MARKER is the count of kinds, not a kind.
  enum Area : uint32_t { Generic = 0, MarketPlace = 1, Alley = 2, AREA_END_OF_ENUM_MARKER = 3 };

  PointOfInterest() = default;

  // Position (four floats), then Area; an area outside the kinds is refused and a failed read
  // changes nothing.
  bool SerializeProperties(BufferedReader& reader) override;
  // Position and area; the selection flag is not copied.
  Object* Clone(Object* target) const override;

  zovVector4 Position{0.0f, 0.0f, 0.0f, 0.0f};
  Area AreaKind = Generic;
  bool Selected = false;
};
