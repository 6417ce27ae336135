// An entity's place and looks: the transform hierarchy (attach, detach, pushes to children,
// refused cycles), hidden overrides, scale, bounding volumes from components and group members,
// clones of entities and groups, and groups whose stored member lists close a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/GameStateData.h"
#include "engine/data/loading/Initializer.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/properties/PropertyAccessor.h"
#include "engine/world/entities/EntityGroup.h"
#include "engine/world/entities/Hierarchy.h"
#include "tests/engine/InitializerTestSupport.h"
#include "tests/engine/WorldTestSupport.h"

// A component that copies itself and may contribute a box to its entity's volume.
class VolumeProbe : public Component {
  GLS_CLASS(VolumeProbe)
  VolumeProbe() = default;
  Object* Clone(Object* target) const override {
    auto* copy = target ? dynamic_cast<VolumeProbe*>(target)
                        : static_cast<VolumeProbe*>(ObjectFactory::Create<VolumeProbe>(0, nullptr));
    if (!copy) return nullptr;
    ManagedObject::Clone(copy);
    copy->value = value;
    copy->contributes = contributes;
    for (int i = 0; i < 6; ++i) copy->box[i] = box[i];
    return copy;
  }
  bool GetBoundingVolume(BoundingVolume& volume) const override {
    if (!contributes) return false;
    volume.type = BoundingVolume::kBox;
    for (int i = 0; i < 6; ++i) volume.values[i] = box[i];
    return true;
  }
  void OnBoundingVolumeChanged(const BoundingVolume&) override { ++told; }
  void OnReset(uint32_t mode, void* argument) override {
    ++resets;
    Component::OnReset(mode, argument);
  }
  int value = 0;
  bool contributes = false;
  float box[6] = {0, 0, 0, 0, 0, 0};
  int told = 0;
  int resets = 0;
};
// A component without a copy of its own.
class FixedComponent : public Component {
  GLS_CLASS(FixedComponent)
  FixedComponent() = default;
};
GLS_REGISTER_CLASS(VolumeProbe, Component)
GLS_REGISTER_CLASS(FixedComponent, Component)

// File-local names stay unique when this file is compiled in a batch with others.
namespace EntityTransformTestFile {

using namespace WorldTest;

zovMatrix44 At(float x, float y, float z) {
  zovMatrix44 m = zovMatrix44::Identity();
  m.SetTranslation(zovVector4(x, y, z, 1.0f));
  return m;
}

// About the z axis by a quarter turn, then to (x, y, z).
zovMatrix44 TurnedAt(float x, float y, float z) {
  zovMatrix44 m = At(x, y, z);
  m.SetRow(0, zovVector4(0.0f, 1.0f, 0.0f, 0.0f));
  m.SetRow(1, zovVector4(-1.0f, 0.0f, 0.0f, 0.0f));
  return m;
}

void ExpectAt(const BaseEntity& e, float x, float y, float z, const char* what) {
  const zovVector4& t = e.GetWorldMatrix().GetTranslationRow();
  EXPECT_NEAR(t.x, x, 1e-4f) << what;
  EXPECT_NEAR(t.y, y, 1e-4f) << what;
  EXPECT_NEAR(t.z, z, 1e-4f) << what;
}

class EntityTransformTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d : {VolumeProbe::GetStaticDescriptor(), FixedComponent::GetStaticDescriptor(),
                               EntityGroup::GetStaticDescriptor(), GameStateData::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    Initializer::RegisterStandardLevels();
  }
  SavedInitializerLevels savedLevels;
  template <typename T>
  T* New() {
    return static_cast<T*>(ObjectFactory::Create<T>(0, nullptr));
  }
  VolumeProbe* Probe(Entity& e, int value, bool contributes = false, std::initializer_list<float> box = {}) {
    auto* p = New<VolumeProbe>();
    p->value = value;
    p->contributes = contributes;
    int i = 0;
    for (float f : box) p->box[i++] = f;
    EXPECT_TRUE(e.AddComponent(p));
    return p;
  }
};

