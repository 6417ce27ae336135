#pragma once
// Segments, planes, oriented boxes and spheres over single-precision floats, with construction
// helpers, rigid transforms and intersection tests. Lengths and denominators up to kGeometryTolerance
// count as zero; touching counts as intersecting.
#include <cstdint>

namespace Tolm {

constexpr float kGeometryTolerance = 0.0005f;

struct Float3 {
  float x, y, z;
};

// Rotation quaternion (x, y, z, w), w the scalar part.
struct Float4 {
  float x, y, z, w;
};

struct Segment {
  Float3 start;
  Float3 end;

  static Segment Make(const Float3& start, const Float3& end) { return Segment{start, end}; }
};

// A point p lies on the plane when dot(normal, p) + d = 0.
struct Plane {
  Float3 normal;
  float d;

  static Plane FromNormalAndPoint(const Float3& normal, const Float3& point);
  // normal = normalize((b - a) x (c - a)), d = -dot(a, normal). Points that span no plane (collinear
  // or coincident) leave out untouched and give false (last error BadParameter).
  static bool FromPoints(const Float3& a, const Float3& b, const Float3& c, Plane* out);
  static Plane FromComponents(float x, float y, float z, float d) { return Plane{{x, y, z}, d}; }
  static Plane Zero() { return Plane{{0.0f, 0.0f, 0.0f}, 0.0f}; }

  // Divides normal and d by the normal's length; false (plane unchanged) when the length is zero.
  bool Normalize();
  // A normalized copy; all zeros when the plane cannot be normalized.
  Plane Normalized() const;
  // Keeps the normal; the plane then passes through the point.
  void MoveThrough(const Float3& point);
  // dot(normal, point) + d: the signed distance for a unit normal.
  float Distance(const Float3& point) const;
};

// Normals within 0.001 per component and |d1 - d2| < 0.001.
bool operator==(const Plane& a, const Plane& b);
bool operator!=(const Plane& a, const Plane& b);

struct OrientedBox {
  Float3 centre;
  Float3 axes[3];  // unit vectors
  Float3 extents;  // half extents along the axes

  // Each axis is normalized on the way in. An axis of zero length leaves out untouched and gives false
  // (last error BadParameter).
  static bool FromAxes(const Float3& axis0, const Float3& axis1, const Float3& axis2, const Float3& centre,
                       const Float3& extents, OrientedBox* out);
  // Identity axes; centre min + (max - min) / 2, half extents (max - min) / 2.
  static OrientedBox FromMinMax(const Float3& minimum, const Float3& maximum);
};

struct Sphere {
  Float3 centre;
  float radius;
};

// --- Transforms (rotation quaternion, then translation) ---
Float3 RotatePoint(const Float4& rotation, const Float3& point);
Float3 TransformPoint(const Float4& rotation, const Float3& translation, const Float3& point);
Segment TransformSegment(const Float4& rotation, const Float3& translation, const Segment& segment);
Segment TranslateSegment(const Segment& segment, const Float3& offset);
OrientedBox TranslateBox(const OrientedBox& box, const Float3& offset);
// The eight corners: corner i takes +extent on axis k when bit k of i is set, else -extent.
void GetBoxCorners(const OrientedBox& box, Float3 corners[8]);
void TransformBoxCorners(const OrientedBox& box, const Float4& rotation, const Float3& translation,
                         Float3 corners[8]);

// Projects p onto the plane through the origin with the given normal (any length). A zero normal
// gives p unchanged.
Float3 ProjectOntoPlane(const Float3& point, const Float3& normal);

// --- Tests and measures ---
// True when the segment crosses or touches the plane (0 <= t <= 1); a segment parallel to the plane
// never does. The crossing point goes to out when given.
bool SegmentCrossesPlane(const Segment& segment, const Plane& plane, Float3* out = nullptr);
bool BoxMeetsPlane(const OrientedBox& box, const Plane& plane);
bool BoxMeetsPlane(const Plane& plane, const OrientedBox& box);
bool PointInBox(const OrientedBox& box, const Float3& point);
bool PointOnSegment(const Segment& segment, const Float3& point);
// Closest point of the segment to the point; false when it falls outside the segment.
bool ProjectPointOnSegment(const Segment& segment, const Float3& point, Float3* out);
// The closest point of line a to line b goes to out (when the lines are not parallel); true only when
// that point lies on both segments.
bool SegmentsIntersect(const Segment& a, const Segment& b, Float3* out = nullptr);
// True unless every component of a x b is exactly 0.
bool VectorsNotParallel(const Float3& a, const Float3& b);
bool SegmentMeetsBox(const Segment& segment, const OrientedBox& box);
bool SegmentMeetsBox(const OrientedBox& box, const Segment& segment);
bool BoxesOverlap(const OrientedBox& a, const OrientedBox& b);
// Distance along the segment to the entry point (start outside) or exit point (start inside) goes to
// distance when given; true when that point lies on the segment.
bool SegmentMeetsSphere(const Segment& segment, const Sphere& sphere, float* distance = nullptr);
bool SphereMeetsBox(const Sphere& sphere, const OrientedBox& box);
bool SphereContainsPoint(const Sphere& sphere, const Float3& point);
bool SpheresOverlap(const Sphere& a, const Sphere& b);

}  // namespace Tolm
