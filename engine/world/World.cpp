#include "engine/world/World.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/WorldTaskGraph.h"
#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/serialization/Serializer.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/core/Component.h"
#include "engine/world/FakeEntities.h"
#include "engine/world/WorldComponent.h"
#include "engine/world/WorldDivision.h"
#include "engine/world/WorldGraphicData.h"
#include "engine/world/WorldServices.h"
#include "platform/physics/PhysicsWorld.h"
#include "runtime/tolm/memory/Memory.h"

// ---- Reflection ----

// The offsets of the world's fields, private ones included.
struct WorldLayout {
  static void GetCurrentPortal(const void* instance, void* value) {
    *static_cast<Handle*>(value) = static_cast<const World*>(instance)->GetCurrentTransitionPortal();
  }
  static void SetCurrentPortal(void* instance, const void* value) {
    static_cast<World*>(instance)->SetCurrentTransitionPortal(*static_cast<const Handle*>(value));
  }
  static void SetDynamicLoader(void* instance, const void* value) {
    static_cast<World*>(instance)->SetDynamicLoader(*static_cast<IDynamicLoader* const*>(value));
  }
  static void SetTerrain(void* instance, const void* value) {
    static_cast<World*>(instance)->BindTerrain(*static_cast<Terrain* const*>(value));
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static constexpr uint32_t kEntityManager = offsetof(World, m_entityManager);
  static constexpr uint32_t kCurrentPortal = offsetof(World, m_currentPortal);
  static constexpr uint32_t kDynamicLoader = offsetof(World, m_dynamicLoader);
  static constexpr uint32_t kGraphicData = offsetof(World, m_graphicData);
  static constexpr uint32_t kFx = offsetof(World, m_fx);
  static constexpr uint32_t kContacts = offsetof(World, m_contacts);
#pragma GCC diagnostic pop
};

namespace {

constexpr uint32_t kSaved = 0x1u;
constexpr uint32_t kAccessors = PropertyFlag::HasGetter | PropertyFlag::HasSetter;

constexpr PropertyRecord WorldField(uint32_t flags, uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset,
                               PropertyGetter getter = nullptr, PropertySetter setter = nullptr) {
  return PropertyRecord{flags, id, typeId, typeCode, LayoutWord::Make(offset), getter, setter, 0};
}
constexpr uint32_t Kind(ValueKind kind) { return TypeCode::Kind(kind); }
constexpr uint32_t ArrayOf(ValueKind array, ValueKind element) { return TypeCode::Array(array, element); }

enum WorldProperty : uint32_t {
  P_EntityManager, P_DivisionContainer, P_PropagationMap, P_FakeEntities, P_DefaultPortal, P_Portals,
  P_CurrentPortalEntityID, P_CurrentPortal, P_DynamicLoader, P_GraphicData, P_FXManager, P_ContactManager,
  P_NavMeshManagers, P_RegionLayoutManager, P_Terrain, P_Components, P_EngineData, P_MinimumZ, P_Count
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kEngineDataProperties[] = {
    WorldField(kSaved, 0xA2A05D20u, 0, Kind(ValueKind::Float), offsetof(WorldEngineData, DeathHeight)),
    WorldField(kSaved, 0xC6E8592Cu, 0, Kind(ValueKind::U8), offsetof(WorldEngineData, MaxSoundDistance)),
};

PropertyRecord kWorldProperties[] = {
    WorldField(0, 0xBB190EDEu, 0, Kind(ValueKind::ObjectPtr), WorldLayout::kEntityManager),
    WorldField(kSaved, 0x329B6C35u, 0, Kind(ValueKind::Reference), offsetof(World, DivisionContainer)),
    WorldField(kSaved, 0x317C0656u, 0, Kind(ValueKind::Reference), offsetof(World, PropagationMap)),
    WorldField(kSaved, 0xC69A7F31u, 0, Kind(ValueKind::Reference), offsetof(World, FakeEntitiesRef)),
    WorldField(kSaved, 0x440B04FCu, 0, Kind(ValueKind::Reference), offsetof(World, DefaultTransitionPortal)),
    WorldField(kSaved, 0x5D1B7184u, 0, ArrayOf(ValueKind::SmallArray, ValueKind::Reference),
          offsetof(World, WorldTransitionPortals)),
    WorldField(0, 0x602E8BE6u, 0, Kind(ValueKind::ObjectID), offsetof(World, CurrentPortalEntityID)),
    WorldField(kAccessors, 0xD9DDB74Au, 0, Kind(ValueKind::Handle), WorldLayout::kCurrentPortal,
          &WorldLayout::GetCurrentPortal, &WorldLayout::SetCurrentPortal),
    WorldField(kSaved | PropertyFlag::HasSetter, 0x26CF0952u, 0, Kind(ValueKind::ObjectPtr), WorldLayout::kDynamicLoader,
          nullptr, &WorldLayout::SetDynamicLoader),
    WorldField(kSaved, 0xF4833172u, 0, Kind(ValueKind::ObjectPtr), WorldLayout::kGraphicData),
    WorldField(0, 0x65B7450Bu, 0, Kind(ValueKind::ObjectPtr), WorldLayout::kFx),
    WorldField(0, 0x915CB4FFu, 0, Kind(ValueKind::ObjectPtr), WorldLayout::kContacts),
    WorldField(0, 0x38D0BCB4u, 0, ArrayOf(ValueKind::BigArray, ValueKind::Reference), offsetof(World, NavMeshManagers)),
    WorldField(kSaved, 0x1EE2A4D7u, 0, Kind(ValueKind::ObjectPtr), offsetof(World, RegionLayout)),
    WorldField(PropertyFlag::HasSetter, 0x07CB6A2Du, 0, Kind(ValueKind::ObjectPtr), offsetof(World, TerrainObject), nullptr,
          &WorldLayout::SetTerrain),
    WorldField(kSaved, 0xA115F62Du, 0, ArrayOf(ValueKind::SmallArray, ValueKind::Reference), offsetof(World, Components)),
    WorldField(kSaved, 0x6864FDFCu, 0x6864FDFCu, Kind(ValueKind::BaseObject), offsetof(World, EngineData)),
    WorldField(kSaved, 0xAFD35210u, 0, Kind(ValueKind::Float), offsetof(World, MinimumZ)),
};
#pragma GCC diagnostic pop
static_assert(sizeof kWorldProperties / sizeof kWorldProperties[0] == P_Count);

}  // namespace

GLS_REGISTER_STRUCT(WorldEngineData, .properties = PropertyTable(kEngineDataProperties))
GLS_REGISTER_CLASS(World, ManagedObject, .properties = PropertyTable(kWorldProperties))

static_assert(World::kClassId == 0xFBB63E47u);
static_assert(WorldEngineData::kClassId == 0x6864FDFCu);

namespace {

constexpr uint32_t kWorldMetaDataId = 0x3E237DA3u;
constexpr uint32_t kWorldTypeAttributeId = 0x727339F5u;
constexpr float kLodConstant = 2.414212942123413f;

std::atomic<World*> g_current{nullptr};
std::atomic<float> g_lowerHeightBound{World::kDefaultLowerHeightBound};
std::atomic<bool> g_enginePhysicsFlag{false};
std::atomic<bool> g_skipNavigationLinking{false};
std::atomic<uint32_t> g_playbackWorldId{0};

template <typename T>
T* ObjectOf(const HandleRef& handle) {
  return dynamic_cast<T*>(static_cast<HandleObject*>(handle.Get()));
}

// A u32 count, then that many references (u32 ids).
bool ReadReferenceList(BufferedReader& reader, EngineArray<SharedPtr>& list) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > World::kMaxListEntries || count > BinaryReader::BytesLeft(reader) / 4) return false;
  list.Reset();
  if (count && !list.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr reference;
    if (!BinaryReader::ReadHandle(reference, reader, 0) || !list.PushBack(reference)) return false;
  }
  return true;
}

// An owned object pointer read into a fresh slot: the stored object replaces the old one, a null
// keeps it when keepOnNull (objects the constructor made), else the field becomes null.
template <typename T>
bool ReadOwnedInto(BufferedReader& reader, T*& field, bool keepOnNull) {
  Object* read = nullptr;
  if (!ObjectPointerRead::ReadOwned(reader, T::kClassId, read)) {
    ObjectPointerRead::Destroy(read);
    return false;
  }
  if (!read && keepOnNull) return true;
  auto* typed = dynamic_cast<T*>(read);
  if (read && !typed) {
    ObjectPointerRead::Destroy(read);
    return false;
  }
  ObjectPointerRead::Destroy(field);
  field = typed;
  return true;
}

template <typename T>
void DeleteService(T*& service) {
  if (service) Tolm::Delete(service);
  service = nullptr;
}

}  // namespace

