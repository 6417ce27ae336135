#include "engine/data/BigFileNamedRecord.h"

uint32_t FlagFromStoredCode(uint32_t code) {
  switch (code) {
    case 1: return 4;
    case 2: return 8;
    case 3: return 2;
    case 4: return 16;
    case 5: return 32;
    default: return 1;
  }
}
