#include "engine/world/streaming/RegionLayout.h"

#include <utility>

#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(RegionLayoutLoadingBlock, ManagedObject)
GLS_REGISTER_CLASS(RegionLayout, ManagedObject)

#define GLS_REGION_LAYOUT_KIND(Name)                                                                  \
  GLS_REGISTER_CLASS(Name, RegionLayout)                                                              \
  Object* Name::Clone(Object* target) const {                                                         \
    return RegionLayout::Clone(target ? target : static_cast<Name*>(ObjectFactory::Create<Name>(0, nullptr))); \
  }
GLS_REGION_LAYOUT_KINDS(GLS_REGION_LAYOUT_KIND)
#undef GLS_REGION_LAYOUT_KIND

// ---- loading block ----

bool RegionLayoutLoadingBlock::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxShapes || count > BinaryReader::BytesLeft(reader) / 4) return false;
  Shapes.Reset();
  if (count && !Shapes.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr shape;
    if (!BinaryReader::ReadHandle(shape, reader, 0) || !Shapes.PushBack(shape)) return false;
  }
  return true;
}

Object* RegionLayoutLoadingBlock::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<RegionLayoutLoadingBlock*>(target)
                      : static_cast<RegionLayoutLoadingBlock*>(ObjectFactory::Create<RegionLayoutLoadingBlock>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->Shapes.Reset();
  if (copy->Shapes.Reserve(Shapes.Count()))
    for (const SharedPtr& shape : Shapes)
      if (SharedPtr* slot = copy->Shapes.PushBack(SharedPtr())) CloneContext::CopyStrongRef(*slot, shape);
  return copy;
}

void RegionLayoutLoadingBlock::Finalize() {
  if (IsFinalized()) return;
  Shapes.Reset();
  ManagedObject::Finalize();
}

// ---- layout ----

RegionLayout::~RegionLayout() {
  ObjectPointerRead::Destroy(LoadingBlock);
  LoadingBlock = nullptr;
  m_candidates.Reset();
  m_lastFound = nullptr;
  Cells.Reset();
}

bool RegionLayout::SerializeProperties(BufferedReader& reader) {
  if (auto* load = static_cast<LoadContext*>(reader.context))
    load->initializers.Enqueue<&RegionLayout::PostLoad>(Initializer::LoadLevel, this, Initializer::kModeRead);
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // A cell takes at least 60 bytes.
  if (count > kMaxCells || count > BinaryReader::BytesLeft(reader) / 60) return false;
  m_candidates.Clear();
  m_lastFound = nullptr;
  Cells.Reset();
  if (count && !Cells.Resize(count)) return false;
  for (RegionCell& cell : Cells)
    if (!cell.Serialize(reader)) return false;
  Object* block = nullptr;
  const bool read = ObjectPointerRead::ReadOwned(reader, RegionLayoutLoadingBlock::kClassId, block);
  auto* typed = dynamic_cast<RegionLayoutLoadingBlock*>(block);
  if (!read || (block && !typed)) {
    ObjectPointerRead::Destroy(block);
    return false;
  }
  ObjectPointerRead::Destroy(LoadingBlock);
  LoadingBlock = typed;
  return reader.Read(Offset, 4, 2, 1);
}

void RegionLayout::PostLoad(uint32_t, const InitializerLevel* const*) { BindAllCells(); }

Object* RegionLayout::Clone(Object* target) const {
  auto* copy = dynamic_cast<RegionLayout*>(target);
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->m_candidates.Clear();
  copy->m_lastFound = nullptr;
  copy->Cells.Reset();
  if (copy->Cells.Reserve(Cells.Count()))
    for (const RegionCell& cell : Cells) copy->Cells.PushBack(cell);
  ObjectPointerRead::Destroy(copy->LoadingBlock);
  copy->LoadingBlock = LoadingBlock ? dynamic_cast<RegionLayoutLoadingBlock*>(LoadingBlock->Clone(nullptr)) : nullptr;
  copy->Offset[0] = Offset[0];
  copy->Offset[1] = Offset[1];
  return copy;
}

void RegionLayout::Finalize() {
  if (IsFinalized()) return;
  for (RegionCell& cell : Cells) cell.Finalize();
  if (LoadingBlock) LoadingBlock->Finalize();
  m_candidates.Clear();
  m_lastFound = nullptr;
  ManagedObject::Finalize();
}

zovVector4 RegionLayout::LocalPosition(const zovVector4& position) const {
  return zovVector4(position.x - Offset[0], position.y + Offset[1], position.z, position.w);
}

bool RegionLayout::FindCell(const zovVector4& position, RegionCellHit& out) {
  const zovVector4 p = LocalPosition(position);
  auto answer = [&](RegionCell* cell, uint32_t triangle) {
    out.data = cell->GetData();
    out.cell = cell;
    out.triangle = triangle;
    out.value = 0.0f;
    return true;
  };
  uint32_t triangle = 0;
  if (m_candidates.IsEmpty()) {
    if (IsOwnCell(m_lastFound) && m_lastFound->Contains(p, triangle)) return answer(m_lastFound, triangle);
    for (RegionCell& cell : Cells) {
      if (&cell == m_lastFound || !cell.Contains(p, triangle)) continue;
      m_lastFound = &cell;
      return answer(&cell, triangle);
    }
    return false;
  }
  for (uint32_t i = 0; i < m_candidates.Count(); ++i) {
    RegionCell* cell = m_candidates[i];
    if (!cell || !cell->Contains(p, triangle)) continue;
    if (i != 0) std::swap(m_candidates[0], m_candidates[i]);
    return answer(cell, triangle);
  }
  return false;
}

bool RegionLayout::QueryCells(const zovVector4& position, EngineArray<RegionCellDistance>& out, float radius) {
  const zovVector4 p = LocalPosition(position);
  for (RegionCell& cell : Cells) {
    const float r = radius > 0.0f ? radius : cell.CellRadius;
    const float d = cell.DistanceTo(p, r);
    if (d < r) out.PushBack(RegionCellDistance{cell.GetData(), &cell, d});
  }
  return !out.IsEmpty();
}

void RegionLayout::SetCandidates(const EngineArray<RegionCell*>& cells) {
  if (&cells == &m_candidates) return;
  m_candidates.Clear();
  if (m_candidates.Reserve(cells.Count()))
    for (RegionCell* cell : cells) m_candidates.PushBack(cell);
}

void RegionLayout::NotifyCellUserData() {
  for (RegionCell& cell : Cells)
    if (cell.UserData) cell.UserData->Notify();
}

void RegionLayout::BindAllCells() {
  for (RegionCell& cell : Cells)
    if (RegionCellData* data = cell.GetData()) data->BindCell(&cell);
}
