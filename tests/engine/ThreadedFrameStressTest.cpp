// The frame scheduler's real graphs (main, presentation, world chain) run for thousands of frames on
// 1, 2, 4 and 8 workers. A lost wake-up shows as a frame that never ends with every worker asleep:
// the watchdog fails the test (with the scheduler's state) instead of letting it hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/FrameWorld.h"
#include "engine/core/frame/MainFrameGraph.h"
#include "engine/core/frame/WorldTaskGraph.h"
#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/TaskGraph.h"
#include "runtime/tessal/Topology.h"
#include "runtime/tessal/Worker.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ThreadedFrameStressTestFile {

// A frame that has not ended after this long is stuck.
constexpr auto kStuckAfter = std::chrono::seconds(5);

struct CountingManager final : MainLaneClient {
  void RunMainTask(uint32_t task) override { runs[task].fetch_add(1, std::memory_order_relaxed); }
  std::atomic<uint64_t> runs[26] = {};
};

// Records spend a little time so that ranged links split over workers; how long depends on the
// object, so chunks differ in cost and stealing happens.
void Work(const void* object) {
  const uint32_t spins = (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object) >> 2) % 7) * 40;
  volatile uint32_t sink = 0;
  for (uint32_t i = 0; i < spins; ++i) sink = sink + i;
}

class StressWorld final : public FrameWorld {
 public:
  StressWorld(uint32_t id, uint32_t objectsPerLane) : m_id(id), objects(16 * objectsPerLane) {
    for (int& object : objects) list.push_back(&object);
  }
  WorldTaskGraph* GetTaskGraph() const override { return m_graph; }
  void SetTaskGraph(WorldTaskGraph* graph) override { m_graph = graph; }
  bool IsLive() const override { return true; }
  bool HasPendingEntries() const override { return false; }
  void MakeCurrent() override {}
  bool HasDeferredWork() const override { return true; }
  void RunDeferredWork() override { deferred.fetch_add(1, std::memory_order_relaxed); }
  void UpdateWorldComponents(WorldTaskGraph& graph) override {
    // Component work finished by other threads' jobs releases barrier 0 of phase 2.
    graph.AddWorkPiece();
    graph.FinishWorkPiece();
  }
  void RunWorldTask(uint32_t task, void* object) override {
    taskRuns[task].fetch_add(1, std::memory_order_relaxed);
    Work(object);
  }
  uint32_t GetStepList(uint32_t, void* const** out) override {
    *out = list.data();
    return static_cast<uint32_t>(list.size());
  }
  uint32_t GetTraceId() const override { return m_id; }

  uint32_t m_id;
  WorldTaskGraph* m_graph = nullptr;
  std::vector<int> objects;
  std::vector<void*> list;
  std::atomic<uint64_t> deferred{0};
  std::atomic<uint64_t> taskRuns[43] = {};
};

class StressSource final : public FrameWorldSource {
 public:
  uint32_t ListWorlds(const WorldSnapshot&, FrameWorld** out, uint32_t capacity) override {
    for (uint32_t i = 0; i < worlds.size() && i < capacity; ++i) out[i] = worlds[i];
    return static_cast<uint32_t>(worlds.size());
  }
  void ClearCurrentWorld() override {}
  std::vector<FrameWorld*> worlds;
};

struct Shape {
  uint32_t workers;
  uint32_t worlds;
  uint32_t frames;
  // Workers sleep after their first empty poll: every look before a sleep races the producers.
  bool eagerSleep = false;
};

std::atomic<uint64_t> g_stopAt{0};

