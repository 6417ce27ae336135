#pragma once
// The main frame graph (25 tasks, 9 lanes, 7 barriers, 5 regions) and the presentation graph
// (3 tasks, 1 lane, 1 barrier, 1 region). Their constructors define the tasks; Wire builds the
// lanes in the frame's order.
#include <cstdint>

#include "engine/core/frame/FrameGraph.h"

class FrameScheduler;

// A manager bound to one of lanes 0 to 7 of the main graph: the tasks whose home lane it is call
// RunMainTask with their number (1 missions, 2 platform system, 9 and 10 AI objects, 14 cameras,
// 16 animation actions, 18 playback, 19 menus).
class MainLaneClient {
 public:
  virtual void RunMainTask(uint32_t task) = 0;

 protected:
  ~MainLaneClient() = default;
};

class MainFrameGraph final : public FrameGraph {
 public:
  static constexpr uint32_t kLanes = 9;
  static constexpr uint32_t kTaskSlots = 26;
  static constexpr uint32_t kBarriers = 7;
  static constexpr uint32_t kRegions = 5;
  static constexpr uint32_t kEngineLane = 8;

  explicit MainFrameGraph(FrameScheduler* scheduler);
  bool Wire(uint32_t mask);
  // A manager joins (constructor) and leaves (destructor) its lane; lanes 0 to 7.
  bool BindClient(uint32_t lane, MainLaneClient* client) { return lane < kEngineLane && BindObjectToLane(lane, client); }
  bool UnbindClient(uint32_t lane, MainLaneClient* client) {
    return lane < kEngineLane && UnbindObjectFromLane(lane, client);
  }

  FrameScheduler* GetScheduler() const { return m_scheduler; }

 private:
  FrameScheduler* m_scheduler;
};

class PresentationGraph final : public FrameGraph {
 public:
  static constexpr uint32_t kLanes = 1;
  static constexpr uint32_t kTaskSlots = 3;

  explicit PresentationGraph(FrameScheduler* scheduler);
  bool Wire(uint32_t mask);
  FrameScheduler* GetScheduler() const { return m_scheduler; }

 private:
  FrameScheduler* m_scheduler;
};
