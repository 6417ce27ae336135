// The frame scheduler on the job scheduler: stub managers bound to the main graph's lanes, stub
// worlds, and the trace hook reading the order of every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/FrameTrace.h"
#include "engine/core/frame/FrameWorld.h"
#include "engine/core/frame/MainFrameGraph.h"
#include "engine/core/frame/WorldTaskGraph.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/Topology.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace FrameSchedulerTestFile {

using FrameTrace::Kind;
using FrameTrace::Record;

// Every record, in sequence order once the run is over.
class TraceLog {
 public:
  static void Hook(const Record& record, void* self) {
    auto* log = static_cast<TraceLog*>(self);
    Record copy = record;
    std::vector<uint32_t> worlds;
    if (record.kind == Kind::WorldList && record.worlds) worlds.assign(record.worlds, record.worlds + record.index);
    std::lock_guard<std::mutex> guard(log->m_lock);
    copy.worlds = nullptr;
    log->m_records.push_back(copy);
    log->m_worldLists[record.sequence] = worlds;
  }
  std::vector<Record> Sorted() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Record> out = m_records;
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.sequence < b.sequence; });
    return out;
  }
  std::vector<uint32_t> WorldList(uint64_t sequence) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_worldLists[sequence];
  }

 private:
  std::mutex m_lock;
  std::vector<Record> m_records;
  std::map<uint64_t, std::vector<uint32_t>> m_worldLists;
};

struct StubManager final : MainLaneClient {
  void RunMainTask(uint32_t task) override { runs[task].fetch_add(1); }
  std::atomic<uint32_t> runs[26] = {};
};

// One world: a graph of its own, a schedule on lane 15, pieces of component work on demand.
class StubWorld final : public FrameWorld {
 public:
  explicit StubWorld(uint32_t id) : m_id(id) {}
  WorldTaskGraph* GetTaskGraph() const override { return m_graph; }
  void SetTaskGraph(WorldTaskGraph* graph) override { m_graph = graph; }
  bool IsLive() const override { return live.load(); }
  bool HasPendingEntries() const override {
    // A world that flips on every question is decided once per frame all the same.
    if (flipPending) return pendingCalls.fetch_add(1) % 2 == 0;
    return pending.load();
  }
  void MakeCurrent() override {}
  bool HasDeferredWork() const override { return true; }
  void RunDeferredWork() override { deferredRuns.fetch_add(1); }
  void UpdateWorldComponents(WorldTaskGraph& graph) override {
    componentUpdates.fetch_add(1);
    if (onComponents) onComponents(graph);
  }
  void RunWorldTask(uint32_t task, void* object) override {
    taskRuns[task].fetch_add(1);
    if (onTask) onTask(task, object);
  }
  uint32_t GetStepList(uint32_t, void* const** objects) override {
    *objects = stepList.data();
    return static_cast<uint32_t>(stepList.size());
  }
  uint32_t GetTraceId() const override { return m_id; }

  std::atomic<bool> live{true};
  std::atomic<bool> pending{false};
  bool flipPending = false;
  mutable std::atomic<uint32_t> pendingCalls{0};
  std::atomic<uint32_t> deferredRuns{0};
  std::atomic<uint32_t> componentUpdates{0};
  std::atomic<uint32_t> taskRuns[43] = {};
  std::function<void(WorldTaskGraph&)> onComponents;
  std::function<void(uint32_t, void*)> onTask;
  std::vector<void*> stepList;
  int schedule = 0;  // the object bound to lane 15

 private:
  uint32_t m_id;
  WorldTaskGraph* m_graph = nullptr;
};

class StubWorldSource final : public FrameWorldSource {
 public:
  uint32_t ListWorlds(const WorldSnapshot&, FrameWorld** worlds, uint32_t capacity) override {
    const uint32_t n = static_cast<uint32_t>(list.size());
    for (uint32_t i = 0; i < n && i < capacity; ++i) worlds[i] = list[i];
    return n;
  }
  void ClearCurrentWorld() override {}
  std::vector<FrameWorld*> list;
};