class ThreadedFrameStressTest : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    const Shape shape = GetParam();
    Tessal::TopologyFacts facts{};
    facts.onlineCount = shape.workers;
    facts.count = shape.workers;
    for (uint32_t i = 0; i < shape.workers; ++i) facts.processors[i] = Tessal::ProcessorFact{i, i};
    Tessal::Parameters parameters;
    if (shape.eagerSleep) {
      parameters[Tessal::Parameters::kLeadIdlePolls] = 0;
      parameters[Tessal::Parameters::kIdlePolls] = 0;
    }
    ASSERT_NE(Tessal::Init(parameters, facts), nullptr);
    ASSERT_TRUE(FrameScheduler::Create());
    scheduler = FrameScheduler::GetInstance();
    FrameEngineHooks hooks;
    hooks.endOfFrame = [](void*) {
      FrameScheduler* s = FrameScheduler::GetInstance();
      // Completed frames do not yet count the one ending now.
      if (s->GetCompletedFrames() + 1 >= g_stopAt.load(std::memory_order_acquire)) s->RequestStop();
    };
    scheduler->SetEngineHooks(hooks);
    for (uint32_t lane = 0; lane < 7; ++lane) ASSERT_TRUE(scheduler->GetMainGraph()->BindClient(lane, &managers[lane]));
    for (uint32_t w = 0; w < shape.worlds; ++w) {
      // 1, 5, 9, ... objects per lane: ranges from a single record to ones worth splitting.
      worlds.push_back(std::make_unique<StressWorld>(w + 1, 1 + 4 * w));
      StressWorld* world = worlds.back().get();
      ASSERT_NE(WorldTaskGraph::Create(scheduler, world), nullptr);
      WorldTaskGraph* graph = world->GetTaskGraph();
      for (uint32_t i = 0; i < world->objects.size(); ++i) {
        const uint32_t lane = i % WorldTaskGraph::kLanes;
        if (lane == WorldTaskGraph::kWorldLane) continue;
        ASSERT_TRUE(graph->BindObjectToLane(lane, &world->objects[i]));
      }
      source.worlds.push_back(world);
    }
    scheduler->SetWorldSource(&source);
  }

  void TearDown() override {
    for (auto& world : worlds) {
      WorldTaskGraph* graph = world->GetTaskGraph();
      if (!graph) continue;
      for (uint32_t i = 0; i < world->objects.size(); ++i) {
        const uint32_t lane = i % WorldTaskGraph::kLanes;
        if (lane != WorldTaskGraph::kWorldLane) graph->UnbindObjectFromLane(lane, &world->objects[i]);
      }
      WorldTaskGraph::Destroy(world.get());
    }
    if (scheduler) {
      for (uint32_t lane = 0; lane < 7; ++lane) scheduler->GetMainGraph()->UnbindClient(lane, &managers[lane]);
    }
    FrameScheduler::Destroy();
    Tessal::Shutdown();
  }

  // Runs frames until `frames` more have completed. A stretch of kStuckAfter without a completed
  // frame ends the process with the scheduler's state: a stuck scheduler cannot be shut down.
  void RunFrames(uint32_t frames) {
    struct Watch {
      FrameScheduler* scheduler;
      uint64_t seen;
      std::chrono::steady_clock::time_point since;
    } watch{scheduler, scheduler->GetCompletedFrames(), std::chrono::steady_clock::now()};
    g_stopAt.store(watch.seen + frames, std::memory_order_release);
    ASSERT_TRUE(scheduler->StartMainGraph(&engine));
    scheduler->WaitMainGraph(
        [](void* context) {
          auto* w = static_cast<Watch*>(context);
          const uint64_t done = w->scheduler->GetCompletedFrames();
          const auto now = std::chrono::steady_clock::now();
          if (done != w->seen) {
            w->seen = done;
            w->since = now;
            return;
          }
          if (now - w->since < kStuckAfter) return;
          DumpAndFail(done);
        },
        &watch, 50);
    ASSERT_EQ(scheduler->GetCompletedFrames(), g_stopAt.load());
  }

  [[noreturn]] static void DumpAndFail(uint64_t done) {
    std::fprintf(stderr, "frame %llu did not complete within %lld s; active graphs %d, pending jobs %d\n",
                 static_cast<unsigned long long>(done + 1),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStuckAfter).count()),
                 static_cast<int>(Tessal::g_ActiveGraphs.load()), static_cast<int>(Tessal::g_PendingJobs.load()));
    for (uint32_t unit = 0; unit < 32; ++unit) {
      if (Tessal::Worker* worker = Tessal::Scheduler::GetWorker(unit))
        std::fprintf(stderr, "  worker %u: %s, %u sleeps\n", unit, worker->IsSleeping() ? "asleep" : "awake",
                     worker->GetSleepCount());
    }
    Tessal::TaskGraph* running[64];
    const uint32_t count = Tessal::TaskGraph::GetRunningGraphs(running, 64);
    std::fprintf(stderr, "  %u graphs running\n", count);
    std::fflush(stderr);
    ADD_FAILURE() << "the frame graph stalled";
    std::abort();  // the workers cannot be stopped while a graph is stuck
  }

  FrameScheduler* scheduler = nullptr;
  int engine = 0;
  CountingManager managers[7];
  StressSource source;
  std::vector<std::unique_ptr<StressWorld>> worlds;
};

// Every main task and every world record runs exactly once per frame: a calibration frame gives
// the per-frame counts, the long run must be an exact multiple of them.
TEST_P(ThreadedFrameStressTest, EveryRecordRunsOncePerFrameAndNoFrameStalls) {
  const Shape shape = GetParam();
  RunFrames(1);
  std::vector<uint64_t> perFrame;
  for (const CountingManager& m : managers)
    for (const auto& runs : m.runs) perFrame.push_back(runs.load());
  for (const auto& world : worlds) {
    for (const auto& runs : world->taskRuns) perFrame.push_back(runs.load());
    perFrame.push_back(world->deferred.load());
  }
  for (uint32_t round = 0; round < 4; ++round) RunFrames(shape.frames / 4);
  const uint64_t frames = 1 + 4 * (shape.frames / 4);
  std::vector<uint64_t> total;
  for (const CountingManager& m : managers)
    for (const auto& runs : m.runs) total.push_back(runs.load());
  for (const auto& world : worlds) {
    for (const auto& runs : world->taskRuns) total.push_back(runs.load());
    total.push_back(world->deferred.load());
  }
  ASSERT_EQ(total.size(), perFrame.size());
  uint64_t ran = 0;
  for (size_t i = 0; i < total.size(); ++i) {
    EXPECT_EQ(total[i], perFrame[i] * frames) << "counter " << i;
    ran += perFrame[i];
  }
  EXPECT_GT(ran, 0u);
}

// Thousands of frames without worlds (the main and presentation graphs), fewer with a world chain
// of three worlds of different sizes; each with workers that poll a while before they sleep and
// with workers that sleep at once.
INSTANTIATE_TEST_SUITE_P(
    Threaded, ThreadedFrameStressTest,
    ::testing::Values(Shape{1, 0, 3000}, Shape{2, 0, 3000}, Shape{4, 0, 3000}, Shape{8, 0, 3000},
                      Shape{1, 3, 600}, Shape{2, 3, 600}, Shape{4, 3, 600}, Shape{8, 3, 600},
                      Shape{1, 0, 3000, true}, Shape{2, 0, 3000, true}, Shape{4, 0, 3000, true},
                      Shape{8, 0, 3000, true}, Shape{1, 3, 600, true}, Shape{2, 3, 600, true},
                      Shape{4, 3, 600, true}, Shape{8, 3, 600, true}),
    [](const ::testing::TestParamInfo<Shape>& info) {
      return "Workers" + std::to_string(info.param.workers) + "Worlds" + std::to_string(info.param.worlds) +
             (info.param.eagerSleep ? "EagerSleep" : "");
    });

}  // namespace ThreadedFrameStressTestFile
