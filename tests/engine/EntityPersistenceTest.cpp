// An entity's persistent state end to end: a saved property and a command sent while the entity
// is away survive destroying and re-creating it, reach the new entity through its command
// receiver when its load completes, and the entity then enters a world through the deferred
// commands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/game/PersistenceManager.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "tests/engine/WorldTestSupport.h"

// Records what its entity's components-enabled command does to it.
class PersistedProbe : public Component {
  GLS_CLASS(PersistedProbe)
  PersistedProbe() = default;
  void SetActive(bool active) override { activeCalls.push_back(active); }
  void OnAddedToWorld(void*) override { ++added; }
  std::vector<bool> activeCalls;
  int added = 0;
};
GLS_REGISTER_CLASS(PersistedProbe, Component)

namespace EntityPersistenceTestFile {

using namespace WorldTest;

constexpr uint32_t kEntityId = 0x7E590001u;
constexpr uint32_t kScaleId = 0x2D870A80u;

class EntityPersistenceTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d :
         {PersistedProbe::GetStaticDescriptor(), ClassPersistenceTemplate::GetStaticDescriptor(),
          PersistentPropertyInfo::GetStaticDescriptor(), PersistentCommandInfo::GetStaticDescriptor(),
          PropertyPath::GetStaticDescriptor(), PropertyPathNodeSolver::GetStaticDescriptor(),
          ObjectPersistence::GetStaticDescriptor(), ObjectPersistenceData::GetStaticDescriptor(),
          PersistentCommandData::GetStaticDescriptor(), PersistenceManager::GetStaticDescriptor(),
          GlobalObjectPersistence::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    manager = static_cast<PersistenceManager*>(ObjectFactory::Create<PersistenceManager>(0, nullptr));
    ASSERT_EQ(PersistenceManager::GetInstance(), manager);
    persistenceTemplate =
        static_cast<ClassPersistenceTemplate*>(ObjectFactory::Create<ClassPersistenceTemplate>(0, nullptr));
    PersistentPropertyInfo* info = persistenceTemplate->PropertyInfos.PushBack(PersistentPropertyInfo());
    ASSERT_TRUE(info->Path.Parse("Scale"));
    persistenceTemplate->CommandInfos.PushBack(PersistentCommandInfo{Entity::kComponentsEnabledCommand, 4});

    record = static_cast<ObjectPersistence*>(ObjectFactory::Create<ObjectPersistence>(0, nullptr));
    record->Template.FromObject(persistenceTemplate);
    record->PersistentObject.FromId(kEntityId);
    record->PersistentData.CommandData.PushBack(PersistentCommandData())->ParameterData.Resize(4, uint8_t{0});
    const uint64_t type = static_cast<uint64_t>(TypeCode::Kind(ValueKind::Float)) << 32;
    ASSERT_NE(DynamicProperties::AddToSlot(record->PersistentData.SavedValues, kScaleId, 0, type), nullptr);
    const float saved = 2.5f;
    record->PersistentData.SavedValues.SetByTypeCode(kScaleId, &saved);
    manager->AddRecord(record);
  }
  void TearDown() override {
    manager->RemoveRecord(record);
    DestroyManagedObject(record);
    DestroyManagedObject(manager);
    Fixture::TearDown();
    HandleManager::Instance().ProcessDestructionQueue();
  }

  // A new entity under the record's id with one probe, its load completed (which restores it),
  // then sent into the world through the deferred commands.
  Entity* Recreate(SharedPtr& holder, PersistedProbe** probe) {
    auto* entity = static_cast<Entity*>(ObjectFactory::Create<Entity>(kEntityId, nullptr));
    holder.FromObject(entity);
    *probe = static_cast<PersistedProbe*>(ObjectFactory::Create<PersistedProbe>(0, nullptr));
    EXPECT_TRUE(entity->AddComponent(*probe));
    entity->PostLoadInitialize(0, nullptr);
    EXPECT_TRUE(world->AddEntityDeferred(holder));
    RunCommands();
    return entity;
  }
  float Saved() const {
    float value = -1.0f;
    record->PersistentData.SavedValues.GetByTypeCode(kScaleId, &value);
    return value;
  }
  static const uint8_t* Mode(const uint32_t& mode) { return reinterpret_cast<const uint8_t*>(&mode); }

  PersistenceManager* manager = nullptr;
  ClassPersistenceTemplate* persistenceTemplate = nullptr;
  ObjectPersistence* record = nullptr;
  World* world = nullptr;
};

