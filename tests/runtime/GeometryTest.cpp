#include "runtime/tolm/math/Geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace GeometryTestFile {

using namespace Tolm;

constexpr float kPi = 3.14159265358979f;

Float3 Sub(const Float3& a, const Float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Float3& a, const Float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Float3 Cross(const Float3& a, const Float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Float4 AxisAngle(Float3 axis, float angle) {
  float s = std::sin(angle / 2) / std::sqrt(Dot(axis, axis));
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

void ExpectNear3(const Float3& expected, const Float3& actual, float tolerance = 1e-5f) {
  EXPECT_NEAR(expected.x, actual.x, tolerance);
  EXPECT_NEAR(expected.y, actual.y, tolerance);
  EXPECT_NEAR(expected.z, actual.z, tolerance);
}

OrientedBox RotatedBox(Float3 centre, Float3 extents, const Float4& rotation) {
  return OrientedBox{centre,
                     {RotatePoint(rotation, {1, 0, 0}), RotatePoint(rotation, {0, 1, 0}), RotatePoint(rotation, {0, 0, 1})},
                     extents};
}

OrientedBox UnitCube() { return OrientedBox::FromMinMax({-1, -1, -1}, {1, 1, 1}); }

// Interval of a box's projection onto an axis, straight from its corners.
void Project(const Float3* corners, int count, const Float3& axis, double* lo, double* hi) {
  *lo = 1e30;
  *hi = -1e30;
  for (int i = 0; i < count; ++i) {
    double p = double(corners[i].x) * axis.x + double(corners[i].y) * axis.y + double(corners[i].z) * axis.z;
    *lo = std::min(*lo, p);
    *hi = std::max(*hi, p);
  }
}

// Reference separating-axis test in world space over the candidate axes; returns the gap of the most
// separating axis (positive: separated), so that callers can skip cases too close to call.
double ReferenceGap(const Float3* a, int countA, const Float3* b, int countB, const Float3* axes, int axisCount) {
  double best = -1e30;
  for (int k = 0; k < axisCount; ++k) {
    double len = std::sqrt(double(Dot(axes[k], axes[k])));
    if (len < 1e-3) continue;
    double loA, hiA, loB, hiB;
    Project(a, countA, axes[k], &loA, &hiA);
    Project(b, countB, axes[k], &loB, &hiB);
    best = std::max(best, std::max(loB - hiA, loA - hiB) / len);
  }
  return best;
}

TEST(GeometryTest, PlaneConstructionAndNormalize) {
  Plane p = Plane::FromNormalAndPoint({0, 0, 1}, {5, 6, 2});
  EXPECT_EQ(p.d, -2.0f);
  EXPECT_EQ(p.Distance({1, 1, 5}), 3.0f);

  Plane q;
  ASSERT_TRUE(Plane::FromPoints({0, 0, 1}, {1, 0, 1}, {0, 1, 1}, &q));
  EXPECT_EQ(q, Plane::FromComponents(0, 0, 1, -1));
  // The winding decides the side.
  ASSERT_TRUE(Plane::FromPoints({0, 0, 1}, {0, 1, 1}, {1, 0, 1}, &q));
  EXPECT_EQ(q, Plane::FromComponents(0, 0, -1, 1));

  Plane scaled = Plane::FromComponents(0, 3, 4, 10);
  ASSERT_TRUE(scaled.Normalize());
  EXPECT_EQ(scaled, Plane::FromComponents(0, 0.6f, 0.8f, 2));
  EXPECT_NEAR(scaled.Distance({0, 0, 0}), 2.0f, 1e-6f);

  scaled.MoveThrough({0, 0, 5});
  EXPECT_NEAR(scaled.Distance({0, 0, 5}), 0.0f, 1e-6f);

  // A normal too short to normalize: left unchanged, and the normalized copy is all zeros.
  Plane flat = Plane::FromComponents(0.0001f, 0, 0, 7);
  EXPECT_FALSE(flat.Normalize());
  EXPECT_EQ(flat.normal.x, 0.0001f);
  EXPECT_EQ(flat.d, 7.0f);
  Plane zero = Plane::FromComponents(0, 0, 0, 3).Normalized();
  EXPECT_TRUE(zero.normal.x == 0 && zero.normal.y == 0 && zero.normal.z == 0 && zero.d == 0);
  EXPECT_EQ(Plane::FromComponents(0, 0, 2, 4).Normalized(), Plane::FromComponents(0, 0, 1, 2));
}

TEST(GeometryTest, PlaneFromPointsWithoutSpanIsAnError) {
  const Float3 cases[][3] = {
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},     // collinear
      {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}},     // two coincide
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},     // all coincide
      {{0, 0, 0}, {-1, 0, 0}, {3, 0, 0}},    // collinear, outer point first
  };
  for (const auto& c : cases) {
    Plane out = Plane::FromComponents(9, 9, 9, 9);
    SetLastError(Ok);
    EXPECT_FALSE(Plane::FromPoints(c[0], c[1], c[2], &out));
    EXPECT_EQ(GetLastError(), BadParameter);
    EXPECT_EQ(out, Plane::FromComponents(9, 9, 9, 9));  // untouched, never NaN
  }
}

