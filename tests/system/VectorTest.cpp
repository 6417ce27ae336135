#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "system/math/Color.h"
#include "system/math/FloatHelpers.h"
#include "system/math/Vector.h"
#include "tests/system/MathTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace VectorTestFile {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Inputs whose sums depend on the pairing: (x + z) + (y + w) keeps both small terms, a
// left-to-right sum loses one of them.
const zovVector4 kCancel(1e8f, 1.0f, -1e8f, 1.0f);
const zovVector4 kOnes(1.0f, 1.0f, 1.0f, 1.0f);

TEST(Vector4Test, FourLaneSumsPairXZThenYW) {
  EXPECT_EQ(zovVector4::Dot(kCancel, kOnes), 2.0f);
  ExpectBits(zovVector4::DotSplat(kCancel, kOnes), 2.0f, 2.0f, 2.0f, 2.0f);
  // Three lanes: x + (y + z), so y is absorbed by z before x cancels it.
  const zovVector4 three(1e8f, -1e8f, 1.0f, 5.0f);
  EXPECT_EQ(zovVector4::Dot3(three, kOnes), 0.0f);
  ExpectBits(zovVector4::Dot3Splat(three, kOnes), 0.0f, 0.0f, 0.0f, 0.0f);
  // Squares 2^24, 1, 0, 1: paired 2^24 + 2; left to right the ones are lost to rounding.
  const zovVector4 v(4096.0f, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(zovVector4::LengthSquared(v), 16777218.0f);
  ExpectBits(zovVector4::LengthSquaredSplat(v), 16777218.0f, 16777218.0f, 16777218.0f,
             16777218.0f);
  const float length = std::sqrt(16777218.0f);
  EXPECT_EQ(Bits(zovVector4::Length(v)), Bits(length));
  ExpectBits(zovVector4::Normalized(v), 4096.0f / length, 1.0f / length, 0.0f, 1.0f / length);
}

TEST(Vector4Test, LengthsCountTheirLanes) {
  const zovVector4 v(3.0f, 0.0f, 0.0f, 4.0f);
  EXPECT_EQ(zovVector4::Length(v), 5.0f);
  EXPECT_EQ(zovVector4::Length3(v), 3.0f);
  ExpectBits(zovVector4::LengthSplat(v), 5.0f, 5.0f, 5.0f, 5.0f);
  ExpectBits(zovVector4::Length3Splat(v), 3.0f, 3.0f, 3.0f, 3.0f);
  EXPECT_EQ(zovVector4::LengthSquared3(v), 9.0f);
  EXPECT_EQ(zovVector4::Length2(zovVector4(3.0f, 4.0f, 7.0f, 7.0f)), 5.0f);
  EXPECT_EQ(zovVector4::LengthSquared2(zovVector4(3.0f, 4.0f, 7.0f, 7.0f)), 25.0f);
  EXPECT_EQ(zovVector4::Distance(v, zovVector4::Zero()), 5.0f);
  EXPECT_EQ(zovVector4::DistanceSquared(v, zovVector4(3.0f, 0.0f, 0.0f, 0.0f)), 16.0f);
}

TEST(Vector4Test, NormalizationAndItsZeroGuard) {
  const zovVector4 n = zovVector4::Normalized(zovVector4::Zero());
  EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z) && std::isnan(n.w));

  struct Case {
    zovVector4 in;
  } unchanged[] = {{zovVector4::Zero()}, {zovVector4(1e-30f, 0.0f, 0.0f, 0.0f)}};
  for (const Case& c : unchanged) {
    zovVector4 v = c.in;
    v.NormalizeSafe();
    ExpectBits(v, c.in.x, c.in.y, c.in.z, c.in.w);
  }
  // NaN is normalised (stays NaN) rather than left alone.
  zovVector4 nan(kNaN, 0.0f, 0.0f, 0.0f);
  nan.NormalizeSafe();
  EXPECT_TRUE(std::isnan(nan.y));

  zovVector4 v(0.0f, 3.0f, 0.0f, 4.0f);
  v.NormalizeSafe();
  ExpectBits(v, 0.0f, 0.6f, 0.0f, 0.8f);
  ExpectBits(zovVector4::Normalized(zovVector4(0.0f, 3.0f, 0.0f, 4.0f)), 0.0f, 0.6f, 0.0f, 0.8f);

  // Normalize3 divides w by the three-lane length too.
  zovVector4 w(0.0f, 3.0f, 4.0f, 10.0f);
  w.Normalize3();
  ExpectBits(w, 0.0f, 0.6f, 0.8f, 2.0f);
}

