#include "system/math/ConvexHull2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace ConvexHull2DTestFile {

// Builds the hull of the given points; the input pointer array is kept by the caller's vector.
bool BuildFrom(ConvexHull2D& hull, const std::vector<zovVector2>& pts) {
  EngineArray<const zovVector2*> input;
  for (const zovVector2& p : pts) input.PushBack(&p);
  return hull.Build(input);
}

std::vector<zovVector2> Vertices(const ConvexHull2D& hull) {
  return std::vector<zovVector2>(hull.points.begin(), hull.points.end());
}

bool Same(const zovVector2& a, const zovVector2& b) { return a.x == b.x && a.y == b.y; }

void ExpectVertices(const ConvexHull2D& hull, const std::vector<zovVector2>& expected) {
  ASSERT_EQ(hull.VertexCount(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(Same(hull.Vertex(static_cast<uint32_t>(i)), expected[i]))
        << i << ": " << hull.Vertex(static_cast<uint32_t>(i)).x << "," << hull.Vertex(static_cast<uint32_t>(i)).y;
}

ConvexHull2D UnitSquare() {
  ConvexHull2D hull;
  std::vector<zovVector2> pts = {{1, 1}, {0, 0}, {1, 0}, {0, 1}};
  EXPECT_TRUE(BuildFrom(hull, pts));
  return hull;
}

TEST(ConvexHull2DTest, BuildShapes) {
  const std::vector<zovVector2> square = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  struct Case {
    std::vector<zovVector2> input;
    std::vector<zovVector2> hull;
  } cases[] = {
      {{}, {}},
      {{{3, 4}}, {{3, 4}}},
      {{{1, 1}, {0.5f, 0.5f}, {0, 0}, {1, 0}, {0.5f, 0}, {0, 1}}, square},  // interior and edge points dropped
      {{{2, 2}, {0, 0}, {1, 1}}, {{0, 0}, {2, 2}}},                            // collinear: the outer two
      {{{0, 3}, {0, 1}, {0, 2}}, {{0, 1}, {0, 3}}},                            // collinear on a vertical line
      {{{1, 1}, {1.0005f, 0.9995f}}, {{1, 1}}},                                // within 0.001: one vertex
      {{{1, 1}, {1.002f, 1}}, {{1, 1}, {1.002f, 1}}},
      {{{5, 5}, {5, 5}, {5, 5}}, {{5, 5}}},                                    // all the same point
      {{{0, 0}, {2, 0}, {1, 1}, {0, 0}, {2, 0}}, {{0, 0}, {1, 1}, {2, 0}}},    // repeated points appear once
  };
  for (const Case& c : cases) {
    ConvexHull2D hull;
    ASSERT_TRUE(BuildFrom(hull, c.input));
    ExpectVertices(hull, c.hull);
  }

  // The square in every input order gives the same clockwise hull from (0,0); small hulls stay inline.
  std::vector<zovVector2> order = square;
  std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  do {
    ConvexHull2D hull;
    ASSERT_TRUE(BuildFrom(hull, order));
    ExpectVertices(hull, square);
  } while (std::next_permutation(order.begin(), order.end(),
                                 [](auto& a, auto& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }));
  ConvexHull2D two;
  BuildFrom(two, {{0, 0}, {3, 3}});
  EXPECT_TRUE(two.points.UsesInline());

  // Rebuilding replaces the previous hull.
  ConvexHull2D hull = UnitSquare();
  BuildFrom(hull, {{7, 7}});
  ExpectVertices(hull, {{7, 7}});
}

TEST(ConvexHull2DTest, RandomCloudsGiveStrictlyConvexClockwiseHullsHoldingEveryPoint) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coord(-20, 20);  // a coarse grid: many collinear and repeated points
  for (int round = 0; round < 200; ++round) {
    std::vector<zovVector2> pts(3 + rng() % 40);
    for (auto& p : pts) p = {float(coord(rng)), float(coord(rng))};
    ConvexHull2D hull;
    ASSERT_TRUE(BuildFrom(hull, pts));
    const std::vector<zovVector2> v = Vertices(hull);
    const size_t n = v.size();
    if (n < 3) continue;
    auto lowest = *std::min_element(pts.begin(), pts.end(),
                                    [](auto& a, auto& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    EXPECT_TRUE(Same(v[0], lowest));
    for (size_t i = 0; i < n; ++i) {
      const zovVector2 &a = v[i], &b = v[(i + 1) % n], &c = v[(i + 2) % n];
      EXPECT_LT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0f);  // strictly clockwise
    }
    for (const zovVector2& p : pts)
      for (size_t i = 0; i < n; ++i)
        EXPECT_LE(ConvexHull2D::SideOfEdge(v[i], v[(i + 1) % n], p) == 1 ? 1 : 0, 0)
            << "point " << p.x << "," << p.y << " outside edge " << i;
    for (const zovVector2& q : v)
      EXPECT_TRUE(std::any_of(pts.begin(), pts.end(), [&](auto& p) { return Same(p, q); }));
  }
}

TEST(ConvexHull2DTest, ClassifyAndSide) {
  const zovVector2 a{0, 0}, b{2, 0};
  struct Case {
    zovVector2 p;
    int cls, side;
  } cases[] = {
      {{-1, 1}, 0, 1},  {{3, -1}, 1, -1}, {{1, 1}, 2, 1},   // left of the edge lies outside a clockwise hull
      {{1, -1}, 3, -1}, {{1, 0}, 3, -1},                     // on the edge: inside, side -1
      {{0, 5}, 2, 1},   {{2, -5}, 3, -1},                    // at the ends' perpendiculars
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvexHull2D::ClassifyAgainstEdge(c.p, a, b), c.cls) << c.p.x << "," << c.p.y;
    EXPECT_EQ(ConvexHull2D::SideOfEdge(a, b, c.p), c.side) << c.p.x << "," << c.p.y;
  }
  zovVector2 p{1, 2}, q{1, 3}, r{0, 9};
  EXPECT_TRUE(ConvexHull2D::ComparePoints(&p, &q));
  EXPECT_FALSE(ConvexHull2D::ComparePoints(&q, &p));
  EXPECT_TRUE(ConvexHull2D::ComparePoints(&r, &p));
  EXPECT_FALSE(ConvexHull2D::ComparePoints(&p, &p));
}

TEST(ConvexHull2DTest, ClosestFeature) {
  const ConvexHull2D hull = UnitSquare();
  const zovVector2* v = hull.points.Data();  // (0,0) (0,1) (1,1) (1,0)
  struct Case {
    zovVector2 p;
    bool found;
    uint8_t isVertex;
    int first, second;  // vertex indices, -1 for null
  } cases[] = {
      {{-1, 2}, true, 1, 1, -1},
      {{0.5f, 2}, true, 0, 2, 1},     // edge (0,1) -> (1,1): end first
      {{0.5f, -1}, true, 0, 0, 3},    // the closing edge (1,0) -> (0,0)
      {{-1, -1}, true, 1, 0, -1},     // the first vertex, through the closing edge
      {{2, 0.5f}, true, 0, 3, 2},
      {{2, -3}, true, 1, 3, -1},
      {{0.5f, 0.5f}, false, 0, -1, -1},
      {{0.5f, 0}, false, 0, -1, -1},  // on the boundary
      {{1, 1}, false, 0, -1, -1},     // on a vertex
  };
  for (const Case& c : cases) {
    uint8_t isVertex = 9;
    const zovVector2 *first = &c.p, *second = &c.p;
    EXPECT_EQ(hull.FindClosestFeature(c.p, &isVertex, &first, &second), c.found) << c.p.x << "," << c.p.y;
    EXPECT_EQ(isVertex, c.isVertex);
    EXPECT_EQ(first, c.first < 0 ? nullptr : v + c.first) << c.p.x << "," << c.p.y;
    EXPECT_EQ(second, c.second < 0 ? nullptr : v + c.second) << c.p.x << "," << c.p.y;
  }

  // Hulls of one and two vertices always answer.
  ConvexHull2D one, seg, none;
  BuildFrom(one, {{2, 2}});
  BuildFrom(seg, {{0, 0}, {4, 0}});  // P0 = (0,0), P1 = (4,0)
  const zovVector2* s = seg.points.Data();
  struct Small {
    const ConvexHull2D* hull;
    zovVector2 p;
    uint8_t isVertex;
    const zovVector2 *first, *second;
  } small[] = {
      {&one, {2, 2}, 1, one.points.Data(), nullptr},
      {&seg, {5, 1}, 1, s + 1, nullptr},  // before P1 along the edge from P1 to P0
      {&seg, {-1, 1}, 1, s + 0, nullptr},
      {&seg, {2, -1}, 0, s + 0, s + 1},  // outside the edge P1 -> P0
      {&seg, {2, 1}, 0, s + 1, s + 0},
  };
  for (const Small& c : small) {
    uint8_t isVertex = 9;
    const zovVector2 *first, *second;
    EXPECT_TRUE(c.hull->FindClosestFeature(c.p, &isVertex, &first, &second));
    EXPECT_EQ(isVertex, c.isVertex);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
  uint8_t isVertex;
  const zovVector2 *first, *second;
  EXPECT_FALSE(none.FindClosestFeature({0, 0}, &isVertex, &first, &second));
  EXPECT_EQ(first, nullptr);
}

TEST(ConvexHull2DTest, Tangents) {
  const ConvexHull2D hull = UnitSquare();
  const zovVector2* v = hull.points.Data();  // (0,0) (0,1) (1,1) (1,0)
  struct Case {
    zovVector2 p;
    bool found;
    int first, second;
  } cases[] = {
      {{0.5f, 2}, true, 2, 1},
      {{0.5f, -2}, true, 0, 3},
      {{-2, 0.5f}, true, 1, 0},
      {{3, 3}, true, 3, 1},   // sees two faces: the far corners are the tangents
      {{-1, -1}, true, 1, 3},
      {{0.5f, 0.5f}, false, -1, -1},
  };
  for (const Case& c : cases) {
    const zovVector2 *first = &c.p, *second = &c.p;
    EXPECT_EQ(hull.FindTangents(c.p, &first, &second), c.found) << c.p.x << "," << c.p.y;
    EXPECT_EQ(first, c.first < 0 ? nullptr : v + c.first) << c.p.x << "," << c.p.y;
    EXPECT_EQ(second, c.second < 0 ? nullptr : v + c.second) << c.p.x << "," << c.p.y;
  }

  ConvexHull2D one, seg;
  BuildFrom(one, {{2, 2}});
  BuildFrom(seg, {{0, 0}, {4, 0}});
  const zovVector2 *first, *second;
  EXPECT_TRUE(one.FindTangents({9, 9}, &first, &second));
  EXPECT_EQ(first, one.points.Data());
  EXPECT_EQ(second, one.points.Data());
  EXPECT_TRUE(seg.FindTangents({2, 1}, &first, &second));  // left of P0 -> P1
  EXPECT_EQ(first, seg.points.Data() + 1);
  EXPECT_EQ(second, seg.points.Data());
  EXPECT_TRUE(seg.FindTangents({2, -1}, &first, &second));
  EXPECT_EQ(first, seg.points.Data());
  EXPECT_EQ(second, seg.points.Data() + 1);
}

}  // namespace ConvexHull2DTestFile