TEST(GeometryTest, PlaneEquality) {
  Plane base = Plane::FromComponents(0, 1, 0, 2);
  struct Case {
    Plane other;
    bool equal;
  } cases[] = {
      {Plane::FromComponents(0.0009f, 1, 0, 2), true},
      {Plane::FromComponents(0.002f, 1, 0, 2), false},
      {Plane::FromComponents(0, 1, 0, 2.0009f), true},
      {Plane::FromComponents(0, 1, 0, 2.002f), false},
      {Plane::FromComponents(0, -1, 0, -2), false},  // the same set of points, facing the other way
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base == c.other, c.equal);
    EXPECT_EQ(base != c.other, !c.equal);
  }
}

TEST(GeometryTest, ProjectOntoPlaneLandsOnThePlaneForAnyNormalLength) {
  const Float3 normals[] = {{0, 0, 1}, {0, 0, 2}, {1, 2, 2}, {0.1f, 0, 0}};
  const Float3 p{3, -4, 5};
  for (const Float3& n : normals) {
    Float3 projected = ProjectOntoPlane(p, n);
    EXPECT_NEAR(Dot(projected, n), 0.0f, 1e-5f);
    // Only the component along the normal changes.
    Float3 moved = Sub(p, projected);
    Float3 c = Cross(moved, n);
    EXPECT_NEAR(Dot(c, c), 0.0f, 1e-6f);
  }
  ExpectNear3(p, ProjectOntoPlane(p, {0, 0, 0}));
}

TEST(GeometryTest, BoxConstruction) {
  OrientedBox box = OrientedBox::FromMinMax({1, 2, 3}, {3, 6, 11});
  ExpectNear3({2, 4, 7}, box.centre);
  ExpectNear3({1, 2, 4}, box.extents);
  ExpectNear3({1, 0, 0}, box.axes[0]);

  OrientedBox made;
  ASSERT_TRUE(OrientedBox::FromAxes({2, 0, 0}, {0, 0, 5}, {0, -3, 0}, {1, 1, 1}, {1, 2, 3}, &made));
  ExpectNear3({1, 0, 0}, made.axes[0]);
  ExpectNear3({0, 0, 1}, made.axes[1]);
  ExpectNear3({0, -1, 0}, made.axes[2]);

  SetLastError(Ok);
  EXPECT_FALSE(OrientedBox::FromAxes({1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}, &made));
  EXPECT_EQ(GetLastError(), BadParameter);
}

