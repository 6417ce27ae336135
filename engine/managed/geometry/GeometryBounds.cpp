#include "engine/managed/geometry/GeometryBounds.h"

#include <cmath>

namespace {

constexpr float kLargest = 3.4028235e38f;

void StartBox(zovVector4& lo, zovVector4& hi) {
  lo = zovVector4(kLargest, kLargest, kLargest, 0.0f);
  hi = zovVector4(-kLargest, -kLargest, -kLargest, 0.0f);
}

// The bound is the second operand: an unordered lane keeps it.
void Widen(const zovVector4& v, zovVector4& lo, zovVector4& hi) {
  lo = zovVector4::Min(v, lo);
  hi = zovVector4::Max(v, hi);
}

void KeepLarger(float q, float& best) {
  if (q > best) best = q;
}

}  // namespace

void PointSetBounds::ComputeBox(const float* const* sets, const uint32_t* counts, uint32_t setCount,
                                zovVector4& outMin, zovVector4& outMax, const zovMatrix44* matrix) {
  zovVector4 lo, hi;
  StartBox(lo, hi);
  if (sets && counts) {
    for (uint32_t i = 0; i < setCount; ++i) {
      const float* p = sets[i];
      if (!p) continue;
      for (uint32_t k = 0; k < counts[i]; ++k, p += 3) {
        zovVector4 v(p[0], p[1], p[2], 0.0f);
        if (matrix) matrix->Rotate3(zovVector4(v), v);
        Widen(v, lo, hi);
      }
    }
  }
  outMin = lo;
  outMax = hi;
}

void PointSetBounds::ComputeSphere(const float* const* sets, const uint32_t* counts, uint32_t setCount,
                                   zovVector4& outCentre, float& outRadius) {
  const zovMatrix44 identity = zovMatrix44::Identity();
  zovVector4 lo, hi;
  ComputeBox(sets, counts, setCount, lo, hi, &identity);
  const zovVector4 centre = zovVector4::Scale(zovVector4::Add(lo, hi), 0.5f);
  outCentre = centre;
  outRadius = 0.0f;
  float best = 0.0f;
  if (sets && counts) {
    for (uint32_t i = 0; i < setCount; ++i) {
      const float* p = sets[i];
      if (!p) continue;
      for (uint32_t k = 0; k < counts[i]; ++k, p += 3) {
        const zovVector4 d = zovVector4::Subtract(zovVector4(p[0], p[1], p[2], 0.0f), centre);
        KeepLarger(zovVector4::Dot(d, d), best);
      }
    }
  }
  outRadius = std::sqrt(best);
}

void VectorSetBounds::ComputeBox(const zovVector4* const* data, const uint32_t* count, zovVector4& outMin,
                                 zovVector4& outMax, const zovMatrix44* matrix) {
  zovVector4 lo, hi;
  StartBox(lo, hi);
  if (data && count && *data) {
    const zovVector4* v = *data;
    for (uint32_t i = 0; i < *count; ++i) {
      zovVector4 p = v[i];
      if (matrix) matrix->Transform4(v[i], p);
      Widen(p, lo, hi);
    }
  }
  outMin = lo;
  outMax = hi;
}

void VectorSetBounds::ComputeSphere(const zovVector4* const* data, const uint32_t* count, zovVector4& outCentre,
                                    float& outRadius) {
  const zovMatrix44 identity = zovMatrix44::Identity();
  zovVector4 lo, hi;
  ComputeBox(data, count, lo, hi, &identity);
  const zovVector4 centre = zovVector4::Scale(zovVector4::Add(lo, hi), 0.5f);
  outCentre = centre;
  outRadius = 0.0f;
  float best = 0.0f;
  if (data && count && *data) {
    for (uint32_t i = 0; i < *count; ++i) {
      const zovVector4 d = zovVector4::Subtract((*data)[i], centre);
      KeepLarger(zovVector4::Dot(d, d), best);
    }
  }
  outRadius = std::sqrt(best);
}

void CatmullRomCoefficients(float p0, float p1, float p2, float p3, float out[4]) {
  const double a = p0, b = p1, c = p2, d = p3;
  out[0] = static_cast<float>(b);
  out[1] = static_cast<float>(0.5 * (c - a));
  out[2] = static_cast<float>(a - 2.5 * b + 2.0 * c - 0.5 * d);
  out[3] = static_cast<float>(0.5 * (3.0 * (b - c) + d - a));
}

namespace Geometry {

void SplitVector3(const float v[3], float& x, float& y, float& z) {
  x = v[0];
  y = v[1];
  z = v[2];
}

void SubtractVector3(const float a[3], const float b[3], float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(static_cast<double>(a[i]) - static_cast<double>(b[i]));
}

}  // namespace Geometry
