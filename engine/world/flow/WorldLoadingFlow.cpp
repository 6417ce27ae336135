#include "engine/world/flow/WorldLoadingFlow.h"

#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/logic/PauseEntries.h"
#include "engine/world/World.h"
#include "engine/world/WorldRoot.h"
#include "runtime/tolm/logging/Debug.h"
#include "system/handles/HandleManager.h"

namespace {
World* AsWorld(const HandleRef& handle) { return static_cast<World*>(static_cast<ManagedObject*>(handle.Get())); }
constexpr float kFadeSeconds = 1.0f;

void OnLoadedSignal(void* context, uint64_t id) {
  static_cast<GameFlowMode*>(context)->OnWorldLoaded(static_cast<uint32_t>(id));
}
void OnFailedSignal(void* context, uint64_t id) {
  static_cast<GameFlowMode*>(context)->OnWorldFailed(static_cast<uint32_t>(id));
}
}  // namespace

namespace {
GameFlowHooks g_flowHooks;
}  // namespace

void SetGameFlowHooks(const GameFlowHooks& hooks) { g_flowHooks = hooks; }
const GameFlowHooks& GetGameFlowHooks() { return g_flowHooks; }

bool GameFlowServices::IsSavePending() { return g_flowHooks.isSavePending && g_flowHooks.isSavePending(); }

bool GameFlowServices::StartEffect(const FXCommand& command, const SharedPtr& world) {
  m_effectWorld.Reset();
  m_effectInstance.Reset();
  if (!command.IsSet() || !g_flowHooks.startEffect) return false;
  SharedPtr instance = g_flowHooks.startEffect(command, world);
  if (!instance.IsSet()) return false;
  m_effectWorld = Handle(world.GetRecord());
  m_effectInstance = instance;
  return true;
}

bool GameFlowServices::IsEffectDone() {
  World* world = AsWorld(m_effectWorld);
  if (!m_effectInstance.IsSet() || !world) return true;
  return !g_flowHooks.isEffectOver || g_flowHooks.isEffectOver(world, m_effectInstance);
}

void GameFlowServices::MuteAudio(float seconds) {
  if (g_flowHooks.fadeAudioBuses) g_flowHooks.fadeAudioBuses(seconds, true);
}
void GameFlowServices::UnmuteAudio(float seconds) {
  if (g_flowHooks.fadeAudioBuses) g_flowHooks.fadeAudioBuses(seconds, false);
}

void GameFlowServices::BlockPads() {
  if (!g_flowHooks.readPadState || !g_flowHooks.writePadState) return;
  for (uint32_t slot = 0; slot < kPadSlots; ++slot) {
    uint32_t state = 0;
    if (!g_flowHooks.readPadState(slot, &state) || (state != 0 && state != kPadBlocked)) continue;
    ++m_padBlocks[slot];
    g_flowHooks.writePadState(slot, kPadBlocked);
  }
}

void GameFlowServices::UnblockPads() {
  if (!g_flowHooks.readPadState || !g_flowHooks.writePadState) return;
  for (uint32_t slot = 0; slot < kPadSlots; ++slot) {
    uint32_t state = 0;
    if (!g_flowHooks.readPadState(slot, &state) || state != kPadBlocked || m_padBlocks[slot] == 0) continue;
    if (--m_padBlocks[slot] == 0) g_flowHooks.writePadState(slot, 0);
  }
}

bool GameFlowServices::IsMenuPaused() { return g_flowHooks.isMenuPaused && g_flowHooks.isMenuPaused(); }

void GameFlowServices::ShowLoadFailureMessage() {
  if (g_flowHooks.showLoadFailure) g_flowHooks.showLoadFailure();
}

