#include "system/math/animation/QuadraticCurve.h"

void QuadraticCurve::Evaluate(zovVector4& out, float t) const {
  const zovVector4 a = zovVector4::Add(zovVector4::Subtract(start, zovVector4::Scale(control, 2.0f)), end);
  const zovVector4 b = zovVector4::Subtract(control, start);
  // Both factors are formed in double precision and rounded before they scale the vectors.
  const float twoT = static_cast<float>(static_cast<double>(t) * 2.0);
  const float tSquared = static_cast<float>(static_cast<double>(t) * static_cast<double>(t));
  out = zovVector4::Add(zovVector4::Add(start, zovVector4::Scale(b, twoT)), zovVector4::Scale(a, tSquared));
}
