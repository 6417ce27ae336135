#pragma once
// A flat map of the world cut into cells (ambience, crowds, city limits, music, propagation, wind
// mask, reverb, loading distances). The kinds differ only by class id, by which users find them in
// the world's RegionLayoutManager. A query either finds the cell that contains a position or lists
// the cells within a distance of it. The queries keep a last-cell cache (and, for the crowd layout,
// reorder the candidates), so one thread at a time queries a layout.
#include <cstdint>

#include "engine/world/streaming/RegionCell.h"
#include "engine/world/WorldSeams.h"

class RegionLayoutLoadingBlock : public ManagedObject {
  GLS_CLASS(RegionLayoutLoadingBlock)
  static constexpr uint32_t kMaxShapes = EngineArray<SharedPtr>::MaxCount();
  RegionLayoutLoadingBlock() = default;
  RegionLayoutLoadingBlock(const RegionLayoutLoadingBlock&) = delete;
  RegionLayoutLoadingBlock& operator=(const RegionLayoutLoadingBlock&) = delete;
  // u32 count, then one reference per shape.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;
  EngineArray<SharedPtr> Shapes;
};

class RegionLayout : public ManagedObject, public RegionLayoutQueries {
  GLS_CLASS(RegionLayout)
  static constexpr uint32_t kMaxCells = EngineArray<RegionCell>::MaxCount();

  RegionLayout() = default;
  ~RegionLayout() override;
  RegionLayout(const RegionLayout&) = delete;
  RegionLayout& operator=(const RegionLayout&) = delete;

  // Queues BindAllCells for after the batch, then Cells (u32 count, each cell), LoadingBlock
  // (owned pointer), Offset (two floats).
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  bool FindCell(const zovVector4& position, RegionCellHit& out) override;
  bool QueryCells(const zovVector4& position, EngineArray<RegionCellDistance>& out, float radius) override;
  void SetCandidates(const EngineArray<RegionCell*>& cells) override;
  void ClearCandidates() override { m_candidates.Clear(); }
  void NotifyCellUserData() override;
  // Every cell whose data resolves binds it.
  void BindAllCells();
  // (x - Offset.x, y + Offset.y, z, w).
  zovVector4 LocalPosition(const zovVector4& position) const;
  const EngineArray<RegionCell*>& GetCandidates() const { return m_candidates; }
  const RegionCell* GetLastFound() const { return m_lastFound; }

  EngineArray<RegionCell> Cells;
  RegionLayoutLoadingBlock* LoadingBlock = nullptr;  // owned
  float Offset[2] = {0.0f, 0.0f};

 private:
  void PostLoad(uint32_t mode, const struct InitializerLevel* const* current);
  bool IsOwnCell(const RegionCell* cell) const {
    return cell && cell >= Cells.begin() && cell < Cells.end();
  }
  EngineArray<RegionCell*> m_candidates;
  RegionCell* m_lastFound = nullptr;
};

// The kinds: no data or behaviour of their own; one list for the declarations here and the
// definitions in the source.
#define GLS_REGION_LAYOUT_KINDS(X) \
  X(RegionLayoutAmbienceA) \
  X(RegionLayoutAmbienceB) \
  X(RegionLayoutAmbienceC) \
  X(RegionLayoutCrowd) \
  X(RegionLayoutCity) \
  X(RegionLayoutMusic) \
  X(RegionLayoutPropagation) \
  X(RegionLayoutWindMask) \
  X(RegionLayoutReverb) \
  X(RegionLayoutLoadingDistance) \
  X(RegionLayoutSecondLoadingDistance)
#define GLS_REGION_LAYOUT_KIND(Name)                \
  class Name : public RegionLayout {                \
    GLS_CLASS(Name)                                 \
    Object* Clone(Object* target) const override; \
  };
GLS_REGION_LAYOUT_KINDS(GLS_REGION_LAYOUT_KIND)
#undef GLS_REGION_LAYOUT_KIND
