#pragma once
// Seam: the data-access class that keeps index ranges in its arrays completes this record.
#include <cstdint>

// A range of indices and a position in it; a new range is empty with no position.
struct IndexRange {
  uint32_t begin = 0;
  uint32_t end = 0;
  int32_t cursor = -1;  // -1: no position
};
