#include "engine/managed/CloneScope.h"
#include "engine/core/content/ContentManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "engine/archives/MediaPath.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/data/ContentPackage.h"
#include "engine/data/VideoContentElement.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/streams/DataSource.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/files/Path.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/text/WildcardMatch.h"
#include "system/handles/HandleManager.h"

// One archive found at start-up, from its request until its load completed.
struct ContentArchiveRequest {
  static constexpr uint32_t kNameSize = 255;
  uint32_t archiveId = 0xFFFFFFFFu;
  char fileName[kNameSize] = {};
  CountedRef<Medium> mount;
  uint8_t announce = 1;
};

struct ContentLoadRequestQueue::Request {
  Completion completion = nullptr;
  void* context = nullptr;
  SharedPtr handle;
  ContentPackage* source = nullptr;
  uint32_t highPriority = 0;
};

namespace {

constexpr uint32_t kMaxArchiveRequests = Loading::kRequestCount;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kManagerProperties[] = {
    PropertyRecord{0x1, StringId("Packages"), ContentPackage::kClassId,
                   TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference),
                   LayoutWord::Make(offsetof(ContentManager, Packages)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

ContentManagerHooks g_hooks;
std::atomic<uint32_t> g_region{0};

alignas(ContentManager) unsigned char g_storage[sizeof(ContentManager)];
std::atomic<ContentManager*> g_instance{nullptr};

// The loading thread's callbacks carry a 32-bit context only: they find the live thread and queue
// here. Cleared under the lock before either goes, so a late completion never reaches freed
// memory; it only frees what it carried.
Tolm::CriticalSection g_callbackLock;
ContentManager::ContentLoadingThread* g_liveThread = nullptr;
ContentLoadRequestQueue* g_liveQueue = nullptr;
ContentArchiveRequest* g_archiveRequests[kMaxArchiveRequests] = {};

constexpr uint32_t kLog = Tolm::Debug::kChannelGeneral;

// The slot of a new archive request (its context for the loading thread); kMaxArchiveRequests
// when every slot is taken. Under g_callbackLock.
uint32_t TakeArchiveSlot(ContentArchiveRequest* request) {
  for (uint32_t i = 0; i < kMaxArchiveRequests; ++i)
    if (!g_archiveRequests[i]) {
      g_archiveRequests[i] = request;
      return i;
    }
  return kMaxArchiveRequests;
}

// The name after the last separator of a search entry's path.
const char* EntryName(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  return name;
}

// Calls visit(name) for every file of the folder whose name matches the pattern.
template <typename Visit>
void ForEachFile(const char* folder, const char* pattern, Visit&& visit) {
  Tolm::FileSystem* fs = Tolm::GetFileSystem();
  if (!fs) return;
  Tolm::Path directory(folder);
  Tolm::Search* search = fs->OpenSearch(directory, pattern);
  if (!search) return;
  for (bool more = search->HasEntry() || search->Next(); more; more = search->Next()) {
    Tolm::Path entry(search->GetCurrent().GetText());
    if (!fs->IsFile(entry)) continue;
    visit(EntryName(search->GetCurrent().GetText()));
  }
  fs->CloseSearch(search);
}

constexpr const char* kSkippedArchives[] = {"*_Dep.*", "*_Ext.*", "*_CompiledResourceCache.*", "*StreamedSounds*"};
constexpr const char* kRegionFolders[] = {"game:Videos/Startup/NorthAmerica", "game:Videos/Startup/Europe",
                                          "game:Videos/Startup/Asia", "game:Videos/Startup/Other"};

void OnArchiveLoadedCallback(uint32_t result, SharedPtr* target, SharedPtr*, uint32_t context) {
  Tolm::ScopedLock hold(&g_callbackLock);
  ContentArchiveRequest* request = context < kMaxArchiveRequests ? g_archiveRequests[context] : nullptr;
  if (!request) return;
  g_archiveRequests[context] = nullptr;
  if (g_liveThread)
    g_liveThread->OnArchiveLoaded(result, target, request);
  else
    Tolm::Delete(request);
}

}  // namespace

// The on-demand queue's completion from the loading thread.
struct ContentLoadCallbacks {
  static void OnLoaded(uint32_t, SharedPtr*, SharedPtr*, uint32_t ticket) {
    Tolm::ScopedLock hold(&g_callbackLock);
    if (g_liveQueue) g_liveQueue->Finish(ticket);
  }
};

static_assert(ContentManager::kClassId == 0x69F8F3D2u);

GLS_REGISTER_CLASS(ContentManager, ManagedObject, .properties = PropertyTable(kManagerProperties))

// ---- ContentManagerDeferredCalls ----

ContentManagerDeferredCalls::ContentManagerDeferredCalls(ContentManager& owner) : m_owner(owner) {
  m_registeredWith = EngineCommandQueue::GetInstance();
  if (m_registeredWith) m_registeredWith->AddListener(this);
}

ContentManagerDeferredCalls::~ContentManagerDeferredCalls() {
  // The engine destroys its command queue after the content manager; a queue replaced meanwhile
  // no longer lists this object.
  if (m_registeredWith && EngineCommandQueue::GetInstance() == m_registeredWith) m_registeredWith->RemoveListener(this);
}

bool ContentManagerDeferredCalls::Posted(bool accepted, uint32_t queue, const char* what) {
  if (accepted) {
    m_stats[queue].sinceFlip.fetch_add(1);
    return true;
  }
  m_refused.fetch_add(1);
  Tolm::Debug::Printf(kLog, "ContentManager: the %s queue is full; the item was refused\n", what);
  return false;
}

bool ContentManagerDeferredCalls::PostPackageAddition(const SharedPtr& handle) {
  return Posted(m_packages.Push(handle), PackageAdditions, "package-addition");
}
bool ContentManagerDeferredCalls::PostUpdate() { return Posted(m_updates.Push(uint8_t{1}), Updates, "update"); }
bool ContentManagerDeferredCalls::PostMissionNotification(const SharedPtr& handle) {
  return Posted(m_missions.Push(handle), MissionNotifications, "mission-notification");
}

void ContentManagerDeferredCalls::Execute() {
  // Each queue runs what was posted before its turn; an item's work may post again (next call).
  m_packages.Flip();
  m_packages.Execute([this](SharedPtr& handle) { m_owner.AddPackage(handle); });
  m_updates.Flip();
  m_updates.Execute([this](uint8_t&) { m_owner.Update(); });
  m_missions.Flip();
  m_missions.Execute([](SharedPtr& handle) {
    if (g_hooks.notifyMission) g_hooks.notifyMission(handle);
  });
}

void ContentManagerDeferredCalls::FlipCounters() {
  for (Statistics& s : m_stats) s.total.fetch_add(s.sinceFlip.exchange(0));
}

// ---- ContentLoadRequestQueue ----

ContentLoadRequestQueue::~ContentLoadRequestQueue() {
  // Requests that never ran are dropped with their handles; their callers are not called.
  Tolm::ScopedLock hold(&m_lock);
  for (; m_count > 0; --m_count) {
    Tolm::Delete(m_ring[m_read]);
    m_read = (m_read + 1) % kCapacity;
  }
  Tolm::Delete(m_inFlight);
  m_inFlight = nullptr;
}

bool ContentLoadRequestQueue::CreateLoadRequest(Completion completion, void* context, ContentPackage* source,
                                                const SharedPtr& handle, bool highPriority) {
  auto* request = Tolm::New<Request>(nullptr);
  if (!request) {
    m_refused.fetch_add(1);
    Tolm::Debug::Printf(kLog, "ContentManager: no memory for the load request of object %08X\n", handle.GetId());
    return false;
  }
  request->completion = completion;
  request->context = context;
  request->handle = handle;
  request->source = source;
  request->highPriority = highPriority ? 1 : 0;
  bool stored = false;
  {
    Tolm::ScopedLock hold(&m_lock);
    if (m_count < kCapacity) {
      m_ring[m_write] = request;
      m_write = (m_write + 1) % kCapacity;
      ++m_count;
      stored = true;
    }
  }
  if (!stored) {
    // A full ring refuses loudly: the caller learns it and can try again later.
    m_refused.fetch_add(1);
    Tolm::Debug::Printf(kLog, "ContentManager: the load request queue is full (%u requests); object %08X refused\n",
                        kCapacity, handle.GetId());
    Tolm::Delete(request);
    return false;
  }
  Pump();
  return true;
}

void ContentLoadRequestQueue::Pump() {
  Request* next = nullptr;
  uint32_t ticket = 0;
  {
    Tolm::ScopedLock hold(&m_lock);
    if (g_hooks.isVideoPlaying && g_hooks.isVideoPlaying()) return;
    if (m_inFlight || m_count == 0) return;
    next = m_ring[m_read];
    m_ring[m_read] = nullptr;
    m_read = (m_read + 1) % kCapacity;
    --m_count;
    m_inFlight = next;
    ticket = ++m_ticket;
  }
  ContentPackage* source = next->source;
  const bool usable = source && source->IsAvailable();
  if (usable) {
    SharedPtr none;
    if (Loading::RequestLoad(next->handle.GetId(), next->highPriority, source->GetRequestId(), Loading::kNoTag, none,
                             &ContentLoadCallbacks::OnLoaded, ticket))
      return;
    // A refused load would hold up every later request: it finishes now, empty-handed as far as
    // the loader is concerned, and the caller still hears of it.
    Tolm::Debug::Printf(kLog, "ContentManager: the loading thread refused the load of object %08X\n",
                        next->handle.GetId());
  }
  Finish(ticket);
}

void ContentLoadRequestQueue::Finish(uint32_t ticket) {
  Request* done = nullptr;
  {
    Tolm::ScopedLock hold(&m_lock);
    if (!m_inFlight || ticket != m_ticket) return;
    done = m_inFlight;
  }
  // The caller is told outside the lock (it may queue again); the slot stays taken until then so
  // completions keep their order.
  if (done->completion) done->completion(done->context, done->handle);
  {
    Tolm::ScopedLock hold(&m_lock);
    m_inFlight = nullptr;
  }
  Tolm::Delete(done);
  Pump();
}

uint32_t ContentLoadRequestQueue::GetCount() {
  Tolm::ScopedLock hold(&m_lock);
  return m_count + (m_inFlight ? 1 : 0);
}

// ---- ContentLoadingThread ----

ContentManager::ContentLoadingThread::ContentLoadingThread(ContentManager& owner)
    : m_owner(owner), m_mount(Tolm::New<Medium>(nullptr)) {}

ContentManager::ContentLoadingThread::~ContentLoadingThread() {
  Stop();
  m_wake.Close();
  m_idle.Close();
  m_resume.Close();
  m_loopLock.Destroy();
  m_idleLock.Destroy();
}

void ContentManager::ContentLoadingThread::Stop() {
  if (!HasHandle()) return;
  {
    // Under the loop lock: a loop between its test and its wait cannot miss the wake-up.
    Tolm::ScopedLock hold(&m_loopLock);
    m_stopRequested.store(1);
  }
  m_resume.Broadcast();
  m_wake.Set();
  WaitForExit(Tolm::kInfinite);
}

void ContentManager::ContentLoadingThread::Body() {
  LoadPlatformArchives();
  RegisterStartupVideos();
  while (!m_stopRequested.load()) {
    m_loopLock.Enter();
    while (m_pendingArchives > 0 && !m_stopRequested.load()) m_resume.Wait(m_loopLock);
    m_loopLock.Leave();
    if (m_stopRequested.load()) break;
    // The pass's update runs before idle is told, so whoever waited for idle finds it done.
    m_owner.RunOrPostUpdate();
    {
      Tolm::ScopedLock hold(&m_idleLock);
      m_busy = 0;
    }
    m_idle.Set();
    m_wake.Wait();
    m_wake.Reset();
  }
  // A stop during the pass still releases whoever waits for idle.
  {
    Tolm::ScopedLock hold(&m_idleLock);
    m_busy = 0;
  }
  m_idle.Set();
}

bool ContentManager::ContentLoadingThread::WaitIdle(uint32_t timeoutMs) {
  if (!IsBusy()) return true;
  return m_idle.Wait(timeoutMs);
}

bool ContentManager::ContentLoadingThread::IsBusy() {
  Tolm::ScopedLock hold(&m_idleLock);
  return m_busy != 0;
}

uint32_t ContentManager::ContentLoadingThread::GetPendingArchives() {
  Tolm::ScopedLock hold(&m_loopLock);
  return m_pendingArchives;
}

void ContentManager::ContentLoadingThread::LoadPlatformArchives() {
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "*%s*.forge", kPlatformName);
  ForEachFile("game:", pattern, [this](const char* name) {
    if (m_stopRequested.load()) return;
    for (const char* skipped : kSkippedArchives)
      if (Tolm::WildcardMatch(skipped, name)) return;
    RequestArchive(name);
  });
}

void ContentManager::ContentLoadingThread::RequestArchive(const char* fileName) {
  DataSource* source = GetDataSource();
  if (!source) return;
  auto* request = Tolm::New<ContentArchiveRequest>(nullptr);
  if (!request) return;
  const size_t n = strnlen(fileName, ContentArchiveRequest::kNameSize - 1);
  std::memcpy(request->fileName, fileName, n);
  request->fileName[n] = '\0';
  request->mount = m_mount;
  // The file is opened at once: the deferred open's reopen belongs to the loading thread, and an
  // archive nobody has queued reads from yet needs no reader restart.
  if (!source->MountOnMedium(m_mount.Get(), request->fileName, false, &request->archiveId)) {
    m_archivesSkipped.fetch_add(1);
    Tolm::Debug::Printf(kLog, "ContentManager: archive %s cannot be opened; skipped\n", request->fileName);
    Tolm::Delete(request);
    return;
  }
  source->ReopenArchive(request->archiveId);
  uint32_t root = 0;
  if (!source->GetMetadataValue(request->archiveId, 4, &root) || root == 0) {
    // No root object: nothing to load. The archive stays open as the data source has it.
    m_archivesSkipped.fetch_add(1);
    Tolm::Debug::Printf(kLog, "ContentManager: archive %s names no root object; skipped\n", request->fileName);
    Tolm::Delete(request);
    return;
  }
  uint32_t slot = kMaxArchiveRequests;
  {
    Tolm::ScopedLock hold(&g_callbackLock);
    slot = TakeArchiveSlot(request);
  }
  if (slot == kMaxArchiveRequests) {
    m_archivesSkipped.fetch_add(1);
    Tolm::Debug::Printf(kLog, "ContentManager: too many archives in flight; %s skipped\n", request->fileName);
    source->UnmountArchive(request->archiveId);
    Tolm::Delete(request);
    return;
  }
  {
    Tolm::ScopedLock hold(&m_loopLock);
    ++m_pendingArchives;
  }
  const uint32_t archiveId = request->archiveId;
  SharedPtr none;
  if (Loading::RequestLoad(root, DataStreaming_HighPriority, archiveId, Loading::kNoTag, none, &OnArchiveLoadedCallback,
                           slot)) {
    m_archivesRequested.fetch_add(1);
    return;
  }
  // Refused (no loader, or no free request record): the start-up would otherwise wait for it
  // for ever.
  m_archivesSkipped.fetch_add(1);
  Tolm::Debug::Printf(kLog, "ContentManager: the loading thread refused archive %s\n", fileName);
  {
    Tolm::ScopedLock hold(&g_callbackLock);
    g_archiveRequests[slot] = nullptr;
  }
  source->UnmountArchive(archiveId);  // nothing will read it
  Tolm::Delete(request);
  ArchiveDone();
}

void ContentManager::ContentLoadingThread::ArchiveDone() {
  {
    Tolm::ScopedLock hold(&m_loopLock);
    if (m_pendingArchives > 0) --m_pendingArchives;
  }
  m_resume.Signal();
}

void ContentManager::ContentLoadingThread::OnArchiveLoaded(uint32_t result, SharedPtr* loaded,
                                                           ContentArchiveRequest* request) {
  HandleObject* object = loaded && result != Loading::LoadResult_Failed ? loaded->Get() : nullptr;
  if (auto* package = dynamic_cast<ContentPackage*>(object)) {
    package->AddSource(ContentPackage::Source{request->fileName, request->mount.Get(), request->announce});
    // The request's own handle names the package by its root id; an object without one gets an id.
    SharedPtr handle = *loaded;
    if (handle.Get() != object) handle.FromObject(package);
    m_owner.PostPackageAddition(handle);
    if (DataSource* source = GetDataSource()) source->UnmountArchive(request->archiveId);
  } else {
    Tolm::Debug::Printf(kLog, "ContentManager: archive %s gave no content package\n", request->fileName);
  }
  Tolm::Delete(request);
  ArchiveDone();
}

void ContentManager::ContentLoadingThread::RegisterStartupVideos() {
  auto* package = Tolm::New<ContentPackage>(nullptr);
  if (!package) return;
  // The handle goes to the package list; the elements are owned by m_videoElements.
  SharedPtr handle;
  handle.FromObject(package);
  package->AddSource(ContentPackage::Source{"Videos", m_mount.Get(), 1});
  auto add = [this, package](const char* name, uint32_t kind, bool localized) {
    auto* element = Tolm::New<VideoContentElement>(nullptr);
    if (!element) return;
    element->Set(name, kind, localized);
    SharedPtr owner;
    owner.FromObject(element);
    if (!m_videoElements.PushBack(owner)) return;  // the owner's release destroys it
    package->AddElement(element);
  };
  ForEachFile("game:Videos", "*.bik", [&](const char* name) { add(name, VideoContentElement::Video_Normal, false); });
  const uint32_t region = g_region.load();
  if (region < std::size(kRegionFolders))
    ForEachFile(kRegionFolders[region], "*.bik", [&](const char* name) {
      if (std::strstr(name, "_global.bik"))
        add(name, VideoContentElement::Video_Startup, false);
      else if (std::strstr(name, "_localized.bik"))
        add(name, VideoContentElement::Video_Startup, true);
    });
  ForEachFile("game:Videos/AttractMode", "*.bik",
              [&](const char* name) { add(name, VideoContentElement::Video_AttractMode, false); });
  ForEachFile("game:Videos/Menu", "*.bik",
              [&](const char* name) { add(name, VideoContentElement::Video_Menu, false); });
  m_owner.PostPackageAddition(handle);
}

// ---- ContentManager ----

ContentManager::ContentManager() = default;

ContentManager::ContentManager(EngineInstanceTag) {
  m_queue = Tolm::New<ContentLoadRequestQueue>(nullptr);
  m_deferred = Tolm::New<ContentManagerDeferredCalls>(nullptr, *this);
  if (EngineSignals* signals = EngineSignals::GetInstance())
    m_postInitHooked = signals->Hook(EngineSignals::PostInitialize, &OnPostInitialize, this);
  m_immediate.store(1);
  m_thread = Tolm::New<ContentLoadingThread>(nullptr, *this);
  {
    Tolm::ScopedLock hold(&g_callbackLock);
    g_liveQueue = m_queue;
    g_liveThread = m_thread;
  }
  if (m_thread && !StartThreadOfKind(m_thread, ThreadKind_LoadingSupport, "LoadingSupport")) {
    Tolm::Debug::Printf(kLog, "ContentManager: the content loading thread did not start\n");
    {
      Tolm::ScopedLock hold(&g_callbackLock);
      g_liveThread = nullptr;
    }
    Tolm::Delete(m_thread);
    m_thread = nullptr;
  }
  m_active.store(0);
  m_menusReady.store(0);
}

ContentManager::~ContentManager() {
  EngineSignals* signals = m_postInitHooked ? EngineSignals::GetInstance() : nullptr;
  if (signals) signals->Unhook(EngineSignals::PostInitialize, &OnPostInitialize, this);
  if (m_thread) m_thread->Stop();
  // Loads still in flight report to nobody: wait for them while the loading thread runs, then
  // drop what is left.
  if (m_thread && m_thread->GetPendingArchives() > 0) Loading::WaitIdleAndCollect();
  {
    Tolm::ScopedLock hold(&g_callbackLock);
    if (g_liveThread == m_thread) g_liveThread = nullptr;
    if (g_liveQueue == m_queue) g_liveQueue = nullptr;
    if (m_thread)
      for (ContentArchiveRequest*& request : g_archiveRequests) {
        Tolm::Delete(request);
        request = nullptr;
      }
  }
  m_menuNotifications.Reset();
  Tolm::Delete(m_deferred);
  Tolm::Delete(m_queue);
  m_observers.Reset();
  Packages.Reset();
  // The packages go first: the videos package lists the elements these handles own.
  const bool engineInstance = m_thread != nullptr;
  if (m_thread) m_thread->m_videoElements.Reset();
  Tolm::Delete(m_thread);
  // What the engine's instance released goes with the engine, not at a frame that will not come.
  if (engineInstance) HandleManager::Instance().ProcessDestructionQueue();
}

ContentManager* ContentManager::ConstructInstance() {
  if (g_instance.load()) return nullptr;
  auto* manager = ::new (static_cast<void*>(g_storage)) ContentManager(EngineInstanceTag{});
  g_instance.store(manager);
  return manager;
}

void ContentManager::DestroyInstance() {
  ContentManager* manager = g_instance.exchange(nullptr);
  if (!manager) return;
  manager->~ContentManager();
  const uint32_t marker = kDestroyedMarker;
  std::memcpy(g_storage, &marker, sizeof marker);
}

ContentManager* ContentManager::GetInstance() { return g_instance.load(); }

uint32_t ContentManager::GetStorageWord() {
  uint32_t word = 0;
  std::memcpy(&word, g_storage, sizeof word);
  return word;
}

void ContentManager::SetHooks(const ContentManagerHooks& hooks) { g_hooks = hooks; }
const ContentManagerHooks& ContentManager::GetHooks() { return g_hooks; }
void ContentManager::SetRegion(uint32_t region) { g_region.store(region); }
uint32_t ContentManager::GetRegion() { return g_region.load(); }

Object* ContentManager::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<ContentManager*>(target) : Tolm::New<ContentManager>(nullptr);
  if (!copy) return nullptr;
  CloneContext::RecordClone(this, copy);
  if (copy != this) {
    const uint32_t n = Packages.Count();
    if (copy->Packages.Resize(n))
      for (uint32_t i = 0; i < n; ++i) copy->Packages[i] = Packages[i];
  }
  return copy;
}

