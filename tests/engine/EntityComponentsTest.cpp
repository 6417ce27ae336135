// An entity's components: their order by class then id, look-ups by class, the 254-component
// bound, removal and enabling; the level-of-detail thresholds; the entity manager's step lists
// and filters for entities that enter and leave a world through the deferred commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/managed/properties/PropertyAccessor.h"
#include "engine/world/bodies/ZoneComponent.h"

#include "engine/world/entities/EntityGroup.h"
#include "engine/world/entities/OrderedSlots.h"
#include "tests/engine/WorldTestSupport.h"

// Test components: a base probe, a derived one, and one of another class.
class ProbeComponent : public Component {
  GLS_CLASS(ProbeComponent)
  ProbeComponent() = default;
  void GetFrameSteps(EngineArray<uint32_t>& out) const override {
    for (uint32_t s : steps) out.PushBack(s);
  }
  void OnAddedToWorld(void*) override { ++added; }
  void OnRemovedFromWorld(void* world) override {
    ++removed;
    // Asking to join again while its entity leaves is ignored.
    if (auto* w = static_cast<World*>(world); w && w->GetEntityManager())
      w->GetEntityManager()->RegisterComponentStep(this, 2);
  }
  void SetActive(bool active) override { activeCalls.push_back(active); }
  std::vector<uint32_t> steps;
  std::vector<bool> activeCalls;
  int added = 0;
  int removed = 0;
};
class DerivedProbe : public ProbeComponent {
  GLS_CLASS(DerivedProbe)
  DerivedProbe() = default;
};
class OtherComponent : public Component {
  GLS_CLASS(OtherComponent)
  OtherComponent() = default;
};
// Never registered with the class manager of the tests.
class UnlistedComponent : public Component {
  GLS_CLASS(UnlistedComponent)
  UnlistedComponent() = default;
};
GLS_REGISTER_CLASS(ProbeComponent, Component)
GLS_REGISTER_CLASS(DerivedProbe, ProbeComponent)
GLS_REGISTER_CLASS(OtherComponent, Component)
GLS_REGISTER_CLASS(UnlistedComponent, Component)

namespace EntityComponentsTestFile {

using namespace WorldTest;

class EntityComponentsTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d : {ProbeComponent::GetStaticDescriptor(), DerivedProbe::GetStaticDescriptor(),
                               OtherComponent::GetStaticDescriptor(), EntityGroup::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }
  template <typename T>
  T* New() {
    return static_cast<T*>(ObjectFactory::Create<T>(0, nullptr));
  }
};

TEST_F(EntityComponentsTest, ANewEntityHasTheDefaultFlags) {
  Entity entity;
  for (uint32_t bit : {1u, 2u, 3u, 5u, 25u, 27u, 28u, 23u}) EXPECT_TRUE(entity.GetFlag(bit)) << bit;
  for (uint32_t bit : {0u, 4u, 6u, 7u, 19u, 31u, 33u, 34u}) EXPECT_FALSE(entity.GetFlag(bit)) << bit;
  EXPECT_EQ(entity.GetDisplayOrder(), 4u);
  EXPECT_EQ(entity.GetLODLevel(), Entity::LODLEVEL_VERYNEAR);
  EXPECT_EQ(entity.GetCategory(), 0u);
}

