#include "engine/world/streaming/GridStreamer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/startup/CommandLineOptions.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/streaming/GridDynamicLoader.h"
#include "engine/world/streaming/GridLoadingService.h"
#include "engine/world/streaming/GridPartition.h"
#include "engine/world/World.h"
#include "runtime/tolm/logging/Debug.h"

namespace {

// The weights of direction and distance in a cell's priority.
constexpr double kDirectionWeight = 0.6000000238418579;
constexpr double kDistanceWeight = 0.3999999761581421;

int32_t ClampToInt(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

float Dot(const zovVector4& a, const zovVector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

World* WorldOfUser(const SharedPtr* user) {
  return user ? dynamic_cast<World*>(static_cast<HandleObject*>(user->Get())) : nullptr;
}

// The completion of a cell's block load, on the loading thread.
void OnBlockLoaded(uint32_t result, SharedPtr* target, SharedPtr* user, uint32_t context) {
  World* world = WorldOfUser(user);
  if (!world || world->IsUnloading()) return;
  GridDynamicLoader* loader = GridDynamicLoader::DynamicCast(world->GetDynamicLoader());
  GridPartition* partition = loader ? loader->GetPartition() : nullptr;
  if (!partition || context >= partition->Cells.Count()) return;
  if (result == Loading::LoadResult_Failed || !target) {
    // The cell stays requested but no longer counts as pending; the streamer lets it go when it
    // leaves the loading distance, and a later approach asks again.
    partition->SetCellFailed(context, true);
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Grid streaming: cell %u failed to load\n", context);
    return;
  }
  GridCellDataBlock::AddToWorld(*target, world);
  partition->StoreLoaded(context, *target);
}

}  // namespace

GridStreamer::GridStreamer(World* world, GridDynamicLoader* loader) : m_world(world), m_loader(loader) {
  if (IDynamicLoader::IsDynamicLoadingEnabled()) m_flags |= Flag_Enabled;
  m_gathered.Reserve(kGatherReserve);
}

GridStreamer::~GridStreamer() {
  m_working.Reset();
  m_visited.Reset();
  m_gathered.Reset();
}

GridPartition* GridStreamer::Partition() const { return m_loader ? m_loader->GetPartition() : nullptr; }

const GridLayout& GridStreamer::Layout() const { return m_loader->Layout; }

HandleObject* GridStreamer::FocusObject() const {
  if (m_loader && !m_loader->LoadingReferences.IsEmpty()) {
    for (const Handle& reference : m_loader->LoadingReferences)
      if (HandleObject* object = reference.Get()) return object;
    return nullptr;
  }
  return FocusEntity.Get();
}

uint32_t GridStreamer::GetLoadingDistance(const zovVector4& position, uint32_t depth) const {
  const GridLayout& layout = Layout();
  uint32_t distance = layout.DefaultLoadingDistance(depth);
  if (GridPartition* partition = Partition()) {
    const int32_t cell = layout.CellIndex(0, position.x, position.y, depth);
    if (cell >= 0 && static_cast<uint32_t>(cell) < partition->Cells.Count()) distance = partition->Cells[cell].LoadingRange;
  }
  const float factor = vortagen::GetProcessSettings().loadingRangeFactor;
  if (factor > 0.0f) {
    const double scaled = static_cast<double>(layout.CellSize) * factor - 1.0;
    distance = scaled <= 0.0 ? 0u : (scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled));
  }
  return distance;
}

uint32_t GridStreamer::GetDepthLoadingDistance(uint32_t depth) const {
  return GetLoadingDistance(GetFocusPosition(), depth);
}

zovVector4 GridStreamer::GetFocusPosition() const {
  if (auto* entity = dynamic_cast<BaseEntity*>(FocusObject())) {
    zovVector4 t = entity->GetWorldMatrix().GetTranslationRow();
    t.w = 0.0f;
    return t;
  }
  return m_focus;
}

zovVector4 GridStreamer::GetFocusDirection() const {
  zovVector4 f(0.0f, 1.0f, 0.0f, 0.0f);
  if (auto* entity = dynamic_cast<BaseEntity*>(FocusObject())) f = entity->GetWorldMatrix().GetRow(1);
  const float length = std::sqrt(Dot(f, f));
  if (!(length > 0.0f) || !std::isfinite(length)) return zovVector4(0.0f, 1.0f, 0.0f, 0.0f);
  return zovVector4(f.x / length, f.y / length, f.z / length, f.w / length);
}

void GridStreamer::SetFocusPosition(float x, float y) {
  m_focus = zovVector4(x, y, 0.0f, 0.0f);
  m_flags |= Flag_FocusSet;
}

void GridStreamer::RequestRoots() {
  GridPartition* partition = Partition();
  if (!partition) return;
  const GridLayout& layout = Layout();
  const uint32_t top = static_cast<uint32_t>(layout.LevelCount - 1);
  for (uint32_t d = 0; d < layout.DepthCount(); ++d) {
    const int32_t root = layout.RootIndex(d);
    if (RequestCell(*partition, root, top, d)) m_working.PushBack(root);
  }
}

void GridStreamer::Update() {
  if (!m_world || m_world->IsUnloading() || IDynamicLoader::IsStreamingPaused()) return;
  if (GridDynamicLoader::DynamicCast(m_world->GetDynamicLoader()) != m_loader) return;
  GridPartition* partition = Partition();
  if (!partition) return;
  if (!(m_flags & Flag_Enabled)) {
    m_flags &= static_cast<uint8_t>(~Flag_Started);
    return;
  }
  const GridLayout& layout = Layout();
  if (!(m_flags & Flag_Started)) {
    if (!(m_flags & Flag_FocusSet)) m_focus = zovVector4(0.0f, 0.0f, 0.0f, 0.0f);
    m_flags |= Flag_Started;
    const uint8_t zero = 0;
    if (!m_visited.Resize(partition->Cells.Count(), zero)) return;
  }
  if (m_visited.Count() < partition->Cells.Count()) return;

  const zovVector4 p = GetFocusPosition();
  const zovVector4 f = GetFocusDirection();
  std::fill(m_visited.begin(), m_visited.end(), uint8_t{0});
  m_flags &= static_cast<uint8_t>(~(Flag_NothingPending | Flag_FocusCellsReady));
  m_pendingFocus = m_pending = m_wanted = 0;

  for (uint32_t d = 0; d < layout.DepthCount(); ++d) {
    const uint32_t r = GetDepthLoadingDistance(d);
    const int32_t c = layout.CellIndex(0, p.x, p.y, d);
    const zovVector4 q = c >= 0 ? layout.CellCenter(d, c) : p;
    const uint32_t pendingFocus = m_pendingFocus, pending = m_pending, wanted = m_wanted;
    Gather(layout.CellSize / 2, d, p, q, f, true);
    Gather(r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r), d, p, q, f, false);
    if (partition->NumberOfLevels == 0) {
      m_pendingFocus = pendingFocus;
      m_pending = pending;
      m_wanted = wanted;
    }
  }
  if (m_pendingFocus == 0) m_flags |= Flag_FocusCellsReady;
  if (m_pending == 0) m_flags |= Flag_NothingPending;
  m_progress = m_wanted > 0 ? 1.0f - static_cast<float>(m_pending) / static_cast<float>(m_wanted) : 1.0f;

