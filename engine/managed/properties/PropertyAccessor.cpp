#include "engine/managed/properties/PropertyAccessor.h"

#include <cstring>

#include "engine/managed/TypeDescriptor.h"
#include "engine/managed/properties/PropertyRecordOps.h"
#include "engine/managed/properties/PropertyValue.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "system/handles/Handle.h"

namespace {

constexpr uint32_t PropertyAccessorKind(ValueKind kind) { return static_cast<uint32_t>(kind); }
constexpr uint32_t kNoDirectAccess = 0x400u | 0x40000u | 0x80000u;

uint32_t BitFieldUnit(uint32_t typeCode) {
  return 1u << ((typeCode & TypeCode::kUnitMask) >> TypeCode::kUnitShift);
}

// The element type of an array property, or the property's own type.
uint64_t ValueType(const PropertyRecord& record, bool element) {
  const uint64_t type = TypeDescriptor::Make(record.typeId, record.typeCode);
  return element ? TypeDescriptor::GetElementType(type) : type;
}

void StoreBits(void* storage, uint32_t unit, uint32_t layout, const void* source, uint32_t sourceSize) {
  const uint32_t first = LayoutWord::GetFirstBit(layout);
  uint32_t width = LayoutWord::GetWidth(layout);
  const uint32_t unitBits = unit * 8;
  if (first >= unitBits || width == 0) return;
  if (width > unitBits - first) width = unitBits - first;
  uint64_t value = 0;
  if (sourceSize == 1 || sourceSize == 2 || sourceSize == 4 || sourceSize == 8) std::memcpy(&value, source, sourceSize);
  const uint64_t mask = (width >= 64 ? ~0ull : ((1ull << width) - 1)) << first;
  uint64_t word = 0;
  std::memcpy(&word, storage, unit);
  word = (word & ~mask) | ((value << first) & mask);
  std::memcpy(storage, &word, unit);
}

void LoadBits(const void* storage, uint32_t unit, uint32_t layout, void* destination, uint32_t destinationSize) {
  const uint32_t first = LayoutWord::GetFirstBit(layout);
  uint32_t width = LayoutWord::GetWidth(layout);
  const uint32_t unitBits = unit * 8;
  uint64_t word = 0;
  std::memcpy(&word, storage, unit);
  uint64_t value = 0;
  if (first < unitBits && width != 0) {
    if (width > unitBits - first) width = unitBits - first;
    value = (word >> first) & (width >= 64 ? ~0ull : ((1ull << width) - 1));
  }
  if (destinationSize == 1 || destinationSize == 2 || destinationSize == 4 || destinationSize == 8)
    std::memcpy(destination, &value, destinationSize);
}

// The kinds a direct accessor copies itself: texts, handles and references keep their counts.
void CopyByKind(uint32_t kind, void* at, const void* source) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::String:
    case ValueKind::LString:
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
    case ValueKind::Reference:
      PropertyValue::Copy(at, source, TypeDescriptor::Make(0, TypeCode::Kind(static_cast<ValueKind>(kind))));
      return;
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr: std::memcpy(at, source, sizeof(void*)); return;
    default: std::memcpy(at, source, GetKindSize(kind)); return;
  }
}

void Notify(const PropertyRecord& record, void* owner) {
  if ((record.layout & LayoutWord::kFlag400Copy) == 0 || !owner) return;
  auto* block = reinterpret_cast<DynamicProperties*>(static_cast<uint8_t*>(owner) + LayoutWord::GetOffset(record.layout));
  if (block->changeCallback) block->changeCallback(block->GetOwner(), record.id);
}

// Calls the setter with the value in the form its kind takes: handles and references through a
// temporary that holds its own count for the duration of the call.
void CallSetter(const PropertyRecord& record, void* owner, uint32_t kind, const void* source) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle: {
      const Handle temporary(*static_cast<const Handle*>(source));
      record.setter(owner, &temporary);
      return;
    }
    case ValueKind::Reference: {
      const SharedPtr temporary(*static_cast<const SharedPtr*>(source));
      record.setter(owner, &temporary);
      return;
    }
    default: record.setter(owner, source); return;
  }
}

}  // namespace

void PropertyAccessor::Init(const PropertyRecord* record, void* owner) {
  m_owner = owner;
  m_flags = 0;
  m_target = 0;
  if (!record) return;
  const uint32_t kind = TypeCode::GetKind(record->typeCode);
  if (TypeCode::IsArrayKind(kind)) m_flags |= kArray;
  // A property without storage is never direct: its layout word names no place in the owner.
  const bool direct = !record->getter && !record->setter && kind != PropertyAccessorKind(ValueKind::Object) &&
                      kind != PropertyAccessorKind(ValueKind::BaseObject) && !TypeCode::IsArrayKind(kind) &&
                      !TypeCode::IsBitField(record->typeCode) && (record->flags & kNoDirectAccess) == 0 &&
                      (record->flags & PropertyRecordOps::kNoStorage) == 0;
  if (direct) {
    m_flags |= kDirect;
    m_target = record->layout;
  } else {
    m_target = reinterpret_cast<uintptr_t>(record);
  }
}