TEST_F(EntityComponentsTest, ComponentsKeepClassRunsOrderedByIdAndAreFoundByClass) {
  SharedPtr handle = Make<Entity>();
  auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handle.Get()));
  // Ids in creation order; added in another order.
  auto* other = New<OtherComponent>();
  auto* probe1 = New<ProbeComponent>();
  auto* derived = New<DerivedProbe>();
  auto* probe2 = New<ProbeComponent>();
  auto* unlisted = New<UnlistedComponent>();
  for (Component* c : {static_cast<Component*>(other), static_cast<Component*>(probe1), static_cast<Component*>(derived),
                       static_cast<Component*>(probe2), static_cast<Component*>(unlisted)})
    objects.GetObjectID(c, true);
  for (Component* c : {static_cast<Component*>(probe2), static_cast<Component*>(derived), static_cast<Component*>(other),
                       static_cast<Component*>(probe1), static_cast<Component*>(unlisted)})
    ASSERT_TRUE(entity->AddComponent(c));
  EXPECT_FALSE(entity->AddComponent(probe1)) << "held once";

  // Each class is one run; within a class, ids ascend.
  std::vector<Component*> order(entity->Components.begin(), entity->Components.end());
  auto at = [&](Component* c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
  EXPECT_EQ(at(probe2), at(probe1) + 1);
  EXPECT_EQ(at(derived), at(probe2) + 1) << "a subclass follows its base's run";
  EXPECT_EQ(at(unlisted), 4) << "an unnumbered class sorts last";

  uint32_t begin = 0, end = 0;
  entity->EqualRangeOfClass(ProbeComponent::GetStaticDescriptor(), begin, end);
  EXPECT_EQ(end - begin, 3u);
  EXPECT_EQ(entity->Components[begin], probe1);
  EXPECT_EQ(entity->GetComponentOfClassInfo(DerivedProbe::GetStaticDescriptor()), derived);
  EXPECT_EQ(entity->GetComponentOfClassInfo(OtherComponent::GetStaticDescriptor()), other);
  EXPECT_EQ(entity->GetComponentByClassID(ProbeComponent::kClassId), probe1);
  EXPECT_EQ(entity->GetComponentWithClassID(DerivedProbe::kClassId), derived);
  EngineArray<Component*> probes;
  entity->CollectComponentsOfClass(ProbeComponent::kClassId, probes);
  EXPECT_EQ(probes.Count(), 3u);
  // An id the registry does not know matches only components of exactly that class id.
  EXPECT_EQ(entity->GetComponentOfKind(UnlistedComponent::kClassId), unlisted);
  EXPECT_EQ(entity->GetComponentOfKind(StringId("NoSuchComponent")), nullptr);
  EXPECT_EQ(entity->GetActionComponent(), nullptr);

  const uint8_t version = entity->GetComponentListVersion();
  ComponentIndexCache cache, otherCache;
  EXPECT_EQ(cache.Get(*entity, ProbeComponent::GetStaticDescriptor()), probe1);
  EXPECT_EQ(otherCache.Get(*entity, Entity::GetStaticDescriptor()), nullptr);
  EXPECT_EQ(otherCache.index, ComponentIndexCache::kAbsent);
  ASSERT_TRUE(entity->RemoveComponent(probe1));  // destroyed here: ASan tells a later use
  EXPECT_NE(entity->GetComponentListVersion(), version) << "caches kept elsewhere recompute";
  EXPECT_EQ(cache.Get(*entity, ProbeComponent::GetStaticDescriptor()), probe2);
  EXPECT_EQ(entity->GetComponentOfClassInfo(ProbeComponent::GetStaticDescriptor()), probe2);
  EXPECT_FALSE(entity->RemoveComponent(probe1));
  EXPECT_EQ(entity->Components.Count(), 4u);
}

