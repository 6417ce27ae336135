#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "engine/core/engine/PauseManager.h"
#include "engine/data/VideoContentElement.h"
#include "engine/managed/properties/PauseInfo.h"
#include "engine/world/flow/ChangeWorldConsequence.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "engine/world/flow/WorldContentElement.h"
#include "engine/world/World.h"
#include "engine/world/flow/WorldLoadingFlow.h"
#include "engine/world/flow/ResetEngineClip.h"
#include "engine/world/flow/WorldTransition.h"
#include "runtime/tolm/memory/Memory.h"
#include "engine/reflection/StringId.h"
#include "engine/world/WorldGraphicData.h"
#include "system/Stopwatch.h"
#include "system/handles/HandleManager.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace WorldLoadingFlowTestFile {

int64_t g_nowMs = 1;
int64_t ReadFakeCounter() { return g_nowMs; }

std::vector<std::string> g_calls;

template <typename T>
SharedPtr MakeObject(T** out = nullptr) {
  T* object = Tolm::New<T>(nullptr);
  SharedPtr handle;
  handle.FromObject(object);
  if (out) *out = object;
  return handle;
}

class FakeServices : public GameFlowServices {
 public:
  explicit FakeServices(std::vector<SharedPtr>* names) : m_names(names) {}
  void RequestWorld(const Handle& world, const Handle&) override { g_calls.push_back("request " + Name(world)); }
  void ActivateWorld(const SharedPtr& world) override { g_calls.push_back("activate " + Name(world)); }
  void DeactivateWorld(const SharedPtr& world) override { g_calls.push_back("deactivate " + Name(world)); }
  void PrepareLoading(World*) override { g_calls.push_back("prepare"); }
  bool StartEffect(const FXCommand& command, const SharedPtr&) override { return command.IsSet(); }
  bool IsEffectDone() override { return effectDone; }
  void MuteAudio(float) override { g_calls.push_back("mute"); }
  void UnmuteAudio(float) override { g_calls.push_back("unmute"); }
  void BlockPads() override { ++padBlocks; }
  void UnblockPads() override { --padBlocks; }
  void ShowLoadFailureMessage() override { g_calls.push_back("failure message"); }
  // The world's own weak handle stands in for its entry.
  Handle RegisterPausable(const SharedPtr& world) override {
    pauses.push_back("pause " + Name(world));
    return Handle(world.GetRecord());
  }
  void ReleasePauseEntry(const Handle& entry) override {
    if (entry.IsSet()) pauses.push_back("release " + Name(entry));
  }
  void PlayVideos(const std::vector<VideoPlayRequest>& requests) override {
    std::string text = "play";
    for (const VideoPlayRequest& r : requests)
      text += " " + r.file + "(" + std::to_string(r.first) + "," + std::to_string(r.second) + "," +
              std::to_string(r.flags[0]) + std::to_string(r.flags[1]) + std::to_string(r.flags[2]) +
              std::to_string(r.flags[3]) + (r.further ? "+" : "") + ")";
    g_calls.push_back(text);
  }

  bool effectDone = true;
  int padBlocks = 0;
  std::vector<std::string> pauses;

 private:
  std::string Name(const HandleRef& world) {
    static const char* const kNames[] = {"L", "M", "A", "B"};
    for (size_t i = 0; i < m_names->size(); ++i)
      if ((*m_names)[i].GetRecord() == world.GetRecord()) return kNames[i];
    return "?";
  }
  std::vector<SharedPtr>* m_names;
};

class WorldLoadingFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_nowMs = 1;
    Stopwatch::SetCounter(&ReadFakeCounter, 1);
    for (int i = 0; i < 4; ++i) worlds.push_back(MakeObject<World>());
    auto owned = std::make_unique<FakeServices>(&worlds);
    services = owned.get();
    auto mode = std::make_unique<GameFlowMode>(std::move(owned));
    flow = mode.get();
    holder = std::make_unique<EngineModeHolder>(std::move(mode), true);
    flow->SetLoadingWorld(worlds[0]);
    flow->SetMenuWorld(Handle(worlds[1].GetRecord()));
  }
  void TearDown() override {
    holder.reset();
    worlds.clear();
    Stopwatch::SetCounter(nullptr, 0);
    HandleManager::Instance().ProcessDestructionQueue();
  }

  Handle W(int i) { return Handle(worlds[i].GetRecord()); }
  std::string Leaf() { return flow->GetActiveLeafState()->GetName(); }
  std::string Step(int64_t ms = 0) {
    g_nowMs += ms;
    holder->Update();
    return Leaf();
  }
  void Loaded(int i) { flow->OnWorldLoaded(worlds[i].GetId()); }
  // Start-up into the front end through the menu world's load.
  void ReachFrontEnd() {
    holder->Enter();
    Loaded(0);
    ASSERT_EQ(Step(), "LoadingDelay");
    ASSERT_EQ(Step(2000), "WorldRequested");
    Loaded(1);
    ASSERT_EQ(Step(), "WorldReady");
    ASSERT_EQ(Step(), "LoadingClosing");
    ASSERT_EQ(Step(), "FrontEnd");
    g_calls.clear();
  }
  // From the front end into world A, stopping in WorldReady when asked.
  void LoadA(bool stopInRequested = false) {
    holder->RequestWorldChange(W(2), Handle());
    ASSERT_EQ(Step(), "LoadingDelay");
    ASSERT_EQ(Step(1999), "LoadingDelay");
    ASSERT_EQ(Step(1), "WorldRequested");
    if (stopInRequested) return;
    Loaded(2);
    ASSERT_EQ(Step(), "WorldReady");
  }

  std::vector<SharedPtr> worlds;
  FakeServices* services = nullptr;
  GameFlowMode* flow = nullptr;
  std::unique_ptr<EngineModeHolder> holder;
};

