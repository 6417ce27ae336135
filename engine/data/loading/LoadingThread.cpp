#include "engine/data/loading/LoadingThread.h"

#include <atomic>
#include <new>
#include <utility>
#include <vector>

#include "engine/managed/ManagedObject.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/CompressedStream.h"
#include "engine/streams/DataSource.h"
#include "engine/streams/DataSourceStream.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/threads/Thread.h"
#include "system/containers/RingBuffer.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"

using Tolm::ScopedLock;

namespace {

constexpr uint32_t kKindLoad = 0;
constexpr uint32_t kKindFunction = 3;
constexpr int32_t kDeletionGrowth = 1024;
constexpr int32_t kBelowNormalPriority = -1;

struct LoadRequest {
  Handle target;
  SharedPtr targetOwner;
  SharedPtr user;
  Loading::LoadCallback callback = nullptr;
  Loading::LoaderFunction function = nullptr;
  uint32_t kind = kKindLoad;
  uint32_t context = 0;
  uint32_t archiveId = Loading::kNoArchive;
  uint32_t tag = Loading::kNoTag;
  uint32_t channel = 0;
  uint64_t sequence = 0;
  // Sequence number of this record's last served request: a waiter's own request was served
  // once this reaches its number (records are reused with ever larger numbers).
  std::atomic<uint64_t> finished{0};
  bool abandoned = false;
  bool failed = false;
  bool streamQueued = false;

  // Releases the handles; the kind keeps its value until the next request sets it.
  void Reset() {
    target.Reset();
    targetOwner.Reset();
    user.Reset();
    callback = nullptr;
    function = nullptr;
    context = 0;
    archiveId = Loading::kNoArchive;
    tag = Loading::kNoTag;
    channel = 0;
    abandoned = failed = streamQueued = false;
  }

