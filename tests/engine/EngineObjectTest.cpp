#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Engine.h"
#include "engine/core/startup/FrameLoop.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineReset.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/frame/FrameScheduler.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/memory/Memory.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace EngineObjectTestFile {

// Records what the commands asked for; every object resolves unless listed as missing.
struct RecordingTargets : EngineCommandTargets {
  std::vector<std::string> calls;
  HandleRecord* missing = nullptr;
  HandleRecord* group = nullptr;
  bool Resolves(const SharedPtr& o) override { return o.IsSet() && o.GetRecord() != missing; }
  bool IsEntityGroup(const SharedPtr& o) override { return o.GetRecord() == group; }
  void AddToWorld(const SharedPtr&, const SharedPtr&) override { calls.push_back("add"); }
  void RemoveFromWorld(const SharedPtr&, const SharedPtr&) override { calls.push_back("remove"); }
  void NavigationAdd(const SharedPtr&) override { calls.push_back("nav+"); }
  void NavigationRemove(const SharedPtr&) override { calls.push_back("nav-"); }
  void ReleaseEntityManager(const SharedPtr&) override { calls.push_back("release"); }
  void BlockAdd(const SharedPtr&, const SharedPtr&) override { calls.push_back("block+"); }
  void BlockRemove(const SharedPtr&, const SharedPtr&) override { calls.push_back("block-"); }
  void Attach(const SharedPtr&, uint32_t, const zovMatrix44* m) override { calls.push_back(m ? "attach(m)" : "attach"); }
  void LoadObject(uint32_t id, uint32_t) override { calls.push_back("load" + std::to_string(id)); }
  void FlushPhysics() override { calls.push_back("flush"); }
};

struct Thing : HandleObject {};

class EngineCommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineCommandQueue::SetTargets(&targets_);
    // The handles own the objects: the last reference destroys them.
    entity_.FromObject(Tolm::New<Thing>(nullptr));
    world_.FromObject(Tolm::New<Thing>(nullptr));
  }
  void TearDown() override {
    EngineCommandQueue::SetTargets(nullptr);
    queue_.Clear();
    entity_.Reset();
    world_.Reset();
    HandleManager::Instance().ProcessDestructionQueue();
  }
  // Calls other than the physics flush every Execute ends with.
  std::vector<std::string> Work() const {
    std::vector<std::string> out;
    for (const auto& c : targets_.calls)
      if (c != "flush") out.push_back(c);
    return out;
  }
  RecordingTargets targets_;
  EngineCommandQueue queue_;
  SharedPtr entity_, world_;
};

TEST_F(EngineCommandQueueTest, ObjectCommandsRunAtTheExecuteAfterTheirPublishAttachesAtTheNext) {
  ASSERT_TRUE(queue_.PostPairCommand0(entity_, world_));
  ASSERT_TRUE(queue_.PostAttach(entity_, 3));
  ASSERT_TRUE(queue_.PostLoad(7, 0));
  queue_.Execute();  // nothing published yet: only the attach runs
  EXPECT_EQ(Work(), (std::vector<std::string>{"attach"}));
  queue_.Publish();
  ASSERT_TRUE(queue_.PostNavigationAdd(entity_));  // after the publish: one frame later
  queue_.Execute();
  EXPECT_EQ(Work(), (std::vector<std::string>{"attach", "add", "load7"}));
  queue_.Publish();
  queue_.Execute();
  EXPECT_EQ(Work(), (std::vector<std::string>{"attach", "add", "load7", "nav+"}));
  EXPECT_EQ(targets_.calls.back(), "flush");
  EXPECT_EQ(queue_.Objects().GetCount(), 0);
}

TEST_F(EngineCommandQueueTest, NullEntitiesAndEntityGroupsAreNeverPosted) {
  targets_.group = entity_.GetRecord();
  EXPECT_FALSE(queue_.PostPairCommand0(entity_, world_));
  EXPECT_FALSE(queue_.PostPairCommand1(entity_, world_));
  EXPECT_FALSE(queue_.PostPairCommand0(SharedPtr(), world_));
  EXPECT_EQ(queue_.Objects().GetCount(), 0);
  EXPECT_EQ(queue_.GetDropped(), 0u);
}

