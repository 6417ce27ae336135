#include "engine/world/streaming/GridPartition.h"

#include <map>

#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/world/World.h"
#include "engine/world/streaming/GridLoadingService.h"

GLS_REGISTER_CLASS(SpatialTopology, ManagedObject)
GLS_REGISTER_STRUCT(GridCell)
GLS_REGISTER_CLASS(GridCellDataBlock, ManagedObject)
GLS_REGISTER_CLASS(GridPartition, SpatialTopology)

static_assert(SpatialTopology::kClassId == 0x7456EEC9u);
static_assert(GridCell::kClassId == 0x3435ad40u);
static_assert(GridCellDataBlock::kClassId == 0xac2bbf68u);
static_assert(GridPartition::kClassId == 0x0e2f4444u);

namespace {

template <typename T>
T* ObjectOf(const HandleRef& handle) {
  return dynamic_cast<T*>(static_cast<HandleObject*>(handle.Get()));
}

// The shared external-object counts.
struct ExternalCounts {
  Tolm::CriticalSection lock;
  std::map<uint32_t, uint32_t> counts;
};

ExternalCounts& Externals() {
  static ExternalCounts externals;
  return externals;
}

}  // namespace

// ---- spatial topology ----

Object* SpatialTopology::Clone(Object* target) const {
  auto* copy = dynamic_cast<SpatialTopology*>(target);
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  if (m_world)
    CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->m_world), m_world);
  else
    copy->m_world = nullptr;
  return copy;
}

// ---- external counts ----

bool GridExternalObjects::Acquire(uint32_t objectId) {
  ExternalCounts& e = Externals();
  Tolm::ScopedLock lock(&e.lock);
  return e.counts[objectId]++ == 0;
}

void GridExternalObjects::Release(uint32_t objectId) {
  ExternalCounts& e = Externals();
  Tolm::ScopedLock lock(&e.lock);
  auto it = e.counts.find(objectId);
  if (it == e.counts.end()) return;
  if (--it->second == 0) e.counts.erase(it);
}

uint32_t GridExternalObjects::GetCount(uint32_t objectId) {
  ExternalCounts& e = Externals();
  Tolm::ScopedLock lock(&e.lock);
  auto it = e.counts.find(objectId);
  return it == e.counts.end() ? 0 : it->second;
}

uint32_t GridExternalObjects::GetObjectCount() {
  ExternalCounts& e = Externals();
  Tolm::ScopedLock lock(&e.lock);
  return static_cast<uint32_t>(e.counts.size());
}

// ---- cell ----

GridCell::GridCell(const GridCell& other)
    : DataBlock(other.DataBlock),
      DataBlockRef(other.DataBlockRef),
      LoadingRange(other.LoadingRange),
      DescendantsInUse(other.DescendantsInUse.load()) {
  if (ExternalData.Reserve(other.ExternalData.Count()))
    for (const Handle& h : other.ExternalData) ExternalData.PushBack(h);
  if (ExternalDataRefs.Reserve(other.ExternalDataRefs.Count()))
    for (const SharedPtr& h : other.ExternalDataRefs) ExternalDataRefs.PushBack(h);
}

GridCell& GridCell::operator=(const GridCell& other) {
  if (this == &other) return *this;
  DataBlock = other.DataBlock;
  DataBlockRef = other.DataBlockRef;
  ExternalData.Reset();
  if (ExternalData.Reserve(other.ExternalData.Count()))
    for (const Handle& h : other.ExternalData) ExternalData.PushBack(h);
  ExternalDataRefs.Reset();
  if (ExternalDataRefs.Reserve(other.ExternalDataRefs.Count()))
    for (const SharedPtr& h : other.ExternalDataRefs) ExternalDataRefs.PushBack(h);
  LoadingRange = other.LoadingRange;
  DescendantsInUse.store(other.DescendantsInUse.load());
  return *this;
}

bool GridCell::Serialize(BufferedReader& reader) {
  if (!BufferedReader::ReadWeakHandle(reader, DataBlock)) return false;
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > GridPartition::kMaxExternal || count > BinaryReader::BytesLeft(reader) / 4) return false;
  ExternalData.Reset();
  if (count && !ExternalData.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Handle h;
    if (!BufferedReader::ReadWeakHandle(reader, h) || !ExternalData.PushBack(h)) return false;
  }
  return reader.Read(&LoadingRange, 2, 1, 1);
}

void GridCell::AcquireExternalRefs() {
  for (const Handle& external : ExternalData) {
    SharedPtr owning(external.GetRecord());
    ExternalDataRefs.PushBack(owning);
  }
}