World::World() {
  const WorldServiceFactory factory = WorldServiceFactory::Get();
  if (FrameScheduler* scheduler = FrameScheduler::GetInstance()) WorldTaskGraph::Create(scheduler, this);
  m_physics = Tolm::New<Platform::PhysicsWorld>(nullptr, this);
  m_avoidance = factory.createAvoidanceSystem ? factory.createAvoidanceSystem(this) : Tolm::New<AvoidanceSystem>(nullptr);
  if (m_avoidance) m_avoidance->Initialize(this);
  m_graphicData = static_cast<WorldGraphicData*>(ObjectFactory::Create<WorldGraphicData>(0, nullptr));
  if (m_graphicData) m_graphicData->SetWorld(this);
  m_scene = factory.createScene ? factory.createScene(this) : Tolm::New<GraphicScene>(nullptr, this);
  m_ai = factory.createAIEngine ? factory.createAIEngine(this) : Tolm::New<AIEngine>(nullptr);
  if (m_ai) m_ai->Initialize(this);
  m_fx = factory.createFXManager ? factory.createFXManager(this) : Tolm::New<FXManager>(nullptr, this);
  if (m_fx) m_fx->SubscribeListener();
  m_contacts = Tolm::New<Platform::ContactManager>(nullptr);
  if (m_contacts) m_contacts->SetWorld(this);
  if (m_graph) {
    m_graph->BindObjectToLane(WorldTaskGraph::kScheduleLane, &m_schedule);
    if (m_fx) m_graph->BindObjectToLane(WorldTaskGraph::kFxLane, m_fx);
  }
  m_entityManager = Tolm::New<EntityManager>(nullptr, this);
  // The timer was listed by its construction: the world keeps it out of the list.
  m_timer.Unregister();
  m_timer.StartUnbounded();
}

