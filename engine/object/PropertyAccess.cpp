#include "engine/object/PropertyAccess.h"

namespace {

size_t PlainSize(uint32_t kind) {
  switch (kind) {
    case PropertyTypeCode::Word:
    case PropertyTypeCode::Float:
      return 4;
    case PropertyTypeCode::Vector:
    case PropertyTypeCode::Quaternion:
      return 16;
    default:
      return 0;
  }
}

}  // namespace

const PropertyRecord* DynamicProperties::Find(uint32_t propertyId) const {
  if (!propertySet) return nullptr;
  for (const PropertyRecord& record : propertySet->records)
    if (record.id == propertyId) return &record;
  return nullptr;
}

void* DynamicProperties::GetValueAddress(uint32_t propertyId) const {
  const PropertyRecord* record = Find(propertyId);
  return record ? valueBuffer + ValueOffset(*record) : nullptr;
}

void DynamicProperties::SetByTypeCode(uint32_t propertyId, const void* value) {
  const PropertyRecord* record = Find(propertyId);
  if (!record || !value) return;
  void* at = valueBuffer + ValueOffset(*record);
  const uint32_t kind = ValueKindOf(*record);
  if (kind == PropertyTypeCode::LinkedValue) {
    static_cast<LinkedValueRecord*>(at)->CopyValue(*static_cast<const LinkedValueRecord*>(value));
  } else if (const size_t size = PlainSize(kind)) {
    std::memcpy(at, value, size);
  }
}

void DynamicProperties::GetByTypeCode(uint32_t propertyId, void* destination) const {
  const PropertyRecord* record = Find(propertyId);
  if (!record || !destination) return;
  const void* from = valueBuffer + ValueOffset(*record);
  const uint32_t kind = ValueKindOf(*record);
  if (kind == PropertyTypeCode::LinkedValue) {
    static_cast<LinkedValueRecord*>(destination)->CopyValue(*static_cast<const LinkedValueRecord*>(from));
  } else if (const size_t size = PlainSize(kind)) {
    std::memcpy(destination, from, size);
  }
}