void ContentManager::Finalize() {
  if (IsFinalized()) return;
  m_packageLock.LockWrite();
  Packages.Reset();
  m_packageLock.UnlockWrite();
  ManagedObject::Finalize();
}

void ContentManager::OnPostInitialize(void* context, uint64_t) { static_cast<ContentManager*>(context)->Activate(); }

void ContentManager::Activate() {
  // What the loading thread attached during start-up becomes visible to this thread.
  HandleManager::Instance().PublishPending();
  SharedPtrArray current;
  CopyPackages(current);
  for (SharedPtr& handle : current)
    if (auto* package = dynamic_cast<ContentPackage*>(handle.Get())) package->ActivateElements();
  current.Reset();
  m_active.store(1);
  m_immediate.store(0);
}

void ContentManager::Update() {
  if (m_active.load()) {
    // Element updates may load; they run on a copy so the package lock is not held meanwhile.
    SharedPtrArray current;
    CopyPackages(current);
    for (SharedPtr& handle : current)
      if (auto* package = dynamic_cast<ContentPackage*>(handle.GetIfLoaded())) package->ForEachElementNotify();
    current.Reset();
  }
  EngineArray<Observer> observers;
  {
    Tolm::ScopedLock hold(&m_observerLock);
    for (const Observer& o : m_observers) observers.PushBack(o);
  }
  for (const Observer& o : observers) o.callback(o.context);
  observers.Reset();
  if (m_menusReady.load()) FireMenuNotifications();
}