// What a frame does, scripted by frame number (1-based, the job scheduler's frame index counts
// from the fixture's start).
struct Script {
  std::atomic<uint32_t> frames{0};
  uint32_t stopAfter = 1;
  std::set<uint32_t> paused;
  std::set<uint32_t> changing;
  std::atomic<uint32_t> engineSteps{0};
  std::atomic<uint32_t> presented{0};
  // Overlap probes: pause predicate against the commands.
  std::atomic<int32_t> inPauseOrCommands{0};
  std::atomic<uint32_t> overlaps{0};
};
Script* g_script = nullptr;

void Enter() {
  if (g_script->inPauseOrCommands.fetch_add(1) != 0) g_script->overlaps.fetch_add(1);
  std::this_thread::yield();
}
void Leave() { g_script->inPauseOrCommands.fetch_sub(1); }

FrameEngineHooks ScriptedHooks() {
  FrameEngineHooks hooks;
  hooks.engineStep = [](void*) { g_script->engineSteps.fetch_add(1); };
  hooks.executeCommands = [](void*) {
    Enter();
    Leave();
  };
  hooks.frameTiming = [](void*) { g_script->presented.fetch_add(1); };
  hooks.isFramePaused = [](void*) {
    Enter();
    const bool paused = g_script->paused.count(Tessal::Scheduler::GetFrameCounter() - g_script->frames.load()) != 0;
    Leave();
    return paused;
  };
  hooks.isChangingWorld = [](void*) {
    return g_script->changing.count(Tessal::Scheduler::GetFrameCounter() - g_script->frames.load()) != 0;
  };
  hooks.endOfFrame = [](void*) {
    if (Tessal::Scheduler::GetFrameCounter() - g_script->frames.load() >= g_script->stopAfter)
      FrameScheduler::GetInstance()->RequestStop();
  };
  return hooks;
}

std::unique_ptr<Tessal::TopologyFacts> Machine(uint32_t n) {
  auto facts = std::make_unique<Tessal::TopologyFacts>();
  facts->onlineCount = n;
  facts->count = n;
  for (uint32_t i = 0; i < n; ++i) facts->processors[i] = Tessal::ProcessorFact{i, i};
  return facts;
}

class ThreadedFrameSchedulerTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    auto facts = Machine(GetParam());
    ASSERT_NE(Tessal::Init(Tessal::Parameters(), *facts), nullptr);
    FrameTrace::SetHook(&TraceLog::Hook, &trace);
    ASSERT_TRUE(FrameScheduler::Create());
    scheduler = FrameScheduler::GetInstance();
    g_script = &script;
    script.frames.store(Tessal::Scheduler::GetFrameCounter());
    scheduler->SetEngineHooks(ScriptedHooks());
    scheduler->SetWorldSource(&source);
    for (uint32_t lane = 0; lane < 7; ++lane) ASSERT_TRUE(scheduler->GetMainGraph()->BindClient(lane, &managers[lane]));
  }
  void TearDown() override {
    for (StubWorld* world : worlds) WorldTaskGraph::Destroy(world, &world->schedule);
    if (scheduler) {
      for (uint32_t lane = 0; lane < 7; ++lane) scheduler->GetMainGraph()->UnbindClient(lane, &managers[lane]);
    }
    FrameScheduler::Destroy();
    FrameTrace::SetHook(nullptr, nullptr);
    g_script = nullptr;
    Tessal::Shutdown();
    EXPECT_EQ(LaneIds::GetLiveCount(), 0u);
  }
  StubWorld* AddWorld(uint32_t id) {
    owned.push_back(std::make_unique<StubWorld>(id));
    StubWorld* world = owned.back().get();
    EXPECT_NE(WorldTaskGraph::Create(scheduler, world), nullptr);
    EXPECT_TRUE(world->GetTaskGraph()->BindObjectToLane(WorldTaskGraph::kScheduleLane, &world->schedule));
    worlds.push_back(world);
    source.list.push_back(world);
    return world;
  }
  // Runs frames until the script stops them; the records of the run in order.
  std::vector<Record> Run(uint32_t frames) {
    script.stopAfter = frames;
    script.frames.store(Tessal::Scheduler::GetFrameCounter());
    const uint64_t before = scheduler->GetCompletedFrames();
    EXPECT_TRUE(scheduler->StartMainGraph(&engine));
    scheduler->WaitMainGraph();
    EXPECT_EQ(scheduler->GetCompletedFrames() - before, frames);
    return trace.Sorted();
  }

  TraceLog trace;
  Script script;
  FrameScheduler* scheduler = nullptr;
  int engine = 0;
  StubManager managers[7];
  StubWorldSource source;
  std::vector<std::unique_ptr<StubWorld>> owned;
  std::vector<StubWorld*> worlds;
};

