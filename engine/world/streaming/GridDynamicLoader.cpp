#include "engine/world/streaming/GridDynamicLoader.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/world/FakeEntities.h"
#include "engine/world/World.h"
#include "engine/world/WorldRoot.h"
#include "engine/world/streaming/GridPartition.h"
#include "engine/world/streaming/GridStreamer.h"
#include "runtime/tolm/memory/Memory.h"

GLS_REGISTER_CLASS(GridDynamicLoader, IDynamicLoader)

static_assert(GridDynamicLoader::kClassId == 0x647b6316u);

GridDynamicLoader::~GridDynamicLoader() {
  if (m_streamer) Tolm::Delete(m_streamer);
  m_streamer = nullptr;
}

Object* GridDynamicLoader::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<GridDynamicLoader*>(target)
                      : static_cast<GridDynamicLoader*>(ObjectFactory::Create<GridDynamicLoader>(0, nullptr));
  return IDynamicLoader::Clone(copy);
}

GridDynamicLoader* GridDynamicLoader::DynamicCast(Object* object) {
  return object && object->IsKindOfClass(GetStaticDescriptor()) ? static_cast<GridDynamicLoader*>(object) : nullptr;
}

GridPartition* GridDynamicLoader::GetPartition() const {
  auto* partition = dynamic_cast<GridPartition*>(static_cast<HandleObject*>(Grid.Get()));
  // A partition with fewer cells than the layout names, or a state table of another size, is
  // not streamed: every cell index must stay inside both.
  if (!partition || !Layout.IsValid() || partition->Cells.Count() < Layout.CellCount() ||
      partition->GetStateCount() != partition->Cells.Count())
    return nullptr;
  return partition;
}

void GridDynamicLoader::Initialize(World* world) {
  m_world = world;
  if (auto* partition = dynamic_cast<GridPartition*>(static_cast<HandleObject*>(Grid.Get()))) {
    partition->Initialize(world);
    if (static_cast<int32_t>(partition->NumberOfLevels) > Layout.LevelCount)
      partition->NumberOfLevels = static_cast<uint32_t>(Layout.LevelCount);
    partition->RootOfDepthZero = Layout.DepthCount() ? Layout.RootIndex(0) : -1;
  }
  if (m_streamer) Tolm::Delete(m_streamer);
  m_streamer = Tolm::New<GridStreamer>(nullptr, world, this);
}

void GridDynamicLoader::Update() {
  if (m_streamer) m_streamer->Update();
}

void GridDynamicLoader::Shutdown(World*) {
  if (m_streamer) Tolm::Delete(m_streamer);
  m_streamer = nullptr;
}

void GridDynamicLoader::RequestRoots() {
  if (m_streamer) m_streamer->RequestRoots();
}

bool GridDynamicLoader::IsEnabled() const { return m_streamer && m_streamer->HasFlag(GridStreamer::Flag_Enabled); }

void GridDynamicLoader::SetEnabled(bool enabled) {
  if (m_streamer) m_streamer->SetFlag(GridStreamer::Flag_Enabled, enabled);
}

void GridDynamicLoader::CancelPendingLoads() {
  if (m_streamer) m_streamer->CancelPendingLoads();
}

bool GridDynamicLoader::IsIdle() const { return m_streamer && m_streamer->HasFlag(GridStreamer::Flag_NothingPending); }

bool GridDynamicLoader::IsOutsideLoadingRange(const zovVector4& position) const {
  return m_streamer && m_streamer->IsOutsideLoadingRange(position);
}

float GridDynamicLoader::GetProgress() const { return m_streamer ? m_streamer->GetProgress() : 0.0f; }

void GridDynamicLoader::SetFocusPosition(float x, float y) {
  if (m_streamer) m_streamer->SetFocusPosition(x, y);
}

bool GridDynamicLoader::IsTriangleOutOfRange(const zovVector4& a, const zovVector4& b, const zovVector4& c) const {
  return m_streamer && m_streamer->IsTriangleOutOfRange(a, b, c);
}

namespace GridStreaming {

void Install() {
  GridCellDataBlock::InstallCommandHooks();
  // The fake entities hide their proxies within the first world's loading distance.
  FakeEntities::SetLoadDistanceQuery([](const zovVector4& position, uint32_t* distance) -> bool {
    const SharedPtr* first = WorldRoot::GetWorldsBegin();
    if (!first || first == WorldRoot::GetWorldsEnd()) return false;
    auto* world = dynamic_cast<World*>(static_cast<HandleObject*>(first->Get()));
    GridDynamicLoader* loader = world ? GridDynamicLoader::DynamicCast(world->GetDynamicLoader()) : nullptr;
    if (!loader || !loader->GetPartition() || !loader->GetStreamer()) return false;
    *distance = loader->GetStreamer()->GetLoadingDistance(position, 0);
    return true;
  });
}

}  // namespace GridStreaming