TEST(GeometryTest, RigidTransforms) {
  Float4 quarterZ = AxisAngle({0, 0, 1}, kPi / 2);
  ExpectNear3({-2, 1, 3}, RotatePoint(quarterZ, {1, 2, 3}));
  ExpectNear3({8, 1, 3}, TransformPoint(quarterZ, {10, 0, 0}, {1, 2, 3}));

  Segment s = TransformSegment(quarterZ, {0, 0, 1}, Segment::Make({1, 0, 0}, {0, 1, 0}));
  ExpectNear3({0, 1, 1}, s.start);
  ExpectNear3({-1, 0, 1}, s.end);
  s = TranslateSegment(s, {1, 1, 1});
  ExpectNear3({1, 2, 2}, s.start);

  OrientedBox box = TranslateBox(OrientedBox::FromMinMax({0, 0, 0}, {2, 4, 6}), {1, 0, 0});
  ExpectNear3({2, 2, 3}, box.centre);
  Float3 corners[8];
  GetBoxCorners(box, corners);
  ExpectNear3({1, 0, 0}, corners[0]);
  ExpectNear3({3, 0, 0}, corners[1]);
  ExpectNear3({1, 4, 0}, corners[2]);
  ExpectNear3({3, 4, 6}, corners[7]);
  TransformBoxCorners(box, quarterZ, {0, 0, 0}, corners);
  ExpectNear3({0, 1, 0}, corners[0]);
  ExpectNear3({-4, 3, 6}, corners[7]);
}

TEST(GeometryTest, SegmentCrossesPlane) {
  const Plane ground = Plane::FromComponents(0, 0, 1, 0);
  struct Case {
    Float3 start, end;
    bool crosses;
    Float3 point;
  } cases[] = {
      {{0, 0, 1}, {0, 0, -1}, true, {0, 0, 0}},
      {{2, 0, 1}, {2, 0, 0}, true, {2, 0, 0}},    // ends on the plane: t = 1, the end itself
      {{2, 0, 0}, {2, 0, 3}, true, {2, 0, 0}},    // starts on it: t = 0
      {{0, 0, 0}, {5, 5, 0}, false, {}},          // lies in the plane
      {{0, 0, 1}, {5, 5, 1}, false, {}},          // parallel above
      {{0, 0, 3}, {0, 0, 1}, false, {}},          // the line crosses beyond the end
      {{0, 0, -3}, {1, 0, -1}, false, {}},        // below, heading up but not reaching
  };
  for (const Case& c : cases) {
    Float3 out{99, 99, 99};
    EXPECT_EQ(SegmentCrossesPlane(Segment::Make(c.start, c.end), ground, &out), c.crosses);
    if (c.crosses) ExpectNear3(c.point, out);
  }
}

TEST(GeometryTest, BoxAndPlane) {
  const OrientedBox cube = UnitCube();
  const OrientedBox tilted = RotatedBox({0, 0, 0}, {1, 1, 1}, AxisAngle({0, 1, 0}, kPi / 4));
  struct Case {
    const OrientedBox* box;
    Plane plane;
    bool meets;
  } cases[] = {
      {&cube, Plane::FromComponents(0, 0, 1, -1), true},           // touches the top face
      {&cube, Plane::FromComponents(0, 0, 1, 1), true},            // touches the bottom face
      {&cube, Plane::FromComponents(0, 0, 1, -1.01f), false},
      {&cube, Plane::FromComponents(0, 0, -1, -0.5f), true},       // cuts it
      {&tilted, Plane::FromComponents(1, 0, 0, -1.4f), true},      // corner reaches out to sqrt(2)
      {&tilted, Plane::FromComponents(1, 0, 0, -1.42f), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoxMeetsPlane(*c.box, c.plane), c.meets);
    EXPECT_EQ(BoxMeetsPlane(c.plane, *c.box), c.meets);
  }
}

