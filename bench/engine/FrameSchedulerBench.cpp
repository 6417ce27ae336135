// Frames per second of the frame scheduler: empty frames (every main task runs once, with nothing
// to do) and frames whose world phases run 1, 4 and 16 worlds (one object on every world lane),
// against the same dependency structure as a oneTBB flow graph run once per frame.
//
// The flow-graph peer encodes each graph as its groups in lane-8 (main) and wiring (world) order:
// the nodes of a group run in parallel, every node of a group waits for every node of the group
// before it; the worlds of a phase run one after another and the phases one after another, as the
// world-phase chain runs them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/FrameWorld.h"
#include "engine/core/frame/MainFrameGraph.h"
#include "engine/core/frame/WorldTaskGraph.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/Topology.h"

#if GLS_HAVE_TBB
#include <tbb/flow_graph.h>
#include <tbb/global_control.h>
#endif

namespace {

constexpr uint32_t kFramesPerIteration = 200;

struct Manager final : MainLaneClient {
  void RunMainTask(uint32_t) override { benchmark::ClobberMemory(); }
};

class BenchWorld final : public FrameWorld {
 public:
  explicit BenchWorld(uint32_t id) : m_id(id) {
    for (int& object : objects) list.push_back(&object);
  }
  WorldTaskGraph* GetTaskGraph() const override { return m_graph; }
  void SetTaskGraph(WorldTaskGraph* graph) override { m_graph = graph; }
  bool IsLive() const override { return true; }
  bool HasPendingEntries() const override { return false; }
  void MakeCurrent() override {}
  bool HasDeferredWork() const override { return false; }
  void RunDeferredWork() override {}
  void UpdateWorldComponents(WorldTaskGraph&) override {}
  void RunWorldTask(uint32_t, void*) override { benchmark::ClobberMemory(); }
  uint32_t GetStepList(uint32_t, void* const** out) override {
    *out = list.data();
    return static_cast<uint32_t>(list.size());
  }
  uint32_t GetTraceId() const override { return m_id; }

  int objects[16] = {};  // one per lane; 13 (the world) and 15 (the schedule) bound by their owners
  std::vector<void*> list;

 private:
  uint32_t m_id;
  WorldTaskGraph* m_graph = nullptr;
};

class BenchSource final : public FrameWorldSource {
 public:
  uint32_t ListWorlds(const WorldSnapshot&, FrameWorld** out, uint32_t capacity) override {
    for (uint32_t i = 0; i < worlds.size() && i < capacity; ++i) out[i] = worlds[i];
    return static_cast<uint32_t>(worlds.size());
  }
  void ClearCurrentWorld() override {}
  std::vector<FrameWorld*> worlds;
};

std::atomic<uint32_t> g_framesLeft{0};

// Starts the job scheduler with the workers, the frame scheduler with stub managers and the worlds.
class FrameRig {
 public:
  FrameRig(uint32_t workers, uint32_t worldCount) {
    EnsureBenchRuntime();
    Tessal::TopologyFacts facts{};
    facts.onlineCount = workers;
    facts.count = workers;
    for (uint32_t i = 0; i < workers; ++i) facts.processors[i] = Tessal::ProcessorFact{i, i};
    Tessal::Init(Tessal::Parameters(), facts);
    FrameScheduler::Create();
    scheduler = FrameScheduler::GetInstance();
    FrameEngineHooks hooks;
    hooks.endOfFrame = [](void*) {
      if (g_framesLeft.fetch_sub(1) == 1) FrameScheduler::GetInstance()->RequestStop();
    };
    scheduler->SetEngineHooks(hooks);
    for (uint32_t lane = 0; lane < 7; ++lane) scheduler->GetMainGraph()->BindClient(lane, &managers[lane]);
    for (uint32_t w = 0; w < worldCount; ++w) {
      worlds.push_back(std::make_unique<BenchWorld>(w + 1));
      BenchWorld* world = worlds.back().get();
      WorldTaskGraph* graph = WorldTaskGraph::Create(scheduler, world);
      for (uint32_t lane = 0; lane < WorldTaskGraph::kLanes; ++lane) {
        if (lane != WorldTaskGraph::kWorldLane) graph->BindObjectToLane(lane, &world->objects[lane]);
      }
      source.worlds.push_back(world);
    }
    scheduler->SetWorldSource(&source);
  }
  ~FrameRig() {
    for (auto& world : worlds) {
      WorldTaskGraph* graph = world->GetTaskGraph();
      for (uint32_t lane = 0; lane < WorldTaskGraph::kLanes; ++lane) {
        if (lane != WorldTaskGraph::kWorldLane) graph->UnbindObjectFromLane(lane, &world->objects[lane]);
      }
      WorldTaskGraph::Destroy(world.get());
    }
    for (uint32_t lane = 0; lane < 7; ++lane) scheduler->GetMainGraph()->UnbindClient(lane, &managers[lane]);
    FrameScheduler::Destroy();
    Tessal::Shutdown();
  }
  void RunFrames(uint32_t frames) {
    g_framesLeft.store(frames);
    scheduler->StartMainGraph(&engine);
    scheduler->WaitMainGraph();
  }

