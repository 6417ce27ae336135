#pragma once
// Scalar float helpers shared by the math types. The library wrappers evaluate in double
// precision and round once to float, so results do not depend on the float variants of the C
// library.
#include <cstddef>
#include <cstdint>

using zovFloat = float;

zovFloat Sinf(zovFloat x);
zovFloat Cosf(zovFloat x);
zovFloat Tanf(zovFloat x);
zovFloat Acosf(zovFloat x);
zovFloat Asinf(zovFloat x);
zovFloat Atanf(zovFloat x);
zovFloat Sqrtf(zovFloat x);
zovFloat Floorf(zovFloat x);
zovFloat Ceilf(zovFloat x);
zovFloat Fmodf(zovFloat x, zovFloat y);
zovFloat Expf(zovFloat x);
zovFloat Powf(zovFloat x, zovFloat y);
// Returns the fraction; the integral part goes to *integral.
zovFloat Modff(zovFloat x, zovFloat* integral);

// b when b < a or the pair is unordered, else a (a on ties).
inline zovFloat MinFloat(zovFloat a, zovFloat b) { return (a <= b) ? a : b; }
// b when a < b or the pair is unordered, else a (a on ties).
inline zovFloat MaxFloat(zovFloat a, zovFloat b) { return (a >= b) ? a : b; }

inline bool FloatIsNearlyEqual(zovFloat a, zovFloat b, zovFloat t) {
  const zovFloat d = a - b;
  return (d < 0.0f ? -d : d) <= t;
}
inline bool IsAbsWithin(zovFloat v, zovFloat t) { return (v < 0.0f ? -v : v) <= t; }

// Context of the strict proximity predicate below: the tolerance it carries.
struct ToleranceContext {
  float tolerance;
};
// The tolerance is greater than |a - b| (strictly: a difference equal to it is not within).
bool WithinTolerance(float a, float b, const ToleranceContext& context);

// Converts with the current rounding mode (nearest, ties to even by default).
int32_t RoundToInt(zovFloat f);

inline zovFloat LerpFloat(const zovFloat& a, const zovFloat& b, const zovFloat& t) {
  return a + (b - a) * t;
}

// Lengths up to this count as zero in axis-and-angle code.
inline zovFloat MathEpsilon() { return 0.0005f; }
// Default tolerance of near-equality tests.
inline constexpr zovFloat kNearlyEqualTolerance = 0.001f;

inline zovFloat InvSqrtf(zovFloat x) { return 1.0f / Sqrtf(x); }

// 0 for n < 2, else the index of the highest set bit.
inline uint32_t IntLog2(uint32_t n) {
  return n < 2 ? 0u : 31u - static_cast<uint32_t>(__builtin_clz(n));
}

namespace Math {
inline zovFloat Abs(zovFloat x) { return __builtin_fabsf(x); }
}  // namespace Math

// r = (x, y, width, height); edges count as inside.
struct Rect2 {
  static bool Contains(const float* r, zovFloat px, zovFloat py) {
    return !(r[0] > px || px > r[0] + r[2] || r[1] > py || py > r[1] + r[3]);
  }
};

// Copies n floats, four per pass, then the rest. The ranges must not overlap.
inline void CopyFloats(float* to, const float* from, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    to[i] = from[i];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i + 2];
    to[i + 3] = from[i + 3];
  }
  for (; i < n; ++i) to[i] = from[i];
}
