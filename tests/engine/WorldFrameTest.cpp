// Worlds in the frame scheduler's frames: each frame the world's components are updated once in
// priority order and the world's graph runs in the world-phase chain, the world current meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/WorldTaskGraph.h"
#include "engine/world/WorldServices.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/Topology.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldFrameTestFile {

using namespace WorldTest;

std::atomic<uint32_t> g_stopAfter{0};
std::atomic<uint32_t> g_frameBase{0};

// Counts its FX lane passes and whether its world was current for them.
class CountingFX final : public FXManager {
 public:
  using FXManager::FXManager;
  void RunTask(uint32_t) override {
    runs.fetch_add(1);
    if (World::GetCurrent() != GetWorld()) notCurrent.fetch_add(1);
  }
  std::atomic<uint32_t> runs{0};
  std::atomic<uint32_t> notCurrent{0};
};

class ListedWorlds final : public FrameWorldSource {
 public:
  uint32_t ListWorlds(const WorldSnapshot&, FrameWorld** worlds, uint32_t capacity) override {
    const uint32_t n = static_cast<uint32_t>(list.size());
    for (uint32_t i = 0; i < n && i < capacity; ++i) worlds[i] = list[i];
    return n;
  }
  void ClearCurrentWorld() override { World::ClearCurrent(); }
  std::vector<FrameWorld*> list;
};

class ThreadedWorldFrameTest : public Fixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    Tessal::TopologyFacts facts;
    facts.onlineCount = facts.count = GetParam();
    for (uint32_t i = 0; i < GetParam(); ++i) facts.processors[i] = Tessal::ProcessorFact{i, i};
    ASSERT_NE(Tessal::Init(Tessal::Parameters(), facts), nullptr);
    ASSERT_TRUE(FrameScheduler::Create());
    scheduler = FrameScheduler::GetInstance();
    FrameEngineHooks hooks;
    hooks.endOfFrame = [](void*) {
      if (Tessal::Scheduler::GetFrameCounter() - g_frameBase.load() >= g_stopAfter.load())
        FrameScheduler::GetInstance()->RequestStop();
    };
    scheduler->SetEngineHooks(hooks);
    scheduler->SetWorldSource(&source);
    WorldServiceFactory factory;
    factory.createFXManager = [](World* world) -> FXManager* { return Tolm::New<CountingFX>(nullptr, world); };
    WorldServiceFactory::Install(factory);
  }
  void TearDown() override {
    // A world graph's completing worker can still be signalling its completion event after the
    // wait for the main graph returned: each graph that ran is waited for before it goes.
    for (const SharedPtr& handle : worlds)
      if (auto* world = dynamic_cast<World*>(static_cast<HandleObject*>(handle.Get())); world && world->GetTaskGraph())
        world->GetTaskGraph()->Wait();
    worlds.clear();
    HandleManager::Instance().Flush();
    WorldServiceFactory::Install(WorldServiceFactory());
    FrameScheduler::Destroy();
    Tessal::Shutdown();
    Fixture::TearDown();
  }
  void Run(uint32_t frames) {
    g_stopAfter.store(frames);
    g_frameBase.store(Tessal::Scheduler::GetFrameCounter());
    ASSERT_TRUE(scheduler->StartMainGraph(&engine));
    scheduler->WaitMainGraph();
  }
  World* AddWorld() {
    World* world = nullptr;
    worlds.push_back(Make<World>(&world));
    source.list.push_back(world);
    return world;
  }

  FrameScheduler* scheduler = nullptr;
  ListedWorlds source;
  std::vector<SharedPtr> worlds;
  int engine = 0;
};

// Logs updates under a lock: components of one world run one after another, but on any worker.
class LockedLog {
 public:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.push_back(s);
  }
  Log Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::move(m_log);
  }

 private:
  std::mutex m_lock;
  Log m_log;
};

class FrameComponent final : public WorldComponent {
 public:
  FrameComponent(std::string name, int32_t priority, LockedLog* log) : m_name(std::move(name)), m_priority(priority), m_log(log) {}
  void Update(WorldTaskGraph* graph) override { m_log->Add(m_name + (graph ? "" : " (no graph)")); }
  int32_t GetUpdatePriority() const override { return m_priority; }

 private:
  std::string m_name;
  int32_t m_priority;
  LockedLog* m_log;
};

TEST_P(ThreadedWorldFrameTest, WorldsTakePartInEveryFrame) {
  LockedLog log;
  World* first = AddWorld();
  World* second = AddWorld();
  ASSERT_NE(first->GetTaskGraph(), nullptr) << "the world's constructor made its graph";
  first->AddComponent(MakeShared<FrameComponent>(nullptr, "late", 2, &log));
  first->AddComponent(MakeShared<FrameComponent>(nullptr, "early", 1, &log));
  second->AddComponent(MakeShared<FrameComponent>(nullptr, "other", 2, &log));
  second->PendingEntries.PushBack(1);  // skipped by every pass

  Run(3);
  EXPECT_EQ(log.Take(), (Log{"early", "late", "early", "late", "early", "late"}));
  auto* fx1 = static_cast<CountingFX*>(first->GetFXManager());
  auto* fx2 = static_cast<CountingFX*>(second->GetFXManager());
  EXPECT_GT(fx1->runs.load(), 0u);
  EXPECT_EQ(fx1->runs.load() % 3, 0u) << "the same passes every frame";
  EXPECT_EQ(fx1->notCurrent.load(), 0u) << "a world's graph runs while it is the current world";
  EXPECT_EQ(fx2->runs.load(), 0u);
  EXPECT_EQ(World::GetCurrent(), nullptr) << "no world is current after the chain";

  second->PendingEntries.Reset();
  Run(1);
  EXPECT_EQ(log.Take(), (Log{"early", "late", "other"}));
  EXPECT_GT(fx2->runs.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Threaded, ThreadedWorldFrameTest, ::testing::Values(1u, 4u));

}  // namespace WorldFrameTestFile
