#pragma once
// The process-wide table of interned names. The table keeps the caller's pointers, not copies, so
// an interned name must outlive its entry. It has no lock: names are interned during start-up and
// registration, from one thread.
#include <cstddef>
#include <cstdint>

namespace Tolm {

constexpr uint32_t kInternTableSize = 513;
constexpr size_t kInternJoinedBufferSize = 200;

// Scans the entries in use in order; the first that is free, holds the same pointer or holds an equal
// name decides: a free entry takes the new pointer and returns it, the others return the stored
// pointer. When none decides the pointer is appended. Null (last error OutOfRange) when the table
// is full, null (BadParameter) for a null name.
const char* Intern(const char* name);
// The first entry with the same pointer or an equal name becomes free. False when none matches.
bool Unintern(const char* name);
// Joins 2 to 7 parts into the buffer as first|last|last but one|...|second, each copy bounded by
// the room left in `size` bytes (normally kInternJoinedBufferSize), and interns the buffer.
// Null (BadParameter) for a bad count, buffer or part.
const char* InternJoined(char* buffer, size_t size, const char* const* parts, uint32_t count);

// Entries in use (free slots among them included).
uint32_t GetInternCount();
// Empties the table (shutdown, tests).
void ClearInternTable();

}  // namespace Tolm
