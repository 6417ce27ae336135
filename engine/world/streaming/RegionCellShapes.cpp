#include "engine/world/streaming/RegionCellShapes.h"

#include <algorithm>
#include <cmath>

#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/geometry/GeometryIntersection.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(MeshShape, ObjectShape)

bool MeshShape::SerializeProperties(BufferedReader& reader) {
  uint32_t vertexCount = 0;
  if (!reader.ReadU32(vertexCount)) return false;
  if (vertexCount > kMaxVertices || vertexCount > BinaryReader::BytesLeft(reader) / 12) return false;
  BigEngineArray<zovVector4> vertices;
  if (vertexCount && !vertices.Reserve(vertexCount)) return false;
  for (uint32_t i = 0; i < vertexCount; ++i) {
    float xyz[3];
    if (!reader.ReadVector3(xyz)) return false;
    vertices.PushBack(zovVector4(xyz[0], xyz[1], xyz[2], 0.0f));
  }
  uint32_t indexCount = 0;
  if (!reader.ReadU32(indexCount)) return false;
  if (indexCount % 3 != 0 || indexCount > kMaxIndices || indexCount > BinaryReader::BytesLeft(reader) / 4)
    return false;
  BigEngineArray<uint32_t> indices;
  if (indexCount && !indices.Resize(indexCount)) return false;
  if (indexCount && !reader.ReadU32Array(indexCount, indices.Data())) return false;
  for (uint32_t index : indices)
    if (index >= vertexCount) return false;
  float lo[3], hi[3];
  if (!reader.ReadVector3(lo) || !reader.ReadVector3(hi)) return false;
  Vertices.Reset();
  Indices.Reset();
  if (!Vertices.Reserve(vertexCount) || !Indices.Reserve(indexCount)) return false;
  for (const zovVector4& v : vertices) Vertices.PushBack(v);
  for (uint32_t index : indices) Indices.PushBack(index);
  BoxMin = zovVector4(lo[0], lo[1], lo[2], 0.0f);
  BoxMax = zovVector4(hi[0], hi[1], hi[2], 0.0f);
  return true;
}

Object* MeshShape::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<MeshShape*>(target)
                      : static_cast<MeshShape*>(ObjectFactory::Create<MeshShape>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->Vertices.Reset();
  copy->Indices.Reset();
  if (copy->Vertices.Reserve(Vertices.Count()))
    for (const zovVector4& v : Vertices) copy->Vertices.PushBack(v);
  if (copy->Indices.Reserve(Indices.Count()))
    for (uint32_t i : Indices) copy->Indices.PushBack(i);
  copy->BoxMin = BoxMin;
  copy->BoxMax = BoxMax;
  return copy;
}

bool MeshShape::GetExtents(zovVector4& minimum, zovVector4& maximum) const {
  minimum = BoxMin;
  maximum = BoxMax;
  return true;
}

bool MeshShape::GetTriangle(uint32_t triangle, zovVector4& a, zovVector4& b, zovVector4& c) const {
  if (triangle >= GetTriangleCount()) return false;
  const uint32_t ia = Indices[3 * triangle], ib = Indices[3 * triangle + 1], ic = Indices[3 * triangle + 2];
  if (ia >= Vertices.Count() || ib >= Vertices.Count() || ic >= Vertices.Count()) return false;
  a = Vertices[ia];
  b = Vertices[ib];
  c = Vertices[ic];
  return true;
}

bool MeshShape::FindTriangleInBox(const zovVector4& minimum, const zovVector4& maximum, uint32_t& triangle) const {
  zovVector4 a, b, c;
  for (uint32_t t = 0; t < GetTriangleCount(); ++t) {
    if (!GetTriangle(t, a, b, c) || !Geometry::TriangleIntersectsAABB(a, b, c, minimum, maximum)) continue;
    triangle = t;
    return true;
  }
  return false;
}

float MeshShape::Distance(const zovVector4& point, float bound) const {
  float best = bound;
  zovVector4 a, b, c;
  for (uint32_t t = 0; t < GetTriangleCount(); ++t) {
    if (!GetTriangle(t, a, b, c)) continue;
    const zovVector4 q = Geometry::ClosestPointOnTriangle(point, a, b, c);
    const float dx = q.x - point.x, dy = q.y - point.y, dz = q.z - point.z;
    best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return best;
}

void MeshShape::TrianglesWithin(const zovVector4& point, float radius, EngineArray<uint32_t>& out) const {
  zovVector4 a, b, c;
  for (uint32_t t = 0; t < GetTriangleCount(); ++t) {
    if (!GetTriangle(t, a, b, c)) continue;
    const zovVector4 q = Geometry::ClosestPointOnTriangle(point, a, b, c);
    const float dx = q.x - point.x, dy = q.y - point.y, dz = q.z - point.z;
    if (dx * dx + dy * dy + dz * dz <= radius * radius) out.PushBack(t);
  }
}

void MeshShape::ComputeBox() {
  if (Vertices.IsEmpty()) {
    BoxMin = BoxMax = zovVector4(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  BoxMin = BoxMax = Vertices[0];
  for (const zovVector4& v : Vertices) {
    BoxMin = zovVector4(std::min(BoxMin.x, v.x), std::min(BoxMin.y, v.y), std::min(BoxMin.z, v.z), 0.0f);
    BoxMax = zovVector4(std::max(BoxMax.x, v.x), std::max(BoxMax.y, v.y), std::max(BoxMax.z, v.z), 0.0f);
  }
}