TEST(GeometryTest, PointInBox) {
  // A quarter turn about z, with exact axes so that the faces lie exactly where the cases put them.
  const OrientedBox tilted{{5, 0, 0}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {2, 1, 1}};
  struct Case {
    Float3 point;
    bool inside;
  } cases[] = {
      {{5, 0, 0}, true},
      {{5, 2, 1}, true},        // a corner: on the faces counts as inside
      {{6, 0, 0}, true},        // on a face
      {{6.01f, 0, 0}, false},   // the short extent lies along x after the turn
      {{5, 2.01f, 0}, false},
      {{5, 0, -1.01f}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PointInBox(tilted, c.point), c.inside);
}

TEST(GeometryTest, PointOnAndProjectedOntoSegment) {
  const Segment s = Segment::Make({1, 1, 0}, {5, 1, 0});
  struct Case {
    Float3 point;
    bool on;
    bool projects;
    Float3 projection;
  } cases[] = {
      {{1, 1, 0}, true, true, {1, 1, 0}},
      {{5, 1, 0}, true, true, {5, 1, 0}},
      {{3, 1, 0}, true, true, {3, 1, 0}},
      {{3, 1.0001f, 0}, true, true, {3, 1, 0}},   // within the tolerance
      {{3, 2, 0}, false, true, {3, 1, 0}},
      {{6, 1, 0}, false, false, {}},              // beyond the end
      {{0, 1, 0}, false, false, {}},              // before the start
      {{5.0003f, 1, 0}, true, false, {}},         // the end within the tolerance
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointOnSegment(s, c.point), c.on) << c.point.x << "," << c.point.y;
    Float3 out{99, 99, 99};
    EXPECT_EQ(ProjectPointOnSegment(s, c.point, &out), c.projects) << c.point.x;
    if (c.projects) ExpectNear3(c.projection, out);
  }
  // A segment without length is a point: no direction, no NaN.
  const Segment dot = Segment::Make({2, 2, 2}, {2, 2, 2});
  EXPECT_TRUE(PointOnSegment(dot, {2, 2, 2}));
  EXPECT_FALSE(PointOnSegment(dot, {2, 3, 2}));
  Float3 out;
  EXPECT_TRUE(ProjectPointOnSegment(dot, {7, 7, 7}, &out));
  ExpectNear3({2, 2, 2}, out);
}

TEST(GeometryTest, SegmentsIntersect) {
  struct Case {
    Segment a, b;
    bool meets;
    Float3 point;
  } cases[] = {
      {Segment::Make({0, 0, 0}, {2, 0, 0}), Segment::Make({1, -1, 0}, {1, 1, 0}), true, {1, 0, 0}},
      {Segment::Make({0, 0, 0}, {2, 2, 2}), Segment::Make({2, 0, 0}, {0, 2, 2}), true, {1, 1, 1}},
      {Segment::Make({0, 0, 0}, {2, 0, 0}), Segment::Make({2, 0, 0}, {2, 3, 0}), true, {2, 0, 0}},  // touch
      {Segment::Make({0, 0, 0}, {2, 0, 0}), Segment::Make({3, -1, 0}, {3, 1, 0}), false, {3, 0, 0}}, // lines only
      {Segment::Make({0, 0, 0}, {2, 0, 0}), Segment::Make({1, -1, 1}, {1, 1, 1}), false, {1, 0, 0}}, // skew
  };
  for (const Case& c : cases) {
    Float3 out{99, 99, 99};
    EXPECT_EQ(SegmentsIntersect(c.a, c.b, &out), c.meets);
    ExpectNear3(c.point, out);
  }
  // Parallel segments, even overlapping ones, are reported as not meeting and leave the point alone.
  Float3 out{99, 99, 99};
  EXPECT_FALSE(SegmentsIntersect(Segment::Make({0, 0, 0}, {2, 0, 0}), Segment::Make({1, 0, 0}, {3, 0, 0}), &out));
  ExpectNear3({99, 99, 99}, out);

  EXPECT_FALSE(VectorsNotParallel({1, 2, 3}, {2, 4, 6}));
  EXPECT_FALSE(VectorsNotParallel({1, 2, 3}, {0, 0, 0}));
  EXPECT_TRUE(VectorsNotParallel({1, 2, 3}, {2, 4, 6.0001f}));
}