  FrameScheduler* scheduler = nullptr;
  int engine = 0;
  Manager managers[7];
  BenchSource source;
  std::vector<std::unique_ptr<BenchWorld>> worlds;
};

// The same shapes for both sides: range(0) workers, range(1) worlds.
void FrameShapes(benchmark::internal::Benchmark* b) {
  for (auto [workers, worlds] : {std::pair{1, 0}, {4, 0}, {1, 1}, {1, 4}, {1, 16}, {4, 1}, {4, 4}, {4, 16}})
    b->Args({workers, worlds});
}

// The process's processor time over the timed loop, per 200 frames: what the frames cost the
// machine, all threads counted, and less sensitive than the wall time to other load on a busy host.
void CountFrames(benchmark::State& state, std::clock_t cpuStart) {
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFramesPerIteration));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFramesPerIteration), benchmark::Counter::kIsRate);
  state.counters["cpu_ms"] = cpuMs / static_cast<double>(state.iterations() ? state.iterations() : 1);
}

void BM_FrameScheduler(benchmark::State& state) {
  FrameRig rig(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) rig.RunFrames(kFramesPerIteration);
  CountFrames(state, cpuStart);
}
BENCHMARK(BM_FrameScheduler)->Apply(FrameShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

#if GLS_HAVE_TBB
using Msg = tbb::flow::continue_msg;
using Node = tbb::flow::continue_node<Msg>;
using Groups = std::vector<std::vector<int>>;

// The normal frame's main groups (lane 8 with the lanes joined in; the presentation graph's three
// steps after task 3) and each world phase's groups, from the wiring.
const Groups kMainGroups = {{25}, {24}, {3, 22}, {2}, {20}, {19, 1}, {12, 18}, {0}, {11}, {4},
                            {10}, {9}, {8}, {7}, {6}, {16, 15}, {14, 13}, {21}, {23}};
const Groups kPresentation = {{2}, {1}, {0}};
const Groups kWorldPhase[4] = {
    {{42, 41, 39}},
    {{4, 37, 35}},
    {{34, 33, 32}, {0, 30}, {1, 28}},
    {{26}, {25, 22, 24}, {23}, {21}, {15}, {40, 20}, {7, 2}, {6}, {18}, {17}, {16}, {3}, {13}, {12}, {11, 10, 9, 19, 38}},
};

class TbbFrame {
 public:
  explicit TbbFrame(uint32_t worlds) : m_root(m_graph) {
    std::vector<tbb::flow::sender<Msg>*> above = {&m_root};
    auto group = [&](const std::vector<int>& members) {
      std::vector<tbb::flow::sender<Msg>*> current;
      for (size_t i = 0; i < members.size(); ++i) {
        m_nodes.push_back(std::make_unique<Node>(m_graph, [](const Msg&) { benchmark::ClobberMemory(); }));
        for (auto* parent : above) tbb::flow::make_edge(*parent, *m_nodes.back());
        current.push_back(m_nodes.back().get());
      }
      above = current;
    };
    for (const auto& members : kMainGroups) {
      group(members);
      if (members.size() == 2 && members[0] == 3) {
        for (const auto& p : kPresentation) group(p);
      }
      // The world phases hang off their main tasks: 4 (phase 1), 7 (phase 2), 6 (phase 3).
      const int phase = members.size() == 1 ? (members[0] == 4 ? 1 : members[0] == 7 ? 2 : members[0] == 6 ? 3 : 0) : 0;
      for (uint32_t w = 0; phase != 0 && w < worlds; ++w) {
        for (const auto& g : kWorldPhase[phase]) group(g);
      }
    }
  }
  void Run() {
    m_root.try_put(Msg());
    m_graph.wait_for_all();
  }

 private:
  tbb::flow::graph m_graph;
  tbb::flow::broadcast_node<Msg> m_root;
  std::vector<std::unique_ptr<Node>> m_nodes;
};

void BM_TbbFrameGraph(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(state.range(0)));
  TbbFrame frame(static_cast<uint32_t>(state.range(1)));
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    for (uint32_t f = 0; f < kFramesPerIteration; ++f) frame.Run();
  }
  CountFrames(state, cpuStart);
}
BENCHMARK(BM_TbbFrameGraph)->Apply(FrameShapes)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
