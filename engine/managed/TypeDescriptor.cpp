#include "engine/managed/TypeDescriptor.h"

#include <cstdio>
#include <cstring>

#include "engine/managed/Diagnostics.h"
#include "engine/reflection/ClassManager.h"

namespace TypeDescriptor {
namespace {

constexpr uint32_t K(ValueKind kind) { return static_cast<uint32_t>(kind); }

const ClassDescriptor* FindClass(uint32_t classId) {
  ClassManager* classes = ClassManager::GetInstance();
  return classes ? classes->FindClass(classId) : nullptr;
}

bool IsArray(uint32_t kind) { return TypeCode::IsArrayKind(kind); }
bool IsEmbedded(uint32_t kind) { return kind == K(ValueKind::Object) || kind == K(ValueKind::BaseObject); }

// Small array: data pointer and header word; big array: data pointer, count and capacity words.
struct SmallArrayField {
  void* data;
  uint32_t header;
};
struct BigArrayField {
  void* data;
  uint32_t count;
  uint32_t capacity;
};

uint8_t KindAlignment(uint32_t kind) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Vector4:
    case ValueKind::Quaternion:
    case ValueKind::Matrix44: return 16;
    case ValueKind::Vector2:
    case ValueKind::Vector3:
    case ValueKind::Matrix33: return 4;
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
    case ValueKind::Reference:
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr:
    case ValueKind::String:
    case ValueKind::LString: return alignof(void*);
    case ValueKind::ObjectID:
    case ValueKind::Enum: return 4;
    default: return kind <= K(ValueKind::Float) ? static_cast<uint8_t>(GetKindSize(kind)) : 1;
  }
}

// Size of one non-array kind.
uint32_t KindSize(uint32_t kind, uint32_t classId) {
  if (IsEmbedded(kind)) return GetClassInstanceSize(classId);
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
    case ValueKind::Reference:
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr:
    case ValueKind::String:
    case ValueKind::LString: return sizeof(void*);
    case ValueKind::SmallArray: return sizeof(SmallArrayField);
    case ValueKind::BigArray: return sizeof(BigArrayField);
    default: break;
  }
  const uint16_t size = GetKindSize(kind);
  return size == 0 || size == kKindSizeVariable ? kUnknownSize : size;
}

uint8_t ValueAlignment(uint32_t kind, uint32_t classId) {
  if (!IsEmbedded(kind)) return KindAlignment(kind);
  const ClassDescriptor* d = FindClass(classId);
  if (!d) return kUnknownAlignment;
  return static_cast<uint8_t>(d->alignment ? d->alignment : 1);
}

bool NamesClass(uint32_t kind) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::Object:
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr:
    case ValueKind::BaseObject:
    case ValueKind::Reference:
    case ValueKind::SloppyHandle: return true;
    default: return false;
  }
}

}  // namespace

const char* GetClassName(uint32_t classId) {
  const ClassDescriptor* d = FindClass(classId);
  if (d && d->name) return d->name;
  return FormatTempString("ClassID(0x%x)", classId);
}

const char* GetBaseTypeName(uint64_t descriptor, uint32_t kind, char (&buffer)[kNameSize]) {
  const uint32_t classId = ClassIdOf(descriptor);
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Enum: std::snprintf(buffer, kNameSize, "Enum"); break;
    case ValueKind::Handle:
    case ValueKind::SloppyHandle: std::snprintf(buffer, kNameSize, "Handle<%s>", GetClassName(classId)); break;
    case ValueKind::Reference: std::snprintf(buffer, kNameSize, "Reference<%s>", GetClassName(classId)); break;
    case ValueKind::Object:
    case ValueKind::BaseObject: std::snprintf(buffer, kNameSize, "%s", GetClassName(classId)); break;
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr: std::snprintf(buffer, kNameSize, "%s*", GetClassName(classId)); break;
    default: std::snprintf(buffer, kNameSize, "%s", GetKindName(kind)); break;
  }
  return buffer;
}