  // Gives the read-ahead back so the source releases its archive.
  void WithdrawStream() {
    if (!streamQueued) return;
    streamQueued = false;
    if (DataSource* source = GetDataSource()) source->EndPrefetch(archiveId, target.GetId(), channel);
  }
};

struct LoadHold {
  SharedPtr handle;
  uint32_t frame;
  uint32_t delay;
};

// Holds and thread hooks outlive the loader: they may be made before it starts.
struct SharedState {
  Tolm::CriticalSection holdLock{Tolm::kDefaultSpinCount};
  std::vector<LoadHold> holds;
  Tolm::CriticalSection hookLock{Tolm::kDefaultSpinCount};
  std::vector<std::pair<Loading::ThreadHook, Loading::ThreadHook>> hooks;
  Tolm::CriticalSection startLock{Tolm::kDefaultSpinCount};
  std::atomic<Loading::ObjectReader*> reader{nullptr};
  std::atomic<bool> synchronous{false};
};

SharedState& Shared() {
  // Never destroyed: late releases at process exit stay safe.
  alignas(SharedState) static unsigned char storage[sizeof(SharedState)];
  static SharedState* const state = ::new (static_cast<void*>(storage)) SharedState();
  return *state;
}

// The entry's bytes, whole: through the read-ahead stream when one was queued (opening it ends the
// read-ahead whatever happens), else the item of the current archive. Null when it cannot be read.
uint8_t* ReadEntry(const Loading::ReadArguments& arguments, bool* streamConsumed, uint32_t* size) {
  uint8_t* data = nullptr;
  *size = 0;
  if (arguments.streamQueued) {
    *streamConsumed = true;
    DataSourceStream stream;
    if (!stream.OpenHandle(arguments.archiveId, arguments.objectId, arguments.channel)) return nullptr;
    const uint32_t length = stream.GetSize();
    data = static_cast<uint8_t*>(Tolm::MemAlloc(length ? length : 1));
    if (!data || stream.Read(data, length) != length) {
      Tolm::MemFree(data);
      return nullptr;
    }
    *size = length;
  } else {
    DataSource* source = GetDataSource();
    if (!source || !source->ownsBuffers || !source->ReadObject(arguments.objectId, &data, size) || !data) return nullptr;
  }
  if (!CompressedStream::IsCompressedBuffer(data, *size)) return data;
  uint8_t* expanded = nullptr;
  uint32_t expandedSize = 0;
  const uint32_t consumed = CompressedStream::DecompressBuffer(nullptr, data, *size, &expanded, &expandedSize);
  Tolm::MemFree(data);
  *size = expandedSize;
  return consumed != 0 ? expanded : nullptr;
}

// Deserializes the entry under the object loader's lock and attaches the object to its record.
class BuiltInReader final : public Loading::ObjectReader {
 public:
  bool Read(const Loading::ReadArguments& arguments, bool* streamConsumed) override {
    uint32_t size = 0;
    uint8_t* data = ReadEntry(arguments, streamConsumed, &size);
    if (!data) return false;
    ScopedLock lock(&LoadingService::GetLoadingLock());
    // The serializer needs marks, which only memory streams have; this one reads the buffer in
    // place and leaves it to us (file id 0: it frees nothing).
    MemoryStream memory(0, false);
    memory.start = memory.cursor = data;
    memory.size = memory.dataSize = size;
    memory.reading = 1;
    ManagedObject* object = nullptr;
    bool read = false;
    {
      BinaryStream stream;
      stream.SetByteStream(&memory, false);
      Serializer serializer(&stream);
      read = serializer.SerializeHeader(nullptr) && serializer.SerializeObject(&object, nullptr) && object;
    }
    LoadingService::ExecuteQueuedLinks();
    LoadingService::ClearQueuedRequests();
    memory.start = memory.cursor = nullptr;
    memory.size = 0;
    Tolm::MemFree(data);
    if (!read) return false;
    HandleRecord* record = HandleManager::Instance().GetOrCreateRecord(arguments.objectId, object);
    return record && record->object.load() == object;
  }
};

BuiltInReader g_builtInReader;

class LoaderThread;
std::atomic<LoaderThread*> g_loader{nullptr};

class LoaderThread final : public Tolm::Thread {
 public:
  LoaderThread() {
    m_pool = static_cast<LoadRequest*>(Tolm::MemAlloc(sizeof(LoadRequest) * Loading::kRequestCount));
    // Both queues can hold the whole pool, so a taken record always finds its place.
    if (!m_pool || !m_free.Allocate(Loading::kRequestCount) || !m_normal.Allocate(Loading::kRequestCount) ||
        !m_high.Allocate(Loading::kRequestCount))
      return;
    for (uint32_t i = 0; i < Loading::kRequestCount; ++i) m_free.TryPush(::new (static_cast<void*>(m_pool + i)) LoadRequest());
    m_ready = true;
  }

  ~LoaderThread() override {
    LoadRequest* request = nullptr;
    while (m_normal.TryPop(&request) || m_high.TryPop(&request)) Drop(request);
    if (m_current) Drop(m_current);
    HandleObject* object = nullptr;
    while (m_deletions.TryPop(&object)) HandleManager::Instance().DeleteFinalized(object);
    if (m_pool) {
      if (m_ready)
        for (uint32_t i = 0; i < Loading::kRequestCount; ++i) m_pool[i].~LoadRequest();
      Tolm::MemFree(m_pool);
    }
    m_wake.Close();
    m_progress.Close();
    m_loaderLock.Destroy();
  }

  bool IsReady() const { return m_ready; }
  bool Launch() {
    SetName("Loading");
    m_priority = kBelowNormalPriority;
    if (!Start()) return false;
    return WaitForStart(Tolm::kInfinite);
  }

  void Stop() {
    m_stop.store(true);
    m_wake.Set();
    WaitForExit(Tolm::kInfinite);
  }

  // Requests -----------------------------------------------------------------------------------

  LoadRequest* Allocate(bool wait) {
    for (;;) {
      {
        ScopedLock lock(&m_loaderLock);
        LoadRequest* request = nullptr;
        if (m_free.TryPop(&request)) {
          request->sequence = m_sequence.fetch_add(1) + 1;
          return request;
        }
      }
      if (!wait || m_released.load()) return nullptr;
      m_progress.Wait();
      Tolm::Thread::Yield();
    }
  }