bool ContentManager::AddPackage(const SharedPtr& handle) {
  if (!handle.IsSet()) return false;
  bool added = false;
  m_packageLock.LockWrite();
  bool listed = false;
  for (const SharedPtr& p : Packages)
    if (p == handle) listed = true;
  if (!listed && Packages.PushBack(handle)) {
    added = true;
    std::sort(Packages.begin(), Packages.end(), [](const SharedPtr& a, const SharedPtr& b) {
      return a.GetId() != b.GetId() ? a.GetId() < b.GetId() : a.GetRecord() < b.GetRecord();
    });
  }
  m_packageLock.UnlockWrite();
  if (added && m_active.load())
    if (auto* package = dynamic_cast<ContentPackage*>(handle.Get())) package->ActivateElements();
  return added;
}

void ContentManager::AddMenuNotification(const ContentMenuNotification& notification) {
  m_packageLock.LockWrite();
  bool present = false;
  for (const ContentMenuNotification& n : m_menuNotifications)
    if (n.SamePayload(notification)) present = true;
  if (!present) {
    ContentMenuNotification fresh = notification;
    fresh.fired = 0;
    m_menuNotifications.PushBack(fresh);
  }
  m_packageLock.UnlockWrite();
}

void ContentManager::FireMenuNotifications() {
  m_menusReady.store(1);
  // The fired bytes change under the write hold: two threads firing at once fire each record once.
  m_packageLock.LockWrite();
  for (ContentMenuNotification& n : m_menuNotifications) {
    if (n.fired || !g_hooks.dispatchMenuNotification) continue;
    if (g_hooks.dispatchMenuNotification(n)) n.fired = 1;
  }
  m_packageLock.UnlockWrite();
}

