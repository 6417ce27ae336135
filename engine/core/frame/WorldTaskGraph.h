#pragma once
// The task graph every world owns (16 lanes, 9 barriers, 4 regions): per world phase it runs the
// passes of that phase's region only. The world-phase chain of the frame scheduler launches the
// worlds' graphs one after another; their barriers keep their counts between the phases of a frame
// and are reset by the chain after phase 3.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/core/frame/FrameGraph.h"

class FrameScheduler;
class FrameWorld;

class WorldTaskGraph final : public FrameGraph {
 public:
  static constexpr uint32_t kLanes = 16;
  static constexpr uint32_t kTaskSlots = 43;
  static constexpr uint32_t kBarriers = 9;
  static constexpr uint32_t kRegions = 4;
  static constexpr uint32_t kWorldLane = 13;
  static constexpr uint32_t kScheduleLane = 15;
  static constexpr uint32_t kFxLane = 3;
  static constexpr uint32_t kNoLane = 0xFFFFFFFFu;

  // Builds, wires and binds the world's graph and stores it in the world; the world's schedule
  // and FX manager are bound by the world (BindGraphLanes). False (nothing stored) when the graph
  // could not be built.
  static WorldTaskGraph* Create(FrameScheduler* scheduler, FrameWorld* world);
  // Unbinds the world, its schedule and FX manager, destroys the graph, clears the world's pointer.
  static void Destroy(FrameWorld* world, void* schedule = nullptr, void* fxManager = nullptr);

  // The world lane that serves a frame step (0 to 27), or kNoLane.
  static uint32_t LaneForStep(uint32_t step);
  // World::BindToGraphLane / UnbindFromGraphLane: applied at once, or queued while the graph runs
  // and applied by the chain before the next world's graph is launched.
  void RequestLane(uint32_t step, void* object, bool bind);
  // Applies and clears the queued requests (never while the graph runs).
  void ApplyDeferredRequests();
  uint32_t GetDeferredRequestCount();

  // World barrier 0: main task 0 opens the hand-out, counts each piece, then closes it; whichever of
  // the closing and the last piece's end brings the outstanding count to zero signals the barrier.
  void BeginComponentWork() { m_expected.store(0, std::memory_order_release); }
  void AddWorkPiece() { m_expected.fetch_add(1, std::memory_order_acq_rel); }
  void EndComponentWork();
  void FinishWorkPiece();

  FrameWorld* GetOwner() const { return m_owner; }
  FrameScheduler* GetScheduler() const { return m_scheduler; }
  uint32_t GetTracePhase() const override;

  WorldTaskGraph(FrameScheduler* scheduler, FrameWorld* world);
  bool Wire(uint32_t mask);

 private:
  struct Request {
    uint32_t step;
    void* object;
    bool bind;
  };
  void ApplyRequest(uint32_t step, void* object, bool bind);

  FrameScheduler* m_scheduler;
  FrameWorld* m_owner;
  std::mutex m_requestLock;
  std::vector<Request> m_requests;
  std::atomic<int32_t> m_expected{0};
  std::atomic<int32_t> m_outstanding{0};
};