// The named caches: a zone run found through its base class and kept until the list changes;
// classes not registered yet are absent; a removal moves the run.
TEST_F(EntityComponentsTest, NamedCachesFollowTheComponentListAndAbsentClassesStayAbsent) {
  classes.RegisterClass(ZoneComponent::GetStaticDescriptor());
  classes.Validate();
  SharedPtr handle = Make<Entity>();
  auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handle.Get()));
  uint32_t begin = 7, end = 7;
  entity->GetZoneComponents(begin, end);
  EXPECT_EQ(end - begin, 0u);
  auto* probe = New<ProbeComponent>();
  auto* zone1 = New<ZoneComponent>();
  auto* zone2 = New<ZoneComponent>();
  for (Component* c : {static_cast<Component*>(zone2), static_cast<Component*>(probe), static_cast<Component*>(zone1)})
    ASSERT_TRUE(entity->AddComponent(c));
  entity->GetZoneComponents(begin, end);
  ASSERT_EQ(end - begin, 2u);
  EXPECT_EQ(entity->GetComponentRunCount(Entity::kZoneRange), 2u) << "the count reads the cached bytes";
  for (uint32_t i = begin; i < end; ++i) EXPECT_NE(dynamic_cast<ZoneComponent*>(entity->Components[i]), nullptr);
  EXPECT_EQ(entity->GetComponentRunCount(Entity::kVisualRange), 0u);
  for (auto single : {Entity::kSkeletonCache, Entity::kBehaviorCache, Entity::kNetworkCache, Entity::kPlaybackCache})
    EXPECT_EQ(entity->GetCachedComponent(single), nullptr) << single;
  EXPECT_EQ(entity->GetCharacterComponent(), nullptr) << "no physics run";

  ASSERT_TRUE(entity->RemoveComponentAt(begin));
  EXPECT_FALSE(entity->RemoveComponentAt(entity->Components.Count())) << "past the end";
  entity->GetZoneComponents(begin, end);
  ASSERT_EQ(end - begin, 1u);
  EXPECT_EQ(entity->Components[begin]->GetClassID(), ZoneComponent::kClassId);
  ASSERT_TRUE(entity->RemoveComponentAt(begin));
  entity->GetZoneComponents(begin, end);
  EXPECT_EQ(end - begin, 0u);
  EXPECT_EQ(entity->Components.Count(), 1u);
}

TEST_F(EntityComponentsTest, AnEntityHoldsAtMost254Components) {
  SharedPtr handle = Make<Entity>();
  auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handle.Get()));
  for (uint32_t i = 0; i < Entity::kMaxHeldComponents; ++i) ASSERT_TRUE(entity->AddComponent(New<OtherComponent>())) << i;
  auto* extra = New<OtherComponent>();
  EXPECT_FALSE(entity->AddComponent(extra)) << "full";
  EXPECT_EQ(entity->Components.Count(), 254u);
  EXPECT_EQ(extra->GetOwner(), nullptr);
  ObjectPointerRead::Destroy(extra);
}

TEST_F(EntityComponentsTest, EnablingModesSetClearAndToggleTheEngineSlot) {
  Entity entity;
  auto* probe = New<ProbeComponent>();
  ASSERT_TRUE(entity.AddComponent(probe));
  entity.SetComponentsEnabled(2);
  entity.SetComponentsEnabled(2);
  EXPECT_EQ(probe->GetActiveSlots(), Component::kAllSlots) << "two toggles leave it as it was";
  EXPECT_EQ(probe->activeCalls, (std::vector<bool>{false, true}));
  entity.SetComponentsEnabled(1);
  entity.SetComponentsEnabled(1);
  entity.SetComponentsEnabled(7);  // no such mode
  entity.SetComponentsEnabled(0);
  EXPECT_EQ(probe->activeCalls, (std::vector<bool>{false, true, false, true}));
}

TEST_F(EntityComponentsTest, LevelOfDetailFollowsTheSquaredDistanceThresholds) {
  struct Case {
    float distance;
    bool visible;
    uint32_t forceBit;
    uint32_t level;
  };
  const Case cases[] = {
      {0.0f, true, 0, Entity::LODLEVEL_VERYNEAR},   {4.0004f, true, 0, Entity::LODLEVEL_VERYNEAR},
      {4.001f, true, 0, Entity::LODLEVEL_NEAR},     {25.0f, true, 0, Entity::LODLEVEL_NEAR},
      {99.0f, true, 0, Entity::LODLEVEL_MID},       {399.0f, true, 0, Entity::LODLEVEL_FAR},
      {400.001f, true, 0, Entity::LODLEVEL_VERYFAR}, {1e30f, true, 0, Entity::LODLEVEL_VERYFAR},
      {1.0f, false, 0, Entity::LODLEVEL_NOTVISIBLE}, {1e6f, false, Entity::kForceMaxLOD1Bit, Entity::LODLEVEL_VERYNEAR},
      {1e6f, true, Entity::kForceMaxLOD2Bit, Entity::LODLEVEL_VERYNEAR},
  };
  for (const Case& c : cases) {
    Entity entity;
    entity.SetFlag(Entity::kVisibleBit, c.visible);
    if (c.forceBit) entity.SetFlag(c.forceBit, true);
    entity.SetCameraDistanceSquared(c.distance);
    entity.UpdateLOD();
    EXPECT_EQ(entity.GetLODLevel(), c.level) << c.distance << " visible " << c.visible;
  }
}