TEST_F(WorldLoadingFlowTest, AWorldChangeWalksEveryLoadingStateIntoTheGame) {
  ReachFrontEnd();
  EXPECT_FALSE(flow->IsReturningToMenu());
  std::vector<bool> ready;
  holder->GetSignals().loadingReady.push_back([&](bool value) { ready.push_back(value); });

  LoadA();
  EXPECT_EQ(Step(), "LoadingClosing") << "no transition: WorldReady is left at its first update";
  EXPECT_EQ(services->padBlocks, 1);
  EXPECT_EQ(Step(), "Playing");
  EXPECT_EQ(services->padBlocks, 0);
  EXPECT_EQ(flow->GetCurrentWorld().GetRecord(), worlds[2].GetRecord());
  EXPECT_EQ(ready, (std::vector<bool>{true, false}));
  // Leaving (mute, pads blocked and freed, the old world out), the reset passes, the loading world
  // shown, the request, the closing fade and the new world made current.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"mute", "deactivate M", "prepare", "activate L", "request A", "mute",
                                               "activate A"}));
}

TEST_F(WorldLoadingFlowTest, TheLoadingAndRequestedWorldsArePausedWhileNotShown) {
  using Calls = std::vector<std::string>;
  holder->Enter();
  Loaded(0);  // the loading world signals from the loading thread; the entry is taken on the frame
  EXPECT_TRUE(services->pauses.empty());
  EXPECT_EQ(Step(), "LoadingDelay");
  EXPECT_EQ(services->pauses, (Calls{"pause L", "release L"})) << "no transition: the loading world runs while shown";
  EXPECT_EQ(Step(2000), "WorldRequested");
  Loaded(1);
  EXPECT_EQ(Step(), "WorldReady");
  Loaded(1);  // a repeated signal takes no second entry
  EXPECT_EQ(Step(), "LoadingClosing");
  EXPECT_EQ(Step(), "FrontEnd");
  EXPECT_EQ(services->pauses, (Calls{"pause L", "release L", "pause M", "release M", "pause L"}))
      << "the menu world is released as it is made current, the loading world paused again as it is left";
  Loaded(0);
  Step();
  EXPECT_EQ(services->pauses.size(), 5u) << "the loading world's entry is held: no second one";
}

// A world's loader whose readiness and progress the test sets.
class FakeLoader : public IDynamicLoader {
 public:
  bool IsIdle() const override { return idle; }
  float GetProgress() const override { return progress; }
  bool idle = false;
  float progress = 0.25f;
};

TEST_F(WorldLoadingFlowTest, TheFlowWaitsForTheLoaderPublishesItsProgressAndFlagsTheLoadingWorld) {
  ReachFrontEnd();
  auto* loading = Tolm::New<FakeLoader>(nullptr);
  auto* requested = Tolm::New<FakeLoader>(nullptr);
  static_cast<World*>(static_cast<ManagedObject*>(worlds[0].Get()))->SetDynamicLoader(loading);
  static_cast<World*>(static_cast<ManagedObject*>(worlds[2].Get()))->SetDynamicLoader(requested);
  std::vector<float> published;
  holder->GetSignals().progressListeners.push_back([&](float value) { published.push_back(value); });

  LoadA(true);
  EXPECT_TRUE(loading->GetLoadingFlag()) << "set while the loading screen shows";
  EXPECT_FALSE(requested->GetLoadingFlag());
  Loaded(2);
  EXPECT_EQ(Step(), "WorldRequested") << "loaded, but its loader is not ready";
  EXPECT_EQ(Step(5000), "WorldRequested");
  requested->progress = 0.75f;
  requested->idle = true;
  EXPECT_EQ(Step(), "WorldReady");
  EXPECT_EQ(published, (std::vector<float>{0.25f, 0.25f, 0.75f}));
  EXPECT_EQ(holder->GetSignals().progress, 0.75f);
  EXPECT_TRUE(loading->GetLoadingFlag());
  EXPECT_EQ(Step(), "LoadingClosing");
  EXPECT_EQ(Step(), "Playing");
  EXPECT_FALSE(loading->GetLoadingFlag()) << "cleared as the loading state is left";

  // A world without a loader counts as ready: the default answers, not a fault.
  GameFlowServices defaults;
  EXPECT_TRUE(defaults.IsLoaderReady(static_cast<World*>(static_cast<ManagedObject*>(worlds[3].Get()))));
  EXPECT_TRUE(defaults.IsLoaderReady(nullptr));
  EXPECT_EQ(defaults.GetLoaderProgress(nullptr), 0.0f);
}

