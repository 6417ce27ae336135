#include "system/math/PlaneTest.h"

namespace PlaneTest {

zovVector4 NearestCorner(const zovVector4& n, const zovVector4& mn, const zovVector4& mx) {
  return {n.x < 0.0f ? mx.x : mn.x, n.y < 0.0f ? mx.y : mn.y, n.z < 0.0f ? mx.z : mn.z, 1.0f};
}

zovVector4 FarthestCorner(const zovVector4& n, const zovVector4& mn, const zovVector4& mx) {
  return {n.x < 0.0f ? mn.x : mx.x, n.y < 0.0f ? mn.y : mx.y, n.z < 0.0f ? mn.z : mx.z, 1.0f};
}

bool IsPointInFront(const zovVector4& pointOnPlane, const zovVector4& normal, const zovVector4& point) {
  return zovVector4::Dot(normal, zovVector4::Subtract(point, pointOnPlane)) > 0.0f;
}

bool IsBoxInFront(const zovVector4& pointOnPlane, const zovVector4& normal, const zovVector4& minimum,
                  const zovVector4& maximum) {
  return IsPointInFront(pointOnPlane, normal, NearestCorner(normal, minimum, maximum));
}

bool IsBoxInFrontOfPlane(const zovVector4& plane, const zovVector4& minimum, const zovVector4& maximum) {
  return zovVector4::Dot(plane, NearestCorner(plane, minimum, maximum)) > 0.0f;
}

int ClassifyBox(const zovVector4& plane, const zovVector4& minimum, const zovVector4& maximum) {
  if (zovVector4::Dot(plane, NearestCorner(plane, minimum, maximum)) > 0.0f) return kInFront;
  if (zovVector4::Dot(plane, FarthestCorner(plane, minimum, maximum)) > 0.0f) return kCut;
  return kBehind;
}

bool IsTransformedBoxInFront(const zovMatrix44& boxToWorld, const zovVector4& pointOnPlane, const zovVector4& normal,
                             const zovVector4& minimum, const zovVector4& maximum) {
  zovMatrix44 worldToBox;
  zovMatrix44::InvertInto(worldToBox, boxToWorld);
  zovVector4 localNormal, localPoint;
  worldToBox.Rotate3(normal, localNormal);
  worldToBox.TransformPoint(pointOnPlane, localPoint);
  return IsBoxInFront(localPoint, localNormal, minimum, maximum);
}

zovVector4 PlaneToBoxSpace(const zovVector4& plane, const zovMatrix44& m) {
  zovMatrix44 transposed;
  for (int i = 0; i < 4; ++i)
    transposed.row[i] = {m.GetElement(0, i), m.GetElement(1, i), m.GetElement(2, i), m.GetElement(3, i)};
  zovVector4 out;
  transposed.Transform4(plane, out);
  return out;
}

bool IsTransformedBoxInFrontOfPlane(const zovVector4& plane, const zovMatrix44& boxToWorld, const zovVector4& minimum,
                                    const zovVector4& maximum) {
  return IsBoxInFrontOfPlane(PlaneToBoxSpace(plane, boxToWorld), minimum, maximum);
}

int ClassifyTransformedBox(const zovVector4& plane, const zovMatrix44& boxToWorld, const zovVector4& minimum,
                           const zovVector4& maximum) {
  return ClassifyBox(PlaneToBoxSpace(plane, boxToWorld), minimum, maximum);
}

}  // namespace PlaneTest

void OrientedBox::FromAabb(const zovMatrix44& boxToWorld, const zovVector4& minimum, const zovVector4& maximum,
                           zovVector4& centre, zovVector4 axes[3], zovVector4& halfExtents) {
  const zovVector4 middle = zovVector4::Scale(zovVector4::Add(minimum, maximum), 0.5f);
  boxToWorld.TransformPoint(middle, centre);
  halfExtents = zovVector4::Scale(zovVector4::Subtract(maximum, minimum), 0.5f);
  for (int i = 0; i < 3; ++i) axes[i] = boxToWorld.row[i];
}
