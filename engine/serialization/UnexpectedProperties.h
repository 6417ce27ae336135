#pragma once
// Value conversions the serializer applies when a stored property's kind differs from the one
// its class declares now, and the view of a GenericObject's dynamic-property member.
#include <cstdint>

class DynamicProperties;
class GenericObject;

namespace PropertyConversion {

// Whether a value of the kind `from` may become one of the kind `to`: numbers (bool to float)
// among themselves, vectors and quaternions among themselves, object ids and u32, object links
// (pointers, references, handles) among themselves, and any kind to itself except enums,
// embedded objects and arrays, which need more than their kind to match.
bool Allows(uint32_t from, uint32_t to);
// Converts one number or vector through TypeDescriptor::Convert (chars taken as signed bytes,
// quaternions as four-component vectors), or copies a same-kind plain value or an id; false
// (target unchanged) for any other pair. Floats become integers by truncation, saturated to the
// target's range (NaN gives 0).
bool Convert(const void* source, uint32_t from, void* target, uint32_t to);

}  // namespace PropertyConversion

// The dynamic-property member a GenericObject keeps in its store (copied out and back: the store
// has the member's shape but not its type).
DynamicProperties LoadDynamicProperties(const GenericObject& object);
void StoreDynamicProperties(GenericObject& object, const DynamicProperties& member);
