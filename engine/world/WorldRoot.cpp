#include "engine/world/WorldRoot.h"

#include <new>
#include <utility>

#include "engine/core/Engine.h"
#include "engine/core/FrameClock.h"
#include "engine/core/startup/CommandLineOptions.h"
#include "engine/core/startup/StartupLoading.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineReset.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/WorldSnapshot.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "engine/world/WorldFrameLink.h"
#include "engine/world/WorldSlotObject.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/HandleManager.h"

struct WorldRoot::LoadContext {
  uint32_t id = 0;
  SharedPtr world;
  uint32_t contentId = 0;
  uint32_t tag = World::kNoLoadTag;
  Handle portal;
  bool activate = false;
  uint8_t flag = 0;
};

namespace {

std::atomic<WorldRoot*> g_instance{nullptr};
// Held by a load completion for its whole run and by the destructor while the root leaves, so a
// completion never works on a root that is going.
std::mutex g_completionLock;
std::atomic<bool> g_worldsUnloaded{false};

bool LoadThroughLoadingThread(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& world,
                              WorldRoot::LoadCallback callback, uint32_t context) {
  return Loading::RequestLoad(objectId, 0, archiveId, tag, world, callback, context);
}
std::atomic<WorldRoot::Loader> g_loader{&LoadThroughLoadingThread};

World* AsWorld(const HandleRef& handle) { return static_cast<World*>(static_cast<ManagedObject*>(handle.Get())); }

void Fire(uint32_t list, uint64_t argument) {
  if (EngineSignals* signals = EngineSignals::GetInstance()) signals->Fire(list, argument);
}

uint32_t IdOf(const SharedPtr& world) { return world.IsSet() ? world.GetId() : 0; }

// The engine's seams: the engine object owns the root through them.
WorldRoot* g_engineRoot = nullptr;
void CreateForEngine() {
  if (g_engineRoot) return;
  g_engineRoot = Tolm::New<WorldRoot>(nullptr);
  // The start options set the flag before any world root exists.
  if (g_engineRoot && vortagen::GetProcessSettings().worldRootFlag) WorldRoot::SetFlag(1);
  WorldFrameLink::Install();
}
void DestroyForEngine() {
  WorldFrameLink::Uninstall();
  WorldRoot* root = g_engineRoot;
  g_engineRoot = nullptr;
  if (root) Tolm::Delete(root);
}
void UpdateForEngine() { WorldRoot::Update(); }

// The engine reset's world phases: each world in turn is the processing world while it changes.
void ResetWorlds(EngineReset::WorldPhase phase) {
  WorldSnapshot worlds;
  worlds.Take();
  for (World* world : worlds) {
    SharedPtr handle;
    handle.FromObject(world);
    WorldRoot::SetProcessingWorld(handle);
    switch (phase) {
      case EngineReset::WorldPhase::Deactivate: world->ResetPassA(); break;
      case EngineReset::WorldPhase::Reset: world->ResetPassC(); break;
      case EngineReset::WorldPhase::Activate: world->ResetPassB(); break;
    }
  }
  if (phase != EngineReset::WorldPhase::Reset) WorldRoot::SetProcessingWorld(SharedPtr());
}

}  // namespace

WorldRoot::WorldRoot() {
  m_loadListener = Tolm::New<EngineLoadWorldEventListener>(nullptr, &WorldRoot::OnLoadWorldEvent, this);
  g_instance.store(this, std::memory_order_release);
  g_worldsUnloaded.store(false, std::memory_order_release);
}

WorldRoot::~WorldRoot() {
  {
    std::lock_guard<std::mutex> guard(g_completionLock);
    WorldRoot* self = this;
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  }
  UnloadAllWorlds();
  if (m_loadListener) Tolm::Delete(m_loadListener);
  std::lock_guard<std::mutex> guard(m_loadLock);
  for (LoadContext* context : m_loads) Tolm::Delete(context);
  m_loads.Reset();
}