TEST_F(EntityTransformTest, ChildrenKeepTheirOffsetAndFollowTheirFather) {
  Entity father, child, grandchild;
  father.SetTransform(TurnedAt(10.0f, 0.0f, 0.0f));
  child.SetTransform(At(10.0f, 2.0f, 0.0f));
  grandchild.SetTransform(At(10.0f, 3.0f, 1.0f));
  ASSERT_TRUE(child.AttachTo(&father));
  ASSERT_TRUE(grandchild.AttachTo(&child));
  ExpectAt(child, 10.0f, 2.0f, 0.0f, "attaching without a local matrix does not move");
  // The offset is in the father's turned frame: world y 2 is local x 2.
  EXPECT_NEAR(child.GetLocalMatrix().GetTranslationRow().x, 2.0f, 1e-5f);
  EXPECT_EQ(child.GetFather(), &father);

  father.SetTransform(TurnedAt(20.0f, 5.0f, 0.0f));
  ExpectAt(child, 20.0f, 7.0f, 0.0f, "the child follows");
  ExpectAt(grandchild, 20.0f, 8.0f, 1.0f, "the push goes depth first to the grandchild");

  // Moving the child re-derives its offset; the father stays.
  child.SetTransform(At(20.0f, 9.0f, 0.0f));
  ExpectAt(father, 20.0f, 5.0f, 0.0f, "father unmoved");
  EXPECT_NEAR(child.GetLocalMatrix().GetTranslationRow().x, 4.0f, 1e-5f);

  // With a local matrix the child is placed at local x father.
  Entity placed;
  const zovMatrix44 local = At(1.0f, 0.0f, 0.0f);
  ASSERT_TRUE(placed.AttachTo(&father, &local));
  ExpectAt(placed, 20.0f, 6.0f, 0.0f, "placed through the father's turn");
  // A copy that does not own its transform is not moved.
  Entity replica;
  replica.networkMaster = false;
  ASSERT_TRUE(replica.AttachTo(&father, &local));
  ExpectAt(replica, 0.0f, 0.0f, 0.0f, "a non-master stays");
}

TEST_F(EntityTransformTest, AttachRefusesCyclesAndDetachFreesEmptyNodes) {
  Entity a, b, c;
  ASSERT_TRUE(b.AttachTo(&a));
  ASSERT_TRUE(c.AttachTo(&b));
  EXPECT_FALSE(a.AttachTo(&c)) << "c descends from a";
  EXPECT_FALSE(a.AttachTo(&a));
  EXPECT_FALSE(a.AttachTo(nullptr));
  EXPECT_EQ(a.GetFather(), nullptr);

  // Moving a (which would loop forever if the cycle had been made) moves b and c once.
  a.SetTransform(At(1.0f, 0.0f, 0.0f));
  ExpectAt(c, 1.0f, 0.0f, 0.0f, "c follows a through b");

  c.Detach(true);
  EXPECT_EQ(c.hierarchy, nullptr) << "the detached child's empty node is freed";
  ASSERT_NE(b.hierarchy, nullptr) << "b still has a father";
  b.Detach(true);
  EXPECT_EQ(b.hierarchy, nullptr);
  EXPECT_EQ(a.hierarchy, nullptr) << "a father left with nothing loses its node";
  // Without a node the local matrix reads identity and writes are ignored.
  a.SetLocalMatrix(At(5.0f, 5.0f, 5.0f));
  EXPECT_EQ(a.GetLocalMatrix().GetTranslationRow().x, 0.0f);

  // Reparenting moves b from one father's list to the other's.
  Entity d;
  ASSERT_TRUE(b.SetParent(&a));
  ASSERT_TRUE(b.SetParent(&d));
  EXPECT_EQ(a.hierarchy, nullptr);
  ASSERT_NE(d.hierarchy, nullptr);
  EXPECT_EQ(d.hierarchy->GetFirstChild(), &b);
  {
    // A father that goes detaches its children.
    Entity shortLived;
    ASSERT_TRUE(c.AttachTo(&shortLived));
  }
  EXPECT_EQ(c.GetFather(), nullptr);
  EXPECT_EQ(c.hierarchy, nullptr);
}

