#pragma once
// The one engine mode the game runs under (the full game flow, a direct start into one world, or
// replay encoding), its request queue, and the holder through which the rest of the game asks for
// world changes and other flow events. Requests are queued from any thread and reach the mode's
// state machine as flow events when the frame update commits and processes them.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/world/flow/HierarchicalState.h"
#include "system/handles/Handle.h"

enum FlowEvent : uint32_t {
  FlowEvent_Other = 2,
  FlowEvent_LeaveLoading = 3,
  FlowEvent_ChangeWorld = 4,
  FlowEvent_ReturnToMenu = 5,
};

// The payload of a world change.
struct FlowChangeRecord {
  Handle world;
  Handle portal;
  SharedPtr transition;  // a TransitionSpecification, or null
};

struct FlowSignals {
  std::vector<std::function<void(bool)>> loadingReady;
  float progress = 0.0f;
  std::vector<std::function<void(float)>> progressListeners;
  // A flow that cannot go on (the menu world itself failed to load) reports here.
  std::vector<std::function<void(const char*)>> fatalError;

  void PublishProgress(float value);
  void FireLoadingReady(bool ready);
};

class EngineMode : public HierarchicalState {
 public:
  EngineMode();
  ~EngineMode() override = default;

  // Moves the requests pushed since the last commit into the ready count.
  void CommitRequests();
  // Offers each ready request to the machine; accepted ones fire their transition. Requests
  // posted meanwhile wait for the next commit.
  void ProcessRequests();
  virtual void Initialize() {}
  virtual bool IsDeferredContent() const { return false; }
  virtual bool RequestReturnToMenu() { return true; }

  // The holder's signals, which the mode's states publish to (the mode's own until set).
  void SetSignals(FlowSignals* signals) { m_signals = signals ? signals : &m_ownSignals; }
  FlowSignals& GetSignals() { return *m_signals; }

  // Any thread.
  void Post(uint32_t eventId, std::unique_ptr<FlowChangeRecord> payload = nullptr, bool keep = false);
  uint32_t GetQueuedCount();

 protected:
  FlowSignals m_ownSignals;
  FlowSignals* m_signals = &m_ownSignals;

 private:
  struct Request {
    uint32_t eventId;
    std::unique_ptr<FlowChangeRecord> payload;
    bool keep;
  };
  std::mutex m_lock;
  std::deque<Request> m_queue;
  std::atomic<uint32_t> m_pushed{0};
  std::atomic<uint32_t> m_ready{0};
};

// A start straight into one world and replay encoding: their states belong to other layers; here
// they hold one idle state.
class DirectWorldMode : public EngineMode {
 public:
  void Initialize() override;
 private:
  std::unique_ptr<HierarchicalState> m_idle;
};
class ReplayEncodeMode : public EngineMode {
 public:
  void Initialize() override;
 private:
  std::unique_ptr<HierarchicalState> m_idle;
};

class EngineModeHolder {
 public:
  enum class ModeKind { GameFlow, DirectWorld, ReplayEncode };
  struct StartParameters {
    bool replayEncode = false;  // "/replayencode:" given
    bool deferredStart = true;  // neither "/world:" nor "/replayencode:" given
  };

  explicit EngineModeHolder(const StartParameters& parameters);
  // Holds a mode made elsewhere (tests, or a game flow with its own services).
  explicit EngineModeHolder(std::unique_ptr<EngineMode> mode, bool deferredContent);
  ~EngineModeHolder();
  EngineModeHolder(const EngineModeHolder&) = delete;
  EngineModeHolder& operator=(const EngineModeHolder&) = delete;
  static EngineModeHolder* GetInstance();
  // Makes the engine create, step and destroy its mode holder. The first step enters the machine
  // when start-up has not.
  static void InstallEngineHooks();

  void Enter();
  // Commits and processes the queued requests, then steps the machine: once per frame.
  void Update();
  void Exit();
  bool IsDeferredContent() const { return m_mode && m_mode->IsDeferredContent(); }
  EngineMode* GetMode() const { return m_mode.get(); }
  FlowSignals& GetSignals() { return m_signals; }

  // Whether the active states would accept a world change now; fires nothing.
  bool CanChangeWorld();
  void PostEvent(uint32_t eventId);
  void PostLeaveLoading() { PostEvent(FlowEvent_LeaveLoading); }
  bool RequestReturnToMenu() { return m_mode ? m_mode->RequestReturnToMenu() : false; }

  void RequestWorldChangeWithTransition(const Handle& world, const Handle& portal, const SharedPtr& transition);
  void RequestWorldChange(const Handle& world, const Handle& portal);
  void RequestWorldChangeFromMenu(const Handle& world, const Handle& portal);
  void RequestWorld(const Handle& world);
  void RequestWorldFromSession(const Handle& world);
  void RequestPlayback(const Handle& world);

  // Playback request flag (the playback manager's, until it exists).
  bool IsPlaybackRequested() const { return m_playbackRequested.load(std::memory_order_acquire); }

  // What CancelPendingWork reaches in the layers above (each may be unset).
  struct PendingWorkHooks {
    // Ends a running online session (its last update, replication stopped); nothing without one.
    void (*stopOnlineSession)() = nullptr;
    // Drops the queued save requests; the one in progress ends as cancelled.
    void (*cancelSaves)() = nullptr;
  };
  static void SetPendingWorkHooks(const PendingWorkHooks& hooks);
  static const PendingWorkHooks& GetPendingWorkHooks();
  // Before the flow goes back to the menu on its own: the online session, queued saves and the
  // playback request are given up. Callers run it only once RequestReturnToMenu answered true.
  // Always true.
  bool CancelPendingWork();

 private:
  void PostChange(const Handle& world, const Handle& portal, const SharedPtr& transition);

  std::unique_ptr<EngineMode> m_mode;
  bool m_deferredContent = false;
  FlowSignals m_signals;
  std::atomic<bool> m_playbackRequested{false};
};
