#pragma once
// The frame scheduler: runs every frame as task graphs on the job scheduler. It owns the main frame
// graph, the presentation graph and the world deferred-work task, relaunches the main graph from
// its own completion until a stop is requested, and chains the worlds' graphs phase by phase. The
// thread that starts the loop only waits for the main graph's completion: no frame runs on it.
//
// Every frame takes one snapshot of the world set, after the engine commands have run: the world
// components task, the four world phases and the deferred-work task all walk that snapshot, and a
// world's eligibility (no pending entries) is decided once, so no phase waits for a world another
// phase skipped.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/tessal/Job.h"

namespace Tessal {
class TaskGraph;
}

class FrameGraph;
class FrameWorld;
class FrameWorldSource;
class MainFrameGraph;
class PresentationGraph;
class WorldTaskGraph;

// The engine's side of the main graph's lane-8 tasks and the presentation tasks, installed by the
// Engine (and by tests). Each is called with the object bound to lane 8; a null entry does nothing.
struct FrameEngineHooks {
  using Step = void (*)(void* engine);
  Step engineStep = nullptr;        // 25: frame pacing, counters, game clock, pads, world step
  Step executeCommands = nullptr;   // 22: the queued engine commands
  Step saveLoadRequests = nullptr;  // 22: the save-load queue's finished requests
  Step saveAndOnline = nullptr;     // 20
  Step contentAndEvents = nullptr;  // 11
  Step aiGlobals = nullptr;         // 8
  Step sound = nullptr;             // 13
  Step highLevelAI = nullptr;       // 15
  Step endOfFrame = nullptr;        // 23: the start-up code's hook (it may request the stop)
  Step graphicRefresh = nullptr;    // presentation 1
  Step frameTiming = nullptr;       // presentation 2
  // The region predicates' sources: frame paused (updates the pause manager first and mirrors the
  // answer into the paused-this-frame flag), world change in progress, and the copy of the
  // world-change flag into the paused flag that task 22 makes; clearing the paused flag (task 12).
  bool (*isFramePaused)(void* engine) = nullptr;
  bool (*isChangingWorld)(void* engine) = nullptr;
  Step copyWorldChangeToPaused = nullptr;
  Step clearFramePaused = nullptr;
};

// The engine's affinity masks A to E and the default graph mask (bit i: execution unit i).
struct FrameMasks {
  uint32_t a = 0xFFFFFFFFu;
  uint32_t b = 0xFFFFFFFFu;
  uint32_t c = 0xFFFFFFFFu;
  uint32_t d = 0xFFFFFFFFu;
  uint32_t e = 0xFFFFFFFFu;
  uint32_t graph = 0xFFFFFFFFu;
};

class FrameScheduler {
 public:
  // Allocates the scheduler and its members and publishes it. False when any of them could not
  // be had (the caller fails its start-up; Destroy cleans up what was built).
  static bool Create();
  static void Destroy();
  static FrameScheduler* GetInstance();

  // Once, on the first start: wires the graphs, sets the callbacks, binds the engine object to
  // lane 8 and to the presentation lane, narrows the masks. False when wiring or binding failed.
  bool Bind(void* engine);
  bool IsBound() const { return m_bound; }
  // Clears the stop request, binds when needed and launches the main graph.
  bool StartMainGraph(void* engine);
  // Waits without limit for the main graph's last run.
  void WaitMainGraph();
  // The stop bit: the frame that sees it finishes, then no further run starts.
  void RequestStop();
  bool IsStopRequested() const { return m_stop.load(std::memory_order_acquire); }
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  // Main-graph runs completed since Create.
  uint64_t GetCompletedFrames() const { return m_completedFrames.load(std::memory_order_acquire); }

