#pragma once
// Seam: the engine-core class that keeps handle entries in its arrays completes this record.
// Copies are member-wise: the handle with its own kind (one more reference), the rest bit for bit.
#include <cstdint>

#include "system/handles/Handle.h"

struct HandleEntry {
  uint32_t words[8] = {};
  Handle handle;
  uint32_t word = 0;
  uint8_t byte = 0;
};
