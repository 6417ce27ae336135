#pragma once
// Engine vectors: the aligned four-float zovVector4 with its lane-wise SSE operations, and the
// packed zovVector3 / zovVector2 used where floats are stored without alignment.
//
// Results are reproduced bit for bit by stored data, so every sum keeps its pairing: four-lane
// sums add (x + z) + (y + w), three-lane sums x + (y + z). The build has no FMA contraction.
#include <emmintrin.h>

#include <cstdint>

#include "system/math/FloatHelpers.h"

struct zovVector4;

// Register values (one SSE register) and the helpers that work on them.
namespace SimdVector {
using Value = __m128;

inline Value Load(const zovVector4& v);
// The engine's most used helper: one aligned 16-byte store.
inline void Store(Value v, zovVector4& out);
inline Value LoadUnaligned(const float* p) { return _mm_loadu_ps(p); }

inline float GetComponent(Value v, int i) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  return f[i & 3];
}
inline Value SplatX(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)); }
inline Value SplatY(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)); }
inline Value SplatZ(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)); }
inline Value SplatW(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); }
// (x0, y0, x1, y1)
inline Value PairLow(Value a, Value b) { return _mm_movelh_ps(a, b); }
// (z0, w0, z1, w1)
inline Value PairHigh(Value a, Value b) { return _mm_movehl_ps(b, a); }
// (x0, z0, x1, z1)
inline Value PairEven(Value a, Value b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
// (y0, w0, y1, w1)
inline Value PairOdd(Value a, Value b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
// (y, x, w, z)
inline Value SwapPairs(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }
// (z, w, x, y)
inline Value SwapHalves(Value v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }
// Hardware approximation of 1/lane (about 12 bits; differs between processor makers).
inline Value ReciprocalEstimate(Value v) { return _mm_rcp_ps(v); }
inline Value Mul(Value a, Value b) { return _mm_mul_ps(a, b); }
inline Value Add(Value a, Value b) { return _mm_add_ps(a, b); }
inline Value Sub(Value a, Value b) { return _mm_sub_ps(a, b); }
inline Value Splat(float s) { return _mm_set1_ps(s); }
// Four-lane dot in every lane: (x + z) + (y + w).
inline Value Dot4(Value a, Value b) {
  const Value p = _mm_mul_ps(a, b);
  const Value h = _mm_add_ps(p, SwapHalves(p));  // (x+z, y+w, z+x, w+y)
  return _mm_add_ps(h, SwapPairs(h));
}
// Three-lane dot in every lane: x + (y + z).
inline Value Dot3(Value a, Value b) {
  const Value p = _mm_mul_ps(a, b);
  const Value yz = _mm_add_ss(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)),
                              _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
  const Value s = _mm_add_ss(p, yz);
  return _mm_shuffle_ps(s, s, 0);
}
// a.yzx * b.zxy - a.zxy * b.yzx; lane w is a.w*b.w - a.w*b.w.
inline Value Cross3(Value a, Value b) {
  const Value a1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  const Value b2 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  const Value a2 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
  const Value b1 = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  return _mm_sub_ps(_mm_mul_ps(a1, b2), _mm_mul_ps(a2, b1));
}
inline Value MaskBits(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  return _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(w), static_cast<int>(z),
                                        static_cast<int>(y), static_cast<int>(x)));
}
// (a AND NOT mask) OR (b AND mask)
inline Value Select(Value a, Value b, Value mask) {
  return _mm_or_ps(_mm_andnot_ps(mask, a), _mm_and_ps(b, mask));
}
}  // namespace SimdVector

struct zovVector3;
struct zovVector2;

struct alignas(16) zovVector4 {
  float x, y, z, w;

  zovVector4() = default;
  constexpr zovVector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  explicit zovVector4(SimdVector::Value v) { _mm_store_ps(&x, v); }

  SimdVector::Value Load() const { return _mm_load_ps(&x); }