  void Submit(LoadRequest* request) {
    bool queued;
    {
      ScopedLock lock(&m_loaderLock);
      queued = (request->channel == 0 ? m_normal : m_high).TryPush(request);
    }
    if (!queued) Drop(request);  // cannot happen: each queue holds the whole pool
    m_wake.Set();
    if (Shared().synchronous.load()) WaitIdle();
  }

  // Waits until the record's request numbered `sequence` was served.
  void WaitServed(LoadRequest* request, uint64_t sequence) {
    while (request->finished.load() < sequence && !m_released.load()) {
      m_progress.Wait();
      if (request->finished.load() < sequence) Tolm::Thread::Yield();
    }
  }

  void WaitIdle() {
    for (;;) {
      {
        ScopedLock lock(&m_loaderLock);
        if (m_normal.Count() <= 0 && m_high.Count() <= 0 && !m_current) break;
      }
      if (m_released.load() || IsCallingThread()) break;
      m_progress.Wait();
      Tolm::Thread::Yield();
    }
  }

  bool Cancel(HandleRecord* record) {
    SharedPtr keptOwner;
    SharedPtr keptUser;
    Handle keptTarget;
    {
      ScopedLock lock(&m_loaderLock);
      LoadRequest* found = FindQueued(m_normal, record);
      if (!found) found = FindQueued(m_high, record);
      if (!found) return false;
      if (found->kind == kKindLoad) found->WithdrawStream();
      found->abandoned = true;
      // The references go after the lock: their release may destroy objects.
      keptTarget = found->target;
      keptOwner = found->targetOwner;
      keptUser = found->user;
      found->target.Reset();
      found->targetOwner.Reset();
      found->user.Reset();
    }
    return true;
  }

  bool HasFree(uint32_t n) {
    ScopedLock lock(&m_loaderLock);
    return n <= static_cast<uint32_t>(m_free.Count());
  }

  void ReleaseWaiters() {
    m_released.store(true);
    m_progress.Set();
  }

  // Deletions ----------------------------------------------------------------------------------

  bool Defer(HandleObject* object) {
    {
      ScopedLock lock(&m_loaderLock);
      if (m_deletions.IsFull() && !m_deletions.SetCapacity(m_deletions.Capacity() + kDeletionGrowth, true))
        return false;
      m_deletions.TryPush(object);
    }
    m_newlyDeferred.fetch_add(1);
    return true;
  }

  void Commit() {
    const int32_t n = m_newlyDeferred.exchange(0);
    if (n == 0) return;
    m_toCollect.fetch_add(n);
    m_wake.Set();
    if (Shared().synchronous.load()) WaitIdle();
  }

  void WaitDeletes() {
    if (IsCallingThread()) {
      CollectDeletes();  // an object deleted here waits for deletions it caused itself
      return;
    }
    while (m_toCollect.load() != 0 || m_collecting.load() != 0) Tolm::Thread::Sleep(1);
  }

  void Wake() { m_wake.Set(); }

  std::atomic<int32_t> pendingLoads{0};

 protected:
  void Run() override {
    ThreadContext::SetKind(ThreadContext::kFullAccess);
    m_startedHooks = 0;
    while (!m_stop.load()) {
      m_wake.Wait();
      // Everything is looked at after the reset, so a wake-up between the two is never lost.
      m_wake.Reset();
      RunNewThreadHooks();
      CollectDeletes();
      ProcessRequests();
    }
    LoadRequest* current = nullptr;
    {
      ScopedLock lock(&m_loaderLock);
      current = std::exchange(m_current, nullptr);
    }
    if (current) Drop(current);
    RunThreadExitHooks();
  }

 private:
  static LoadRequest* FindQueued(RingBuffer<LoadRequest*>& queue, HandleRecord* record) {
    for (int32_t i = 0; i < queue.Count(); ++i) {
      LoadRequest* request = nullptr;
      queue.TryPeek(i, &request);
      if (!request->abandoned && request->target.GetRecord() == record) return request;
    }
    return nullptr;
  }

