#pragma once
// Figures about archive use kept in a reflected plain structure (two u64, four u32 and a float),
// and the property lookup for one particular object: its own dynamic properties first, then the
// static properties of its class and ancestors.
//
// The stored form (by the buffered reader, and by the serializer through the structure function)
// follows the declaration order of the property records: value1 (u64 at 0), value2 (u32 at 16),
// value3 (u64 at 8), value4 (u32 at 20), value5 (float at 24), value6 (u32 at 28), value7 (u32 at
// 32). Nothing in the engine fills the figures; their meaning is their users'.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"

class BufferedReader;

struct BigFileStatistics {
  GLS_STRUCT(BigFileStatistics)

  uint64_t value1 = 0;
  uint64_t value3 = 0;
  uint32_t value2 = 0;
  uint32_t value4 = 0;
  float value5 = 0;
  uint32_t value6 = 0;
  uint32_t value7 = 0;

  // Registers the descriptor with the class manager (start-up registers it as well).
  static void Register();
  static const ClassDescriptor* GetClassInfo() { return &s_descriptor; }

  // Create function: constructs in memory (40 bytes, "New" form, when null); a non-zero object
  // id registers the memory with the object registry before construction. Null when there is no
  // memory.
  static void* Create(uint32_t objectId, void* memory);
  // Copy function: the seven figures into target (made as by Create when null); the pair is
  // recorded in the current clone context. Null when no memory can be had.
  static void* Copy(const void* source, void* target);
  // Reads the seven figures in declaration order; false at the first failed read (the figures
  // read so far keep their new values).
  static bool Read(void* instance, BufferedReader& input);
  // Structure serialize function: the seven figures as typed values, both ways.
  static void Serialize(Serializer& serializer, void* instance);
};

static_assert(sizeof(BigFileStatistics) == 40 && alignof(BigFileStatistics) == 8);

namespace ClassInfo {
// The property record with the id for this object: the object's dynamic properties when its class
// has them (class flag 0x2, the member at the class's member offset), else the class chain's.
// Null when neither has it.
const PropertyRecord* FindObjectProperty(uint32_t propertyId, const ClassDescriptor* descriptor, const void* object);
}  // namespace ClassInfo
