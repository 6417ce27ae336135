#include "runtime/tolm/math/Geometry.h"

#include <cmath>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {

// Added to the absolute rotation terms of the box-box test: with nearly parallel edges the cross
// product axes are almost zero and rounding in the rotation terms would otherwise separate boxes
// that overlap.
constexpr float kParallelTolerance = 1e-6f;

Float3 Add(const Float3& a, const Float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Float3 Sub(const Float3& a, const Float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 Scale(const Float3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Float3& a, const Float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Float3 Cross(const Float3& a, const Float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const Float3& a) { return std::sqrt(Dot(a, a)); }

bool IsZero(const Float3& a) {
  return std::fabs(a.x) <= kGeometryTolerance && std::fabs(a.y) <= kGeometryTolerance &&
         std::fabs(a.z) <= kGeometryTolerance;
}
bool NearlyEqual(const Float3& a, const Float3& b) { return IsZero(Sub(a, b)); }

// Unit vector of a; false for a vector too short to have a direction.
bool UnitOf(const Float3& a, Float3* out) {
  float length = Length(a);
  if (length <= kGeometryTolerance) return false;
  *out = Scale(a, 1.0f / length);
  return true;
}

const float& Component(const Float3& a, int i) { return i == 0 ? a.x : (i == 1 ? a.y : a.z); }

// Separating-axis test of one axis: false when the axis separates.
bool Overlaps(const Float3& axis, const Float3& offset, float radius) {
  return std::fabs(Dot(axis, offset)) <= radius;
}

float BoxRadiusAlong(const OrientedBox& box, const Float3& axis) {
  return std::fabs(Dot(axis, box.axes[0])) * box.extents.x + std::fabs(Dot(axis, box.axes[1])) * box.extents.y +
         std::fabs(Dot(axis, box.axes[2])) * box.extents.z;
}

}  // namespace

// --- Planes ---

Plane Plane::FromNormalAndPoint(const Float3& normal, const Float3& point) {
  return Plane{normal, -Dot(normal, point)};
}

bool Plane::FromPoints(const Float3& a, const Float3& b, const Float3& c, Plane* out) {
  Float3 normal;
  if (!out || !UnitOf(Cross(Sub(b, a), Sub(c, a)), &normal)) {
    SetLastError(BadParameter);
    return false;
  }
  *out = Plane{normal, -Dot(a, normal)};
  return true;
}

bool Plane::Normalize() {
  float length = Length(normal);
  if (std::fabs(length) < kGeometryTolerance) return false;
  normal = Scale(normal, 1.0f / length);
  d /= length;
  return true;
}

Plane Plane::Normalized() const {
  Plane copy = *this;
  if (!copy.Normalize()) return Zero();
  return copy;
}

void Plane::MoveThrough(const Float3& point) { d = -Dot(normal, point); }

float Plane::Distance(const Float3& point) const { return Dot(normal, point) + d; }

bool operator==(const Plane& a, const Plane& b) {
  return std::fabs(a.normal.x - b.normal.x) <= 0.001f && std::fabs(a.normal.y - b.normal.y) <= 0.001f &&
         std::fabs(a.normal.z - b.normal.z) <= 0.001f && std::fabs(a.d - b.d) < 0.001f;
}

bool operator!=(const Plane& a, const Plane& b) { return !(a == b); }

Float3 ProjectOntoPlane(const Float3& point, const Float3& normal) {
  float lengthSquared = Dot(normal, normal);
  if (lengthSquared == 0.0f) return point;
  return Sub(point, Scale(normal, Dot(point, normal) / lengthSquared));
}

// --- Boxes ---

bool OrientedBox::FromAxes(const Float3& axis0, const Float3& axis1, const Float3& axis2, const Float3& centre,
                           const Float3& extents, OrientedBox* out) {
  OrientedBox box;
  if (!out || !UnitOf(axis0, &box.axes[0]) || !UnitOf(axis1, &box.axes[1]) || !UnitOf(axis2, &box.axes[2])) {
    SetLastError(BadParameter);
    return false;
  }
  box.centre = centre;
  box.extents = extents;
  *out = box;
  return true;
}

OrientedBox OrientedBox::FromMinMax(const Float3& minimum, const Float3& maximum) {
  Float3 half = Scale(Sub(maximum, minimum), 0.5f);
  return OrientedBox{Add(minimum, half), {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}, half};
}

// --- Transforms ---

Float3 RotatePoint(const Float4& q, const Float3& p) {
  // p + w t + u x t with u the vector part and t = 2 (u x p).
  Float3 u{q.x, q.y, q.z};
  Float3 t = Scale(Cross(u, p), 2.0f);
  return Add(Add(p, Scale(t, q.w)), Cross(u, t));
}

Float3 TransformPoint(const Float4& rotation, const Float3& translation, const Float3& point) {
  return Add(RotatePoint(rotation, point), translation);
}

Segment TransformSegment(const Float4& rotation, const Float3& translation, const Segment& segment) {
  return Segment{TransformPoint(rotation, translation, segment.start),
                 TransformPoint(rotation, translation, segment.end)};
}

Segment TranslateSegment(const Segment& segment, const Float3& offset) {
  return Segment{Add(segment.start, offset), Add(segment.end, offset)};
}

OrientedBox TranslateBox(const OrientedBox& box, const Float3& offset) {
  OrientedBox moved = box;
  moved.centre = Add(box.centre, offset);
  return moved;
}

void GetBoxCorners(const OrientedBox& box, Float3 corners[8]) {
  for (int i = 0; i < 8; ++i) {
    Float3 corner = box.centre;
    for (int k = 0; k < 3; ++k) {
      float extent = Component(box.extents, k);
      corner = Add(corner, Scale(box.axes[k], (i >> k) & 1 ? extent : -extent));
    }
    corners[i] = corner;
  }
}

void TransformBoxCorners(const OrientedBox& box, const Float4& rotation, const Float3& translation,
                         Float3 corners[8]) {
  GetBoxCorners(box, corners);
  for (int i = 0; i < 8; ++i) corners[i] = TransformPoint(rotation, translation, corners[i]);
}

// --- Tests ---

bool SegmentCrossesPlane(const Segment& segment, const Plane& plane, Float3* out) {
  Float3 direction = Sub(segment.end, segment.start);
  float denominator = Dot(plane.normal, direction);
  if (std::fabs(denominator) < kGeometryTolerance) return false;
  float t = -(Dot(plane.normal, segment.start) + plane.d) / denominator;
  if (!(t >= 0.0f && t <= 1.0f)) return false;
  if (out) *out = Add(segment.start, Scale(direction, t));
  return true;
}

bool BoxMeetsPlane(const OrientedBox& box, const Plane& plane) {
  float distance = std::fabs(Dot(plane.normal, box.centre) + plane.d);
  float radius = std::fabs(Dot(plane.normal, box.axes[0]) * box.extents.x) +
                 std::fabs(Dot(plane.normal, box.axes[1]) * box.extents.y) +
                 std::fabs(Dot(plane.normal, box.axes[2]) * box.extents.z);
  return distance <= radius;
}

bool BoxMeetsPlane(const Plane& plane, const OrientedBox& box) { return BoxMeetsPlane(box, plane); }

bool PointInBox(const OrientedBox& box, const Float3& point) {
  Float3 v = Sub(point, box.centre);
  return std::fabs(Dot(box.axes[0], v)) <= box.extents.x && std::fabs(Dot(box.axes[1], v)) <= box.extents.y &&
         std::fabs(Dot(box.axes[2], v)) <= box.extents.z;
}

bool PointOnSegment(const Segment& segment, const Float3& point) {
  Float3 direction;
  if (!UnitOf(Sub(segment.end, segment.start), &direction))
    return NearlyEqual(segment.start, point);  // a segment too short to have a direction is a point
  // A difference beyond the tolerance in some component is long enough to have a unit vector.
  Float3 toEnd = Sub(segment.end, point);
  Float3 unit;
  if (!IsZero(toEnd) && (!UnitOf(toEnd, &unit) || !NearlyEqual(unit, direction))) return false;
  Float3 fromStart = Sub(segment.start, point);
  if (IsZero(fromStart)) return true;
  return UnitOf(fromStart, &unit) && NearlyEqual(unit, Scale(direction, -1.0f));
}

bool ProjectPointOnSegment(const Segment& segment, const Float3& point, Float3* out) {
  Float3 span = Sub(segment.end, segment.start);
  float length = Length(span);
  if (length <= kGeometryTolerance) {
    // Every point projects onto the single point of a degenerate segment.
    if (out) *out = segment.start;
    return true;
  }
  Float3 direction = Scale(span, 1.0f / length);
  float t = Dot(Sub(point, segment.start), direction);
  if (t < 0.0f || t > length) return false;
  if (out) *out = Add(segment.start, Scale(direction, t));
  return true;
}

bool SegmentsIntersect(const Segment& a, const Segment& b, Float3* out) {
  Float3 da = Sub(a.end, a.start);
  Float3 db = Sub(b.end, b.start);
  Float3 cross = Cross(da, db);
  float crossSquared = Dot(cross, cross);
  if (crossSquared < kGeometryTolerance) return false;
  // Closest point of line a to line b: a.start + s da with s = ((b.start - a.start) x db) . cross / |cross|^2.
  float s = Dot(Cross(Sub(b.start, a.start), db), cross) / crossSquared;
  Float3 closest = Add(a.start, Scale(da, s));
  if (out) *out = closest;
  return PointOnSegment(a, closest) && PointOnSegment(b, closest);
}

bool VectorsNotParallel(const Float3& a, const Float3& b) {
  Float3 c = Cross(a, b);
  return !(c.x == 0.0f && c.y == 0.0f && c.z == 0.0f);
}

bool SegmentMeetsBox(const Segment& segment, const OrientedBox& box) {
  Float3 h = Scale(Sub(segment.end, segment.start), 0.5f);
  Float3 m = Add(segment.start, h);
  Float3 offset = Sub(m, box.centre);
  for (int i = 0; i < 3; ++i) {
    const Float3& axis = box.axes[i];
    if (!Overlaps(axis, offset, std::fabs(Dot(axis, h)) + Component(box.extents, i))) return false;
  }
  for (int i = 0; i < 3; ++i) {
    Float3 axis = Cross(h, box.axes[i]);
    // The half segment projects to zero on h x a_i.
    if (!Overlaps(axis, offset, BoxRadiusAlong(box, axis))) return false;
  }
  return true;
}

bool SegmentMeetsBox(const OrientedBox& box, const Segment& segment) { return SegmentMeetsBox(segment, box); }

bool BoxesOverlap(const OrientedBox& a, const OrientedBox& b) {
  float ea[3] = {a.extents.x, a.extents.y, a.extents.z};
  float eb[3] = {b.extents.x, b.extents.y, b.extents.z};
  float r[3][3];
  float absR[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r[i][j] = Dot(a.axes[i], b.axes[j]);
      absR[i][j] = std::fabs(r[i][j]) + kParallelTolerance;
    }
  Float3 d = Sub(b.centre, a.centre);
  float t[3] = {Dot(d, a.axes[0]), Dot(d, a.axes[1]), Dot(d, a.axes[2])};

  for (int i = 0; i < 3; ++i) {
    float rb = eb[0] * absR[i][0] + eb[1] * absR[i][1] + eb[2] * absR[i][2];
    if (std::fabs(t[i]) > ea[i] + rb) return false;
  }
  for (int j = 0; j < 3; ++j) {
    float ra = ea[0] * absR[0][j] + ea[1] * absR[1][j] + ea[2] * absR[2][j];
    float distance = std::fabs(t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j]);
    if (distance > ra + eb[j]) return false;
  }
  for (int i = 0; i < 3; ++i) {
    int i1 = (i + 1) % 3;
    int i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      int j1 = (j + 1) % 3;
      int j2 = (j + 2) % 3;
      // Axis a_i x b_j.
      float ra = ea[i1] * absR[i2][j] + ea[i2] * absR[i1][j];
      float rb = eb[j1] * absR[i][j2] + eb[j2] * absR[i][j1];
      float distance = std::fabs(t[i2] * r[i1][j] - t[i1] * r[i2][j]);
      if (distance > ra + rb) return false;
    }
  }
  return true;
}

