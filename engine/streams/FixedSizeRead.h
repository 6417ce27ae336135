#pragma once
// Fixed-size element reads out of a buffered reader's window: one bound test, one copy of N bytes
// (no byte-order change, no alignment needed on either side), one addition. The refill runs only
// when the window holds fewer than N unread bytes; a refill that fails, or that leaves fewer than
// N bytes because the source ended, fails the read with nothing copied.
#include <cstdint>
#include <cstring>

#include "engine/streams/BufferedReader.h"

template <uint32_t N>
inline bool ReadFixed(BufferedReader& reader, void* destination) {
  if (static_cast<size_t>(reader.end - reader.cursor) < N) {
    if (!reader.Refill() || static_cast<size_t>(reader.end - reader.cursor) < N) return false;
  }
  memcpy(destination, reader.cursor, N);
  reader.cursor += N;
  return true;
}

// Count elements into consecutive slots; stops at the first failure (earlier slots stay written).
template <uint32_t N>
inline bool ReadFixed(BufferedReader& reader, void* destination, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i, out += N)
    if (!ReadFixed<N>(reader, out)) return false;
  return true;
}