void GridCell::ReleaseListedObjects() {
  for (const SharedPtr& held : ExternalDataRefs)
    if (held.IsSet()) GridExternalObjects::Release(held.GetId());
  ExternalDataRefs.Clear();
}

// ---- data block ----

GridCellDataBlock::~GridCellDataBlock() { Objects.Reset(); }

bool GridCellDataBlock::SerializeProperties(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxObjects || count > BinaryReader::BytesLeft(reader) / 4) return false;
  Objects.Reset();
  if (count && !Objects.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr reference;
    if (!BinaryReader::ReadHandle(reference, reader, 0) || !Objects.PushBack(reference)) return false;
  }
  return true;
}

Object* GridCellDataBlock::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<GridCellDataBlock*>(target)
                      : static_cast<GridCellDataBlock*>(ObjectFactory::Create<GridCellDataBlock>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->Objects.Reset();
  if (copy->Objects.Reserve(Objects.Count()))
    for (const SharedPtr& object : Objects)
      if (SharedPtr* slot = copy->Objects.PushBack(SharedPtr())) CloneContext::CopyStrongRef(*slot, object);
  return copy;
}

void GridCellDataBlock::Finalize() {
  if (IsFinalized()) return;
  Objects.Reset();
  ManagedObject::Finalize();
}

bool GridCellDataBlock::AddToWorld(const SharedPtr& block, World* world) {
  EngineCommandQueue* commands = EngineCommandQueue::GetInstance();
  if (!commands || !world) return false;
  SharedPtr target;
  target.FromObject(world);
  return commands->PostBlockAdd(block, target);
}

bool GridCellDataBlock::RemoveFromWorld(SharedPtr& block, World* world) {
  EngineCommandQueue* commands = EngineCommandQueue::GetInstance();
  bool posted = false;
  if (commands && world) {
    SharedPtr target;
    target.FromObject(world);
    posted = commands->PostBlockRemove(block, target);
  }
  GridLoadingService::Get().HoldForFrames(block);
  block.Reset();
  return posted;
}

void GridCellDataBlock::EnterWorld(World* world) {
  EntityManager* entities = world ? world->GetEntityManager() : nullptr;
  if (!world) return;
  for (const SharedPtr& object : Objects) {
    auto* loaded = static_cast<HandleObject*>(object.GetIfLoaded());
    if (auto* entity = dynamic_cast<Entity*>(loaded); entities && entity && !entity->GetWorld())
      entities->AddEntity(object);
    if (auto* navigation = dynamic_cast<NavMeshManager*>(loaded)) navigation->AttachNavMesh(world);
  }
}

void GridCellDataBlock::LeaveWorld(World* world) {
  EntityManager* entities = world ? world->GetEntityManager() : nullptr;
  if (!world) return;
  for (const SharedPtr& object : Objects) {
    auto* loaded = static_cast<HandleObject*>(object.GetIfLoaded());
    if (auto* entity = dynamic_cast<Entity*>(loaded); entities && entity && entity->GetWorld() == world)
      entities->RemoveEntity(object);
    if (auto* navigation = dynamic_cast<NavMeshManager*>(loaded)) navigation->DetachNavMesh();
  }
}

void GridCellDataBlock::InstallCommandHooks() {
  WorldBlockCommands::Install(
      [](const SharedPtr& world, const SharedPtr& block) {
        if (auto* b = ObjectOf<GridCellDataBlock>(block)) b->EnterWorld(ObjectOf<World>(world));
      },
      [](const SharedPtr& world, const SharedPtr& block) {
        if (auto* b = ObjectOf<GridCellDataBlock>(block)) b->LeaveWorld(ObjectOf<World>(world));
      });
}

// ---- partition ----

GridPartition::~GridPartition() {
  Cells.Reset();
  m_states.Reset();
  m_failed.Reset();
}

bool GridPartition::SerializeProperties(BufferedReader& reader) {
  uint32_t levels = 0, count = 0;
  if (!reader.ReadU32(levels) || !reader.ReadU32(count)) return false;
  // A cell takes at least 10 bytes (block id, external count, range).
  if (count > kMaxCells || count > BinaryReader::BytesLeft(reader) / 10) return false;
  BigEngineArray<GridCell> cells;
  if (count && !cells.Resize(count)) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!cells[i].Serialize(reader)) return false;
  NumberOfLevels = levels;
  Cells.Reset();
  if (count && !Cells.Resize(count)) return false;
  for (uint32_t i = 0; i < count; ++i) Cells[i] = cells[i];
  return true;
}

