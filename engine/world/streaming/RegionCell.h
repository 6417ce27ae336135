#pragma once
// One cell of a region layout: a polygon made of mesh shapes that carries one piece of data. The
// cell answers whether it contains a position (which triangle) and how far a position is from it;
// its bounds reject far positions before any shape is asked.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Vector.h"

class BufferedReader;
struct RegionCell;

// What a cell stands for; each kind binds itself to its cells once the layout has loaded.
class RegionCellData : public ManagedObject {
  GLS_CLASS(RegionCellData)
  RegionCellData() = default;
  RegionCellData(const RegionCellData&) = delete;
  RegionCellData& operator=(const RegionCellData&) = delete;
  virtual void BindCell(RegionCell* /*cell*/) {}
};

class CityRegionCellData : public RegionCellData {
  GLS_CLASS(CityRegionCellData)
  enum CityZone : uint32_t { InsideCity = 0, OutsideCity = 1 };
  // u32 zone (0 or 1).
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  CityZone Zone = InsideCity;
};

class RegionCellDataLoadingDistance : public RegionCellData {
  GLS_CLASS(RegionCellDataLoadingDistance)
  // u16 distance.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  uint16_t Distance = 95;
};

// Data a user system hangs on a cell; the layout manager forwards its notification.
class RegionCellUserData : public ManagedObject {
  GLS_CLASS(RegionCellUserData)
  RegionCellUserData() = default;
  RegionCellUserData(const RegionCellUserData&) = delete;
  RegionCellUserData& operator=(const RegionCellUserData&) = delete;
  Object* Clone(Object* target) const override;
  virtual void Notify() {}
};

struct RegionCellTriangle {
  GLS_STRUCT(RegionCellTriangle)
  // u16 triangle index, three u16 neighbour indices, then the float.
  bool Serialize(BufferedReader& reader);
  RegionCell* Cell = nullptr;
  RegionCell* NeighbourCell[3] = {nullptr, nullptr, nullptr};
  uint16_t TriangleIndex = 0;
  uint16_t NeighbourIndex[3] = {0, 0, 0};
  float Value = 0.0f;
};

struct RegionCellTriangleList {
  GLS_STRUCT(RegionCellTriangleList)
  static constexpr uint32_t kMaxTriangles = 0xFFE0;
  // u32 count (at most kMaxTriangles), then each triangle.
  bool Serialize(BufferedReader& reader);
  // Element i, or null at and past kMaxTriangles or the count.
  const RegionCellTriangle* Get(uint32_t i) const;
  BigEngineArray<RegionCellTriangle> Triangles;
};

struct alignas(16) RegionCell {
  GLS_STRUCT(RegionCell)
  static constexpr float kMinRadius = 0.5f;
  static constexpr float kMaxRadius = 100.0f;
  static constexpr uint32_t kMaxShapes = EngineArray<SharedPtr>::MaxCount();
  static constexpr uint32_t kMaxLists = 4096;

  RegionCell() = default;
  // Deep: the data handle copied, the triangle lists and the user data cloned.
  RegionCell(const RegionCell& other);
  RegionCell& operator=(const RegionCell& other);
  ~RegionCell();

  // In property order: CellRadius, CellData (reference), GridShape (u32 count, references),
  // TotalArea, CellMin, CellMax (four floats each), CellTriangles, GridTriangles (u32 count,
  // lists), UserData (owned pointer).
  bool Serialize(BufferedReader& reader);
  // Releases the shapes and finalises the user data.
  void Finalize();

  void SetCellRadius(float radius);
  // Sets the data and binds the new data to this cell.
  void SetCellData(const SharedPtr& data);
  RegionCellData* GetData() const;

  // The local position lies on one of the cell's mesh triangles (X and Y; Z is ignored).
  bool Contains(const zovVector4& position, uint32_t& triangle) const;
  float DistanceTo(const zovVector4& position, float radius) const;
  void ComputeBounds();
  void ComputeArea();
  void TriangleNear(const zovVector4& position, float radius, EngineArray<uint32_t>& out) const;
  bool GetTriangle(uint32_t packed, zovVector4& a, zovVector4& b, zovVector4& c) const;

  float CellRadius = 5.0f;
  SharedPtr CellData;
  EngineArray<SharedPtr> GridShape;
  float TotalArea = 0.0f;
  zovVector4 CellMin{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f};
  zovVector4 CellMax{3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
  RegionCellTriangleList CellTriangles;
  EngineArray<RegionCellTriangleList> GridTriangles;
  RegionCellUserData* UserData = nullptr;  // owned
};
