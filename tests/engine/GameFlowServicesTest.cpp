// The game flow's default services: what they ask of the layers above through their hooks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/pads/PadManager.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/saves/SaveFlowHooks.h"
#include "engine/managed/saves/SaveLoadManager.h"
#include "engine/managed/saves/SaveRequests.h"
#include "engine/world/World.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "engine/world/flow/FlowPadHooks.h"
#include "tests/engine/PadTestSupport.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/logic/PauseEntries.h"
#include "engine/world/WorldRoot.h"
#include "engine/world/flow/WorldLoadingFlow.h"
#include "engine/world/flow/WorldPauseAccess.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/HandleManager.h"

namespace GameFlowServicesTestFile {

// Slot 0 free, slot 1 blocked already, slot 2 in another state, slot 3 empty, the rest free.
bool g_present[8] = {true, true, true, false, true, true, true, true};
uint32_t g_state[8] = {0, GameFlowServices::kPadBlocked, 5, 0, 0, 0, 0, 0};
std::vector<std::string> g_log;
SharedPtr g_instance;
bool g_over = false;

GameFlowHooks Hooks() {
  GameFlowHooks h;
  h.readPadState = [](uint32_t slot, uint32_t* state) {
    if (!g_present[slot]) return false;
    *state = g_state[slot];
    return true;
  };
  h.writePadState = [](uint32_t slot, uint32_t state) { g_state[slot] = state; };
  h.fadeAudioBuses = [](float seconds, bool mute) {
    g_log.push_back(std::string(mute ? "mute " : "unmute ") + std::to_string(static_cast<int>(seconds * 10)));
  };
  h.startEffect = [](const FXCommand&, const SharedPtr&) { return g_instance; };
  h.isEffectOver = [](World*, const SharedPtr&) { return g_over; };
  h.isMenuPaused = [] { return true; };
  h.showLoadFailure = [] { g_log.push_back("failure box"); };
  h.setMenuLoading = [](bool loading) { g_log.push_back(loading ? "menu loading" : "menu loaded"); };
  return h;
}

class GameFlowServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetGameFlowHooks(Hooks()); }
  void TearDown() override {
    SetGameFlowHooks({});
    g_instance.Reset();
    owned.reset();  // its tracked effect goes before the destruction queue runs
    HandleManager::Instance().ProcessDestructionQueue();
  }
  std::unique_ptr<GameFlowServices> owned = std::make_unique<GameFlowServices>();
  GameFlowServices& services = *owned;
};

TEST_F(GameFlowServicesTest, PadBlocksNestAndOnlyTheLastUnblockFreesAPad) {
  services.BlockPads();
  services.BlockPads();
  EXPECT_EQ(g_state[0], GameFlowServices::kPadBlocked);
  EXPECT_EQ(g_state[2], 5u) << "a pad in another state is left alone";
  EXPECT_EQ(services.GetPadBlockCount(0), 2u);
  EXPECT_EQ(services.GetPadBlockCount(1), 2u);
  EXPECT_EQ(services.GetPadBlockCount(3), 0u) << "no pad in the slot";
  services.UnblockPads();
  EXPECT_EQ(g_state[0], GameFlowServices::kPadBlocked) << "one block is still held";
  services.UnblockPads();
  EXPECT_EQ(g_state[0], 0u);
  EXPECT_EQ(g_state[1], 0u);
  services.UnblockPads();  // more unblocks than blocks: nothing goes below zero
  EXPECT_EQ(services.GetPadBlockCount(0), 0u);
  g_state[1] = GameFlowServices::kPadBlocked;  // blocked by someone else: not ours to free
  services.UnblockPads();
  EXPECT_EQ(g_state[1], GameFlowServices::kPadBlocked);
  g_state[1] = GameFlowServices::kPadBlocked;
}

TEST_F(GameFlowServicesTest, AudioEffectsMenuAndFailureBoxGoThroughTheHooks) {
  g_log.clear();
  services.MuteAudio(1.0f);
  services.UnmuteAudio(1.0f);
  services.ShowLoadFailureMessage();
  services.SetLoadingFlags(nullptr, true);
  services.SetLoadingFlags(nullptr, false);
  EXPECT_EQ(g_log, (std::vector<std::string>{"mute 10", "unmute 10", "failure box", "menu loading", "menu loaded"}));
  EXPECT_TRUE(services.IsMenuPaused());

  World* raw = Tolm::New<World>(nullptr);
  SharedPtr world;
  world.FromObject(raw);
  FXCommand command;
  EXPECT_FALSE(services.StartEffect(command, world)) << "an empty command starts nothing";
  command.FX = world;  // any object stands in for the effect asset
  EXPECT_FALSE(services.StartEffect(command, world)) << "no instance came back";
  EXPECT_TRUE(services.IsEffectDone());
  g_instance.FromObject(Tolm::New<World>(nullptr));  // any object stands in for the instance
  ASSERT_TRUE(services.StartEffect(command, world));
  EXPECT_FALSE(services.IsEffectDone());
  g_over = true;
  EXPECT_TRUE(services.IsEffectDone());
  g_over = false;
  ASSERT_TRUE(services.StartEffect(command, world));
  command.FX.Reset();
  g_instance.Reset();
  world.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_TRUE(services.IsEffectDone()) << "the tracked world is gone: nothing can progress";

  SetGameFlowHooks({});
  services.MuteAudio(1.0f);
  services.BlockPads();
  EXPECT_FALSE(services.IsMenuPaused());
  EXPECT_EQ(g_log.size(), 5u) << "without hooks nothing is reached";
}