TEST(GeometryTest, SegmentAndBox) {
  const OrientedBox cube = UnitCube();
  struct Case {
    Segment s;
    bool meets;
  } cases[] = {
      {Segment::Make({-3, 0, 0}, {3, 0, 0}), true},             // through
      {Segment::Make({-0.5f, 0, 0}, {0.5f, 0, 0}), true},       // wholly inside
      {Segment::Make({1, -3, 0}, {1, 3, 0}), true},             // along a face
      {Segment::Make({2, 0, 0}, {5, 0, 0}), false},
      {Segment::Make({-1, 2.9f, 0}, {2.9f, -1, 0}), true},      // cuts the corner edge (x + y = 1.9 < 2)
      {Segment::Make({-1, 3.5f, 0}, {3.5f, -1, 0}), false},     // passes the corner: only h x a_z separates
      {Segment::Make({-1, 3.5f, 0.5f}, {3.5f, -1, 0.5f}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentMeetsBox(c.s, cube), c.meets);
    EXPECT_EQ(SegmentMeetsBox(cube, c.s), c.meets);
  }
}

TEST(GeometryTest, BoxesOverlapCases) {
  const OrientedBox cube = UnitCube();
  const Float4 none{0, 0, 0, 1};
  struct Case {
    OrientedBox b;
    bool overlap;
  } cases[] = {
      {RotatedBox({2, 0, 0}, {1, 1, 1}, none), true},                                  // shares a face
      {RotatedBox({2.01f, 0, 0}, {1, 1, 1}, none), false},
      {RotatedBox({0.2f, 0.3f, 0}, {0.1f, 0.1f, 0.1f}, none), true},                   // inside
      {RotatedBox({2.3f, 0, 0}, {1, 1, 1}, AxisAngle({0, 0, 1}, kPi / 4)), true},      // corner into a face
      {RotatedBox({2.5f, 0, 0}, {1, 1, 1}, AxisAngle({0, 0, 1}, kPi / 4)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoxesOverlap(cube, c.b), c.overlap);
    EXPECT_EQ(BoxesOverlap(c.b, cube), c.overlap);
  }
}

TEST(GeometryTest, BoxesWithNearlyParallelEdgesStillOverlap) {
  // B's first axis leans off A's x by one rounding step and its axes are not quite orthogonal, as
  // rotated data often is. The edge-edge axis a_x x b_x then is almost zero and the rotation terms
  // lose B's extent along it; the boxes plainly overlap (the y gap of 1.5 is below 1 + 1).
  const OrientedBox a = UnitCube();
  const OrientedBox b{{0, 1.5f, 0}, {{1, 0, 6e-8f}, {0, 1, 0}, {0, 0, 1}}, {1, 1, 1}};
  EXPECT_TRUE(BoxesOverlap(a, b));
  EXPECT_TRUE(BoxesOverlap(b, a));
}

TEST(GeometryTest, SeparatingAxisTestsAgreeWithAReference) {
  // Random boxes and segments against a world-space reference over the same candidate axes; cases
  // within a small margin of touching are skipped.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> pos(-3, 3), ext(0.1f, 1.5f), ang(-kPi, kPi), dir(-1, 1);
  auto randomBox = [&] {
    Float3 axis{dir(rng), dir(rng), dir(rng)};
    if (Dot(axis, axis) < 0.01f) axis = {0, 0, 1};
    return RotatedBox({pos(rng), pos(rng), pos(rng)}, {ext(rng), ext(rng), ext(rng)}, AxisAngle(axis, ang(rng)));
  };
  int checkedBoxes = 0, separatedOnlyByEdges = 0, checkedSegments = 0;
  for (int n = 0; n < 4000; ++n) {
    OrientedBox a = randomBox(), b = randomBox();
    Float3 ca[8], cb[8];
    GetBoxCorners(a, ca);
    GetBoxCorners(b, cb);
    Float3 axes[15];
    for (int i = 0; i < 3; ++i) {
      axes[i] = a.axes[i];
      axes[3 + i] = b.axes[i];
      for (int j = 0; j < 3; ++j) axes[6 + 3 * i + j] = Cross(a.axes[i], b.axes[j]);
    }
    double gap = ReferenceGap(ca, 8, cb, 8, axes, 15);
    if (std::fabs(gap) > 1e-3) {
      ++checkedBoxes;
      EXPECT_EQ(BoxesOverlap(a, b), gap < 0) << n;
      if (gap > 0 && ReferenceGap(ca, 8, cb, 8, axes, 6) < 0) ++separatedOnlyByEdges;
    }

    Segment s = Segment::Make({pos(rng), pos(rng), pos(rng)}, {pos(rng), pos(rng), pos(rng)});
    Float3 ends[2] = {s.start, s.end};
    Float3 h = Sub(s.end, s.start);
    Float3 segAxes[6] = {a.axes[0], a.axes[1], a.axes[2], Cross(h, a.axes[0]), Cross(h, a.axes[1]),
                         Cross(h, a.axes[2])};
    gap = ReferenceGap(ca, 8, ends, 2, segAxes, 6);
    if (std::fabs(gap) > 1e-3) {
      ++checkedSegments;
      EXPECT_EQ(SegmentMeetsBox(s, a), gap < 0) << n;
    }
  }
  EXPECT_GT(checkedBoxes, 3000);
  EXPECT_GT(separatedOnlyByEdges, 20);  // the edge-edge axes were exercised
  EXPECT_GT(checkedSegments, 3000);
}

TEST(GeometryTest, SegmentAndSphere) {
  const Sphere sphere{{0, 0, 0}, 2};
  struct Case {
    Segment s;
    bool meets;
    float distance;  // checked when the segment reaches the surface
  } cases[] = {
      {Segment::Make({-5, 0, 0}, {5, 0, 0}), true, 3},        // entry
      {Segment::Make({0, 0, 0}, {5, 0, 0}), true, 2},         // from inside: the exit
      {Segment::Make({1, 0, 0}, {-5, 0, 0}), true, 3},        // from inside, heading back out
      {Segment::Make({-5, 0, 0}, {-4, 0, 0}), false, 3},      // stops short of the entry
      {Segment::Make({0, 0, 0}, {1, 0, 0}), false, 2},        // stays inside: the exit lies beyond
      {Segment::Make({-5, 2, 0}, {5, 2, 0}), true, 5},        // grazes
  };
  for (const Case& c : cases) {
    float d = -1;
    EXPECT_EQ(SegmentMeetsSphere(c.s, sphere, &d), c.meets);
    EXPECT_NEAR(d, c.distance, 1e-4f);
  }
  struct Miss {
    Segment s;
  } misses[] = {
      {Segment::Make({5, 0, 0}, {10, 0, 0})},   // sphere behind an outside start
      {Segment::Make({-5, 2.1f, 0}, {5, 2.1f, 0})},  // passes too far
      {Segment::Make({1, 0, 0}, {1, 0, 0})},    // no direction
  };
  for (const Miss& m : misses) {
    float d = -1;
    EXPECT_FALSE(SegmentMeetsSphere(m.s, sphere, &d));
    EXPECT_EQ(d, -1.0f);
  }
}

TEST(GeometryTest, SpheresAndBoxes) {
  const OrientedBox tilted = RotatedBox({0, 0, 0}, {1, 1, 1}, AxisAngle({0, 0, 1}, kPi / 4));
  struct Case {
    Sphere s;
    bool meets;
  } cases[] = {
      {{{0, 0, 0}, 0.1f}, true},
      {{{0, 0, 2}, 1}, true},                         // touches the top face
      {{{0, 0, 2.01f}, 1}, false},
      {{{1.4142f + 0.5f, 0, 0}, 0.5f}, true},         // touches the corner along x
      {{{1.4142f + 0.51f, 0, 0}, 0.5f}, false},
      {{{std::sqrt(2.0f) + 1.0f, 0, 1.0f + 1.0f}, 1.415f}, true},  // beyond an edge, reached diagonally
  };
  for (const Case& c : cases) EXPECT_EQ(SphereMeetsBox(c.s, tilted), c.meets);

  EXPECT_TRUE(SphereContainsPoint({{1, 1, 1}, 1}, {1, 1, 2}));
  EXPECT_FALSE(SphereContainsPoint({{1, 1, 1}, 1}, {1, 1, 2.001f}));
  EXPECT_TRUE(SpheresOverlap({{0, 0, 0}, 1}, {{3, 0, 0}, 2}));  // touching
  EXPECT_FALSE(SpheresOverlap({{0, 0, 0}, 1}, {{3.01f, 0, 0}, 2}));
}

}  // namespace GeometryTestFile