WorldRoot* WorldRoot::GetInstance() { return g_instance.load(std::memory_order_acquire); }

void WorldRoot::InstallEngineHooks() {
  Engine::Seams seams = Engine::GetSeams();
  seams.worldCreate = &CreateForEngine;
  seams.worldDestroy = &DestroyForEngine;
  seams.worldPublish = &WorldRoot::Publish;
  seams.worldUpdate = &UpdateForEngine;
  Engine::SetSeams(seams);
  EngineModeHolder::InstallEngineHooks();
  EngineReset::Parts parts = EngineReset::GetParts();
  parts.worlds = &ResetWorlds;
  EngineReset::SetParts(parts);
  WorldSnapshot::SetSource(&WorldRoot::SnapshotWorlds);
  // The start-up loading step posts, publishes and processes its world requests here; finding a
  // world by name and loading one by object id come with the worlds themselves.
  StartupLoading::Services& startup = StartupLoading::GetServices();
  startup.setGameWorld = [](const SharedPtr& world) { WorldRoot::SetGameWorld(world); };
  startup.publishWorldRequests = &WorldRoot::Publish;
  startup.processWorldRequests = [] { WorldRoot::Update(); };
}

// ---- Posting

bool WorldRoot::Post(WorldRequest&& request, bool internal) {
  request.owner = this;
  const uint32_t kind = request.kind;
  if (m_requests.Push(std::move(request))) {
    m_fullReported.store(false, std::memory_order_relaxed);
    return true;
  }
  if (internal) {
    // The root's own follow-ups (waits, release countdowns, load completions, a released held
    // change) were promised already: they wait outside the ring until it has room.
    std::lock_guard<std::mutex> guard(m_overflowLock);
    m_overflow.push_back(std::move(request));
    return true;
  }
  m_refused.fetch_add(1, std::memory_order_relaxed);
  // Every refusal is returned and counted; the log says once per full spell that requests are lost.
  if (!m_fullReported.exchange(true, std::memory_order_relaxed))
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                        "World root: the request ring (%d) is full; a request of kind %u was refused (%u so far)\n",
                        kRequestCapacity, kind, m_refused.load(std::memory_order_relaxed));
  return false;
}

bool WorldRoot::PostKind(uint32_t kind, const SharedPtr& world, const Handle& portal, uint8_t flag, bool internal) {
  WorldRoot* root = GetInstance();
  if (!root || !world.IsSet()) return false;
  WorldRequest request;
  request.kind = kind;
  request.world = world;
  request.portal = portal;
  request.flag = flag;
  return root->Post(std::move(request), internal);
}

bool WorldRoot::AddWorld(const SharedPtr& world) { return PostKind(WorldRequest::AddWorld, world); }

bool WorldRoot::RemoveWorld(const SharedPtr& world) {
  if (!world.Get()) return false;
  return PostKind(WorldRequest::RemoveWorld, world);
}

bool WorldRoot::SetGameWorld(const SharedPtr& world) { return PostKind(WorldRequest::SetGameWorld, world); }

bool WorldRoot::LoadWorld(const SharedPtr& world, bool makeGameWorld) {
  return PostKind(WorldRequest::LoadWorld, world, Handle(), makeGameWorld ? 1 : 0);
}

bool WorldRoot::LoadInternalWorld(const SharedPtr& world, const Handle& portal) {
  return PostKind(WorldRequest::LoadInternalWorld, world, portal);
}

bool WorldRoot::NotifyWorldLoaded(const SharedPtr& world, bool makeGameWorld) {
  return PostKind(WorldRequest::WorldLoaded, world, Handle(), makeGameWorld ? 1 : 0);
}

