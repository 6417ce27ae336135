#pragma once
// Float colours (zovVector4: red, green, blue, alpha in x, y, z, w, nominally 0..1) and 32-bit
// colour words 0xAARRGGBB (bytes blue, green, red, alpha in memory).
#include <cstdint>

struct zovVector3;
struct zovVector4;

namespace ColorF {
// Each lane times 255 in single precision, rounded to nearest (ties to even), low 8 bits kept;
// no clamping, so a lane that rounds to 256 stores 0.
uint32_t ToARGB32(const zovVector4& c);
// The same layout, but each product formed in double precision and truncated toward zero.
uint32_t ToBytes(const zovVector4& c);
// (bits 16-23, bits 8-15, bits 0-7, bits 24-31) each times 1/255.
zovVector4 FromARGB32(uint32_t word);
// (b[2], b[1], b[0], b[3]) times 1/255.
zovVector4 FromBytes(const uint8_t* b);
zovVector4 Scale(const zovVector4& c, float s);
}  // namespace ColorF

// Bytes 0-7 = trunc(x*127 + 127), 8-15 from y, 16-23 from z, 24-31 = a.
uint32_t PackNormalToColor(const zovVector3& v, uint8_t a);

struct Color32 {
  uint8_t b, g, r, a;

  Color32& Set(uint8_t a_, uint8_t r_, uint8_t g_, uint8_t b_) {
    b = b_, g = g_, r = r_, a = a_;
    return *this;
  }
  uint32_t Word() const {
    return (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | uint32_t{b};
  }
};
static_assert(sizeof(Color32) == 4);