// Records of one graph and frame (frame numbers relative to the run's start).
std::vector<Record> Of(const std::vector<Record>& all, uint8_t graph, uint32_t frame, uint32_t base) {
  std::vector<Record> out;
  for (const Record& r : all)
    if (r.graph == graph && r.frame - base == frame) out.push_back(r);
  return out;
}

uint64_t Seq(const std::vector<Record>& records, Kind kind, uint32_t index, uint32_t world = 0, uint32_t phase = 0xFF) {
  for (const Record& r : records) {
    if (r.kind == kind && r.index == index && (world == 0 || r.world == world) && (phase == 0xFF || r.phase == phase))
      return r.sequence;
  }
  return 0;
}

std::set<uint32_t> Started(const std::vector<Record>& records) {
  std::set<uint32_t> out;
  for (const Record& r : records)
    if (r.kind == Kind::TaskStart) out.insert(r.index);
  return out;
}

// a ends before b starts.
void ExpectBefore(const std::vector<Record>& frame, uint32_t a, uint32_t b) {
  const uint64_t end = Seq(frame, Kind::TaskEnd, a), start = Seq(frame, Kind::TaskStart, b);
  ASSERT_NE(end, 0u) << "task " << a << " has no end";
  ASSERT_NE(start, 0u) << "task " << b << " has no start";
  EXPECT_LT(end, start) << "task " << a << " must end before task " << b << " starts";
}