const PropertyRecord* PropertyAccessor::GetRecord() const {
  return IsDirect() ? nullptr : reinterpret_cast<const PropertyRecord*>(m_target);
}

uint32_t PropertyAccessor::GetLayoutWord() const {
  if (IsDirect()) return static_cast<uint32_t>(m_target);
  const PropertyRecord* record = GetRecord();
  return record ? record->layout : 0;
}

void* PropertyAccessor::GetValueAddress() const {
  if (!m_owner) return nullptr;
  if (IsDirect()) return static_cast<uint8_t*>(m_owner) + LayoutWord::GetOffset(static_cast<uint32_t>(m_target));
  const PropertyRecord* record = GetRecord();
  return record ? PropertyRecordOps::GetValueAddress(*record, m_owner) : nullptr;
}

void PropertyAccessor::SetValueSlow(const void* source, int32_t index, bool useSetter) const {
  if (!m_owner || !source) return;
  if (IsDirect()) {
    const uint32_t layout = static_cast<uint32_t>(m_target);
    CopyByKind(LayoutWord::GetValueKind(layout), static_cast<uint8_t*>(m_owner) + LayoutWord::GetOffset(layout),
               source);
    return;
  }
  const PropertyRecord* record = GetRecord();
  if (!record) return;
  const bool growable = TypeCode::IsGrowableArray(record->typeCode);
  // Setters take whole values: an element of an array goes to storage. A growable array's setter
  // takes one element's value (its insert), so only that form reaches it.
  const bool wholeValue = growable ? index == kSetterValue : (!IsArray() || index == kWhole);
  if (record->setter && useSetter && wholeValue) {
    CallSetter(*record, m_owner, TypeCode::GetKind(record->typeCode), source);
    Notify(*record, m_owner);
    return;
  }
  void* at = PropertyRecordOps::GetValueAddress(*record, m_owner);
  if (!at) return;
  if (IsArray()) {
    if (index < 0) {
      ArrayFieldAccessor target, from;
      if (target.Setup(at, record) && from.Setup(const_cast<void*>(source), record->typeId, record->typeCode))
        target.CopyFrom(from);
    } else {
      const uint64_t element = ValueType(*record, true);
      void* data = growable ? *static_cast<void**>(at) : at;
      if (!data) return;
      PropertyValue::Copy(static_cast<uint8_t*>(data) + static_cast<size_t>(index) * PropertyValue::Size(element),
                          source, element);
    }
  } else if (record->layout & LayoutWord::kBitFieldMark) {
    StoreBits(at, BitFieldUnit(record->typeCode), record->layout, source,
              GetKindSize(TypeCode::GetKind(record->typeCode)));
  } else {
    PropertyValue::Copy(at, source, ValueType(*record, false));
  }
  Notify(*record, m_owner);
}

void PropertyAccessor::GetValueSlow(void* destination, int32_t index) const {
  if (!m_owner || !destination) return;
  if (IsDirect()) {
    const uint32_t layout = static_cast<uint32_t>(m_target);
    CopyByKind(LayoutWord::GetValueKind(layout), destination,
               static_cast<const uint8_t*>(m_owner) + LayoutWord::GetOffset(layout));
    return;
  }
  const PropertyRecord* record = GetRecord();
  if (!record) return;
  const bool growable = TypeCode::IsGrowableArray(record->typeCode);
  if (record->getter && !growable && (!IsArray() || index < 0)) {
    record->getter(m_owner, destination);
    return;
  }
  const uint8_t* at = static_cast<const uint8_t*>(PropertyRecordOps::GetValueAddress(*record, m_owner));
  if (!at) return;
  if (IsArray()) {
    if (index < 0) {
      ArrayFieldAccessor target, from;
      if (target.Setup(destination, record->typeId, record->typeCode) && from.Setup(const_cast<uint8_t*>(at), record))
        target.CopyFrom(from);
      return;
    }
    const uint64_t element = ValueType(*record, true);
    const uint8_t* data = growable ? *reinterpret_cast<uint8_t* const*>(at) : at;
    if (!data) return;
    at = data + static_cast<size_t>(index) * PropertyValue::Size(element);
    const uint32_t kind = TypeDescriptor::KindOf(element);
    if (kind == PropertyAccessorKind(ValueKind::Object) || kind == PropertyAccessorKind(ValueKind::BaseObject)) {
      std::memcpy(destination, &at, sizeof(at));
      return;
    }
    PropertyValue::Copy(destination, at, element);
    return;
  }
  const uint32_t kind = TypeCode::GetKind(record->typeCode);
  if (record->layout & LayoutWord::kBitFieldMark) {
    LoadBits(at, BitFieldUnit(record->typeCode), record->layout, destination, GetKindSize(kind));
  } else if (kind == PropertyAccessorKind(ValueKind::Object) || kind == PropertyAccessorKind(ValueKind::BaseObject)) {
    std::memcpy(destination, &at, sizeof(at));
  } else {
    PropertyValue::Copy(destination, at, ValueType(*record, false));
  }
}