  std::sort(m_working.begin(), m_working.end());
  for (uint32_t i = 0; i < m_working.Count();) {
    const int32_t cell = m_working[i];
    if (!m_visited[static_cast<uint32_t>(cell)] &&
        TryUnload(*partition, cell, layout.LevelOfIndex(cell), static_cast<uint32_t>(layout.DepthOfIndex(cell)))) {
      m_working.RemoveAt(i);
      continue;
    }
    ++i;
  }
}

void GridStreamer::Gather(int32_t radius, uint32_t depth, const zovVector4& p, const zovVector4& q,
                          const zovVector4& f, bool focusPass) {
  GridPartition* partition = Partition();
  const GridLayout& layout = Layout();
  const double px = std::isfinite(p.x) ? std::trunc(static_cast<double>(p.x)) : 0.0;
  const double py = std::isfinite(p.y) ? std::trunc(static_cast<double>(p.y)) : 0.0;
  const GridCellRange range = layout.CellRange(0, ClampToInt(px - radius), ClampToInt(py - radius),
                                               ClampToInt(px + radius), ClampToInt(py + radius), depth);
  if (range.empty) return;
  m_gathered.Clear();
  const double cellSquared = static_cast<double>(layout.CellSize) * layout.CellSize;
  for (GridCellRange::Iterator it(range); !it.Done(); it.Next()) {
    const int32_t cell = it.Index();
    const zovVector4 centre = layout.CellCenter(depth, cell);
    const zovVector4 v(q.x - centre.x, q.y - centre.y, q.z - centre.z, q.w - centre.w);
    const float d2 = Dot(v, v);
    float priority = 0.0f;
    if (d2 > 0.0f) {
      const float length = std::sqrt(d2);
      const zovVector4 dir(-v.x / length, -v.y / length, -v.z / length, -v.w / length);
      priority = static_cast<float>((1.0 - Dot(dir, f)) * kDirectionWeight + (d2 / cellSquared) * kDistanceWeight);
    }
    m_gathered.PushBack(Gathered{cell, priority});
  }
  std::sort(m_gathered.begin(), m_gathered.end(),
            [](const Gathered& a, const Gathered& b) { return a.priority < b.priority; });
  for (const Gathered& g : m_gathered) Visit(*partition, g.cell, 0, depth, focusPass);
}