bool SegmentMeetsSphere(const Segment& segment, const Sphere& sphere, float* distance) {
  Float3 span = Sub(segment.end, segment.start);
  float lengthSquared = Dot(span, span);
  Float3 u;
  // A segment without a direction reaches no entry or exit point before its end.
  if (!UnitOf(span, &u)) return false;
  Float3 m = Sub(sphere.centre, segment.start);
  float b = Dot(u, m);
  float c = Dot(m, m);
  float q = c - b * b;
  float r2 = sphere.radius * sphere.radius;
  if (b < 0.0f && c > r2) return false;
  if (q > r2) return false;
  float root = std::sqrt(std::fabs(r2 - q));
  float t = c <= r2 ? b + root : b - root;
  if (distance) *distance = t;
  return t * t < lengthSquared;
}

bool SphereMeetsBox(const Sphere& sphere, const OrientedBox& box) {
  Float3 v = Sub(sphere.centre, box.centre);
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float excess = std::fabs(Dot(v, box.axes[i])) - Component(box.extents, i);
    if (excess > 0.0f) sum += excess * excess;
  }
  return sum <= sphere.radius * sphere.radius;
}

bool SphereContainsPoint(const Sphere& sphere, const Float3& point) {
  Float3 v = Sub(point, sphere.centre);
  return Dot(v, v) <= sphere.radius * sphere.radius;
}

bool SpheresOverlap(const Sphere& a, const Sphere& b) {
  Float3 v = Sub(a.centre, b.centre);
  float reach = a.radius + b.radius;
  return Dot(v, v) <= reach * reach;
}

}  // namespace Tolm
