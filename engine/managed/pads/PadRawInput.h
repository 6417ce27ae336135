#pragma once
// The read-back a pad device offers the input mapping sources: the value of one physical input
// as that device may see it. Declared with the object layer so the input-device layer above can
// evaluate mappings against it; the mapped pad device implements it.
#include <cstdint>

class PadRawInput {
 public:
  // code: high 16 bits device index, low 16 bits object index on that device (0 = none); flags:
  // the binding flags of the input (bits 8-11 object type, 12-15 device kind, 28-31 half-axis
  // selector).
  virtual float GetRawValue(uint32_t code, uint32_t flags) = 0;

 protected:
  ~PadRawInput() = default;
};