TEST(Vector4Test, CrossProductIsRightHanded) {
  ExpectBits(zovVector4::Cross3(zovVector4::UnitX(), zovVector4::UnitY()), 0.0f, 0.0f, 1.0f, 0.0f);
  ExpectBits(zovVector4::Cross3(zovVector4::UnitY(), zovVector4::UnitZ()), 1.0f, 0.0f, 0.0f, 0.0f);
  ExpectBits(zovVector4::Cross3(zovVector4::UnitZ(), zovVector4::UnitX()), 0.0f, 1.0f, 0.0f, 0.0f);
  // w is a.w*b.w - a.w*b.w: 0 for finite w whatever the values.
  const zovVector4 c = zovVector4::Cross3(zovVector4(1, 2, 3, 7), zovVector4(4, 5, 6, 9));
  ExpectBits(c, -3.0f, 6.0f, -3.0f, 0.0f);
}

TEST(Vector4Test, NearEqualityTolerances) {
  const zovVector4 zero = zovVector4::Zero();
  struct Case {
    zovVector4 a;
    bool nearlyEqual, withinTolerance;
  } cases[] = {
      {zovVector4(0.0015f, 0.0f, 0.0f, 0.0f), true, false},  // IsNearlyEqual doubles t
      {zovVector4(0.0f, 0.0f, 0.0f, -0.001f), true, true},    // less-or-equal, any lane
      {zovVector4(0.0f, 0.0025f, 0.0f, 0.0f), false, false},
      {zovVector4(0.0f, 0.0f, kNaN, 0.0f), false, false},
      {zovVector4(kInf, 0.0f, 0.0f, 0.0f), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zovVector4::IsNearlyEqual(c.a, zero, 0.001f), c.nearlyEqual) << c.a.x << c.a.y;
    EXPECT_EQ(zovVector4::IsWithinTolerance(c.a, zero, 0.001f), c.withinTolerance);
    EXPECT_EQ(zovVector4::IsWithinTolerance(zero, c.a, 0.001f), c.withinTolerance);
    EXPECT_EQ(zovVector4::IsNearlyEqualDefault(c.a, zero), c.withinTolerance);
    EXPECT_EQ(zovVector4::IsNearlyZero(c.a), c.withinTolerance);
  }
  EXPECT_TRUE(zovVector4::IsNearlyZero(zovVector4(0.5f, -0.5f, 0.0f, 0.5f), 0.5f));
}

TEST(Vector4Test, EqualityAndFiniteness) {
  const zovVector4 a(1, 2, 3, 4);
  EXPECT_TRUE(zovVector4::Equals(a, a));
  EXPECT_FALSE(zovVector4::NotEqual(a, a));
  EXPECT_TRUE(zovVector4::Equals(zovVector4(0.0f, 0, 0, 0), zovVector4(-0.0f, 0, 0, 0)));
  const zovVector4 n(1, 2, 3, kNaN);
  EXPECT_FALSE(zovVector4::Equals(n, n));
  EXPECT_TRUE(zovVector4::NotEqual(n, n));

  EXPECT_TRUE(zovVector4::IsFinite(a));
  for (int lane = 0; lane < 4; ++lane) {
    for (float bad : {kNaN, kInf, -kInf}) {
      zovVector4 v = a;
      (&v.x)[lane] = bad;
      EXPECT_FALSE(zovVector4::IsFinite(v)) << lane;
    }
  }
}