World::~World() {
  // Stopped where the pause code could see it, then out of the list again before the end.
  m_timer.Register();
  m_timer.Clear();
  ForEachPresentComponent([](WorldComponent* component) { component->OnWorldDestroyed(); });
  if (WorldDivisionContainer* divisions = GetDivisionContainer(); divisions && divisions->Owner == this) divisions->Detach();
  World* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  if (m_entityManager) {
    m_entityManager->ClearWorld();
    DeleteService(m_entityManager);
  }
  WorldTaskGraph::Destroy(this, &m_schedule, m_fx);
  DeleteService(m_fx);
  DeleteService(m_contacts);
  if (m_avoidance) m_avoidance->Shutdown();
  DeleteService(m_avoidance);
  if (m_ai) m_ai->Shutdown();
  if (m_scene) m_scene->Release();
  m_scene = nullptr;
  DeleteService(m_ai);
  DeleteService(m_physics);
  if (m_activation) DestroyManagedObject(m_activation);
  m_activation = nullptr;
  ObjectPointerRead::Destroy(m_dynamicLoader);
  m_dynamicLoader = nullptr;
  ObjectPointerRead::Destroy(m_graphicData);
  m_graphicData = nullptr;
  ObjectPointerRead::Destroy(RegionLayout);
  RegionLayout = nullptr;
  UnregisterFromPauseManager();
  m_scheduled.Reset();
  PendingEntries.Reset();
  Components.Reset();
  NavMeshManagers.Reset();
  WorldTransitionPortals.Reset();
  m_timer.Unregister();
}

// ---- Object life ----

bool World::SerializeProperties(BufferedReader& reader) {
  if (auto* load = static_cast<LoadContext*>(reader.context))
    load->initializers.Enqueue<&World::PostLoad>(Initializer::LoadLevel, this, Initializer::kModeRead);
  if (!BinaryReader::ReadHandle(DivisionContainer, reader, 0) || !BinaryReader::ReadHandle(PropagationMap, reader, 0) ||
      !BinaryReader::ReadHandle(FakeEntitiesRef, reader, 0) ||
      !BinaryReader::ReadHandle(DefaultTransitionPortal, reader, 0) || !ReadReferenceList(reader, WorldTransitionPortals))
    return false;
  IDynamicLoader* loader = m_dynamicLoader;
  if (!ReadOwnedInto(reader, loader, false)) return false;
  m_dynamicLoader = loader;
  if (!ReadOwnedInto(reader, m_graphicData, true)) return false;
  if (m_graphicData) m_graphicData->SetWorld(this);
  // The engine data: MaxSoundDistance, then DeathHeight.
  if (!reader.ReadByte(EngineData.MaxSoundDistance) || !reader.Read(&EngineData.DeathHeight, 4, 1, 1)) return false;
  if (!ReadOwnedInto(reader, RegionLayout, false)) return false;
  if (!ReadReferenceList(reader, Components)) return false;
  return reader.Read(&MinimumZ, 4, 1, 1);
}

void World::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact) (void)SerializeStored(s);
  s.EndObject();
}

bool World::SerializeStored(Serializer& s) {
  const PropertyRecord* p = kWorldProperties;
  if (!s.SerializeReferenceValue(WorldDivisionContainer::kClassId, &DivisionContainer, &p[P_DivisionContainer]) ||
      !s.SerializeReferenceValue(0, &PropagationMap, &p[P_PropagationMap]) ||
      !s.SerializeReferenceValue(FakeEntities::kClassId, &FakeEntitiesRef, &p[P_FakeEntities]) ||
      !s.SerializeReferenceValue(WorldTransitionPortal::kClassId, &DefaultTransitionPortal, &p[P_DefaultPortal]) ||
      !LinkedForm::SerializeReferenceList(s, WorldTransitionPortal::kClassId, WorldTransitionPortals,
                                          p[P_Portals].id, kMaxListEntries))
    return false;
  Object* loader = m_dynamicLoader;
  if (!LinkedForm::SerializeOwned(s, IDynamicLoader::kClassId, loader, false)) return false;
  m_dynamicLoader = static_cast<IDynamicLoader*>(loader);
  Object* graphics = m_graphicData;
  auto graphicFields = [](Object* object, Serializer& serializer) {
    return static_cast<WorldGraphicData*>(object)->SerializeStored(serializer);
  };
  if (!LinkedForm::SerializeOwned(s, WorldGraphicData::kClassId, graphics, true, graphicFields)) return false;
  m_graphicData = static_cast<WorldGraphicData*>(graphics);
  if (m_graphicData) m_graphicData->SetWorld(this);
  // The engine data: MaxSoundDistance, then DeathHeight.
  if (!s.SerializeU8Value(&kEngineDataProperties[1], &EngineData.MaxSoundDistance) ||
      !s.SerializeFloatValue(&kEngineDataProperties[0], &EngineData.DeathHeight))
    return false;
  Object* layout = RegionLayout;
  if (!LinkedForm::SerializeOwned(s, RegionLayoutManager::kClassId, layout, false)) return false;
  RegionLayout = static_cast<RegionLayoutManager*>(layout);
  if (!LinkedForm::SerializeReferenceList(s, WorldComponent::kClassId, Components, p[P_Components].id,
                                          kMaxListEntries))
    return false;
  return s.SerializeFloatValue(&p[P_MinimumZ], &MinimumZ) && !s.StreamFailed();
}

