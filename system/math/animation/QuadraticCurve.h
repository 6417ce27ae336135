#pragma once
// Quadratic Bezier curve of three four-float control points.
#include "system/math/Vector.h"

struct QuadraticCurve {
  zovVector4 start{0.0f, 0.0f, 0.0f, 0.0f};
  zovVector4 control{0.0f, 0.0f, 0.0f, 0.0f};
  zovVector4 end{0.0f, 0.0f, 0.0f, 0.0f};

  QuadraticCurve() = default;

  // start + (control - start) 2t + (start - 2 control + end) t^2 on all four lanes.
  void Evaluate(zovVector4& out, float t) const;
};
