#include "system/math/PlaneTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

// File-local names stay unique when this file is compiled in a batch with others.
namespace PlaneTestTestFile {

using namespace PlaneTest;

const zovVector4 kMin{-1, -2, -3, 0};
const zovVector4 kMax{1, 2, 3, 0};

TEST(PlaneTestTest, CornersFollowTheNormal) {
  struct Case {
    zovVector4 normal, nearest;
  } cases[] = {
      {{1, 1, 1, 0}, {-1, -2, -3, 1}},
      {{-1, 1, -1, 0}, {1, -2, 3, 1}},
      {{0, -0.0f, 0, 0}, {-1, -2, -3, 1}},  // zero components (either sign) take the minimum
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(zovVector4::Equals(NearestCorner(c.normal, kMin, kMax), c.nearest));
    zovVector4 far = FarthestCorner(c.normal, kMin, kMax);
    EXPECT_TRUE(zovVector4::Equals(far, {-c.nearest.x, -c.nearest.y, -c.nearest.z, 1}));
  }
}

TEST(PlaneTestTest, BoxesAgainstPlanes) {
  // Planes z = k with the normal up: (0, 0, 1, -k) and point (0, 0, k) with normal (0, 0, 1).
  struct Case {
    float k;
    int side;
  } cases[] = {
      {-5, kInFront},
      {-3.001f, kInFront},
      {-3, kCut},    // touching the bottom face from below: also reaches in front, so it is cut
      {0, kCut},
      {3, kBehind},  // touching the top face, wholly behind otherwise
      {8, kBehind},
  };
  for (const Case& c : cases) {
    const zovVector4 plane{0, 0, 1, -c.k};
    EXPECT_EQ(ClassifyBox(plane, kMin, kMax), c.side) << c.k;
    EXPECT_EQ(IsBoxInFrontOfPlane(plane, kMin, kMax), c.side == kInFront) << c.k;
    EXPECT_EQ(IsBoxInFront({0, 0, c.k, 1}, {0, 0, 1, 0}, kMin, kMax), c.side == kInFront) << c.k;
  }
  EXPECT_TRUE(IsPointInFront({0, 0, 0, 1}, {0, 1, 0, 0}, {5, 0.001f, 5, 1}));
  EXPECT_FALSE(IsPointInFront({0, 0, 0, 1}, {0, 1, 0, 0}, {5, 0, 5, 1}));
}

TEST(PlaneTestTest, ClassifyNeverCallsACutBoxInFront) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-4, 4);
  for (int i = 0; i < 2000; ++i) {
    zovVector4 plane{u(rng), u(rng), u(rng), u(rng)};
    zovVector4 a{u(rng), u(rng), u(rng), 0}, b{u(rng), u(rng), u(rng), 0};
    zovVector4 mn = zovVector4::Min(a, b), mx = zovVector4::Max(a, b);
    float lo = 1e30f, hi = -1e30f;
    for (int c = 0; c < 8; ++c) {
      zovVector4 corner{c & 1 ? mx.x : mn.x, c & 2 ? mx.y : mn.y, c & 4 ? mx.z : mn.z, 1};
      float v = zovVector4::Dot(plane, corner);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    int side = ClassifyBox(plane, mn, mx);
    int expected = lo > 0 ? kInFront : (hi > 0 ? kCut : kBehind);
    EXPECT_EQ(side, expected) << i;
  }
}

TEST(PlaneTestTest, TransformedBoxes) {
  // The box sits at x = 10 turned a quarter about z; its local x runs along world y.
  zovMatrix44 m = zovMatrix44::Identity();
  m.SetRotationZ(1.5707963267948966f);
  m.SetTranslation({10, 0, 0, 0});
  // Local box x in [-1, 1], y in [-2, 2]: in world, x in [8, 12], y in [-1, 1].
  struct Case {
    zovVector4 plane;  // world plane vector
    int side;
  } cases[] = {
      {{1, 0, 0, -7.5f}, kInFront},   // x = 7.5
      {{1, 0, 0, -8.5f}, kCut},
      {{1, 0, 0, -12.5f}, kBehind},
      {{0, 1, 0, 1.5f}, kInFront},    // y = -1.5
      {{0, 1, 0, 0.5f}, kCut},
      {{0, -1, 0, -1.5f}, kBehind},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyTransformedBox(c.plane, m, kMin, kMax), c.side);
    EXPECT_EQ(IsTransformedBoxInFrontOfPlane(c.plane, m, kMin, kMax), c.side == kInFront);
    // The same plane as a point and a normal.
    zovVector4 normal{c.plane.x, c.plane.y, c.plane.z, 0};
    zovVector4 point = zovVector4::Scale(normal, -c.plane.w);
    point.w = 1;
    EXPECT_EQ(IsTransformedBoxInFront(m, point, normal, kMin, kMax), c.side == kInFront);
  }
}

TEST(PlaneTestTest, OrientedBoxFromAabb) {
  zovVector4 centre, axes[3], half;
  OrientedBox::FromAabb(zovMatrix44::Identity(), {1, 2, 3, 0}, {3, 6, 11, 0}, centre, axes, half);
  EXPECT_TRUE(zovVector4::Equals(centre, {2, 4, 7, 0}));
  EXPECT_TRUE(zovVector4::Equals(half, {1, 2, 4, 0}));
  EXPECT_TRUE(zovVector4::Equals(axes[0], {1, 0, 0, 0}));
  EXPECT_TRUE(zovVector4::Equals(axes[1], {0, 1, 0, 0}));
  EXPECT_TRUE(zovVector4::Equals(axes[2], {0, 0, 1, 0}));

  zovMatrix44 m = zovMatrix44::Identity();
  m.row[0] = {0, 2, 0, 0};
  m.SetTranslation({5, 5, 5, 0});
  OrientedBox::FromAabb(m, {1, 0, 0, 0}, {3, 2, 2, 0}, centre, axes, half);
  EXPECT_TRUE(zovVector4::Equals(centre, {5, 10, 6, 0}));  // (2, 1, 1) -> x along 2y, plus translation
  EXPECT_TRUE(zovVector4::Equals(axes[0], {0, 2, 0, 0}));  // copied, not normalised
}

}  // namespace PlaneTestTestFile
