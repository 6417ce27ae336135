#pragma once
// The full game flow: start-up, front end, in game and loading, with the loading states that take
// the game from one world to another (show the loading world and screen, request the new world,
// wait for it, let the player leave, play the closing effects, hand over).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/flow/EngineModeHolder.h"
#include "engine/world/flow/WorldTransition.h"
#include "system/Stopwatch.h"

class World;
class ContentElement;

// One play request of the video player, its numbers and flags passed through unchanged.
struct VideoPlayRequest {
  std::string file;
  int32_t first = -1;
  int32_t second = -1;
  bool flags[4] = {false, false, false, false};
  bool further = false;
};

// What the default services reach in the layers above the world, installed by those layers; each
// may be unset (that part then does nothing, and an effect counts as done at once).
struct GameFlowHooks {
  // The pad system's eight slots: false when the slot holds no pad, else its state word.
  bool (*readPadState)(uint32_t slot, uint32_t* state) = nullptr;
  void (*writePadState)(uint32_t slot, uint32_t state) = nullptr;
  // Every audio bus faded to silence (mute) or back to its level over the seconds.
  void (*fadeAudioBuses)(float seconds, bool mute) = nullptr;
  // Starts the command on the world's FX manager: the effect instance, or the null handle.
  SharedPtr (*startEffect)(const FXCommand& command, const SharedPtr& world) = nullptr;
  // The instance has ended or cannot progress (the world still pending, no FX manager, the game
  // clock standing still, the manager not knowing it).
  bool (*isEffectOver)(World* world, const SharedPtr& instance) = nullptr;
  // The menu manager's pause flag.
  bool (*isMenuPaused)() = nullptr;
  // The world-load failure box through the menu manager's message handlers.
  void (*showLoadFailure)() = nullptr;
  // The world made current is handed to every view of the graphics view registry.
  void (*showWorldInViews)(World* world) = nullptr;
  // The menu manager's loading flag, set while the loading state shows.
  void (*setMenuLoading)(bool loading) = nullptr;
  // The save-game serialization worker has an operation waiting or under way.
  bool (*isSavePending)() = nullptr;
};
// Each layer installs its own members: read the hooks, set yours, write them back.
void SetGameFlowHooks(const GameFlowHooks& hooks);
const GameFlowHooks& GetGameFlowHooks();

// Everything the flow asks of the rest of the engine; the default reaches the world root, the
// pause manager and the hooks above. Tests install fakes.
class GameFlowServices {
 public:
  static constexpr uint32_t kPadSlots = 8;
  static constexpr uint32_t kPadBlocked = 2048;  // a pad's state word while it is blocked

  virtual ~GameFlowServices() = default;
  virtual void RequestWorld(const Handle& world, const Handle& portal);
  virtual void ActivateWorld(const SharedPtr& world);
  virtual void DeactivateWorld(const SharedPtr& world);
  // Runs the world's reset passes A, then (after the engine's queue and destruction queue ran)
  // C and B.
  virtual void PrepareLoading(World* loadingWorld);
  // A per-world pause entry on the world (see PauseEntries::RegisterPausable).
  virtual Handle RegisterPausable(const SharedPtr& world);
  virtual void ReleasePauseEntry(const Handle& entry);
  // True when an effect instance started (the tracker then waits for IsEffectDone).
  virtual bool StartEffect(const FXCommand& command, const SharedPtr& world);
  // True when nothing is tracked, the tracked world is gone or the effect is over.
  virtual bool IsEffectDone();
  virtual void MuteAudio(float seconds);
  virtual void UnmuteAudio(float seconds);
  // Nested: every pad that is free or blocked is blocked once more; an unblock frees a pad only
  // when its last block is undone. A pad in any other state is left alone.
  virtual void BlockPads();
  virtual void UnblockPads();
  uint32_t GetPadBlockCount(uint32_t slot) const { return slot < kPadSlots ? m_padBlocks[slot] : 0; }
  virtual bool IsMenuPaused();
  // The loading flag of the loading world's dynamic loader and the menu manager's.
  virtual void SetLoadingFlags(World* loadingWorld, bool loading);
  // The world's dynamic loader's readiness and progress; a world without a loader counts as ready
  // with no progress.
  virtual bool IsLoaderReady(World* world);
  virtual float GetLoaderProgress(World* world);
  virtual bool IsPlaybackActive() { return false; }
  virtual bool IsSavePending();
  virtual void ShowLoadFailureMessage();
  // The video player: the list plays as one sequence.
  virtual void PlayVideos(const std::vector<VideoPlayRequest>& /*requests*/) {}

 private:
  uint32_t m_padBlocks[kPadSlots] = {};
  Handle m_effectWorld;  // weak: the effect does not keep its world alive
  SharedPtr m_effectInstance;
};

class GameFlowMode : public EngineMode {
 public:
  static constexpr uint32_t kLoadingDelayMs = 2000;
  static constexpr uint32_t kRetryDelayMs = 2001;

  explicit GameFlowMode(std::unique_ptr<GameFlowServices> services = nullptr);
  ~GameFlowMode() override;

  void Initialize() override;
  bool IsDeferredContent() const override { return true; }
  bool RequestReturnToMenu() override;

