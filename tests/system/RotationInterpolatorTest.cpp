#include <gtest/gtest.h>

#include <cmath>

#include "system/math/animation/RotationInterpolator.h"
#include "tests/system/MathTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace RotationInterpolatorTestFile {

zovQuaternion AxisAngle(float x, float y, float z, float angle) {
  return zovQuaternion::FromAxisAngle(zovVector4(x, y, z, 0), angle);
}

TEST(RotationInterpolatorTest, ExpAndLog) {
  ExpectNear(zovQuaternion::Exp(zovVector4::Zero()), zovQuaternion::Identity(), 0.0f);
  // Length pi: the sine is below 0.0005, so the vector part is kept and w = cos(pi) = -1.
  const zovQuaternion pi = zovQuaternion::Exp(zovVector4(0, 3.14159265f, 0, 0));
  ExpectNear(pi, zovQuaternion(0, 3.14159265f, 0, -1), 1e-6f);
  // Exp of a half-angle vector is the rotation; Log gives the vector back.
  const zovQuaternion q = zovQuaternion::Exp(zovVector4(0.18f, 0.24f, 0.4f, 0));
  ExpectNear(q, AxisAngle(0.36f, 0.48f, 0.8f, 1.0f));
  ExpectNear(zovQuaternion::Log(q), zovQuaternion(0.18f, 0.24f, 0.4f, 0));
  // |w| >= 1: the vector part unchanged, w = 0.
  ExpectNear(zovQuaternion::Log(zovQuaternion::Identity()), zovQuaternion(0, 0, 0, 0), 0.0f);
  ExpectNear(zovQuaternion::Log(zovQuaternion(0.1f, 0.2f, 0.3f, -1.5f)),
             zovQuaternion(0.1f, 0.2f, 0.3f, 0), 0.0f);
}

TEST(RotationInterpolatorTest, SlerpNoFlip) {
  const zovQuaternion q = AxisAngle(0.6f, 0, 0.8f, 1.2f);
  for (float t : {0.0f, 0.3f, 1.0f}) ExpectNear(zovQuaternion::SlerpNoFlip(q, q, t), q);
  // Opposite ends take the path through the perpendicular quaternion.
  const zovQuaternion neg(-q.x, -q.y, -q.z, -q.w);
  const zovQuaternion p(-q.y, q.x, -q.w, q.z);
  const float s = std::sin(0.785398163f);
  ExpectNear(zovQuaternion::SlerpNoFlip(q, neg, 0.5f),
             zovQuaternion((q.x + p.x) * s, (q.y + p.y) * s, (q.z + p.z) * s, (q.w + p.w) * s));
  // No hemisphere change: with d < 0 the longer arc is kept (the midpoint differs from the
  // shortest-arc slerp's as a rotation).
  const zovQuaternion from = zovQuaternion::Identity();
  const zovQuaternion to = AxisAngle(0, 0, 1, 4.0f);  // w < 0
  const zovQuaternion noFlip = zovQuaternion::SlerpNoFlip(from, to, 0.5f);
  ExpectNear(noFlip, AxisAngle(0, 0, 1, 2.0f), 1e-5f);
  const zovQuaternion shortest = zovQuaternion::Slerp(from, to, 0.5f);
  ExpectNear(shortest, AxisAngle(0, 0, -1, (2.0f * 3.14159265f - 4.0f) / 2), 1e-5f);
}

TEST(RotationInterpolatorTest, SquadPassesThroughItsKeys) {
  const zovQuaternion before = AxisAngle(0, 1, 0, -0.4f);
  const zovQuaternion start = AxisAngle(0, 1, 0, 0.1f);
  const zovQuaternion end = AxisAngle(0.3f, 1, 0, 0.9f);
  const zovQuaternion after = AxisAngle(0.6f, 1, 0, 1.3f);
  const SquadControlBlock block = zovQuaternion::SquadControlPoints(before, start, end, after);
  ExpectNear(zovQuaternion::Squad(block, 0.0f), start);
  ExpectNear(zovQuaternion::Squad(block, 1.0f), end);
  // Points along one axis at even steps: the inner points equal the keys, squad is slerp.
  const zovQuaternion a = AxisAngle(0, 0, 1, 0.2f), b = AxisAngle(0, 0, 1, 0.6f);
  ExpectNear(zovQuaternion::SquadInner(AxisAngle(0, 0, 1, -0.2f), a, b), a);
  const SquadControlBlock even =
      zovQuaternion::SquadControlPoints(AxisAngle(0, 0, 1, -0.2f), a, b, AxisAngle(0, 0, 1, 1.0f));
  for (float t : {0.25f, 0.5f, 0.75f})
    ExpectNear(zovQuaternion::Squad(even, t), AxisAngle(0, 0, 1, 0.2f + 0.4f * t), 1e-5f);
}