TEST_F(EngineCommandQueueTest, UnresolvedAddIsRetriedThenDropped) {
  targets_.missing = world_.GetRecord();
  ASSERT_TRUE(queue_.PostPairCommand0(entity_, world_));
  uint32_t frames = 0;
  while (queue_.Objects().GetCount() > 0 && frames < 5000) {
    queue_.Publish();
    queue_.Execute();
    ++frames;
  }
  EXPECT_EQ(frames, EngineCommandQueue::kMaxRetries + 1u);
  EXPECT_TRUE(Work().empty());
  // Resolvable at last: it runs.
  targets_.missing = nullptr;
  ASSERT_TRUE(queue_.PostPairCommand0(entity_, world_));
  queue_.Publish();
  queue_.Execute();
  EXPECT_EQ(Work(), (std::vector<std::string>{"add"}));
}

TEST_F(EngineCommandQueueTest, FullQueuesRefuseAndCountTheLostCommand) {
  for (int32_t i = 0; i < EngineCommandQueue::kObjectCapacity; ++i) ASSERT_TRUE(queue_.PostNavigationRemove(entity_));
  EXPECT_FALSE(queue_.PostNavigationRemove(entity_));
  for (int32_t i = 0; i < EngineCommandQueue::kLoadCapacity; ++i) ASSERT_TRUE(queue_.PostLoad(1, 0));
  EXPECT_FALSE(queue_.PostLoad(1, 0));
  EXPECT_EQ(queue_.GetDropped(), 2u);
  queue_.Publish();
  queue_.Execute();
  EXPECT_EQ(Work().size(), static_cast<size_t>(EngineCommandQueue::kObjectCapacity + EngineCommandQueue::kLoadCapacity));
}

TEST_F(EngineCommandQueueTest, CallsListenersAndClear) {
  struct Listener : EngineCommandListener {
    int executed = 0, published = 0;
    bool processingSeen = false;
    void OnExecuted() override { ++executed; }
    void OnPublished() override { ++published; }
  } listener;
  queue_.AddListener(&listener);
  queue_.AddListener(&listener);
  EXPECT_TRUE(queue_.HasListener(&listener));
  static uint64_t seen[3];
  ASSERT_TRUE(queue_.PostCall(11, 22, 33, [](const uint64_t* payload, uint64_t argument) {
    seen[0] = payload[0];
    seen[1] = payload[1];
    seen[2] = argument;
  }));
  queue_.Publish();
  EXPECT_FALSE(queue_.IsProcessing());
  queue_.Execute();
  EXPECT_EQ(seen[0], 11u);
  EXPECT_EQ(seen[1], 22u);
  EXPECT_EQ(seen[2], 33u);
  EXPECT_EQ(listener.published, 1);
  EXPECT_EQ(listener.executed, 1);
  ASSERT_TRUE(queue_.PostBlockAdd(entity_, world_));
  ASSERT_TRUE(queue_.PostAttach(entity_, 1, zovMatrix44::Identity()));
  queue_.Clear();
  queue_.Publish();
  queue_.Execute();
  EXPECT_TRUE(Work().empty());
  queue_.RemoveListener(&listener);
}

TEST_F(EngineCommandQueueTest, PostsFromManyThreadsWhileTheFrameRunsCommands) {
  static std::atomic<uint32_t> ran{0};
  ran = 0;
  constexpr uint32_t kThreads = 4, kEach = 1000;
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (uint32_t t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (uint32_t i = 0; i < kEach; ++i)
        ASSERT_TRUE(queue_.PostCall(i, 0, 0, [](const uint64_t*, uint64_t) { ran.fetch_add(1); }));
    });
  go = true;
  for (int frame = 0; frame < 200; ++frame) {
    queue_.Publish();
    queue_.Execute();
  }
  for (auto& p : posters) p.join();
  queue_.Publish();
  queue_.Execute();
  EXPECT_EQ(ran.load(), kThreads * kEach);
  EXPECT_EQ(queue_.GetDropped(), 0u);
}

// ---- component base ----

struct ProbeComponent : Component {
  std::vector<int> enabled, active;
  int added = 0, removed = 0;
  void SetEnabled(bool on) override { enabled.push_back(on); }
  void SetActive(bool on) override { active.push_back(on); }
  void OnAddedToWorld(void*) override { ++added; }
  void OnRemovedFromWorld(void*) override { ++removed; }
};

std::vector<Component*> g_registered;

TEST(ComponentTest, ListGroupsRegisterOnFirstAndUnregisterOnLastMembership) {
  g_registered.clear();
  Component::SetScheduler({[](Component* c) { g_registered.push_back(c); },
                           [](Component* c) { std::erase(g_registered, c); }});
  ProbeComponent c;
  ComponentList three(3), five(5), special(28);
  three.Add(&c);
  five.Add(&c);
  EXPECT_EQ(g_registered.size(), 1u);
  EXPECT_EQ(c.GetUpdateGroups(), (1u << 3) | (1u << 5));
  three.Remove(&c);
  three.Remove(&c);  // not in it any more: nothing
  EXPECT_EQ(g_registered.size(), 1u);
  five.Clear();
  EXPECT_TRUE(g_registered.empty());
  EXPECT_EQ(five.Count(), 0u);
  special.Add(&c);
  EXPECT_TRUE(g_registered.empty());
  EXPECT_EQ(c.GetUpdateGroups(), 1u << 28);
  special.Remove(&c);
  EXPECT_EQ(c.GetUpdateGroups(), 0u);
  Component::SetScheduler({});
}

