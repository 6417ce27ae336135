#pragma once
// Typed reads of properties that have no direct storage (reached only through their class's
// setter): the value is read from the stream into a temporary of the kind's type and handed to
// the setter, which keeps its own copy.
#include <cstdint>

class SerializationStream;
struct PropertyRecord;

namespace AccessorRead {

// One function per value kind that has one (kinds 0 to 17, String and LString).
using ReadFunction = void (*)(SerializationStream& stream, void* owner, const PropertyRecord& record);

// The function of the kind; null for the kinds the caller handles itself (handles, enums) or
// skips (objects, pointers, references, arrays), and for kinds 31 and above.
ReadFunction GetReadFunction(uint32_t kind);

// GetReadFunction of the record's kind, called; false when the kind has none (nothing read).
bool ReadThroughAccessor(SerializationStream& stream, void* owner, const PropertyRecord& record);

}  // namespace AccessorRead