TEST_F(EntityTransformTest, AGroupMovesFreeMembersAndLeavesAttachedOnes) {
  EntityGroup* group = nullptr;
  SharedPtr g = Make<EntityGroup>(&group);
  Entity* free = nullptr;
  Entity* attached = nullptr;
  Entity holder;
  SharedPtr f = Make<Entity>(&free), a = Make<Entity>(&attached);
  free->SetTransform(At(1.0f, 0.0f, 0.0f));
  attached->SetTransform(At(2.0f, 0.0f, 0.0f));
  ASSERT_TRUE(attached->AttachTo(&holder));
  ASSERT_TRUE(group->AddMember(f));
  ASSERT_TRUE(group->AddMember(a));
  group->SetGlobalMatrix(At(0.0f, 0.0f, 0.0f), false);  // records the matrix
  group->SetGlobalMatrix(At(0.0f, 5.0f, 0.0f), false);  // notify off: members move all the same
  ExpectAt(*free, 1.0f, 5.0f, 0.0f, "a free member keeps its pose relative to the group");
  ExpectAt(*attached, 2.0f, 0.0f, 0.0f, "an attached member follows its father only");
}

TEST_F(EntityTransformTest, HiddenOverridesRestoreTheFirstSavedValue) {
  struct Case {
    bool hidden;
    std::vector<uint32_t> pushes;
    bool whilePushed;
  };
  const Case cases[] = {
      {false, {1}, true},     {true, {0}, false},     {false, {2}, true},
      {true, {2}, false},     {false, {1, 0}, false}, {true, {0, 2}, true},
      {false, {7}, false},  // another mode leaves the flag
  };
  for (const Case& c : cases) {
    Entity e;
    e.SetHidden(c.hidden);
    for (uint32_t mode : c.pushes) e.PushHiddenOverride(mode);
    EXPECT_EQ(e.IsHidden(), c.whilePushed) << c.hidden << " pushes " << c.pushes.size();
    EXPECT_TRUE(e.GetFlag(Entity::kHasSavedHiddenBit));
    e.PopHiddenOverride();
    EXPECT_EQ(e.IsHidden(), c.hidden) << "the value from before the first push";
    EXPECT_FALSE(e.GetFlag(Entity::kHasSavedHiddenBit));
  }
  // Hiding recursively reaches every entity below in the hierarchy, not the father.
  Entity top, middle, bottom, sibling;
  ASSERT_TRUE(middle.AttachTo(&top));
  ASSERT_TRUE(bottom.AttachTo(&middle));
  ASSERT_TRUE(sibling.AttachTo(&top));
  middle.SetHiddenRecursive(true);
  EXPECT_FALSE(top.IsHidden());
  EXPECT_TRUE(middle.IsHidden());
  EXPECT_TRUE(bottom.IsHidden());
  EXPECT_FALSE(sibling.IsHidden());
  top.SetHiddenRecursive(true);
  EXPECT_TRUE(sibling.IsHidden());

  // Re-applying the transform pops an override that is still active.
  Entity e;
  e.PushHiddenOverride(1);
  e.ReapplyTransform();
  EXPECT_FALSE(e.IsHidden());
  EXPECT_FALSE(e.GetFlag(Entity::kHasSavedHiddenBit));
}

