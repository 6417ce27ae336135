#include "system/math/animation/QuadraticCurve.h"

#include <gtest/gtest.h>

// File-local names stay unique when this file is compiled in a batch with others.
namespace QuadraticCurveTestFile {

void ExpectBits(const zovVector4& expected, const zovVector4& actual) {
  EXPECT_EQ(expected.x, actual.x);
  EXPECT_EQ(expected.y, actual.y);
  EXPECT_EQ(expected.z, actual.z);
  EXPECT_EQ(expected.w, actual.w);
}

TEST(QuadraticCurveTest, EndsAndMidpoint) {
  QuadraticCurve c;
  c.start = {1, -2, 4, 8};
  c.control = {3, 6, -1, 0};
  c.end = {-5, 2, 7, 16};  // the fourth lanes take part like the others
  zovVector4 p;
  c.Evaluate(p, 0.0f);
  ExpectBits(c.start, p);
  c.Evaluate(p, 1.0f);
  ExpectBits(c.end, p);
  c.Evaluate(p, 0.5f);
  ExpectBits({(1 + 6 - 5) / 4.0f, (-2 + 12 + 2) / 4.0f, (4 - 2 + 7) / 4.0f, (8 + 0 + 16) / 4.0f}, p);
  c.Evaluate(p, 2.0f);  // beyond the end the parabola continues
  ExpectBits({-31, -18, 36, 72}, p);
}

TEST(QuadraticCurveTest, FactorsRoundedFromDoubleBeforeScaling) {
  // At t = 0.1 the single-precision product t * t differs from the double product rounded once.
  QuadraticCurve c;
  c.start = {0, 0, 0, 0};
  c.control = {0, 0, 0, 0};
  c.end = {1, 3, 7, 1e7f};
  const float t = 0.1f;
  const float tSquared = static_cast<float>(double(t) * double(t));
  zovVector4 p;
  c.Evaluate(p, t);
  ExpectBits({tSquared, 3 * tSquared, 7 * tSquared, 1e7f * tSquared}, p);
}

TEST(QuadraticCurveTest, DefaultCurveIsZeroEverywhere) {
  QuadraticCurve c;
  for (float t : {-3.0f, 0.0f, 0.25f, 1.0f, 100.0f}) {
    zovVector4 p{9, 9, 9, 9};
    c.Evaluate(p, t);
    ExpectBits({0, 0, 0, 0}, p);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&c.control) % 16, 0u);
}

}  // namespace QuadraticCurveTestFile
