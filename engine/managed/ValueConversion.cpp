// Conversion of one value between kinds: numbers among themselves (and into enums), vectors among
// themselves, and object links (ids, handles, references, pointers) among themselves.
#include "engine/managed/ValueConversion.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/managed/ObjectManager.h"
#include "system/handles/Handle.h"

namespace TypeDescriptor {
namespace {

constexpr uint32_t ValueConversionKind(ValueKind kind) { return static_cast<uint32_t>(kind); }

bool IsNumberSource(uint32_t kind) {
  return kind <= ValueConversionKind(ValueKind::Float) && kind != ValueConversionKind(ValueKind::Char);
}
bool IsNumberDestination(uint32_t kind) { return IsNumberSource(kind) || kind == ValueConversionKind(ValueKind::Enum); }
bool IsVector(uint32_t kind) { return kind >= ValueConversionKind(ValueKind::Vector2) && kind <= ValueConversionKind(ValueKind::Vector4); }
bool ValueConversionIsHandleKind(uint32_t kind) { return kind == ValueConversionKind(ValueKind::Handle) || kind == ValueConversionKind(ValueKind::SloppyHandle); }
bool IsRecordKind(uint32_t kind) { return ValueConversionIsHandleKind(kind) || kind == ValueConversionKind(ValueKind::Reference); }
bool IsSigned(uint32_t kind) {
  return kind == ValueConversionKind(ValueKind::S8) || kind == ValueConversionKind(ValueKind::S16) || kind == ValueConversionKind(ValueKind::S32) ||
         kind == ValueConversionKind(ValueKind::S64);
}

bool Convertible(uint32_t to, uint32_t from) {
  if (IsNumberSource(from)) return IsNumberDestination(to);
  if (IsVector(from)) return IsVector(to);
  if (from == ValueConversionKind(ValueKind::ObjectID)) return IsRecordKind(to);
  if (IsRecordKind(from)) return to == ValueConversionKind(ValueKind::ObjectID) || IsRecordKind(to) || to == ValueConversionKind(ValueKind::ObjectPtr);
  if (from == ValueConversionKind(ValueKind::ObjectPtr))
    return IsRecordKind(to) || to == ValueConversionKind(ValueKind::ObjectPtr) || to == ValueConversionKind(ValueKind::BaseObjectPtr);
  if (from == ValueConversionKind(ValueKind::BaseObjectPtr)) return to == ValueConversionKind(ValueKind::ObjectPtr);
  return false;
}

template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof(v));
}

// Truncation toward zero, saturated to T's range; NaN gives 0.
template <typename T>
T Saturate(float f) {
  if (std::isnan(f)) return 0;
  const double v = std::trunc(static_cast<double>(f));
  if (v <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// An integer source as 64 bits: sign-extended from the signed kinds, zero-extended otherwise.
uint64_t LoadInteger(const void* p, uint32_t kind) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Bool:
    case ValueKind::U8: return Load<uint8_t>(p);
    case ValueKind::S8: return static_cast<uint64_t>(static_cast<int64_t>(Load<int8_t>(p)));
    case ValueKind::S16: return static_cast<uint64_t>(static_cast<int64_t>(Load<int16_t>(p)));
    case ValueKind::U16: return Load<uint16_t>(p);
    case ValueKind::S32: return static_cast<uint64_t>(static_cast<int64_t>(Load<int32_t>(p)));
    case ValueKind::U32: return Load<uint32_t>(p);
    default: return Load<uint64_t>(p);
  }
}

template <typename T>
void StoreFromFloat(void* p, float f) {
  Store<T>(p, Saturate<T>(f));
}