TEST_F(WorldLoadingFlowTest, StartUpLoadsTheLoadingWorldOnceAndWaitsForItsLoadToEnd) {
  using Calls = std::vector<std::string>;
  holder->Enter();
  EXPECT_EQ(g_calls, (Calls{"request L"})) << "through the one world-request path";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(5000), "StartUp") << "the loading world has not loaded";
  EXPECT_EQ(g_calls, (Calls{"request L"})) << "requested once";
  Loaded(0);
  EXPECT_EQ(Step(), "LoadingDelay");
  EXPECT_EQ(flow->GetCurrentWorld().GetRecord(), worlds[0].GetRecord());
  EXPECT_EQ(services->pauses, (Calls{"pause L", "release L"}));
}

TEST_F(WorldLoadingFlowTest, AFailedOrMissingLoadingWorldLeavesLoadingScreensWithoutOne) {
  using Calls = std::vector<std::string>;
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no loading world" : "a loading world that fails");
    holder->Exit();
    g_calls.clear();
    services->pauses.clear();
    flow->SetLoadingWorld(missing ? SharedPtr() : worlds[3]);
    holder->Enter();
    EXPECT_EQ(g_calls, missing ? Calls{} : Calls{"request B"});
    if (!missing) {
      EXPECT_EQ(Step(), "StartUp");
      flow->OnWorldFailed(worlds[3].GetId());
    }
    EXPECT_EQ(Step(), "LoadingDelay");
    EXPECT_FALSE(flow->GetLoadingWorld().IsSet());
    EXPECT_EQ(Step(2000), "WorldRequested");
    Loaded(1);
    EXPECT_EQ(Step(), "WorldReady");
    EXPECT_EQ(Step(), "LoadingClosing");
    EXPECT_EQ(Step(), "FrontEnd");
    EXPECT_TRUE(services->pauses == (Calls{"pause M", "release M"}))
        << "no entry for a world that is not there: it would freeze every timer";
  }
}

TEST_F(WorldLoadingFlowTest, TheDefaultServicesMakeAPerWorldPauseEntry) {
  PauseManager* manager = static_cast<PauseManager*>(PauseManager::s_descriptor.create(0, nullptr));
  ASSERT_EQ(PauseManager::GetInstance(), manager);
  GameFlowServices defaults;
  Handle entry = defaults.RegisterPausable(worlds[0]);
  ASSERT_TRUE(entry.IsSet());
  ASSERT_EQ(manager->GetActivePauseCount(), 1u);
  auto* info = static_cast<PauseInfo*>(static_cast<ManagedObject*>(manager->GetActivePause(0).Get()));
  EXPECT_EQ(info->kind, PauseManager::kKindPerObject);
  EXPECT_EQ(info->scope.GetRecord(), worlds[0].GetRecord());
  EXPECT_EQ(info->callbacks.Count(), 4u);
  manager->Update();
  EXPECT_EQ(manager->GetCountingPauses(), 0u);
  defaults.ReleasePauseEntry(entry);
  manager->Update();
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
  DestroyManagedObject(manager);
  // Without a manager there is no entry to make.
  EXPECT_FALSE(defaults.RegisterPausable(worlds[0]).IsSet());
}

TEST_F(WorldLoadingFlowTest, MinimumLoadingTimeAndManualLeaveFollowTheTransition) {
  TransitionDataManager data;
  TransitionSpecification* transition = nullptr;
  SharedPtr transitionHandle = MakeObject<TransitionSpecification>(&transition);
  transition->MinimumTimeInLoading = 2.5f;
  transition->AutoLeaveLoading = false;
  data.Specifications.PushBack({Handle(), W(2), transitionHandle});
  ReachFrontEnd();
  LoadA(true);
  EXPECT_EQ(flow->GetTimeLimit(), 2500u);
  Loaded(2);
  EXPECT_EQ(Step(499), "WorldRequested") << "the 2000 ms delay counts toward the 2500 ms minimum";
  EXPECT_EQ(Step(1), "WorldReady");
  EXPECT_EQ(Step(100), "WorldReady") << "no automatic leave";
  g_calls.clear();
  holder->PostLeaveLoading();
  EXPECT_EQ(Step(), "Playing") << "the leave request fires first, then the closing state's guard in the same frame";
  EXPECT_EQ(services->padBlocks, 0);
  EXPECT_EQ(g_calls.front(), "mute");
  EXPECT_EQ(g_calls.back(), "activate A");
}

