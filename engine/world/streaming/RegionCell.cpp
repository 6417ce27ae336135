#include "engine/world/streaming/RegionCell.h"

#include <algorithm>
#include <cmath>

#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/streaming/RegionCellShapes.h"

GLS_REGISTER_CLASS(RegionCellData, ManagedObject)
GLS_REGISTER_CLASS(CityRegionCellData, RegionCellData)
GLS_REGISTER_CLASS(RegionCellDataLoadingDistance, RegionCellData)
GLS_REGISTER_CLASS(RegionCellUserData, ManagedObject)
GLS_REGISTER_STRUCT(RegionCellTriangle)
GLS_REGISTER_STRUCT(RegionCellTriangleList)
GLS_REGISTER_STRUCT(RegionCell)

namespace {

const MeshShape* MeshOf(const SharedPtr& shape) {
  return dynamic_cast<const MeshShape*>(static_cast<HandleObject*>(shape.Get()));
}

bool ReadVector4(BufferedReader& reader, zovVector4& v) {
  float f[4];
  if (!reader.Read(f, 4, 4, 1)) return false;
  v = zovVector4(f[0], f[1], f[2], f[3]);
  return true;
}

}  // namespace

// ---- data kinds ----

bool CityRegionCellData::SerializeProperties(BufferedReader& reader) {
  uint32_t zone = 0;
  if (!reader.ReadU32(zone) || zone > OutsideCity) return false;
  Zone = static_cast<CityZone>(zone);
  return true;
}

Object* CityRegionCellData::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<CityRegionCellData*>(target)
                      : static_cast<CityRegionCellData*>(ObjectFactory::Create<CityRegionCellData>(0, nullptr));
  ManagedObject::Clone(copy);
  if (copy && copy != this) copy->Zone = Zone;
  return copy;
}

bool RegionCellDataLoadingDistance::SerializeProperties(BufferedReader& reader) {
  return reader.Read(&Distance, 2, 1, 1);
}

Object* RegionCellDataLoadingDistance::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<RegionCellDataLoadingDistance*>(target)
                      : static_cast<RegionCellDataLoadingDistance*>(
                            ObjectFactory::Create<RegionCellDataLoadingDistance>(0, nullptr));
  ManagedObject::Clone(copy);
  if (copy && copy != this) copy->Distance = Distance;
  return copy;
}

Object* RegionCellUserData::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<RegionCellUserData*>(target)
                      : static_cast<RegionCellUserData*>(ObjectFactory::Create<RegionCellUserData>(0, nullptr));
  ManagedObject::Clone(copy);
  return copy;
}

// ---- triangles ----

bool RegionCellTriangle::Serialize(BufferedReader& reader) {
  return reader.Read(&TriangleIndex, 2, 1, 1) && reader.Read(NeighbourIndex, 2, 3, 1) && reader.Read(&Value, 4, 1, 1);
}

bool RegionCellTriangleList::Serialize(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxTriangles || count > BinaryReader::BytesLeft(reader) / 12) return false;
  Triangles.Reset();
  if (count && !Triangles.Resize(count)) return false;
  for (RegionCellTriangle& triangle : Triangles)
    if (!triangle.Serialize(reader)) return false;
  return true;
}

const RegionCellTriangle* RegionCellTriangleList::Get(uint32_t i) const {
  return i < kMaxTriangles && i < Triangles.Count() ? &Triangles[i] : nullptr;
}

// ---- cell ----

RegionCell::RegionCell(const RegionCell& other) { *this = other; }

RegionCell& RegionCell::operator=(const RegionCell& other) {
  if (this == &other) return *this;
  CellRadius = other.CellRadius;
  CellData = other.CellData;
  GridShape.Reset();
  if (GridShape.Reserve(other.GridShape.Count()))
    for (const SharedPtr& shape : other.GridShape) GridShape.PushBack(shape);
  TotalArea = other.TotalArea;
  CellMin = other.CellMin;
  CellMax = other.CellMax;
  CellTriangles.Triangles.Reset();
  if (CellTriangles.Triangles.Reserve(other.CellTriangles.Triangles.Count()))
    for (const RegionCellTriangle& t : other.CellTriangles.Triangles) CellTriangles.Triangles.PushBack(t);
  GridTriangles.Reset();
  if (GridTriangles.Resize(other.GridTriangles.Count()))
    for (uint32_t i = 0; i < other.GridTriangles.Count(); ++i)
      for (const RegionCellTriangle& t : other.GridTriangles[i].Triangles) GridTriangles[i].Triangles.PushBack(t);
  ObjectPointerRead::Destroy(UserData);
  UserData = other.UserData ? dynamic_cast<RegionCellUserData*>(other.UserData->Clone(nullptr)) : nullptr;
  return *this;
}

RegionCell::~RegionCell() {
  ObjectPointerRead::Destroy(UserData);
  UserData = nullptr;
}

