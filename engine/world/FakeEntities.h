#pragma once
// Low-detail proxy entities of a streamed world: the world's square area is cut into 64 x 64
// cells, each of which may own one proxy that stands for the cell's content while the full content
// is not loaded. The world adds every proxy to itself when it activates; each frame the renderer
// asks for the mask of cells whose proxies show (bits set) around the viewer's hidden neighbourhood
// (bits cleared).
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Vector.h"

class BufferedReader;
class Serializer;
class World;

class alignas(16) FakeEntities : public ManagedObject {
  GLS_CLASS(FakeEntities)

  static constexpr uint32_t kGridSide = 64;
  static constexpr uint32_t kCells = kGridSide * kGridSide;
  static constexpr uint32_t kHalfCells = 2 * kGridSide;  // half-cells per side
  static constexpr uint32_t kMaskBytes = kCells / 8;
  static constexpr float kDefaultHalfExtent = 256.0f;

  // The streaming side's load distance around a position (the first world's grid partition);
  // false when there is none. Installed by world streaming.
  using LoadDistanceQuery = bool (*)(const zovVector4& position, uint32_t* distance);
  static void SetLoadDistanceQuery(LoadDistanceQuery query);

  FakeEntities();
  ~FakeEntities() override;
  FakeEntities(const FakeEntities&) = delete;
  FakeEntities& operator=(const FakeEntities&) = delete;

  // Owner handle, entity count and references, centre, half extent, fit flag; the array then has
  // 4096 entries whatever count was stored. A half extent that is not a positive finite number is
  // refused.
  bool SerializeProperties(BufferedReader& reader) override;
  // The same stored form through the serializer (compact mode; other modes frame the object with
  // no fields); a half extent the setter refuses fails the read.
  void Serialize(Serializer& serializer) override;
  // Clones the proxies themselves: the copy refers to none of the source's entities.
  Object* Clone(Object* target) const override;
  void Finalize() override;

  // A half extent must be positive and finite (the cell side divides by it): false otherwise,
  // and the grid keeps its old one.
  static bool IsValidHalfExtent(float halfExtent);
  bool SetHalfExtent(float halfExtent);
  float GetHalfExtent() const { return HalfExtent; }
  zovVector4 GetMinCorner() const;
  float GetCellSide() const { return HalfExtent / 32.0f; }
  // With fit to grid set: the area becomes the grid partition's (cells x cell size, from its
  // origin). False when the result is not a valid half extent (nothing changes then).
  bool FitToGridPartition(uint32_t cellCount, float cellSize, float originX, float originY);

  // The cell mask for a viewer at position: false, and the mask unchanged, when the world has no
  // fake entities, the half extent is invalid or the load distance reaches past the whole grid
  // (refused rather than looped over).
  static bool BuildCellMask(uint8_t* mask, const World* world, const zovVector4& position);
  bool BuildMask(uint8_t* mask, const zovVector4& position) const;

  // The proxy of a cell (null for an empty cell or one out of range).
  const SharedPtr& GetCellEntity(uint32_t cx, uint32_t cy) const;
  bool SetCellEntity(uint32_t cx, uint32_t cy, const SharedPtr& entity);

  zovVector4 Center{0.0f, 0.0f, 0.0f, 0.0f};
  Handle Owner;
  EngineArray<SharedPtr> Entities;
  float HalfExtent = kDefaultHalfExtent;
  bool FitToGrid = true;

 private:
  static void ClearHalfCell(uint8_t* mask, int64_t x, int64_t y);
};