// From the game, from the loading delay and from the closing state: every return-to-menu ends in
// the front end with the menu world current, and frees the way for the next request.
TEST_F(WorldLoadingFlowTest, ReturnToMenuFromAnyStateReachesTheFrontEnd) {
  ReachFrontEnd();
  // Each round starts in the front end, heads for world A and asks for the menu on the way.
  for (const std::string from : {"Playing", "LoadingDelay", "LoadingClosing"}) {
    SCOPED_TRACE(from);
    holder->RequestWorldChange(W(2), Handle());
    ASSERT_EQ(Step(), "LoadingDelay");
    if (from != "LoadingDelay") {
      ASSERT_EQ(Step(2000), "WorldRequested");
      Loaded(2);
      ASSERT_EQ(Step(), "WorldReady");
      ASSERT_EQ(Step(), "LoadingClosing");
      if (from == "Playing") {
        ASSERT_EQ(Step(), "Playing");
      }
    }
    g_calls.clear();
    EXPECT_TRUE(holder->RequestReturnToMenu());
    EXPECT_FALSE(holder->RequestReturnToMenu()) << "one request at a time";
    std::string leaf;
    for (int frame = 0; frame < 20 && leaf != "FrontEnd"; ++frame) {
      leaf = Step(1000);
      if (leaf == "WorldRequested") Loaded(1);
    }
    EXPECT_EQ(leaf, "FrontEnd");
    EXPECT_EQ(flow->GetCurrentWorld().GetRecord(), worlds[1].GetRecord());
    EXPECT_FALSE(flow->IsReturningToMenu());
    EXPECT_EQ(services->padBlocks, 0);
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "request A"), 0) << "the menu replaced world A";
    // Asked again in the front end: taken, and the flag freed at once.
    EXPECT_TRUE(holder->RequestReturnToMenu());
    EXPECT_EQ(Step(), "FrontEnd");
    EXPECT_FALSE(flow->IsReturningToMenu());
  }
}

TEST_F(WorldLoadingFlowTest, WithoutAMenuWorldAReturnToMenuIsRefusedInPlayAndFreesTheFlag) {
  ReachFrontEnd();
  LoadA();
  ASSERT_EQ(Step(), "LoadingClosing");
  ASSERT_EQ(Step(), "Playing");
  flow->SetMenuWorld(Handle());
  EXPECT_TRUE(holder->RequestReturnToMenu());
  EXPECT_EQ(Step(), "Playing");
  EXPECT_FALSE(flow->IsReturningToMenu()) << "a later request is not refused for ever";
  EXPECT_EQ(flow->GetQueuedCount(), 0u) << "taken (and refused), not kept";
}

TEST_F(WorldLoadingFlowTest, TheResetClipSendsTheGameBackToTheMenuOnce) {
  ReachFrontEnd();
  LoadA();
  ASSERT_EQ(Step(), "LoadingClosing");
  ASSERT_EQ(Step(), "Playing");

  ResetEngineClip clip;
  EXPECT_EQ(clip.Type, uint32_t{Clip::Clip_Events});
  EXPECT_EQ(clip.UpdateState(), Clip::INACTIVE) << "not started: nothing posted";
  EXPECT_EQ(flow->GetQueuedCount(), 0u);
  clip.Start();
  EXPECT_EQ(clip.UpdateState(), Clip::RESOLVED);
  EXPECT_EQ(clip.GetPreviousState(), Clip::PLAYING);
  EXPECT_EQ(clip.UpdateState(), Clip::RESOLVED);
  EXPECT_EQ(flow->GetQueuedCount(), 1u) << "posted on the one update in which it was playing";

  // A clip whose duration has not run waits to resolve, and posts no second request either.
  ResetEngineClip waiting;
  waiting.Duration = 2.0f;
  waiting.Start();
  EXPECT_EQ(waiting.UpdateState(), Clip::WAITING_TO_RESOLVE);
  EXPECT_EQ(waiting.UpdateState(), Clip::WAITING_TO_RESOLVE);
  EXPECT_EQ(flow->GetQueuedCount(), 2u);

  EXPECT_EQ(Step(), "LoadingDelay") << "left through LeavingWorld in the same frame";
  EXPECT_TRUE(flow->IsReturningToMenu()) << "the accepted request marks the way back";
  EXPECT_EQ(flow->GetRequestedWorld().GetRecord(), worlds[1].GetRecord());
  std::string leaf;
  for (int frame = 0; frame < 20 && leaf != "FrontEnd"; ++frame) {
    leaf = Step(1000);
    if (leaf == "WorldRequested") Loaded(1);
  }
  EXPECT_EQ(leaf, "FrontEnd");

  // The clip only takes actors of the logic-actor family, and copies as its own class.
  EXPECT_FALSE(clip.AcceptsActor(nullptr));
  EXPECT_FALSE(clip.AcceptsActor(&waiting));
  auto* copy = static_cast<ResetEngineClip*>(clip.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetClassID(), ResetEngineClip::kClassId);
  EXPECT_EQ(copy->GetState(), Clip::INACTIVE);
  DestroyManagedObject(copy);
}