TEST_P(ThreadedFrameSchedulerTest, NormalPausedAndWorldChangeFramesFollowTheWiring) {
  script.paused = {2, 5};
  script.changing = {3};
  const uint32_t base = Tessal::Scheduler::GetFrameCounter();
  const std::vector<Record> all = Run(5);

  const std::set<uint32_t> normal = {25, 24, 3, 22, 2, 20, 19, 1, 12, 18, 0, 11, 4, 10, 9, 8, 7, 6, 16, 15, 14, 13, 21, 23};
  const std::set<uint32_t> paused = {25, 24, 3, 22, 2, 20, 19, 1, 21, 23};
  const std::set<uint32_t> changing = {25, 24, 3, 22, 2, 5, 23};
  const std::set<uint32_t>* expected[] = {nullptr, &normal, &paused, &changing, &normal, &paused};
  for (uint32_t f = 1; f <= 5; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const std::vector<Record> frame = Of(all, FrameTrace::kMainGraph, f, base);
    EXPECT_EQ(Started(frame), *expected[f]);
    // Exactly one start and one end per task, the end after the start.
    for (uint32_t task : *expected[f]) {
      int starts = 0, ends = 0;
      for (const Record& r : frame) {
        if (r.index != task) continue;
        starts += r.kind == Kind::TaskStart;
        ends += r.kind == Kind::TaskEnd;
      }
      EXPECT_EQ(starts, 1) << task;
      EXPECT_EQ(ends, 1) << task;
      EXPECT_LT(Seq(frame, Kind::TaskStart, task), Seq(frame, Kind::TaskEnd, task));
    }
    // The order every frame shares: engine step, empty step, then presentation launch and the
    // commands before the platform system; the end-of-frame hook after both external waits.
    ExpectBefore(frame, 25, 24);
    ExpectBefore(frame, 24, 3);
    ExpectBefore(frame, 24, 22);
    ExpectBefore(frame, 3, 2);
    ExpectBefore(frame, 22, 2);
    const uint64_t b0 = Seq(frame, Kind::BarrierSignal, 0), b2 = Seq(frame, Kind::BarrierSignal, 2);
    ASSERT_NE(b0, 0u);
    ASSERT_NE(b2, 0u);
    EXPECT_LT(std::max(b0, b2), Seq(frame, Kind::TaskStart, 23));
    // Presentation: frame timing, refresh, empty step, all inside the main run.
    const std::vector<Record> presentation = Of(all, FrameTrace::kPresentationGraph, f, base);
    EXPECT_LT(Seq(presentation, Kind::TaskEnd, 2), Seq(presentation, Kind::TaskStart, 1));
    EXPECT_LT(Seq(presentation, Kind::TaskEnd, 1), Seq(presentation, Kind::TaskStart, 0));
    EXPECT_LT(Seq(frame, Kind::TaskStart, 3), Seq(presentation, Kind::TaskStart, 2));
    EXPECT_LT(Seq(presentation, Kind::TaskEnd, 0), b2);
    if (expected[f] == &changing) {
      ExpectBefore(frame, 2, 5);
      EXPECT_LT(Seq(frame, Kind::TaskEnd, 5), Seq(frame, Kind::TaskStart, 23));
      EXPECT_NE(Seq(frame, Kind::BarrierSignal, 3), 0u);
    }
    if (expected[f] == &paused) {
      ExpectBefore(frame, 2, 20);
      ExpectBefore(frame, 20, 19);
      ExpectBefore(frame, 20, 1);
      ExpectBefore(frame, 19, 21);
      ExpectBefore(frame, 1, 21);
      ExpectBefore(frame, 21, 23);
    }
    if (expected[f] == &normal) {
      const std::vector<std::pair<uint32_t, uint32_t>> order = {
          {2, 20},  {20, 19}, {20, 1},  {19, 12}, {1, 12},  {19, 18}, {12, 0},  {18, 0},  {0, 11},
          {11, 4},  {4, 10},  {10, 9},  {9, 8},   {8, 7},   {7, 6},   {6, 15},  {15, 14},
          {15, 13}, {14, 21}, {13, 21}, {21, 23}};
      for (auto [a, b] : order) ExpectBefore(frame, a, b);
      // Each world phase's barrier is signalled after its phase task started and before the next;
      // the lane-0 step waits for barrier 6 only (the phase task may still be returning).
      EXPECT_LT(Seq(frame, Kind::TaskStart, 4), Seq(frame, Kind::BarrierSignal, 5));
      EXPECT_LT(Seq(frame, Kind::BarrierSignal, 5), Seq(frame, Kind::TaskStart, 10));
      EXPECT_LT(Seq(frame, Kind::BarrierSignal, 4), Seq(frame, Kind::TaskStart, 6));
      EXPECT_LT(Seq(frame, Kind::BarrierSignal, 6), Seq(frame, Kind::TaskStart, 16));
    }
  }
  // Lane-bound managers ran exactly in the frames whose regions hold their tasks.
  EXPECT_EQ(managers[3].runs[2].load(), 5u);   // platform system: every frame
  EXPECT_EQ(managers[6].runs[19].load(), 4u);  // menus: all but the world-change frame
  EXPECT_EQ(managers[2].runs[1].load(), 4u);   // missions
  EXPECT_EQ(managers[5].runs[14].load(), 2u);  // cameras: unpaused frames only
  EXPECT_EQ(managers[0].runs[16].load(), 0u);  // the lane-0 step is empty
  EXPECT_EQ(script.engineSteps.load(), 5u);
  EXPECT_EQ(script.presented.load(), 5u);
  EXPECT_EQ(script.overlaps.load(), 0u) << "the pause predicate ran while the commands did";

  // No two frames overlap: every record of frame f comes after frame f-1 completed.
  uint64_t lastComplete = 0;
  for (uint32_t f = 1; f <= 5; ++f) {
    const std::vector<Record> frame = Of(all, FrameTrace::kMainGraph, f, base);
    for (const Record& r : frame) {
      if (r.kind == Kind::TaskStart) {
        EXPECT_GT(r.sequence, lastComplete) << "frame " << f;
      }
    }
    lastComplete = Seq(frame, Kind::GraphComplete, 0);
    ASSERT_NE(lastComplete, 0u);
  }
  // The stop bit is the last frame's, after its end-of-frame hook; nothing starts after it.
  const uint64_t stop = Seq(all, Kind::StopBit, 1);
  ASSERT_NE(stop, 0u);
  for (const Record& r : all) {
    if (r.kind == Kind::TaskStart) {
      EXPECT_LT(r.sequence, stop);
    }
  }
}