bool WorldRoot::ChangeWorld(const SharedPtr& world, const Handle& portal) {
  WorldRoot* root = GetInstance();
  if (!root || !world.IsSet()) return false;
  WorldRequest request;
  request.kind = WorldRequest::ChangeWorld;
  request.world = world;
  request.portal = portal;
  request.flag = 1;  // the world changed to becomes the game world once loaded
  std::lock_guard<std::mutex> guard(root->m_holdLock);
  if (root->m_hold) {
    auto held = std::make_unique<WorldRequest>(std::move(request));
    held->owner = root;
    root->m_held = std::move(held);
    return true;
  }
  return root->Post(std::move(request));
}

void WorldRoot::SetHold(bool hold) {
  WorldRoot* root = GetInstance();
  if (!root) return;
  std::lock_guard<std::mutex> guard(root->m_holdLock);
  root->m_hold = hold;
  if (hold || !root->m_held) return;
  std::unique_ptr<WorldRequest> held = std::move(root->m_held);
  root->Post(std::move(*held), true);
}

bool WorldRoot::IsHeld() {
  WorldRoot* root = GetInstance();
  if (!root) return false;
  std::lock_guard<std::mutex> guard(root->m_holdLock);
  return root->m_hold;
}

bool WorldRoot::HasHeldRequest() {
  WorldRoot* root = GetInstance();
  if (!root) return false;
  std::lock_guard<std::mutex> guard(root->m_holdLock);
  return root->m_held != nullptr;
}

void WorldRoot::DropHeldRequest() {
  WorldRoot* root = GetInstance();
  if (!root) return;
  std::unique_ptr<WorldRequest> dropped;
  std::lock_guard<std::mutex> guard(root->m_holdLock);
  dropped = std::move(root->m_held);
}

// ---- The world step

void WorldRoot::Publish() {
  WorldRoot* root = GetInstance();
  if (!root) return;
  {
    // Waiting follow-ups go first, as far as the ring has room.
    std::lock_guard<std::mutex> guard(root->m_overflowLock);
    size_t moved = 0;
    while (moved < root->m_overflow.size() && root->m_requests.Push(std::move(root->m_overflow[moved]))) ++moved;
    root->m_overflow.erase(root->m_overflow.begin(), root->m_overflow.begin() + static_cast<std::ptrdiff_t>(moved));
  }
  root->m_requests.Flip();
}

void WorldRoot::Update() { Update(FrameClock::GetFrameCounter()); }

void WorldRoot::Update(uint32_t frameCounter) {
  WorldRoot* root = GetInstance();
  if (!root) return;
  root->m_requests.Execute([root, frameCounter](WorldRequest& request) { root->Process(request, frameCounter); });
}

void WorldRoot::Process(WorldRequest& request, uint32_t frameCounter) {
  if (frameCounter < request.notBefore) {
    Post(std::move(request), true);
    return;
  }
  World* world = AsWorld(request.world);
  switch (request.kind) {
    case WorldRequest::AddWorld: ProcessAdd(request.world); break;
    case WorldRequest::RemoveWorld: ProcessRemove(request.world); break;
    case WorldRequest::SetGameWorld: ProcessSetGameWorld(request.world); break;
    case WorldRequest::ChangeWorld: ProcessChangeWorld(request, frameCounter); break;
    case WorldRequest::LoadWorld:
      StartLoad(request.world, request.portal, false, request.flag);
      ProcessAdd(request.world);
      Fire(EngineSignals::WorldLoadRequested, IdOf(request.world));
      break;
    case WorldRequest::LoadInternalWorld: StartLoad(request.world, request.portal, true, request.flag); break;
    case WorldRequest::WorldLoaded:
      if (request.flag) PostKind(WorldRequest::SetGameWorld, request.world, Handle(), 0, true);
      ProcessAdd(request.world);
      Fire(EngineSignals::WorldLoadRequested, IdOf(request.world));
      Announce(EngineContextEvent::LoadWorld, world);
      break;
    case WorldRequest::DeferredRelease:
      if (request.countdown >= 1) {
        --request.countdown;
        Post(std::move(request), true);
      } else if (world) {
        world->SetState(World::State_Released);
      }
      break;
    default:
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "World root: a request of unknown kind %u was ignored\n",
                          request.kind);
      break;
  }
}