  // A request that is never served: no callback.
  void Drop(LoadRequest* request) {
    if (request->kind == kKindLoad) {
      request->WithdrawStream();
      pendingLoads.fetch_sub(1);
    }
    Release(request);
  }

  void Release(LoadRequest* request) {
    const uint64_t sequence = request->sequence;
    request->Reset();
    request->finished.store(sequence);
    ScopedLock lock(&m_loaderLock);
    m_free.TryPush(request);
  }

  void ProcessRequests() {
    m_progress.Reset();
    int32_t normal = 0;
    int32_t high = 0;
    {
      ScopedLock lock(&m_loaderLock);
      normal = m_normal.Count();
      high = m_high.Count();
    }
    while (normal > 0 || high > 0 || m_current) {
      if (m_stop.load()) return;
      CollectDeletes();
      if (!m_current) {
        ScopedLock lock(&m_loaderLock);
        if (!m_high.IsEmpty()) {
          high = m_high.Count() - 1;
          m_high.TryPop(&m_current);
        } else if (m_normal.TryPop(&m_current)) {
          --normal;
        } else {
          break;
        }
      }
      Serve(m_current);
      LoadRequest* done = nullptr;
      {
        ScopedLock lock(&m_loaderLock);
        done = std::exchange(m_current, nullptr);
      }
      Release(done);
      m_progress.Set();
    }
    m_progress.Set();
  }

  void Serve(LoadRequest* request) {
    if (request->kind == kKindFunction) {
      if (!request->abandoned && request->function) request->function(request->context);
      return;
    }
    if (request->failed) {
      pendingLoads.fetch_sub(1);
      if (auto callback = std::exchange(request->callback, nullptr))
        callback(Loading::LoadResult_Failed, &request->targetOwner, &request->user, request->context);
      return;
    }
    if (request->abandoned) {
      request->callback = nullptr;
      pendingLoads.fetch_sub(1);
      return;
    }
    request->targetOwner.AssignRecord(request->target.GetRecord());
    uint32_t result = Loading::LoadResult_Present;
    if (request->target.GetRecord()->object.load() != nullptr) {
      request->WithdrawStream();
    } else {
      Loading::ObjectReader* reader = Shared().reader.load();
      if (!reader) reader = &g_builtInReader;
      const Loading::ReadArguments arguments{request->target.GetId(), request->channel, request->archiveId,
                                             request->tag, request->streamQueued};
      bool consumed = false;
      const bool read = reader->Read(arguments, &consumed);
      if (consumed) request->streamQueued = false;
      request->WithdrawStream();
      // What this read attached may be published from now on.
      HandleManager::Instance().CommitPublications();
      result = read ? Loading::LoadResult_Read : Loading::LoadResult_Failed;
    }
    if (auto callback = std::exchange(request->callback, nullptr))
      callback(result, &request->targetOwner, &request->user, request->context);
    pendingLoads.fetch_sub(1);
  }

  void CollectDeletes() {
    m_collecting.store(1);
    for (int32_t n = m_toCollect.exchange(0); n > 0; --n) {
      HandleObject* object = nullptr;
      {
        ScopedLock lock(&m_loaderLock);
        if (!m_deletions.TryPop(&object)) break;
      }
      HandleManager::Instance().DeleteFinalized(object);
    }
    m_collecting.store(0);
  }

  void RunNewThreadHooks() {
    SharedState& shared = Shared();
    ScopedLock lock(&shared.hookLock);
    for (; m_startedHooks < shared.hooks.size(); ++m_startedHooks)
      if (shared.hooks[m_startedHooks].first) shared.hooks[m_startedHooks].first();
  }

  void RunThreadExitHooks() {
    SharedState& shared = Shared();
    ScopedLock lock(&shared.hookLock);
    for (size_t i = m_startedHooks; i > 0; --i)
      if (shared.hooks[i - 1].second) shared.hooks[i - 1].second();
    m_startedHooks = 0;
  }

