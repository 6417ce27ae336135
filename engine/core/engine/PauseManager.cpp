#include "engine/core/engine/PauseManager.h"

#include <atomic>
#include <cstddef>

#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/RegisteredInstance.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/properties/PauseInfo.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/system/Time.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPauseManagerProperties[] = {
    PropertyRecord{0, 0xD6FA4B48u, PauseInfo::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference),
                   LayoutWord::Make(offsetof(PauseManager, ActivePauses)), nullptr, nullptr, 0},
    MakeProperty(0x1, "ActivePauseWorld", 0, TypeCode::Kind(ValueKind::U32),
                 offsetof(PauseManager, ActivePauseWorld)),
    PropertyRecord{0x1, 0x00A18193u, 0, TypeCode::Kind(ValueKind::U32),
                   LayoutWord::Make(offsetof(PauseManager, SecondWord)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

std::atomic<PauseManager*> g_instance{nullptr};
PauseManager::WorldHooks g_worldHooks;
EngineArray<Handle>* g_pausableRegistry = nullptr;
EngineArray<Handle>* g_pausedObjectRegistry = nullptr;

// The four effect callbacks of a global pause, in the order they are added.
void OnEntitiesPause(const Handle& pause, bool paused) {
  if (g_worldHooks.pauseEntities) g_worldHooks.pauseEntities(pause, paused);
}
void OnWorldsPause(const Handle& pause, bool paused) {
  if (g_worldHooks.pauseWorlds) g_worldHooks.pauseWorlds(pause, paused);
}
// The engine's list of active global pauses, keyed by the pause's handle record (stable while
// the pause lives, and the pause is always ended before it is released by the manager).
void OnEnginePause(const Handle& pause, bool paused) { PauseRequests::Set(pause.GetRecord(), paused); }
void OnListenersPause(const Handle& pause, bool paused) {
  if (PauseManager* manager = PauseManager::GetInstance()) manager->BroadcastPauseRequest(pause, paused);
}

PauseInfo* PauseManagerInfoOf(const HandleRef& handle) { return static_cast<PauseInfo*>(static_cast<ManagedObject*>(handle.Get())); }

}  // namespace

GLS_REGISTER_CLASS(PauseManager, ManagedObject, .properties = PropertyTable(kPauseManagerProperties))

static_assert(PauseManager::kClassId == 0x3F4409D3u);
static_assert(StringId("ActivePauseWorld") == 0x012EE07Cu);

void PauseManager::SetWorldHooks(const WorldHooks& hooks) { g_worldHooks = hooks; }

PauseManager::PauseManager() {
  ActivePauses.SetOrdered(true);
  m_instances.SetOrdered(true);
  m_pausedListeners.SetOrdered(true);
  m_resumedListeners.SetOrdered(true);
  PauseManager* none = nullptr;
  if (g_instance.compare_exchange_strong(none, this, std::memory_order_acq_rel)) {
    g_pausableRegistry = new (std::nothrow) EngineArray<Handle>();
    g_pausedObjectRegistry = new (std::nothrow) EngineArray<Handle>();
  }
}

PauseManager::~PauseManager() {
  PauseManager* self = this;
  const bool published = g_instance.load(std::memory_order_acquire) == this;
  if (published) {
    delete g_pausableRegistry;
    delete g_pausedObjectRegistry;
    g_pausableRegistry = nullptr;
    g_pausedObjectRegistry = nullptr;
  }
  m_pausedListeners.Reset();
  m_resumedListeners.Reset();
  m_held.Reset();
  {
    Tolm::ScopedLock guard(&m_instanceLock);
    m_instances.Reset();
  }
  ActivePauses.Reset();
  // Last: a registered instance destroyed from here on no longer reaches this manager.
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

PauseManager* PauseManager::GetInstance() { return g_instance.load(std::memory_order_acquire); }

EngineArray<Handle>* PauseManager::GetPausableRegistry() { return GetInstance() ? g_pausableRegistry : nullptr; }
EngineArray<Handle>* PauseManager::GetPausedObjectRegistry() {
  return GetInstance() ? g_pausedObjectRegistry : nullptr;
}

uint64_t PauseManager::ReadCounter() const { return m_readCounter ? m_readCounter() : Tolm::Time::ReadCounter(); }

SharedPtr PauseManager::NewPause(uint32_t kind, uint64_t durationMs) {
  SharedPtr handle;
  auto* pause = static_cast<PauseInfo*>(ObjectFactory::Create<PauseInfo>(0, nullptr));
  if (!pause) return handle;
  handle.FromObject(pause);
  if (handle.Get() == nullptr) {
    // No handle record (pool exhausted): nobody could own the pause.
    DestroyManagedObject(pause);
    return SharedPtr();
  }
  pause->kind = kind;
  pause->SetDuration(durationMs, m_readCounter);
  return handle;
}

bool PauseManager::List(const SharedPtr& pause) {
  if (!pause.Get()) return false;
  bool listed = false;
  {
    Tolm::ScopedLock guard(&m_lock);
    listed = ActivePauses.PushBack(pause) != nullptr;
  }
  // A pause that could not be listed would never start or end: the caller gets the null handle.
  if (!listed)
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "PauseManager: no room for another pause (%u active)\n",
                        GetActivePauseCount());
  return listed;
}

SharedPtr PauseManager::CreatePause(uint32_t kind, uint64_t durationMs) {
  SharedPtr pause = NewPause(kind, durationMs);
  return List(pause) ? pause : SharedPtr();
}

SharedPtr PauseManager::CreateGlobalPause(uint64_t durationMs) {
  SharedPtr pause = NewPause(kKindGlobal, durationMs);
  if (PauseInfo* info = PauseManagerInfoOf(pause)) {
    info->AddCallback(&OnEntitiesPause);
    info->AddCallback(&OnWorldsPause);
    info->AddCallback(&OnEnginePause);
    info->AddCallback(&OnListenersPause);
  }
  return List(pause) ? pause : SharedPtr();
}

SharedPtr PauseManager::CreatePreparedPause(uint32_t kind, uint64_t durationMs, Preparer prepare, void* context) {
  SharedPtr pause = NewPause(kind, durationMs);
  PauseInfo* info = PauseManagerInfoOf(pause);
  if (!info || (prepare && !prepare(*info, context))) return SharedPtr();
  return List(pause) ? pause : SharedPtr();
}

void PauseManager::RemovePause(const SharedPtr& pause) {
  if (!pause.Get()) return;
  // The list's reference goes after the lock is left: dropping it may destroy the pause.
  SharedPtr keep = pause;
  Tolm::ScopedLock guard(&m_lock);
  for (uint32_t i = 0; i < ActivePauses.Count(); ++i) {
    if (ActivePauses[i] == pause) {
      ActivePauses.Erase(i);
      return;
    }
  }
}

void PauseManager::End(const SharedPtr& pause) {
  if (PauseInfo* info = PauseManagerInfoOf(pause)) info->Notify(false);
  RemovePause(pause);
  Tolm::ScopedLock guard(&m_lock);
  if (m_held.GetRecord() == pause.GetRecord()) m_held.Reset();
}

void PauseManager::Update() {
  Tolm::ScopedLock walk(&m_walkLock);
  // The walk goes over a copy taken last to first: pauses created by a callback wait for the next
  // update, and ending one never makes the walk skip another.
  EngineArray<SharedPtr> pauses;
  {
    Tolm::ScopedLock guard(&m_lock);
    pauses.Reserve(ActivePauses.Count());
    for (uint32_t i = ActivePauses.Count(); i-- > 0;) pauses.PushBack(ActivePauses[i]);
  }
  uint32_t counting = 0;
  const uint64_t now = ReadCounter();
  for (const SharedPtr& pause : pauses) {
    PauseInfo* info = PauseManagerInfoOf(pause);
    if (!info) continue;
    if (info->kind != kKindPerObject) ++counting;
    if (info->startPending) {
      info->startPending = 0;
      info->Notify(true);
    }
    bool stop = false;
    {
      Tolm::ScopedLock guard(&m_lock);  // ReleaseEntry sets the flag under this lock
      stop = info->stopRequested != 0;
    }
    if (stop || info->HasExpired(now)) End(pause);
  }
  pauses.Reset();

  EngineArray<Entry> listeners;
  {
    Tolm::ScopedLock guard(&m_lock);
    m_counting = counting;
    if (counting != m_previousCounting) {
      if (m_previousCounting == 0)
        CopyListeners(m_pausedListeners, listeners);
      else if (counting == 0)
        CopyListeners(m_resumedListeners, listeners);
    }
    m_previousCounting = counting;
  }
  FireListeners(listeners);
}

void PauseManager::EndAll() {
  Tolm::ScopedLock walk(&m_walkLock);
  EngineArray<SharedPtr> pauses;
  {
    Tolm::ScopedLock guard(&m_lock);
    pauses.Reserve(ActivePauses.Count());
    for (uint32_t i = ActivePauses.Count(); i-- > 0;) pauses.PushBack(ActivePauses[i]);
  }
  for (const SharedPtr& pause : pauses) End(pause);
  pauses.Reset();
  Tolm::ScopedLock guard(&m_lock);
  m_held.Reset();
}

Handle PauseManager::HoldPause(const void* keepList, uint64_t durationMs) {
  SharedPtr pause = NewPause(kKindHeld, durationMs);
  PauseInfo* info = PauseManagerInfoOf(pause);
  if (!info) return Handle();
  if (g_worldHooks.prepareHeldPause) {
    if (!g_worldHooks.prepareHeldPause(*info, keepList)) return Handle();  // the pause goes unlisted
  } else {
    info->AddCallback(&OnListenersPause);
  }
  if (!List(pause)) return Handle();
  Handle weak(pause.GetRecord());
  Tolm::ScopedLock guard(&m_lock);
  m_held = weak;
  return weak;
}

void PauseManager::ReleaseEntry(Handle pause) {
  if (PauseManager* manager = GetInstance()) {
    Tolm::ScopedLock guard(&manager->m_lock);
    // Only a listed pause is flagged: the list's reference keeps it alive while the flag is set,
    // whatever thread ends and drops it.
    for (const SharedPtr& active : manager->ActivePauses) {
      if (active.GetRecord() != pause.GetRecord()) continue;
      if (PauseInfo* info = PauseManagerInfoOf(active)) info->stopRequested = 1;
      break;
    }
    if (pause.IsSet() && manager->m_held.GetRecord() == pause.GetRecord()) manager->m_held.Reset();
  } else if (PauseInfo* info = PauseManagerInfoOf(pause)) {
    info->stopRequested = 1;
  }
  pause.Reset();
}

bool PauseManager::IsPauseHeld() {
  Tolm::ScopedLock guard(&m_lock);
  return m_held.IsSet();
}

Handle PauseManager::GetHeldPause() {
  Tolm::ScopedLock guard(&m_lock);
  return m_held;
}

bool PauseManager::AddPausedListener(Listener listener, void* context) {
  if (!listener) return false;
  Tolm::ScopedLock guard(&m_lock);
  return m_pausedListeners.PushBackUnique(Entry{listener, context});
}
bool PauseManager::RemovePausedListener(Listener listener, void* context) {
  Tolm::ScopedLock guard(&m_lock);
  return m_pausedListeners.FindAndErase(Entry{listener, context});
}
bool PauseManager::AddResumedListener(Listener listener, void* context) {
  if (!listener) return false;
  Tolm::ScopedLock guard(&m_lock);
  return m_resumedListeners.PushBackUnique(Entry{listener, context});
}
bool PauseManager::RemoveResumedListener(Listener listener, void* context) {
  Tolm::ScopedLock guard(&m_lock);
  return m_resumedListeners.FindAndErase(Entry{listener, context});
}

void PauseManager::CopyListeners(const EngineArray<Entry>& from, EngineArray<Entry>& to) {
  to.Reserve(from.Count());
  for (const Entry& entry : from) to.PushBack(entry);
}

void PauseManager::FireListeners(const EngineArray<Entry>& list) {
  for (const Entry& entry : list) entry.listener(entry.context);
}

void PauseManager::AddInstance(RegisteredInstance* instance) {
  if (!instance) return;
  Tolm::ScopedLock guard(&m_instanceLock);
  m_instances.PushBack(instance);
}

void PauseManager::RemoveInstance(RegisteredInstance* instance) {
  PauseManager* manager = GetInstance();
  if (!manager) return;
  Tolm::ScopedLock guard(&manager->m_instanceLock);
  manager->m_instances.FindAndErase(instance);
}

uint32_t PauseManager::GetInstanceCount() {
  Tolm::ScopedLock guard(&m_instanceLock);
  return m_instances.Count();
}

void PauseManager::BroadcastPauseRequest(const Handle& pause, bool add) {
  Tolm::ScopedLock guard(&m_instanceLock);
  // Indexed: an instance may leave (or a new one join) while it is told.
  for (uint32_t i = 0; i < m_instances.Count(); ++i) {
    RegisteredInstance* instance = m_instances[i];
    Handle request = pause;
    instance->ApplyPauseRequest(request, add);
    if (i < m_instances.Count() && m_instances[i] != instance) --i;  // it left: the next moved up
  }
}

uint32_t PauseManager::GetActivePauseCount() {
  Tolm::ScopedLock guard(&m_lock);
  return ActivePauses.Count();
}

SharedPtr PauseManager::GetActivePause(uint32_t index) {
  Tolm::ScopedLock guard(&m_lock);
  return index < ActivePauses.Count() ? ActivePauses[index] : SharedPtr();
}

uint32_t PauseManager::GetCountingPauses() {
  Tolm::ScopedLock guard(&m_lock);
  return m_counting;
}

bool PauseManager::SerializeProperties(BufferedReader& /*reader*/) { return true; }

Object* PauseManager::Clone(Object* target) const {
  PauseManager* copy = nullptr;
  if (target)
    copy = dynamic_cast<PauseManager*>(target);
  else
    copy = static_cast<PauseManager*>(ObjectFactory::Create<PauseManager>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  auto* self = const_cast<PauseManager*>(this);
  {
    Tolm::ScopedLock guard(&self->m_lock);
    copy->ActivePauses.Reset();
    copy->ActivePauses.Reserve(ActivePauses.Count());
    for (const SharedPtr& pause : ActivePauses) copy->ActivePauses.PushBack(pause);
  }
  copy->ActivePauseWorld = ActivePauseWorld;
  copy->SecondWord = SecondWord;
  return copy;
}

void PauseManager::Finalize() {
  {
    Tolm::ScopedLock guard(&m_lock);
    // A dropped pause is queued for destruction, never destroyed here: the lock may stay held.
    ActivePauses.Reset();
  }
  ManagedObject::Finalize();
}