void WorldRoot::ProcessAdd(const SharedPtr& handle) {
  World* world = AsWorld(handle);
  if (!world) return;
  world->OnAdded();
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    // A world is listed once, however many requests add it.
    if (!m_worlds.Find(handle)) {
      m_worlds.PushBack(handle);
      ++m_version;
    }
  }
  Announce(EngineContextEvent::AddWorld, world);
}

void WorldRoot::ProcessRemove(const SharedPtr& handle) {
  World* world = AsWorld(handle);
  if (!world) return;
  world->Unload();
  WorldRequest release;
  release.kind = WorldRequest::DeferredRelease;
  release.world = handle;
  release.countdown = kReleaseCountdown;
  Post(std::move(release), true);
  Fire(EngineSignals::WorldRemoved, IdOf(handle));
  Announce(EngineContextEvent::RemoveWorld, world);
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_worlds.FindAndErase(handle)) ++m_version;
  }
  FlushCommands();
}

void WorldRoot::ProcessSetGameWorld(const SharedPtr& handle) {
  World* world = AsWorld(handle);
  bool listed = true;
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_current == handle) return;
    m_stack.Clear();
    m_current = handle;
    // No world (a change's first half) has no place on the stack or in the list.
    if (world) {
      Handle top(handle.GetRecord());
      m_stack.PushBack(top);
      listed = m_worlds.Find(handle) != nullptr;
    }
  }
  if (!listed) ProcessAdd(handle);
  Fire(EngineSignals::GameWorldSet, IdOf(handle));
  Announce(EngineContextEvent::SetGameWorld, world);
}

void WorldRoot::ProcessChangeWorld(WorldRequest& request, uint32_t frameCounter) {
  SharedPtr previous;
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    previous = m_current;
  }
  ProcessSetGameWorld(SharedPtr());
  ProcessRemove(previous);
  WorldRequest load;
  load.kind = WorldRequest::LoadInternalWorld;
  load.world = request.world;
  load.portal = request.portal;
  load.flag = request.flag;
  load.notBefore = frameCounter + kChangeWorldDelay;
  Post(std::move(load), true);
  Announce(EngineContextEvent::ChangeWorld, AsWorld(request.world));
}

void WorldRoot::StartLoad(const SharedPtr& handle, const Handle& portal, bool activate, uint8_t flag) {
  World* world = AsWorld(handle);
  if (!world) {
    // Not in memory, so no content id to load from: whoever waits on this load must hear that it failed.
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "World root: world %u is not in memory and cannot be loaded\n",
                        IdOf(handle));
    Fire(EngineSignals::WorldLoadFailed, IdOf(handle));
    return;
  }
  const uint32_t contentId = world->GetContentId();
  if (contentId == 0) {
    // A world with nothing to load cannot be loaded: the same outcome as a failed load.
    Fire(EngineSignals::WorldLoadFailed, IdOf(handle));
    return;
  }
  auto* context = Tolm::New<LoadContext>(nullptr);
  if (!context) {
    Fire(EngineSignals::WorldLoadFailed, IdOf(handle));
    return;
  }
  context->world = handle;
  context->contentId = contentId;
  context->portal = portal;
  context->activate = activate;
  context->flag = flag;
  {
    std::lock_guard<std::mutex> guard(m_loadLock);
    context->id = m_nextLoad++;
    if (m_nextLoad == 0) m_nextLoad = 1;
    m_loads.PushBack(context);
  }
  Loader loader = g_loader.load(std::memory_order_acquire);
  if (!loader || !loader(world->GetObjectID(), contentId, World::kNoLoadTag, handle, &WorldRoot::OnLoadDone,
                         context->id)) {
    // Refused by the loading thread: reported as a failed load rather than waited for.
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "World root: the load of world %u could not be queued\n",
                        IdOf(handle));
    OnLoadDone(Loading::LoadResult_Failed, nullptr, nullptr, context->id);
  }
}

