#pragma once
// Seam: the engine-core class that keeps float records in its arrays completes this record.
#include <cstdint>

// Constructed with all four values and the byte 0.
struct FloatRecord {
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t byte = 0;
};