  // Construction and constants.
  static zovVector4 Make(float x, float y, float z, float w) { return {x, y, z, w}; }
  zovVector4& Set(float x_, float y_, float z_, float w_) {
    x = x_, y = y_, z = z_, w = w_;
    return *this;
  }
  // Four floats that need not be aligned.
  static zovVector4 FromFloat4(const float* p) { return zovVector4(_mm_loadu_ps(p)); }
  static zovVector4 Splat(float s) { return zovVector4(_mm_set1_ps(s)); }
  static zovVector4 Zero() { return zovVector4(_mm_setzero_ps()); }
  zovVector4& SetZero() {
    _mm_store_ps(&x, _mm_setzero_ps());
    return *this;
  }
  static zovVector4 UnitX() { return {1.0f, 0.0f, 0.0f, 0.0f}; }
  static zovVector4 UnitY() { return {0.0f, 1.0f, 0.0f, 0.0f}; }
  static zovVector4 UnitZ() { return {0.0f, 0.0f, 1.0f, 0.0f}; }
  static zovVector4 FromXYZ(float x, float y, float z) { return {x, y, z, 0.0f}; }
  static zovVector4 FromVector3(const zovVector3& p);
  static zovVector4 FromVector2(const zovVector2& p);

  // Lane masks for Select.
  static zovVector4 MaskXYZ() { return zovVector4(SimdVector::MaskBits(~0u, ~0u, ~0u, 0u)); }
  static zovVector4 MaskW() { return zovVector4(SimdVector::MaskBits(0u, 0u, 0u, ~0u)); }
  static zovVector4 MaskZW() { return zovVector4(SimdVector::MaskBits(0u, 0u, ~0u, ~0u)); }
  static zovVector4 MaskXY() { return zovVector4(SimdVector::MaskBits(~0u, ~0u, 0u, 0u)); }