class EntityManagerTest : public EntityComponentsTest {
 protected:
  // An entity with one probe component naming the given steps, in `world` once the commands ran.
  SharedPtr AddProbeEntity(World* world, std::vector<uint32_t> steps, ProbeComponent** out) {
    SharedPtr handle = Make<Entity>();
    auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handle.Get()));
    auto* probe = New<ProbeComponent>();
    probe->steps = std::move(steps);
    entity->AddComponent(probe);
    world->AddEntityDeferred(handle);
    *out = probe;
    return handle;
  }
};

TEST_F(EntityManagerTest, ComponentsJoinTheirStepsOnceAndLeaveWithTheirEntity) {
  World* world = nullptr;
  SharedPtr keep = Make<World>(&world);
  EntityManager* manager = world->GetEntityManager();
  ProbeComponent* probe = nullptr;
  SharedPtr entity = AddProbeEntity(world, {4, 9, 4, 40}, &probe);
  EXPECT_EQ(manager->GetStepList(4, nullptr), 0u) << "nothing before the command runs";
  RunCommands();
  EXPECT_EQ(manager->GetEntityCount(), 1u);
  EXPECT_EQ(probe->added, 1);
  EXPECT_EQ(manager->GetStepList(4, nullptr), 1u) << "a step named twice is joined once";
  EXPECT_TRUE(manager->IsInStepList(9, probe));
  EXPECT_EQ(probe->stepMask, (1u << 4) | (1u << 9)) << "step 40 does not exist";

  // A component added to an entity already in the world joins at once.
  auto* late = New<ProbeComponent>();
  late->steps = {7};
  auto* object = static_cast<Entity*>(static_cast<HandleObject*>(entity.Get()));
  ASSERT_TRUE(object->AddComponent(late));
  EXPECT_TRUE(manager->IsInStepList(7, late));
  EXPECT_EQ(late->added, 1);
  ASSERT_TRUE(object->RemoveComponent(late));
  EXPECT_EQ(manager->GetStepList(7, nullptr), 0u);

  world->RemoveEntityDeferred(entity);
  RunCommands();
  EXPECT_EQ(manager->GetEntityCount(), 0u);
  EXPECT_EQ(probe->removed, 1);
  EXPECT_EQ(probe->stepMask, 0u) << "its request to join step 2 while leaving was ignored";
  for (uint32_t s = 0; s < EntityManager::kStepLists; ++s) EXPECT_EQ(manager->GetStepList(s, nullptr), 0u) << s;
  EXPECT_EQ(object->GetWorld(), nullptr);

  // Re-added, it joins again.
  world->AddEntityDeferred(entity);
  RunCommands();
  EXPECT_EQ(probe->added, 2);
  EXPECT_TRUE(manager->IsInStepList(4, probe));
  world->RemoveAllEntities();
}

TEST_F(EntityManagerTest, RemovalKeepsTheOrderOfEntitiesAndStepListsAndReentryGoesLast) {
  World* world = nullptr;
  SharedPtr keep = Make<World>(&world);
  EntityManager* manager = world->GetEntityManager();
  std::vector<SharedPtr> handles;
  std::vector<ProbeComponent*> probes;
  for (int i = 0; i < 6; ++i) {
    ProbeComponent* probe = nullptr;
    handles.push_back(AddProbeEntity(world, {4}, &probe));
    probes.push_back(probe);
  }
  RunCommands();
  // Out of the middle, the front and the end; then the first one comes back.
  for (int i : {1, 0, 5}) world->RemoveEntityDeferred(handles[i]);
  RunCommands();
  EXPECT_FALSE(manager->ContainsEntity(handles[1]));
  world->AddEntityDeferred(handles[1]);
  RunCommands();
  const int expected[] = {2, 3, 4, 1};
  ASSERT_EQ(manager->GetEntityCount(), 4u);
  void* const* steps = nullptr;
  ASSERT_EQ(manager->GetStepList(4, &steps), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(manager->GetEntityHandle(i), handles[expected[i]]) << i;
    EXPECT_EQ(steps[i], static_cast<void*>(probes[expected[i]])) << i;
  }
  EXPECT_TRUE(manager->IsInStepList(4, probes[1]));
  EXPECT_FALSE(manager->IsInStepList(4, probes[0]));
  EngineArray<SharedPtr> copy;
  ASSERT_TRUE(manager->CopyEntityHandles(copy));
  EXPECT_EQ(copy.Count(), 4u);
  world->RemoveAllEntities();
  EXPECT_EQ(manager->GetEntityCount(), 0u);
  for (ProbeComponent* probe : probes) EXPECT_EQ(probe->stepMask, 0u);
}

