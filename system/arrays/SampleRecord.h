#pragma once
// Seam: the engine-core class that keeps samples in its arrays completes this record. Copies are
// member-wise: the handle with its own kind (one more reference), the rest bit for bit.
#include <cstdint>

#include "system/handles/Handle.h"

struct SampleRecord {
  uint64_t words[6] = {};
  float values[2] = {};
  uint32_t word = 0;
  Handle handle;
  uint32_t tail[2] = {};
};
