// The engine-side seams of the game: the game root object's member slots and their order, the
// singleton holder's weather-side object, the crowd object the game settings' crowd setters reach
// through the last loaded world, and the network entity's default answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/engine/WorldSnapshot.h"
#include "engine/core/game/GameRoot.h"
#include "engine/core/game/GameSetting.h"
#include "engine/core/game/GameSingletons.h"
#include "engine/core/game/WeatherManager.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/online/NetworkEntity.h"
#include "engine/world/game/CrowdObject.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/engine/WorldTestSupport.h"

// A singleton of the holder's last slot that notes whether the weather-side object was still
// there when it went.
class GsLastSlotProbe : public ManagedObject {
  GLS_CLASS(GsLastSlotProbe)
  ~GsLastSlotProbe() override { weatherAtDestruction.push_back(WeatherManager::GetInstance()); }
  static std::vector<WeatherManager*> weatherAtDestruction;
};
std::vector<WeatherManager*> GsLastSlotProbe::weatherAtDestruction;
GLS_REGISTER_CLASS(GsLastSlotProbe, ManagedObject)

// File-local names stay unique when this file is compiled in a batch with others.
namespace GameSeamsTestFile {

// ---- game root ----

std::vector<std::string> g_rootLog;

class LoggedMember : public GameRootMember {
 public:
  explicit LoggedMember(uint32_t slot) : m_slot(slot) { g_rootLog.push_back("make " + std::to_string(slot)); }
  ~LoggedMember() override {
    // The member's address is withdrawn before it goes.
    g_rootLog.push_back("destroy " + std::to_string(m_slot) + (GameRoot::GetMember(m_slot) ? " published" : ""));
  }
  void Finalize() override { g_rootLog.push_back("finalize " + std::to_string(m_slot)); }

 private:
  uint32_t m_slot;
};

GameRootMember* MakeLogged(uint32_t slot) { return Tolm::New<LoggedMember>(nullptr, slot); }
GameRootMember* MakeNothing(uint32_t) { return nullptr; }

class GameRootTest : public ::testing::Test {
 protected:
  void SetUp() override { g_rootLog.clear(); }
  void TearDown() override {
    GameRoot::Destroy();
    for (uint32_t slot = 0; slot < GameRoot::kMemberCount; ++slot) GameRoot::SetMaker(slot, nullptr);
  }
};

TEST_F(GameRootTest, MembersAreMadeInOrderAndDestroyedInReverseThePlaybackControlFinalisedFirst) {
  for (uint32_t slot = 0; slot < GameRoot::kMemberCount; ++slot) GameRoot::SetMaker(slot, &MakeLogged);
  ASSERT_TRUE(GameRoot::Create());
  ASSERT_NE(GameRoot::GetInstance(), nullptr);
  std::vector<std::string> expected;
  for (uint32_t slot = 0; slot < GameRoot::kMemberCount; ++slot) {
    expected.push_back("make " + std::to_string(slot));
    EXPECT_NE(GameRoot::GetMember(slot), nullptr) << slot;
  }
  EXPECT_EQ(GameRoot::GetMember(GameRoot::kMemberCount), nullptr);
  EXPECT_EQ(g_rootLog, expected);

  g_rootLog.clear();
  GameRoot::Destroy();
  EXPECT_EQ(GameRoot::GetInstance(), nullptr);
  expected.clear();
  for (uint32_t slot = GameRoot::kMemberCount; slot-- > 0;) {
    if (slot == GameRoot::PlaybackControl) expected.push_back("finalize " + std::to_string(slot));
    expected.push_back("destroy " + std::to_string(slot));
  }
  EXPECT_EQ(g_rootLog, expected);
  for (uint32_t slot = 0; slot < GameRoot::kMemberCount; ++slot) EXPECT_EQ(GameRoot::GetMember(slot), nullptr);
}

TEST_F(GameRootTest, ASecondRootReplacesTheFirstAndAFailedMemberLeavesItsSlotEmpty) {
  GameRoot::SetMaker(GameRoot::QuestManager, &MakeLogged);
  GameRoot::SetMaker(GameRoot::CameraShakeManager, &MakeNothing);
  ASSERT_TRUE(GameRoot::Create());
  GameRootMember* firstQuest = GameRoot::GetMember(GameRoot::QuestManager);
  ASSERT_NE(firstQuest, nullptr);
  EXPECT_EQ(GameRoot::GetMember(GameRoot::CameraShakeManager), nullptr);
  EXPECT_NE(GameRoot::GetMember(GameRoot::GameData), nullptr);  // a plain member without a maker

  ASSERT_TRUE(GameRoot::Create());
  // The first root went entirely before the second was made.
  const std::vector<std::string> expected = {"make 3", "destroy 3", "make 3"};
  EXPECT_EQ(g_rootLog, expected);
  EXPECT_NE(GameRoot::GetMember(GameRoot::QuestManager), nullptr);
}

// ---- the holder's weather-side object ----

class WeatherSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    lastSlot = GsLastSlotProbe::s_descriptor;
    lastSlot.classId = GameSingletons::kSingletons[GameSingletons::kSlotCount - 1].classId;
    lastSlot.name = "GsLastSlot";
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), &lastSlot})
      classes.RegisterClass(d);
    classes.Validate();
    GsLastSlotProbe::weatherAtDestruction.clear();
  }
  void TearDown() override {
    GameSingletons::Destroy();
    HandleManager::Instance().ProcessDestructionQueue();
  }
  ClassDescriptor lastSlot;
  ClassManager classes;
  ObjectManager objects;
};

