#pragma once
// What the frame scheduler's graphs need of a world and of the world root. The world layer sits
// above the core: its World implements FrameWorld and its WorldRoot implements FrameWorldSource
// and installs it (FrameScheduler::SetWorldSource). Until then the frame runs with no worlds.
#include <cstdint>

class WorldTaskGraph;

class FrameWorld {
 public:
  // The world's graph (WorldTaskGraph::Create stores it here); null when it could not be built.
  virtual WorldTaskGraph* GetTaskGraph() const = 0;
  virtual void SetTaskGraph(WorldTaskGraph* graph) = 0;
  // False once the world has been retired (its handle no longer refers to a live world).
  virtual bool IsLive() const = 0;
  // The world's pending entries array is not empty: the frame's world passes skip it.
  virtual bool HasPendingEntries() const = 0;
  // World::MakeCurrent: the engine's current world (and its MinimumZ published).
  virtual void MakeCurrent() = 0;
  // The world's DynamicLoader is present and has its pending byte set; its deferred step.
  virtual bool HasDeferredWork() const = 0;
  virtual void RunDeferredWork() = 0;
  // Main task 0 for this world: collect the world's present components in update order and call
  // their Update; each piece of work they hand out is counted with WorldTaskGraph::AddWorkPiece
  // before it starts and ended with WorldTaskGraph::FinishWorkPiece.
  virtual void UpdateWorldComponents(WorldTaskGraph& graph) = 0;
  // One job of a world-graph task: the pass (numbered as the world graph numbers its tasks) on
  // one object bound to the task's home lane.
  virtual void RunWorldTask(uint32_t task, void* object) = 0;
  // The entity manager's component list of a frame step (0 to 27), or the periodic-update
  // manager's due objects (kPeriodicList), for the split passes.
  static constexpr uint32_t kPeriodicList = 28;
  virtual uint32_t GetStepList(uint32_t list, void* const** objects) = 0;
  // A small number naming the world in trace records.
  virtual uint32_t GetTraceId() const = 0;

 protected:
  ~FrameWorld() = default;
};

class FrameWorldSource {
 public:
  // The worlds of the world root's list, in list order, up to capacity of them written to worlds;
  // returns how many there are. Called once per frame, after the engine commands.
  virtual uint32_t ListWorlds(FrameWorld** worlds, uint32_t capacity) = 0;
  // World::ClearCurrent: no current world.
  virtual void ClearCurrentWorld() = 0;

 protected:
  ~FrameWorldSource() = default;
};
