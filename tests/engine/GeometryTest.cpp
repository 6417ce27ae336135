#include "engine/managed/geometry/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.1415927f;

using V = zovVector4;

void ExpectNear(const V& a, const V& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
  EXPECT_NEAR(a.w, b.w, tolerance);
}

bool SameBits(const V& a, const V& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

float Length3(const V& v) { return V::Length3(v); }

zovMatrix44 RotationY(float angle) { return zovMatrix44::FromAxisAngle(V(0.0f, 1.0f, 0.0f, 0.0f), angle); }

}  // namespace

TEST(GeometryTest, WrapAngleFoldsIntoMinusPiToPi) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {
      {1.5f * kPi, -0.5f * kPi}, {-1.5f * kPi, 0.5f * kPi}, {0.5f, 0.5f},          {3.0f * kPi, kPi},
      {-3.0f * kPi, -kPi},       {2.5f * kPi, 0.5f * kPi},  {-2.5f * kPi, -0.5f * kPi}, {1.2f * kPi, -0.8f * kPi},
      {kPi, kPi},                {-kPi, -kPi},              {4.0f * kPi, 0.0f},      {-0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_NEAR(WrapAngle(c.in), c.out, 2e-6f);
    float inPlace = c.in;
    WrapAngle(&inPlace);
    EXPECT_EQ(inPlace, WrapAngle(c.in));
    EXPECT_LE(Math::Abs(WrapAngle(c.in)), kPi);
  }
}

