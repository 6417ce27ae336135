#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "system/math/Matrix.h"
#include "system/math/Quaternion.h"
#include "tests/system/MathTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace QuaternionTestFile {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

void ExpectSameBits(const zovQuaternion& a, const zovQuaternion& b) {
  EXPECT_EQ(Bits(a.x), Bits(b.x)) << a.x << " vs " << b.x;
  EXPECT_EQ(Bits(a.y), Bits(b.y)) << a.y << " vs " << b.y;
  EXPECT_EQ(Bits(a.z), Bits(b.z)) << a.z << " vs " << b.z;
  EXPECT_EQ(Bits(a.w), Bits(b.w)) << a.w << " vs " << b.w;
}

// Same rotation: q or -q.
void ExpectSameRotation(const zovQuaternion& a, const zovQuaternion& b, float tolerance = 1e-6f) {
  const zovQuaternion neg(-b.x, -b.y, -b.z, -b.w);
  EXPECT_TRUE(zovVector4::IsWithinTolerance(a.ToVector4(), b.ToVector4(), tolerance) ||
              zovVector4::IsWithinTolerance(a.ToVector4(), neg.ToVector4(), tolerance))
      << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x << ", "
      << b.y << ", " << b.z << ", " << b.w << ")";
}

zovQuaternion AxisAngle(float x, float y, float z, float angle) {
  return zovQuaternion::FromAxisAngle(zovVector4(x, y, z, 0), angle);
}

zovVector4 Rotated(const zovQuaternion& q, const zovVector4& v) {
  zovVector4 out;
  q.Rotate(v, out);
  return out;
}

const float kHalfPi = 1.57079637f;

TEST(QuaternionTest, FromAxisAngle) {
  // Lengths up to 0.0005 give the identity.
  ExpectSameBits(AxisAngle(0, 0, 0.0005f, 1.0f), zovQuaternion::Identity());
  ExpectSameBits(AxisAngle(0, 0, 0, 1.0f), zovQuaternion::Identity());
  // The axis is normalised through the sine factor.
  ExpectNear(AxisAngle(0, 0, 2, kHalfPi), zovQuaternion(0, 0, 0.7071068f, 0.7071068f));
  const float h = 0.8f * 0.5f;
  ExpectSameBits(AxisAngle(0, 3, 4, 0.8f),
                 zovQuaternion(0, 3 * (Sinf(h) / 5), 4 * (Sinf(h) / 5), Cosf(h)));
  // Rotations are right-handed.
  const zovVector4 r = Rotated(AxisAngle(0, 0, 1, kHalfPi), zovVector4::UnitX());
  EXPECT_TRUE(zovVector4::IsWithinTolerance(r, zovVector4::UnitY(), 1e-6f));
}

TEST(QuaternionTest, RotateMatchesTheMatrixRows) {
  const zovQuaternion cases[] = {
      zovQuaternion::Identity(), AxisAngle(1, 0, 0, 0.5f), AxisAngle(0.36f, 0.48f, 0.8f, 2.5f),
      AxisAngle(-1, 2, 0.5f, 4.0f), zovQuaternion(0, 0, std::sin(0.785398f), std::cos(0.785398f))};
  for (const zovQuaternion& q : cases) {
    const zovMatrix44 m = zovMatrix44::FromQuaternion(q);
    const zovVector4 axes[3] = {zovVector4::UnitX(), zovVector4::UnitY(), zovVector4::UnitZ()};
    for (int i = 0; i < 3; ++i) {
      const zovVector4 r = Rotated(q, axes[i]);
      EXPECT_TRUE(zovVector4::IsWithinTolerance(r, m.GetRow(i), 2e-6f)) << i;
    }
    // The w lane of the result is always 0, and the input may be the output.
    zovVector4 v(1, -2, 3, 7);
    const zovVector4 expected = Rotated(q, v);
    EXPECT_EQ(expected.w, 0.0f);
    q.Rotate(v, v);
    EXPECT_TRUE(zovVector4::Equals(v, expected));

    zovVector3 p3;
    q.RotateVector3({1, -2, 3}, p3);
    EXPECT_EQ(p3.x, expected.x);
    EXPECT_EQ(p3.z, expected.z);
  }
}