Object* GridPartition::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<GridPartition*>(target)
                      : static_cast<GridPartition*>(ObjectFactory::Create<GridPartition>(0, nullptr));
  SpatialTopology::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->NumberOfLevels = NumberOfLevels;
  copy->SynchronousLoads = SynchronousLoads;
  copy->RootOfDepthZero = RootOfDepthZero;
  copy->Cells.Reset();
  if (!copy->Cells.Resize(Cells.Count())) return copy;
  for (uint32_t i = 0; i < Cells.Count(); ++i) {
    const GridCell& from = Cells[i];
    GridCell& to = copy->Cells[i];
    CloneContext::CopyWeakRef(to.DataBlock, from.DataBlock);
    to.ExternalData.Reserve(from.ExternalData.Count());
    for (const Handle& h : from.ExternalData)
      if (Handle* slot = to.ExternalData.PushBack(Handle())) CloneContext::CopyWeakRef(*slot, h);
    to.LoadingRange = from.LoadingRange;
  }
  return copy;
}

void GridPartition::Finalize() {
  if (IsFinalized()) return;
  for (GridCell& cell : Cells)
    if (auto* block = ObjectOf<GridCellDataBlock>(cell.DataBlockRef))
      for (const SharedPtr& object : block->Objects)
        if (auto* navigation = dynamic_cast<NavMeshManager*>(static_cast<HandleObject*>(object.GetIfLoaded())))
          navigation->DetachNavMesh();
  for (GridCell& cell : Cells) cell.ReleaseListedObjects();
  for (GridCell& cell : Cells) {
    cell.ExternalDataRefs.Reset();
    cell.DataBlockRef.Reset();
  }
  ManagedObject::Finalize();
}

void GridPartition::Initialize(World* world) {
  m_world = world;
  ClearCellStates();
  for (GridCell& cell : Cells) cell.ExternalDataRefs.Reserve(cell.ExternalData.Count());
}

void GridPartition::ClearCellStates() {
  Tolm::ScopedLock lock(&m_lock);
  const uint32_t count = Cells.Count();
  m_states.Reset();
  m_failed.Reset();
  m_stateCount = 0;
  const uint8_t zero = 0;
  if (m_states.Resize((count + 3) / 4, zero) && m_failed.Resize(count, zero)) m_stateCount = count;
}

void GridPartition::SetCellState(uint32_t index, uint8_t state) {
  Tolm::ScopedLock lock(&m_lock);
  if (index >= m_stateCount) return;
  const uint32_t shift = (3 - index % 4) * 2;
  uint8_t& byte = m_states[index / 4];
  byte = static_cast<uint8_t>((byte & ~(3u << shift)) | ((state & 3u) << shift));
}

uint8_t GridPartition::GetCellState(uint32_t index) const {
  Tolm::ScopedLock lock(&m_lock);
  if (index >= m_stateCount) return Unloaded;
  return static_cast<uint8_t>((m_states[index / 4] >> ((3 - index % 4) * 2)) & 3u);
}

void GridPartition::SetCellFailed(uint32_t index, bool failed) {
  Tolm::ScopedLock lock(&m_lock);
  if (index < m_stateCount) m_failed[index] = failed ? 1 : 0;
}

bool GridPartition::IsCellFailed(uint32_t index) const {
  Tolm::ScopedLock lock(&m_lock);
  return index < m_stateCount && m_failed[index] != 0;
}

void GridPartition::StoreLoaded(uint32_t index, const SharedPtr& block) {
  Tolm::ScopedLock lock(&m_lock);
  if (index >= m_stateCount || index >= Cells.Count()) return;
  Cells[index].DataBlockRef = block;
  m_failed[index] = 0;
  const uint32_t shift = (3 - index % 4) * 2;
  uint8_t& byte = m_states[index / 4];
  byte = static_cast<uint8_t>((byte & ~(3u << shift)) | (uint32_t{Loaded} << shift));
}

SharedPtr GridPartition::TakeLoadedBlock(uint32_t index) {
  Tolm::ScopedLock lock(&m_lock);
  SharedPtr block;
  if (index < Cells.Count()) {
    block = Cells[index].DataBlockRef;
    Cells[index].DataBlockRef.Reset();
  }
  return block;
}

bool GridPartition::IsRootLoaded() const {
  const int32_t root = RootOfDepthZero >= 0 ? RootOfDepthZero : static_cast<int32_t>(Cells.Count()) - 1;
  if (root < 0 || static_cast<uint32_t>(root) >= Cells.Count()) return false;
  return Cells[root].DataBlock.GetIfLoaded() != nullptr;
}
