#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/managed/geometry/GeometryBounds.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PointSetBoundsTestFile {

constexpr float M = 3.4028235e38f;
using V = zovVector4;

bool SameBits(const V& a, const V& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A matrix with a rotation part and a translation row.
zovMatrix44 Skewed(bool withTranslation) {
  zovMatrix44 m;
  m.SetRows(V(0.0f, 1.0f, 0.0f, 0.0f), V(-2.0f, 0.0f, 0.0f, 0.0f), V(0.0f, 0.0f, 3.0f, 0.0f),
            withTranslation ? V(100.0f, -50.0f, 7.0f, 1.0f) : V(0.0f, 0.0f, 0.0f, 1.0f));
  return m;
}


TEST(PointSetBoundsTest, EmptyGroupsLeaveTheStartBoxAndAZeroSphere) {
  const float point[3] = {1.0f, 2.0f, 3.0f};
  const float* sets[2] = {point, nullptr};
  const uint32_t noPoints[2] = {0, 0};
  struct Case {
    const char* what;
    const float* const* sets;
    const uint32_t* counts;
    uint32_t setCount;
  };
  const Case cases[] = {{"no sets", sets, noPoints, 0}, {"empty sets", sets, noPoints, 2}, {"null arrays", nullptr, nullptr, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V lo, hi, centre(9.0f, 9.0f, 9.0f, 9.0f);
    float radius = 5.0f;
    PointSetBounds::ComputeBox(c.sets, c.counts, c.setCount, lo, hi, nullptr);
    EXPECT_TRUE(SameBits(lo, V(M, M, M, 0.0f)));
    EXPECT_TRUE(SameBits(hi, V(-M, -M, -M, 0.0f)));
    PointSetBounds::ComputeSphere(c.sets, c.counts, c.setCount, centre, radius);
    EXPECT_TRUE(SameBits(centre, V(0.0f, 0.0f, 0.0f, 0.0f)));
    EXPECT_EQ(radius, 0.0f);
  }
}

TEST(PointSetBoundsTest, SetsAreMergedWithTheFourthComponentZero) {
  const float first[] = {1.0f, 2.0f, 3.0f, -4.0f, 0.5f, 9.0f};
  const float empty[] = {77.0f, 77.0f, 77.0f};
  const float third[] = {2.0f, -6.0f, 1.0f};
  const float* sets[] = {first, empty, third};
  const uint32_t counts[] = {2, 0, 1};
  V lo, hi;
  PointSetBounds::ComputeBox(sets, counts, 3, lo, hi, nullptr);
  EXPECT_TRUE(SameBits(lo, V(-4.0f, -6.0f, 1.0f, 0.0f)));
  EXPECT_TRUE(SameBits(hi, V(2.0f, 2.0f, 9.0f, 0.0f)));

  // The translation row never contributes.
  V withLo, withHi, withoutLo, withoutHi;
  const zovMatrix44 with = Skewed(true), without = Skewed(false);
  PointSetBounds::ComputeBox(sets, counts, 3, withLo, withHi, &with);
  PointSetBounds::ComputeBox(sets, counts, 3, withoutLo, withoutHi, &without);
  EXPECT_TRUE(SameBits(withLo, withoutLo));
  EXPECT_TRUE(SameBits(withHi, withoutHi));
  // (x, y, z) -> (-2y, x, 3z)
  EXPECT_TRUE(SameBits(withLo, V(-4.0f, -4.0f, 3.0f, 0.0f)));
  EXPECT_TRUE(SameBits(withHi, V(12.0f, 2.0f, 27.0f, 0.0f)));

  // One point: a box of no size and a sphere of radius 0 around it.
  const float* one[] = {third};
  const uint32_t oneCount[] = {1};
  PointSetBounds::ComputeBox(one, oneCount, 1, lo, hi, nullptr);
  EXPECT_TRUE(SameBits(lo, V(2.0f, -6.0f, 1.0f, 0.0f)));
  EXPECT_TRUE(SameBits(hi, lo));
  V centre;
  float radius = 1.0f;
  PointSetBounds::ComputeSphere(one, oneCount, 1, centre, radius);
  EXPECT_TRUE(SameBits(centre, lo));
  EXPECT_EQ(radius, 0.0f);

  PointSetBounds::ComputeSphere(sets, counts, 3, centre, radius);
  EXPECT_TRUE(SameBits(centre, V(-1.0f, -2.0f, 5.0f, 0.0f)));
  // The farthest of the points from the centre, (2, -6, 1): sqrt(9 + 16 + 16).
  EXPECT_FLOAT_EQ(radius, std::sqrt(41.0f));
}

TEST(PointSetBoundsTest, CoordinatesThatAreNotNumbersLeaveTheBounds) {
  const float points[] = {1.0f, NAN, 3.0f, NAN, 5.0f, -2.0f};
  const float* sets[] = {points};
  const uint32_t counts[] = {2};
  V lo, hi, centre;
  float radius = 0.0f;
  PointSetBounds::ComputeBox(sets, counts, 1, lo, hi, nullptr);
  EXPECT_TRUE(SameBits(lo, V(1.0f, 5.0f, -2.0f, 0.0f)));
  EXPECT_TRUE(SameBits(hi, V(1.0f, 5.0f, 3.0f, 0.0f)));
  PointSetBounds::ComputeSphere(sets, counts, 1, centre, radius);
  EXPECT_EQ(radius, 0.0f);  // every distance is NaN: none counts

  alignas(16) V vectors[] = {V(NAN, 1.0f, 2.0f, 1.0f), V(3.0f, NAN, -1.0f, 1.0f)};
  const V* data = vectors;
  const uint32_t count = 2;
  VectorSetBounds::ComputeBox(&data, &count, lo, hi, nullptr);
  EXPECT_TRUE(SameBits(lo, V(3.0f, 1.0f, -1.0f, 0.0f)));
  EXPECT_TRUE(SameBits(hi, V(3.0f, 1.0f, 2.0f, 1.0f)));
}

TEST(PointSetBoundsTest, VectorSetsAreTakenWhole) {
  alignas(16) V vectors[] = {V(1.0f, 2.0f, 3.0f, 1.0f), V(-1.0f, 0.0f, 5.0f, 1.0f)};
  const V* data = vectors;
  uint32_t count = 2;
  V lo, hi;
  VectorSetBounds::ComputeBox(&data, &count, lo, hi, nullptr);
  EXPECT_TRUE(SameBits(lo, V(-1.0f, 0.0f, 3.0f, 0.0f)));  // w starts at 0 on both sides
  EXPECT_TRUE(SameBits(hi, V(1.0f, 2.0f, 5.0f, 1.0f)));

  // The whole matrix applies: with w = 1 the translation moves the box.
  const zovMatrix44 m = Skewed(true);
  VectorSetBounds::ComputeBox(&data, &count, lo, hi, &m);
  EXPECT_TRUE(SameBits(lo, V(96.0f, -51.0f, 16.0f, 0.0f)));
  EXPECT_TRUE(SameBits(hi, V(100.0f, -49.0f, 22.0f, 1.0f)));

  V centre;
  float radius = 0.0f;
  VectorSetBounds::ComputeSphere(&data, &count, centre, radius);
  EXPECT_TRUE(SameBits(centre, V(0.0f, 1.0f, 4.0f, 0.5f)));
  EXPECT_FLOAT_EQ(radius, std::sqrt(1.0f + 1.0f + 1.0f + 0.25f));

  count = 0;
  VectorSetBounds::ComputeSphere(&data, &count, centre, radius);
  EXPECT_TRUE(SameBits(centre, V(0.0f, 0.0f, 0.0f, 0.0f)));
  EXPECT_EQ(radius, 0.0f);
  VectorSetBounds::ComputeBox(nullptr, &count, lo, hi, nullptr);
  EXPECT_TRUE(SameBits(lo, V(M, M, M, 0.0f)));
}

TEST(PointSetBoundsTest, CatmullRomCoefficientsAndThreeFloatHelpers) {
  struct Case {
    float p[4];
    float c[4];
  };
  const Case cases[] = {
      {{2.5f, 2.5f, 2.5f, 2.5f}, {2.5f, 0.0f, 0.0f, 0.0f}},
      {{0.0f, 1.0f, 2.0f, 3.0f}, {1.0f, 1.0f, 0.0f, 0.0f}},
      {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, -0.5f, 0.5f, 0.0f}},
  };
  for (const Case& k : cases) {
    float c[4];
    CatmullRomCoefficients(k.p[0], k.p[1], k.p[2], k.p[3], c);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], k.c[i]) << i;
    // Through p1 at t = 0 and p2 at t = 1.
    EXPECT_FLOAT_EQ(c[0] + c[1] + c[2] + c[3], k.p[2]);
  }
  // One rounding from the exact value: float arithmetic would lose the small term.
  float c[4];
  CatmullRomCoefficients(16777216.0f, 1.0f, 16777216.0f, 0.0f, c);
  EXPECT_EQ(c[2], static_cast<float>(16777216.0 - 2.5 + 2.0 * 16777216.0));

  const float a[3] = {16777216.0f, 1.0f, -3.0f}, b[3] = {1.0f, 0.25f, 2.0f};
  float out[3];
  Geometry::SubtractVector3(a, b, out);
  EXPECT_EQ(out[0], static_cast<float>(16777216.0 - 1.0));
  EXPECT_EQ(out[1], 0.75f);
  EXPECT_EQ(out[2], -5.0f);
  float x, y, z;
  Geometry::SplitVector3(a, x, y, z);
  EXPECT_EQ(x, a[0]);
  EXPECT_EQ(z, a[2]);
}

}  // namespace PointSetBoundsTestFile