const void* SlotKey(void* const& p) { return p; }

// The component array's reflected insert is AddComponent: owned, sorted into its class run and
// told the world; a whole-array write never reaches the insert.
TEST_F(EntityManagerTest, TheComponentsPropertyInsertTakesTheComponentAsAddComponentDoes) {
  World* world = nullptr;
  SharedPtr keep = Make<World>(&world);
  ProbeComponent* first = nullptr;
  SharedPtr handle = AddProbeEntity(world, {3}, &first);
  RunCommands();
  auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handle.Get()));
  const PropertyRecord* record = ClassInfo::FindProperty(Entity::GetStaticDescriptor(), 0xA115F62Du);
  ASSERT_NE(record, nullptr);
  PropertyAccessor components(record, static_cast<ManagedObject*>(entity));

  auto* other = New<OtherComponent>();
  auto* probe = New<ProbeComponent>();
  probe->steps = {5};
  for (Component* c : {static_cast<Component*>(other), static_cast<Component*>(probe)}) {
    Component* value = c;
    components.SetValue(&value, PropertyAccessor::kSetterValue);
  }
  ASSERT_EQ(entity->Components.Count(), 3u);
  EXPECT_EQ(probe->GetOwner(), entity);
  EXPECT_EQ(probe->added, 1);
  EXPECT_TRUE(world->GetEntityManager()->IsInStepList(5, probe));
  uint32_t begin = 0, end = 0;
  entity->EqualRangeOfClass(ProbeComponent::GetStaticDescriptor(), begin, end);
  EXPECT_EQ(end - begin, 2u) << "sorted into the probe run";
  Component* none = nullptr;
  components.SetValue(&none, PropertyAccessor::kSetterValue);
  EXPECT_EQ(entity->Components.Count(), 3u) << "a null insert is refused";

  // A whole array handed to the property goes to storage, not to the insert.
  EngineArray<Component*> same;
  for (Component* c : entity->Components) same.PushBack(c);
  components.SetValue(&same);
  EXPECT_EQ(entity->Components.Count(), 3u);

  ASSERT_TRUE(entity->RemoveComponentAt(entity->Components.IndexOf(entity->Components.Find(probe))));
  EXPECT_EQ(world->GetEntityManager()->GetStepList(5, nullptr), 0u);
  world->RemoveAllEntities();
}

TEST(EntityListSlotsTest, HolesKeepOrderAndAFullListMakesRoomBehindThem) {
  OrderedSlots<void*, &SlotKey> list;
  std::vector<char> items(16383);
  uint32_t appended = 0;
  while (appended < items.size() && list.Append(&items[appended])) ++appended;
  EXPECT_FALSE(list.Append(&items[0])) << "a listed key is refused";
  char extra = 0;
  ASSERT_LT(appended, items.size()) << "the small engine array fills up first";
  ASSERT_FALSE(list.Append(&extra)) << "full, and no holes to close";
  ASSERT_TRUE(list.Erase(&items[1]));
  ASSERT_TRUE(list.Erase(&items[2]));
  EXPECT_EQ(list.Count(), appended - 2);
  EXPECT_TRUE(list.HasHoles());
  EXPECT_FALSE(list.Erase(&items[1]));
  // When the array is full, the append closes the holes first.
  ASSERT_TRUE(list.Append(&extra));
  EXPECT_EQ(list.Count(), appended - 1);
  list.Compact();
  EXPECT_EQ(list.Raw(0), static_cast<void*>(&items[0]));
  EXPECT_EQ(list.Raw(1), static_cast<void*>(&items[3]));
  EXPECT_EQ(list.Raw(list.Extent() - 1), static_cast<void*>(&extra));
  // Removing the last entry drops it and the holes before it at once.
  ASSERT_TRUE(list.Erase(&items[4]));
  for (uint32_t i = 5; i < appended; ++i) ASSERT_TRUE(list.Erase(&items[i]));
  ASSERT_TRUE(list.Erase(&extra));
  EXPECT_EQ(list.Extent(), 2u);
  EXPECT_FALSE(list.HasHoles());
}