  // Arithmetic, all four lanes.
  static zovVector4 Add(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_add_ps(a.Load(), b.Load()));
  }
  static zovVector4 Subtract(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_sub_ps(a.Load(), b.Load()));
  }
  static zovVector4 Mul(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_mul_ps(a.Load(), b.Load()));
  }
  static zovVector4 Scale(const zovVector4& v, float s) {
    return zovVector4(_mm_mul_ps(v.Load(), _mm_set1_ps(s)));
  }
  zovVector4& MulScalar(float s) {
    _mm_store_ps(&x, _mm_mul_ps(Load(), _mm_set1_ps(s)));
    return *this;
  }
  static zovVector4 DivScalar(const zovVector4& v, float s) {
    return zovVector4(_mm_div_ps(v.Load(), _mm_set1_ps(s)));
  }
  zovVector4& DivideScalar(float s) {
    _mm_store_ps(&x, _mm_div_ps(Load(), _mm_set1_ps(s)));
    return *this;
  }
  // a + (b - a) * t
  static zovVector4 Lerp(const zovVector4& a, const zovVector4& b, float t) {
    const SimdVector::Value va = a.Load();
    return zovVector4(_mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(b.Load(), va), _mm_set1_ps(t))));
  }
  // Bitwise per lane: a where the mask is clear, b where it is set.
  static zovVector4 Select(const zovVector4& a, const zovVector4& b, const zovVector4& mask) {
    return zovVector4(SimdVector::Select(a.Load(), b.Load(), mask.Load()));
  }
  // Lane-wise minimum/maximum: the second operand wins ties and unordered lanes.
  static zovVector4 Min(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_min_ps(a.Load(), b.Load()));
  }
  static zovVector4 Max(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_max_ps(a.Load(), b.Load()));
  }
  zovVector4& MinInPlace(const zovVector4& b) {
    _mm_store_ps(&x, _mm_min_ps(Load(), b.Load()));
    return *this;
  }
  zovVector4& MaxInPlace(const zovVector4& b) {
    _mm_store_ps(&x, _mm_max_ps(Load(), b.Load()));
    return *this;
  }
  // Per lane: lower where the value is below it, else min(upper, value). Crossed bounds give
  // lower below lower and min(upper, value) elsewhere.
  zovVector4& Clamp(const zovVector4& upper, const zovVector4& lower) {
    const SimdVector::Value v = Load();
    const SimdVector::Value lo = lower.Load();
    const SimdVector::Value clamped = _mm_min_ps(upper.Load(), v);
    _mm_store_ps(&x, SimdVector::Select(clamped, lo, _mm_cmplt_ps(v, lo)));
    return *this;
  }
  static zovVector4 LessMask(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_cmplt_ps(a.Load(), b.Load()));
  }
  static zovVector4 LessEqualMask(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_cmple_ps(a.Load(), b.Load()));
  }
  static zovVector4 GreaterMask(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_cmpgt_ps(a.Load(), b.Load()));
  }
  static bool AllLess(const zovVector4& a, const zovVector4& b) {
    return _mm_movemask_ps(_mm_cmplt_ps(a.Load(), b.Load())) == 0xF;
  }
  static bool AllGreater(const zovVector4& a, const zovVector4& b) {
    return _mm_movemask_ps(_mm_cmpgt_ps(a.Load(), b.Load())) == 0xF;
  }
  // Flips the four sign bits.
  static zovVector4 Negate(const zovVector4& v) {
    return zovVector4(_mm_xor_ps(v.Load(), _mm_set1_ps(-0.0f)));
  }
  // v * (1, 1, 1, 0)
  static zovVector4 ClearW(const zovVector4& v) {
    return zovVector4(_mm_mul_ps(v.Load(), _mm_setr_ps(1.0f, 1.0f, 1.0f, 0.0f)));
  }
  static void Split(const zovVector4& v, float& x, float& y, float& z, float& w) {
    x = v.x, y = v.y, z = v.z, w = v.w;
  }
  // a with x replaced by a.x + b.x.
  static zovVector4 AddX(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_add_ss(a.Load(), b.Load()));
  }
  // (a.x, a.y, b.x, b.y)
  static zovVector4 CombineLow(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_movelh_ps(a.Load(), b.Load()));
  }
  // (b.z, b.w, a.z, a.w)
  static zovVector4 CombineHigh(const zovVector4& a, const zovVector4& b) {
    return zovVector4(_mm_movehl_ps(a.Load(), b.Load()));
  }
  static zovVector4 SwizzleXZZX(const zovVector4& v) {
    const SimdVector::Value r = v.Load();
    return zovVector4(_mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 2, 2, 0)));
  }
  static zovVector4 Reverse(const zovVector4& v) {
    const SimdVector::Value r = v.Load();
    return zovVector4(_mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3)));
  }

  // Products and lengths.
  static float Dot(const zovVector4& a, const zovVector4& b) {
    return _mm_cvtss_f32(SimdVector::Dot4(a.Load(), b.Load()));
  }
  static zovVector4 DotSplat(const zovVector4& a, const zovVector4& b) {
    return zovVector4(SimdVector::Dot4(a.Load(), b.Load()));
  }
  // x*x' + (y*y' + z*z'), w ignored.
  static float Dot3(const zovVector4& a, const zovVector4& b) {
    return _mm_cvtss_f32(SimdVector::Dot3(a.Load(), b.Load()));
  }
  static zovVector4 Dot3Splat(const zovVector4& a, const zovVector4& b) {
    return zovVector4(SimdVector::Dot3(a.Load(), b.Load()));
  }
  static float Dot2(const zovVector4& a, const zovVector4& b) { return a.x * b.x + a.y * b.y; }
  static zovVector4 Dot2Splat(const zovVector4& a, const zovVector4& b) {
    return Splat(Dot2(a, b));
  }
  static float LengthSquared(const zovVector4& v) { return Dot(v, v); }
  static zovVector4 LengthSquaredSplat(const zovVector4& v) { return DotSplat(v, v); }
  static float LengthSquared3(const zovVector4& v) { return Dot3(v, v); }
  static float LengthSquared2(const zovVector4& v) { return Dot2(v, v); }
  static float Length(const zovVector4& v) {
    return _mm_cvtss_f32(_mm_sqrt_ss(SimdVector::Dot4(v.Load(), v.Load())));
  }
  static zovVector4 LengthSplat(const zovVector4& v) {
    return zovVector4(_mm_sqrt_ps(SimdVector::Dot4(v.Load(), v.Load())));
  }
  static float Length3(const zovVector4& v) {
    return _mm_cvtss_f32(_mm_sqrt_ss(SimdVector::Dot3(v.Load(), v.Load())));
  }
  static zovVector4 Length3Splat(const zovVector4& v) {
    return zovVector4(_mm_sqrt_ps(SimdVector::Dot3(v.Load(), v.Load())));
  }
  static float Length2(const zovVector4& v) {
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(Dot2(v, v))));
  }
  static zovVector4 Length2Splat(const zovVector4& v) { return Splat(Length2(v)); }
  // Four lanes.
  static float Distance(const zovVector4& a, const zovVector4& b) {
    return Length(Subtract(a, b));
  }
  static float DistanceSquared(const zovVector4& a, const zovVector4& b) {
    const zovVector4 d = Subtract(a, b);
    return Dot(d, d);
  }
  static zovVector4 Cross3(const zovVector4& a, const zovVector4& b) {
    return zovVector4(SimdVector::Cross3(a.Load(), b.Load()));
  }
  // v / Length(v) in every lane; no zero test (a zero vector gives NaN lanes).
  static zovVector4 Normalized(const zovVector4& v) {
    const SimdVector::Value r = v.Load();
    return zovVector4(_mm_div_ps(r, _mm_sqrt_ps(SimdVector::Dot4(r, r))));
  }
  // In place; left untouched when the four-lane squared length is exactly 0.
  zovVector4& NormalizeSafe() {
    const SimdVector::Value r = Load();
    const SimdVector::Value sq = SimdVector::Dot4(r, r);
    if (_mm_movemask_ps(_mm_cmpeq_ps(sq, _mm_setzero_ps())) != 0xF)
      _mm_store_ps(&x, _mm_div_ps(r, _mm_sqrt_ps(sq)));
    return *this;
  }
  // All four lanes divided by the three-lane length (w is scaled too); no zero test.
  static zovVector4 Normalized3(const zovVector4& v) {
    const SimdVector::Value r = v.Load();
    return zovVector4(_mm_div_ps(r, _mm_sqrt_ps(SimdVector::Dot3(r, r))));
  }
  zovVector4& Normalize3() {
    *this = Normalized3(*this);
    return *this;
  }

  // Comparison.
  static bool Equals(const zovVector4& a, const zovVector4& b) {
    return _mm_movemask_ps(_mm_cmpeq_ps(a.Load(), b.Load())) == 0xF;
  }
  // Any lane unequal; a NaN lane is unequal.
  static bool NotEqual(const zovVector4& a, const zovVector4& b) {
    return _mm_movemask_ps(_mm_cmpneq_ps(a.Load(), b.Load())) != 0;
  }
  // Every lane of max(a - b, b - a) <= t; any NaN lane fails.
  static bool IsWithinTolerance(const zovVector4& a, const zovVector4& b, float t) {
    const SimdVector::Value va = a.Load(), vb = b.Load();
    const SimdVector::Value d = _mm_max_ps(_mm_sub_ps(va, vb), _mm_sub_ps(vb, va));
    return _mm_movemask_ps(_mm_cmple_ps(d, _mm_set1_ps(t))) == 0xF;
  }
  // The tolerance is doubled.
  static bool IsNearlyEqual(const zovVector4& a, const zovVector4& b, float t) {
    return IsWithinTolerance(a, b, t + t);
  }
  static bool IsNearlyEqualDefault(const zovVector4& a, const zovVector4& b) {
    return IsWithinTolerance(a, b, kNearlyEqualTolerance);
  }
  // Every lane of max(v, 0 - v) <= t.
  static bool IsNearlyZero(const zovVector4& v, float t) {
    const SimdVector::Value r = v.Load();
    const SimdVector::Value m = _mm_max_ps(r, _mm_sub_ps(_mm_setzero_ps(), r));
    return _mm_movemask_ps(_mm_cmple_ps(m, _mm_set1_ps(t))) == 0xF;
  }
  static bool IsNearlyZero(const zovVector4& v) { return IsNearlyZero(v, kNearlyEqualTolerance); }
  static bool IsFinite(const zovVector4& v);

  // Angles and directions (radians).
  // Signed angle from a to b (unit vectors) about axis.
  static float SignedAngleBetween(const zovVector4& a, const zovVector4& b,
                                  const zovVector4& axis);
  // The same after normalising a, b and axis over four lanes.
  static float AngleBetween(const zovVector4& a, const zovVector4& b, const zovVector4& axis);
  // |a x b|, negative when (a x b).axis < 0.
  static float SignedCrossLength(const zovVector4& a, const zovVector4& b,
                                 const zovVector4& axis);
  // In [0, pi], after normalising both.
  static float UnsignedAngleBetween(const zovVector4& a, const zovVector4& b);
  static float CosAngleBetween(const zovVector4& a, const zovVector4& b);
  // v normalised over four lanes, then rotated about axis by angle.
  static zovVector4 RotateAroundAxis(const zovVector4& v, float angle, const zovVector4& axis);
};
static_assert(sizeof(zovVector4) == 16 && alignof(zovVector4) == 16);