TEST_F(GameFlowServicesTest, TheWorldMadeCurrentIsHandedToTheViews) {
  GameFlowHooks hooks = Hooks();
  hooks.showWorldInViews = [](World* world) { g_log.push_back(world ? "views: world" : "views: none"); };
  SetGameFlowHooks(hooks);
  g_log.clear();
  World* raw = Tolm::New<World>(nullptr);
  SharedPtr world;
  world.FromObject(raw);
  services.ActivateWorld(world);  // no world root here: only the views are told
  services.ActivateWorld(SharedPtr());
  EXPECT_EQ(g_log, (std::vector<std::string>{"views: world", "views: none"}));
  world.Reset();
  g_log.clear();
}

}  // namespace GameFlowServicesTestFile
using namespace GameFlowServicesTestFile;  // names above stay visible to the rest of this file

namespace GameFlowServicesTestFile {

TEST(WorldPauseAccessTest, TheWorldLayerAnswersWhichObjectsAreWorldsAndTheirEntities) {
  WorldPauseAccess::Install();
  const PauseEntries::WorldAccess& access = PauseEntries::GetWorldAccess();
  ASSERT_TRUE(access.isWorld && access.copyEntities && access.worldOfEntity && access.activeWorld);
  World* world = Tolm::New<World>(nullptr);
  SharedPtr held;
  held.FromObject(world);
  auto* other = Tolm::New<TransitionSpecification>(nullptr);
  SharedPtr otherHeld;
  otherHeld.FromObject(other);
  EXPECT_TRUE(access.isWorld(world));
  EXPECT_FALSE(access.isWorld(other));
  EngineArray<Handle> entities;
  access.copyEntities(other, entities);  // not a world: nothing, no fault
  access.copyEntities(world, entities);
  EXPECT_TRUE(entities.IsEmpty());
  EXPECT_EQ(access.worldOfEntity(other), nullptr);
  if (!WorldRoot::GetInstance()) {
    EXPECT_EQ(access.activeWorld(), nullptr) << "no world root: no active world";
  }
  PauseEntries::SetWorldAccess({});
  PauseManager::SetWorldHooks({});
  held.Reset();
  otherHeld.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
}

}  // namespace GameFlowServicesTestFile

namespace GameFlowServicesTestInstallers {

// The pad manager's pads: a block captures a pad for the flow, nested; a pad captured by anybody
// else is left to its owner.
TEST(FlowInstallersTest, PadBlocksCaptureThePadManagersPadsForTheFlow) {
  PadRig rig;
  PadManager::SetInstance(rig.manager.get());
  GameFlowHooks kept;
  kept.isMenuPaused = [] { return true; };
  SetGameFlowHooks(kept);
  FlowPadHooks::Install();
  EXPECT_TRUE(GetGameFlowHooks().isMenuPaused) << "the other members are kept";
  Pad* free = rig.manager->GetPad(0);
  Pad* other = rig.manager->GetPad(1);
  ASSERT_TRUE(other->Capture(7));
  {
    GameFlowServices services;
    services.BlockPads();
    services.BlockPads();
    EXPECT_EQ(free->GetOwner(), GameFlowServices::kPadBlocked);
    EXPECT_EQ(free->GetCaptureCount(), 2u);
    EXPECT_EQ(other->GetOwner(), 7u);
    EXPECT_EQ(other->GetCaptureCount(), 1u);
    services.UnblockPads();
    EXPECT_EQ(free->GetOwner(), GameFlowServices::kPadBlocked) << "one block is still held";
    services.UnblockPads();
    for (uint32_t slot = 0; slot < 8; ++slot) {
      if (slot == 1) continue;
      EXPECT_EQ(rig.manager->GetPad(slot)->GetOwner(), 0u) << "slot " << slot;
    }
    EXPECT_EQ(other->GetOwner(), 7u);
  }
  PadManager::SetInstance(nullptr);
  GameFlowServices without;
  without.BlockPads();  // no pad manager: nothing to block, no fault
  SetGameFlowHooks({});
}

// The save queue: the flow waits while an operation is queued, and cancelling pending work drops
// the queued saves.
TEST(FlowInstallersTest, TheSaveQueueHoldsTheFlowAndIsEmptiedByCancellingPendingWork) {
  ObjectManager objects;
  SetGameFlowHooks({});
  EngineModeHolder::SetPendingWorkHooks({});
  SaveFlowHooks::Install();
  GameFlowServices services;
  EXPECT_FALSE(services.IsSavePending()) << "no save queue";
  {
    SaveLoadManager queue(nullptr);
    EXPECT_FALSE(services.IsSavePending());
    auto* request = static_cast<LoadRequest*>(ClassDetail::CreateObject<LoadRequest>(0, nullptr));
    ASSERT_TRUE(queue.Submit(request));
    EXPECT_TRUE(services.IsSavePending());
    EngineModeHolder holder(std::make_unique<DirectWorldMode>(), false);
    EXPECT_TRUE(holder.CancelPendingWork());
    EXPECT_FALSE(services.IsSavePending());
  }
  HandleManager::Instance().ProcessDestructionQueue();
  SetGameFlowHooks({});
  EngineModeHolder::SetPendingWorkHooks({});
}

}  // namespace GameFlowServicesTestInstallers