std::vector<bool> g_readyCalls;
uint32_t g_runState = 0;

TEST(GameFlowBootstrapTest, ALoadedBootstrapTakesTheMissionManagersReadyFlagAndGivesItBack) {
  GameFlowMode::MissionHooks hooks;
  hooks.runState = [] { return g_runState; };
  hooks.setReady = [](bool ready) { g_readyCalls.push_back(ready); };
  GameFlowMode::SetMissionHooks(hooks);
  for (uint32_t state : {0u, 2u}) {
    g_runState = state;
    GameFlowMode::OnBootstrapContentLoaded(nullptr, SharedPtr());
  }
  EXPECT_TRUE(g_readyCalls.empty()) << "no running mission manager: nothing to do";
  g_runState = 1;
  GameFlowMode::OnBootstrapContentLoaded(nullptr, SharedPtr());
  // Without workers the job's part runs at once; either way the flag ends set.
  EXPECT_EQ(g_readyCalls, (std::vector<bool>{false, true}));
  GameFlowMode::SetMissionHooks({});
  GameFlowMode::OnBootstrapContentLoaded(nullptr, SharedPtr());  // no mission manager: no fault
}

TEST(ClipTest, StatesKeepThePreviousOneAndResolveOnlyWhenDueAndNotHeld) {
  struct Case {
    float duration, elapsed;
    bool hold;
    Clip::ClipState expect;
  } cases[] = {
      {0.0f, 0.0f, false, Clip::RESOLVED},       {1.0f, 1.0f, false, Clip::RESOLVED},
      {1.0f, 0.5f, false, Clip::WAITING_TO_RESOLVE}, {1.0f, 2.0f, true, Clip::WAITING_TO_RESOLVE},
  };
  for (const Case& c : cases) {
    ResetEngineClip clip;
    clip.Duration = c.duration;
    clip.Elapsed = c.elapsed;
    clip.Hold = c.hold;
    clip.SetState(Clip::PLAYING);
    clip.SetState(Clip::RESOLVED);
    EXPECT_EQ(clip.GetState(), c.expect) << c.duration << " " << c.elapsed << " " << c.hold;
    EXPECT_EQ(clip.GetPreviousState(), Clip::PLAYING);
  }
  // Start only from the two waiting states; Stop ends a running clip; a state past ENDED is refused.
  struct Probe : ResetEngineClip {
    void Begin() override { ++begun; }
    void End() override { ++ended; }
    int begun = 0, ended = 0;
  } probe;
  probe.Start();
  probe.Start();
  EXPECT_EQ(probe.begun, 1);
  probe.SetState(static_cast<Clip::ClipState>(6));
  EXPECT_EQ(probe.GetState(), Clip::PLAYING);
  probe.Stop();
  probe.Stop();
  EXPECT_EQ(probe.ended, 1);
  EXPECT_EQ(probe.GetState(), Clip::ENDED);
}

TEST_F(WorldLoadingFlowTest, AChangeDuringLoadingRetriesAndLaterOnesAreQueuedNotDropped) {
  ReachFrontEnd();
  LoadA(true);
  // Before A signalled loaded: kept, and taken once it has.
  holder->RequestWorldChange(W(3), Handle());
  EXPECT_EQ(Step(), "WorldRequested");
  EXPECT_TRUE(flow->HasQueuedChange());
  Loaded(2);
  EXPECT_EQ(Step(), "WorldRetry");
  EXPECT_EQ(g_calls.back(), "deactivate A");
  // During the retry wait: replaces the pending change (back to A).
  holder->RequestWorldChange(W(2), Handle());
  EXPECT_EQ(Step(2000), "WorldRetry");
  EXPECT_EQ(Step(1), "WorldRequested");
  EXPECT_EQ(g_calls.back(), "request A");
  // The same world again is consumed without effect.
  holder->RequestWorldChange(W(2), Handle());
  EXPECT_EQ(Step(), "WorldRequested");
  EXPECT_FALSE(flow->HasQueuedChange());
}

