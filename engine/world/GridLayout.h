#pragma once
// The cell arithmetic of a grid-streamed world: a square pyramid of cells (level 0 finest, each
// level up twice as wide, the top one cell), repeated once per depth. Every loader carries one
// (the world's dynamic loader embeds it), so it sits with the world's base classes; the grid
// streamer in engine/world/streaming walks it.
//
// All values are integers; a layout read from data is refused when its numbers would make the
// arithmetic overflow or the cell tables absurdly large.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "system/arrays/EngineArray.h"
#include "system/math/Vector.h"

class BufferedReader;

struct GridDepthInfo {
  GLS_STRUCT(GridDepthInfo)
  uint16_t DefaultLoadingDistance = 0;
};

// The cells of one level that a rectangle covers (inclusive corners).
struct GridCellRange {
  bool empty = true;
  int32_t side = 0;         // cells per side at the level
  int32_t levelOffset = 0;  // index of the level's first cell
  int32_t cellSize = 0;
  int32_t firstIndex = -1, firstX = 0, firstY = 0;
  int32_t lastIndex = -1, lastX = 0, lastY = 0;

  bool Contains(int32_t x, int32_t y) const { return !empty && x >= firstX && x <= lastX && y >= firstY && y <= lastY; }

  // Walks the range row by row; cells inside `excluded` (when given and not empty) are skipped.
  class Iterator {
   public:
    Iterator(const GridCellRange& range, const GridCellRange* excluded = nullptr);
    bool Done() const { return m_done; }
    void Next();
    int32_t Index() const { return m_range.levelOffset + m_y * m_range.side + m_x; }
    int32_t X() const { return m_x; }
    int32_t Y() const { return m_y; }

   private:
    void SkipExcluded();
    const GridCellRange& m_range;
    const GridCellRange* m_excluded;
    int32_t m_x = 0, m_y = 0;
    bool m_done = true;
  };
};

class GridLayout {
  GLS_STRUCT(GridLayout)

  // Limits of a layout read from data: beyond them the tables would not fit in memory.
  static constexpr int32_t kMaxCellsPerSide = 1024;
  static constexpr int32_t kMaxCellSize = 1 << 20;
  static constexpr uint32_t kMaxDepths = 255;
  static constexpr uint32_t kMaxCells = 1u << 24;

  GridLayout() { Recompute(); }
  GridLayout(const GridLayout& other) { *this = other; }
  GridLayout& operator=(const GridLayout& other);

  // CellSize, BottomLeftX, BottomLeftY, BottomLeftZ, CellsPerSide (i32 each), a u32 depth count,
  // then one u16 default loading distance per depth. A refused layout leaves this one unchanged.
  bool Serialize(BufferedReader& reader);
  // The values are within the limits above.
  bool IsValid() const;

  // LevelCount and CellsPerDepth from CellsPerSide.
  void Recompute();

  uint32_t DepthCount() const { return GridDepthInfos.Count() & 0xFFu; }
  uint16_t DefaultLoadingDistance(uint32_t depth) const {
    return depth < GridDepthInfos.Count() ? GridDepthInfos[depth].DefaultLoadingDistance : 0;
  }
  int32_t CellIndex(uint32_t level, float x, float y, uint32_t depth) const;
  int32_t LevelOffset(uint32_t level, uint32_t depth) const;
  int32_t DepthOfIndex(int32_t index) const;
  uint32_t LevelOfIndex(int32_t index) const;
  uint32_t CellCount() const { return DepthCount() * static_cast<uint32_t>(CellsPerDepth); }
  bool CellCoords(uint32_t level, int32_t index, uint32_t depth, int32_t& x, int32_t& y) const;
  zovVector4 CellCenter(uint32_t depth, int32_t index) const;
  bool CellBounds(uint32_t level, int32_t index, uint32_t depth, zovVector4& minimum, zovVector4& maximum) const;
  int32_t ParentIndex(int32_t index, uint32_t level, uint32_t depth) const;
  bool ChildIndices(int32_t index, uint32_t level, uint32_t depth, int32_t children[4]) const;
  // The root (top cell) of a depth.
  int32_t RootIndex(uint32_t depth) const { return static_cast<int32_t>((depth + 1) * CellsPerDepth - 1); }
  GridCellRange CellRange(uint32_t level, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t depth) const;
  // "<index> Lvl <level> Pos (<x>, <y>)", for debugging; false when the text does not fit.
  bool CellName(int32_t index, char* text, uint32_t capacity) const;

  int32_t CellSize = 0;
  int32_t BottomLeftX = 0;
  int32_t BottomLeftY = 0;
  int32_t BottomLeftZ = 0;
  int32_t CellsPerSide = 0;
  EngineArray<GridDepthInfo> GridDepthInfos;
  // Derived from CellsPerSide.
  int32_t LevelCount = 1;
  int32_t CellsPerDepth = 0;

 private:
  int32_t SideAt(uint32_t level) const { return level < 31 ? (CellsPerSide >> level) : 0; }
};