TEST(RotationInterpolatorTest, SquadInterpolatorWithoutNeighbours) {
  const zovQuaternion start = AxisAngle(1, 0, 0, 0.3f);
  const zovQuaternion end = AxisAngle(0, 1, 0, 1.1f);
  SquadRotationInterpolator squad(&end);
  squad.Prepare(&start, nullptr, nullptr, nullptr);
  // The start and the end stand in for the missing neighbours.
  const SquadControlBlock expected = zovQuaternion::SquadControlPoints(start, start, end, end);
  ExpectNear(squad.ControlBlock().startInner, expected.startInner, 0.0f);
  ExpectNear(squad.ControlBlock().endInner, expected.endInner, 0.0f);
  zovQuaternion out;
  squad.Evaluate(0.0f, &out);
  ExpectNear(out, start);
  squad.Evaluate(1.0f, &out);
  ExpectNear(out, end);
  squad.Evaluate(0.5f, nullptr);  // writes nothing, does not fail

  // With neighbours the inner points change, the ends do not.
  const zovQuaternion before = AxisAngle(1, 0, 0, -0.5f), after = AxisAngle(0, 1, 0, 2.0f);
  squad.Prepare(&start, nullptr, &before, &after);
  ExpectNear(squad.ControlBlock().start, start, 0.0f);
  ExpectNear(squad.ControlBlock().end, end, 0.0f);
  squad.Evaluate(1.0f, &out);
  ExpectNear(out, end);
}

TEST(RotationInterpolatorTest, SlerpInterpolator) {
  const zovQuaternion start = AxisAngle(0, 0, 1, 0.2f);
  const zovQuaternion end = AxisAngle(0, 0, 1, 1.0f);
  SlerpRotationInterpolator slerp(&end);
  ExpectNear(slerp.EndOrientation(), end, 0.0f);
  slerp.Prepare(&start, nullptr, &start, &end);
  zovQuaternion out(9, 9, 9, 9);
  slerp.Evaluate(0.5f, &out);
  ExpectNear(out, zovQuaternion::Slerp(start, end, 0.5f), 0.0f);
  slerp.Evaluate(0.5f, nullptr);

  // The embedded mapping is the identity.
  ParameterMapping* mapping = slerp.Mapping();
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(mapping->Span(2.0f, 5.0f), 3.0f);
  EXPECT_EQ(mapping->Scale(), 1.0f);
  EXPECT_EQ(mapping->Map(0.25f), 0.25f);
  EXPECT_EQ(mapping->Unmap(0.75f), 0.75f);
  mapping->Notify(1, 2, 3, 4, 5);
}

TEST(RotationInterpolatorTest, ListLinksUnlinkOnDestruction) {
  const zovQuaternion end = zovQuaternion::Identity();
  RotationInterpolator* head = nullptr;
  SlerpRotationInterpolator a(&end);
  EXPECT_FALSE(a.IsLinked());
  a.LinkAt(&head);
  {
    SquadRotationInterpolator b(&end);
    b.LinkAt(&head);
    SlerpRotationInterpolator c(&end);
    c.LinkAt(&head);
    EXPECT_EQ(head, &c);
    EXPECT_EQ(c.Next(), &b);
    EXPECT_EQ(b.Next(), &a);
    b.Unlink();  // from the middle
    EXPECT_EQ(c.Next(), &a);
    EXPECT_FALSE(b.IsLinked());
    b.LinkAt(&head);
    EXPECT_EQ(head, &b);
  }  // c and b destroyed: each takes itself out of the list
  EXPECT_EQ(head, &a);
  EXPECT_EQ(a.Next(), nullptr);
  a.Unlink();
  EXPECT_EQ(head, nullptr);
}

}  // namespace RotationInterpolatorTestFile
