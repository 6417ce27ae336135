#include "engine/world/GridLayout.h"

#include <cmath>
#include <cstdio>

#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_STRUCT(GridDepthInfo)
GLS_REGISTER_STRUCT(GridLayout)

static_assert(GridLayout::kClassId == 0x7db083edu);
static_assert(GridDepthInfo::kClassId == 0x707ddc7cu);

namespace {

// trunc(v) as an integer, false for values no cell can hold.
bool Truncate(float v, int64_t& out) {
  if (!std::isfinite(v) || std::fabs(v) > 2147483520.0f) return false;
  out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

// ---- range iterator ----

GridCellRange::Iterator::Iterator(const GridCellRange& range, const GridCellRange* excluded)
    : m_range(range), m_excluded(excluded && !excluded->empty ? excluded : nullptr) {
  if (range.empty) return;
  m_x = range.firstX;
  m_y = range.firstY;
  m_done = false;
  SkipExcluded();
}

void GridCellRange::Iterator::Next() {
  if (m_done) return;
  if (++m_x > m_range.lastX) {
    m_x = m_range.firstX;
    if (++m_y > m_range.lastY) {
      m_done = true;
      return;
    }
  }
  SkipExcluded();
}

void GridCellRange::Iterator::SkipExcluded() {
  while (!m_done && m_excluded && m_excluded->Contains(m_x, m_y)) {
    if (++m_x > m_range.lastX) {
      m_x = m_range.firstX;
      if (++m_y > m_range.lastY) m_done = true;
    }
  }
}

// ---- layout ----

GridLayout& GridLayout::operator=(const GridLayout& other) {
  if (this == &other) return *this;
  CellSize = other.CellSize;
  BottomLeftX = other.BottomLeftX;
  BottomLeftY = other.BottomLeftY;
  BottomLeftZ = other.BottomLeftZ;
  CellsPerSide = other.CellsPerSide;
  GridDepthInfos.Reset();
  if (GridDepthInfos.Reserve(other.GridDepthInfos.Count()))
    for (const GridDepthInfo& info : other.GridDepthInfos) GridDepthInfos.PushBack(info);
  Recompute();
  return *this;
}

void GridLayout::Recompute() {
  LevelCount = 1;
  if (CellsPerSide > 1) {
    int32_t levels = 0;
    for (int32_t n = CellsPerSide; n > 1; n >>= 1) ++levels;
    LevelCount = 1 + levels;
  }
  int64_t sum = 0;
  for (int32_t l = 0; l < LevelCount; ++l) {
    const int64_t n = CellsPerSide >> l;
    sum += n * n;
  }
  CellsPerDepth = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

bool GridLayout::IsValid() const {
  if (CellSize < 0 || CellSize > kMaxCellSize || CellsPerSide < 0 || CellsPerSide > kMaxCellsPerSide) return false;
  if (GridDepthInfos.Count() > kMaxDepths) return false;
  const int64_t extent = static_cast<int64_t>(CellsPerSide) * CellSize;
  if (static_cast<int64_t>(BottomLeftX) + extent > INT32_MAX || static_cast<int64_t>(BottomLeftY) + extent > INT32_MAX)
    return false;
  return static_cast<uint64_t>(DepthCount()) * static_cast<uint64_t>(CellsPerDepth) <= kMaxCells;
}

bool GridLayout::Serialize(BufferedReader& reader) {
  GridLayout read;
  uint32_t depths = 0;
  if (!reader.Read(&read.CellSize, 4, 1, 1) || !reader.Read(&read.BottomLeftX, 4, 1, 1) ||
      !reader.Read(&read.BottomLeftY, 4, 1, 1) || !reader.Read(&read.BottomLeftZ, 4, 1, 1) ||
      !reader.Read(&read.CellsPerSide, 4, 1, 1) || !reader.ReadU32(depths))
    return false;
  if (depths > kMaxDepths || depths > BinaryReader::BytesLeft(reader) / 2) return false;
  if (depths && !read.GridDepthInfos.Reserve(depths)) return false;
  for (uint32_t i = 0; i < depths; ++i) {
    GridDepthInfo info;
    if (!reader.Read(&info.DefaultLoadingDistance, 2, 1, 1) || !read.GridDepthInfos.PushBack(info)) return false;
  }
  read.Recompute();
  if (!read.IsValid()) return false;
  *this = read;
  return true;
}

int32_t GridLayout::CellIndex(uint32_t level, float x, float y, uint32_t depth) const {
  const int64_t size = level < 31 ? static_cast<int64_t>(CellSize) << level : 0;
  const int32_t n = SideAt(level);
  if (size == 0) return -1;
  int64_t tx = 0, ty = 0;
  if (!Truncate(x, tx) || !Truncate(y, ty)) return -1;
  // Signed divisions that round toward zero: half a cell left of the corner is still column 0.
  const int64_t column = (tx - BottomLeftX) / size;
  const int64_t row = (ty - BottomLeftY) / size;
  if (column < 0 || column >= n || row < 0 || row >= n) return -1;
  return LevelOffset(level, depth) + static_cast<int32_t>(row * n + column);
}

int32_t GridLayout::LevelOffset(uint32_t level, uint32_t depth) const {
  int64_t offset = static_cast<int64_t>(depth) * CellsPerDepth;
  for (uint32_t k = 0; k < level && k < 31; ++k) {
    const int64_t n = SideAt(k);
    offset += n * n;
  }
  return offset > INT32_MAX ? INT32_MAX : static_cast<int32_t>(offset);
}

int32_t GridLayout::DepthOfIndex(int32_t index) const {
  if (CellsPerDepth <= 0 || index < 0) return 0;
  return index / CellsPerDepth;
}

uint32_t GridLayout::LevelOfIndex(int32_t index) const {
  if (CellsPerDepth <= 0 || index < 0) return 0;
  const int64_t r = index % CellsPerDepth;
  uint32_t n = static_cast<uint32_t>(CellsPerSide);
  int64_t sum = static_cast<int64_t>(n) * n;
  uint32_t level = 0;
  while (sum <= r && n > 0) {
    n >>= 1;
    sum += static_cast<int64_t>(n) * n;
    ++level;
  }
  return level;
}

bool GridLayout::CellCoords(uint32_t level, int32_t index, uint32_t depth, int32_t& x, int32_t& y) const {
  const int32_t n = SideAt(level);
  if (index < 0 || n <= 0) return false;
  const int64_t local = static_cast<int64_t>(index) - LevelOffset(level, depth);
  if (local < 0 || local >= static_cast<int64_t>(n) * n) return false;
  x = static_cast<int32_t>(local % n);
  y = static_cast<int32_t>(local / n);
  return true;
}

zovVector4 GridLayout::CellCenter(uint32_t depth, int32_t index) const {
  int32_t x = 0, y = 0;
  CellCoords(0, index, depth, x, y);
  const int64_t half = static_cast<int64_t>(static_cast<uint32_t>(CellSize) / 2u);
  return zovVector4(static_cast<float>(static_cast<int64_t>(CellSize) * x + BottomLeftX + half),
                    static_cast<float>(static_cast<int64_t>(CellSize) * y + BottomLeftY + half), 0.0f, 0.0f);
}

bool GridLayout::CellBounds(uint32_t level, int32_t index, uint32_t depth, zovVector4& minimum,
                            zovVector4& maximum) const {
  int32_t x = 0, y = 0;
  if (!CellCoords(level, index, depth, x, y)) return false;
  const int64_t size = static_cast<int64_t>(CellSize) << level;
  minimum = zovVector4(static_cast<float>(size * x + BottomLeftX), static_cast<float>(size * y + BottomLeftY),
                       -3.4028235e38f, 0.0f);
  maximum = zovVector4(static_cast<float>((x + 1) * size + BottomLeftX),
                       static_cast<float>((y + 1) * size + BottomLeftY), 3.4028235e38f, 0.0f);
  return true;
}

int32_t GridLayout::ParentIndex(int32_t index, uint32_t level, uint32_t depth) const {
  int32_t x = 0, y = 0;
  if (!CellCoords(level, index, depth, x, y) || static_cast<int32_t>(level) + 1 >= LevelCount) return -1;
  return SideAt(level + 1) * (y / 2) + LevelOffset(level + 1, depth) + x / 2;
}

bool GridLayout::ChildIndices(int32_t index, uint32_t level, uint32_t depth, int32_t children[4]) const {
  int32_t x = 0, y = 0;
  if (level == 0 || !CellCoords(level, index, depth, x, y)) return false;
  const int32_t n = SideAt(level - 1);
  const int32_t base = LevelOffset(level - 1, depth);
  children[0] = base + (2 * y) * n + 2 * x;
  children[1] = children[0] + 1;
  children[2] = children[0] + n;
  children[3] = children[2] + 1;
  return true;
}

GridCellRange GridLayout::CellRange(uint32_t level, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                    uint32_t depth) const {
  GridCellRange range;
  const int64_t size = level < 31 ? static_cast<int64_t>(CellSize) << level : 0;
  const int32_t n = SideAt(level);
  if (size == 0 || n <= 0) return range;
  const int64_t extent = static_cast<int64_t>(CellsPerSide) * CellSize - 1;
  if (x1 < BottomLeftX || y1 < BottomLeftY || x0 > BottomLeftX + extent || y0 > BottomLeftY + extent) return range;
  auto clampCell = [&](int64_t v, int32_t corner) {
    const int64_t c = (v - corner) / size;
    return static_cast<int32_t>(c < 0 ? 0 : (c > n - 1 ? n - 1 : c));
  };
  range.empty = false;
  range.side = n;
  range.levelOffset = LevelOffset(level, depth);
  range.cellSize = static_cast<int32_t>(size);
  range.firstX = clampCell(x0, BottomLeftX);
  range.firstY = clampCell(y0, BottomLeftY);
  range.lastX = clampCell(x1, BottomLeftX);
  range.lastY = clampCell(y1, BottomLeftY);
  range.firstIndex = range.levelOffset + range.firstY * n + range.firstX;
  range.lastIndex = range.levelOffset + range.lastY * n + range.lastX;
  return range;
}

bool GridLayout::CellName(int32_t index, char* text, uint32_t capacity) const {
  if (!text || capacity == 0) return false;
  const uint32_t level = LevelOfIndex(index);
  int32_t x = 0, y = 0;
  CellCoords(level, index, 0, x, y);
  const int written = std::snprintf(text, capacity, "%i Lvl %i Pos (%02i, %02i)", static_cast<int>(index),
                                    static_cast<int>(level), static_cast<int>(x), static_cast<int>(y));
  return written >= 0 && static_cast<uint32_t>(written) < capacity;
}
