#pragma once
// Seams: the collision shapes that region cells are cut from. The physics integration owns
// `MeshShape` (over `ObjectShape`) and grows it in place; region layouts use only the queries
// below (a triangle meeting a box, the distance from a point, the extents, the triangles near a
// point, the vertices of a triangle).
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/world/bodies/ObjectShape.h"
#include "system/arrays/EngineArray.h"
#include "system/math/Vector.h"

class BufferedReader;

// A triangle mesh: vertices and three indices per triangle, with its box stored beside them.
class MeshShape : public ObjectShape {
  GLS_CLASS(MeshShape)
  static constexpr uint32_t kMaxVertices = 1u << 20;
  static constexpr uint32_t kMaxIndices = 3u << 20;

  MeshShape() = default;

  // u32 vertex count, the vertices (x, y, z floats), u32 index count (a multiple of 3), the
  // indices (u32, each below the vertex count), then the box (two x, y, z triples).
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;

  bool GetExtents(zovVector4& minimum, zovVector4& maximum) const override;
  float Distance(const zovVector4& point, float bound) const override;
  uint32_t GetIndexCount() const { return Indices.Count(); }
  uint32_t GetTriangleCount() const { return Indices.Count() / 3; }
  // The first triangle that meets the box.
  bool FindTriangleInBox(const zovVector4& minimum, const zovVector4& maximum, uint32_t& triangle) const;
  // Appends the index of every triangle within radius of the point.
  void TrianglesWithin(const zovVector4& point, float radius, EngineArray<uint32_t>& out) const;
  bool GetTriangle(uint32_t triangle, zovVector4& a, zovVector4& b, zovVector4& c) const;
  // The box from the vertices (tools and tests).
  void ComputeBox();

  BigEngineArray<zovVector4> Vertices;
  BigEngineArray<uint32_t> Indices;
  zovVector4 BoxMin{0.0f, 0.0f, 0.0f, 0.0f};
  zovVector4 BoxMax{0.0f, 0.0f, 0.0f, 0.0f};
};
