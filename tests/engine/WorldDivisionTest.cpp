// World divisions: the container's colour map and default division, membership on both sides and
// the removals a division posts when it unloads.
#include "engine/world/WorldDivision.h"

#include <gtest/gtest.h>

#include "engine/managed/CloneScope.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldDivisionTestFile {

using namespace WorldTest;

class WorldDivisionTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    worldHandle = Make<World>(&world);
    containerHandle = Make<WorldDivisionContainer>(&container);
  }
  void TearDown() override {
    // The container is not the world's own, so the world cannot detach it: it goes first.
    containerHandle.Reset();
    HandleManager::Instance().Flush();
    worldHandle.Reset();
    Fixture::TearDown();
  }
  WorldArea* AddArea(uint32_t color) {
    WorldArea* area = nullptr;
    container->WorldDivisions.PushBack(Make<WorldArea>(&area));
    area->AreaColor = color;
    return area;
  }
  World* world = nullptr;
  SharedPtr worldHandle;
  WorldDivisionContainer* container = nullptr;
  SharedPtr containerHandle;
};

TEST_F(WorldDivisionTest, AttachKeysAreasByOpaqueColourAndDropsMissingEntries) {
  WorldArea* first = AddArea(0x00112233u);
  container->WorldDivisions.PushBack(SharedPtr());
  WorldArea* same = AddArea(0xFF112233u);
  WorldArea* other = AddArea(0x80445566u);
  container->Attach(world);
  EXPECT_EQ(container->WorldDivisions.Count(), 3u) << "the entry without object left";
  EXPECT_EQ(first->AreaColor, 0xFF112233u) << "alpha forced to 255";
  EXPECT_EQ(other->AreaColor, 0xFF445566u);
  EXPECT_EQ(container->GetColorMapSize(), 2u) << "two areas of one colour keep one entry";
  EXPECT_EQ(container->FindByColor(0xFF445566u), other);
  for (WorldArea* area : {first, same, other}) EXPECT_EQ(area->Owner, world);
}

TEST_F(WorldDivisionTest, DefaultDivisionIsMadeOnceWhenNoneExists) {
  container->Attach(world);
  WorldDivision* made = container->GetDefaultDivision();
  ASSERT_NE(made, nullptr);
  auto* area = dynamic_cast<WorldArea*>(made);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->AreaColor, WorldDivisionContainer::kDefaultAreaColor);
  EXPECT_EQ(area->Owner, world);
  EXPECT_EQ(container->GetDefaultDivision(), made);
  EXPECT_EQ(container->WorldDivisions.Count(), 1u);

  // Without area colours the first division is the default.
  SharedPtr secondHandle = Make<WorldDivisionContainer>();
  auto* plain = static_cast<WorldDivisionContainer*>(static_cast<HandleObject*>(secondHandle.Get()));
  plain->UseAreaColors = false;
  WorldArea* first = nullptr;
  plain->WorldDivisions.PushBack(Make<WorldArea>(&first));
  plain->WorldDivisions.PushBack(Make<WorldArea>());
  plain->Attach(world);
  EXPECT_EQ(plain->GetDefaultDivision(), first);
}

TEST_F(WorldDivisionTest, UnloadPostsRemovalsInListOrderAndEmptiesBothSides) {
  WorldArea* area = AddArea(1);
  container->Attach(world);
  std::vector<SharedPtr> entities;
  for (int i = 0; i < 3; ++i) {
    Entity* entity = nullptr;
    entities.push_back(Make<Entity>(&entity));
    world->GetEntityManager()->AddEntity(entities.back());
    EXPECT_TRUE(area->AddEntity(entity));
    EXPECT_TRUE(area->AddEntity(entity)) << "a second add keeps one entry";
    EXPECT_EQ(entity->AssociatedWorldDivisions.Count(), 1u);
  }
  EXPECT_EQ(area->Entities.Count(), 3u);
  area->IsLoaded = true;
  bool loaded = true;
  area->Unload(&loaded);
  EXPECT_TRUE(area->IsEmpty());
  EXPECT_FALSE(area->IsLoaded);
  EXPECT_FALSE(loaded);
  for (const SharedPtr& e : entities)
    EXPECT_TRUE(static_cast<Entity*>(static_cast<HandleObject*>(e.Get()))->AssociatedWorldDivisions.IsEmpty());
  RunCommands();
  EXPECT_EQ(executed, (Log{Id("remove", entities[0]), Id("remove", entities[1]), Id("remove", entities[2])}));
  EXPECT_EQ(world->GetEntityManager()->GetEntityCount(), 0u);
}

TEST_F(WorldDivisionTest, CloningAnAreaCopiesColourAndLinksButNoOwner) {
  WorldArea* area = AddArea(0xFF010203u);
  area->ConnectedAreas.PushBack(Make<WorldArea>());
  container->Attach(world);
  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = dynamic_cast<WorldArea*>(area->Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  EXPECT_EQ(copy->AreaColor, 0xFF010203u);
  EXPECT_EQ(copy->ConnectedAreas.Count(), 1u);
  EXPECT_EQ(copy->Owner, nullptr);
  EXPECT_EQ(area->Owner, world) << "the source keeps its owner";
}

TEST_F(WorldDivisionTest, ContainerThatOutlivesItsWorldForgetsIt) {
  WorldArea* area = AddArea(1);
  world->DivisionContainer = containerHandle;
  container->Attach(world);
  Entity* entity = nullptr;
  SharedPtr entityHandle = Make<Entity>(&entity);
  area->AddEntity(entity);
  worldHandle.Reset();
  HandleManager::Instance().Flush();
  EXPECT_EQ(container->Owner, nullptr);
  EXPECT_EQ(area->Owner, nullptr);
  area->Unload();  // no world to post to: the list still empties
  EXPECT_TRUE(area->IsEmpty());
  RunCommands();
  EXPECT_TRUE(executed.empty());
}

}  // namespace WorldDivisionTestFile