TEST_P(ThreadedFrameSchedulerTest, WorldPhasesChainOverZeroOneAndTwoWorlds) {
  for (uint32_t count = 0; count <= 2; ++count) {
    SCOPED_TRACE(std::to_string(count) + " worlds");
    if (count > 0) AddWorld(count);
    const uint32_t base = Tessal::Scheduler::GetFrameCounter();
    const std::vector<Record> all = Run(2);
    for (uint32_t f = 1; f <= 2; ++f) {
      std::vector<Record> frame;
      for (const Record& r : all)
        if (r.frame - base == f) frame.push_back(r);
      const std::vector<Record> mainFrame = Of(all, FrameTrace::kMainGraph, f, base);
      const uint64_t list = Seq(mainFrame, Kind::WorldList, static_cast<uint16_t>(count));
      ASSERT_NE(list, 0u);
      EXPECT_EQ(trace.WorldList(list).size(), count);
      // Phase p's world graphs run in list order, each after the previous completed, and the
      // phase's main barrier is signalled after the last.
      const uint32_t phaseTask[4] = {0, 4, 7, 6};
      const uint32_t phaseBarrier[4] = {3, 5, 4, 6};
      const uint32_t firstWorldTask[4] = {0, 4, 34, 26};
      for (uint32_t phase = 1; phase <= 3; ++phase) {
        uint64_t previous = Seq(mainFrame, Kind::TaskStart, phaseTask[phase]);
        for (uint32_t w = 1; w <= count; ++w) {
          std::vector<Record> world;
          for (const Record& r : frame)
            if (r.graph == FrameTrace::kWorldGraph && r.world == w && r.phase == phase) world.push_back(r);
          const uint64_t start = Seq(world, Kind::TaskStart, firstWorldTask[phase]);
          const uint64_t complete = Seq(world, Kind::GraphComplete, 0);
          ASSERT_NE(start, 0u) << "phase " << phase << " world " << w;
          EXPECT_LT(previous, start);
          previous = complete;
          // Only the phase's region is entered.
          for (const Record& r : world) {
            if (r.kind == Kind::RegionEntered) {
              EXPECT_EQ(r.index, 3 - phase);
            }
          }
        }
        const uint64_t barrier = Seq(mainFrame, Kind::BarrierSignal, phaseBarrier[phase]);
        EXPECT_LT(previous, barrier);
      }
    }
    for (StubWorld* world : worlds) {
      // Two frames, phases 1 to 3 each: one run of a pass per phase and frame.
      EXPECT_EQ(world->taskRuns[4].load(), 2u);
      EXPECT_EQ(world->taskRuns[0].load(), 2u);
      EXPECT_EQ(world->taskRuns[3].load(), 2u);
      EXPECT_EQ(world->componentUpdates.load(), 2u);
      EXPECT_EQ(world->deferredRuns.load(), 2u);
      // After phase 3 the world graph's barriers are back at their initial counts.
      WorldTaskGraph* graph = world->GetTaskGraph();
      EXPECT_EQ(graph->GetCounter(0)->GetValue(), 1);
      for (uint32_t b = 1; b < WorldTaskGraph::kBarriers; ++b)
        EXPECT_EQ(graph->GetCounter(b)->GetValue(), graph->GetCounter(b)->GetInitialValue() < 0
                                                        ? static_cast<int32_t>(graph->GetCounter(b)->GetWaitingLinkCount())
                                                        : 1);
      world->taskRuns[4] = 0;
      world->taskRuns[0] = 0;
      world->taskRuns[3] = 0;
      world->componentUpdates = 0;
      world->deferredRuns = 0;
    }
  }
}

TEST_P(ThreadedFrameSchedulerTest, PhaseTwoWaitsForTheLastPieceOfComponentWork) {
  StubWorld* world = AddWorld(1);
  std::atomic<bool> finished{false};
  std::atomic<uint32_t> early{0};
  std::thread worker;
  world->onComponents = [&](WorldTaskGraph& graph) {
    graph.AddWorkPiece();
    graph.AddWorkPiece();
    graph.FinishWorkPiece();  // one piece done at once, the other only once phase 2 waits
    worker = std::thread([&, g = &graph] {
      while (scheduler->GetWorldPhase() != 2 || !g->IsRunning()) std::this_thread::yield();
      finished.store(true);
      g->FinishWorkPiece();
    });
  };
  world->onTask = [&](uint32_t task, void*) {
    if (task == 0 && !finished.load()) early.fetch_add(1);  // the AI pass, after barrier 0
  };
  Run(1);
  worker.join();
  EXPECT_EQ(world->taskRuns[0].load(), 1u);
  EXPECT_EQ(early.load(), 0u);
}