  // Start-up: the world behind the loading screen and the menu world. Start-up asks the world root
  // to load the loading world, and goes on to load the menu world once the loading world's load
  // has ended (a loading world that failed, or none at all, leaves loading screens without one).
  void SetLoadingWorld(const SharedPtr& world);
  void SetMenuWorld(const Handle& world) { m_menuWorld = world; }

  // Content discovery: the loading-world, menu-world and bootstrap elements and the start-up and
  // attract videos, from the given elements in order (by class, derived classes included), or
  // from every package of the content manager.
  void CollectContentElements(const std::vector<ContentElement*>& elements);
  void CollectContentElements();
  void PlayStartupVideos();
  // Plays the next attract video, the first again after the last; nothing without any.
  void PlayNextAttractVideo();
  // Loads the menu element's world; nothing without a menu element.
  void RequestMenuWorld();
  const Handle& GetMenuWorldElement() const { return m_menuElement; }
  const Handle& GetLoadingWorldElement() const { return m_loadingElement; }
  const Handle& GetBootstrapElement() const { return m_bootstrapElement; }

  // The mission manager's run state and ready flag, installed by the missions layer (unset: no
  // mission manager).
  struct MissionHooks {
    uint32_t (*runState)() = nullptr;
    void (*setReady)(bool ready) = nullptr;
  };
  static void SetMissionHooks(const MissionHooks& hooks);
  // Keeps an owning handle to the bootstrap element's content and has the content manager load
  // it; a null content is kept and nothing is requested. False when nothing was requested.
  bool LoadBootstrapContent();
  const SharedPtr& GetBootstrapContent() const { return m_bootstrapContent; }
  // The load's completion (any thread): with a running mission manager (run state 1) its ready
  // flag is cleared, and the flow's one job is queued to set it again on a worker (run here when
  // no worker takes it). Reaches nothing of the mode, which may be gone by then.
  static void OnBootstrapContentLoaded(void* context, const SharedPtr& content);

  // The engine's world signals (any thread).
  void OnWorldLoaded(uint32_t worldId);
  void OnWorldFailed(uint32_t worldId);

  HierarchicalState* GetActiveLeafState() { return GetActiveLeaf(); }
  const SharedPtr& GetLoadingWorld() const { return m_loadingWorld; }
  bool IsReturningToMenu() const { return m_returningToMenu; }
  bool HasFatalError() const { return m_fatal; }
  uint32_t GetTimeLimit() const { return m_timeLimit; }
  const Handle& GetRequestedWorld() const { return m_requested; }
  const SharedPtr& GetCurrentWorld() const { return m_current; }
  const SharedPtr& GetCurrentTransition() const { return m_pending.transition; }
  bool HasQueuedChange() const { return m_queued != nullptr; }

 private:
  TransitionSpecification* Transition() const;
  void RunTransitionEffect(const FXCommand& command);
  void MakeWorldCurrent(const SharedPtr& world);
  void RequestWorldLoad();
  bool IsRequestedWorldLoaded() const;
  bool IsMenuWorldRequested() const;
  void TakeChange(const FlowChangeRecord& record);
  uint32_t AnswerChange(const void* payload, bool needLoaded);
  void BuildStates();
  void PublishProgress(float value);
  void RequestLoadingWorld();
  bool IsLoadingWorldSettled();
  void Fatal(const char* message);

  std::unique_ptr<GameFlowServices> m_services;

  std::unique_ptr<HierarchicalState> m_startUp, m_frontEnd, m_inGame, m_playing, m_leaving, m_loading, m_delay,
      m_requestedState, m_ready, m_retry, m_closing, m_failed;

  std::atomic<uint32_t> m_loadedFilter{0};
  std::atomic<uint32_t> m_failedFilter{0};
  std::atomic<bool> m_worldLoaded{false};
  std::atomic<bool> m_worldFailed{false};
  std::atomic<bool> m_loadingWorldLoaded{false};
  // The loading world's load: its id for the signals (which may come on the loading thread), and
  // how it ended.
  std::atomic<uint32_t> m_loadingWorldId{0};
  std::atomic<bool> m_loadingWorldReady{false};
  std::atomic<bool> m_loadingWorldFailed{false};
  bool m_loadingWorldRequested = false;
  bool m_loadedSeen = false;  // the requested world's pause entry was taken for this load
  bool m_effectTracked = false;
  Stopwatch m_delayWatch;
  Stopwatch m_loadingWatch;
  Handle m_menuWorld;
  SharedPtr m_loadingWorld;
  SharedPtr m_current;
  Handle m_requested;
  Handle m_requestedPortal;
  Handle m_loadingPause;
  Handle m_requestedPause;
  FlowChangeRecord m_pending;
  // A change that arrived while the flow could not take it yet (during a retry, or before the
  // requested world signalled loaded): the newest one waits here instead of being dropped.
  std::unique_ptr<FlowChangeRecord> m_queued;
  std::vector<Handle> m_startupVideos;
  std::vector<Handle> m_attractVideos;
  size_t m_attractCursor = 0;
  Handle m_menuElement;
  Handle m_loadingElement;
  Handle m_bootstrapElement;
  SharedPtr m_bootstrapContent;
  bool m_returningToMenu = false;
  bool m_fatal = false;
  uint32_t m_timeLimit = 0;
};