TEST_F(WorldLoadingFlowTest, ReturnToMenuFromReadyEndsInTheFrontEnd) {
  ReachFrontEnd();
  TransitionDataManager data;
  TransitionSpecification* transition = nullptr;
  SharedPtr transitionHandle = MakeObject<TransitionSpecification>(&transition);
  transition->AutoLeaveLoading = false;
  data.Specifications.PushBack({Handle(), W(2), transitionHandle});
  LoadA();
  EXPECT_TRUE(holder->RequestReturnToMenu());
  EXPECT_FALSE(holder->RequestReturnToMenu()) << "a second request while the first is under way";
  EXPECT_EQ(Step(), "WorldRetry");
  EXPECT_EQ(Step(2001), "WorldRequested");
  EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "request M"), g_calls.end());
  Loaded(1);
  EXPECT_EQ(Step(), "WorldReady");
  EXPECT_EQ(Step(), "LoadingClosing") << "returning to the menu leaves at once";
  EXPECT_EQ(Step(), "FrontEnd");
  EXPECT_FALSE(flow->IsReturningToMenu());
}

TEST_F(WorldLoadingFlowTest, FailedLoadsReturnToTheMenuAndAFailedMenuWorldStops) {
  ReachFrontEnd();
  LoadA(true);
  flow->OnWorldFailed(worlds[2].GetId());
  EXPECT_EQ(Step(), "LoadingFailed");
  EXPECT_EQ(Step(), "WorldRequested");
  EXPECT_TRUE(flow->IsReturningToMenu());
  EXPECT_EQ(g_calls.back(), "request M");
  // The menu world failing too has no way out: a clear error, not a loop.
  std::vector<std::string> errors;
  holder->GetSignals().fatalError.push_back([&](const char* text) { errors.emplace_back(text); });
  flow->OnWorldFailed(worlds[1].GetId());
  EXPECT_EQ(Step(), "LoadingFailed");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Step(5000), "LoadingFailed");
  EXPECT_TRUE(flow->HasFatalError());
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "failure message"), 2);
}

TEST_F(WorldLoadingFlowTest, CanChangeWorldProbesWithoutFiring) {
  holder->Enter();
  EXPECT_FALSE(holder->CanChangeWorld()) << "start-up takes no change";
  ReachFrontEnd();
  EXPECT_TRUE(holder->CanChangeWorld());
  EXPECT_EQ(Leaf(), "FrontEnd");
  EXPECT_EQ(Step(), "FrontEnd");
  // Loading states answer the probe by their own rules and keep nothing from it.
  LoadA(true);
  EXPECT_FALSE(holder->CanChangeWorld()) << "before the requested world signalled loaded";
  EXPECT_FALSE(flow->HasQueuedChange());
  Loaded(2);
  EXPECT_TRUE(holder->CanChangeWorld());
  EXPECT_EQ(Step(), "WorldReady");
  holder->RequestWorldChange(Handle(), Handle());  // no world: ignored
  EXPECT_TRUE(holder->CanChangeWorld());
  EXPECT_EQ(Step(), "LoadingClosing");
}

TEST_F(WorldLoadingFlowTest, ContentDiscoveryFindsWorldsVideosAndBootstrapByClass) {
  std::vector<SharedPtr> keep;
  std::vector<ContentElement*> elements;
  auto world = [&](WorldType type, int index) {
    WorldContentElement* element = nullptr;
    keep.push_back(MakeObject<WorldContentElement>(&element));
    element->Type = type;
    element->WorldRef = W(index);
    elements.push_back(element);
  };
  auto video = [&](const char* name, uint32_t kind, bool localized) {
    VideoContentElement* element = nullptr;
    keep.push_back(MakeObject<VideoContentElement>(&element));
    element->Set(name, kind, localized);
    elements.push_back(element);
  };
  // Nothing found: no menu world to request, no videos to play.
  flow->CollectContentElements(elements);
  flow->RequestMenuWorld();
  flow->PlayStartupVideos();
  flow->PlayNextAttractVideo();
  EXPECT_TRUE(g_calls.empty());

  world(WorldType::MenuWorld, 3);
  world(WorldType::RetailWorld, 2);
  world(WorldType::MenuWorld, 1);  // the later one wins
  video("s1", VideoContentElement::Video_Startup, true);
  video("a1", VideoContentElement::Video_AttractMode, false);
  video("m", VideoContentElement::Video_Menu, false);
  video("s2", VideoContentElement::Video_Startup, false);
  video("a2", VideoContentElement::Video_AttractMode, false);
  BootstrapContentElement* bootstrap = nullptr;
  keep.push_back(MakeObject<BootstrapContentElement>(&bootstrap));
  elements.push_back(bootstrap);
  flow->CollectContentElements(elements);
  EXPECT_EQ(flow->GetMenuWorldElement().Get(), static_cast<HandleObject*>(elements[2]));
  EXPECT_EQ(flow->GetBootstrapElement().Get(), static_cast<HandleObject*>(bootstrap));
  flow->RequestMenuWorld();
  flow->PlayStartupVideos();
  for (int i = 0; i < 3; ++i) flow->PlayNextAttractVideo();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"request M", "play s1(-1,-1,0011) s2(-1,-1,0001)",
                                               "play a1(2000,500,1000+)", "play a2(2000,500,1000+)",
                                               "play a1(2000,500,1000+)"}));
  // Entering the flow plays the start-up videos; the bootstrap element has no content: none is
  // kept and nothing is requested.
  g_calls.clear();
  holder->Enter();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"play s1(-1,-1,0011) s2(-1,-1,0001)", "request L"}));
  EXPECT_FALSE(flow->LoadBootstrapContent());
  EXPECT_FALSE(flow->GetBootstrapContent().IsSet());
  holder->Exit();
  flow->SetLoadingWorld(SharedPtr());
  g_calls.clear();
  keep.clear();
  HandleManager::Instance().ProcessDestructionQueue();
  flow->PlayNextAttractVideo();  // the elements went: nothing to play, no fault
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(WorldLoadingFlowTest, ChangeWorldConsequenceAsksTheModeHolder) {
  ReachFrontEnd();
  ChangeWorldConsequence* consequence = nullptr;
  SharedPtr handle = MakeObject<ChangeWorldConsequence>(&consequence);
  consequence->Execute();  // no target: nothing
  EXPECT_EQ(Step(), "FrontEnd");
  consequence->TargetWorld = W(2);
  SharedPtr portal = MakeObject<WorldTransitionPortal>();
  consequence->Portal = Handle(portal.GetRecord());
  auto* copy = static_cast<ChangeWorldConsequence*>(consequence->Clone(nullptr));
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  EXPECT_EQ(copy->TargetWorld.GetRecord(), worlds[2].GetRecord());
  EXPECT_EQ(copy->Portal.GetRecord(), portal.GetRecord());
  copy->Execute();
  EXPECT_EQ(Step(), "LoadingDelay");
  EXPECT_EQ(flow->GetRequestedWorld().GetRecord(), worlds[2].GetRecord());
}