void World::PostLoad(uint32_t mode, const InitializerLevel* const*) { OnPostLoad(mode); }

void World::OnPostLoad(uint32_t mode) {
  const uint32_t playback = g_playbackWorldId.load(std::memory_order_acquire);
  if (playback != 0 && playback == GetObjectID()) {
    m_playbackWorld = true;
  } else if (IsGameplayWorld()) {
    m_gameplayWorld = true;
  }
  if (m_graphicData) m_graphicData->SetWorld(this);
  if (WorldDivisionContainer* divisions = GetDivisionContainer()) divisions->Attach(this);
  if (mode == Initializer::kModeRead) {
    if (m_dynamicLoader) m_dynamicLoader->Initialize(this);
    Handle self;
    self.FromObject(this);
    ForEachPresentComponent([&](WorldComponent* component) {
      component->SetOwner(self);
      // A filter whose own post-load step ran before its owner was known registers now.
      if (auto* filter = dynamic_cast<WorldFilterComponent*>(component); filter && !filter->GetFilter())
        filter->SetUpFilter();
    });
  }
  SetCurrentTransitionPortal(Handle(DefaultTransitionPortal.GetRecord()));
  if (!m_dynamicLoader) return;
  if (!g_skipNavigationLinking.load(std::memory_order_acquire) && !m_dynamicLoader->BindsNavigationMeshes()) {
    std::stable_sort(NavMeshManagers.begin(), NavMeshManagers.end(), [](const SharedPtr& a, const SharedPtr& b) {
      const NavMeshManager* x = ObjectOf<NavMeshManager>(a);
      const NavMeshManager* y = ObjectOf<NavMeshManager>(b);
      return (x ? x->Priority : 0) < (y ? y->Priority : 0);
    });
  }
  if (!m_dynamicLoader->HasFirstObject()) m_dynamicLoader->Start(0);
}