TEST_F(WeatherSideTest, TheWeatherSideObjectLivesInsideTheSingletonsLifetime) {
  EXPECT_EQ(WeatherManager::GetInstance(), nullptr);
  ASSERT_TRUE(GameSingletons::Create());
  GameSingletons* holder = GameSingletons::GetInstance();
  ASSERT_NE(holder->GetWeather(), nullptr);
  EXPECT_EQ(WeatherManager::GetInstance(), holder->GetWeather());
  ASSERT_NE(holder->Get(GameSingletons::kSlotCount - 1), nullptr);
  GameSingletons::Destroy();
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_EQ(WeatherManager::GetInstance(), nullptr);
  // The last slot's singleton went after the weather-side object.
  ASSERT_EQ(GsLastSlotProbe::weatherAtDestruction.size(), 1u);
  EXPECT_EQ(GsLastSlotProbe::weatherAtDestruction[0], nullptr);
}

// ---- crowd object ----

using namespace WorldTest;

std::vector<SharedPtr> g_crowdWorlds;
void CrowdWorldSource(WorldSnapshot& out) {
  for (const SharedPtr& handle : g_crowdWorlds)
    if (auto* world = dynamic_cast<World*>(static_cast<ManagedObject*>(handle.Get()))) out.Append(world, handle);
}

class CrowdObjectTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    m_previous = WorldSnapshot::GetSource();
    WorldSnapshot::SetSource(&CrowdWorldSource);
    CrowdObject::InstallSettingsHooks();
  }
  void TearDown() override {
    CrowdObject::UninstallSettingsHooks();
    g_crowdWorlds.clear();
    WorldSnapshot::SetSource(m_previous);
    Fixture::TearDown();
  }
  World* AddWorld(uint32_t id) {
    auto* world = static_cast<World*>(ObjectFactory::Create<World>(id, nullptr));
    g_crowdWorlds.emplace_back();
    g_crowdWorlds.back().FromObject(world);
    return world;
  }

 private:
  WorldSnapshot::Source m_previous = nullptr;
};

TEST_F(CrowdObjectTest, SettersReachTheLastWorldsCrowdObjectOnly) {
  GameSetting settings;
  // No world: the value is only stored.
  settings.SetCrowdRadius(12.0f);
  EXPECT_EQ(settings.CrowdRadius, 12.0f);

  CrowdObject first, last;
  World* firstWorld = AddWorld(0x6601);
  ASSERT_TRUE(first.AttachTo(*firstWorld));
  EXPECT_EQ(CrowdObject::Find(*firstWorld), &first);
  settings.SetCrowdRadius(30.0f);
  settings.SetCrowdRange(90.0f);
  EXPECT_EQ(first.GetRadius(), 30.0f);
  EXPECT_EQ(first.GetRange(), 90.0f);

  // A later world without a crowd object: nothing is passed on, the earlier world keeps its values.
  World* lastWorld = AddWorld(0x6602);
  settings.SetCrowdRadius(40.0f);
  EXPECT_EQ(settings.CrowdRadius, 40.0f);
  EXPECT_EQ(first.GetRadius(), 30.0f);

  ASSERT_TRUE(last.AttachTo(*lastWorld));
  settings.SetCrowdRange(70.0f);
  EXPECT_EQ(last.GetRange(), 70.0f);
  EXPECT_EQ(first.GetRange(), 90.0f);
  last.Detach();
  EXPECT_EQ(CrowdObject::Find(*lastWorld), nullptr);

  // A second crowd object of one world replaces the first, which no longer hears the settings.
  {
    CrowdObject replacement;
    ASSERT_TRUE(replacement.AttachTo(*firstWorld));
    EXPECT_EQ(CrowdObject::Find(*firstWorld), &replacement);
    first.Detach();  // detached already: leaves the replacement in place
    EXPECT_EQ(CrowdObject::Find(*firstWorld), &replacement);
  }
  // Gone with its destruction.
  EXPECT_EQ(CrowdObject::Find(*firstWorld), nullptr);
}

// ---- network entity ----

TEST(NetworkEntityTest, TheBaseAnswersNoNetObjectAndAnEmptyPrefix) {
  static_assert(NetworkEntity::kClassId == 0xFED85F6Bu);
  NetworkEntity entity;
  const ReplicatedComponentInterface& network = entity;
  EXPECT_EQ(network.GetNetObjectId(), 0u);
  SimpleString prefix;
  ASSERT_TRUE(prefix.Resize(4));
  std::memcpy(prefix.text, "Old_", 5);
  EXPECT_EQ(&network.GetNetNamePrefix(prefix), &prefix);
  EXPECT_EQ(prefix.Length(), 0u);
  prefix.Free();
}

}  // namespace GameSeamsTestFile