  bool m_ready = false;
  LoadRequest* m_pool = nullptr;
  RingBuffer<LoadRequest*> m_free;
  RingBuffer<LoadRequest*> m_normal;
  RingBuffer<LoadRequest*> m_high;
  RingBuffer<HandleObject*> m_deletions;
  LoadRequest* m_current = nullptr;  // written under the lock, by the thread only
  Tolm::CriticalSection m_loaderLock{Tolm::kDefaultSpinCount};
  Tolm::Event m_wake{false, false};
  Tolm::Event m_progress{true, false};
  std::atomic<uint64_t> m_sequence{0};
  std::atomic<bool> m_released{false};
  std::atomic<bool> m_stop{false};
  std::atomic<int32_t> m_toCollect{0};
  std::atomic<int32_t> m_newlyDeferred{0};
  std::atomic<uint32_t> m_collecting{0};
  size_t m_startedHooks = 0;
};

// The handle manager hands finalized objects to the loader through these.
class DeletionHooks final : public HandleDeletionHooks {
 public:
  bool DeferDelete(HandleObject* object) override {
    LoaderThread* loader = g_loader.load();
    return loader && loader->Defer(object);
  }
  void CommitDeletes() override { Loading::CommitDeletes(); }
  void WaitForDeletes() override { Loading::WaitForDeletes(); }
};

DeletionHooks g_deletionHooks;

void FillLoad(LoadRequest* request, uint32_t objectId, uint32_t channel, uint32_t archiveId, uint32_t tag,
              const SharedPtr& user, Loading::LoadCallback callback, uint32_t context) {
  request->kind = kKindLoad;
  request->target.FromId(objectId);
  request->user = user;
  request->callback = callback;
  request->context = context;
  request->archiveId = archiveId;
  request->tag = tag;
  request->channel = channel;
  DataSource* source = GetDataSource();
  request->streamQueued = source && objectId != 0 && source->PrefetchObject(archiveId, objectId, channel);
}

// SubmitLoad's body; the record and its number for a waiter.
LoadRequest* Submit(LoaderThread* loader, uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& user,
                    Loading::LoadCallback callback, uint32_t context, uint64_t* sequence) {
  LoadRequest* request = loader->Allocate(true);
  if (!request) return nullptr;
  *sequence = request->sequence;
  FillLoad(request, objectId, DataStreaming_NormalPriority, archiveId, tag, user, callback, context);
  loader->pendingLoads.fetch_add(1);
  loader->Submit(request);
  return request;
}

}  // namespace

