#include "system/math/Color.h"

#include <emmintrin.h>

#include "system/math/Vector.h"

namespace {
// 1/255 as stored by the colour code.
constexpr float kInv255 = 0.003921568859368563f;

uint32_t PackLanes(__m128i lanes) {
  // Lanes hold red, green, blue, alpha as 32-bit integers; keep each low byte.
  alignas(16) int32_t v[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(v), lanes);
  return (static_cast<uint32_t>(v[3] & 0xFF) << 24) | (static_cast<uint32_t>(v[0] & 0xFF) << 16) |
         (static_cast<uint32_t>(v[1] & 0xFF) << 8) | static_cast<uint32_t>(v[2] & 0xFF);
}

// Truncating conversion with the hardware's out-of-range result (INT32_MIN).
int32_t TruncateDouble(double d) { return _mm_cvttsd_si32(_mm_set_sd(d)); }
int32_t TruncateFloat(float f) { return _mm_cvttss_si32(_mm_set_ss(f)); }
}  // namespace

namespace ColorF {

uint32_t ToARGB32(const zovVector4& c) {
  return PackLanes(_mm_cvtps_epi32(_mm_mul_ps(c.Load(), _mm_set1_ps(255.0f))));
}

uint32_t ToBytes(const zovVector4& c) {
  const int32_t r = TruncateDouble(static_cast<double>(c.x) * 255.0);
  const int32_t g = TruncateDouble(static_cast<double>(c.y) * 255.0);
  const int32_t b = TruncateDouble(static_cast<double>(c.z) * 255.0);
  const int32_t a = TruncateDouble(static_cast<double>(c.w) * 255.0);
  return PackLanes(_mm_setr_epi32(r, g, b, a));
}

zovVector4 FromARGB32(uint32_t word) {
  const __m128i lanes = _mm_setr_epi32(static_cast<int>((word >> 16) & 0xFF),
                                       static_cast<int>((word >> 8) & 0xFF),
                                       static_cast<int>(word & 0xFF),
                                       static_cast<int>(word >> 24));
  return zovVector4(_mm_mul_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(kInv255)));
}

zovVector4 FromBytes(const uint8_t* b) {
  const __m128i lanes = _mm_setr_epi32(b[2], b[1], b[0], b[3]);
  return zovVector4(_mm_mul_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(kInv255)));
}

zovVector4 Scale(const zovVector4& c, float s) { return zovVector4::Scale(c, s); }

}  // namespace ColorF

uint32_t PackNormalToColor(const zovVector3& v, uint8_t a) {
  const auto pack = [](float f) {
    return static_cast<uint32_t>(TruncateFloat(f * 127.0f + 127.0f)) & 0xFFu;
  };
  return pack(v.x) | (pack(v.y) << 8) | (pack(v.z) << 16) | (uint32_t{a} << 24);
}