TEST(GeometryTest, ClosestPointOnSegmentClampsToTheEnds) {
  const V a(1.0f, 1.0f, 0.0f, 0.0f), b(5.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_TRUE(SameBits(Geometry::ClosestPointOnSegment(a, b, V(9.0f, 4.0f, 2.0f, 0.0f)), b));
  EXPECT_TRUE(SameBits(Geometry::ClosestPointOnSegment(a, b, V(-3.0f, 0.0f, 0.0f, 0.0f)), a));
  ExpectNear(Geometry::ClosestPointOnSegment(a, b, V(2.5f, 7.0f, -1.0f, 0.0f)), V(2.5f, 1.0f, 0.0f, 0.0f));
  EXPECT_TRUE(SameBits(Geometry::ClosestPointOnSegment(a, a, V(3.0f, 3.0f, 3.0f, 0.0f)), a));

  V closest;
  EXPECT_FLOAT_EQ(Geometry::PointSegmentDistance(V(3.0f, 4.0f, 0.0f, 0.0f), a, b, &closest), 3.0f);
  ExpectNear(closest, V(3.0f, 1.0f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(Geometry::PointSegmentDistance(V(8.0f, 5.0f, 0.0f, 0.0f), a, b), 5.0f);

  EXPECT_TRUE(Geometry::IsPointOnSegment(a, b, V(3.0f, 1.0005f, 0.0f, 0.0f)));
  EXPECT_FALSE(Geometry::IsPointOnSegment(a, b, V(3.0f, 1.01f, 0.0f, 0.0f)));
  EXPECT_FALSE(Geometry::IsPointOnSegment(a, b, V(5.1f, 1.0f, 0.0f, 0.0f)));
  EXPECT_TRUE(Geometry::IsPointOnSegment(a, a, V(1.0f, 1.0f, 0.0005f, 0.0f)));
  EXPECT_FALSE(Geometry::IsPointOnSegment(a, a, V(2.0f, 1.0f, 0.0f, 0.0f)));
}

TEST(GeometryTest, LinePlaneIntersectionAndItsRectangleClamp) {
  const V up(0.0f, 0.0f, 1.0f, 0.0f);
  const V planePoint(0.0f, 0.0f, 2.0f, 0.0f);
  // A line parallel to the plane gives the zero vector, w included.
  EXPECT_TRUE(SameBits(Geometry::IntersectLinePlane(up, V(1.0f, 0.0f, 0.0f, 1.0f), V(0.0f, 0.0f, 0.0f, 1.0f), planePoint),
                       V(0.0f, 0.0f, 0.0f, 0.0f)));
  ExpectNear(Geometry::IntersectLinePlane(up, V(0.0f, 0.6f, 0.8f, 0.0f), V(1.0f, 0.0f, 0.0f, 0.0f), planePoint),
             V(1.0f, 1.5f, 2.0f, 0.0f));

  const V u(1.0f, 0.0f, 0.0f, 0.0f), v(0.0f, 1.0f, 0.0f, 0.0f);
  const V down(0.0f, 0.0f, -1.0f, 0.0f);
  struct Case {
    V origin;
    V expected;
  };
  const Case cases[] = {
      {V(0.5f, 0.5f, 5.0f, 0.0f), V(0.5f, 0.5f, 2.0f, 0.0f)},    // inside
      {V(3.0f, 0.5f, 5.0f, 0.0f), V(1.0f, 0.5f, 2.0f, 0.0f)},    // beyond u max
      {V(-4.0f, -9.0f, 5.0f, 0.0f), V(-2.0f, -1.0f, 2.0f, 0.0f)},  // below both minima
  };
  for (const Case& c : cases) {
    ExpectNear(Geometry::IntersectLinePlaneInRect(up, down, c.origin, planePoint, u, 1.0f, -2.0f, v, 3.0f, -1.0f),
               c.expected);
  }
}

TEST(GeometryTest, BoxBoundsUnderTransforms) {
  const V lo(-1.0f, -1.0f, -1.0f, 0.0f), hi(1.0f, 1.0f, 1.0f, 0.0f);
  V outMin, outMax;
  Geometry::BuildBoxFeatures(RotationY(kPi / 4.0f), lo, hi, outMin, outMax);
  const float r2 = std::sqrt(2.0f);
  ExpectNear(outMin, V(-r2, -1.0f, -r2, 0.0f));
  ExpectNear(outMax, V(r2, 1.0f, r2, 0.0f));

  // Corner order: + + +, + + -, + - +, ..., - - - of the three scaled axes around the centre.
  zovMatrix44 shifted = zovMatrix44::Identity();
  shifted.SetTranslation(V(10.0f, 20.0f, 30.0f, 0.0f));
  V corners[8];
  Geometry::TransformedBoxCorners(shifted, V(0.0f, 0.0f, 0.0f, 0.0f), V(2.0f, 4.0f, 6.0f, 0.0f), corners);
  for (int i = 0; i < 8; ++i) {
    const float sx = (i & 4) ? -1.0f : 1.0f, sy = (i & 2) ? -1.0f : 1.0f, sz = (i & 1) ? -1.0f : 1.0f;
    ExpectNear(corners[i], V(11.0f + sx, 22.0f + 2.0f * sy, 33.0f + 3.0f * sz, 0.0f));
  }

  Geometry::AabbCorners(V(1.0f, 2.0f, 3.0f, 7.0f), V(4.0f, 5.0f, 6.0f, 8.0f), corners);
  const V expected[8] = {V(1, 2, 3, 7), V(1, 2, 6, 0), V(1, 5, 3, 0), V(1, 5, 6, 0),
                         V(4, 5, 6, 8), V(4, 5, 3, 0), V(4, 2, 6, 0), V(4, 2, 3, 0)};
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(SameBits(corners[i], expected[i])) << i;

  // Moved by the translation, brought back through the whole inverse: what is left is the box
  // under the inverse rotation alone (a quarter turn about z: (x, y) -> (y, -x)).
  zovMatrix44 turned = zovMatrix44::FromAxisAngle(V(0.0f, 0.0f, 1.0f, 0.0f), kPi / 2.0f);
  turned.SetTranslation(V(5.0f, -7.0f, 2.0f, 0.0f));
  Geometry::LocalAabbOfTranslatedBox(turned, V(1.0f, 2.0f, 3.0f, 0.0f), V(4.0f, 5.0f, 6.0f, 0.0f), outMin, outMax);
  ExpectNear(outMin, V(2.0f, -4.0f, 3.0f, 0.0f), 1e-4f);
  ExpectNear(outMax, V(5.0f, -1.0f, 6.0f, 0.0f), 1e-4f);
}

TEST(GeometryTest, RotationsAndRigidTransforms) {
  ExpectNear(Geometry::RotateAroundAxis(V(2.0f, 0.0f, 0.0f, 0.5f), kPi / 2.0f, V(0.0f, 0.0f, 1.0f, 0.0f)),
             V(0.0f, 2.0f, 0.0f, 0.5f));
  ExpectNear(Geometry::RotateAroundAxis(V(0.0f, 0.0f, 3.0f, 0.0f), kPi / 2.0f, V(1.0f, 0.0f, 0.0f, 0.0f)),
             V(0.0f, -3.0f, 0.0f, 0.0f));

  Geometry::RigidTransform a{V(1.0f, 2.0f, 3.0f, 0.0f),
                             zovQuaternion::FromAxisAngle(V(0.0f, 1.0f, 0.0f, 0.0f), 0.7f)};
  Geometry::RigidTransform b{V(-4.0f, 0.5f, 2.0f, 0.0f),
                             zovQuaternion::FromAxisAngle(V(1.0f, 1.0f, 0.0f, 0.0f), 1.3f)};
  const Geometry::RigidTransform ab = Geometry::ComposeRigid(a, b);
  V turned;
  b.rotation.Rotate(a.position, turned);
  ExpectNear(ab.position, V::Add(b.position, turned));
  const Geometry::RigidTransform back = Geometry::RelativeRigid(ab, b);
  ExpectNear(back.position, a.position, 1e-5f);
  ExpectNear(back.rotation.ToVector4(), a.rotation.ToVector4(), 1e-6f);
  EXPECT_NEAR(V::Length(ab.rotation.ToVector4()), 1.0f, 1e-6f);
}

TEST(GeometryTest, AnglesAreLimitedToACone) {
  const V axis(0.0f, 0.0f, 2.0f, 0.0f);  // not unit: normalised first
  V inside(0.1f, 0.2f, 1.0f, 0.0f);
  const V copy = inside;
  Geometry::LimitAngleToAxis(inside, axis, 0.5f);
  EXPECT_TRUE(SameBits(inside, copy));

  V outside(3.0f, 0.0f, 4.0f, 0.0f);  // 36.9 degrees from the axis, length 5
  Geometry::LimitAngleToAxis(outside, axis, 0.3f);
  EXPECT_NEAR(V::Length(outside), 5.0f, 1e-5f);
  EXPECT_NEAR(std::atan2(outside.x, outside.z), 0.3f, 1e-5f);
  EXPECT_NEAR(outside.y, 0.0f, 1e-6f);

  struct Case {
    float angle;  // of v from the reference, counter-clockwise about z
    float expected;
  };
  const Case cases[] = {{0.1f, 0.2f}, {-0.1f, -0.2f}, {0.5f, 0.5f}, {1.2f, 0.8f}, {-1.5f, -0.8f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    V v(2.0f * std::cos(c.angle), 2.0f * std::sin(c.angle), 0.0f, 0.0f);
    Geometry::ClampAngleAroundAxis(v, V(3.0f, 0.0f, 0.0f, 0.0f), 0.2f, 0.8f);
    EXPECT_NEAR(std::atan2(v.y, v.x), c.expected, 1e-5f);
  }
}

TEST(GeometryTest, ScalarCurves) {
  for (float p : {0.5f, 1.0f, 2.0f, 3.7f}) EXPECT_FLOAT_EQ(Geometry::EaseInOut(0.5f, p), 0.5f) << p;
  EXPECT_FLOAT_EQ(Geometry::EaseInOut(0.25f, 2.0f), 0.125f);
  EXPECT_FLOAT_EQ(Geometry::EaseInOut(0.75f, 2.0f), 0.875f);
  EXPECT_FLOAT_EQ(Geometry::EaseIn(0.5f, 3.0f), 0.125f);
  EXPECT_FLOAT_EQ(Geometry::EaseOut(0.125f, 3.0f), 0.5f);

  struct Case {
    float x, b, expected;
  };
  const Case gains[] = {
      {0.0f, 4.0f, 0.25f}, {0.5f, 4.0f, 1.0f}, {1.0f, 4.0f, 4.0f}, {0.0f, 0.25f, 4.0f}, {1.0f, 0.25f, 0.25f},
      {0.3f, 1.0f, 1.0f},  {0.7f, 0.0f, 1.0f}, {0.7f, -2.0f, 1.0f}, {0.7f, NAN, 1.0f},  // no gain: neutral
  };
  for (const Case& c : gains) EXPECT_FLOAT_EQ(Geometry::GainCurve(c.x, c.b), c.expected) << c.x << " " << c.b;

  const float avoid[][2] = {{0.0f, 0.0001f}, {-0.00005f, -0.0001f}, {0.00005f, 0.0001f}, {0.5f, 0.5f}, {-2.0f, -2.0f}};
  for (const auto& c : avoid) EXPECT_EQ(Geometry::AvoidZero(c[0]), c[1]) << c[0];
}

TEST(GeometryTest, CoplanarityAndBarycentricWeights) {
  const V a(0, 0, 0, 0), b(1, 0, 0, 0), c(0, 1, 0, 0);
  EXPECT_TRUE(Geometry::AreCoplanar(a, b, c, V(5.0f, -3.0f, 0.0004f, 0.0f)));
  EXPECT_FALSE(Geometry::AreCoplanar(a, b, c, V(5.0f, -3.0f, 0.01f, 0.0f)));

  struct Case {
    zovVector3 p0, p1, p2;
  };
  const Case triangles[] = {
      {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}},  // normal along z
      {{2, 0, 0}, {2, 0, 4}, {2, 4, 0}},  // normal along x (negative)
      {{1, 3, 1}, {5, 3, 2}, {2, 3, 6}},  // normal along y
  };
  for (const Case& t : triangles) {
    const float w[3] = {0.2f, 0.5f, 0.3f};
    const zovVector3 q = {w[0] * t.p0.x + w[1] * t.p1.x + w[2] * t.p2.x, w[0] * t.p0.y + w[1] * t.p1.y + w[2] * t.p2.y,
                          w[0] * t.p0.z + w[1] * t.p1.z + w[2] * t.p2.z};
    float out[3] = {0, 0, 0};
    ASSERT_TRUE(Geometry::Barycentric(t.p0, t.p1, t.p2, q, out));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], w[i], 1e-5f);
  }
  float out[3];
  EXPECT_FALSE(Geometry::Barycentric({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}, out));
}

TEST(GeometryTest, RotationInterpolationTakesTheAskedArc) {
  const V z(0.0f, 0.0f, 1.0f, 0.0f);
  const zovQuaternion qa = zovQuaternion::Identity();
  const zovQuaternion qb = zovQuaternion::FromAxisAngle(z, kPi / 2.0f);
  float angle;
  zovVector3 axis;
  // The short way: half of a quarter turn.
  Geometry::InterpolateRotations(qa, qb, 0.5f, z, false).GetAxisAngle(angle, axis);
  EXPECT_NEAR(angle, kPi / 4.0f, 1e-5f);
  // The other way round: half of three quarters, turning backwards.
  const zovQuaternion longWay = Geometry::InterpolateRotations(qa, qb, 0.5f, z, true);
  V turned;
  longWay.Rotate(V(1.0f, 0.0f, 0.0f, 0.0f), turned);
  EXPECT_NEAR(std::atan2(turned.y, turned.x), -0.75f * kPi, 1e-4f);
  EXPECT_NEAR(V::Length(longWay.ToVector4()), 1.0f, 1e-6f);
  // Ends of the long arc.
  ExpectNear(Geometry::SlerpLongArc(qa, qb, 0.0f).ToVector4(), qa.ToVector4());
  EXPECT_TRUE(SameBits(Geometry::SlerpLongArc(qa, qa, 0.3f).ToVector4(), qa.ToVector4()));

  zovMatrix44 ma = zovMatrix44::Identity();
  ma.SetTranslation(V(1.0f, 2.0f, 3.0f, 0.0f));
  zovMatrix44 mb = zovMatrix44::FromAxisAngle(z, kPi / 2.0f);
  mb.SetTranslation(V(5.0f, 2.0f, -1.0f, 0.0f));
  for (float t : {0.0f, 1.0f}) {
    const zovMatrix44 m = Geometry::InterpolateMatrices(ma, mb, t, z, false);
    const zovMatrix44& expected = t == 0.0f ? ma : mb;
    for (int r = 0; r < 4; ++r) ExpectNear(m.GetRow(r), expected.GetRow(r), 1e-5f);
  }
  const zovMatrix44 half = Geometry::InterpolateMatrices(ma, mb, 0.5f, z, false);
  ExpectNear(half.GetRow(3), V(3.0f, 2.0f, 1.0f, 1.0f));
}

// --- Two-bone chain ---

namespace {

struct Chain {
  Geometry::RigidTransform root, mid, end;
};

// Root at the origin, mid 2 up y, end 2 along x from it: bent in the x-y plane.
Chain BentChain() {
  Chain c;
  c.root = {V(0.0f, 0.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
  c.mid = {V(0.0f, 2.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
  c.end = {V(2.0f, 2.0f, 0.0f, 0.0f), zovQuaternion::FromAxisAngle(V(0.0f, 0.0f, 1.0f, 0.0f), 0.3f)};
  return c;
}

bool Finite(const Chain& c) {
  for (const Geometry::RigidTransform* t : {&c.root, &c.mid, &c.end}) {
    if (!V::IsFinite(t->position) || !V::IsFinite(t->rotation.ToVector4())) return false;
  }
  return true;
}

void Solve(Chain& c, zovVector3 target, float weight = 1.0f) {
  Geometry::SolveTwoBoneChain(c.root, c.mid, c.end, target, c.root, c.mid, c.end, zovVector3{0.0f, 0.0f, 1.0f},
                              weight);
}

bool SameChain(const Chain& a, const Chain& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(GeometryTest, TwoBoneChainLeavesInputsAloneWithoutWeightOrMove) {
  const Chain original = BentChain();
  for (float weight : {0.0f, 0.0004f, -0.0005f}) {
    Chain c = original;
    Solve(c, {40.0f, -30.0f, 9.0f}, weight);
    EXPECT_TRUE(SameChain(c, original)) << weight;
  }
  Chain c = original;
  Solve(c, {2.0f, 2.0f, 0.0f});
  EXPECT_TRUE(SameChain(c, original));
}

TEST(GeometryTest, TwoBoneChainReachesAReachableTargetKeepingItsBones) {
  Chain c = BentChain();
  const zovQuaternion endRotation = c.end.rotation;
  Solve(c, {1.0f, 3.0f, 0.5f});
  ASSERT_TRUE(Finite(c));
  ExpectNear(c.end.position, V(1.0f, 3.0f, 0.5f, 0.0f), 1e-5f);
  EXPECT_NEAR(Length3(c.mid.position), 2.0f, 1e-4f);
  EXPECT_NEAR(Length3(V::Subtract(c.end.position, c.mid.position)), 2.0f, 1e-4f);
  EXPECT_EQ(c.root.position.x, 0.0f);  // the root's position is not written
  ExpectNear(c.end.rotation.ToVector4(), endRotation.ToVector4(), 1e-6f);
  // The root rotation turns the old upper bone onto the new one.
  V turned;
  c.root.rotation.Rotate(V(0.0f, 1.0f, 0.0f, 0.0f), turned);
  ExpectNear(turned, V::Scale(c.mid.position, 0.5f), 1e-4f);
  for (const zovQuaternion* q : {&c.root.rotation, &c.mid.rotation}) EXPECT_NEAR(V::Length(q->ToVector4()), 1.0f, 1e-6f);

  // Weight one half aims at the point halfway from the end.
  Chain half = BentChain();
  Solve(half, {2.0f, 0.0f, 0.0f}, 0.5f);
  ExpectNear(half.end.position, V(2.0f, 1.0f, 0.0f, 0.0f), 1e-5f);
}

TEST(GeometryTest, TwoBoneChainClampsTargetsOutOfReach) {
  Chain far = BentChain();
  Solve(far, {30.0f, 0.0f, 40.0f});
  ASSERT_TRUE(Finite(far));
  // On the line to the target at the longest reach; the middle joint almost on that line.
  ExpectNear(far.end.position, V(0.6f * 3.995f, 0.0f, 0.8f * 3.995f, 0.0f), 1e-4f);
  EXPECT_LT(Geometry::PointSegmentDistance(far.mid.position, V(0, 0, 0, 0), far.end.position), 0.1f);

  // Bones of 3 and 1: nearer than 2 to the root, the target's z moves out to 2.5 from it, on the
  // side it lay on.
  for (float side : {1.0f, -1.0f}) {
    Chain near;
    near.root = {V(0.0f, 0.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
    near.mid = {V(0.0f, 3.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
    near.end = {V(1.0f, 3.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
    Solve(near, {0.6f, 0.8f, 0.5f * side});
    ASSERT_TRUE(Finite(near));
    EXPECT_NEAR(Length3(near.end.position), 2.5f, 1e-5f);
    EXPECT_FLOAT_EQ(near.end.position.x, 0.6f);
    EXPECT_EQ(near.end.position.z > 0.0f, side > 0.0f);
  }
}

TEST(GeometryTest, TwoBoneChainKeepsBendingToItsSide) {
  for (float side : {1.0f, -1.0f}) {
    Chain c;
    c.root = {V(0.0f, 0.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
    c.mid = {V(1.0f, side * 1.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
    c.end = {V(2.0f, 0.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
    for (float x : {1.8f, 2.2f, 1.2f}) {
      Solve(c, {x, 0.2f, 0.0f});
      ASSERT_TRUE(Finite(c));
      // The middle joint stays on the side of the root-to-end line it started on.
      const V line = c.end.position;
      const float cross = line.x * c.mid.position.y - line.y * c.mid.position.x;
      EXPECT_EQ(cross > 0.0f, side > 0.0f) << x;
    }
  }
}

TEST(GeometryTest, AStraightChainPointingAtItsTargetStillBends) {
  Chain c;
  c.root = {V(0.0f, 0.0f, 0.0f, 0.0f), zovQuaternion::Identity()};
  c.mid = {V(0.0f, 0.0f, 2.0f, 0.0f), zovQuaternion::Identity()};
  c.end = {V(0.0f, 0.0f, 4.0f, 0.0f), zovQuaternion::Identity()};
  Solve(c, {0.0f, 0.0f, 3.0f});
  ASSERT_TRUE(Finite(c));
  ExpectNear(c.end.position, V(0.0f, 0.0f, 3.0f, 0.0f), 1e-5f);
  EXPECT_NEAR(Length3(c.mid.position), 2.0f, 1e-4f);
  EXPECT_NEAR(Length3(V::Subtract(c.end.position, c.mid.position)), 2.0f, 1e-4f);
}