TEST_F(EntityPersistenceTest, SavedScaleAndAPendingCommandSurviveDestroyingAndRecreatingTheEntity) {
  SharedPtr keepWorld = Make<World>(&world);
  SharedPtr holder;
  PersistedProbe* probe = nullptr;
  Entity* entity = Recreate(holder, &probe);
  EXPECT_EQ(entity->scale, 2.5f) << "the saved value came back through the property's setter";
  EXPECT_EQ(entity->GetWorld(), world);
  EXPECT_EQ(probe->added, 1);
  EXPECT_EQ(manager->GetCommandHandler(kEntityId), static_cast<PersistentCommandHandler*>(entity));

  // Live: the command reaches the entity at once and switches its components off (the reset of
  // the load completion had switched them on).
  const uint32_t disable = 1, enable = 0;
  ASSERT_EQ(probe->activeCalls, std::vector<bool>{true});
  manager->OnExecutePersistentCommand(nullptr, kEntityId, Entity::kComponentsEnabledCommand, Mode(disable));
  EXPECT_EQ(probe->activeCalls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(record->PersistentData.CommandData[0].HasPendingCommand);

  // Away: the entity leaves the world and is finalized and destroyed; its scale is captured.
  entity->SetScale(3.0f);
  world->RemoveEntityDeferred(holder);
  RunCommands();
  EXPECT_EQ(world->GetEntityManager()->GetEntityCount(), 0u);
  holder.Reset();
  DestroyManagedObject(entity);
  HandleManager::Instance().Flush();
  ASSERT_EQ(objects.FindObject(kEntityId), nullptr);
  EXPECT_FALSE(manager->IsLive(kEntityId));
  EXPECT_EQ(Saved(), 3.0f);

  // While it is away a property write and a command wait in the record.
  const float written = 4.0f;
  EXPECT_TRUE(manager->OnSetPersistentProperty(kEntityId, Entity::kClassId, kScaleId, &written));
  manager->OnExecutePersistentCommand(nullptr, kEntityId, Entity::kComponentsEnabledCommand, Mode(disable));
  EXPECT_TRUE(record->PersistentData.CommandData[0].HasPendingCommand);

  // Re-created: both reach the new entity when its load completes, before it enters the world.
  entity = Recreate(holder, &probe);
  EXPECT_EQ(entity->scale, 4.0f);
  EXPECT_EQ(probe->activeCalls, (std::vector<bool>{true, false})) << "the pending command replayed";
  EXPECT_FALSE(record->PersistentData.CommandData[0].HasPendingCommand);
  EXPECT_TRUE(record->PersistentData.CommandData[0].HasBeenExecuted);
  EXPECT_EQ(entity->GetWorld(), world);
  EXPECT_EQ(probe->added, 1);
  manager->OnExecutePersistentCommand(nullptr, kEntityId, Entity::kComponentsEnabledCommand, Mode(enable));
  EXPECT_EQ(probe->activeCalls, (std::vector<bool>{true, false, true}));

  // Destroyed without being finalized (its last handle went): the manager no longer holds it as
  // the live receiver, so a later command waits in the record instead of reaching freed memory.
  world->RemoveAllEntities();
  holder.Reset();
  HandleManager::Instance().Flush();
  EXPECT_FALSE(manager->IsLive(kEntityId));
  manager->OnExecutePersistentCommand(nullptr, kEntityId, Entity::kComponentsEnabledCommand, Mode(disable));
  EXPECT_TRUE(record->PersistentData.CommandData[0].HasPendingCommand);
}

// The persistent value read: the live object while it is loaded, the saved record otherwise; the
// entity's stored-value read takes the record alone and falls back to identity on a missing
// value or a size that does not match.
TEST_F(EntityPersistenceTest, PersistentValuesAreReadFromTheLiveObjectOrTheRecord) {
  const PropertyRecord* scale = ClassInfo::FindProperty(Entity::GetStaticDescriptor(), kScaleId);
  ASSERT_NE(scale, nullptr);
  float value = -1.0f;
  EXPECT_TRUE(manager->ReadPropertyValue(kEntityId, Entity::kClassId, scale, &value));
  EXPECT_EQ(value, 2.5f) << "not loaded: the saved value";

  SharedPtr keepWorld = Make<World>(&world);
  SharedPtr holder;
  PersistedProbe* probe = nullptr;
  Entity* entity = Recreate(holder, &probe);
  entity->SetScale(7.0f);
  EXPECT_TRUE(manager->ReadPropertyValue(kEntityId, Entity::kClassId, scale, &value));
  EXPECT_EQ(value, 7.0f) << "loaded: the live object";
  EXPECT_EQ(entity->GetStoredPropertyValue(kScaleId, 1.0f), 2.5f) << "the record, not the live value";
  EXPECT_EQ(entity->GetStoredPropertyValue(kScaleId, 1.0), 1.0) << "a value of another size is not read";
  EXPECT_EQ(entity->GetStoredPropertyValue(0x12345678u, 1.0f), 1.0f) << "no saved value";

  value = -1.0f;
  EXPECT_FALSE(manager->ReadPropertyValue(0x7E59FFFFu, Entity::kClassId, scale, &value)) << "no object, no record";
  EXPECT_FALSE(manager->ReadPropertyValue(kEntityId, Entity::kClassId, nullptr, &value));
  EXPECT_EQ(value, -1.0f);
  world->RemoveAllEntities();
  holder.Reset();
  HandleManager::Instance().Flush();
}

}  // namespace EntityPersistenceTestFile