TEST(WorldContentElementTest, NamesKeysAndClones) {
  WorldContentElement* element = nullptr;
  SharedPtr handle = MakeObject<WorldContentElement>(&element);
  EXPECT_EQ(element->GetDisplayName(1), "Unknown");
  EXPECT_TRUE(element->MatchesKey(nullptr));
  element->WorldKey = StringId("Peak");
  EXPECT_FALSE(element->MatchesKey(nullptr));
  EXPECT_TRUE(element->MatchesKey("Peak"));
  EXPECT_FALSE(element->MatchesKey("peak"));
  element->WorldName = "Peak";
  EXPECT_TRUE(element->MatchesName("Peak"));
  EXPECT_FALSE(element->MatchesName(nullptr));
  element->WorldNameArray = {{2, "Gipfel"}, {1, "Summit"}};
  EXPECT_EQ(element->GetDisplayName(1), "Summit");
  EXPECT_EQ(element->GetDisplayName(7), "Gipfel") << "no name in the language: the first";
  element->LoadedThumbnail = MakeObject<TextureBase>();
  auto* copy = static_cast<WorldContentElement*>(element->Clone(nullptr));
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  EXPECT_EQ(copy->WorldKey, element->WorldKey);
  EXPECT_EQ(copy->GetDisplayName(1), "Summit");
  EXPECT_FALSE(copy->LoadedThumbnail.IsSet());
  copyHandle.Reset();
  handle.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
}

TEST(EngineModeHolderTest, RequestsRunInOrderAfterTheirCommitOnly) {
  struct Mode : EngineMode {
    void Initialize() override {
      idle = std::make_unique<HierarchicalState>("idle", this);
      SetInitial(idle.get());
      idle->AddHandler(7, [this](const void*) -> uint32_t {
        seen.push_back(7);
        if (seen.size() == 1) Post(8);  // posted while processing: the next pass
        return Consumed;
      });
      idle->AddHandler(8, [this](const void*) -> uint32_t {
        seen.push_back(8);
        return Consumed;
      });
    }
    std::unique_ptr<HierarchicalState> idle;
    std::vector<uint32_t> seen;
  };
  auto owned = std::make_unique<Mode>();
  Mode* mode = owned.get();
  EngineModeHolder holder(std::move(owned), false);
  holder.Enter();
  holder.PostEvent(7);
  holder.PostEvent(8);
  holder.PostEvent(7);
  holder.Update();
  EXPECT_EQ(mode->seen, (std::vector<uint32_t>{7, 8, 7}));
  holder.Update();
  EXPECT_EQ(mode->seen, (std::vector<uint32_t>{7, 8, 7, 8}));
  holder.PostEvent(99);  // nobody handles it: dropped
  holder.Update();
  EXPECT_EQ(mode->GetQueuedCount(), 0u);
}

