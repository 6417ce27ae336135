#include "engine/world/WorldSeams.h"

#include <atomic>
#include <cstddef>
#include <type_traits>
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/entities/Entity.h"

namespace {
void GetPortalPosition(const void* instance, void* value) {
  *static_cast<zovVector3*>(value) = static_cast<const WorldTransitionPortal*>(instance)->GetLinkedEntityPosition();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPortalProperties[] = {
    MakeProperty(0x1, "LinkedEntity", StringId("Entity"), TypeCode::Kind(ValueKind::Reference),
                 offsetof(WorldTransitionPortal, LinkedEntity)),
    // No storage: flags 0 keep it out of the stored form.
    MakeProperty(PropertyFlag::HasGetter, "LinkedEntityPosition", 0, TypeCode::Kind(ValueKind::Vector3), 0, 0,
                 &GetPortalPosition),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(IDynamicLoader, ManagedObject)
GLS_REGISTER_CLASS(RegionLayoutManager, ManagedObject)
GLS_REGISTER_CLASS(WorldTransitionPortal, ManagedObject, .properties = PropertyTable(kPortalProperties))
GLS_REGISTER_CLASS(NavMeshManager, ManagedObject)
GLS_REGISTER_CLASS(WorldTypeMetaAttribute, ManagedObject)

static_assert(WorldTypeMetaAttribute::kClassId == 0x727339F5u);

zovVector3 WorldTransitionPortal::GetLinkedEntityPosition() const {
  // Handle::Get applies the reachability rule: the object as is on the main thread, elsewhere
  // only while the handle marks it loaded.
  if (const auto* entity = dynamic_cast<const BaseEntity*>(static_cast<const ManagedObject*>(LinkedEntity.Get()))) {
    const zovVector4 position = entity->GetWorldMatrix().GetTranslation();
    return {position.x, position.y, position.z};
  }
  return {0.0f, 0.0f, 0.0f};
}

static_assert(IDynamicLoader::kClassId == 0x17ef3ea6u);

namespace {

std::atomic<bool> g_streamingPaused{false};
std::atomic<bool> g_dynamicLoadingEnabled{true};

// A u32 count, then that many object references (u32 ids) as weak or owning handles.
template <typename H>
bool ReadHandleList(BufferedReader& reader, EngineArray<H>& list, uint32_t limit) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > limit || count > BinaryReader::BytesLeft(reader) / 4) return false;
  list.Reset();
  if (count && !list.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    H reference;
    bool read;
    if constexpr (std::is_same_v<H, Handle>)
      read = BufferedReader::ReadWeakHandle(reader, reference);
    else
      read = BinaryReader::ReadHandle(reference, reader, 0);
    if (!read || !list.PushBack(reference)) return false;
  }
  return true;
}

std::atomic<WorldBlockCommands::Hook> g_blockAdd{nullptr};
std::atomic<WorldBlockCommands::Hook> g_blockRemove{nullptr};

constexpr uint32_t kMaxLoadingReferences = EngineArray<Handle>::MaxCount();
constexpr uint32_t kCrowdLayoutClassId = StringId("RegionLayoutCrowd");

}  // namespace

// ---- dynamic loader base ----

IDynamicLoader::~IDynamicLoader() {
  LoadingReferences.Reset();
  Grid.Reset();
}

bool IDynamicLoader::SerializeProperties(BufferedReader& reader) {
  if (!ReadHandleList(reader, LoadingReferences, kMaxLoadingReferences)) return false;
  if (!Layout.Serialize(reader)) return false;
  return BinaryReader::ReadHandle(Grid, reader, 0);
}

Object* IDynamicLoader::Clone(Object* target) const {
  auto* copy = dynamic_cast<IDynamicLoader*>(target);
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->LoadingReferences.Reset();
  if (copy->LoadingReferences.Reserve(LoadingReferences.Count()))
    for (const Handle& reference : LoadingReferences)
      if (Handle* slot = copy->LoadingReferences.PushBack(Handle())) CloneContext::CopyWeakRef(*slot, reference);
  if (m_world)
    CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->m_world), m_world);
  else
    copy->m_world = nullptr;
  copy->Layout = Layout;
  CloneContext::CopyStrongRef(copy->Grid, Grid);
  return copy;
}