TEST(ComponentTest, ActivationResetAndLinks) {
  ProbeComponent c;
  EXPECT_EQ(c.GetActiveSlots(), 0xFF);
  EXPECT_FALSE(c.IsActive());
  c.ApplyActivation();
  c.SetActiveSlots(0x01);
  c.SetActiveSlots(0x01);  // unchanged: no call
  c.ApplyActivation();
  EXPECT_EQ(c.enabled, (std::vector<int>{1, 1, 0}));
  c.OnReset(1, nullptr);
  EXPECT_TRUE(c.active.empty());
  c.OnReset(0, nullptr);
  c.OnReset(2, nullptr);
  EXPECT_EQ(c.active, (std::vector<int>{1, 1}));
  c.SetActiveFlag(true);
  EXPECT_TRUE(c.IsActive());
  c.SetLinked(true, 42);
  c.SetLinked(true, 42);
  EXPECT_EQ(c.GetLinks().Count(), 1u);
  EXPECT_EQ(c.added, 2);
  c.SetLinked(false, 42);
  EXPECT_EQ(c.removed, 1);
  EXPECT_EQ(c.GetLinks().Count(), 0u);
}

// ---- the engine object ----

// Frames run on the job scheduler's workers, as task graphs.
TEST(ThreadedEngineObjectTest, ToolModeRunsFramesUntilAStopAndTearsDownClean) {
  ASSERT_NE(Tessal::Init(Tessal::Parameters()), nullptr);
  EngineInitializationParams params;
  params.primaryModeFlag = 1;
  ASSERT_TRUE(Engine::Initialize(params));
  ASSERT_NE(FrameScheduler::GetInstance(), nullptr);
  Engine* engine = Engine::GetInstance();
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->IsNoWorld());
  EXPECT_EQ(EngineCommandQueue::GetInstance(), &engine->GetCommands());
  EXPECT_EQ(EngineFrameState::GetInstance(), &engine->GetFrameState());

  // A reset request runs inside a later frame; a close request ends the loop after its frame.
  struct Hook {
    uint32_t frames = 0;
    static void Frame(void* self) {
      auto* h = static_cast<Hook*>(self);
      if (++h->frames == 2) EngineFrameState::GetInstance()->RequestReset(1u << 1);
      if (h->frames == 3) FrameLoop::RequestFrameLoopStop();
    }
  } hook;
  FrameLoop::SetFramePeriodMs(0);
  FrameLoop::SetHooks(nullptr, &Hook::Frame, &hook);
  EXPECT_TRUE(FrameLoop::StartFrameLoop());
  EXPECT_EQ(FrameLoop::WaitFrameLoopEnd(), 3u);
  EXPECT_FALSE(FrameLoop::IsRunning());
  EXPECT_EQ(engine->GetFrameState().GetPresentedFrames(), 3u);
  FrameLoop::SetHooks(nullptr, nullptr, nullptr);
  FrameLoop::SetFramePeriodMs(33);
  EXPECT_EQ(engine->GetFrameState().GetEngineFrames(), 3u);
  EXPECT_FALSE(engine->GetFrameState().IsEngineResetPending());
  EXPECT_FALSE(engine->GetFrameState().IsEnginePaused());

  // A second Initialize replaces the engine.
  ASSERT_TRUE(Engine::Initialize(params));
  Engine::Teardown();
  EXPECT_EQ(Engine::GetInstance(), nullptr);
  EXPECT_EQ(EngineCommandQueue::GetInstance(), nullptr);
  EXPECT_EQ(FrameScheduler::GetInstance(), nullptr);
  EXPECT_TRUE(PauseRequests::IsEmpty());
  Tessal::Shutdown();
}

TEST(EngineObjectTest, StartupContentWaitTimesOutWithAnError) {
  Engine::SetSeams({[] { return false; }, nullptr, nullptr});
  EngineInitializationParams params;
  params.primaryModeFlag = 0;
  EXPECT_FALSE(Engine::Initialize(params, 0));
  Engine::Teardown();
  Engine::SetSeams({});
}

}  // namespace EngineObjectTestFile