Object* World::Clone(Object* target) const {
  World* copy = target ? dynamic_cast<World*>(target) : static_cast<World*>(ObjectFactory::Create<World>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  // The copy keeps the entity manager its constructor made: two worlds never share one.
  CloneContext::CopyStrongRef(copy->DivisionContainer, DivisionContainer);
  CloneContext::CopyStrongRef(copy->PropagationMap, PropagationMap);
  CloneContext::CopyStrongRef(copy->FakeEntitiesRef, FakeEntitiesRef);
  CloneContext::CopyStrongRef(copy->DefaultTransitionPortal, DefaultTransitionPortal);
  copy->WorldTransitionPortals.Reset();
  for (const SharedPtr& portal : WorldTransitionPortals) {
    SharedPtr* slot = copy->WorldTransitionPortals.PushBack(SharedPtr());
    if (slot) CloneContext::CopyStrongRef(*slot, portal);
  }
  copy->CurrentPortalEntityID = CurrentPortalEntityID;
  CloneContext::CopyWeakRef(copy->m_currentPortal, m_currentPortal);
  ObjectPointerRead::Destroy(copy->m_dynamicLoader);
  copy->m_dynamicLoader = m_dynamicLoader ? dynamic_cast<IDynamicLoader*>(m_dynamicLoader->Clone(nullptr)) : nullptr;
  if (m_graphicData && copy->m_graphicData) m_graphicData->Clone(copy->m_graphicData);
  ObjectPointerRead::Destroy(copy->RegionLayout);
  copy->RegionLayout = RegionLayout ? dynamic_cast<RegionLayoutManager*>(RegionLayout->Clone(nullptr)) : nullptr;
  copy->EngineData = EngineData;
  copy->Components.Reset();
  for (const SharedPtr& component : Components) {
    SharedPtr* slot = copy->Components.PushBack(SharedPtr());
    if (slot) CloneContext::CopyStrongRef(*slot, component);
  }
  copy->MinimumZ = MinimumZ;
  return copy;
}

void World::Finalize() {
  if (IsFinalized()) return;
  if (m_fx) m_fx->Finalize();
  if (m_contacts) m_contacts->Finalize();
  if (m_activation) m_activation->Finalize();
  if (WorldDivisionContainer* divisions = GetDivisionContainer(); divisions && divisions->Owner == this) divisions->Detach();
  DivisionContainer.Reset();
  PropagationMap.Reset();
  FakeEntitiesRef.Reset();
  DefaultTransitionPortal.Reset();
  WorldTransitionPortals.Reset();
  if (m_dynamicLoader) m_dynamicLoader->Finalize();
  if (m_graphicData) m_graphicData->Finalize();
  NavMeshManagers.Reset();
  if (RegionLayout) RegionLayout->Finalize();
  m_scheduled.Reset();
  // A filter component that outlives this list must not keep a pointer into the entity manager.
  ForEachPresentComponent([](WorldComponent* component) {
    if (auto* filter = dynamic_cast<WorldFilterComponent*>(component)) filter->ReleaseFilter();
  });
  Components.Reset();
  ManagedObject::Finalize();
}

// ---- What the world root calls ----

void World::OnAdded() {
  if (!IsActive()) Activate();
}

void World::Unload() {
  m_unloading.store(true, std::memory_order_release);
  Deactivate();
}

void World::OnLoaded(uint32_t dataSourceId, uint32_t loadTag) {
  m_dataSourceId = dataSourceId;
  m_loadTag = loadTag;
}

void World::BindPortal(const Handle& portal) {
  m_portal = portal;
  SetCurrentTransitionPortal(portal);
}

void World::StartDynamicLoader() {
  if (m_dynamicLoader) m_dynamicLoader->Start(0);
}

// ---- Life passes ----

void World::Activate() {
  m_active.store(true, std::memory_order_release);
  SharedPtr self;
  self.FromObject(this);
  EngineCommandQueue* commands = EngineCommandQueue::GetInstance();
  if (FakeEntities* fakes = GetFakeEntities(); fakes && commands) {
    for (const SharedPtr& entity : fakes->Entities)
      if (entity.Get()) commands->PostPairCommand0(entity, self);
  }
  if (!m_dynamicLoader)
    if (WorldDivisionContainer* divisions = GetDivisionContainer())
      for (const SharedPtr& division : divisions->WorldDivisions)
        if (auto* d = ObjectOf<WorldDivision>(division)) d->AddEntitiesToWorld();
  ForEachPresentComponent([this](WorldComponent* component) { ScheduleComponent(component); });
}

void World::Deactivate() {
  m_active.store(false, std::memory_order_release);
  ForEachPresentComponent([this](WorldComponent* component) { UnscheduleComponent(component); });
  if (m_fx) m_fx->Stop();
  if (m_dynamicLoader) m_dynamicLoader->Stop();
  if (EngineCommandQueue* commands = EngineCommandQueue::GetInstance()) {
    SharedPtr self;
    self.FromObject(this);
    commands->PostEntityManagerRelease(self);
  }
  SetState(State_Unloading);
}

void World::Reset() {
  ResetPassA();
  ResetPassC();
  ResetPassB();
}

void World::ResetPassA() {
  if (m_dynamicLoader) m_dynamicLoader->Reset();
  if (m_graphicData) m_graphicData->ResetParticleSystems();
  if (m_entityManager) m_entityManager->ResetPassA();
  if (m_ai) m_ai->Reset();
  if (RegionLayout) RegionLayout->Reset();
  ForEachPresentComponent([](WorldComponent* component) { component->OnResetPassA(); });
  if (m_fx) m_fx->Reset();
}

void World::ResetPassC() {
  if (m_entityManager) m_entityManager->ResetPassC();
  ForEachPresentComponent([](WorldComponent* component) { component->OnResetPassC(); });
}

void World::ResetPassB() {
  if (m_entityManager) m_entityManager->ResetPassB();
  if (m_ai) m_ai->Restart();
  ForEachPresentComponent([](WorldComponent* component) { component->OnResetPassB(); });
  if (m_physics) m_physics->SetEngineFlag(g_enginePhysicsFlag.load(std::memory_order_acquire));
}

// ---- Entities ----

bool World::AddEntityDeferred(const SharedPtr& entity) {
  const uint32_t state = GetState();
  if (state == State_Unloading || state == State_Released) return false;
  EngineCommandQueue* commands = EngineCommandQueue::GetInstance();
  if (!commands) return false;
  SharedPtr self;
  self.FromObject(this);
  return commands->PostPairCommand0(entity, self);
}

bool World::RemoveEntityDeferred(const SharedPtr& entity) {
  const uint32_t state = GetState();
  if (state == State_Unloading || state == State_Released) return false;
  EngineCommandQueue* commands = EngineCommandQueue::GetInstance();
  if (!commands) return false;
  SharedPtr self;
  self.FromObject(this);
  return commands->PostPairCommand1(entity, self);
}

void World::RemoveAllEntities() {
  if (m_entityManager) {
    while (uint32_t count = m_entityManager->GetEntityCount()) {
      SharedPtr last = m_entityManager->GetEntityHandle(count - 1);
      if (!m_entityManager->RemoveEntity(last)) break;
    }
  }
  if (m_scene) m_scene->Clear();
}

void World::SetDebugEntitiesVisible(bool show) {
  if (!m_entityManager) return;
  for (uint32_t i = 0; i < m_entityManager->GetEntityCount(); ++i) {
    Entity* entity = m_entityManager->GetEntity(i);
    if (!entity || entity->GetCategory() != Entity::EntityDebug1) continue;
    if (entity->GetFlag(6) != !show) entity->SetDisplayFlag6(!show);
  }
}

// ---- Components ----

template <typename F>
void World::ForEachPresentComponent(F&& f) const {
  for (uint32_t i = 0; i < Components.Count(); ++i)
    if (auto* component = ObjectOf<WorldComponent>(Components[i])) f(component);
}

WorldComponent* World::GetComponent(uint32_t index) const {
  return index < Components.Count() ? ObjectOf<WorldComponent>(Components[index]) : nullptr;
}

void World::ScheduleComponent(WorldComponent* component) {
  if (!m_scheduled.Find(component)) m_scheduled.PushBack(component);
}

void World::UnscheduleComponent(WorldComponent* component) { m_scheduled.FindAndErase(component); }

bool World::IsComponentScheduled(const WorldComponent* component) const { return m_scheduled.Find(component) != nullptr; }

bool World::AddComponent(const SharedPtr& component) {
  auto* object = ObjectOf<WorldComponent>(component);
  if (!object || !Components.PushBack(component)) return false;
  ScheduleComponent(object);
  Handle self;
  self.FromObject(this);
  object->AttachToWorld(self);
  return true;
}

void World::RemoveComponentAt(uint32_t index) {
  if (index >= Components.Count()) return;
  // The entry keeps the component alive while it detaches.
  SharedPtr entry = Components[index];
  if (auto* component = ObjectOf<WorldComponent>(entry)) {
    UnscheduleComponent(component);
    component->DetachFromWorld(this);
  }
  Components.RemoveAt(index);
}

WorldComponent* World::FindObjectByClassID(uint32_t classId) const {
  for (const SharedPtr& reference : Components)
    if (auto* component = ObjectOf<WorldComponent>(reference); component && component->GetClassID() == classId)
      return component;
  return nullptr;
}

void World::FindComponentsByClassID(EngineArray<WorldComponent*>& out, uint32_t classId) const {
  for (const SharedPtr& reference : Components)
    if (auto* component = ObjectOf<WorldComponent>(reference); component && component->GetClassID() == classId)
      out.PushBack(component);
}

void World::CollectComponentsInUpdateOrder(EngineArray<WorldComponent*>& out) const {
  out.Reset();
  // Walking the list backwards and sorting stably puts later entries first among equals.
  for (uint32_t i = Components.Count(); i-- > 0;) {
    auto* component = ObjectOf<WorldComponent>(Components[i]);
    if (!component || !IsComponentScheduled(component)) continue;
    if (m_playbackWorld && !component->UpdatesDuringPlayback()) continue;
    out.PushBack(component);
  }
  std::stable_sort(out.begin(), out.end(), [](const WorldComponent* a, const WorldComponent* b) {
    return a->GetUpdatePriority() < b->GetUpdatePriority();
  });
}

void World::UpdateComponents(WorldTaskGraph* graph) {
  if (HasPendingEntries()) return;
  EngineArray<WorldComponent*> order;
  CollectComponentsInUpdateOrder(order);
  for (WorldComponent* component : order) component->Update(graph);
}

// ---- Queries ----

WorldType World::GetWorldType() const {
  auto* meta = dynamic_cast<WorldMetaData*>(FindObjectByClassID(kWorldMetaDataId));
  auto* attribute = meta ? dynamic_cast<WorldTypeMetaAttribute*>(meta->FindFirstOfClass(kWorldTypeAttributeId)) : nullptr;
  return attribute ? attribute->Type : WorldType::TestWorld;
}

bool World::IsGameplayWorld() const {
  const WorldType type = GetWorldType();
  return type != WorldType::LoadingWorld && type != WorldType::MenuWorld;
}

WorldSlotObject* World::GetSlotObject() const { return m_ai ? m_ai->GetSlotObject() : nullptr; }

Entity* World::GetFirstPlayer() const {
  const WorldSlotObject* slots = GetSlotObject();
  return slots ? slots->GetPrimaryEntry() : nullptr;
}

ActivationEventListener* World::GetActivationEventListener() {
  if (!m_activation)
    m_activation = static_cast<ActivationEventListener*>(ObjectFactory::Create<ActivationEventListener>(0, nullptr));
  return m_activation;
}

Handle World::GetCurrentTransitionPortal() const {
  if (auto* portal = ObjectOf<WorldTransitionPortal>(m_currentPortal); portal && portal->HasLinkedEntity())
    return m_currentPortal;
  return Handle(DefaultTransitionPortal.GetRecord());
}

void World::SetCurrentTransitionPortal(const Handle& portal) {
  if (portal.IsSet()) m_currentPortal = portal;
  const Handle chosen = m_currentPortal.IsSet() ? m_currentPortal : Handle(DefaultTransitionPortal.GetRecord());
  auto* object = ObjectOf<WorldTransitionPortal>(chosen);
  if (!object) return;
  if (const zovVector3 at = object->GetLinkedEntityPosition(); m_dynamicLoader) m_dynamicLoader->SetFocus({at.x, at.y, at.z, 1.0f});
  CurrentPortalEntityID = object->GetLinkedEntityId();
}

void World::SetDynamicLoader(IDynamicLoader* loader) {
  if (loader == m_dynamicLoader) return;
  ObjectPointerRead::Destroy(m_dynamicLoader);
  m_dynamicLoader = loader;
}

float World::ComputeLodScale(float fieldOfView) { return std::tan(fieldOfView * 0.5f) * kLodConstant; }

// ---- Views, bounds and broadcasts ----

void WorldBounds::Add(const zovVector4& point) {
  if (empty) {
    minimum = maximum = zovVector4{point.x, point.y, point.z, 1.0f};
    empty = false;
    return;
  }
  minimum = zovVector4{std::min(minimum.x, point.x), std::min(minimum.y, point.y), std::min(minimum.z, point.z), 1.0f};
  maximum = zovVector4{std::max(maximum.x, point.x), std::max(maximum.y, point.y), std::max(maximum.z, point.z), 1.0f};
}

namespace {

float PlaneValue(const zovVector4& plane, float x, float y, float z) { return plane.x * x + plane.y * y + plane.z * z + plane.w; }

// The box lies wholly outside when even its corner farthest along the normal is.
bool BoxOutside(const zovVector4& plane, const zovVector4& minimum, const zovVector4& maximum) {
  const float x = plane.x >= 0.0f ? maximum.x : minimum.x;
  const float y = plane.y >= 0.0f ? maximum.y : minimum.y;
  const float z = plane.z >= 0.0f ? maximum.z : minimum.z;
  return PlaneValue(plane, x, y, z) < 0.0f;
}

}  // namespace

void World::CollectEntitiesInFrustum(const zovVector4 planes[6], EngineArray<Entity*>& out, bool byPosition) const {
  if (!m_entityManager || !planes) return;
  for (uint32_t i = 0; i < m_entityManager->GetEntityCount(); ++i) {
    Entity* entity = m_entityManager->GetEntity(i);
    if (!entity) continue;
    const zovVector4& p = entity->GetWorldMatrix().GetTranslationRow();
    // The bounding volume carries no extent yet: its box is the position.
    const zovVector4 minimum{p.x, p.y, p.z, 1.0f}, maximum = minimum;
    bool outside = false;
    for (uint32_t k = 0; k < 6 && !outside; ++k)
      outside = byPosition ? PlaneValue(planes[k], p.x, p.y, p.z) < 0.0f : BoxOutside(planes[k], minimum, maximum);
    if (!outside) out.PushBack(entity);
  }
}

void World::ComputeBounds(WorldBounds& bounds) const {
  bounds = WorldBounds();
  const WorldDivisionContainer* divisions = GetDivisionContainer();
  if (!divisions) return;
  EngineArray<Entity*> entities;
  for (const SharedPtr& reference : divisions->WorldDivisions)
    if (auto* division = ObjectOf<WorldDivision>(reference)) division->CollectBoundsEntities(entities);
  for (const Entity* entity : entities) bounds.Add(entity->GetWorldMatrix().GetTranslationRow());
  entities.Free();
}

bool World::UpdateViewParameters() {
  const WorldServiceFactory services = WorldServiceFactory::Get();
  zovMatrix44 camera = zovMatrix44::Identity();
  float fieldOfView = 0.0f;
  if (!services.findView || !services.findView(this, camera, fieldOfView)) return false;
  zovMatrix44 view;
  zovMatrix44::InvertInto(view, camera);
  m_lodScale = ComputeLodScale(fieldOfView);
  if (m_scene) m_scene->SetView(view, fieldOfView);
  const zovVector4& position = camera.GetTranslationRow();
  const float viewer[4] = {position.x, position.y, position.z, position.w};
  if (m_entityManager) m_entityManager->UpdateVisibility(viewer);
  return true;
}

void World::ForEachComponentOfClass(uint32_t classId, EngineArray<Component*>& out) const {
  if (!m_entityManager) return;
  for (uint32_t i = 0; i < m_entityManager->GetEntityCount(); ++i)
    if (const Entity* entity = m_entityManager->GetEntity(i)) entity->CollectComponentsOfClass(classId, out);
}

void World::Display() {
  Tolm::MemoryTagScope scope("WorldDisplay");
  if (m_scene) m_scene->Display();
}

// ---- Current world ----

void World::MakeCurrent() {
  g_current.store(this, std::memory_order_release);
  g_lowerHeightBound.store(MinimumZ, std::memory_order_release);
}

void World::ClearCurrent() { g_current.store(nullptr, std::memory_order_release); }
World* World::GetCurrent() { return g_current.load(std::memory_order_acquire); }
float World::GetLowerHeightBound() { return g_lowerHeightBound.load(std::memory_order_acquire); }
void World::SetEnginePhysicsFlag(bool flag) { g_enginePhysicsFlag.store(flag, std::memory_order_release); }
void World::SetSkipNavigationLinking(bool skip) { g_skipNavigationLinking.store(skip, std::memory_order_release); }
void World::SetPlaybackWorldId(uint32_t objectId) { g_playbackWorldId.store(objectId, std::memory_order_release); }

void World::RegisterWithPauseManager() {
  if (m_pauseRegistered) return;
  EngineArray<Handle>* registry = PauseManager::GetPausableRegistry();
  if (!registry) return;
  Handle self;
  self.FromObject(this);
  m_pauseRegistered = registry->PushBack(self) != nullptr;
}

void World::SetPaused(const Handle& entry, bool paused) {
  if (paused) {
    if (!m_pauseEntries.Find(entry)) m_pauseEntries.PushBack(entry);
    OnPauseEntryAdded(entry);
  } else {
    OnPauseEntryRemoved(entry);
    m_pauseEntries.FindAndErase(entry);
    if (m_pauseEntries.IsEmpty()) m_pauseEntries.Reset();
  }
}

void World::FreezeClock() { m_timer.FreezeAt(Timer::Now()); }
void World::ThawClock() { m_timer.Resume(); }

void World::UnregisterFromPauseManager() {
  if (!m_pauseRegistered) return;
  m_pauseRegistered = false;
  EngineArray<Handle>* registry = PauseManager::GetPausableRegistry();
  if (!registry) return;
  for (uint32_t i = 0; i < registry->Count(); ++i)
    if (static_cast<HandleObject*>((*registry)[i].Get()) == static_cast<const HandleObject*>(this)) {
      registry->RemoveAt(i);
      return;
    }
}

void World::BindTerrain(Terrain* terrain) {
  TerrainObject = terrain;
  if (terrain) terrain->world = this;
}

WorldDivisionContainer* World::GetDivisionContainer() const { return ObjectOf<WorldDivisionContainer>(DivisionContainer); }
FakeEntities* World::GetFakeEntities() const { return ObjectOf<FakeEntities>(FakeEntitiesRef); }

// ---- FrameWorld ----

bool World::HasDeferredWork() const { return m_dynamicLoader && m_dynamicLoader->HasDeferredWork(); }

void World::RunDeferredWork() {
  if (m_dynamicLoader) m_dynamicLoader->RunDeferredWork();
}

void World::UpdateWorldComponents(WorldTaskGraph& graph) {
  if (m_entityManager) m_entityManager->ApplyDeferredStepEdits();
  UpdateComponents(&graph);
}

namespace {

// The step-list operation a component pass calls (the pass over step list n calls OnStep(n);
// lane passes call the operation of the list their lane serves); kNone for the other passes.
constexpr uint32_t kNone = 0xFFFFFFFFu;
struct TaskPass {
  uint32_t operation;
  uint32_t serialList;  // the list a serial pass on the frame-step schedule walks, or kNone
};
TaskPass PassOfTask(uint32_t task) {
  switch (task) {
    case 1: return {5, 5};
    case 2: return {8, 8};
    case 3: return {23, 23};
    case 4: return {1, 1};
    case 19: return {11, 11};
    case 6: return {9, kNone};
    case 7: return {7, kNone};
    case 9: case 12: case 38: case 39: return {17, kNone};
    case 10: return {19, kNone};
    case 13: return {24, kNone};
    case 15: return {20, kNone};
    case 16: return {14, kNone};
    case 17: case 41: return {13, kNone};
    case 18: return {12, kNone};
    case 20: return {10, kNone};
    case 21: return {19, kNone};
    case 22: return {16, kNone};
    case 24: return {17, kNone};
    case 26: return {15, kNone};
    case 30: return {6, kNone};
    case 37: return {0, kNone};
    default: return {kNone, kNone};
  }
}

}  // namespace

void World::RunWorldTask(uint32_t task, void* object) {
  if (object == m_fx && m_fx) {
    m_fx->RunTask(task);
    return;
  }
  const TaskPass pass = PassOfTask(task);
  if (pass.operation == kNone || !m_entityManager || object == this) return;
  if (pass.serialList != kNone) {
    if (object != &m_schedule) return;
    void* const* components = nullptr;
    const uint32_t count = m_entityManager->GetStepList(pass.serialList, &components);
    for (uint32_t i = 0; i < count; ++i)
      if (components[i]) static_cast<Component*>(components[i])->OnStep(pass.operation);
    return;
  }
  // Lane and split passes receive the components bound to their lanes.
  if (object != &m_schedule) static_cast<Component*>(object)->OnStep(pass.operation);
}

uint32_t World::GetStepList(uint32_t list, void* const** objects) {
  return m_entityManager ? m_entityManager->GetStepList(list, objects) : (objects ? (*objects = nullptr, 0u) : 0u);
}
