#pragma once
// Seam: the archive named-record reader of the data-access file layer completes this file; the
// conversion of its stored kind code is here already.
#include <cstdint>

// Stored code to flag bit: 1 -> 4, 2 -> 8, 3 -> 2, 4 -> 16, 5 -> 32, anything else -> 1.
uint32_t FlagFromStoredCode(uint32_t code);