void GameFlowServices::RequestWorld(const Handle& world, const Handle& portal) {
  WorldRoot::LoadInternalWorld(SharedPtr(world.GetRecord()), portal);
}
void GameFlowServices::ActivateWorld(const SharedPtr& world) {
  WorldRoot::SetGameWorld(world);
  if (g_flowHooks.showWorldInViews) g_flowHooks.showWorldInViews(AsWorld(world));
}
void GameFlowServices::SetLoadingFlags(World* loadingWorld, bool loading) {
  // A loading world without a loader has no flag to set.
  if (IDynamicLoader* loader = loadingWorld ? loadingWorld->GetDynamicLoader() : nullptr) loader->SetLoadingFlag(loading);
  if (g_flowHooks.setMenuLoading) g_flowHooks.setMenuLoading(loading);
}
bool GameFlowServices::IsLoaderReady(World* world) {
  IDynamicLoader* loader = world ? world->GetDynamicLoader() : nullptr;
  return !loader || loader->IsReady();
}
float GameFlowServices::GetLoaderProgress(World* world) {
  IDynamicLoader* loader = world ? world->GetDynamicLoader() : nullptr;
  return loader ? loader->GetProgress() : 0.0f;
}
void GameFlowServices::DeactivateWorld(const SharedPtr& world) { WorldRoot::RemoveWorld(world); }
void GameFlowServices::PrepareLoading(World* loadingWorld) {
  if (!loadingWorld) return;
  loadingWorld->ResetPassA();
  HandleManager::Instance().ProcessDestructionQueue();
  loadingWorld->ResetPassC();
  loadingWorld->ResetPassB();
}
Handle GameFlowServices::RegisterPausable(const SharedPtr& world) {
  PauseManager* manager = PauseManager::GetInstance();
  return manager ? PauseEntries::RegisterPausable(*manager, world.Get()) : Handle();
}
void GameFlowServices::ReleasePauseEntry(const Handle& entry) {
  if (entry.IsSet()) PauseManager::ReleaseEntry(entry);
}

GameFlowMode::GameFlowMode(std::unique_ptr<GameFlowServices> services)
    : m_services(services ? std::move(services) : std::make_unique<GameFlowServices>()) {
  if (EngineSignals* engine = EngineSignals::GetInstance()) {
    engine->Hook(EngineSignals::WorldLoaded, &OnLoadedSignal, this);
    engine->Hook(EngineSignals::WorldLoadFailed, &OnFailedSignal, this);
  }
}

GameFlowMode::~GameFlowMode() {
  if (EngineSignals* engine = EngineSignals::GetInstance()) {
    engine->Unhook(EngineSignals::WorldLoaded, &OnLoadedSignal, this);
    engine->Unhook(EngineSignals::WorldLoadFailed, &OnFailedSignal, this);
  }
  // The states' exits reach the services and handles: leave the machine while they exist.
  Exit();
}

TransitionSpecification* GameFlowMode::Transition() const {
  return static_cast<TransitionSpecification*>(static_cast<ManagedObject*>(m_pending.transition.Get()));
}

void GameFlowMode::RunTransitionEffect(const FXCommand& command) {
  m_effectTracked = !m_returningToMenu && !m_services->IsMenuPaused() && m_services->StartEffect(command, m_current);
}

void GameFlowMode::MakeWorldCurrent(const SharedPtr& world) {
  m_services->ActivateWorld(world);
  m_current = world;
}

void GameFlowMode::RequestWorldLoad() {
  // Armed before the request goes out, so a loader that answers at once is not missed.
  m_worldLoaded.store(false, std::memory_order_release);
  m_worldFailed.store(false, std::memory_order_release);
  m_loadedSeen = false;
  uint32_t id = m_requested.IsSet() ? m_requested.GetId() : 0;
  m_loadedFilter.store(id, std::memory_order_release);
  m_failedFilter.store(id, std::memory_order_release);
  if (id == 0) {
    // Nothing to load: report it as a failed load rather than wait for ever.
    m_worldFailed.store(true, std::memory_order_release);
    return;
  }
  m_services->RequestWorld(m_requested, m_requestedPortal);
}

bool GameFlowMode::IsRequestedWorldLoaded() const {
  return m_worldLoaded.load(std::memory_order_acquire) && AsWorld(m_requested) != nullptr;
}

bool GameFlowMode::IsMenuWorldRequested() const {
  return m_menuWorld.IsSet() && m_requested.GetRecord() == m_menuWorld.GetRecord();
}

void GameFlowMode::SetLoadingWorld(const SharedPtr& world) {
  if (world.GetRecord() == m_loadingWorld.GetRecord()) return;
  m_loadingWorld = world;
  m_loadingWorldId.store(world.IsSet() ? world.GetId() : 0, std::memory_order_release);
  m_loadingWorldLoaded.store(false, std::memory_order_release);
  m_loadingWorldReady.store(false, std::memory_order_release);
  m_loadingWorldFailed.store(false, std::memory_order_release);
  m_loadingWorldRequested = false;
}