const char* GetTypeName(uint64_t descriptor, char (&buffer)[kNameSize]) {
  const uint32_t code = TypeCodeOf(descriptor);
  const uint32_t kind = TypeCode::GetKind(code);
  if (!IsArray(kind)) return GetBaseTypeName(descriptor, kind, buffer);
  GetBaseTypeName(descriptor, TypeCode::GetElementKind(code), buffer);
  const size_t used = std::strlen(buffer);
  if (kind == K(ValueKind::StaticArray))
    std::snprintf(buffer + used, kNameSize - used, "[%u]", TypeCode::GetCount(code));
  else
    std::snprintf(buffer + used, kNameSize - used, "[]");
  return buffer;
}

uint32_t GetClassInstanceSize(uint32_t classId) {
  const ClassDescriptor* d = FindClass(classId);
  return d && d->size ? d->size : kUnknownSize;
}

uint32_t GetValueSize(uint64_t descriptor, bool element) {
  const uint32_t code = TypeCodeOf(descriptor);
  const uint32_t classId = ClassIdOf(descriptor);
  const uint32_t kind = element ? TypeCode::GetElementKind(code) : TypeCode::GetKind(code);
  if (kind != K(ValueKind::StaticArray)) return KindSize(kind, classId);
  const uint32_t elementSize = KindSize(TypeCode::GetElementKind(code), classId);
  if (elementSize == kUnknownSize) return kUnknownSize;
  const uint64_t total = static_cast<uint64_t>(elementSize) * TypeCode::GetCount(code);
  return total >= kUnknownSize ? kUnknownSize : static_cast<uint32_t>(total);
}

uint8_t GetAlignment(uint64_t descriptor) {
  const uint32_t code = TypeCodeOf(descriptor);
  const uint32_t kind = TypeCode::GetKind(code);
  return ValueAlignment(IsArray(kind) ? TypeCode::GetElementKind(code) : kind, ClassIdOf(descriptor));
}

bool GetComponentLayout(uint64_t descriptor, uint32_t* componentSize, uint32_t* componentCount) {
  const uint32_t kind = TypeCode::ValueKindOf(TypeCodeOf(descriptor));
  if (!IsPlainKind(kind)) return false;
  const uint32_t parts = GetKindComponents(kind);
  if (parts == 0) return false;
  if (componentCount) *componentCount = parts;
  if (componentSize) *componentSize = GetKindSize(kind) / parts;
  return true;
}

uint32_t GetFixedCount(uint64_t descriptor, const void* field) {
  const uint32_t code = TypeCodeOf(descriptor);
  switch (static_cast<ValueKind>(TypeCode::GetKind(code))) {
    case ValueKind::StaticArray: return TypeCode::GetCount(code);
    case ValueKind::SmallArray: {
      if (!field) return 0;
      SmallArrayField a;
      std::memcpy(&a, field, sizeof(a));
      return a.header & 0x3FFFu;
    }
    case ValueKind::BigArray: {
      if (!field) return 0;
      BigArrayField a;
      std::memcpy(&a, field, sizeof(a));
      return a.count;
    }
    default: return 0;
  }
}

void* GetElementAddress(uint64_t descriptor, void* field, uint32_t index) {
  const uint32_t code = TypeCodeOf(descriptor);
  const uint32_t kind = TypeCode::GetKind(code);
  if (!field || !IsArray(kind)) return nullptr;
  const uint32_t size = GetValueSize(descriptor, true);
  if (size == kUnknownSize) return nullptr;
  char* base = static_cast<char*>(field);
  if (kind != K(ValueKind::StaticArray) || (code & kRecordArray) != 0) {
    void* data = nullptr;
    std::memcpy(&data, field, sizeof(data));
    base = static_cast<char*>(data);
    if (!base) return nullptr;
  }
  return base + static_cast<size_t>(index) * size;
}

uint64_t GetElementType(uint64_t descriptor) {
  const uint32_t code = TypeCodeOf(descriptor);
  const uint32_t kind = TypeCode::GetElementKind(code) & 0x3Fu;
  return Make(ClassIdOf(descriptor), (code & ~TypeCode::kKindMask) | (kind << TypeCode::kKindShift));
}

bool IsResolvable(uint64_t descriptor) {
  const uint32_t kind = TypeCode::ValueKindOf(TypeCodeOf(descriptor));
  return !NamesClass(kind) || FindClass(ClassIdOf(descriptor)) != nullptr;
}

}  // namespace TypeDescriptor