void IDynamicLoader::Finalize() {
  if (IsFinalized()) return;
  Grid.Reset();
  ManagedObject::Finalize();
}

bool IDynamicLoader::ContainsEntity(const HandleObject* entity) const {
  for (const Handle& reference : LoadingReferences)
    if (reference.Get() == entity) return true;
  return false;
}

bool IDynamicLoader::HasFirstObject() const { return !LoadingReferences.IsEmpty() && LoadingReferences[0].Get(); }

void IDynamicLoader::SetStreamingPaused(bool paused) { g_streamingPaused.store(paused); }
bool IDynamicLoader::IsStreamingPaused() { return g_streamingPaused.load(); }
void IDynamicLoader::SetDynamicLoadingEnabled(bool enabled) { g_dynamicLoadingEnabled.store(enabled); }
bool IDynamicLoader::IsDynamicLoadingEnabled() { return g_dynamicLoadingEnabled.load(); }

// ---- region layout manager ----

bool RegionLayoutManager::SerializeProperties(BufferedReader& reader) {
  return ReadHandleList(reader, Regions, kMaxRegions);
}

Object* RegionLayoutManager::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<RegionLayoutManager*>(target)
                      : static_cast<RegionLayoutManager*>(ObjectFactory::Create<RegionLayoutManager>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->Regions.Reset();
  if (copy->Regions.Reserve(Regions.Count()))
    for (const SharedPtr& region : Regions)
      if (SharedPtr* slot = copy->Regions.PushBack(SharedPtr())) CloneContext::CopyStrongRef(*slot, region);
  return copy;
}

void RegionLayoutManager::Finalize() {
  if (IsFinalized()) return;
  Regions.Reset();
  ManagedObject::Finalize();
}

ManagedObject* RegionLayoutManager::FindLayout(uint32_t classId) const {
  ManagedObject* found = nullptr;
  for (const SharedPtr& region : Regions) {
    auto* layout = dynamic_cast<ManagedObject*>(region.Get());
    if (layout && layout->GetClassID() == classId) found = layout;
  }
  return found;
}

bool RegionLayoutManager::FindCell(uint32_t classId, const zovVector4& position, RegionCellHit& out) const {
  auto* layout = dynamic_cast<RegionLayoutQueries*>(FindLayout(classId));
  return layout && layout->FindCell(position, out);
}

bool RegionLayoutManager::QueryCells(uint32_t classId, const zovVector4& position,
                                     EngineArray<RegionCellDistance>& out, float radius) const {
  auto* layout = dynamic_cast<RegionLayoutQueries*>(FindLayout(classId));
  return layout && layout->QueryCells(position, out, radius);
}

void RegionLayoutManager::SetCrowdCandidates(const EngineArray<RegionCell*>& cells) const {
  if (auto* layout = dynamic_cast<RegionLayoutQueries*>(FindLayout(kCrowdLayoutClassId))) layout->SetCandidates(cells);
}

void RegionLayoutManager::ClearCrowdCandidates() const {
  if (auto* layout = dynamic_cast<RegionLayoutQueries*>(FindLayout(kCrowdLayoutClassId))) layout->ClearCandidates();
}

void RegionLayoutManager::NotifyCellUserData() const {
  for (const SharedPtr& region : Regions)
    if (auto* layout = dynamic_cast<RegionLayoutQueries*>(static_cast<HandleObject*>(region.Get())))
      layout->NotifyCellUserData();
}

// ---- block commands ----

void WorldBlockCommands::Install(Hook add, Hook remove) {
  g_blockAdd.store(add);
  g_blockRemove.store(remove);
}

void WorldBlockCommands::RunAdd(const SharedPtr& world, const SharedPtr& block) {
  if (Hook hook = g_blockAdd.load()) hook(world, block);
}

void WorldBlockCommands::RunRemove(const SharedPtr& world, const SharedPtr& block) {
  if (Hook hook = g_blockRemove.load()) hook(world, block);
}