TEST_P(ThreadedFrameSchedulerTest, AWorldDecidedOncePerFrameIsNeverWaitedForInAnotherPhase) {
  // Pending entries that change from question to question, and a world retired mid-frame: the
  // frame still ends, and a world runs in all of a frame's phases or in none.
  StubWorld* flipping = AddWorld(1);
  flipping->flipPending = true;
  StubWorld* retired = AddWorld(2);
  retired->onTask = [&](uint32_t task, void*) {
    if (task == 4) retired->live.store(false);  // gone after phase 1
  };
  Run(4);
  const uint32_t phases = flipping->taskRuns[4].load();
  EXPECT_EQ(flipping->taskRuns[0].load(), phases);  // phase 2
  EXPECT_EQ(flipping->taskRuns[3].load(), phases);  // phase 3
  EXPECT_EQ(phases, 2u);
  EXPECT_EQ(retired->taskRuns[4].load(), 1u);
  EXPECT_EQ(retired->taskRuns[0].load(), 0u);
}

TEST_P(ThreadedFrameSchedulerTest, LaneRequestsDuringAWorldRunWaitForTheNextWorld) {
  StubWorld* first = AddWorld(1);
  StubWorld* second = AddWorld(2);
  int component = 0;
  std::atomic<int> boundDuringRun{-1};
  std::atomic<int> boundBeforeNext{-1};
  first->onTask = [&](uint32_t task, void*) {
    if (task == 4 && scheduler->GetWorldPhase() == 1) {
      first->GetTaskGraph()->RequestLane(16, &component, true);  // step 16: lane 5
      boundDuringRun.store(first->GetTaskGraph()->IsBound(5, &component));
    }
  };
  second->onTask = [&](uint32_t task, void*) {
    if (task == 4) boundBeforeNext.store(first->GetTaskGraph()->IsBound(5, &component));
  };
  Run(1);
  EXPECT_EQ(boundDuringRun.load(), 0);
  EXPECT_EQ(boundBeforeNext.load(), 1);
  // The animation pass on lane 5 ran for the component in phase 3.
  EXPECT_EQ(first->taskRuns[22].load(), 1u);
  EXPECT_TRUE(first->GetTaskGraph()->UnbindObjectFromLane(5, &component));
  EXPECT_EQ(WorldTaskGraph::LaneForStep(2), WorldTaskGraph::kNoLane);
  first->GetTaskGraph()->RequestLane(2, &component, true);  // a step without a lane: nothing
  EXPECT_EQ(first->GetTaskGraph()->GetDeferredRequestCount(), 0u);
}

TEST_P(ThreadedFrameSchedulerTest, StartingAgainNeitherRewiresNorOverlaps) {
  Run(2);
  const uint32_t links = scheduler->GetMainGraph()->GetOwnedLinkCount();
  Run(3);
  EXPECT_EQ(scheduler->GetMainGraph()->GetOwnedLinkCount(), links);
  EXPECT_EQ(script.engineSteps.load(), 5u);
  EXPECT_EQ(script.presented.load(), 5u);
  EXPECT_FALSE(scheduler->IsRunning());
}

// A world-change frame runs only phase 0 and a paused frame none; the world graphs' barriers stay
// consistent across them (no later frame hangs).
TEST_P(ThreadedFrameSchedulerTest, WorldChangeAndPausedFramesRunOnlyTheirPhases) {
  StubWorld* first = AddWorld(1);
  StubWorld* second = AddWorld(2);
  script.changing = {2};
  script.paused = {3};
  Run(5);
  for (StubWorld* world : {first, second}) {
    EXPECT_EQ(world->taskRuns[42].load(), 1u);  // phase 0: view parameters
    EXPECT_EQ(world->taskRuns[35].load(), 3u);  // phase 1: frames 1, 4 and 5
    EXPECT_EQ(world->taskRuns[0].load(), 3u);   // phase 2
    EXPECT_EQ(world->taskRuns[3].load(), 3u);   // phase 3
    EXPECT_EQ(world->componentUpdates.load(), 3u);
    EXPECT_EQ(world->deferredRuns.load(), 5u);  // every frame
  }
}