TEST_F(EntityManagerTest, FiltersKeepClassesAndStepsOutAndLetThemBackIn) {
  World* world = nullptr;
  SharedPtr keep = Make<World>(&world);
  EntityManager* manager = world->GetEntityManager();
  ComponentFilter classes;
  classes.ExcludeClass(ProbeComponent::GetStaticDescriptor());
  ComponentFilter steps;
  steps.DisableStep(9);
  ASSERT_TRUE(manager->AddComponentFilter(&classes));

  ProbeComponent* probe = nullptr;
  SharedPtr entity = AddProbeEntity(world, {4, 9}, &probe);
  RunCommands();
  EXPECT_EQ(probe->added, 0) << "an excluded class is not told";
  EXPECT_EQ(probe->stepMask, 0u);

  // Lifting the exclusion registers and tells it; a disabled step stays empty.
  ASSERT_TRUE(manager->AddComponentFilter(&steps));
  manager->RemoveComponentFilter(&classes);
  EXPECT_EQ(probe->added, 1);
  EXPECT_TRUE(manager->IsInStepList(4, probe));
  EXPECT_FALSE(manager->IsInStepList(9, probe));

  // Excluding it again takes it out and tells it.
  ASSERT_TRUE(manager->AddComponentFilter(&classes));
  EXPECT_EQ(probe->removed, 1);
  EXPECT_EQ(manager->GetStepList(4, nullptr), 0u);
  manager->RemoveComponentFilter(&classes);
  manager->RemoveComponentFilter(&steps);
  world->RemoveAllEntities();
}

TEST_F(EntityManagerTest, ResetPassARemovesSpawnedEntitiesButNotMassPlantedOnes) {
  World* world = nullptr;
  SharedPtr keep = Make<World>(&world);
  ProbeComponent* probe = nullptr;
  SharedPtr spawned = AddProbeEntity(world, {}, &probe);
  SharedPtr planted = AddProbeEntity(world, {}, &probe);
  SharedPtr loaded = AddProbeEntity(world, {}, &probe);
  RunCommands();
  auto flagsOf = [](const SharedPtr& h) -> uint64_t& { return static_cast<Entity*>(static_cast<HandleObject*>(h.Get()))->flags; };
  flagsOf(spawned) |= 1ull << Entity::kSpawnedBit;
  flagsOf(planted) |= (1ull << Entity::kSpawnedBit) | (1ull << Entity::kMassPlantedBit);
  executed.clear();
  world->GetEntityManager()->ResetPassA();
  RunCommands();
  EXPECT_EQ(executed, (Log{"remove " + std::to_string(spawned.GetId())}));
  EXPECT_EQ(world->GetEntityManager()->GetEntityCount(), 2u);
  world->RemoveAllEntities();
}

zovMatrix44 At(float x, float y, float z) {
  zovMatrix44 m = zovMatrix44::Identity();
  m.SetTranslation(zovVector4(x, y, z, 1.0f));
  return m;
}

void ExpectAt(const Entity* e, float x, float y, float z) {
  const zovVector4& t = e->GetWorldMatrix().GetTranslationRow();
  EXPECT_NEAR(t.x, x, 1e-5f);
  EXPECT_NEAR(t.y, y, 1e-5f);
  EXPECT_NEAR(t.z, z, 1e-5f);
}