TEST(Vector4Test, LaneWiseOperations) {
  const zovVector4 a(1, 2, 3, 4), b(10, 20, 30, 40);
  ExpectBits(zovVector4::Add(a, b), 11, 22, 33, 44);
  ExpectBits(zovVector4::Subtract(a, b), -9, -18, -27, -36);
  ExpectBits(zovVector4::Mul(a, b), 10, 40, 90, 160);
  ExpectBits(zovVector4::Scale(a, 2.0f), 2, 4, 6, 8);
  ExpectBits(zovVector4::DivScalar(b, 10.0f), 1, 2, 3, 4);
  ExpectBits(zovVector4::Lerp(a, b, 0.5f), 5.5f, 11, 16.5f, 22);
  ExpectBits(zovVector4::Negate(zovVector4(1, -2, 0.0f, -0.0f)), -1, 2, -0.0f, 0.0f);
  ExpectBits(zovVector4::ClearW(a), 1, 2, 3, 0);
  ExpectBits(zovVector4::AddX(a, b), 11, 2, 3, 4);
  ExpectBits(zovVector4::CombineLow(a, b), 1, 2, 10, 20);
  ExpectBits(zovVector4::CombineHigh(a, b), 30, 40, 3, 4);
  ExpectBits(zovVector4::SwizzleXZZX(a), 1, 3, 3, 1);
  ExpectBits(zovVector4::Reverse(a), 4, 3, 2, 1);
  EXPECT_EQ(zovVector4::Dot2(a, b), 50.0f);
  ExpectBits(zovVector4::Dot2Splat(a, b), 50, 50, 50, 50);

  zovVector4 m = a;
  m.MulScalar(3.0f).DivideScalar(3.0f);
  ExpectBits(m, 1, 2, 3, 4);
  zovVector4 lo = zovVector4(5, 1, 5, 1);
  lo.MinInPlace(a);
  ExpectBits(lo, 1, 1, 3, 1);
  lo.MaxInPlace(zovVector4(2, 0, 2, 0));
  ExpectBits(lo, 2, 1, 3, 1);

  float x, y, z, w;
  zovVector4::Split(a, x, y, z, w);
  EXPECT_EQ(x + 10 * y + 100 * z + 1000 * w, 4321.0f);
}

TEST(Vector4Test, MasksSelectAndComparisons) {
  const zovVector4 a(1, 2, 3, 4), b(10, 20, 30, 40);
  ExpectBits(zovVector4::Select(a, b, zovVector4::MaskXYZ()), 10, 20, 30, 4);
  ExpectBits(zovVector4::Select(a, b, zovVector4::MaskW()), 1, 2, 3, 40);
  ExpectBits(zovVector4::Select(a, b, zovVector4::MaskZW()), 1, 2, 30, 40);
  ExpectBits(zovVector4::Select(a, b, zovVector4::MaskXY()), 10, 20, 3, 4);

  const zovVector4 c(1, 5, 3, 0);
  const zovVector4 lt = zovVector4::LessMask(a, c), le = zovVector4::LessEqualMask(a, c),
                   gt = zovVector4::GreaterMask(a, c);
  const uint32_t all = 0xFFFFFFFFu;
  EXPECT_EQ(Bits(lt.x), 0u);
  EXPECT_EQ(Bits(lt.y), all);
  EXPECT_EQ(Bits(lt.w), 0u);
  EXPECT_EQ(Bits(le.x), all);
  EXPECT_EQ(Bits(le.z), all);
  EXPECT_EQ(Bits(le.w), 0u);
  EXPECT_EQ(Bits(gt.x), 0u);
  EXPECT_EQ(Bits(gt.w), all);
  EXPECT_TRUE(zovVector4::AllLess(a, b));
  EXPECT_FALSE(zovVector4::AllLess(a, c));
  EXPECT_TRUE(zovVector4::AllGreater(b, a));
  EXPECT_FALSE(zovVector4::AllGreater(b, zovVector4(0, 0, 0, kNaN)));
}

