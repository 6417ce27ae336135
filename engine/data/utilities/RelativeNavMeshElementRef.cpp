#include "engine/data/utilities/RelativeNavMeshElementRef.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/serialization/Serializer.h"

namespace {

// Both properties are views of the one packed word, not fields: only the serializer passes them,
// through SerializeValue (their layout offset is never used for access).
constexpr PropertyRecord Packed(uint32_t id) {
  return PropertyRecord{0x1, id, 0, TypeCode::Kind(ValueKind::U16), LayoutWord::Make(0), nullptr, nullptr, 0};
}

PropertyRecord kRelativeNavMeshElementRefProperties[] = {Packed(StringId("ElementIndex")), Packed(StringId("ElementTag"))};

}  // namespace

GLS_REGISTER_STRUCT(RelativeNavMeshElementRef, .structureSerialize = &RelativeNavMeshElementRef::SerializeValue)

void RelativeNavMeshElementRef::SerializeValue(Serializer& s, void* instance) {
  auto& ref = *static_cast<RelativeNavMeshElementRef*>(instance);
  const bool reading = s.IsReading();
  uint16_t index = ref.ElementIndex();
  if (!s.SerializeU16Value(&kRelativeNavMeshElementRefProperties[0], &index)) return;
  if (reading) ref.SetElementIndex(index);
  uint16_t tag = ref.ElementTag();
  if (!s.SerializeU16Value(&kRelativeNavMeshElementRefProperties[1], &tag)) return;
  if (reading) ref.SetElementTag(tag);
}