TEST_F(EntityComponentsTest, AGroupMovesItsMembersRigidlyOnceItHasTakenItsMatrix) {
  EntityGroup* group = nullptr;
  Entity* member = nullptr;
  SharedPtr g = Make<EntityGroup>(&group);
  SharedPtr m = Make<Entity>(&member);
  ASSERT_TRUE(group->AddMember(m));
  EXPECT_EQ(member->dataOwner, group);
  member->SetTransform(At(1, 0, 0));

  group->SetTransform(At(3, 0, 0));
  ExpectAt(member, 1, 0, 0);  // the first move only records the group's matrix
  group->SetGlobalMatrix(At(5, 0, 0), false);  // without notification too
  ExpectAt(member, 3, 0, 0);

  // A quarter turn about the group's own origin swings the member around it.
  zovMatrix44 turned = zovMatrix44::Identity();
  turned.SetRotationZ(1.5707963f);
  turned.SetTranslation(zovVector4(5, 0, 0, 1));
  group->SetTransform(turned);
  ExpectAt(member, 5, -2, 0);

  // The identity is a pose like any other once taken: moving away from it moves the members.
  EntityGroup* loaded = nullptr;
  SharedPtr l = Make<EntityGroup>(&loaded);
  Entity* other = nullptr;
  SharedPtr o = Make<Entity>(&other);
  ASSERT_TRUE(loaded->AddMember(o));
  loaded->OnPostLoad(0);
  loaded->SetTransform(At(2, 0, 0));
  ExpectAt(other, 2, 0, 0);
}

TEST_F(EntityComponentsTest, OrientationWithParallelAxesIsRefusedAndAxesStayOrthonormal) {
  Entity entity;
  entity.SetTransform(At(7, 8, 9));
  const zovMatrix44 before = entity.GetWorldMatrix();
  for (const zovVector4& up : {zovVector4(0, 2, 0, 0), zovVector4(0, -1, 0, 0), zovVector4(0, 0, 0, 0)})
    EXPECT_FALSE(entity.SetOrientation(zovVector4(0, 1, 0, 0), up));
  EXPECT_EQ(memcmp(&before, &entity.GetWorldMatrix(), sizeof before), 0);

  ASSERT_TRUE(entity.SetOrientation(zovVector4(0, 3, 0, 0), zovVector4(0, 1, 2, 0)));  // up not square to forward
  const zovMatrix44& m = entity.GetWorldMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const zovVector4& a = m.GetRow(i);
      const zovVector4& b = m.GetRow(j);
      EXPECT_NEAR(a.x * b.x + a.y * b.y + a.z * b.z, i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
    }
  ExpectAt(&entity, 7, 8, 9);
  entity.networkMaster = false;
  EXPECT_FALSE(entity.SetOrientation(zovVector4(1, 0, 0, 0), zovVector4(0, 0, 1, 0)));
}

