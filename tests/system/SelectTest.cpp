#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <limits>

#include "system/math/Select.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SelectTestFile {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SelectTest, ThirtyTwoBitSelections) {
  struct Case {
    int32_t a, b, ifLess, ifGreater;
  } cases[] = {
      {1, 2, 10, 20},
      {2, 2, 20, 20},
      {3, 2, 20, 10},
      {-5, 7, 10, 20},
      // The sign of a wrapped difference decides: INT32_MAX - (-1) wraps negative.
      {INT32_MAX, -1, 10, 10},
      {INT32_MIN, 1, 20, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Math::SelectIfLess(c.a, c.b, 10, 20), c.ifLess) << c.a << " " << c.b;
    EXPECT_EQ(Math::SelectIfGreater(c.a, c.b, 10, 20), c.ifGreater) << c.a << " " << c.b;
    // Min and max follow the same wrapped sign.
    EXPECT_EQ(Math::MinI32(c.a, c.b), c.ifLess == 10 ? c.a : c.b);
    EXPECT_EQ(Math::MaxI32(c.a, c.b), c.ifLess == 10 ? c.b : c.a);
  }
}

TEST(SelectTest, SixtyFourBitSelection) {
  const int64_t c = 0x1111111122222222, d = 0x3333333344444444;
  struct Case {
    int64_t a, b;
    bool takesC;  // b - a <= 0
  } cases[] = {
      {5, 5, true},
      {4, 5, false},                           // difference only in the low word
      {0, int64_t{1} << 32, false},            // difference only in the high word
      {int64_t{1} << 32, 0, true},
      {int64_t{0xFFFFFFFF}, int64_t{1} << 32, false},  // borrow across the words
      {(int64_t{1} << 32) + 1, int64_t{1} << 32, true},
      {-1, 0, false},
      {0, -1, true},
      {INT64_MIN, 0, true},  // 0 - INT64_MIN wraps to a negative difference
  };
  for (const Case& k : cases)
    EXPECT_EQ(Math::SelectIfNotLess64(k.a, k.b, c, d), k.takesC ? c : d) << k.a << " " << k.b;
}

TEST(SelectTest, MasksAndLimits) {
  EXPECT_EQ(Math::ZeroMask(0), 0xFFFFFFFFu);
  for (uint32_t x : {1u, 5u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Math::ZeroMask(x), 0u) << x;
    EXPECT_EQ(Math::IsZero(x), 0u);
  }
  EXPECT_EQ(Math::IsZero(0), 1u);
  EXPECT_EQ(Math::SelectByMask(0xFFFF0000u, 0xAAAAAAAAu, 0x55555555u), 0xAAAA5555u);

  struct Clamp {
    int32_t in, out;
  } clamps[] = {{-5, 0}, {0, 0}, {1, 1}, {65535, 65535}, {70000, 65535}, {INT32_MIN, 0}};
  for (const Clamp& c : clamps) EXPECT_EQ(Math::ClampToU16(c.in), c.out) << c.in;
  EXPECT_EQ(Math::AtLeastOne(0), 1u);
  EXPECT_EQ(Math::AtLeastOne(1), 1u);
  EXPECT_EQ(Math::AtLeastOne(7), 7u);
  EXPECT_EQ(Math::AtLeastOne(0xFFFFFFFFu), 0xFFFFFFFFu);  // unsigned comparison
}

TEST(SelectTest, FloatMinMaxAndNearness) {
  // Ties return the first argument (+0 vs -0 shows which); a NaN gives the second.
  EXPECT_FALSE(std::signbit(Math::Min(0.0f, -0.0f)));
  EXPECT_FALSE(std::signbit(Math::Max(0.0f, -0.0f)));
  EXPECT_EQ(Math::Min(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(Math::Max(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(Math::Min(kNaN, 2.0f), 2.0f);
  EXPECT_EQ(Math::Max(kNaN, 2.0f), 2.0f);
  EXPECT_TRUE(std::isnan(Math::Min(2.0f, kNaN)));
  EXPECT_TRUE(std::isnan(Math::Max(2.0f, kNaN)));

  const float p[2] = {1.0f, 2.0f};
  struct Case {
    float qx, qy, tolerance;
    bool near;
  } cases[] = {
      {1.0f, 2.0f, 0.0f, true},    {1.0f, 2.0001f, 0.0f, false}, {1.1f, 2.0f, 0.2f, true},
      {1.0f, 2.3f, 0.2f, false},   {kNaN, 2.0f, 1.0f, false},    {1.0f, kNaN, 1.0f, false},
      {1.0f, 2.0f, kNaN, false},
  };
  for (const Case& c : cases) {
    const float q[2] = {c.qx, c.qy};
    EXPECT_EQ(Math::IsNearlyEqual2D(p, q, c.tolerance), c.near) << c.qx << " " << c.qy;
  }
}

}  // namespace SelectTestFile
