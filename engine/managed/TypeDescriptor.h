#pragma once
// Operations on a value known only by its 64-bit type descriptor: the printable type name, size,
// alignment, element count and element addresses, and the conversion of a value between kinds.
//
// A descriptor is two words: the low word is the class id (of an embedded, pointed, handled or
// referenced object, of an array's element class, or the enum id), the high word is the type code
// of engine/reflection/ClassDescriptor.h (static count in bits 0-14, object records in bit 15,
// kind in bits 16-21, element kind of an array in bits 23-28).
//
// Sizes are those of this build: link, string and handle kinds are one pointer wide, a small
// array is a data pointer and a header word, a big array a data pointer, a count and a capacity.
#include <cstddef>
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"

namespace TypeDescriptor {

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr uint8_t kUnknownAlignment = 255;
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kRecordArray = 0x00008000u;

constexpr uint64_t Make(uint32_t classId, uint32_t typeCode) {
  return (static_cast<uint64_t>(typeCode) << 32) | classId;
}
constexpr uint32_t ClassIdOf(uint64_t descriptor) { return static_cast<uint32_t>(descriptor); }
constexpr uint32_t TypeCodeOf(uint64_t descriptor) { return static_cast<uint32_t>(descriptor >> 32); }
constexpr uint32_t KindOf(uint64_t descriptor) { return TypeCode::GetKind(TypeCodeOf(descriptor)); }

// Kinds 0-17: values that are raw bytes.
constexpr bool IsPlainKind(uint32_t kind) { return kind <= static_cast<uint32_t>(ValueKind::ObjectID); }

// The registered class's name, or "ClassID(0x%x)" in a per-thread temporary buffer.
const char* GetClassName(uint32_t classId);
// Name of one non-array kind (arrays are named by GetTypeName); cut to 255 characters.
const char* GetBaseTypeName(uint64_t descriptor, uint32_t kind, char (&buffer)[kNameSize]);
// The full name: zovU32[4], Mesh*[], Handle<ClassID(0x1234)>.
const char* GetTypeName(uint64_t descriptor, char (&buffer)[kNameSize]);

// Byte size of a value of the kind (of the element kind with `element`); kUnknownSize when it
// depends on a class that is not registered.
uint32_t GetValueSize(uint64_t descriptor, bool element = false);
uint32_t GetClassInstanceSize(uint32_t classId);
// Alignment of the kind, of the element kind for arrays; kUnknownAlignment for an unregistered
// embedded class.
uint8_t GetAlignment(uint64_t descriptor);
// For a plain element kind: its equal components (zovVector3: 3 of 4 bytes). False otherwise.
bool GetComponentLayout(uint64_t descriptor, uint32_t* componentSize, uint32_t* componentCount);
// Element count of the array field (0 for a kind that is not an array).
uint32_t GetFixedCount(uint64_t descriptor, const void* field);
// Address of element `index` of the array field; null for a kind that is not an array.
void* GetElementAddress(uint64_t descriptor, void* field, uint32_t index);
// The descriptor with the element kind in the kind bits.
uint64_t GetElementType(uint64_t descriptor);
// False only when the (element) kind names a class (handles, objects, pointers, references)
// and that class is not registered.
bool IsResolvable(uint64_t descriptor);

// Value conversion between kinds. In test mode: true when the pair converts, nothing touched.
// In converting mode: the destination written and false returned. A pair that does not convert
// returns false and writes nothing in both modes. Floats become integers by truncation,
// saturated to the destination's range (NaN gives 0).
bool ConvertValue(bool test, uint32_t destinationKind, uint32_t sourceKind, void* destination, const void* source);
bool CanConvert(uint32_t sourceKind, uint32_t destinationKind);
// Converts; true when the destination was written.
bool Convert(void* destination, uint32_t destinationKind, uint32_t sourceKind, const void* source);

}  // namespace TypeDescriptor