void ConvertNumber(void* to, uint32_t toKind, const void* from, uint32_t fromKind) {
  const bool fromFloat = fromKind == ValueConversionKind(ValueKind::Float);
  if (toKind == ValueConversionKind(ValueKind::Bool)) {
    const bool set = fromFloat ? Load<float>(from) != 0.0f : LoadInteger(from, fromKind) != 0;
    Store<uint8_t>(to, set ? 1 : 0);
    return;
  }
  if (fromFloat) {
    const float f = Load<float>(from);
    switch (static_cast<ValueKind>(toKind)) {
      case ValueKind::S8: StoreFromFloat<int8_t>(to, f); break;
      case ValueKind::U8: StoreFromFloat<uint8_t>(to, f); break;
      case ValueKind::S16: StoreFromFloat<int16_t>(to, f); break;
      case ValueKind::U16: StoreFromFloat<uint16_t>(to, f); break;
      case ValueKind::S32:
      case ValueKind::Enum: StoreFromFloat<int32_t>(to, f); break;
      case ValueKind::U32: StoreFromFloat<uint32_t>(to, f); break;
      case ValueKind::S64: StoreFromFloat<int64_t>(to, f); break;
      case ValueKind::U64: StoreFromFloat<uint64_t>(to, f); break;
      default: Store<float>(to, f); break;
    }
    return;
  }
  const uint64_t bits = LoadInteger(from, fromKind);
  if (toKind == ValueConversionKind(ValueKind::Float)) {
    const float f = IsSigned(fromKind) ? static_cast<float>(static_cast<int64_t>(bits)) : static_cast<float>(bits);
    Store<float>(to, f);
    return;
  }
  // Narrower destinations keep the low bits (little-endian: the first bytes).
  const uint16_t size = GetKindSize(toKind);
  std::memcpy(to, &bits, size);
}

void ConvertVector(void* to, uint32_t toKind, const void* from, uint32_t fromKind) {
  float v[4] = {};
  std::memcpy(v, from, GetKindComponents(fromKind) * sizeof(float));
  std::memcpy(to, v, GetKindComponents(toKind) * sizeof(float));
}

void StoreId(void* to, uint32_t toKind, uint32_t id) {
  if (ValueConversionIsHandleKind(toKind)) {
    Handle temporary;
    temporary.FromId(id);
    static_cast<Handle*>(to)->Assign(temporary);
  } else {
    SharedPtr temporary;
    temporary.FromId(id);
    static_cast<SharedPtr*>(to)->Assign(temporary);
  }
}

void ConvertLink(void* to, uint32_t toKind, const void* from, uint32_t fromKind) {
  if (fromKind == ValueConversionKind(ValueKind::ObjectID)) {
    StoreId(to, toKind, Load<uint32_t>(from));
    return;
  }
  if (IsRecordKind(fromKind)) {
    const HandleRef* source = static_cast<const HandleRef*>(from);
    if (toKind == ValueConversionKind(ValueKind::ObjectID)) {
      Store<uint32_t>(to, source->GetId());
    } else if (toKind == ValueConversionKind(ValueKind::ObjectPtr)) {
      void* object = nullptr;
      ObjectManager* objects = ObjectManager::GetInstance();
      if (source->GetIfLoaded() && objects) object = objects->FindObject(source->GetId());
      Store<void*>(to, object);
    } else if (ValueConversionIsHandleKind(toKind)) {
      static_cast<Handle*>(to)->AssignRecord(source->GetRecord());
    } else {
      static_cast<SharedPtr*>(to)->AssignRecord(source->GetRecord());
    }
    return;
  }
  void* pointer = Load<void*>(from);
  if (!IsRecordKind(toKind)) {
    Store<void*>(to, pointer);
    return;
  }
  if (!pointer) return;
  ObjectManager* objects = ObjectManager::GetInstance();
  const uint32_t id = objects ? objects->FindObjectID(pointer) : 0;
  if (id != 0) StoreId(to, toKind, id);
}

}  // namespace

bool ConvertValue(bool test, uint32_t destinationKind, uint32_t sourceKind, void* destination, const void* source) {
  if (!Convertible(destinationKind, sourceKind)) return false;
  if (test) return true;
  if (!destination || !source) return false;
  if (IsNumberSource(sourceKind))
    ConvertNumber(destination, destinationKind, source, sourceKind);
  else if (IsVector(sourceKind))
    ConvertVector(destination, destinationKind, source, sourceKind);
  else
    ConvertLink(destination, destinationKind, source, sourceKind);
  return false;
}

bool CanConvert(uint32_t sourceKind, uint32_t destinationKind) {
  return ConvertValue(true, destinationKind, sourceKind, nullptr, nullptr);
}

bool Convert(void* destination, uint32_t destinationKind, uint32_t sourceKind, const void* source) {
  if (!destination || !source || !CanConvert(sourceKind, destinationKind)) return false;
  ConvertValue(false, destinationKind, sourceKind, destination, source);
  return true;
}

}  // namespace TypeDescriptor