void WorldRoot::OnLoadDone(uint32_t result, SharedPtr*, SharedPtr*, uint32_t contextId) {
  std::lock_guard<std::mutex> completion(g_completionLock);
  WorldRoot* root = GetInstance();
  if (!root) return;
  LoadContext* context = nullptr;
  {
    std::lock_guard<std::mutex> guard(root->m_loadLock);
    for (uint32_t i = 0; i < root->m_loads.Count(); ++i)
      if (root->m_loads[i]->id == contextId) {
        context = root->m_loads[i];
        root->m_loads.Erase(i);
        break;
      }
  }
  if (!context) return;
  World* world = AsWorld(context->world);
  if (result == Loading::LoadResult_Failed || !world) {
    if (world) world->OnLoadFailed();
    Fire(EngineSignals::WorldLoadFailed, IdOf(context->world));
  } else {
    world->OnLoaded(context->contentId, context->tag);
    if (context->portal.IsSet()) world->BindPortal(context->portal);
    Fire(EngineSignals::WorldLoaded, IdOf(context->world));
    world->StartDynamicLoader();
    if (context->activate) PostKind(WorldRequest::WorldLoaded, context->world, Handle(), context->flag, true);
  }
  Tolm::Delete(context);
}

uint32_t WorldRoot::GetPendingLoadCount() {
  std::lock_guard<std::mutex> guard(m_loadLock);
  return m_loads.Count();
}

void WorldRoot::OnLoadWorldEvent(void*, const SharedPtr& world, const Handle& portal) {
  if (EngineModeHolder* holder = EngineModeHolder::GetInstance()) {
    holder->RequestWorldChange(Handle(world.GetRecord()), portal);
    return;
  }
  Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "World root: a load-world event for world %u found no mode holder\n",
                      IdOf(world));
}

void WorldRoot::Announce(EngineContextEvent::EventType type, World* world) {
  PostEngineContextEvent(type, world, &m_channel);
}

void WorldRoot::FlushCommands() {
  HandleManager::Instance().PublishPending();
  if (EngineCommandQueue* commands = EngineCommandQueue::GetInstance()) {
    commands->Publish();
    commands->Execute();
  }
}

void WorldRoot::UnloadAll() {
  if (WorldRoot* root = GetInstance()) root->UnloadAllWorlds();
}

void WorldRoot::UnloadAllWorlds() {
  EngineArray<SharedPtr> worlds;
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    for (const SharedPtr& world : m_worlds) worlds.PushBack(world);
  }
  for (const SharedPtr& world : worlds)
    if (World* w = AsWorld(world)) w->Unload();
  {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_stack.Clear();
    m_current.Reset();
    m_worlds.Reset();
    ++m_version;
  }
  worlds.Reset();
  m_requests.Drain();
  std::vector<WorldRequest> overflow;
  {
    std::lock_guard<std::mutex> guard(m_overflowLock);
    overflow.swap(m_overflow);
  }
  std::unique_ptr<WorldRequest> held;
  {
    std::lock_guard<std::mutex> guard(m_holdLock);
    held = std::move(m_held);
  }
  m_processing.Reset();
  m_processingObject.store(nullptr, std::memory_order_release);
  FlushCommands();
  g_worldsUnloaded.store(true, std::memory_order_release);
}

bool WorldRoot::AreWorldsUnloaded() { return g_worldsUnloaded.load(std::memory_order_acquire); }

// ---- Reading

World* WorldRoot::GetTopWorld() {
  WorldRoot* root = GetInstance();
  if (!root) return nullptr;
  std::lock_guard<std::mutex> guard(root->m_stateLock);
  return root->m_stack.IsEmpty() ? nullptr : AsWorld(root->m_stack.Back());
}