TEST(QuaternionTest, RotateKeepsItsEvaluationOrder) {
  // out = (u x v)*w; out = u*d + out; out = v*(w*w - 0.5) + out; out *= (2, 2, 2, 0), with
  // d = u.x*v.x + (u.y*v.y + u.z*v.z).
  const zovQuaternion q(0.1f, -0.7f, 0.3f, 0.6403124f);
  const zovVector4 v(0.3f, 1.7f, -2.9f, 0.0f);
  const float d = q.x * v.x + (q.y * v.y + q.z * v.z);
  const float c[3] = {q.y * v.z - q.z * v.y, q.z * v.x - q.x * v.z, q.x * v.y - q.y * v.x};
  const float u[3] = {q.x, q.y, q.z}, p[3] = {v.x, v.y, v.z};
  const float k = q.w * q.w - 0.5f;
  const zovVector4 r = Rotated(q, v);
  for (int i = 0; i < 3; ++i) {
    const float expected = ((c[i] * q.w + u[i] * d) + p[i] * k) * 2.0f;
    EXPECT_EQ(Bits((&r.x)[i]), Bits(expected)) << i;
  }
}

TEST(QuaternionTest, GetAxisAngleKeepsTheRotation) {
  struct Case {
    zovQuaternion q;
    float angle;
    zovVector3 axis;
  } cases[] = {
      {zovQuaternion(0, 0, 0.0001f, 1), 0.0f, {0, 0, 1}},  // near identity: fixed axis
      {zovQuaternion::Identity(), 0.0f, {0, 0, 1}},
      {zovQuaternion(0, 0, 0, -1), 0.0f, {0, 0, 1}},       // the identity with w < 0
      {AxisAngle(0, 1, 0, 1.0f), 1.0f, {0, 1, 0}},
      // 4 rad about z has w < 0: the same rotation is 2*pi - 4 about -z.
      {AxisAngle(0, 0, 1, 4.0f), 2.0f * 3.14159265f - 4.0f, {0, 0, -1}},
      {AxisAngle(1, 0, 0, -2.0f), 2.0f, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    float angle = -1;
    zovVector3 axis = {kNaN, kNaN, kNaN};
    c.q.GetAxisAngle(angle, axis);
    EXPECT_NEAR(angle, c.angle, 2e-6f) << c.q.x << " " << c.q.y << " " << c.q.z << " " << c.q.w;
    EXPECT_NEAR(axis.x, c.axis.x, 1e-6f);
    EXPECT_NEAR(axis.y, c.axis.y, 1e-6f);
    EXPECT_NEAR(axis.z, c.axis.z, 1e-6f);
  }
  // Not a rotation (no vector part, |w| > 1): the angle is NaN but the axis stays finite.
  float angle;
  zovVector3 axis;
  zovQuaternion(0, 0, 0, 2).GetAxisAngle(angle, axis);
  EXPECT_TRUE(std::isnan(angle));
  EXPECT_EQ(axis.z, 1.0f);
  // Round trip: axis and angle give back the same rotation for w of either sign.
  for (float a : {0.5f, 2.0f, 3.0f, 4.0f, 5.5f, -1.0f}) {
    const zovQuaternion q = AxisAngle(0.36f, -0.48f, 0.8f, a);
    q.GetAxisAngle(angle, axis);
    EXPECT_GE(angle, 0.0f);
    EXPECT_LE(angle, 3.1416f);
    ExpectSameRotation(zovQuaternion::FromAxisAngle(zovVector4::FromVector3(axis), angle), q,
                       2e-6f);
  }
}

TEST(QuaternionTest, FromMatrixInvertsFromQuaternion) {
  struct Case {
    zovQuaternion q;
    const char* branch;
  } cases[] = {
      {AxisAngle(0.36f, 0.48f, 0.8f, 0.5f), "trace > 0"},
      {AxisAngle(1, 0, 0, 3.0f), "i = 0"},
      {AxisAngle(0, 1, 0, 3.0f), "i = 1"},
      {AxisAngle(0, 0, 1, 3.0f), "i = 2"},
      {AxisAngle(0.6f, 0.0f, -0.8f, 2.9f), "largest diagonal"},
      {zovQuaternion(0, 0, 0, 1), "identity"},
  };
  for (const Case& c : cases) {
    const zovQuaternion back = zovQuaternion::FromMatrix(zovMatrix44::FromQuaternion(c.q));
    SCOPED_TRACE(c.branch);
    ExpectSameRotation(back, c.q, 2e-6f);
  }
  // 3 rad about x: trace below 0, second branch with i = 0.
  const zovQuaternion x3 = zovQuaternion::FromMatrix(zovMatrix44::FromAxisAngle(
      zovVector4::UnitX(), 3.0f));
  ExpectNear(x3, zovQuaternion(0.997495f, 0, 0, 0.0707372f), 2e-6f);

  // A trace of exactly 0 takes the second branch; ties keep the lower index.
  zovMatrix44 cycle;
  cycle.SetRows(zovVector4(0, 1, 0, 0), zovVector4(0, 0, 1, 0), zovVector4(1, 0, 0, 0),
                zovVector4(0, 0, 0, 1));
  ExpectSameBits(zovQuaternion::FromMatrix(cycle), zovQuaternion(0.5f, 0.5f, 0.5f, 0.5f));
}

TEST(QuaternionTest, ProductsInverseAndConjugate) {
  const zovQuaternion a = AxisAngle(0.36f, 0.48f, 0.8f, 1.1f);
  const zovQuaternion b = AxisAngle(-1, 2, 0.5f, 0.7f);
  zovQuaternion ab;
  zovQuaternion::Product(ab, a, b);
  // Hamilton product, component by component.
  const zovQuaternion expected(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                               a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                               a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                               a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  ExpectSameBits(ab, expected);
  // a * b rotates by b first, then by a.
  const zovVector4 v(1, 2, 3, 0);
  EXPECT_TRUE(zovVector4::IsWithinTolerance(Rotated(ab, v), Rotated(a, Rotated(b, v)), 1e-5f));
  // In place, and with the output aliasing an input.
  zovQuaternion inPlace = a;
  inPlace.Multiply(b);
  ExpectSameBits(inPlace, ab);
  zovQuaternion alias = b;
  zovQuaternion::Product(alias, a, alias);
  ExpectSameBits(alias, ab);

  ExpectSameBits(zovQuaternion::Conjugate(zovQuaternion(1, -2, 3, -4)),
                 zovQuaternion(-1, 2, -3, -4));
  ExpectNear(zovQuaternion::Inverse(a), zovQuaternion::Conjugate(a));
  zovQuaternion identity;
  zovQuaternion::Product(identity, zovQuaternion::Inverse(zovQuaternion(1, 2, 3, 4)),
                         zovQuaternion(1, 2, 3, 4));
  ExpectNear(identity, zovQuaternion::Identity());
  // A zero quaternion is not guarded.
  EXPECT_FALSE(zovVector4::IsFinite(zovQuaternion::Inverse(zovQuaternion(0, 0, 0, 0)).ToVector4()));
}

TEST(QuaternionTest, EulerAnglesComposeYawPitchRoll) {
  struct Case {
    float yaw, pitch, roll;
    zovQuaternion expected;
  } single[] = {
      {0.6f, 0, 0, AxisAngle(0, 1, 0, 0.6f)},
      {0, 0.6f, 0, AxisAngle(1, 0, 0, 0.6f)},
      {0, 0, 0.6f, AxisAngle(0, 0, 1, 0.6f)},
  };
  for (const Case& c : single)
    ExpectNear(zovQuaternion::FromEulerAngles(c.yaw, c.pitch, c.roll), c.expected);
  // Combined: yaw * pitch * roll.
  zovQuaternion composed;
  zovQuaternion::Product(composed, AxisAngle(0, 1, 0, 0.3f), AxisAngle(1, 0, 0, 0.5f));
  composed.Multiply(AxisAngle(0, 0, 1, 0.7f));
  ExpectNear(zovQuaternion::FromEulerAngles(0.3f, 0.5f, 0.7f), composed);
}

TEST(QuaternionTest, SlerpEdgeValues) {
  const zovQuaternion from = AxisAngle(0, 0, 1, 0.4f);
  const zovQuaternion to = AxisAngle(0.6f, 0.8f, 0, 1.3f);
  const zovQuaternion negTo(-to.x, -to.y, -to.z, -to.w);
  const zovQuaternion negFrom(-from.x, -from.y, -from.z, -from.w);
  // Equal and opposite ends (d = 1, d = -1) and NaN return `to` unchanged, even unnormalised.
  const zovQuaternion unnormalised(0, 0, 2, 0);
  ExpectSameBits(zovQuaternion::Slerp(unnormalised, unnormalised, 0.3f), unnormalised);
  ExpectSameBits(zovQuaternion::Slerp(from, from, 0.3f), from);
  ExpectSameBits(zovQuaternion::Slerp(from, negFrom, 0.3f), negFrom);
  const zovQuaternion nan(kNaN, 0, 0, 1);
  ExpectSameBits(zovQuaternion::Slerp(from, nan, 0.5f), nan);
  // An angle of 0.0004 between the inputs returns `to` exactly.
  const zovQuaternion near = AxisAngle(0, 0, 1, 0.4f + 0.0008f);
  ExpectSameBits(zovQuaternion::Slerp(from, near, 0.5f), near);
  // t = 0 gives from normalised; t = 1 gives to.
  ExpectNear(zovQuaternion::Slerp(from, to, 0.0f), from);
  ExpectNear(zovQuaternion::Slerp(from, to, 1.0f), to);
  // Midpoint of two rotations about one axis.
  ExpectNear(zovQuaternion::Slerp(zovQuaternion::Identity(), AxisAngle(0, 0, 1, 1.2f), 0.5f),
             AxisAngle(0, 0, 1, 0.6f));
  // The shorter arc: a negated end gives the same rotations as the plain end.
  for (float t : {0.25f, 0.5f, 0.75f})
    ExpectSameRotation(zovQuaternion::Slerp(from, negTo, t), zovQuaternion::Slerp(from, to, t));
  // t is not clamped: extrapolation continues along the arc.
  ExpectNear(zovQuaternion::Slerp(zovQuaternion::Identity(), AxisAngle(0, 0, 1, 0.5f), 2.0f),
             AxisAngle(0, 0, 1, 1.0f));
}

TEST(QuaternionTest, FastSlerpFollowsTheSphericalPath) {
  const zovQuaternion from = AxisAngle(0, 0, 1, 0.4f);
  // At t = 0.5 the blend parameter is exactly 0.5 for any d.
  for (float angle : {0.3f, 1.5f, 2.8f}) {
    const zovQuaternion to = AxisAngle(0.6f, 0.8f, 0, angle);
    zovQuaternion mid(zovVector4::Lerp(from.ToVector4(), to.ToVector4(), 0.5f));
    mid.Normalize();
    ExpectSameBits(zovQuaternion::FastSlerp(from, to, 0.5f), mid);
  }
  // Ends: t = 0 gives from, t = 1 gives to; d < 0 blends toward -to.
  const zovQuaternion to = AxisAngle(0.6f, 0.8f, 0, 1.3f);
  const zovQuaternion negTo(-to.x, -to.y, -to.z, -to.w);
  ExpectNear(zovQuaternion::FastSlerp(from, to, 0.0f), from);
  ExpectNear(zovQuaternion::FastSlerp(from, to, 1.0f), to);
  ExpectNear(zovQuaternion::FastSlerp(from, negTo, 1.0f), to);
  // Close to the exact slerp over typical angles (rotation by up to 100 degrees), also through
  // the negated end: the correction follows the arc actually blended.
  for (float angle : {0.2f, 0.8f, 1.4f, 1.75f}) {
    const zovQuaternion b = AxisAngle(0.36f, 0.48f, 0.8f, angle);
    const zovQuaternion negB(-b.x, -b.y, -b.z, -b.w);
    for (float t = 0.0f; t <= 1.0f; t += 0.05f) {
      ExpectNear(zovQuaternion::FastSlerp(zovQuaternion::Identity(), b, t),
                 zovQuaternion::Slerp(zovQuaternion::Identity(), b, t), 5e-4f);
      ExpectSameRotation(zovQuaternion::FastSlerp(zovQuaternion::Identity(), negB, t),
                         zovQuaternion::Slerp(zovQuaternion::Identity(), b, t), 5e-4f);
    }
  }
}

TEST(QuaternionTest, NormalizeUsesFourLanePairing) {
  zovQuaternion q(4096.0f, 1.0f, 0.0f, 1.0f);  // squared length 2^24 + 2 only when paired
  q.Normalize();
  const float length = std::sqrt(16777218.0f);
  ExpectSameBits(q, zovQuaternion(4096.0f / length, 1.0f / length, 0.0f, 1.0f / length));
  ExpectSameBits(zovQuaternion().SetIdentity(), zovQuaternion(0, 0, 0, 1));
  const zovVector4 half = zovQuaternion::HalfSplat(), two = zovQuaternion::TwoXYZ();
  EXPECT_TRUE(zovVector4::Equals(half, zovVector4::Splat(0.5f)));
  EXPECT_TRUE(zovVector4::Equals(two, zovVector4(2, 2, 2, 0)));
}

}  // namespace QuaternionTestFile
