#pragma once
// Branch-free selections and small numeric helpers. Comparisons read the sign of a wrapped
// difference, so operands whose difference overflows give the opposite choice.
#include <cstdint>

namespace Math {

namespace detail {
// Sign bit of a 32-bit word spread over all bits.
inline uint32_t SignMask(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> 31); }
}  // namespace detail

// c when the wrapped difference a - b is negative, else d.
inline int32_t SelectIfLess(int32_t a, int32_t b, int32_t c, int32_t d) {
  const uint32_t m = detail::SignMask(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  return static_cast<int32_t>((m & static_cast<uint32_t>(c)) | (~m & static_cast<uint32_t>(d)));
}
// c when the wrapped difference b - a is negative, else d.
inline int32_t SelectIfGreater(int32_t a, int32_t b, int32_t c, int32_t d) {
  return SelectIfLess(b, a, c, d);
}
// c when the wrapped 64-bit difference b - a is zero or negative, else d.
inline int64_t SelectIfNotLess64(int64_t a, int64_t b, int64_t c, int64_t d) {
  const uint64_t diff = static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  const uint32_t h = static_cast<uint32_t>(diff >> 32);
  const uint32_t l = static_cast<uint32_t>(diff);
  const uint32_t c0 = l != 0 ? 1u : 0u;
  const uint32_t t = (0u - (h + c0)) | h;
  const uint32_t m = ~detail::SignMask(t) | detail::SignMask(h);
  const uint64_t m64 = (uint64_t{m} << 32) | m;
  return static_cast<int64_t>((m64 & static_cast<uint64_t>(c)) | (~m64 & static_cast<uint64_t>(d)));
}
// (mask AND a) OR (NOT mask AND b), bit by bit.
inline uint32_t SelectByMask(uint32_t mask, uint32_t a, uint32_t b) {
  return (mask & a) | (~mask & b);
}
// All ones when x is 0, else 0.
inline uint32_t ZeroMask(uint32_t x) { return ~detail::SignMask(x | (0u - x)); }
inline int32_t MinI32(int32_t a, int32_t b) { return SelectIfLess(a, b, a, b); }
inline int32_t MaxI32(int32_t a, int32_t b) { return SelectIfLess(a, b, b, a); }
inline uint32_t IsZero(uint32_t x) { return ZeroMask(x) & 1u; }

inline int32_t ClampToU16(int32_t x) { return x <= 0 ? 0 : (x >= 65535 ? 65535 : x); }
inline uint32_t AtLeastOne(uint32_t x) { return x <= 1u ? 1u : x; }
// a when b >= a, else b (a NaN gives b).
inline float Min(float a, float b) {
  return static_cast<double>(b) >= static_cast<double>(a) ? a : b;
}
// a when a >= b, else b (a NaN gives b).
inline float Max(float a, float b) {
  return static_cast<double>(a) >= static_cast<double>(b) ? a : b;
}
// Both coordinate differences within the tolerance; x tested first; a NaN gives false.
inline bool IsNearlyEqual2D(const float* p, const float* q, float tolerance) {
  const auto absDiff = [](float u, float v) {
    const float d = static_cast<float>(static_cast<double>(u) - static_cast<double>(v));
    return d < 0.0f ? -d : d;
  };
  return tolerance >= absDiff(p[0], q[0]) && tolerance >= absDiff(p[1], q[1]);
}

}  // namespace Math