TEST(Vector4Test, ClampTakesUpperFirstThenLower) {
  struct Case {
    float value, upper, lower, expected;
  } cases[] = {
      {5, 10, 0, 5},    {-3, 10, 0, 0},  {12, 10, 0, 10},
      {1, 0, 5, 5},     // crossed bounds: below lower gives lower
      {7, 0, 5, 0},     // crossed bounds: otherwise min(upper, value)
      {kNaN, 10, 0, kNaN},
  };
  for (const Case& c : cases) {
    zovVector4 v = zovVector4::Splat(c.value);
    v.Clamp(zovVector4::Splat(c.upper), zovVector4::Splat(c.lower));
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(v.x));
    else
      EXPECT_EQ(v.x, c.expected) << c.value << " " << c.upper << " " << c.lower;
  }
}

TEST(Vector4Test, ConstructionAndSimdHelpers) {
  alignas(16) float raw[5] = {9, 1, 2, 3, 4};
  ExpectBits(zovVector4::FromFloat4(raw + 1), 1, 2, 3, 4);  // unaligned source
  ExpectBits(zovVector4::FromXYZ(1, 2, 3), 1, 2, 3, 0);
  ExpectBits(zovVector4::FromVector3(zovVector3{4, 5, 6}), 4, 5, 6, 0);
  ExpectBits(zovVector4::FromVector2(zovVector2{7, 8}), 7, 8, 0, 0);
  const zovVector3 v3 = zovVector3::FromVector4(zovVector4(1, 2, 3, 4));
  EXPECT_EQ(v3.x + v3.y + v3.z, 6.0f);

  const SimdVector::Value a = zovVector4(1, 2, 3, 4).Load();
  const SimdVector::Value b = zovVector4(5, 6, 7, 8).Load();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(SimdVector::GetComponent(a, i), float(i + 1));
  zovVector4 out;
  SimdVector::Store(SimdVector::PairLow(a, b), out), ExpectBits(out, 1, 2, 5, 6);
  SimdVector::Store(SimdVector::PairHigh(a, b), out), ExpectBits(out, 3, 4, 7, 8);
  SimdVector::Store(SimdVector::PairEven(a, b), out), ExpectBits(out, 1, 3, 5, 7);
  SimdVector::Store(SimdVector::PairOdd(a, b), out), ExpectBits(out, 2, 4, 6, 8);
  SimdVector::Store(SimdVector::SwapPairs(a), out), ExpectBits(out, 2, 1, 4, 3);
  SimdVector::Store(SimdVector::SplatZ(a), out), ExpectBits(out, 3, 3, 3, 3);
  SimdVector::Store(SimdVector::ReciprocalEstimate(SimdVector::Splat(4.0f)), out);
  EXPECT_NEAR(out.x, 0.25f, 0.25f / 2048);
}

TEST(Vector4Test, AnglesBetweenDirections) {
  const zovVector4 x = zovVector4::UnitX(), y = zovVector4::UnitY(), z = zovVector4::UnitZ();
  const zovVector4 negZ = zovVector4::Negate(z), negX = zovVector4::Negate(x);
  const float pi = 3.14159274f, halfPi = 1.57079637f;
  struct Case {
    zovVector4 a, b, axis;
    float expected;
  } cases[] = {
      {x, y, z, halfPi}, {x, y, negZ, -halfPi}, {y, x, z, -halfPi},
      {x, x, z, 0.0f},   {x, negX, z, pi},      {x, negX, negZ, pi},  // opposite: +pi always
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(zovVector4::SignedAngleBetween(c.a, c.b, c.axis), c.expected);
    // Unnormalised inputs give the same angle.
    EXPECT_FLOAT_EQ(zovVector4::AngleBetween(zovVector4::Scale(c.a, 3.0f),
                                             zovVector4::Scale(c.b, 0.5f),
                                             zovVector4::Scale(c.axis, 7.0f)),
                    c.expected);
    EXPECT_FLOAT_EQ(zovVector4::UnsignedAngleBetween(zovVector4::Scale(c.a, 2.0f), c.b),
                    std::fabs(c.expected));
  }
  EXPECT_FLOAT_EQ(zovVector4::SignedCrossLength(zovVector4::Scale(x, 2.0f), y, negZ), -2.0f);
  EXPECT_FLOAT_EQ(zovVector4::CosAngleBetween(zovVector4(1, 1, 0, 0), x), std::sqrt(0.5f));

  const zovVector4 r = zovVector4::RotateAroundAxis(zovVector4(5, 0, 0, 0), halfPi, z);
  EXPECT_TRUE(zovVector4::IsWithinTolerance(r, y, 1e-6f));
  // A degenerate axis gives the identity rotation (of the normalised vector).
  const zovVector4 same = zovVector4::RotateAroundAxis(zovVector4(0, 2, 0, 0), 1.0f,
                                                       zovVector4::Zero());
  ExpectBits(same, 0, 1, 0, 0);
}