TEST_F(EntityTransformTest, ScaleTakesOnlyValuesAboveTheMinimum) {
  const struct {
    float value;
    float expected;
  } cases[] = {{2.0f, 2.0f}, {0.1f, 1.0f}, {0.05f, 1.0f}, {-3.0f, 1.0f}, {0.1001f, 0.1001f},
               {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {1.0f, 1.0f}};
  for (const auto& c : cases) {
    Entity e;
    e.SetScale(c.value);
    EXPECT_EQ(e.scale, c.expected) << c.value;
  }
}

TEST_F(EntityTransformTest, BoundingVolumesComeFromComponentsAndGroupMembers) {
  Entity e;
  VolumeProbe* first = Probe(e, 1, true, {-1, 0, 0, 1, 2, 0});
  Probe(e, 2, false);
  VolumeProbe* third = Probe(e, 3, true, {0, -3, -1, 4, 0, 1});
  e.UpdateBoundingVolume(false, false);
  const float expected[6] = {-1, -3, -1, 4, 2, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e.boundingVolume.values[i], expected[i]) << i;
  EXPECT_EQ(e.savedBoundingVolume.values[4], 2.0f) << "the result is saved";
  EXPECT_EQ(first->told, 1);
  EXPECT_EQ(third->told, 1);

  // Restoring the saved volume after a change.
  e.boundingVolume.SetUnitShape();
  e.UpdateBoundingVolume(false, true);
  EXPECT_EQ(e.boundingVolume.values[1], -3.0f);

  // Nothing contributes: the unit box, or the unit sphere when a sphere's type is kept.
  Entity plain;
  plain.UpdateBoundingVolume(false, false);
  EXPECT_EQ(plain.boundingVolume.type, uint32_t{BoundingVolume::kBox});
  EXPECT_EQ(plain.boundingVolume.values[0], -1.0f);
  Entity round;
  round.UpdateBoundingVolume(true, false);
  EXPECT_EQ(round.boundingVolume.type, uint32_t{BoundingVolume::kSphere});
  EXPECT_EQ(round.boundingVolume.values[3], 1.0f);

  // A group's volume holds its members' volumes, placed by their matrices, in the group's space.
  EntityGroup* group = nullptr;
  SharedPtr g = Make<EntityGroup>(&group);
  group->SetTransform(At(100.0f, 0.0f, 0.0f));
  Entity *m1 = nullptr, *m2 = nullptr;
  SharedPtr h1 = Make<Entity>(&m1), h2 = Make<Entity>(&m2);
  m1->SetTransform(At(100.0f, 10.0f, 0.0f));
  m2->SetTransform(At(90.0f, 0.0f, 0.0f));
  m1->UpdateBoundingVolume(false, false);  // unit boxes
  m2->UpdateBoundingVolume(false, false);
  SharedPtr dangling;
  dangling.FromId(0x7A11u);
  group->Entities.PushBack(dangling);
  ASSERT_TRUE(group->AddMember(h1));
  ASSERT_TRUE(group->AddMember(h2));
  group->UpdateBoundingVolume(false, false);
  const float holding[6] = {-11, -1, -1, 1, 11, 1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(group->boundingVolume.values[i], holding[i], 1e-4f) << i;

  // No member present: only the type is reset.
  EntityGroup* empty = nullptr;
  SharedPtr eg = Make<EntityGroup>(&empty);
  empty->Entities.PushBack(dangling);
  empty->boundingVolume.SetUnitSphere();
  empty->UpdateBoundingVolume(false, true);
  EXPECT_EQ(empty->boundingVolume.type, uint32_t{BoundingVolume::kBox});
  EXPECT_EQ(empty->boundingVolume.values[3], 1.0f) << "values untouched";
}

TEST_F(EntityTransformTest, ClonesCopyComponentsFlagsAndTheTemplateId) {
  Entity* source = nullptr;
  SharedPtr keep = Make<Entity>(&source);
  const uint32_t sourceId = objects.GetObjectID(source, true);
  Probe(*source, 7);
  auto* fixed = New<FixedComponent>();
  ASSERT_TRUE(source->AddComponent(fixed));
  Probe(*source, 8);
  const uint64_t copied = (1ull << 4) | (1ull << 15) | (1ull << 24) | (12ull << Entity::kCategoryShift) |
                          (1ull << Entity::kWasMassPlantedBit) | (1ull << Entity::kHiddenBit);
  const uint64_t notCopied = (1ull << Entity::kInitializedBit) | (1ull << Entity::kApplyWindBit);
  source->flags = (Entity::kDefaultFlags & ~(7ull << Entity::kLODShift)) | (2ull << Entity::kLODShift) | copied |
                  notCopied;
  source->SetFlag(Entity::kLODLevelDirtyBit, false);
  source->scale = 2.5f;
  source->SaveResetData();
  ASSERT_NE(source->resetData, nullptr);

  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = dynamic_cast<Entity*>(source->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->GetFlag(Entity::kInitializedBit)) << "not copied";
  CloneScope::End();
  SharedPtr keepCopy;
  keepCopy.FromObject(copy);
  EXPECT_TRUE(copy->GetFlag(Entity::kInitializedBit)) << "the copy's initialisation ran when the scope ended";

  // The copyable components, in order, owned by the copy.
  ASSERT_EQ(copy->Components.Count(), 2u);
  int values[2];
  for (uint32_t i = 0; i < 2; ++i) {
    auto* p = dynamic_cast<VolumeProbe*>(copy->Components[i]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetOwner(), copy);
    EXPECT_EQ(p->resets, 1) << "reset by the copy's initialisation";
    values[i] = p->value;
  }
  EXPECT_EQ(values[0] + values[1], 15);
  EXPECT_EQ(copy->flags & copied & ~(1ull << Entity::kHiddenBit), copied & ~(1ull << Entity::kHiddenBit));
  EXPECT_FALSE(copy->IsHidden()) << "a mass-planted template's copy is shown";
  EXPECT_TRUE(copy->IsMassPlanted());
  EXPECT_FALSE(copy->GetFlag(Entity::kApplyWindBit));
  EXPECT_EQ(copy->GetLODLevel(), uint32_t{Entity::LODLEVEL_VERYNEAR}) << "the level of detail is the copy's own";
  EXPECT_TRUE(copy->GetFlag(Entity::kLODLevelDirtyBit));
  EXPECT_EQ(copy->scale, 2.5f);
  ASSERT_NE(copy->resetData, nullptr);
  EXPECT_NE(copy->resetData, source->resetData);
  EXPECT_EQ(copy->GetWorld(), nullptr);
  EXPECT_EQ(source->templateId, sourceId) << "a source without a template id takes its own";
  EXPECT_EQ(copy->templateId, sourceId);

  // A copy from the copy keeps the first template's id; from a template it is spawned and visible.
  copy->SetFlag(Entity::kVisibleBit, false);
  Entity* second = Entity::CloneFromTemplate(*copy);
  ASSERT_NE(second, nullptr);
  SharedPtr keepSecond;
  keepSecond.FromObject(second);
  EXPECT_EQ(second->templateId, sourceId);
  EXPECT_TRUE(second->IsSpawned());
  EXPECT_TRUE(second->GetFlag(Entity::kVisibleBit));
  EXPECT_TRUE(second->GetFlag(Entity::kInitializedBit));
}

TEST_F(EntityTransformTest, GroupClonesDeepCopyMembersAndKeepDanglingPositions) {
  EntityGroup* group = nullptr;
  SharedPtr g = Make<EntityGroup>(&group);
  Entity *a = nullptr, *b = nullptr;
  SharedPtr ha = Make<Entity>(&a), hb = Make<Entity>(&b);
  a->SetTransform(At(1.0f, 0.0f, 0.0f));
  Probe(*b, 4);
  ASSERT_TRUE(group->AddMember(ha));
  SharedPtr dangling;
  dangling.FromId(0x7A12u);
  group->Entities.PushBack(dangling);
  ASSERT_TRUE(group->AddMember(hb));
  group->SetGlobalMatrix(At(3.0f, 0.0f, 0.0f), true);

  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = dynamic_cast<EntityGroup*>(group->Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  SharedPtr keepCopy;
  keepCopy.FromObject(copy);
  // The initialisation after the copy drops the dangling entry and binds the members.
  ASSERT_EQ(copy->GetMemberCount(), 2u);
  Entity* ca = copy->GetMember(0);
  Entity* cb = copy->GetMember(1);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  EXPECT_NE(ca, a);
  EXPECT_NE(cb, b);
  EXPECT_EQ(ca->dataOwner, copy);
  EXPECT_EQ(a->dataOwner, group) << "the source's members stay its own";
  ExpectAt(*ca, 1.0f, 0.0f, 0.0f, "members are copied where they are");
  EXPECT_EQ(cb->Components.Count(), 1u);
  EXPECT_EQ(copy->GetLastGlobalMatrix().GetTranslationRow().x, 3.0f);

  // Before the initialisation the dangling position holds a null reference.
  ASSERT_TRUE(CloneScope::Begin());
  auto* raw = dynamic_cast<EntityGroup*>(group->Clone(nullptr));
  ASSERT_NE(raw, nullptr);
  SharedPtr keepRaw;
  keepRaw.FromObject(raw);
  ASSERT_EQ(raw->Entities.Count(), 3u);
  EXPECT_FALSE(raw->Entities[1].IsSet());
  CloneScope::End();

  // Moving the copy moves its own members only.
  copy->SetGlobalMatrix(At(3.0f, 4.0f, 0.0f), true);
  ExpectAt(*ca, 1.0f, 4.0f, 0.0f, "the copy's member follows the copy");
  ExpectAt(*a, 1.0f, 0.0f, 0.0f, "the source's member stays");
}

TEST_F(EntityTransformTest, AStoredCycleOfGroupsEndsEveryWalk) {
  // Stored data may hold what AddMember refuses: two groups holding each other.
  World* world = nullptr;
  SharedPtr keepWorld = Make<World>(&world);
  EntityGroup *a = nullptr, *b = nullptr;
  SharedPtr ha = Make<EntityGroup>(&a), hb = Make<EntityGroup>(&b);
  Entity* leaf = nullptr;
  SharedPtr hl = Make<Entity>(&leaf);
  a->Entities.PushBack(hb);
  b->Entities.PushBack(ha);
  b->Entities.PushBack(hl);
  auto* probe = Probe(*leaf, 1, true, {0, 0, 0, 1, 1, 1});
  probe->activeSlots.mask = Component::kAllSlots;

  EngineArray<SharedPtr> all;
  a->CollectMembersRecursive(all);
  EXPECT_EQ(all.Count(), 3u);
  EXPECT_TRUE(a->ContainsMember(hl));
  a->UpdateBoundingVolume(false, true);
  a->SetGlobalMatrix(At(0, 0, 0), true);
  a->SetGlobalMatrix(At(1, 0, 0), true);
  EXPECT_EQ(a->GetComponentByClassID(VolumeProbe::kClassId), probe);
  EngineArray<Component*> found;
  a->CollectAllComponents(found);
  EXPECT_EQ(found.Count(), 1u);
  const uint32_t disable = 1;
  a->Execute(Entity::kComponentsEnabledCommand, reinterpret_cast<const uint8_t*>(&disable));
  EXPECT_EQ(probe->GetActiveSlots() & 1u, 0u) << "the disable reached the leaf";

  world->AddEntityDeferred(ha);
  RunCommands();
  EntityManager* manager = world->GetEntityManager();
  EXPECT_EQ(manager->GetEntityCount(), 3u);
  world->RemoveEntityDeferred(ha);
  RunCommands();
  EXPECT_EQ(manager->GetEntityCount(), 0u);
  // Break the cycle so the handles can go.
  a->Entities.Reset();
  b->Entities.Reset();
}

template <typename T>
void SetProperty(Entity& e, uint32_t id, const T& value) {
  const PropertyRecord* record = ClassInfo::FindProperty(Entity::GetStaticDescriptor(), id);
  ASSERT_NE(record, nullptr) << std::hex << id;
  PropertyAccessor(record, static_cast<ManagedObject*>(&e)).SetValue(&value);
}
template <typename T>
T GetProperty(const Entity& e, uint32_t id) {
  T value{};
  const PropertyRecord* record = ClassInfo::FindProperty(Entity::GetStaticDescriptor(), id);
  EXPECT_NE(record, nullptr) << std::hex << id;
  if (record) PropertyAccessor(record, const_cast<ManagedObject*>(static_cast<const ManagedObject*>(&e))).GetValue(&value);
  return value;
}

TEST_F(EntityTransformTest, PropertySettersRunTheEntityOperations) {
  Entity e;
  SetProperty(e, 0xB0438131u, true);  // IsHidden
  EXPECT_TRUE(e.IsHidden());
  SetProperty(e, 0x8C55DE74u, true);  // IsMassPlanted writes the planted-to-be bit too
  EXPECT_TRUE(e.GetFlag(Entity::kMassPlantedBit));
  EXPECT_TRUE(e.GetFlag(Entity::kWasMassPlantedBit));

  // A forced level of detail applies at once; clearing it only marks the level dirty.
  e.SetFlag(Entity::kVisibleBit, false);
  e.UpdateLOD();
  ASSERT_EQ(e.GetLODLevel(), uint32_t{Entity::LODLEVEL_NOTVISIBLE});
  e.SetFlag(Entity::kLODLevelDirtyBit, false);
  SetProperty(e, 0x9F250505u, true);  // ForceMaxLOD1
  EXPECT_EQ(e.GetLODLevel(), uint32_t{Entity::LODLEVEL_VERYNEAR});
  e.SetFlag(Entity::kLODLevelDirtyBit, false);
  SetProperty(e, 0x9F250505u, false);
  EXPECT_TRUE(e.GetFlag(Entity::kLODLevelDirtyBit));
  EXPECT_EQ(e.GetLODLevel(), uint32_t{Entity::LODLEVEL_VERYNEAR});

  e.SetFlag(Entity::kLODLevelDirtyBit, false);
  SetProperty(e, 0x9E86393Au, true);  // IsVisible
  EXPECT_TRUE(e.GetFlag(Entity::kLODLevelDirtyBit));
  e.SetFlag(Entity::kLODLevelDirtyBit, false);
  SetProperty(e, 0x6CF79AD6u, 42.0f);  // CameraDistanceSquared
  EXPECT_EQ(e.cameraDistanceSquared, 42.0f);
  EXPECT_TRUE(e.GetFlag(Entity::kLODLevelDirtyBit));

  SetProperty(e, 0x2D870A80u, 0.05f);  // Scale: refused
  EXPECT_EQ(e.scale, 1.0f);
  SetProperty(e, 0x2D870A80u, 3.0f);
  EXPECT_EQ(e.scale, 3.0f);

  SetProperty(e, 0x56733E2Bu, zovVector4(1.0f, 2.0f, 3.0f, 0.0f));  // TeleportPosition
  ExpectAt(e, 1.0f, 2.0f, 3.0f, "teleported");
  const zovVector4 position = GetProperty<zovVector4>(e, 0x56733E2Bu);
  EXPECT_EQ(position.y, 2.0f);
  EXPECT_EQ(position.w, 0.0f);
  EXPECT_EQ(GetProperty<uint16_t>(e, 0xB3A33551u), 0u);  // LODMask
  EXPECT_EQ(GetProperty<zovVector4>(e, 0xAC9E424Bu).x, 1.0f);  // DisplayColor

  // GlobalPosition: a non-master stores it without reaching the hierarchy.
  Entity father;
  Entity child;
  ASSERT_TRUE(child.AttachTo(&father));
  child.networkMaster = false;
  SetProperty(child, 0x6DF2DFE7u, zovVector4(0.0f, 7.0f, 0.0f, 0.0f));
  ExpectAt(child, 0.0f, 7.0f, 0.0f, "stored");
  EXPECT_EQ(child.GetLocalMatrix().GetTranslationRow().y, 0.0f) << "the offset is not re-derived";
  child.networkMaster = true;
  SetProperty(child, 0x6DF2DFE7u, zovVector4(0.0f, 9.0f, 0.0f, 0.0f));
  EXPECT_EQ(child.GetLocalMatrix().GetTranslationRow().y, 9.0f) << "a master re-derives its offset";
  EXPECT_EQ(GetProperty<BaseEntity*>(child, 0x767214F9u), &father);  // FatherEntity
}

// The volume's type conversions and its reflected points: a sphere around a box, a box around a
// sphere, corners kept between the two box forms, an unknown type refused; world points carry the
// owner's translation.
TEST_F(EntityTransformTest, VolumeTypesConvertAndWorldPointsFollowTheOwner) {
  struct Case {
    uint32_t from;
    float values[6];
    uint32_t to;
    bool accepted;
    float expected[6];
  };
  const Case cases[] = {
      {BoundingVolume::kBox, {-1, -2, -2, 1, 2, 2}, BoundingVolume::kSphere, true, {0, 0, 0, 3, 0, 0}},
      {BoundingVolume::kSegment, {0, 0, 0, 2, 0, 0}, BoundingVolume::kSphere, true, {1, 0, 0, 1, 0, 0}},
      {BoundingVolume::kSphere, {1, 2, 3, 2, 0, 0}, BoundingVolume::kBox, true, {-1, 0, 1, 3, 4, 5}},
      {BoundingVolume::kBox, {-1, -2, -3, 1, 2, 3}, BoundingVolume::kSegment, true, {-1, -2, -3, 1, 2, 3}},
      {BoundingVolume::kBox, {-1, -2, -3, 1, 2, 3}, 3, false, {-1, -2, -3, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    BoundingVolume volume;
    volume.type = c.from;
    for (int i = 0; i < 6; ++i) volume.values[i] = c.values[i];
    const uint32_t to = c.to;
    const PropertyRecord* type = ClassInfo::FindProperty(BoundingVolume::GetStaticDescriptor(), 0x2CECF817u);
    ASSERT_NE(type, nullptr);
    PropertyAccessor(type, static_cast<ManagedObject*>(&volume)).SetValue(&to);
    EXPECT_EQ(volume.type, c.accepted ? c.to : c.from) << c.from << " to " << c.to;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(volume.values[i], c.expected[i], 1e-5f) << c.from << " to " << c.to << " " << i;
  }

  Entity e;
  e.SetTransform(At(10.0f, 0.0f, 0.0f));
  e.boundingVolume.type = BoundingVolume::kBox;
  const PropertyRecord* worldMax = ClassInfo::FindProperty(BoundingVolume::GetStaticDescriptor(), 0xD5F3FDB2u);
  ASSERT_NE(worldMax, nullptr);
  PropertyAccessor access(worldMax, static_cast<ManagedObject*>(&e.boundingVolume));
  const zovVector4 corner(12.0f, 1.0f, 1.0f, 0.0f);
  access.SetValue(&corner);
  EXPECT_EQ(e.boundingVolume.values[3], 2.0f) << "stored in the owner's frame";
  zovVector4 read;
  access.GetValue(&read);
  EXPECT_EQ(read.x, 12.0f);
}

// Writing the father posts the change; it runs with the engine's commands: with or without a
// local matrix, a null father detaches, a father gone meanwhile detaches.
TEST_F(EntityTransformTest, TheFatherWriteIsDeferredToTheEngineCommands) {
  Entity* father = nullptr;
  Entity* child = nullptr;
  SharedPtr keepFather = Make<Entity>(&father);
  SharedPtr keepChild = Make<Entity>(&child);
  father->SetTransform(At(1.0f, 2.0f, 3.0f));
  child->SetTransform(At(0.0f, 0.0f, 5.0f));

  SetProperty(*child, 0x767214F9u, static_cast<BaseEntity*>(father));
  EXPECT_EQ(child->GetFather(), nullptr) << "nothing before the commands run";
  RunCommands();
  ASSERT_EQ(child->GetFather(), father);
  ExpectAt(*child, 0.0f, 0.0f, 5.0f, "attached where it was");
  EXPECT_NEAR(child->GetLocalMatrix().GetTranslationRow().z, 2.0f, 1e-5f);
  father->SetTransform(At(1.0f, 2.0f, 4.0f));
  ExpectAt(*child, 0.0f, 0.0f, 6.0f, "follows");

  const zovMatrix44 local = At(0.0f, 1.0f, 0.0f);
  ASSERT_TRUE(child->PostSetParent(father, &local));
  RunCommands();
  ExpectAt(*child, 1.0f, 3.0f, 4.0f, "placed at local x father");

  SetProperty(*child, 0x767214F9u, static_cast<BaseEntity*>(nullptr));
  RunCommands();
  EXPECT_EQ(child->GetFather(), nullptr);
  EXPECT_EQ(child->hierarchy, nullptr) << "the empty node is freed";
  EXPECT_EQ(father->hierarchy, nullptr);

  // The father goes before the command runs: the child is detached, not attached to nothing.
  ASSERT_TRUE(child->AttachTo(father));
  Entity* second = nullptr;
  SharedPtr keepSecond = Make<Entity>(&second);
  ASSERT_TRUE(child->PostSetParent(second));
  keepSecond.Reset();
  HandleManager::Instance().Flush();
  RunCommands();
  EXPECT_EQ(child->GetFather(), nullptr);
  EXPECT_EQ(child->hierarchy, nullptr);

  const size_t attaches = std::count_if(executed.begin(), executed.end(), [](const std::string& line) {
    return line.rfind("attach", 0) == 0;
  });
  EXPECT_EQ(attaches, 4u) << "one command per write";
}

}  // namespace EntityTransformTestFile
