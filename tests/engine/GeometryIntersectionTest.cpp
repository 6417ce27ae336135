#include "engine/managed/geometry/GeometryIntersection.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine/managed/geometry/Geometry.h"

// Differential tests: each routine against Eigen, or against a plain double-precision computation
// where Eigen has none, on 10^5 seeded random cases. Cases within a small margin of a decision
// boundary (where single and double precision may rightly disagree) are skipped; the test checks
// that few are.

// File-local names stay unique when this file is compiled in a batch with others.
namespace GeometryIntersectionTestFile {

using V = zovVector4;
using Vec3 = Eigen::Vector3d;

constexpr int kCases = 100000;
constexpr double kMargin = 1e-3;

struct Rng {
  std::mt19937 engine;
  explicit Rng(uint32_t seed) : engine(seed) {}
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
  // Values exactly representable as floats, so both sides see the same input.
  double F(double lo, double hi) { return double(float(Uniform(lo, hi))); }
  Vec3 Point(double extent = 3.0) { return {F(-extent, extent), F(-extent, extent), F(-extent, extent)}; }
  void Box(Vec3& lo, Vec3& hi, double extent = 2.0) {
    const Vec3 a = Point(extent), b = Point(extent);
    lo = a.cwiseMin(b);
    hi = a.cwiseMax(b);
  }
  // A rotation and translation with float-exact elements.
  Eigen::Matrix3d Rotation() {
    Eigen::Quaterniond q(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
    q.normalize();
    Eigen::Matrix3d r = q.toRotationMatrix();
    return r.unaryExpr([](double v) { return double(float(v)); });
  }
};

V ToV(const Vec3& v) { return V::FromXYZ(float(v.x()), float(v.y()), float(v.z())); }
Vec3 ToE(const V& v) { return {v.x, v.y, v.z}; }

// Row-vector matrix: rows 0-2 the images of the axes (the rotation's columns), row 3 the translation.
zovMatrix44 ToMatrix(const Eigen::Matrix3d& r, const Vec3& t) {
  zovMatrix44 m;
  m.SetRows(V::FromXYZ(float(r(0, 0)), float(r(1, 0)), float(r(2, 0))),
            V::FromXYZ(float(r(0, 1)), float(r(1, 1)), float(r(2, 1))),
            V::FromXYZ(float(r(0, 2)), float(r(1, 2)), float(r(2, 2))),
            V(float(t.x()), float(t.y()), float(t.z()), 1.0f));
  return m;
}

// World to box frame for a rotation r (columns the box axes) and translation t.
Vec3 ToLocal(const Eigen::Matrix3d& r, const Vec3& t, const Vec3& p) { return r.transpose() * (p - t); }

// Closest points of two segments by brute force: the interior critical point and the four edges
// of the parameter square, each minimised exactly.
double SegSegSq(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2) {
  const Vec3 d1 = q1 - p1, d2 = q2 - p2;
  const auto dist = [&](double s, double t) { return (p1 + s * d1 - p2 - t * d2).squaredNorm(); };
  const auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
  double best = INFINITY;
  Eigen::Matrix2d m;
  m << d1.dot(d1), -d1.dot(d2), -d1.dot(d2), d2.dot(d2);
  const Eigen::Vector2d rhs(-d1.dot(p1 - p2), d2.dot(p1 - p2));
  if (std::fabs(m.determinant()) > 1e-12) {
    const Eigen::Vector2d st = m.fullPivLu().solve(rhs);
    if (st.x() >= 0 && st.x() <= 1 && st.y() >= 0 && st.y() <= 1) best = dist(st.x(), st.y());
  }
  for (double s : {0.0, 1.0}) {
    const double t = d2.squaredNorm() > 0 ? clamp((p1 + s * d1 - p2).dot(d2) / d2.squaredNorm()) : 0.0;
    best = std::min(best, dist(s, t));
  }
  for (double t : {0.0, 1.0}) {
    const double s = d1.squaredNorm() > 0 ? clamp((p2 + t * d2 - p1).dot(d1) / d1.squaredNorm()) : 0.0;
    best = std::min(best, dist(s, t));
  }
  return best;
}

double PointSegSq(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 d = b - a;
  const double t = d.squaredNorm() > 0 ? std::clamp((p - a).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
  return (a + t * d - p).squaredNorm();
}

// Liang-Barsky clip of p + t d, t in [t0, t1], to a box; false when nothing remains.
bool ClipToBox(const Vec3& p, const Vec3& d, const Vec3& lo, const Vec3& hi, double& t0, double& t1) {
  for (int i = 0; i < 3; ++i) {
    if (d[i] == 0) {
      if (p[i] < lo[i] || p[i] > hi[i]) return false;
      continue;
    }
    double a = (lo[i] - p[i]) / d[i], b = (hi[i] - p[i]) / d[i];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return t0 <= t1;
}

// Separating-axis overlap of two boxes given by centre, axes (columns) and half extents; touching
// counts as separated; the box half extents are grown by `grow`.
bool BoxesOverlap(const Vec3& ca, const Eigen::Matrix3d& ra, const Vec3& ea, const Vec3& cb, const Eigen::Matrix3d& rb,
                  const Vec3& eb, double grow) {
  Vec3 axes[15];
  int count = 0;
  for (int i = 0; i < 3; ++i) axes[count++] = ra.col(i), axes[count++] = rb.col(i);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const Vec3 c = ra.col(i).cross(rb.col(j));
      if (c.norm() > 1e-6) axes[count++] = c.normalized();
    }
  const Vec3 t = cb - ca;
  for (int k = 0; k < count; ++k) {
    const Vec3& axis = axes[k];
    double r = 0;
    for (int i = 0; i < 3; ++i)
      r += (ea[i] + grow) * std::fabs(ra.col(i).dot(axis)) + (eb[i] + grow) * std::fabs(rb.col(i).dot(axis));
    if (std::fabs(t.dot(axis)) >= r) return false;
  }
  return true;
}

bool TriangleBoxOverlap(const Vec3 v[3], const Vec3& lo, const Vec3& hi, double grow) {
  const Vec3 c = (lo + hi) / 2, e = (hi - lo) / 2 + Vec3::Constant(grow);
  const Vec3 p[3] = {v[0] - c, v[1] - c, v[2] - c};
  const Vec3 edges[3] = {p[1] - p[0], p[2] - p[1], p[0] - p[2]};
  std::vector<Vec3> axes = {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ(), edges[0].cross(edges[1])};
  for (int i = 0; i < 3; ++i)
    for (const Vec3& ed : edges) axes.push_back(Vec3::Unit(i).cross(ed));
  for (const Vec3& axis : axes) {
    const double n = axis.norm();
    if (n < 1e-9) continue;
    const Vec3 u = axis / n;
    const double d0 = p[0].dot(u), d1 = p[1].dot(u), d2 = p[2].dot(u);
    const double r = e.x() * std::fabs(u.x()) + e.y() * std::fabs(u.y()) + e.z() * std::fabs(u.z());
    if (std::min({d0, d1, d2}) > r || std::max({d0, d1, d2}) < -r) return false;
  }
  return true;
}

// Runs `check` on kCases seeded cases; it returns false for a case it skips. Few may be skipped.
void Differential(uint32_t seed, const std::function<bool(Rng&)>& check) {
  Rng rng(seed);
  int compared = 0;
  for (int i = 0; i < kCases && !::testing::Test::HasFailure(); ++i)
    if (check(rng)) ++compared;
  EXPECT_GT(compared, kCases * 9 / 10);
}

void ExpectClose(const V& got, const Vec3& want, double tolerance, int line) {
  ASSERT_LT((ToE(got) - want).norm(), tolerance * (1.0 + want.norm())) << "reference line " << line;
}


TEST(GeometryDifferentialTest, SphereAgainstAlignedAndOrientedBoxes) {
  Differential(1, [](Rng& rng) {
    Vec3 lo, hi;
    rng.Box(lo, hi);
    const Vec3 c = rng.Point();
    const double r = rng.F(0.0, 2.0);
    const double d2 = Eigen::AlignedBox3d(lo, hi).squaredExteriorDistance(c);
    if (std::fabs(d2 - r * r) < kMargin) return false;
    EXPECT_EQ(Geometry::SphereIntersectsAABB(ToV(c), float(r), ToV(lo), ToV(hi)), d2 < r * r);

    const Eigen::Matrix3d rot = rng.Rotation();
    const Vec3 t = rng.Point(1.0);
    const double d2o = Eigen::AlignedBox3d(lo, hi).squaredExteriorDistance(ToLocal(rot, t, c));
    if (std::fabs(d2o - r * r) < kMargin) return false;
    EXPECT_EQ(Geometry::SphereIntersectsOBB(ToV(c), float(r), ToV(lo), ToV(hi), ToMatrix(rot, t)), d2o < r * r);
    return true;
  });
}

TEST(GeometryDifferentialTest, OrientedBoxesAgainstTheFifteenAxes) {
  Differential(2, [](Rng& rng) {
    Vec3 loA, hiA, loB, hiB;
    rng.Box(loA, hiA);
    rng.Box(loB, hiB);
    const Eigen::Matrix3d ra = rng.Rotation(), rb = rng.Rotation();
    const Vec3 ta = rng.Point(1.0), tb = rng.Point(1.0);
    // World centres and axes.
    const Vec3 ca = ra * ((loA + hiA) / 2) + ta, cb = rb * ((loB + hiB) / 2) + tb;
    const Vec3 ea = (hiA - loA) / 2, eb = (hiB - loB) / 2;
    const bool grown = BoxesOverlap(ca, ra, ea, cb, rb, eb, kMargin);
    const bool shrunk = BoxesOverlap(ca, ra, ea, cb, rb, eb, -kMargin);
    if (grown != shrunk) return false;
    EXPECT_EQ(Geometry::OBBIntersectsOBB(ToV(loA), ToV(hiA), ToMatrix(ra, ta), ToV(loB), ToV(hiB), ToMatrix(rb, tb)),
              grown);
    return true;
  });
}

TEST(GeometryDifferentialTest, SegmentsAgainstOrientedBoxes) {
  Differential(3, [](Rng& rng) {
    Vec3 lo, hi;
    rng.Box(lo, hi);
    const Eigen::Matrix3d rot = rng.Rotation();
    const Vec3 t = rng.Point(1.0);
    const Vec3 a = rng.Point(), b = rng.Point();
    const Vec3 la = ToLocal(rot, t, a), lb = ToLocal(rot, t, b);
    const Vec3 m = Vec3::Constant(kMargin);
    double g0 = 0, g1 = 1, s0 = 0, s1 = 1;
    const bool grown = ClipToBox(la, lb - la, lo - m, hi + m, g0, g1);
    const bool shrunk = ClipToBox(la, lb - la, lo + m, hi - m, s0, s1);
    if (grown != shrunk) return false;
    const zovMatrix44 box = ToMatrix(rot, t);
    EXPECT_EQ(Geometry::SegmentIntersectsOBB(ToV(a), ToV(b), ToV(lo), ToV(hi), box), grown);

    // Entry and exit points, and the ray from a.
    V entry, exit;
    EXPECT_EQ(Geometry::SegmentOBBPoints(ToV(a), ToV(b), ToV(lo), ToV(hi), box, entry, exit), grown);
    if (grown) {
      double t0 = 0, t1 = 1;
      ClipToBox(la, lb - la, lo, hi, t0, t1);
      ExpectClose(entry, a + t0 * (b - a), 1e-3, __LINE__);
      ExpectClose(exit, a + t1 * (b - a), 1e-3, __LINE__);
    }
    double r0 = 0, r1 = INFINITY, q0 = 0, q1 = INFINITY;
    const bool rayGrown = ClipToBox(la, lb - la, lo - m, hi + m, r0, r1);
    const bool rayShrunk = ClipToBox(la, lb - la, lo + m, hi - m, q0, q1);
    if (rayGrown != rayShrunk) return true;
    V hit;
    EXPECT_EQ(Geometry::RayOBB(ToV(a), ToV(b - a), ToV(lo), ToV(hi), box, hit), rayGrown);
    if (rayGrown) {
      double t0 = 0, t1 = INFINITY;
      ClipToBox(la, lb - la, lo, hi, t0, t1);
      ExpectClose(hit, a + t0 * (b - a), 1e-3, __LINE__);
    }
    return true;
  });
}

TEST(GeometryDifferentialTest, RaysAndSegmentsAgainstAlignedBoxes) {
  Differential(4, [](Rng& rng) {
    Vec3 lo, hi;
    rng.Box(lo, hi);
    const Vec3 a = rng.Point(), b = rng.Point();
    const Vec3 m = Vec3::Constant(kMargin);
    double g0 = 0, g1 = INFINITY, s0 = 0, s1 = INFINITY;
    const bool grown = ClipToBox(a, b - a, lo - m, hi + m, g0, g1);
    if (grown != ClipToBox(a, b - a, lo + m, hi - m, s0, s1)) return false;
    V hit;
    EXPECT_EQ(Geometry::RayAABB(ToV(a), ToV(b - a), ToV(lo), ToV(hi), hit), grown);
    double t0 = 0, t1 = INFINITY;
    if (grown && ClipToBox(a, b - a, lo, hi, t0, t1)) ExpectClose(hit, a + t0 * (b - a), 1e-4, __LINE__);

    double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
    const bool seg = ClipToBox(a, b - a, lo - m, hi + m, u0, u1);
    if (seg != ClipToBox(a, b - a, lo + m, hi - m, v0, v1)) return true;
    V entry, exit;
    EXPECT_EQ(Geometry::SegmentAABB(ToV(a), ToV(b), ToV(lo), ToV(hi), entry, exit), seg);
    double w0 = 0, w1 = 1;
    if (seg && ClipToBox(a, b - a, lo, hi, w0, w1)) {
      ExpectClose(entry, a + w0 * (b - a), 1e-4, __LINE__);
      ExpectClose(exit, a + w1 * (b - a), 1e-4, __LINE__);
    }
    return true;
  });
}

TEST(GeometryDifferentialTest, TrianglesAgainstAlignedBoxes) {
  Differential(5, [](Rng& rng) {
    Vec3 lo, hi;
    rng.Box(lo, hi, 1.5);
    const Vec3 v[3] = {rng.Point(), rng.Point(), rng.Point()};
    const bool grown = TriangleBoxOverlap(v, lo, hi, kMargin);
    if (grown != TriangleBoxOverlap(v, lo, hi, -kMargin)) return false;
    EXPECT_EQ(Geometry::TriangleIntersectsAABB(ToV(v[0]), ToV(v[1]), ToV(v[2]), ToV(lo), ToV(hi)), grown);
    return true;
  });
}

TEST(GeometryDifferentialTest, SegmentDistancesAndCapsules) {
  Differential(6, [](Rng& rng) {
    const Vec3 p1 = rng.Point(), q1 = rng.Point(), p2 = rng.Point(), q2 = rng.Point();
    const double ref = SegSegSq(p1, q1, p2, q2);
    float s, t;
    const float got = Geometry::SegmentSegmentDistanceSq(ToV(p1), ToV(q1), ToV(p2), ToV(q2), s, t);
    EXPECT_NEAR(got, ref, 2e-3 * (1.0 + ref));
    // The parameters name the closest points.
    const Vec3 on1 = p1 + double(s) * (q1 - p1), on2 = p2 + double(t) * (q2 - p2);
    EXPECT_NEAR((on1 - on2).squaredNorm(), ref, 2e-3 * (1.0 + ref));

    const double r = rng.F(0.0, 3.0);
    if (std::fabs(r * r - Geometry::kTolerance - ref) < 1e-2) return false;
    EXPECT_EQ(Geometry::CapsulesOverlap(ToV(p1), ToV(q1), ToV(p2), ToV(q2), float(r)), r * r - Geometry::kTolerance > ref);
    V separation, clear;
    if (std::fabs(r * r - ref) < 1e-2) return false;
    const bool contact = Geometry::CapsuleContact(ToV(p1), ToV(q1), ToV(p2), ToV(q2), float(r / 2), float(r / 2),
                                                  separation, clear);
    EXPECT_EQ(contact, r * r > ref);
    if (contact && ref > 1e-4) {
      EXPECT_NEAR(ToE(separation).norm(), r + Geometry::kTolerance, 1e-4 * (1 + r));
    }
    return true;
  });
}

TEST(GeometryDifferentialTest, PointsAgainstSegmentsSpheresAndCircles) {
  Differential(7, [](Rng& rng) {
    const Vec3 a = rng.Point(), b = rng.Point(), c = rng.Point();
    const double r = rng.F(0.0, 3.0);
    const double d2 = PointSegSq(c, a, b);
    float param;
    EXPECT_NEAR(Geometry::PointSegmentDistanceParameter(ToV(c), ToV(a), ToV(b), param), std::sqrt(d2), 1e-4);
    if (std::fabs(d2 - r * r) < kMargin) return false;
    EXPECT_EQ(Geometry::SegmentTouchesSphere(ToV(a), ToV(b), ToV(c), float(r)), d2 < r * r);
    EXPECT_EQ(Geometry::SegmentWithinSphere(ToV(a), ToV(b), ToV(c), float(r)), d2 <= r * r);

    V direction, point;
    const double dist = std::sqrt(d2);
    if (std::fabs(dist - (r - Geometry::kTolerance)) < kMargin) return false;
    const bool contact = Geometry::SegmentSphereContact(ToV(a), ToV(b), ToV(c), float(r * 0.25), float(r * 0.75),
                                                        direction, point);
    EXPECT_EQ(contact, dist < r - Geometry::kTolerance);
    if (contact) {
      EXPECT_NEAR(ToE(direction).norm(), 1.0, 1e-4);
      EXPECT_NEAR((ToE(point) - c).norm(), r, 1e-4 * (1 + r));
    }

    // The same in 2D: the segment meets the open disc.
    const Eigen::Vector2d a2 = a.head<2>(), b2 = b.head<2>(), c2 = c.head<2>();
    const double d22 = PointSegSq(Vec3(c2.x(), c2.y(), 0), Vec3(a2.x(), a2.y(), 0), Vec3(b2.x(), b2.y(), 0));
    if (std::fabs(d22 - r * r) < kMargin) return false;
    EXPECT_EQ(Geometry::SegmentIntersectsCircle2D({float(a2.x()), float(a2.y())}, {float(b2.x()), float(b2.y())},
                                                  {float(c2.x()), float(c2.y())}, float(r)),
              d22 < r * r);
    return true;
  });
}

TEST(GeometryDifferentialTest, ClosestPointOnTriangleAgainstBruteForce) {
  Differential(8, [](Rng& rng) {
    const Vec3 a = rng.Point(), b = rng.Point(), c = rng.Point(), p = rng.Point();
    // Brute force: the projection when it lies inside, else the nearest edge point.
    const Vec3 n = (b - a).cross(c - a);
    if (n.norm() < 1e-3) return false;
    const Vec3 q = p - n * (n.dot(p - a) / n.squaredNorm());
    const double area = n.norm();
    const double w0 = (b - q).cross(c - q).dot(n) / (area * area), w1 = (c - q).cross(a - q).dot(n) / (area * area);
    double best = INFINITY;
    if (w0 >= 0 && w1 >= 0 && w0 + w1 <= 1) best = (q - p).squaredNorm();
    best = std::min({best, PointSegSq(p, a, b), PointSegSq(p, b, c), PointSegSq(p, c, a)});
    const V got = Geometry::ClosestPointOnTriangle(ToV(p), ToV(a), ToV(b), ToV(c));
    EXPECT_NEAR((ToE(got) - p).squaredNorm(), best, 2e-3 * (1 + best));
    // On the triangle: its barycentric weights are within [0, 1].
    const Vec3 g = ToE(got);
    const double u0 = (b - g).cross(c - g).dot(n) / (area * area), u1 = (c - g).cross(a - g).dot(n) / (area * area);
    EXPECT_GT(u0, -1e-3);
    EXPECT_GT(u1, -1e-3);
    EXPECT_GT(1 - u0 - u1, -1e-3);
    return true;
  });
}

TEST(GeometryDifferentialTest, LinesAndPlanesAgainstEigen) {
  Differential(9, [](Rng& rng) {
    const Vec3 o = rng.Point(), d = rng.Point(), q = rng.Point(), nrm = rng.Point(), p = rng.Point();
    if (d.norm() < 0.1 || nrm.norm() < 0.1) return false;
    const Eigen::ParametrizedLine<double, 3> line(o, d.normalized());
    const Eigen::Hyperplane<double, 3> plane(nrm.normalized(), q);
    // Point-line distance with a unit direction.
    EXPECT_NEAR(Geometry::PointLineDistance(ToV(o), ToV(d.normalized()), ToV(p)), line.distance(p), 1e-4 * (1 + line.distance(p)));

    // Ray-plane: any sign of the parameter.
    const double cosine = nrm.normalized().dot(d);
    V hit;
    if (std::fabs(std::fabs(cosine) - Geometry::kTolerance) < kMargin) return false;
    const bool crosses = Geometry::RayPlanePoint(ToV(o), ToV(d), ToV(q), ToV(nrm), hit);
    EXPECT_EQ(crosses, std::fabs(cosine) > Geometry::kTolerance);
    if (crosses && std::fabs(cosine) > 0.05) {
      const Eigen::ParametrizedLine<double, 3> ray(o, d);
      ExpectClose(hit, ray.intersectionPoint(plane), 1e-3, __LINE__);
    }

    // Segment-plane over [0, 1].
    const Vec3 b = o + d;
    const double t = Eigen::ParametrizedLine<double, 3>(o, d).intersectionParameter(plane);
    if (std::fabs(t) < kMargin || std::fabs(t - 1) < kMargin) return false;
    V point;
    EXPECT_EQ(Geometry::SegmentPlanePoint(ToV(o), ToV(b), ToV(q), ToV(nrm), point), t >= 0 && t <= 1);
    if (t >= 0 && t <= 1 && std::fabs(cosine) > 0.05) ExpectClose(point, o + t * d, 1e-3, __LINE__);

    // Clipping by the plane: num = n.(q - a) < 0 means a lies on the side the normal points to.
    V first, second;
    const double num = nrm.dot(q - o), den = nrm.dot(d);
    if (std::fabs(num) < kMargin || std::fabs(std::fabs(den) - Geometry::kTolerance) < kMargin) return false;
    const bool clipped = Geometry::ClipSegmentByPlane(ToV(o), ToV(b), ToV(q), ToV(nrm), first, second);
    const bool crossing = std::fabs(den) > Geometry::kTolerance && t >= 0 && t <= 1;
    EXPECT_EQ(clipped, crossing || num < 0);
    if (crossing && std::fabs(cosine) > 0.05) {
      ExpectClose(first, o + t * d, 1e-3, __LINE__);
      ExpectClose(second, num < 0 ? o : b, 1e-6, __LINE__);
    }
    return true;
  });
}

TEST(GeometryDifferentialTest, LinePairsAgainstEigenLeastSquares) {
  Differential(10, [](Rng& rng) {
    const Vec3 p1 = rng.Point(), d1 = rng.Point(), d2 = rng.Point();
    if (d1.cross(d2).norm() < 0.1) return false;
    // Two lines that meet: p1 + s d1 = p2 + t d2.
    const double s = rng.F(-0.5, 1.5), t = rng.F(-0.5, 1.5);
    const Vec3 p2 = p1 + s * d1 - t * d2;
    Eigen::Matrix<double, 3, 2> m;
    m << d1, -d2;
    const Eigen::Vector2d st = m.colPivHouseholderQr().solve(p2.cast<float>().cast<double>() - p1);
    float gs, gt;
    if (!Geometry::LineLineParameters(ToV(p1), ToV(d1), ToV(p2), ToV(d2), gs, gt)) {
      // Only the float rounding of p2 can move the lines apart; it stays far below 0.01.
      ADD_FAILURE() << "meeting lines rejected";
      return true;
    }
    EXPECT_NEAR(gs, st.x(), 1e-3 * (1 + std::fabs(st.x())));
    EXPECT_NEAR(gt, st.y(), 1e-3 * (1 + std::fabs(st.y())));
    const bool inside = st.x() >= 0 && st.x() <= 1 && st.y() >= 0 && st.y() <= 1;
    if (std::min({std::fabs(st.x()), std::fabs(st.x() - 1), std::fabs(st.y()), std::fabs(st.y() - 1)}) < 1e-2)
      return false;
    EXPECT_EQ(Geometry::SegmentsIntersect(ToV(p1), ToV(p1 + d1), ToV(p2), ToV(p2 + d2)), inside);

    // Skew lines: the closest points from the least-squares system on unit directions.
    const Vec3 p3 = rng.Point();
    const Vec3 u = d1.normalized(), v = d2.normalized();
    if (u.cross(v).norm() < 0.1) return true;  // ill-conditioned in single precision
    Eigen::Matrix<double, 3, 2> mu;
    mu << u, -v;
    const Eigen::Vector2d ab = mu.colPivHouseholderQr().solve(p3 - p1);
    V on1, on2;
    EXPECT_TRUE(Geometry::ClosestPointsLines(ToV(p1), ToV(d1), ToV(p3), ToV(d2), on1, on2));
    ExpectClose(on1, p1 + ab.x() * u, 1e-3, __LINE__);
    ExpectClose(on2, p3 + ab.y() * v, 1e-3, __LINE__);
    return true;
  });
}

TEST(GeometryDifferentialTest, SphereClipAndCylinderSide) {
  Differential(11, [](Rng& rng) {
    const Vec3 a = rng.Point(), b = rng.Point(), c = rng.Point();
    const double r = rng.F(0.1, 3.0);
    const Vec3 d = b - a, f = a - c;
    const double A = d.squaredNorm(), B = 2 * f.dot(d), C = f.squaredNorm() - r * r;
    const double disc = B * B - 4 * A * C;
    if (A < 1e-3 || std::fabs(disc) < 1e-2) return false;
    double t1 = 0, t2 = 0;
    if (disc > 0) t1 = (-B - std::sqrt(disc)) / (2 * A), t2 = (-B + std::sqrt(disc)) / (2 * A);
    if (disc > 0 && std::min({std::fabs(t1), std::fabs(t1 - 1), std::fabs(t2), std::fabs(t2 - 1)}) < 1e-3) return false;
    const bool meets = disc > 0 && t2 >= 0 && t1 <= 1;
    V ca = ToV(a), cb = ToV(b);
    EXPECT_EQ(Geometry::ClipSegmentToSphere(ca, cb, ToV(c), float(r)), meets);
    if (meets) {
      ExpectClose(ca, a + std::max(t1, 0.0) * d, 1e-3, __LINE__);
      ExpectClose(cb, a + std::min(t2, 1.0) * d, 1e-3, __LINE__);
    }

    // Cylinder side: unit axis w through c, height h; the first positive root strictly inside.
    Vec3 w = rng.Point();
    if (w.norm() < 0.1 || std::fabs(std::fabs(w.normalized().dot(d.normalized())) - 1) < 1e-2) return true;
    w = w.normalized().cast<float>().cast<double>();
    const double h = rng.F(0.5, 4.0);
    const Vec3 rel = a - c, dp = d - w * d.dot(w), rp = rel - w * rel.dot(w);
    const double qa = dp.squaredNorm(), qb = 2 * rp.dot(dp), qc = rp.squaredNorm() - r * r;
    const double qd = qb * qb - 4 * qa * qc;
    if (std::fabs(qd) < 1e-2 || qa < 1e-3) return true;
    double best = -1;
    if (qd > 0) {
      for (double t : {(-qb - std::sqrt(qd)) / (2 * qa), (-qb + std::sqrt(qd)) / (2 * qa)}) {
        const double along = (rel + t * d).dot(w);
        if (std::fabs(t) < 1e-3 || std::fabs(along) < 1e-3 || std::fabs(along - h) < 1e-3) return true;
        if (t > 0 && along > 0 && along < h && (best < 0 || t < best)) best = t;
      }
    }
    float param;
    EXPECT_EQ(Geometry::SegmentCylinder(ToV(a), ToV(d), ToV(c), ToV(w), float(r), float(h), nullptr, &param), best > 0);
    if (best > 0) {
      EXPECT_NEAR(param, best, 1e-3 * (1 + best));
    }
    return true;
  });
}

TEST(GeometryDifferentialTest, LineCapsuleAgainstDoubleQuadratics) {
  Differential(12, [](Rng& rng) {
    const Vec3 base = rng.Point(), top = rng.Point(), p = rng.Point(), d = rng.Point();
    const double r = rng.F(0.1, 2.0);
    if ((top - base).norm() < 1e-2 || d.norm() < 0.5) return false;
    // Lines within 0.0005 of the axis direction are treated as lying along it (a deliberate
    // approximation, checked in the edge-case table).
    if (std::fabs(d.normalized().dot((top - base).normalized())) > 0.999) return false;
    // The capsule's surface is where the cylinder side (projection within the axis) or an end
    // sphere (projection beyond its end) is met; a line meets a convex surface at most twice.
    const Vec3 w = (top - base).normalized();
    const double h = (top - base).norm();
    std::vector<double> roots;
    const auto quadratic = [&](double qa, double qb, double qc, const std::function<bool(double)>& keep) {
      const double disc = qb * qb - 4 * qa * qc;
      if (qa <= 0 || disc < 0) return;
      for (double t : {(-qb - std::sqrt(disc)) / (2 * qa), (-qb + std::sqrt(disc)) / (2 * qa)})
        if (keep(t)) roots.push_back(t);
    };
    const Vec3 rel = p - base, dp = d - w * d.dot(w), rp = rel - w * rel.dot(w);
    const auto along = [&](double t) { return (rel + t * d).dot(w); };
    quadratic(dp.squaredNorm(), 2 * rp.dot(dp), rp.squaredNorm() - r * r,
              [&](double t) { return along(t) >= 0 && along(t) <= h; });
    for (int end = 0; end < 2; ++end) {
      const Vec3 f = p - (end == 0 ? base : top);
      quadratic(d.squaredNorm(), 2 * f.dot(d), f.squaredNorm() - r * r,
                [&](double t) { return end == 0 ? along(t) < 0 : along(t) > h; });
    }
    std::sort(roots.begin(), roots.end());
    std::vector<double> want;
    if (!roots.empty()) want = {roots.front(), roots.back()};
    // Lines grazing the surface are ill-conditioned in single precision.
    const double nearest = std::sqrt(SegSegSq(p - 100 * d, p + 100 * d, base, top));
    if (std::fabs(nearest - r) < 1e-2) return false;
    float params[2];
    const int n = Geometry::LineCapsuleParameters(ToV(p), ToV(d), ToV(base), ToV(top), float(r), params);
    EXPECT_EQ(n, int(want.size()));
    if (n == int(want.size()) && n == 2) {
      std::sort(params, params + 2);
      EXPECT_NEAR(params[0], want[0], 2e-3 * (1 + std::fabs(want[0])));
      EXPECT_NEAR(params[1], want[1], 2e-3 * (1 + std::fabs(want[1])));
      // The segment from p to p + d keeps the crossings inside [0, 1].
      V points[2];
      int inside = 0;
      for (double t : want)
        if (t >= 0 && t <= 1) ++inside;
      if (std::fabs(want[0]) > 1e-2 && std::fabs(want[0] - 1) > 1e-2 && std::fabs(want[1]) > 1e-2 &&
          std::fabs(want[1] - 1) > 1e-2) {
        EXPECT_EQ(Geometry::SegmentCapsulePoints(ToV(p), ToV(p + d), ToV(base), ToV(top), float(r), points), inside);
      }
    }
    return true;
  });
}

TEST(GeometryDifferentialTest, SegmentsAgainstRectangles) {
  Differential(13, [](Rng& rng) {
    const Vec3 corner = rng.Point(1.0);
    const Eigen::Matrix3d rot = rng.Rotation();
    const Vec3 u = rot.col(0), v = rot.col(1);
    const double w = rng.F(0.5, 3.0), h = rng.F(0.5, 3.0);
    const Vec3 a = rng.Point(), b = rng.Point();
    const Vec3 n = u.cross(v);
    const double den = n.dot(b - a);
    if (std::fabs(std::fabs(den) - Geometry::kTolerance) < kMargin || std::fabs(den) < 1e-2) return false;
    const double t = n.dot(corner - a) / den;
    const Vec3 x = a + t * (b - a) - corner;
    const double pu = x.dot(u), pv = x.dot(v);
    if (std::min({std::fabs(t), std::fabs(t - 1), std::fabs(pu), std::fabs(pu - w), std::fabs(pv), std::fabs(pv - h)}) <
        kMargin)
      return false;
    EXPECT_EQ(Geometry::SegmentIntersectsRectangle(ToV(corner), ToV(u), ToV(v), float(w), float(h), ToV(a), ToV(b)),
              t >= 0 && t <= 1 && pu >= 0 && pu <= w && pv >= 0 && pv <= h);
    return true;
  });
}

// --- The edge cases that decide boundaries ---

TEST(GeometryEdgeCaseTest, TouchingIsNotIntersectingWhereTheComparisonIsStrict) {
  const V lo = V::FromXYZ(0, 0, 0), hi = V::FromXYZ(1, 1, 1);
  // A sphere touching a face; a centre on a face adds nothing.
  EXPECT_FALSE(Geometry::SphereIntersectsAABB(V::FromXYZ(2, 0.5f, 0.5f), 1.0f, lo, hi));
  EXPECT_TRUE(Geometry::SphereIntersectsAABB(V::FromXYZ(1, 0.5f, 0.5f), 0.001f, lo, hi));
  // Segment tangent to a sphere: within counts it, touches does not.
  const V a = V::FromXYZ(-1, 1, 0), b = V::FromXYZ(1, 1, 0), c = V::FromXYZ(0, 0, 0);
  EXPECT_FALSE(Geometry::SegmentTouchesSphere(a, b, c, 1.0f));
  EXPECT_TRUE(Geometry::SegmentWithinSphere(a, b, c, 1.0f));
  // Boxes sharing a face do not intersect; overlapping ones do.
  zovMatrix44 rel = zovMatrix44::Identity();
  rel.SetRow(3, V(1, 0, 0, 1));
  EXPECT_FALSE(Geometry::OBBIntersectsOBBLocal(lo, hi, lo, hi, rel));
  rel.SetRow(3, V(0.999f, 0, 0, 1));
  EXPECT_TRUE(Geometry::OBBIntersectsOBBLocal(lo, hi, lo, hi, rel));
}

TEST(GeometryEdgeCaseTest, ParallelBoxesAreDecidedByTheirFaceAxes) {
  // Same orientation: every cross axis is degenerate and skipped; a gap on x separates.
  const V lo = V::FromXYZ(-1, -1, -1), hi = V::FromXYZ(1, 1, 1);
  zovMatrix44 rel = zovMatrix44::Identity();
  for (float x : {1.5f, 2.5f}) {
    rel.SetRow(3, V(x, 0.3f, -0.2f, 1));
    EXPECT_EQ(Geometry::OBBIntersectsOBBLocal(lo, hi, lo, hi, rel), x < 2.0f) << x;
  }
}

TEST(GeometryEdgeCaseTest, LineLineParametersRejectsParallelAndDistantLines) {
  float s = 7, t = 7;
  const V o = V::FromXYZ(0, 0, 0), x = V::FromXYZ(1, 0, 0), y = V::FromXYZ(0, 1, 0);
  EXPECT_FALSE(Geometry::LineLineParameters(o, x, V::FromXYZ(0, 1, 0), x, s, t));          // parallel
  EXPECT_FALSE(Geometry::LineLineParameters(o, x, V::FromXYZ(0, 0, 0.02f), y, s, t));      // 0.02 apart
  EXPECT_TRUE(Geometry::LineLineParameters(o, x, V::FromXYZ(2, -3, 0.005f), y, s, t));     // within 0.01
  EXPECT_NEAR(s, 2.0f, 1e-6f);
  EXPECT_NEAR(t, 3.0f, 1e-6f);
  // Opposite directions are parallel too: no closest points (no division by zero).
  V p, q;
  EXPECT_FALSE(Geometry::ClosestPointsLines(o, x, y, V::FromXYZ(-2, 0, 0), p, q));
  EXPECT_FALSE(Geometry::ClosestPointsLines(o, x, y, V::FromXYZ(0, 0, 0), p, q));
}

TEST(GeometryEdgeCaseTest, CoincidentCapsulesGiveAZeroSeparation) {
  const V a = V::FromXYZ(0, 0, 0), b = V::FromXYZ(0, 2, 0);
  V sep, clear;
  ASSERT_TRUE(Geometry::CapsuleContact(a, b, a, b, 0.5f, 0.5f, sep, clear));
  EXPECT_EQ(V::Length3(sep), 0.0f);
  EXPECT_EQ(V::Length3(V::Subtract(clear, a)) <= 2.0f, true);
  // A segment through a sphere's centre still gets a unit push direction.
  V dir, point;
  ASSERT_TRUE(Geometry::SegmentSphereContact(V::FromXYZ(-1, 0, 0), V::FromXYZ(1, 0, 0), a, 0.5f, 0.5f, dir, point));
  EXPECT_NEAR(V::Length3(dir), 1.0f, 1e-6f);
  EXPECT_NEAR(dir.x, 0.0f, 1e-6f);
}

TEST(GeometryEdgeCaseTest, RaysStartingInsideHitAtTheirStart) {
  const V lo = V::FromXYZ(0, 0, 0), hi = V::FromXYZ(1, 1, 1), start = V::FromXYZ(0.25f, 0.5f, 0.75f);
  V hit;
  ASSERT_TRUE(Geometry::RayAABB(start, V::FromXYZ(0, 0, 0), lo, hi, hit));  // even with no direction
  EXPECT_EQ(hit.x, start.x);
  EXPECT_EQ(hit.z, start.z);
  // A zero direction outside the box never hits; a box behind the ray is missed.
  EXPECT_FALSE(Geometry::RayAABB(V::FromXYZ(2, 0.5f, 0.5f), V::FromXYZ(0, 0, 0), lo, hi, hit));
  EXPECT_FALSE(Geometry::RayAABB(V::FromXYZ(2, 0.5f, 0.5f), V::FromXYZ(1, 0, 0), lo, hi, hit));
}

TEST(GeometryEdgeCaseTest, DegenerateInputsAnswerWithoutDividingByZero) {
  const V o = V::FromXYZ(0, 0, 0), x = V::FromXYZ(1, 0, 0), zero = V::FromXYZ(0, 0, 0);
  V out, out2;
  EXPECT_FALSE(Geometry::RayPlanePoint(o, x, o, zero, out));                 // no normal
  EXPECT_FALSE(Geometry::SegmentPlanePoint(o, x, o, V::FromXYZ(0, 1, 0), out));  // in the plane
  V a = V::FromXYZ(0.1f, 0, 0), b = a;                                        // point segment
  EXPECT_TRUE(Geometry::ClipSegmentToSphere(a, b, o, 1.0f));
  a = b = V::FromXYZ(3, 0, 0);
  EXPECT_FALSE(Geometry::ClipSegmentToSphere(a, b, o, 1.0f));
  // Tangent segment: both ends become the touching point.
  a = V::FromXYZ(-1, 1, 0), b = V::FromXYZ(1, 1, 0);
  EXPECT_TRUE(Geometry::ClipSegmentToSphere(a, b, o, 1.0f));
  EXPECT_NEAR(a.x, 0.0f, 1e-6f);
  EXPECT_NEAR(b.y, 1.0f, 1e-6f);
  // Degenerate triangle: the nearest edge point.
  const V t = Geometry::ClosestPointOnTriangle(V::FromXYZ(0.5f, 1, 0), o, x, V::FromXYZ(2, 0, 0));
  EXPECT_NEAR(t.x, 0.5f, 1e-6f);
  EXPECT_NEAR(t.y, 0.0f, 1e-6f);
  EXPECT_FALSE(Geometry::SegmentCylinder(o, x, o, x, 1.0f, 1.0f));  // along the axis
  EXPECT_FALSE(Geometry::SegmentAABB(o, x, V::FromXYZ(2, 2, 2), V::FromXYZ(3, 3, 3), out, out2));
  EXPECT_EQ(Geometry::PointLineDistance(o, zero, V::FromXYZ(0, 3, 4)), 5.0f);
}

TEST(GeometryEdgeCaseTest, CapsuleAlongItsAxisAndPointSegmentParameter) {
  // A line along the capsule's axis meets the two caps, whichever way it points.
  const V base = V::FromXYZ(0, 0, 0), top = V::FromXYZ(0, 0, 2);
  float params[2];
  for (float dz : {1.0f, -1.0f}) {
    ASSERT_EQ(Geometry::LineCapsuleParameters(V::FromXYZ(0, 0, 1), V::FromXYZ(0, 0, dz), base, top, 0.5f, params), 2);
    EXPECT_NEAR(params[0], -1.5f, 1e-6f) << dz;
    EXPECT_NEAR(params[1], 1.5f, 1e-6f) << dz;
  }
  ASSERT_EQ(Geometry::LineCapsuleParameters(V::FromXYZ(0, 0, 5), V::FromXYZ(0, 0, -2), base, top, 0.5f, params), 2);
  EXPECT_NEAR(params[0], 1.25f, 1e-6f);  // in units of the given direction
  EXPECT_NEAR(params[1], 2.75f, 1e-6f);
  EXPECT_EQ(Geometry::LineCapsuleParameters(V::FromXYZ(1, 0, 5), V::FromXYZ(0, 0, -1), base, top, 0.5f, params), 0);

  // The parameter written is proj itself at the ends, proj / |d|^2 between them.
  float t;
  const V a = V::FromXYZ(0, 0, 0), b = V::FromXYZ(2, 0, 0);
  struct Case {
    float x, distance, parameter;
  } const cases[] = {{-1, 1, -2}, {1, 0, 0.5f}, {3, 1, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(Geometry::PointSegmentDistanceParameter(V::FromXYZ(c.x, 0, 0), a, b, t), c.distance) << c.x;
    EXPECT_EQ(t, c.parameter) << c.x;
  }
}

}  // namespace GeometryIntersectionTestFile
