#include "engine/world/PointOfInterest.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"

namespace {
const EnumEntry kAreaEntries[] = {MakeEnumEntry("Generic", 0), MakeEnumEntry("MarketPlace", 1),
                                  MakeEnumEntry("Alley", 2), MakeEnumEntry("AREA_END_OF_ENUM_MARKER", 3)};
const EnumDescriptor kPointEnums[] = {MakeEnum("PointOfInterest::Area", kAreaEntries)};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPointProperties[] = {
    PropertyRecord{0x1, 0xBF5A86A3u, 0, TypeCode::Kind(ValueKind::Vector4), LayoutWord::Make(offsetof(PointOfInterest, Position)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x77A69256u, StringId("PointOfInterest::Area"), TypeCode::Kind(ValueKind::Enum), LayoutWord::Make(offsetof(PointOfInterest, AreaKind)), nullptr, nullptr, 0},
    PropertyRecord{0, 0x61DFDDD0u, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(offsetof(PointOfInterest, Selected)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(PointOfInterest, Object, .properties = PropertyTable(kPointProperties), .enums = kPointEnums,
                   .enumCount = 1)

static_assert(PointOfInterest::kClassId == 0x355F9180u);

bool PointOfInterest::SerializeProperties(BufferedReader& reader) {
  float position[4];
  uint32_t area = 0;
  if (!reader.Read(position, 4, 4, 1) || !reader.ReadU32(area) || area >= AREA_END_OF_ENUM_MARKER) return false;
  Position = zovVector4(position[0], position[1], position[2], position[3]);
  AreaKind = static_cast<Area>(area);
  return true;
}

Object* PointOfInterest::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PointOfInterest*>(target)
                      : static_cast<PointOfInterest*>(ObjectFactory::Create<PointOfInterest>(0, nullptr));
  if (!copy || copy == this) return copy;
  copy->Position = Position;
  copy->AreaKind = AreaKind;
  return copy;
}