void GridStreamer::Visit(GridPartition& partition, int32_t cell, uint32_t level, uint32_t depth, bool focusPass) {
  if (cell < 0 || static_cast<uint32_t>(cell) >= m_visited.Count() || m_visited[static_cast<uint32_t>(cell)]) return;
  m_visited[static_cast<uint32_t>(cell)] = 1;
  const GridLayout& layout = Layout();
  if (level + 1 < partition.NumberOfLevels) {
    const int32_t parent = layout.ParentIndex(cell, level, depth);
    if (parent >= 0 && static_cast<uint32_t>(parent) < m_visited.Count() && !m_visited[static_cast<uint32_t>(parent)])
      Visit(partition, parent, level + 1, depth, focusPass);
  }
  if (!partition.Cells[static_cast<uint32_t>(cell)].HasData()) return;
  if (RequestCell(partition, cell, level, depth)) m_working.PushBack(cell);
  const uint8_t state = partition.GetCellState(static_cast<uint32_t>(cell));
  if (state == GridPartition::Requested && !partition.IsCellFailed(static_cast<uint32_t>(cell))) {
    ++m_pending;
    if (level == 0 && focusPass) ++m_pendingFocus;
    ++m_wanted;
  } else if (state == GridPartition::Loaded) {
    ++m_wanted;
  }
}

bool GridStreamer::RequestCell(GridPartition& partition, int32_t cell, uint32_t level, uint32_t depth) {
  if (cell < 0 || static_cast<uint32_t>(cell) >= partition.Cells.Count()) return false;
  const uint32_t index = static_cast<uint32_t>(cell);
  GridCell& c = partition.Cells[index];
  if (!c.HasData()) return false;
  const uint8_t state = partition.GetCellState(index);
  if (state == GridPartition::Requested || state == GridPartition::Loaded) return false;
  if (state == GridPartition::Unloading) {
    if (c.DataBlock.Get()) return false;
    partition.SetCellState(index, GridPartition::Unloaded);
  }
  // The nearest ancestor with data must be requested or loaded first.
  const GridLayout& layout = Layout();
  int32_t ancestor = cell;
  for (uint32_t l = level; static_cast<int32_t>(l) + 1 < layout.LevelCount; ++l) {
    ancestor = layout.ParentIndex(ancestor, l, depth);
    if (ancestor < 0 || static_cast<uint32_t>(ancestor) >= partition.Cells.Count()) break;
    if (partition.Cells[static_cast<uint32_t>(ancestor)].HasData()) {
      const uint8_t s = partition.GetCellState(static_cast<uint32_t>(ancestor));
      if (s != GridPartition::Requested && s != GridPartition::Loaded) return false;
      break;
    }
  }
  GridLoadingService& loading = GridLoadingService::Get();
  if (!loading.HasFreeRequests(c.ExternalData.Count() + 1)) return false;

  const uint32_t archiveId = m_world->GetDataSourceId();
  const uint32_t tag = m_world->GetLoadTag();
  c.AcquireExternalRefs();
  for (const SharedPtr& external : c.ExternalDataRefs)
    if (GridExternalObjects::Acquire(external.GetId()))
      loading.RequestLoad(external.GetId(), 0, archiveId, tag, SharedPtr(), nullptr, 0);
  partition.SetCellFailed(index, false);
  partition.SetCellState(index, GridPartition::Requested);
  AddToAncestors(partition, cell, level, depth, 1);

  SharedPtr user;
  user.FromObject(m_world);
  const bool queued = partition.SynchronousLoads
                          ? loading.LoadAndWait(c.DataBlock.GetId(), archiveId, tag, user, &OnBlockLoaded, index)
                          : loading.RequestLoad(c.DataBlock.GetId(), 0, archiveId, tag, user, &OnBlockLoaded, index);
  if (queued) return true;
  // A refused request would leave the cell requested with nothing to complete it: undo it, so the
  // next update asks again.
  AddToAncestors(partition, cell, level, depth, -1);
  ReleaseExternals(partition, cell);
  partition.SetCellState(index, GridPartition::Unloaded);
  return false;
}

