#pragma once
// The frame graphs' common part: a job-scheduler task graph that owns its lanes (stages), barriers
// (counters), regions (conditions) and frame tasks, with the records of the objects bound to its
// lanes. A frame task runs its function once per object bound to its home lane (a split task: once
// per object its split function lists that is also bound there).
//
// Mapping onto the task graph: an exclusive item is a link with its own phase, a shared item one
// that joins the previous shared items; every link is taken without record locks (no frame task
// locks the objects of its lanes). A task referenced from several lanes prepares each job by
// declaring a dependency on a record in each of its other lanes (CollectAndAdvance), so those lanes
// wait for the job as well.
#include <atomic>
#include <cstdint>
#include <new>
#include <unordered_map>

#include "engine/managed/ObjectFactory.h"
#include "runtime/tessal/Job.h"
#include "runtime/tessal/TaskGraph.h"

class FrameGraph;

// A lane-bound object's record: the scheduler's head (stage, lock, id) and the object.
struct LaneRecord : Tessal::JobRecord {
  void* object = nullptr;
};

// 32-bit ids for bound objects, one per object however many lanes it is bound to (a job finds the
// same object's record in another lane by it). Id 0 is never issued: it names a graph's trace
// sentinel, the record with no object that every lane holds while a trace hook is installed.
namespace LaneIds {
// The object's id, issued on its first binding; every Acquire is matched by a Release.
uint32_t Acquire(void* object);
void Release(void* object);
// The id of an object bound somewhere, or 0.
uint32_t Find(const void* object);
uint32_t GetLiveCount();
}  // namespace LaneIds

class FrameTask final : public Tessal::TaskNode {
 public:
  // Called once per job with the bound object.
  using Function = void (*)(FrameGraph& graph, uint32_t task, void* object);
  // A split task's list of candidate objects for this run (the task keeps those bound to its lane).
  using Split = uint32_t (*)(FrameGraph& graph, uint32_t task, void* const** objects);

  FrameTask(FrameGraph* graph, uint32_t number, uint32_t homeLane, Function function, Split split = nullptr);
  ~FrameTask() override;

  void Prepare(Tessal::JobInstance* instance, Tessal::JobRecord* record) override;
  uint32_t SelectIds(Tessal::TaskGraph* graph, const uint32_t** ids) override;

  uint32_t GetNumber() const { return m_number; }
  uint32_t GetHomeLane() const { return GetHomeStageIndex(); }
  void SetMask(uint32_t mask) { m_executor.SetMask(mask); }
  uint32_t GetMask() const { return m_executor.GetMask(); }
  Tessal::JobQueue* GetQueue() const { return m_executor.GetQueue(); }

 private:
  class Executor final : public Tessal::JobExecutor {
   public:
    explicit Executor(FrameTask* task) : m_task(task) {}
    bool Execute(Tessal::Job* job, Tessal::Worker* worker) override;

   private:
    FrameTask* m_task;
  };

  void RunJob(Tessal::JobInstance* instance);
  void TraceStart(uint32_t run);
  void TraceEnd();

  Executor m_executor;
  FrameGraph* m_graph;
  uint32_t m_number;
  Function m_function;
  Split m_split;
  // Split selection of this run (ids of the listed objects bound to the home lane).
  Tessal::GrowableArray<uint32_t> m_selected;
  std::atomic<uint32_t> m_selectedCount{0};
  // Trace: the run whose start was claimed and the one whose start was recorded; jobs still to end.
  std::atomic<uint32_t> m_claimedRun{0};
  std::atomic<uint32_t> m_startedRun{0};
  std::atomic<int32_t> m_jobsLeft{0};
};

class FrameGraph : public Tessal::TaskGraph {
 public:
  // Barrier reset modes: on completion, on launch, never (the owner resets them).
  static constexpr uint32_t kResetOnCompletion = 0;
  static constexpr uint32_t kResetOnLaunch = 1;
  static constexpr uint32_t kResetNever = 2;

  FrameGraph(uint8_t traceGraph, uint32_t lanes, uint32_t taskSlots, uint32_t barriers, uint32_t regions);
  ~FrameGraph() override;
  FrameGraph(const FrameGraph&) = delete;
  FrameGraph& operator=(const FrameGraph&) = delete;