// Masks naming units that have no worker would leave their tasks' jobs in a queue nobody serves:
// those tasks fall back to the graph's mask and the frames still run.
TEST_P(ThreadedFrameSchedulerTest, TasksWhoseMaskNamesNoWorkerStillRun) {
  FrameMasks masks;
  masks.a = 1u << 20;
  masks.b = 1u << 21;
  masks.c = 1u << 22;
  masks.e = 1u << 23;
  scheduler->SetMasks(masks);
  std::atomic<uint32_t> waits{0};
  script.stopAfter = 3;
  script.frames.store(Tessal::Scheduler::GetFrameCounter());
  ASSERT_TRUE(scheduler->StartMainGraph(&engine));
  scheduler->WaitMainGraph([](void* n) { static_cast<std::atomic<uint32_t>*>(n)->fetch_add(1); }, &waits, 1);
  EXPECT_EQ(script.engineSteps.load(), 3u);
  EXPECT_EQ(script.presented.load(), 3u);
  EXPECT_EQ(managers[5].runs[14].load(), 3u);  // cameras: mask B
  for (uint32_t t : {3u, 12u, 22u, 25u}) {
    const Tessal::JobQueue* queue = scheduler->GetMainGraph()->GetFrameTask(t)->GetQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_NE(queue->mask & ((1u << GetParam()) - 1), 0u) << "task " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Threaded, ThreadedFrameSchedulerTest, ::testing::Values(1u, 2u, 4u));

// Every allocation of the scheduler's and a world graph's construction refused in turn: the
// construction reports the failure (the engine's start-up then fails) and nothing leaks; the first
// construction that gets all its memory succeeds.
TEST(FrameSchedulerStartupTest, AFailedAllocationFailsConstructionCleanly) {
  auto facts = Machine(2);
  ASSERT_NE(Tessal::Init(Tessal::Parameters(), *facts), nullptr);
  bool built = false;
  int refusals = 0;
  for (int grant = 0; grant < 2000 && !built; ++grant, ++refusals) {
    MemoryProbe probe;
    probe.refuseAfter = grant;
    built = FrameScheduler::Create();
    if (!built) FrameScheduler::Destroy();
  }
  ASSERT_TRUE(built);
  EXPECT_GT(refusals, 30);
  StubWorld world(1);
  for (int grant = 0; grant < 2000; ++grant) {
    MemoryProbe probe;
    probe.refuseAfter = grant;
    WorldTaskGraph* graph = WorldTaskGraph::Create(FrameScheduler::GetInstance(), &world);
    EXPECT_EQ(world.GetTaskGraph(), graph);
    if (graph) break;
  }
  ASSERT_NE(world.GetTaskGraph(), nullptr);
  WorldTaskGraph::Destroy(&world);
  FrameScheduler::Destroy();
  Tessal::Shutdown();
  EXPECT_EQ(LaneIds::GetLiveCount(), 0u);
}

TEST(FrameTraceTest, RecordsBecomeJsonLines) {
  const uint32_t worlds[] = {3, 7};
  Record record;
  record.sequence = 12;
  record.kind = Kind::WorldList;
  record.graph = FrameTrace::kMainGraph;
  record.index = 2;
  record.frame = 4;
  record.worlds = worlds;
  EXPECT_EQ(FrameTrace::ToJsonLine(record),
            "{\"seq\":12,\"kind\":\"worlds\",\"graph\":\"main\",\"index\":2,\"lane\":0,\"frame\":4,\"world\":0,"
            "\"phase\":0,\"worlds\":[3,7]}");
  record.kind = Kind::TaskStart;
  record.graph = FrameTrace::kWorldGraph;
  record.index = 30;
  record.lane = 8;
  record.world = 3;
  record.phase = 2;
  EXPECT_EQ(FrameTrace::ToJsonLine(record),
            "{\"seq\":12,\"kind\":\"start\",\"graph\":\"world\",\"index\":30,\"lane\":8,\"frame\":4,\"world\":3,"
            "\"phase\":2}");
}

}  // namespace FrameSchedulerTestFile
