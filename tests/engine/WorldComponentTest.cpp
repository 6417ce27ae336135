// World components: the filter component's class exclusions in the owner world's entity manager,
// and a world's clone of its components, portals and values.
#include "engine/world/WorldComponent.h"

#include <gtest/gtest.h>

#include "engine/managed/CloneScope.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldComponentTestFile {

using namespace WorldTest;

class WorldComponentTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    worldHandle = Make<World>(&world);
  }
  void TearDown() override {
    worldHandle.Reset();
    Fixture::TearDown();
  }
  World* world = nullptr;
  SharedPtr worldHandle;
};

TEST_F(WorldComponentTest, FilterExcludesTheNamedClassesWithTheirSubclasses) {
  struct Case {
    const char* name;
    std::vector<uint32_t> classes;
    bool componentFiltered;
    bool entityFiltered;
  };
  const Case kCases[] = {
      {"empty list: an empty filter that changes nothing", {}, false, false},
      {"a base class reaches its subclasses", {ManagedObject::kClassId}, true, true},
      {"one class, unregistered ids skipped", {Component::kClassId, 0xDEADBEEFu}, true, false},
  };
  EntityManager* manager = world->GetEntityManager();
  for (const Case& c : kCases) {
    WorldFilterComponent* filter = nullptr;
    SharedPtr handle = Make<WorldFilterComponent>(&filter);
    for (uint32_t id : c.classes) filter->FilteredClasses.PushBack(id);
    ASSERT_TRUE(world->AddComponent(handle)) << c.name;
    ASSERT_TRUE(filter->SetUpFilter()) << c.name;
    EXPECT_TRUE(manager->HasComponentFilter(filter->GetFilter())) << c.name;
    EXPECT_EQ(manager->IsFiltered(Component::GetStaticDescriptor()), c.componentFiltered) << c.name;
    EXPECT_EQ(manager->IsFiltered(Entity::GetStaticDescriptor()), c.entityFiltered) << c.name;
    // Leaving the world takes the filter out of the manager.
    const ComponentFilter* registered = filter->GetFilter();
    world->RemoveComponentAt(world->GetComponentCount() - 1);
    EXPECT_FALSE(manager->HasComponentFilter(registered)) << c.name;
    EXPECT_FALSE(manager->IsFiltered(Component::GetStaticDescriptor())) << c.name;
  }
  // Without an owner world there is nothing to register with.
  WorldFilterComponent* loose = nullptr;
  SharedPtr looseHandle = Make<WorldFilterComponent>(&loose);
  EXPECT_FALSE(loose->SetUpFilter());
}

TEST_F(WorldComponentTest, FilterComponentThatOutlivesItsWorldLetsGoOfItsManager) {
  WorldFilterComponent* filter = nullptr;
  SharedPtr kept = Make<WorldFilterComponent>(&filter);
  filter->FilteredClasses.PushBack(Component::kClassId);
  world->AddComponent(kept);
  ASSERT_TRUE(filter->SetUpFilter());
  worldHandle.Reset();
  HandleManager::Instance().Flush();
  EXPECT_EQ(filter->GetFilter(), nullptr);
  EXPECT_EQ(filter->GetOwnerWorld(), nullptr);
  kept.Reset();
  HandleManager::Instance().Flush();  // its destruction touches no freed manager
}

TEST_F(WorldComponentTest, WorldCloneCopiesReferencesAndValuesButKeepsItsOwnServices) {
  world->AddComponent(Make<WorldMetaData>());
  world->MinimumZ = -77.0f;
  world->EngineData.DeathHeight = -9.0f;
  world->DefaultTransitionPortal = Make<WorldTransitionPortal>();
  world->WorldTransitionPortals.PushBack(world->DefaultTransitionPortal);
  world->GetGraphicData()->ShadowPrecision = 3.0f;
  world->CurrentPortalEntityID = 12;
  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = dynamic_cast<World*>(world->Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  EXPECT_EQ(copy->MinimumZ, -77.0f);
  EXPECT_EQ(copy->EngineData.DeathHeight, -9.0f);
  EXPECT_EQ(copy->CurrentPortalEntityID, 12u);
  EXPECT_EQ(copy->GetComponentCount(), 1u);
  EXPECT_EQ(copy->WorldTransitionPortals.Count(), 1u);
  EXPECT_EQ(copy->DefaultTransitionPortal, world->DefaultTransitionPortal);
  EXPECT_EQ(copy->GetGraphicData()->ShadowPrecision, 3.0f);
  EXPECT_NE(copy->GetEntityManager(), world->GetEntityManager()) << "two worlds never share an entity manager";
  EXPECT_EQ(copy->GetEntityManager()->GetWorld(), copy);
  EXPECT_NE(copy->GetGraphicData(), world->GetGraphicData());
}

}  // namespace WorldComponentTestFile