  // False when a member array could not be had (the graph is then unusable).
  bool IsValid() const { return m_valid; }

  // ---- tasks (before wiring) ----
  bool DefineTask(uint32_t number, uint32_t homeLane, FrameTask::Function function, FrameTask::Split split = nullptr);
  FrameTask* GetFrameTask(uint32_t number) const;

  // ---- wiring: Reset, then Task/Barrier/Begin/End in order, then Finish ----
  bool ResetWiring(uint32_t resetMode, uint32_t mask);
  bool SetLaneFlag(uint32_t lane) { return SetStageFlag(lane); }
  bool SetBarrierCount(uint32_t barrier, int32_t count) { return SetCounter(barrier, count); }
  bool Task(uint32_t task, uint32_t lane, bool exclusive);
  bool Barrier(uint32_t barrier) { return AddCounterWaitAll(barrier); }
  bool Begin(uint32_t region) { return BeginCondition(region); }
  bool End(uint32_t region) { return EndCondition(region); }
  bool FinishWiring();
  // Every task's mask to its own mask AND the graph's; afterwards every task's queue is served by
  // a worker (a task whose narrowed mask names no served unit falls back to the graph's mask).
  bool BindMasks(uint32_t graphMask);

  // ---- lane-bound objects (never while the graph runs) ----
  bool BindObjectToLane(uint32_t lane, void* object);
  bool UnbindObjectFromLane(uint32_t lane, void* object);
  bool IsBound(uint32_t lane, const void* object) const;
  // Objects bound to the lane (the trace sentinel not counted).
  uint32_t GetLaneObjectCount(uint32_t lane) const;
  // The id of an object bound to some lane of this graph, or 0. Read by split tasks during a run:
  // bindings change only while the graph does not run, so no lock is taken.
  uint32_t FindBoundId(const void* object) const;

  // ---- regions and barriers ----
  using Predicate = bool (*)(void* context);
  void SetRegion(uint32_t region, Predicate predicate, void* context, bool expected);
  // An external signal of the barrier (traced).
  void SignalBarrier(uint32_t barrier);

  // ---- trace ----
  uint8_t GetTraceGraph() const { return m_traceGraph; }
  void SetTraceWorld(uint32_t world) { m_traceWorld = world; }
  uint32_t GetTraceWorld() const { return m_traceWorld; }
  // The world phase world-graph records carry; read by the task and region records.
  virtual uint32_t GetTracePhase() const { return 0; }

 protected:
  FrameTask** Tasks() { return m_tasks; }

 private:
  struct RegionSlot {
    FrameGraph* graph = nullptr;
    uint32_t region = 0;
    Predicate predicate = nullptr;
    void* context = nullptr;
    bool expected = false;
  };
  static uint8_t RunPredicate(void* slot);
  bool AddSentinels();
  void RemoveSentinels();
  void FreeRecords();

  uint8_t m_traceGraph;
  bool m_valid = false;
  bool m_hasSentinels = false;
  uint32_t m_traceWorld = 0;
  uint32_t m_laneCount;
  uint32_t m_taskSlots;
  uint32_t m_barrierCount;
  uint32_t m_regionCount;
  Tessal::Stage* m_lanes = nullptr;
  FrameTask** m_tasks = nullptr;
  Tessal::Counter* m_barriers = nullptr;
  Tessal::Condition* m_regions = nullptr;
  RegionSlot* m_regionSlots = nullptr;
  // Object bound here: its id and the number of this graph's lanes holding it.
  struct BoundId {
    uint32_t id;
    uint32_t lanes;
  };
  std::unordered_map<const void*, BoundId> m_boundIds;
};

// Allocation of the frame scheduler's objects through the engine's allocator choice; null on
// failure (nothing constructed).
template <typename T, typename... Args>
T* FrameNew(Args&&... args) {
  void* block = ObjectFactory::AllocateInstance<T>(ObjectFactory::SelectInstanceAllocator<T>());
  if (!block) return nullptr;
  return ::new (block) T(static_cast<Args&&>(args)...);
}
template <typename T>
void FrameDelete(T* object) {
  Tolm::Delete(object);
}
