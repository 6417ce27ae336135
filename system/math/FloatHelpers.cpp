#include "system/math/FloatHelpers.h"

#include <xmmintrin.h>

#include <cmath>

zovFloat Sinf(zovFloat x) { return static_cast<zovFloat>(std::sin(static_cast<double>(x))); }
zovFloat Cosf(zovFloat x) { return static_cast<zovFloat>(std::cos(static_cast<double>(x))); }
zovFloat Tanf(zovFloat x) { return static_cast<zovFloat>(std::tan(static_cast<double>(x))); }
zovFloat Acosf(zovFloat x) { return static_cast<zovFloat>(std::acos(static_cast<double>(x))); }
zovFloat Asinf(zovFloat x) { return static_cast<zovFloat>(std::asin(static_cast<double>(x))); }
zovFloat Atanf(zovFloat x) { return static_cast<zovFloat>(std::atan(static_cast<double>(x))); }
zovFloat Sqrtf(zovFloat x) { return static_cast<zovFloat>(std::sqrt(static_cast<double>(x))); }
zovFloat Floorf(zovFloat x) { return static_cast<zovFloat>(std::floor(static_cast<double>(x))); }
zovFloat Ceilf(zovFloat x) { return static_cast<zovFloat>(std::ceil(static_cast<double>(x))); }
zovFloat Fmodf(zovFloat x, zovFloat y) {
  return static_cast<zovFloat>(std::fmod(static_cast<double>(x), static_cast<double>(y)));
}
zovFloat Expf(zovFloat x) { return static_cast<zovFloat>(std::exp(static_cast<double>(x))); }
zovFloat Powf(zovFloat x, zovFloat y) {
  return static_cast<zovFloat>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}
zovFloat Modff(zovFloat x, zovFloat* integral) {
  double whole = 0.0;
  const double fraction = std::modf(static_cast<double>(x), &whole);
  if (integral) *integral = static_cast<zovFloat>(whole);
  return static_cast<zovFloat>(fraction);
}

int32_t RoundToInt(zovFloat f) {
  // The hardware conversion: current rounding mode; out of range and NaN give INT32_MIN.
  return _mm_cvtss_si32(_mm_set_ss(f));
}

bool WithinTolerance(float a, float b, const ToleranceContext& context) {
  return context.tolerance > std::fabs(a - b);
}