TEST(Vector3Test, DoublePrecisionSumsAndNormalisation) {
  // (a.y*b.y + a.x*b.x) + a.z*b.z in double keeps the 1 that a float sum would lose.
  EXPECT_EQ(zovVector3::Dot({1e8f, 1.0f, -1e8f}, {1.0f, 1.0f, 1.0f}), 1.0f);
  EXPECT_EQ(zovVector3::Length({3, 4, 12}), 13.0f);

  zovVector3 c;
  zovVector3::Cross({1, 0, 0}, {0, 1, 0}, c);
  EXPECT_EQ(c.z, 1.0f);
  EXPECT_EQ(c.x, 0.0f);

  zovVector3 n = {0, 3, 4};
  n.Normalize();
  EXPECT_EQ(n.y, 0.6f);
  EXPECT_EQ(n.z, 0.8f);
  zovVector3 zero = {0, 0, 0};
  zero.NormalizeSafe();
  EXPECT_EQ(zero.x, 0.0f);
  zovVector3 unguarded = {0, 0, 0};
  unguarded.Normalize();
  EXPECT_TRUE(std::isnan(unguarded.x));
  zovVector3 nan = {kNaN, 1, 1};
  nan.NormalizeSafe();
  EXPECT_TRUE(std::isnan(nan.y));  // NaN passes the guard

  zovVector3 s = {1, 2, 3};
  s.AddInPlace({1, 1, 1});
  zovVector3::Scale(s, 2.0f, s);
  EXPECT_EQ(s.x + s.y + s.z, 18.0f);
}

TEST(Vector2Test, NormalizeWithAndWithoutZeroGuard) {
  zovVector2 v;
  v.Set(3, 4).Normalize();
  EXPECT_EQ(v.x, 0.6f);
  EXPECT_EQ(v.y, 0.8f);
  v.Set(3, 4).NormalizeSafe();
  EXPECT_EQ(v.x, 0.6f);

  zovVector2 zero{0, 0};
  zero.NormalizeSafe();
  EXPECT_EQ(Bits(zero.x), 0u);
  EXPECT_EQ(Bits(zero.y), 0u);
  zero.Normalize();
  EXPECT_TRUE(std::isnan(zero.x));

  EXPECT_EQ(zovVector2::Length({6, 8}), 10.0f);
  const zovVector2 s = zovVector2::Scale(zovVector2::Subtract(zovVector2::Add({1, 2}, {3, 4}),
                                                              {1, 1}),
                                         0.5f);
  EXPECT_EQ(s.x, 1.5f);
  EXPECT_EQ(s.y, 2.5f);
}