  void SetEngineHooks(const FrameEngineHooks& hooks) { m_hooks = hooks; }
  const FrameEngineHooks& GetEngineHooks() const { return m_hooks; }
  void SetMasks(const FrameMasks& masks) { m_masks = masks; }
  void SetWorldSource(FrameWorldSource* source) { m_worldSource = source; }
  FrameWorldSource* GetWorldSource() const { return m_worldSource; }

  MainFrameGraph* GetMainGraph() const { return m_main; }
  PresentationGraph* GetPresentationGraph() const { return m_presentation; }
  WorldTaskGraph* GetCurrentWorldGraph() const { return m_currentWorldGraph; }
  uint32_t GetWorldPhase() const { return m_worldPhase.load(std::memory_order_acquire); }

  // ---- what the graph tasks run ----
  void LaunchPresentation();
  void LaunchWorldDeferredWork();
  void RunWorldPhase(uint32_t phase);
  void RunNextWorldGraph(WorldTaskGraph* previous);
  void UpdateWorldComponents();
  // Task 22: the flag copy and the commands under the pause lock, then the frame's world snapshot
  // and the deferred-work launch, then the save-load requests.
  void ExecuteEngineCommands(void* engine);
  // Region predicate of main region 0 and 1, under the same lock as the commands.
  bool IsFramePaused();
  bool IsChangingWorld();

  // The frame's snapshot (valid from task 22 to the end of the frame).
  uint32_t GetSnapshotCount() const { return static_cast<uint32_t>(m_snapshot.size()); }
  FrameWorld* GetSnapshotWorld(uint32_t i) const { return i < m_snapshot.size() ? m_snapshot[i].world : nullptr; }

  FrameScheduler(const FrameScheduler&) = delete;
  FrameScheduler& operator=(const FrameScheduler&) = delete;

 private:
  friend class WorldTaskGraph;

  struct SnapshotEntry {
    FrameWorld* world;
    bool eligible;  // live with an empty pending entries array when the snapshot was taken
  };

  class DeferredWorkTask final : public Tessal::Job {
   public:
    explicit DeferredWorkTask(FrameScheduler* scheduler);

   private:
    class Executor final : public Tessal::JobExecutor {
     public:
      explicit Executor(FrameScheduler* scheduler) : m_scheduler(scheduler) {}
      bool Execute(Tessal::Job* job, Tessal::Worker* worker) override;

     private:
      FrameScheduler* m_scheduler;
    };
    Executor m_executor;
    friend class FrameScheduler;
  };

 public:
  // Create builds the one instance; these are public only for the allocation helpers.
  FrameScheduler();
  ~FrameScheduler();

 private:
  void OnMainRunStart(void* graph);
  void OnMainRunComplete(Tessal::TaskGraph* graph);
  void OnPresentationComplete(Tessal::TaskGraph* graph);
  void OnWorldDeferredWorkComplete(Tessal::Job* job);
  void TakeWorldSnapshot();
  bool IsEligible(FrameWorld* world) const;
  void TraceGraph(uint8_t kind, uint8_t graph, uint32_t world, uint32_t phase);
  bool LaunchGraph(FrameGraph* graph, uint8_t traceGraph);

  bool m_bound = false;
  MainFrameGraph* m_main = nullptr;
  PresentationGraph* m_presentation = nullptr;
  DeferredWorkTask* m_deferredWork = nullptr;
  WorldTaskGraph* m_currentWorldGraph = nullptr;
  void* m_engine = nullptr;
  FrameEngineHooks m_hooks;
  FrameMasks m_masks;
  FrameWorldSource* m_worldSource = nullptr;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_running{false};
  std::atomic<uint64_t> m_completedFrames{0};
  // The pause predicate and the command task both touch the pause list and the flags byte.
  std::mutex m_pauseLock;
  // World-phase chain: the phase and the cursor into the snapshot; only the chain touches them.
  std::atomic<uint32_t> m_worldPhase{0};
  uint32_t m_worldCursor = 0;
  std::vector<SnapshotEntry> m_snapshot;
  std::vector<FrameWorld*> m_listing;
};