bool RegionCell::Serialize(BufferedReader& reader) {
  float radius = 0.0f;
  if (!reader.Read(&radius, 4, 1, 1) || !std::isfinite(radius)) return false;
  SetCellRadius(radius);
  SharedPtr data;
  if (!BinaryReader::ReadHandle(data, reader, 0)) return false;
  CellData = data;
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxShapes || count > BinaryReader::BytesLeft(reader) / 4) return false;
  GridShape.Reset();
  if (count && !GridShape.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr shape;
    if (!BinaryReader::ReadHandle(shape, reader, 0) || !GridShape.PushBack(shape)) return false;
  }
  if (!reader.Read(&TotalArea, 4, 1, 1) || !ReadVector4(reader, CellMin) || !ReadVector4(reader, CellMax)) return false;
  if (!CellTriangles.Serialize(reader)) return false;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxLists || count > BinaryReader::BytesLeft(reader) / 4) return false;
  GridTriangles.Reset();
  if (count && !GridTriangles.Resize(count)) return false;
  for (RegionCellTriangleList& list : GridTriangles)
    if (!list.Serialize(reader)) return false;
  Object* user = nullptr;
  const bool read = ObjectPointerRead::ReadOwned(reader, RegionCellUserData::kClassId, user);
  auto* typed = dynamic_cast<RegionCellUserData*>(user);
  if (!read || (user && !typed)) {
    ObjectPointerRead::Destroy(user);
    return false;
  }
  ObjectPointerRead::Destroy(UserData);
  UserData = typed;
  return true;
}

void RegionCell::Finalize() {
  GridShape.Reset();
  if (UserData) UserData->Finalize();
}

void RegionCell::SetCellRadius(float radius) { CellRadius = std::clamp(radius, kMinRadius, kMaxRadius); }

void RegionCell::SetCellData(const SharedPtr& data) {
  CellData = data;
  if (RegionCellData* bound = GetData()) bound->BindCell(this);
}

RegionCellData* RegionCell::GetData() const {
  return dynamic_cast<RegionCellData*>(static_cast<HandleObject*>(CellData.Get()));
}

bool RegionCell::Contains(const zovVector4& position, uint32_t& triangle) const {
  const zovVector4 minimum(position.x, position.y, -0.5f, 0.0f);
  const zovVector4 maximum(position.x, position.y, 0.5f, 0.0f);
  for (uint32_t s = 0; s < GridShape.Count(); ++s) {
    const MeshShape* mesh = MeshOf(GridShape[s]);
    uint32_t hit = 0;
    if (mesh && mesh->FindTriangleInBox(minimum, maximum, hit)) {
      triangle = (s << 16) | (hit & 0xFFFFu);
      return true;
    }
  }
  return false;
}

float RegionCell::DistanceTo(const zovVector4& position, float radius) const {
  const zovVector4 q(position.x, position.y, 0.0f, position.w);
  float d = radius;
  if (q.x < CellMin.x - radius || q.y < CellMin.y - radius || q.z < CellMin.z - radius || q.x > CellMax.x + radius ||
      q.y > CellMax.y + radius || q.z > CellMax.z + radius)
    return d;
  for (const SharedPtr& shape : GridShape)
    if (auto* object = dynamic_cast<const ObjectShape*>(static_cast<HandleObject*>(shape.Get())))
      d = std::min(d, object->Distance(q, d));
  return d;
}

void RegionCell::ComputeBounds() {
  CellMin = zovVector4(3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f);
  CellMax = zovVector4(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f);
  for (const SharedPtr& shape : GridShape) {
    auto* object = dynamic_cast<const ObjectShape*>(static_cast<HandleObject*>(shape.Get()));
    zovVector4 lo, hi;
    if (!object || !object->GetExtents(lo, hi)) continue;
    CellMin = zovVector4(std::min(CellMin.x, lo.x), std::min(CellMin.y, lo.y), std::min(CellMin.z, lo.z), 0.0f);
    CellMax = zovVector4(std::max(CellMax.x, hi.x), std::max(CellMax.y, hi.y), std::max(CellMax.z, hi.z), 0.0f);
  }
  ComputeArea();
}

void RegionCell::ComputeArea() {
  double z = 0.0;
  for (const SharedPtr& shape : GridShape) {
    const MeshShape* mesh = MeshOf(shape);
    if (!mesh) continue;
    zovVector4 a, b, c;
    for (uint32_t t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (!mesh->GetTriangle(t, a, b, c)) continue;
      z += static_cast<double>(b.x - a.x) * (c.y - a.y) - static_cast<double>(b.y - a.y) * (c.x - a.x);
    }
  }
  TotalArea = static_cast<float>(0.5 * z);
}

void RegionCell::TriangleNear(const zovVector4& position, float radius, EngineArray<uint32_t>& out) const {
  for (uint32_t s = 0; s < GridShape.Count(); ++s) {
    const MeshShape* mesh = MeshOf(GridShape[s]);
    if (!mesh) continue;
    const uint32_t first = out.Count();
    mesh->TrianglesWithin(position, radius, out);
    for (uint32_t i = first; i < out.Count(); ++i) out[i] = (s << 16) | (out[i] & 0xFFFFu);
  }
}

bool RegionCell::GetTriangle(uint32_t packed, zovVector4& a, zovVector4& b, zovVector4& c) const {
  const uint32_t s = packed >> 16;
  const MeshShape* mesh = s < GridShape.Count() ? MeshOf(GridShape[s]) : nullptr;
  return mesh && mesh->GetTriangle(packed & 0xFFFFu, a, b, c);
}