bool GridStreamer::TryUnload(GridPartition& partition, int32_t cell, uint32_t level, uint32_t depth) {
  if (cell < 0 || static_cast<uint32_t>(cell) >= partition.Cells.Count()) return false;
  const uint32_t index = static_cast<uint32_t>(cell);
  GridCell& c = partition.Cells[index];
  const uint8_t state = partition.GetCellState(index);
  if (!c.HasData() || state == GridPartition::Unloaded) return false;
  if (state == GridPartition::Unloading) {
    if (!c.DataBlock.Get()) partition.SetCellState(index, GridPartition::Unloaded);
    return false;
  }
  if (c.DescendantsInUse.load() != 0) return false;
  if (state == GridPartition::Loaded) {
    SharedPtr block = partition.TakeLoadedBlock(index);
    if (!block.Get()) {
      // Not loaded after all: keep what the cell had.
      partition.StoreLoaded(index, block);
      return false;
    }
    partition.SetCellState(index, GridPartition::Unloading);
    GridCellDataBlock::RemoveFromWorld(block, m_world);
    ReleaseExternals(partition, cell);
    AddToAncestors(partition, cell, level, depth, -1);
    return true;
  }
  // Requested: withdraw the queued load. A failed read has nothing queued and goes the same way.
  const bool failed = partition.IsCellFailed(index);
  if (!failed && !GridLoadingService::Get().Cancel(c.DataBlock)) return false;
  AddToAncestors(partition, cell, level, depth, -1);
  partition.SetCellFailed(index, false);
  partition.SetCellState(index, GridPartition::Unloading);
  ReleaseExternals(partition, cell);
  return true;
}

void GridStreamer::CancelPendingLoads() {
  if (!(m_flags & Flag_Started)) return;
  GridPartition* partition = Partition();
  if (!partition) return;
  const GridLayout& layout = Layout();
  std::sort(m_working.begin(), m_working.end());
  for (uint32_t i = 0; i < m_working.Count();) {
    const int32_t cell = m_working[i];
    const uint32_t index = static_cast<uint32_t>(cell);
    if (index < partition->Cells.Count() && partition->GetCellState(index) == GridPartition::Requested) {
      const bool failed = partition->IsCellFailed(index);
      if (failed || GridLoadingService::Get().Cancel(partition->Cells[index].DataBlock)) {
        ReleaseExternals(*partition, cell);
        AddToAncestors(*partition, cell, layout.LevelOfIndex(cell), static_cast<uint32_t>(layout.DepthOfIndex(cell)), -1);
        partition->SetCellFailed(index, false);
        partition->SetCellState(index, GridPartition::Unloaded);
        m_working.RemoveAt(i);
        continue;
      }
    }
    ++i;
  }
}

bool GridStreamer::IsOutsideLoadingRange(const zovVector4& position) const {
  const zovVector4 focus = GetFocusPosition();
  const zovVector4 v(focus.x - position.x, focus.y - position.y, focus.z - position.z, focus.w - position.w);
  const double half = static_cast<double>(GetLoadingDistance(position, 0) / 2u);
  return static_cast<double>(Dot(v, v)) > half * half;
}

bool GridStreamer::IsTriangleOutOfRange(const zovVector4& a, const zovVector4& b, const zovVector4& c) const {
  if (!FocusObject()) return true;
  const zovVector4 focus = GetFocusPosition();
  auto horizontal = [&](const zovVector4& point) {
    const double dx = static_cast<double>(point.x) - focus.x, dy = static_cast<double>(point.y) - focus.y;
    return dx * dx + dy * dy;
  };
  const double nearest = std::min({horizontal(a), horizontal(b), horizontal(c)});
  const double distance = GetDepthLoadingDistance(0);
  return nearest > distance * distance;
}

void GridStreamer::AddToAncestors(GridPartition& partition, int32_t cell, uint32_t level, uint32_t depth,
                                  int32_t delta) {
  const GridLayout& layout = Layout();
  int32_t ancestor = cell;
  for (uint32_t l = level; static_cast<int32_t>(l) + 1 < layout.LevelCount; ++l) {
    ancestor = layout.ParentIndex(ancestor, l, depth);
    if (ancestor < 0 || static_cast<uint32_t>(ancestor) >= partition.Cells.Count()) return;
    std::atomic<uint32_t>& count = partition.Cells[static_cast<uint32_t>(ancestor)].DescendantsInUse;
    if (delta > 0)
      count.fetch_add(1);
    else
      count.fetch_sub(1);
  }
}

void GridStreamer::ReleaseExternals(GridPartition& partition, int32_t cell) {
  partition.Cells[static_cast<uint32_t>(cell)].ReleaseListedObjects();
}