namespace Loading {

bool Start() {
  SharedState& shared = Shared();
  ScopedLock lock(&shared.startLock);
  if (g_loader.load()) return true;
  LoaderThread* loader = Tolm::New<LoaderThread>(nullptr);
  if (!loader) return false;
  if (!loader->IsReady() || !loader->Launch()) {
    Tolm::Delete(loader);
    return false;
  }
  g_loader.store(loader);
  HandleManager::Instance().SetDeletionHooks(&g_deletionHooks);
  return true;
}

void Shutdown() {
  SharedState& shared = Shared();
  ScopedLock lock(&shared.startLock);
  LoaderThread* loader = g_loader.load();
  if (!loader) return;
  HandleManager::Instance().SetDeletionHooks(nullptr);
  CommitDeletes();
  loader->WaitDeletes();
  loader->Stop();
  g_loader.store(nullptr);
  Tolm::Delete(loader);
}

bool IsRunning() { return g_loader.load() != nullptr; }

bool RequestLoad(uint32_t objectId, uint32_t channel, uint32_t archiveId, uint32_t tag, const SharedPtr& user,
                 LoadCallback callback, uint32_t context) {
  LoaderThread* loader = g_loader.load();
  if (!loader) return false;
  LoadRequest* request = loader->Allocate(false);
  if (!request) return false;
  FillLoad(request, objectId, channel, archiveId, tag, user, callback, context);
  if (!request->streamQueued) request->failed = true;
  loader->pendingLoads.fetch_add(1);
  loader->Submit(request);
  return true;
}

uint32_t SubmitLoad(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& user, LoadCallback callback,
                    uint32_t context) {
  LoaderThread* loader = g_loader.load();
  uint64_t sequence = 0;
  if (!loader || !Submit(loader, objectId, archiveId, tag, user, callback, context, &sequence)) return 0;
  return static_cast<uint32_t>(sequence);
}

bool LoadAndWait(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& user, LoadCallback callback,
                 uint32_t context) {
  LoaderThread* loader = g_loader.load();
  if (!loader) return false;
  uint64_t sequence = 0;
  LoadRequest* request = Submit(loader, objectId, archiveId, tag, user, callback, context, &sequence);
  if (!request) return false;
  loader->WaitServed(request, sequence);
  HandleManager::Instance().PublishPending();
  return true;
}

void WaitIdleAndCollect() {
  if (LoaderThread* loader = g_loader.load()) loader->WaitIdle();
  HandleManager::Instance().PublishPending();
}

bool Cancel(const Handle& target) {
  LoaderThread* loader = g_loader.load();
  return loader && target.IsSet() && loader->Cancel(target.GetRecord());
}

bool RunOnLoader(LoaderFunction function, uint32_t context) {
  LoaderThread* loader = g_loader.load();
  if (!loader || !function) return false;
  LoadRequest* request = loader->Allocate(true);
  if (!request) return false;
  request->kind = kKindFunction;
  request->function = function;
  request->context = context;
  loader->Submit(request);
  return true;
}

bool HasFreeRequests(uint32_t n) {
  LoaderThread* loader = g_loader.load();
  return loader && loader->HasFree(n);
}

bool IsLoadPending() { return GetPendingLoads() != 0; }

int32_t GetPendingLoads() {
  LoaderThread* loader = g_loader.load();
  return loader ? loader->pendingLoads.load() : 0;
}

void ReleaseAllWaiters() {
  if (LoaderThread* loader = g_loader.load()) loader->ReleaseWaiters();
}

void HoldForFrames(SharedPtr& handle, uint32_t frame) {
  if (!handle.IsSet()) return;
  SharedState& shared = Shared();
  {
    ScopedLock lock(&shared.holdLock);
    shared.holds.push_back(LoadHold{handle, frame, kHoldFrames});
  }
  handle.Reset();
  if (shared.synchronous.load()) WaitIdleAndCollect();
}

void ProcessHeldHandles(uint32_t frame) {
  SharedState& shared = Shared();
  std::vector<LoadHold> released;
  {
    ScopedLock lock(&shared.holdLock);
    for (size_t i = 0; i < shared.holds.size();) {
      LoadHold& hold = shared.holds[i];
      if (frame - hold.frame < hold.delay) {
        ++i;
        continue;
      }
      released.push_back(std::move(hold));
      if (i + 1 != shared.holds.size()) hold = std::move(shared.holds.back());
      shared.holds.pop_back();
    }
  }
  released.clear();  // the owning references go here, outside the lock
  WakeUp();
}

uint32_t GetHoldCount() {
  SharedState& shared = Shared();
  ScopedLock lock(&shared.holdLock);
  return static_cast<uint32_t>(shared.holds.size());
}

void DeferDelete(HandleObject* object) {
  if (!object) return;
  LoaderThread* loader = g_loader.load();
  if (!loader || !loader->Defer(object)) HandleManager::Instance().DeleteFinalized(object);
}

void CommitDeletes() {
  if (LoaderThread* loader = g_loader.load()) loader->Commit();
}

void WaitForDeletes() {
  if (LoaderThread* loader = g_loader.load()) loader->WaitDeletes();
}

void AddThreadHooks(ThreadHook start, ThreadHook end) {
  SharedState& shared = Shared();
  {
    ScopedLock lock(&shared.hookLock);
    shared.hooks.emplace_back(start, end);
  }
  WakeUp();
}

void SetSynchronous(bool on) {
  if (on) WaitIdleAndCollect();
  Shared().synchronous.store(on);
}

bool IsSynchronous() { return Shared().synchronous.load(); }

void WakeUp() {
  if (LoaderThread* loader = g_loader.load()) loader->Wake();
}

void SetObjectReader(ObjectReader* reader) { Shared().reader.store(reader); }

}  // namespace Loading