using Vector4 = zovVector4;

inline SimdVector::Value SimdVector::Load(const zovVector4& v) { return _mm_load_ps(&v.x); }
inline void SimdVector::Store(Value v, zovVector4& out) { _mm_store_ps(&out.x, v); }

// Three packed floats (4-byte aligned, 12 bytes); computed in double precision, rounded on store.
struct zovVector3 {
  float x, y, z;

  static zovVector3 FromVector4(const zovVector4& v) { return {v.x, v.y, v.z}; }
  static void Cross(const zovVector3& a, const zovVector3& b, zovVector3& out);
  // Each component divided by Length; no zero test.
  zovVector3& Normalize();
  // As Normalize, skipped when the squared length compares equal to 0 (NaN is normalised).
  zovVector3& NormalizeSafe();
  static float Length(const zovVector3& v);
  static float Dot(const zovVector3& a, const zovVector3& b);
  zovVector3& AddInPlace(const zovVector3& b);
  static void Scale(const zovVector3& v, float s, zovVector3& out);
};
static_assert(sizeof(zovVector3) == 12);

using Vector3 = zovVector3;

struct zovVector2 {
  float x, y;

  zovVector2& Set(float x_, float y_) {
    x = x_, y = y_;
    return *this;
  }
  // Divided by sqrt(x*x + y*y) (sum in double, rounded before the square root); a zero vector
  // is not guarded and gives NaN.
  zovVector2& Normalize();
  // As Normalize, but a zero vector stays unchanged (a NaN squared length is normalised).
  zovVector2& NormalizeSafe();

  static float Length(const zovVector2& v) { return Sqrtf(v.x * v.x + v.y * v.y); }
  static zovVector2 Add(const zovVector2& a, const zovVector2& b) { return {a.x + b.x, a.y + b.y}; }
  static zovVector2 Subtract(const zovVector2& a, const zovVector2& b) {
    return {a.x - b.x, a.y - b.y};
  }
  static zovVector2 Scale(const zovVector2& v, float s) { return {v.x * s, v.y * s}; }
};
static_assert(sizeof(zovVector2) == 8);

using Vector2 = zovVector2;

inline zovVector4 zovVector4::FromVector3(const zovVector3& p) { return {p.x, p.y, p.z, 0.0f}; }
inline zovVector4 zovVector4::FromVector2(const zovVector2& p) { return {p.x, p.y, 0.0f, 0.0f}; }

// Context of the strict proximity predicate below: the radius it carries.
struct RadiusContext {
  float radius;
};
// The radius is greater than the length of a - b over all four components.
bool WithinRadius(const zovVector4& a, const zovVector4& b, const RadiusContext& context);
