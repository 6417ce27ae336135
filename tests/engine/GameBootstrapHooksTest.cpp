// What the world layer answers the game bootstrap and the gameplay manager: the root package (none
// without a content manager) and the last loaded world, which the gameplay manager follows while
// it is a gameplay world.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/content/ContentManager.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/WorldSnapshot.h"
#include "engine/core/game/GameConfig.h"
#include "engine/world/flow/BootstrapHooks.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "engine/world/flow/WorldLoadingFlow.h"
#include "tests/engine/WorldTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace GameBootstrapHooksTestFile {

using namespace WorldTest;

// The world list the snapshot source hands out, in load order.
std::vector<SharedPtr> g_worlds;
void TestSource(WorldSnapshot& out) {
  for (const SharedPtr& handle : g_worlds)
    if (auto* world = dynamic_cast<World*>(static_cast<ManagedObject*>(handle.Get()))) out.Append(world, handle);
}

class GameBootstrapHooksTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    m_previous = WorldSnapshot::GetSource();
    WorldSnapshot::SetSource(&TestSource);
    BootstrapHooks::Install();
  }
  void TearDown() override {
    BootstrapHooks::Uninstall();
    WorldSnapshot::SetSource(m_previous);
    g_worlds.clear();
    Fixture::TearDown();
  }
  // A loaded world of the type (none: no meta data) registered under the id.
  SharedPtr AddWorld(uint32_t id, const WorldType* type) {
    auto* world = static_cast<World*>(ObjectFactory::Create<World>(id, nullptr));
    SharedPtr handle;
    handle.FromObject(world);
    if (type) {
      WorldMetaData* meta = nullptr;
      EXPECT_TRUE(world->AddComponent(Make<WorldMetaData>(&meta)));
      WorldTypeMetaAttribute* attribute = nullptr;
      meta->Attributes.PushBack(Make<WorldTypeMetaAttribute>(&attribute));
      attribute->Type = *type;
    }
    g_worlds.push_back(handle);
    return handle;
  }

 private:
  WorldSnapshot::Source m_previous = nullptr;
};

TEST_F(GameBootstrapHooksTest, GameplayManagerFollowsTheLastGameplayWorldOfTheWorldList) {
  auto* manager = static_cast<GameplayManager*>(ObjectFactory::Create<GameplayManager>(0, nullptr));
  uint32_t id = 1;
  bool gameplay = false;
  EXPECT_FALSE(BootstrapHooks::FindLastWorld(id, gameplay));
  EXPECT_EQ(manager->GetWorldID(), 0u);

  const WorldType retail = WorldType::RetailWorld, menu = WorldType::MenuWorld, loading = WorldType::LoadingWorld;
  AddWorld(7001, &retail);
  EXPECT_EQ(manager->GetWorldID(), 7001u);
  AddWorld(7002, &menu);
  ASSERT_TRUE(BootstrapHooks::FindLastWorld(id, gameplay));
  EXPECT_EQ(id, 7002u);
  EXPECT_FALSE(gameplay);
  EXPECT_EQ(manager->GetWorldID(), 7001u);  // kept while a menu world is on top
  AddWorld(7003, &loading);
  EXPECT_EQ(manager->GetWorldID(), 7001u);
  AddWorld(7004, nullptr);  // no meta data: a gameplay test world
  EXPECT_EQ(manager->GetWorldID(), 7004u);

  manager->Reset();
  g_worlds.clear();
  AddWorld(7005, &menu);
  EXPECT_EQ(manager->GetWorldID(), 0u);
  g_worlds.clear();
  DestroyManagedObject(manager);
}

TEST_F(GameBootstrapHooksTest, WithoutAContentManagerThereIsNoRootPackage) {
  GameBootstrapLoader::RootPackage out;
  if (ContentManager::GetInstance()) GTEST_SKIP() << "a content manager is alive in this process";
  EXPECT_FALSE(BootstrapHooks::FindRootPackage(nullptr, out));
  GameBootstrapLoader loader(true);
  EXPECT_FALSE(loader.HasPackage());
  EXPECT_FALSE(loader.HasBootstrap());
}

// The default start: the game flow's start-up lets the content load, which delivers the bootstrap
// the loader waits for and announces the game.
TEST_F(GameBootstrapHooksTest, TheGameFlowsStartUpDeliversTheDeferredBootstrap) {
  EngineSignals signals;
  int created = 0;
  ASSERT_TRUE(signals.Hook(
      EngineSignals::GameCreated, [](void* context, uint64_t) { ++*static_cast<int*>(context); }, &created));
  struct Root {
    ManagedObject* bootstrap;
    static bool Get(void* context, GameBootstrapLoader::RootPackage& out) {
      out.packageId = 1;
      out.root = static_cast<Root*>(context)->bootstrap;
      return true;
    }
  } root{static_cast<ManagedObject*>(ObjectFactory::Create<GameBootstrap>(0, nullptr))};
  GameBootstrapLoader::SetRootSource(&Root::Get, &root);
  {
    GameBootstrapLoader loader(true);
    ASSERT_TRUE(loader.IsDeferred());
    EngineModeHolder holder(std::make_unique<GameFlowMode>(), true);
    EXPECT_TRUE(loader.IsDeferred());
    holder.Enter();
    EXPECT_FALSE(loader.IsDeferred());
    EXPECT_EQ(created, 1);
  }
  EXPECT_EQ(created, 1);
}

}  // namespace GameBootstrapHooksTestFile