void GameFlowMode::RequestLoadingWorld() {
  if (m_loadingWorldRequested || !m_loadingWorld.IsSet() || m_loadingWorldReady.load(std::memory_order_acquire))
    return;
  m_loadingWorldRequested = true;
  m_services->RequestWorld(Handle(m_loadingWorld.GetRecord()), Handle());
}

bool GameFlowMode::IsLoadingWorldSettled() {
  if (!m_loadingWorld.IsSet()) return true;
  if (m_loadingWorldReady.load(std::memory_order_acquire)) return true;
  if (!m_loadingWorldFailed.load(std::memory_order_acquire)) return false;
  // Loading screens go on without a world behind them rather than never show.
  Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Game flow: the loading world %u failed to load\n",
                      m_loadingWorld.GetId());
  SetLoadingWorld(SharedPtr());
  return true;
}

void GameFlowMode::OnWorldLoaded(uint32_t worldId) {
  if (worldId != 0 && worldId == m_loadingWorldId.load(std::memory_order_acquire)) {
    m_loadingWorldReady.store(true, std::memory_order_release);
    m_loadingWorldLoaded.store(true, std::memory_order_release);
  }
  if (worldId != 0 && worldId == m_loadedFilter.load(std::memory_order_acquire))
    m_worldLoaded.store(true, std::memory_order_release);
}

void GameFlowMode::OnWorldFailed(uint32_t worldId) {
  if (worldId != 0 && worldId == m_loadingWorldId.load(std::memory_order_acquire))
    m_loadingWorldFailed.store(true, std::memory_order_release);
  if (worldId != 0 && worldId == m_failedFilter.load(std::memory_order_acquire))
    m_worldFailed.store(true, std::memory_order_release);
}

void GameFlowMode::TakeChange(const FlowChangeRecord& record) {
  m_pending.world = record.world;
  m_pending.portal = record.portal;
  m_pending.transition = record.transition;
  m_requested = record.world;
  m_requestedPortal = record.portal;
}

uint32_t GameFlowMode::AnswerChange(const void* payload, bool needLoaded) {
  const auto* record = static_cast<const FlowChangeRecord*>(payload);
  if (!record) return NotHandled;
  // An empty record is CanChangeWorld's probe: answered, never kept.
  bool probe = !record->world.IsSet();
  if (!probe && record->world.GetRecord() == m_requested.GetRecord()) return Consumed;
  if (!needLoaded || IsRequestedWorldLoaded()) return Accepted;
  if (probe) return NotHandled;
  // Before the requested world signalled loaded: kept (the newest wins) and taken once it has.
  m_queued = std::make_unique<FlowChangeRecord>(*record);
  return Consumed;
}

void GameFlowMode::PublishProgress(float value) { m_signals->PublishProgress(value); }

void GameFlowMode::Fatal(const char* message) {
  m_fatal = true;
  Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Game flow: %s\n", message);
  for (auto& listener : m_signals->fatalError) listener(message);
}

bool GameFlowMode::RequestReturnToMenu() {
  if (m_returningToMenu) return false;
  // Kept until a state takes it: a request dropped while the flag is set would refuse every later
  // one.
  Post(FlowEvent_ReturnToMenu, nullptr, true);
  m_returningToMenu = true;
  return true;
}

void GameFlowMode::Initialize() {
  if (m_startUp) return;
  BuildStates();
}