TEST(ColorTest, ConversionsToWords) {
  struct Case {
    zovVector4 color;
    uint32_t argb32, bytes;
  } cases[] = {
      // 127.5 rounds to even 128 in ToARGB32, truncates to 127 in ToBytes.
      {zovVector4(1.0f, 0.5f, 0.0f, 1.0f), 0xFFFF8000u, 0xFFFF7F00u},
      // 1.002*255 = 255.51 rounds to 256: no clamping, the byte is 0.
      {zovVector4(0.0f, 0.0f, 1.002f, 1.0f), 0xFF000000u, 0xFF0000FFu},
      {zovVector4(0.0f, 0.0f, 0.0f, 0.0f), 0u, 0u},
      // Out of range and NaN lanes convert to the integer-indefinite value: byte 0.
      {zovVector4(kNaN, 1e20f, 0.0f, 1.0f), 0xFF000000u, 0xFF000000u},
      // Negative lanes keep their low 8 bits (-255 -> 0x01).
      {zovVector4(-1.0f, 0.0f, 0.0f, 1.0f), 0xFF010000u, 0xFF010000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorF::ToARGB32(c.color), c.argb32) << std::hex << c.argb32;
    EXPECT_EQ(ColorF::ToBytes(c.color), c.bytes) << std::hex << c.bytes;
  }
}

TEST(ColorTest, ConversionsFromWordsAndPackedNormals) {
  ExpectBits(ColorF::FromARGB32(0xFF000000u), 0.0f, 0.0f, 0.0f, 1.0f);
  const zovVector4 c = ColorF::FromARGB32(0x40FF8001u);
  const float inv = 0.003921568859368563f;
  ExpectBits(c, 255 * inv, 128 * inv, 1 * inv, 64 * inv);
  const uint8_t bytes[4] = {0x01, 0x80, 0xFF, 0x40};  // memory order blue, green, red, alpha
  ExpectBits(ColorF::FromBytes(bytes), 255 * inv, 128 * inv, 1 * inv, 64 * inv);
  ExpectBits(ColorF::Scale(zovVector4(1, 2, 3, 4), 0.5f), 0.5f, 1, 1.5f, 2);

  EXPECT_EQ(PackNormalToColor({0.0f, 0.0f, -1.0f}, 0x80), 0x80007F7Fu);
  EXPECT_EQ(PackNormalToColor({1.0f, 0.0f, 0.0f}, 0), 0x007F7FFEu);  // 1 gives 254
  EXPECT_EQ(PackNormalToColor({-0.999f, 0.0f, 0.0f}, 0) & 0xFF, 0u);  // 0.127 truncates to 0

  Color32 word;
  word.Set(0x11, 0x22, 0x33, 0x44);
  EXPECT_EQ(word.Word(), 0x11223344u);
  uint8_t mem[4];
  std::memcpy(mem, &word, 4);
  EXPECT_EQ(mem[0], 0x44);
  EXPECT_EQ(mem[3], 0x11);
}

TEST(FloatHelpersTest, MinAndMaxTieAndNaNRules) {
  struct Case {
    float a, b;
    uint32_t minBits, maxBits;
  } cases[] = {
      {2.0f, 2.0f, Bits(2.0f), Bits(2.0f)},
      {1.0f, 3.0f, Bits(1.0f), Bits(3.0f)},
      {0.0f, -0.0f, Bits(0.0f), Bits(0.0f)},  // ties keep the first argument
      {-0.0f, 0.0f, Bits(-0.0f), Bits(-0.0f)},
      {kNaN, 1.0f, Bits(1.0f), Bits(1.0f)},   // unordered: the second argument
      {1.0f, kNaN, Bits(kNaN), Bits(kNaN)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(MinFloat(c.a, c.b)), c.minBits) << c.a << " " << c.b;
    EXPECT_EQ(Bits(MaxFloat(c.a, c.b)), c.maxBits) << c.a << " " << c.b;
  }
}