// SetForward keeps the position and gives orthonormal axes with Y along the direction; it is
// refused along the old Z. A slerp goes part of the way: half of a quarter turn is an eighth.
TEST_F(EntityComponentsTest, ForwardAndSlerpedOrientationsKeepThePositionAndOrthonormalAxes) {
  Entity entity;
  entity.SetTransform(At(1, 2, 3));
  const zovMatrix44 before = entity.GetWorldMatrix();
  for (const zovVector4& d : {zovVector4(0, 0, 5, 0), zovVector4(0, 0, 0, 0),
                              zovVector4(std::numeric_limits<float>::quiet_NaN(), 1, 0, 0)})
    EXPECT_FALSE(entity.SetForward(d));
  EXPECT_EQ(memcmp(&before, &entity.GetWorldMatrix(), sizeof before), 0);

  ASSERT_TRUE(entity.SetForward(zovVector4(3, 0, 1, 0)));
  const zovMatrix44& m = entity.GetWorldMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const zovVector4& a = m.GetRow(i);
      const zovVector4& b = m.GetRow(j);
      EXPECT_NEAR(a.x * b.x + a.y * b.y + a.z * b.z, i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
    }
  EXPECT_NEAR(m.GetRow(1).x * std::sqrt(10.0f), 3.0f, 1e-5f) << "Y along the direction";
  EXPECT_NEAR(m.GetRow(1).z * std::sqrt(10.0f), 1.0f, 1e-5f);
  ExpectAt(&entity, 1, 2, 3);

  // From the identity, half way to Y = -X (a quarter turn about Z): Y at 45 degrees.
  entity.SetTransform(At(1, 2, 3));
  ASSERT_TRUE(entity.SlerpOrientation(0.5f, zovVector4(-1, 0, 0, 0), zovVector4(0, 0, 1, 0)));
  const zovVector4& y = entity.GetWorldMatrix().GetRow(1);
  EXPECT_NEAR(y.x, -std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(y.y, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(entity.GetWorldMatrix().GetRow(2).z, 1.0f, 1e-5f);
  ExpectAt(&entity, 1, 2, 3);
  const zovMatrix44 slerped = entity.GetWorldMatrix();
  EXPECT_FALSE(entity.SlerpOrientation(0.5f, zovVector4(0, 0, 1, 0), zovVector4(0, 0, 1, 0))) << "parallel axes";
  EXPECT_EQ(memcmp(&slerped, &entity.GetWorldMatrix(), sizeof slerped), 0);
  entity.networkMaster = false;
  EXPECT_FALSE(entity.SetForward(zovVector4(1, 0, 0, 0)));
  EXPECT_FALSE(entity.SlerpOrientation(1.0f, zovVector4(1, 0, 0, 0), zovVector4(0, 0, 1, 0)));
  EXPECT_EQ(memcmp(&slerped, &entity.GetWorldMatrix(), sizeof slerped), 0);
}

TEST_F(EntityComponentsTest, GroupMembershipRefusesCyclesAndIsFoundDeep) {
  EntityGroup *outer = nullptr, *inner = nullptr;
  SharedPtr a = Make<EntityGroup>(&outer);
  SharedPtr b = Make<EntityGroup>(&inner);
  SharedPtr leaf = Make<Entity>();
  ASSERT_TRUE(outer->AddMember(b));
  ASSERT_TRUE(inner->AddMember(leaf));
  EXPECT_TRUE(outer->ContainsMember(leaf)) << "two groups deep";
  EXPECT_FALSE(inner->AddMember(a)) << "a cycle";
  EXPECT_FALSE(outer->AddMember(a)) << "itself";
  EXPECT_FALSE(outer->AddMember(b)) << "twice";
  // Even a cycle made behind its back ends the walks.
  inner->Entities.PushBack(a);
  EXPECT_FALSE(outer->ContainsMember(SharedPtr()));
  EngineArray<SharedPtr> all;
  outer->CollectMembersRecursive(all);
  EXPECT_EQ(all.Count(), 3u);
  inner->Entities.SetCount(1);
  all.Reset();
  outer->CollectMembersRecursive(all);
  ASSERT_EQ(all.Count(), 2u);
  EXPECT_TRUE(all[0] == leaf) << "nested members precede their group";
  EXPECT_TRUE(outer->RemoveMember(b));
  EXPECT_EQ(inner->dataOwner, nullptr);
}

TEST_F(EntityManagerTest, AGroupTakesItsMembersInAndOutOfTheWorld) {
  World* world = nullptr;
  SharedPtr keep = Make<World>(&world);
  EntityGroup* group = nullptr;
  SharedPtr g = Make<EntityGroup>(&group);
  Entity* member = nullptr;
  SharedPtr m = Make<Entity>(&member);
  ASSERT_TRUE(group->AddMember(m));
  member->flags |= 1ull << Entity::kSpawnedBit;
  world->AddEntityDeferred(g);
  RunCommands();
  EntityManager* manager = world->GetEntityManager();
  EXPECT_EQ(manager->GetEntityCount(), 2u);
  EXPECT_EQ(member->GetWorld(), world);
  executed.clear();
  manager->ResetPassA();
  RunCommands();
  EXPECT_TRUE(executed.empty()) << "a spawned group member stays";
  world->RemoveEntityDeferred(g);
  RunCommands();
  EXPECT_EQ(manager->GetEntityCount(), 0u);
  EXPECT_EQ(member->GetWorld(), nullptr);
}

}  // namespace EntityComponentsTestFile