void GameFlowMode::BuildStates() {
  auto make = [](const char* name, HierarchicalState* parent) {
    return std::make_unique<HierarchicalState>(name, parent);
  };
  m_startUp = make("StartUp", this);
  m_frontEnd = make("FrontEnd", this);
  m_inGame = make("InGame", this);
  m_playing = make("Playing", m_inGame.get());
  m_leaving = make("LeavingWorld", m_inGame.get());
  m_loading = make("Loading", this);
  m_delay = make("LoadingDelay", m_loading.get());
  m_requestedState = make("WorldRequested", m_loading.get());
  m_ready = make("WorldReady", m_loading.get());
  m_retry = make("WorldRetry", m_loading.get());
  m_closing = make("LoadingClosing", m_loading.get());
  m_failed = make("LoadingFailed", m_loading.get());
  SetInitial(m_startUp.get());
  // Entering the flow: the content elements it needs (when the content manager lists any), the
  // bootstrap's content, then the start-up videos.
  OnEnter([this] {
    if (!m_menuElement.IsSet() && !m_loadingElement.IsSet()) CollectContentElements();
    LoadBootstrapContent();
  });
  // Start-up plays the start-up videos, lets the game content load (the bootstrap is delivered)
  // and loads the loading world, through the world root like any world.
  m_startUp->OnEnter([this] {
    PlayStartupVideos();
    if (EngineSignals* signals = EngineSignals::GetInstance()) signals->BootstrapDeliverySignal.InvokeAll();
    RequestLoadingWorld();
  });
  m_startUp->OnUpdate([this] { RequestLoadingWorld(); });
  // The loading world waits paused until a loading screen shows it. Its loaded signal may come on
  // the loading thread: the entry is taken here, on the frame.
  OnUpdate([this] {
    if (m_loadingWorldLoaded.exchange(false, std::memory_order_acq_rel) && !m_loadingPause.IsSet() &&
        m_loadingWorld.IsSet())
      m_loadingPause = m_services->RegisterPausable(m_loadingWorld);
  });
  m_inGame->SetInitial(m_playing.get());
  m_loading->SetInitial(m_delay.get());

  auto effectDone = [this] { return !m_effectTracked || m_services->IsEffectDone(); };
  auto menuPending = [this] {
    return FlowChangeRecord{m_menuWorld, Handle(), m_pending.transition};
  };

  // Start-up: once the menu world is known and the loading world's load has ended, load the menu
  // world.
  m_startUp->AddGuard([this] { return m_menuWorld.IsSet() && IsLoadingWorldSettled(); }, m_loading.get(),
                      [this](const void*) {
                        TakeChange(FlowChangeRecord{m_menuWorld, Handle(), SharedPtr()});
                        m_returningToMenu = true;
                      });

  // A world change from the front end or from play leaves the current world.
  auto changeHandler = [](const void* payload) -> uint32_t {
    // Any record, the probe's empty one included: the holder posts no change without a world.
    return payload ? Accepted : NotHandled;
  };
  auto takeChange = [this](const void* payload) { TakeChange(*static_cast<const FlowChangeRecord*>(payload)); };
  m_frontEnd->OnEnter([this] { m_returningToMenu = false; });
  m_frontEnd->AddHandler(FlowEvent_ChangeWorld, changeHandler, m_leaving.get(), takeChange);
  m_playing->AddHandler(FlowEvent_ChangeWorld, changeHandler, m_leaving.get(), takeChange);

  // Back to the menu from the game: the menu world is loaded like any change. Any state that takes
  // the request sets the returning flag, so the closing state ends in the front end.
  auto toMenu = [this](const void*) {
    TakeChange(FlowChangeRecord{m_menuWorld, Handle(), SharedPtr()});
    m_returningToMenu = true;
  };
  m_playing->AddHandler(
      FlowEvent_ReturnToMenu,
      [this](const void*) -> uint32_t {
        if (m_menuWorld.IsSet()) return Accepted;
        Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Game flow: no menu world to return to\n");
        m_returningToMenu = false;
        return Consumed;
      },
      m_leaving.get(), toMenu);
  // While the old world is left, the menu replaces the change under way.
  m_leaving->AddHandler(FlowEvent_ReturnToMenu, [toMenu](const void* payload) -> uint32_t {
    toMenu(payload);
    return Consumed;
  });
  m_frontEnd->AddHandler(FlowEvent_ReturnToMenu, [this](const void*) -> uint32_t {
    m_returningToMenu = false;  // already there
    return Consumed;
  });

  m_leaving->OnEnter([this] {
    if (!m_pending.transition.IsSet()) {
      if (TransitionDataManager* data = TransitionDataManager::GetInstance())
        if (const WorldTransitionSpecification* entry = data->FindWorldTransition(m_current, m_requested))
          m_pending.transition = entry->TransitionSpec;
    }
    if (TransitionSpecification* t = Transition()) RunTransitionEffect(t->OldWorldFX);
    m_services->MuteAudio(kFadeSeconds);
    m_services->BlockPads();
  });
  m_leaving->OnExit([this] {
    m_services->UnblockPads();
    if (AsWorld(m_current)) m_services->DeactivateWorld(m_current);
    m_current.Reset();
  });
  m_leaving->AddGuard([this, effectDone] { return effectDone() && !m_services->IsSavePending(); }, m_loading.get(),
                      [this](const void*) { m_services->PrepareLoading(AsWorld(m_loadingWorld)); });

  m_loading->OnEnter([this] {
    m_timeLimit = 0;
    MakeWorldCurrent(m_loadingWorld);
    TransitionSpecification* t = Transition();
    if (t) {
      RunTransitionEffect(t->LoadingWorldInFX);
      m_timeLimit = t->GetMinimumLoadingMilliseconds();
      t->ShowMenu();
    }
    if (!t || t->ResumeDuringLoading) {
      m_services->ReleasePauseEntry(m_loadingPause);
      m_loadingPause.Reset();
    }
    m_loadingWatch.Start();
    m_services->SetLoadingFlags(AsWorld(m_loadingWorld), true);
  });
  m_loading->OnExit([this] {
    TransitionSpecification* t = Transition();
    if (t) t->HideMenu();
    m_loadingWatch.Stop();
    m_timeLimit = 0;
    // Only when no entry is held: a second registration would leave the first for ever. Without a
    // loading world there is nothing to pause (an entry without a world would freeze every timer).
    if ((!t || t->ResumeDuringLoading) && !m_loadingPause.IsSet() && m_loadingWorld.IsSet())
      m_loadingPause = m_services->RegisterPausable(m_loadingWorld);
    m_services->SetLoadingFlags(AsWorld(m_loadingWorld), false);
  });

  m_delay->OnEnter([this] { m_delayWatch.Start(); });
  m_delay->OnExit([this] { m_delayWatch.Stop(); });
  // Nothing requested yet: the menu world simply becomes the world to request.
  m_delay->AddHandler(FlowEvent_ReturnToMenu, [this, menuPending](const void*) -> uint32_t {
    m_pending = menuPending();
    m_requested = m_menuWorld;
    m_requestedPortal.Reset();
    m_returningToMenu = true;
    return Consumed;
  });
  m_delay->AddGuard([this] { return m_delayWatch.GetElapsedMilliseconds() >= kLoadingDelayMs; },
                    m_requestedState.get());

  m_requestedState->OnEnter([this] {
    RequestWorldLoad();
    if (TransitionSpecification* t = Transition(); t && t->ResumeDuringLoading) m_services->UnmuteAudio(kFadeSeconds);
  });
  m_requestedState->OnUpdate([this] {
    World* world = AsWorld(m_requested);
    if (m_worldLoaded.load(std::memory_order_acquire) && !m_loadedSeen && world) {
      // The loaded signal may come from the loading thread: its pause entry is taken here.
      m_loadedSeen = true;
      m_services->ReleasePauseEntry(m_requestedPause);
      m_requestedPause = m_services->RegisterPausable(SharedPtr(m_requested.GetRecord()));
    }
    PublishProgress(world ? m_services->GetLoaderProgress(world) : 0.0f);
  });
  m_requestedState->AddGuard([this] { return m_queued && IsRequestedWorldLoaded(); }, m_retry.get(),
                             [this](const void*) {
                               m_pending.world = m_queued->world;
                               m_pending.portal = m_queued->portal;
                               m_queued.reset();
                             });
  m_requestedState->AddGuard(
      [this, effectDone] {
        return static_cast<uint64_t>(m_loadingWatch.GetElapsedMilliseconds()) >= m_timeLimit && effectDone() &&
               IsRequestedWorldLoaded() &&
               (m_services->IsLoaderReady(AsWorld(m_requested)) || m_services->IsPlaybackActive()) &&
               !m_services->IsMenuPaused();
      },
      m_ready.get());
  m_requestedState->AddGuard([this] { return m_worldFailed.load(std::memory_order_acquire); }, m_failed.get());
  auto consumed = [](const void*) -> uint32_t { return Consumed; };
  auto storeChange = [this](const void* payload) {
    const auto* record = static_cast<const FlowChangeRecord*>(payload);
    m_pending.world = record->world;
    m_pending.portal = record->portal;
  };
  auto storeMenu = [this, menuPending](const void*) {
    m_pending = menuPending();
    m_returningToMenu = true;
  };
  m_requestedState->AddHandler(FlowEvent_Other, consumed);
  m_requestedState->AddHandler(
      FlowEvent_ChangeWorld, [this](const void* payload) { return AnswerChange(payload, true); }, m_retry.get(),
      storeChange);
  m_requestedState->AddHandler(
      FlowEvent_ReturnToMenu,
      [this](const void*) -> uint32_t {
        if (IsRequestedWorldLoaded()) return Accepted;
        // Kept like a change, so the returning flag set by the request is never left stranded.
        m_queued = std::make_unique<FlowChangeRecord>(FlowChangeRecord{m_menuWorld, Handle(), SharedPtr()});
        m_returningToMenu = true;
        return Consumed;
      },
      m_retry.get(), storeMenu);

  m_ready->OnEnter([this] { m_signals->FireLoadingReady(true); });
  m_ready->OnExit([this] { m_signals->FireLoadingReady(false); });
  m_ready->AddGuard(
      [this] {
        if (m_returningToMenu) return true;
        TransitionSpecification* t = Transition();
        return !t || t->AutoLeaveLoading;
      },
      m_closing.get());
  m_ready->AddHandler(FlowEvent_Other, consumed);
  m_ready->AddHandler(
      FlowEvent_ChangeWorld, [this](const void* payload) { return AnswerChange(payload, false); }, m_retry.get(),
      storeChange);
  m_ready->AddHandler(FlowEvent_LeaveLoading, [](const void*) -> uint32_t { return Accepted; }, m_closing.get());
  m_ready->AddHandler(FlowEvent_ReturnToMenu, [](const void*) -> uint32_t { return Accepted; }, m_retry.get(),
                      storeMenu);

  m_retry->OnEnter([this] {
    if (AsWorld(m_requested)) m_services->DeactivateWorld(SharedPtr(m_requested.GetRecord()));
    m_requested.Reset();
    m_delayWatch.Start();
  });
  // A change during the wait replaces the pending one instead of being dropped.
  m_retry->AddHandler(FlowEvent_ChangeWorld, [storeChange](const void* payload) -> uint32_t {
    const auto* record = static_cast<const FlowChangeRecord*>(payload);
    if (!record || !record->world.IsSet()) return NotHandled;  // a probe: no change can go through now
    storeChange(payload);
    return Consumed;
  });
  m_retry->AddHandler(FlowEvent_ReturnToMenu, [storeMenu](const void* payload) -> uint32_t {
    storeMenu(payload);
    return Consumed;
  });
  m_retry->AddGuard([this] { return m_delayWatch.GetElapsedMilliseconds() >= kRetryDelayMs; },
                    m_requestedState.get(), [this](const void*) {
                      m_requested = m_pending.world;
                      m_requestedPortal = m_pending.portal;
                    });

  m_closing->OnEnter([this] {
    if (TransitionSpecification* t = Transition()) RunTransitionEffect(t->LoadingWorldOutFX);
    m_services->MuteAudio(kFadeSeconds);
    m_services->BlockPads();
  });
  m_closing->OnExit([this] {
    m_services->UnblockPads();
    MakeWorldCurrent(SharedPtr(m_requested.GetRecord()));
    m_services->ReleasePauseEntry(m_requestedPause);
    m_requestedPause.Reset();
    if (TransitionSpecification* t = Transition()) RunTransitionEffect(t->NewWorldFX);
  });
  m_closing->AddGuard([this, effectDone] { return effectDone() && !(m_returningToMenu && IsMenuWorldRequested()); },
                      m_inGame.get());
  m_closing->AddGuard([this, effectDone] { return effectDone() && m_returningToMenu && IsMenuWorldRequested(); },
                      m_frontEnd.get());

  m_failed->OnEnter([this] {
    m_services->ShowLoadFailureMessage();
    if (m_queued) {
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Game flow: a world change waiting on a failed load is dropped\n");
      m_queued.reset();
    }
    // The menu world is the way out of a failed load; when it is the one that failed there is no
    // way out, and retrying it would never end.
    if (!m_menuWorld.IsSet() || IsMenuWorldRequested()) {
      Fatal("the menu world failed to load");
      return;
    }
    m_requested = m_menuWorld;
    m_requestedPortal.Reset();
    m_returningToMenu = true;
  });
  m_failed->AddGuard([this] { return !m_fatal; }, m_requestedState.get());
}