World* WorldRoot::GetCurrentWorld() {
  WorldRoot* root = GetInstance();
  if (!root) return nullptr;
  std::lock_guard<std::mutex> guard(root->m_stateLock);
  return AsWorld(root->m_current);
}

SharedPtr WorldRoot::GetCurrentWorldHandle() {
  WorldRoot* root = GetInstance();
  if (!root) return SharedPtr();
  std::lock_guard<std::mutex> guard(root->m_stateLock);
  return root->m_current;
}

Entity* WorldRoot::GetPrimarySlotObject() {
  WorldRoot* root = GetInstance();
  if (!root) return nullptr;
  // The chosen world is held by an owning reference taken under the state lock, so the world
  // step cannot release it while its slots are read on this thread.
  SharedPtr keep;
  World* world = nullptr;
  {
    std::lock_guard<std::mutex> guard(root->m_stateLock);
    World* current = AsWorld(root->m_current);
    World* top = root->m_stack.IsEmpty() ? nullptr : AsWorld(root->m_stack.Back());
    World* first = root->m_worlds.IsEmpty() ? nullptr : AsWorld(root->m_worlds[0]);
    world = PickPrimaryWorld(current, top, first);
    // The stack's top is owned as the current world, so an owner can still be added to it here.
    if (world == current)
      keep = root->m_current;
    else if (world == top)
      keep.AssignRecord(root->m_stack.Back().GetRecord());
    else if (world)
      keep = root->m_worlds[0];
  }
  const WorldSlotObject* slots = world ? world->GetSlotObject() : nullptr;
  return slots ? slots->GetPrimaryEntry() : nullptr;
}

const SharedPtr* WorldRoot::GetWorldsBegin() {
  WorldRoot* root = GetInstance();
  return root ? root->m_worlds.begin() : nullptr;
}

const SharedPtr* WorldRoot::GetWorldsEnd() {
  WorldRoot* root = GetInstance();
  return root ? root->m_worlds.end() : nullptr;
}

uint32_t WorldRoot::GetWorldCount() {
  WorldRoot* root = GetInstance();
  if (!root) return 0;
  std::lock_guard<std::mutex> guard(root->m_stateLock);
  return root->m_worlds.Count();
}

uint32_t WorldRoot::GetStackCount() {
  WorldRoot* root = GetInstance();
  if (!root) return 0;
  std::lock_guard<std::mutex> guard(root->m_stateLock);
  return root->m_stack.Count();
}

void WorldRoot::SnapshotWorlds(WorldSnapshot& out) {
  WorldRoot* root = GetInstance();
  if (!root) return;
  std::lock_guard<std::mutex> guard(root->m_stateLock);
  for (const SharedPtr& handle : root->m_worlds)
    if (World* world = AsWorld(handle)) out.Append(world, handle);
  out.SetVersion(root->m_version);
}

void WorldRoot::SetProcessingWorld(const SharedPtr& world) {
  WorldRoot* root = GetInstance();
  if (!root) return;
  root->m_processing = world;
  root->m_processingObject.store(AsWorld(world), std::memory_order_release);
}

World* WorldRoot::GetProcessingWorld() {
  WorldRoot* root = GetInstance();
  return root ? root->m_processingObject.load(std::memory_order_acquire) : nullptr;
}

void WorldRoot::SetFlag(uint8_t flag) {
  if (WorldRoot* root = GetInstance()) root->m_flag.store(flag, std::memory_order_release);
}

uint8_t WorldRoot::GetFlag() {
  WorldRoot* root = GetInstance();
  return root ? root->m_flag.load(std::memory_order_acquire) : 0;
}

void WorldRoot::SetLoader(Loader loader) {
  g_loader.store(loader ? loader : &LoadThroughLoadingThread, std::memory_order_release);
}