uint32_t ContentManager::GetPendingMenuNotifications() {
  m_packageLock.LockRead();
  uint32_t pending = 0;
  for (const ContentMenuNotification& n : m_menuNotifications) pending += n.fired ? 0 : 1;
  m_packageLock.UnlockRead();
  return pending;
}

bool ContentManager::PostPackageAddition(const SharedPtr& handle) {
  if (m_immediate.load() || !m_deferred) {
    AddPackage(handle);
    return true;
  }
  return m_deferred->PostPackageAddition(handle);
}

bool ContentManager::PostMissionNotification(const SharedPtr& handle) {
  if (m_immediate.load() || !m_deferred) {
    NotifyMission(handle);
    return true;
  }
  return m_deferred->PostMissionNotification(handle);
}

bool ContentManager::RunOrPostUpdate() {
  if (m_immediate.load() || !m_deferred) {
    Update();
    return true;
  }
  return m_deferred->PostUpdate();
}

void ContentManager::NotifyMission(const SharedPtr& handle) {
  if (g_hooks.notifyMission) g_hooks.notifyMission(handle);
}

bool ContentManager::AddUpdateObserver(UpdateObserver observer, void* context) {
  if (!observer) return false;
  Tolm::ScopedLock hold(&m_observerLock);
  const Observer entry{observer, context};
  if (m_observers.Find(entry)) return false;
  return m_observers.PushBack(entry) != nullptr;
}

bool ContentManager::RemoveUpdateObserver(UpdateObserver observer, void* context) {
  Tolm::ScopedLock hold(&m_observerLock);
  return m_observers.FindAndErase(Observer{observer, context});
}

bool ContentManager::CreateLoadRequest(ContentLoadRequestQueue::Completion completion, void* context,
                                       ContentPackage* source, const SharedPtr& handle, bool highPriority) {
  return m_queue && m_queue->CreateLoadRequest(completion, context, source, handle, highPriority);
}

void ContentManager::OnVideoStopped() {
  if (m_queue) m_queue->Pump();
}

uint32_t ContentManager::GetPackageCount() {
  m_packageLock.LockRead();
  const uint32_t n = Packages.Count();
  m_packageLock.UnlockRead();
  return n;
}

void ContentManager::CopyPackages(SharedPtrArray& out) {
  m_packageLock.LockRead();
  for (const SharedPtr& p : Packages) out.PushBack(p);
  m_packageLock.UnlockRead();
}