TEST(EngineModeHolderTest, ModesFollowTheStartParameters) {
  struct Case {
    EngineModeHolder::StartParameters parameters;
    bool deferred;
  } cases[] = {{{false, true}, true}, {{false, false}, false}, {{true, true}, false}};
  for (const Case& c : cases) {
    EngineModeHolder holder(c.parameters);
    EXPECT_EQ(holder.IsDeferredContent(), c.deferred);
    EXPECT_EQ(EngineModeHolder::GetInstance(), &holder);
    if (!c.deferred) {
      EXPECT_TRUE(holder.RequestReturnToMenu());
      EXPECT_EQ(holder.GetMode()->GetQueuedCount(), 0u);
    }
  }
  EXPECT_EQ(EngineModeHolder::GetInstance(), nullptr);
}

TEST(WorldTransitionTest, LookUpsPreferExactThenLastPartialMatch) {
  auto worlds = std::vector<SharedPtr>{MakeObject<World>(), MakeObject<World>(), MakeObject<World>(),
                                       MakeObject<World>()};  // A, B, C, X
  Handle A(worlds[0].GetRecord()), B(worlds[1].GetRecord()), C(worlds[2].GetRecord()), X(worlds[3].GetRecord());
  {
    TransitionDataManager data;
    EXPECT_EQ(TransitionDataManager::GetInstance(), &data);
    EXPECT_EQ(data.FindWorldTransition(A, B), nullptr);
    data.Specifications.PushBack({C, B, SharedPtr()});
    data.Specifications.PushBack({A, B, SharedPtr()});
    data.Specifications.PushBack({X, C, SharedPtr()});
    EXPECT_EQ(data.FindWorldTransition(A, B), &data.Specifications[1]);
    EXPECT_EQ(data.FindWorldTransition(X, B), &data.Specifications[2]) << "the last partial match (start X)";
    EXPECT_EQ(data.FindWorldTransition(C, X), &data.Specifications[0]);
    EXPECT_EQ(data.FindWorldTransition(B, A), nullptr);

    SharedPtr transition = MakeObject<TransitionSpecification>();
    data.SpecialSpecifications.PushBack({SpecialTransition::FromPlayback, transition});
    EXPECT_FALSE(data.GetToPlaybackTransition().IsSet());
    data.SpecialSpecifications.PushBack({SpecialTransition::ToPlayback, transition});
    EXPECT_EQ(data.GetToPlaybackTransition().GetRecord(), transition.GetRecord());
  }
  EXPECT_EQ(TransitionDataManager::GetInstance(), nullptr);
  worlds.clear();
  HandleManager::Instance().ProcessDestructionQueue();
}

TEST(WorldTransitionTest, MinimumTimeAndNestedMenus) {
  TransitionSpecification* transition = nullptr;
  SharedPtr handle = MakeObject<TransitionSpecification>(&transition);
  struct Case {
    float seconds;
    uint32_t ms;
  } cases[] = {{2.5f, 2500}, {0.0019f, 1}, {0.0f, 0}, {-1.0f, 0}, {1e12f, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    transition->MinimumTimeInLoading = c.seconds;
    EXPECT_EQ(transition->GetMinimumLoadingMilliseconds(), c.ms) << c.seconds;
  }

  struct Menu : FyrelMenuHandler_m {
    void Init() override { log += "I"; }
    void Shutdown() override { log += "S"; }
    void Open(float, bool, bool) override { log += "o"; }
    void Close() override { log += "c"; }
    std::string log;
  };
  transition->HideMenu();  // no handler: nothing
  Menu* menu = Tolm::New<Menu>(nullptr);
  transition->MenuHandler.FromObject(menu);
  transition->ShowMenu();
  transition->ShowMenu();
  transition->HideMenu();
  EXPECT_EQ(menu->log, "Iooc");
  EXPECT_EQ(menu->OpenCount, 1);
  transition->HideMenu();
  EXPECT_EQ(menu->log, "IoocSc");
  handle.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
}



// Posters on several threads while the frame thread commits and processes: every request is
// handled once, none lost between the push and the ready counts.
TEST(ThreadedEngineModeHolderTest, RequestsPostedFromManyThreadsAreEachHandledOnce) {
  struct Mode : EngineMode {
    void Initialize() override {
      idle = std::make_unique<HierarchicalState>("idle", this);
      SetInitial(idle.get());
      idle->AddHandler(9, [this](const void*) -> uint32_t {
        ++handled;
        return Consumed;
      });
    }
    std::unique_ptr<HierarchicalState> idle;
    uint32_t handled = 0;
  };
  auto owned = std::make_unique<Mode>();
  Mode* mode = owned.get();
  EngineModeHolder holder(std::move(owned), false);
  holder.Enter();
  constexpr int kThreads = 4, kPosts = 2000;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) holder.PostEvent(9);
      ++done;
    });
  while (done.load() < kThreads) holder.Update();
  for (std::thread& thread : threads) thread.join();
  holder.Update();
  EXPECT_EQ(mode->handled, static_cast<uint32_t>(kThreads * kPosts));
  EXPECT_EQ(mode->GetQueuedCount(), 0u);
}

}  // namespace WorldLoadingFlowTestFile