TEST(FloatHelpersTest, ScalarHelpers) {
  struct RoundCase {
    float in;
    int32_t out;
  } rounds[] = {{2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {-0.6f, -1}, {1e10f, INT32_MIN}, {kNaN, INT32_MIN}};
  for (const RoundCase& c : rounds) EXPECT_EQ(RoundToInt(c.in), c.out) << c.in;

  struct LogCase {
    uint32_t n, log;
  } logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1024, 10}, {0xFFFFFFFFu, 31}};
  for (const LogCase& c : logs) EXPECT_EQ(IntLog2(c.n), c.log) << c.n;

  EXPECT_TRUE(FloatIsNearlyEqual(1.0f, 1.001f, 0.001f + 1e-7f));
  EXPECT_FALSE(FloatIsNearlyEqual(1.0f, 1.01f, 0.001f));
  EXPECT_FALSE(FloatIsNearlyEqual(kNaN, kNaN, 1.0f));
  EXPECT_TRUE(IsAbsWithin(-0.5f, 0.5f));
  EXPECT_FALSE(IsAbsWithin(kNaN, 1.0f));
  EXPECT_EQ(Bits(MathEpsilon()), 0x3A03126Fu);
  EXPECT_EQ(Bits(kNearlyEqualTolerance), 0x3A83126Fu);
  float a = 2, b = 4, t = 0.25f;
  EXPECT_EQ(LerpFloat(a, b, t), 2.5f);
  EXPECT_EQ(InvSqrtf(4.0f), 0.5f);
  EXPECT_EQ(Math::Abs(-0.0f), 0.0f);
  EXPECT_EQ(Bits(Math::Abs(-0.0f)), 0u);

  float whole = 0;
  EXPECT_EQ(Modff(-2.75f, &whole), -0.75f);
  EXPECT_EQ(whole, -2.0f);
  EXPECT_EQ(Fmodf(7.5f, 2.0f), 1.5f);
  EXPECT_EQ(Floorf(-1.5f), -2.0f);
  EXPECT_EQ(Ceilf(-1.5f), -1.0f);
  EXPECT_EQ(Sqrtf(2.0f), std::sqrt(2.0f));  // rounding once from double is exact rounding
  EXPECT_EQ(Powf(2.0f, 10.0f), 1024.0f);
  EXPECT_EQ(Sinf(0.0f), 0.0f);
  EXPECT_EQ(Cosf(0.0f), 1.0f);
  EXPECT_EQ(Acosf(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(Tanf(0.5f), std::tan(0.5f));
}

TEST(FloatHelpersTest, RectContainsIncludesEdges) {
  const float r[4] = {1, 2, 3, 4};  // x 1..4, y 2..6
  struct Case {
    float px, py;
    bool inside;
  } cases[] = {{1, 2, true}, {4, 6, true}, {2.5f, 3, true}, {0.99f, 3, false},
               {4.01f, 3, false}, {2, 1.99f, false}, {2, 6.01f, false}, {kNaN, 3, true}};
  for (const Case& c : cases) EXPECT_EQ(Rect2::Contains(r, c.px, c.py), c.inside) << c.px << c.py;
}

TEST(ProximityTest, WithinRadiusAndWithinToleranceAreStrict) {
  const zovVector4 origin(0, 0, 0, 0);
  struct Case {
    zovVector4 point;
    float radius;
    bool within;
  } cases[] = {
      {{3, 4, 0, 0}, 5.0f, false},   // on the radius: not within
      {{3, 4, 0, 0}, 5.01f, true},
      {{0, 0, 0, 2}, 1.5f, false},   // the fourth component counts
      {{0, 0, 0, 1}, 1.5f, true},
  };
  for (const Case& c : cases) EXPECT_EQ(WithinRadius(origin, c.point, RadiusContext{c.radius}), c.within);
  EXPECT_TRUE(WithinTolerance(1.0f, 1.25f, ToleranceContext{0.5f}));
  EXPECT_TRUE(WithinTolerance(1.25f, 1.0f, ToleranceContext{0.5f}));
  EXPECT_FALSE(WithinTolerance(1.0f, 1.5f, ToleranceContext{0.5f}));
}

TEST(FloatHelpersTest, CopyFloatsCopiesExactlyN) {
  for (size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 11u}) {
    SCOPED_TRACE(n);
    std::vector<float> from(12), to(12, -1.0f);
    for (size_t i = 0; i < from.size(); ++i) from[i] = float(i) + 0.5f;
    CopyFloats(to.data(), from.data(), n);
    for (size_t i = 0; i < to.size(); ++i) EXPECT_EQ(to[i], i < n ? from[i] : -1.0f);
  }
}

}  // namespace VectorTestFile
