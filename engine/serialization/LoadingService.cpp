#include "engine/serialization/LoadingService.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/managed/Diagnostics.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "system/handles/HandleManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/HandleManager.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/handles/Handle.h"
#include "system/PerThreadBlock.h"

namespace {

Tolm::CriticalSection& LoadingLock() {
  static Tolm::CriticalSection lock{Tolm::kDefaultSpinCount};
  return lock;
}

// Never destroyed: requests may be touched by other static destructors after the runtime is gone.
template <typename T>
T& Persistent() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = ::new (static_cast<void*>(storage)) T();
  return *object;
}

BigEngineArray<QueuedRequest>& Requests() { return Persistent<BigEngineArray<QueuedRequest>>(); }

void* g_currentLoadingObject = nullptr;
char g_description[LoadingService::kDescriptionSize] = {};

struct CallbackEntry {
  LoadingService::LoadedDataCallback callback;
  void* context;
};
constexpr uint32_t kMaxCallbacks = 32;
CallbackEntry g_callbacks[kMaxCallbacks];
uint32_t g_callbackCount = 0;

struct InitializerEntry {
  void* object;
  LoadingService::SetUpCallback callback;
  void* argument;
};
// Both queues hang off one word of the thread's block, made on first use.
struct SetUpQueues {
  EngineArray<InitializerEntry> queues[2];
};
SetUpQueues* Queues(bool create) {
  void*& word = PerThreadBlock::Current().lateSetUps;
  if (!word && create) word = Tolm::New<SetUpQueues>(nullptr);
  return static_cast<SetUpQueues*>(word);
}
EngineArray<InitializerEntry>* Queue(int which, bool create = false) {
  SetUpQueues* queues = Queues(create);
  return queues ? &queues->queues[which] : nullptr;
}

bool Append(const QueuedRequest& request) { return Requests().PushBack(request) != nullptr; }

bool IsOfClass(void* object, uint32_t classId) {
  if (classId == 0) return true;
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* expected = classes ? classes->FindClass(classId) : nullptr;
  const ClassDescriptor* own = static_cast<Object*>(object)->GetClassInfo();
  if (!expected || !own) return false;
  return own->IsKindOf(expected);
}

bool Enqueue(int which, void* object, LoadingService::SetUpCallback callback, void* argument) {
  if (!callback) return false;
  EngineArray<InitializerEntry>* queue = Queue(which, true);
  if (!queue) return false;
  return queue->PushBack(InitializerEntry{object, callback, argument}) != nullptr;
}

}  // namespace

Tolm::CriticalSection& LoadingService::GetLoadingLock() { return LoadingLock(); }

bool LoadingService::QueueLinkRequest(uint32_t kind, void* field, uint32_t objectId, uint32_t propertyFlag, uint32_t ownerId,
                      uint32_t expectedClassId, uint32_t ownerClassId, uint32_t propertyId) {
  QueuedRequest r;
  r.target = field;
  r.objectId = objectId;
  r.kind = kind;
  r.propertyFlag = propertyFlag;
  r.ownerId = ownerId;
  r.expectedClassId = expectedClassId;
  r.ownerClassId = ownerClassId;
  r.propertyId = propertyId;
  return Append(r);
}

bool LoadingService::QueueObjectRequest(uint32_t kind, uint32_t objectId, void* field, uint32_t propertyFlag, uint32_t ownerId,
                        uint32_t classId, uint32_t ownerClassId, uint32_t propertyId, uint32_t rootObjectId) {
  QueuedRequest r;
  r.target = field;
  r.objectId = objectId;
  r.kind = kind;
  r.isObjectRequest = 1;
  r.propertyFlag = propertyFlag;
  r.ownerId = ownerId;
  r.expectedClassId = classId;
  r.ownerClassId = ownerClassId;
  r.propertyId = propertyId;
  r.rootObjectId = rootObjectId;
  return Append(r);
}

const BigEngineArray<QueuedRequest>& LoadingService::GetQueuedRequests() { return Requests(); }

void LoadingService::ForgetTargetsIn(const void* begin, const void* end) {
  auto* b = static_cast<const char*>(begin);
  auto* e = static_cast<const char*>(end);
  for (QueuedRequest& r : Requests()) {
    auto* t = static_cast<const char*>(r.target);
    if (t && t >= b && t < e) r.target = nullptr;
  }
}

void LoadingService::TruncateQueuedRequests(uint32_t count) {
  if (count < Requests().Count()) Requests().SetCount(count);
}

// Empty, with the storage given back (Free alone would keep the count over a null buffer).
void LoadingService::ClearQueuedRequests() { Requests().Reset(); }

void* LoadingService::GetCurrentLoadingObject() { return g_currentLoadingObject; }
void LoadingService::SetCurrentLoadingObject(void* object) { g_currentLoadingObject = object; }
namespace {
// Copies text (cut to capacity - 1 characters) with its terminator; an empty text, the usual
// case for objects stored in place, costs no library call.
void LoadingServiceCopyName(char* destination, const char* text, size_t capacity) {
  if (!text || !text[0]) {
    destination[0] = '\0';
    return;
  }
  const size_t n = strnlen(text, capacity - 1);
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

// What the next description is made of, while it is not formatted yet.
struct PendingDescription {
  bool pending = false;
  char name[LoadingService::kDescriptionSize] = {};
  const ClassDescriptor* descriptor = nullptr;
  uint32_t classId = 0;
  uint32_t objectId = 0;
} g_pendingDescription;
}  // namespace

char* LoadingService::GetCurrentDescription() {
  PendingDescription& p = g_pendingDescription;
  if (p.pending) {
    p.pending = false;
    Diagnostics::DescribeNamedObject(p.name, p.descriptor, p.classId, p.objectId, g_description, kDescriptionSize);
  }
  return g_description;
}

void LoadingService::SetCurrentObject(const char* name, const ClassDescriptor* descriptor, uint32_t classId,
                                      uint32_t objectId) {
  PendingDescription& p = g_pendingDescription;
  LoadingServiceCopyName(p.name, name, kDescriptionSize);
  p.descriptor = descriptor;
  p.classId = classId;
  p.objectId = objectId;
  p.pending = true;
}

void LoadingService::SaveDescription(DescriptionSnapshot& snapshot) {
  const PendingDescription& p = g_pendingDescription;
  snapshot.pending = p.pending;
  // Up to the terminator: a save and a restore happen for every object read.
  LoadingServiceCopyName(snapshot.text, p.pending ? p.name : g_description, kDescriptionSize);
  snapshot.descriptor = p.descriptor;
  snapshot.classId = p.classId;
  snapshot.objectId = p.objectId;
}

void LoadingService::RestoreDescription(const DescriptionSnapshot& snapshot) {
  PendingDescription& p = g_pendingDescription;
  p.pending = snapshot.pending;
  LoadingServiceCopyName(p.pending ? p.name : g_description, snapshot.text, kDescriptionSize);
  p.descriptor = snapshot.descriptor;
  p.classId = snapshot.classId;
  p.objectId = snapshot.objectId;
}

bool LoadingService::AddLoadedDataCallback(LoadedDataCallback callback, void* context) {
  if (!callback || g_callbackCount == kMaxCallbacks) return false;
  g_callbacks[g_callbackCount++] = CallbackEntry{callback, context};
  return true;
}

void LoadingService::RemoveLoadedDataCallback(LoadedDataCallback callback, void* context) {
  for (uint32_t i = 0; i < g_callbackCount; ++i) {
    if (g_callbacks[i].callback == callback && g_callbacks[i].context == context) {
      for (uint32_t j = i + 1; j < g_callbackCount; ++j) g_callbacks[j - 1] = g_callbacks[j];
      --g_callbackCount;
      return;
    }
  }
}

void LoadingService::InvokeLoadedDataCallbacks(void* object) {
  for (uint32_t i = 0; i < g_callbackCount; ++i) g_callbacks[i].callback(object, g_callbacks[i].context);
}

uint32_t LoadingService::ExecuteQueuedLinks() {
  ObjectManager* manager = ObjectManager::GetInstance();
  BigEngineArray<QueuedRequest>& requests = Requests();
  uint32_t executed = 0, kept = 0;
  for (uint32_t i = 0; i < requests.Count(); ++i) {
    QueuedRequest r = requests[i];
    if (r.isObjectRequest) {
      requests[kept++] = r;
      continue;
    }
    ++executed;
    if (!r.target) continue;
    void* object = (manager && r.objectId != 0) ? manager->FindObject(r.objectId) : nullptr;
    switch (r.kind) {
      case LinkKind_Pointer:
        *static_cast<void**>(r.target) = object;
        break;
      case LinkKind_TypedPointer:
        *static_cast<void**>(r.target) = (object && IsOfClass(object, r.expectedClassId)) ? object : nullptr;
        break;
      case LinkKind_WeakHandle:
        static_cast<Handle*>(r.target)->FromId(r.objectId);
        break;
      case LinkKind_Handle:
        static_cast<SharedPtr*>(r.target)->FromId(r.objectId);
        break;
      case LinkKind_Value:
        *static_cast<uint32_t*>(r.target) = r.objectId;
        break;
      default:
        break;
    }
  }
  requests.SetCount(kept);
  return executed;
}



bool LoadingService::EnqueueLateSetUp(void* object, SetUpCallback callback, void* argument) {
  return ::Enqueue(0, object, callback, argument);
}
bool LoadingService::EnqueueDeferredSetUp(void* object, SetUpCallback callback, void* argument) {
  return ::Enqueue(1, object, callback, argument);
}

uint32_t LoadingService::RunLateSetUps() {
  uint32_t ran = 0;
  for (EngineArray<InitializerEntry>* queue : {Queue(0), Queue(1)}) {
    if (!queue) continue;
    // Callbacks may queue more; run until the queue stays empty.
    for (uint32_t i = 0; i < queue->Count(); ++i) {
      InitializerEntry e = (*queue)[i];
      e.callback(e.object, e.argument);
      ++ran;
    }
    queue->SetCount(0);
  }
  return ran;
}

uint32_t LoadingService::GetLateSetUpCount() {
  uint32_t n = 0;
  for (EngineArray<InitializerEntry>* queue : {Queue(0), Queue(1)})
    if (queue) n += queue->Count();
  return n;
}

void LoadingService::ForgetLateSetUps(void* object) {
  for (EngineArray<InitializerEntry>* queue : {Queue(0), Queue(1)}) {
    if (!queue) continue;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < queue->Count(); ++i)
      if ((*queue)[i].object != object) (*queue)[kept++] = (*queue)[i];
    queue->SetCount(kept);
  }
}


void LoadingService::FreeLateSetUps() {
  void*& word = PerThreadBlock::Current().lateSetUps;
  Tolm::Delete(static_cast<SetUpQueues*>(word));
  word = nullptr;
}


// ---- Contexts --------------------------------------------------------------------------------

namespace {

LoadingContext* g_loadingServiceContext = nullptr;
Tolm::CriticalSection& ContextLock() {
  static Tolm::CriticalSection lock{Tolm::kDefaultSpinCount};
  return lock;
}
LoadingListener* g_listener = nullptr;
LoadingNamer* g_namer = nullptr;
bool g_incremental = false;
uint32_t g_buildStamp = 0;
uint32_t g_failures = 0;
char g_lastFailure[256] = {};

bool IsTemporary(uint32_t id) { return Serializer::IsTemporaryId(id); }

// A pointer target is cleared, a handle target takes the null handle.
void ClearTarget(uint32_t kind, void* target) {
  if (!target) return;
  if (kind == LinkKind_Pointer || kind == LinkKind_TypedPointer)
    *static_cast<void**>(target) = nullptr;
  else if (kind == LinkKind_WeakHandle)
    static_cast<Handle*>(target)->FromId(0);
  else if (kind == LinkKind_Handle)
    static_cast<SharedPtr*>(target)->FromId(0);
}

const char* ClassNameOf(uint32_t classId, char* buffer, size_t size) {
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* d = classes && classId ? classes->FindClass(classId) : nullptr;
  if (d && d->name) return d->name;
  if (classId == 0) return "Unknown";
  std::snprintf(buffer, size, "0x%x", classId);
  return buffer;
}

uint32_t ClassIdOfObject(uint32_t id) {
  ObjectManager* manager = ObjectManager::GetInstance();
  void* object = manager && id ? manager->FindObject(id) : nullptr;
  const ClassDescriptor* d = object ? static_cast<Object*>(object)->GetClassInfo() : nullptr;
  return d ? d->classId : 0;
}

void ReportFailure(QueuedRequest& r, uint32_t reason) {
  if (r.propertyFlag != 0 || r.reported) return;  // optional, or told once already
  r.reported = 1;
  char a[16], b[16], c[16];
  std::snprintf(g_lastFailure, sizeof g_lastFailure,
                "Link request failed (reason %u): object 0x%x of class %s, owner 0x%x of class %s, referenced by "
                "0x%x of class %s",
                reason, r.objectId, ClassNameOf(r.expectedClassId, a, sizeof a), r.ownerId,
                ClassNameOf(r.ownerClassId, b, sizeof b), r.propertyId, ClassNameOf(ClassIdOfObject(r.propertyId), c, sizeof c));
  ++g_failures;
}

void* LoadingServiceFindObject(uint32_t id) {
  ObjectManager* manager = ObjectManager::GetInstance();
  return manager && id ? manager->FindObject(id) : nullptr;
}

void Append(LoadingContext& context, uint32_t level, const QueuedRequest& request) {
  context.levels[level].requests.PushBack(request);
  ++context.added;
}

void FinishLevel(LoadingContext& context, uint32_t index) {
  LoadingLevel& level = context.levels[index];
  if (!context.IsSaving()) {
    for (QueuedRequest& r : level.requests) {
      if (r.objectId == 0 && !r.target) continue;
      void* object = LoadingServiceFindObject(r.objectId);
      if (r.kind == LinkKind_Value) continue;
      if (!object) {
        ReportFailure(r, LoadingFailure_Unresolved);
      } else if (r.target && !LoadingService::Fulfil(r.expectedClassId, r.kind, r.target, object, r.objectId)) {
        ReportFailure(r, LoadingFailure_Unresolved);
      }
    }
  }
  level.requests.Reset();
  level.next = 0;
  if (!context.IsSaving()) LoadingService::RunLateSetUps();
}

// Opens the level below the current one for a prerequisite; false when that would be a
// seventeenth level.
bool AddPrerequisite(LoadingContext& context, uint32_t id, uint32_t referencingId) {
  const uint32_t below = context.level + 1;
  if (below >= LoadingContext::kLevelCount) return false;
  if (context.openLevels <= below) context.openLevels = below + 1;
  QueuedRequest r;
  r.objectId = id;
  r.kind = LinkKind_Pointer;
  r.propertyId = referencingId;
  Append(context, below, r);
  return true;
}

// The next request, stepping into a deeper level first (giving the current request back so it is
// taken again afterwards) and back up when a level is exhausted; null when level 0 is done.
QueuedRequest* NextRequest(LoadingContext& context) {
  for (;;) {
    if (context.openLevels > context.level + 1) {
      LoadingLevel& current = context.levels[context.level];
      if (current.next > 0) {
        --current.next;
        --context.processed;
      }
      ++context.level;
      continue;
    }
    LoadingLevel& level = context.levels[context.level];
    if (level.next >= level.requests.Count()) {
      FinishLevel(context, context.level);
      if (context.level == 0) return nullptr;
      --context.openLevels;
      --context.level;
      continue;
    }
    ++context.processed;
    return &level.requests[level.next++];
  }
}

// The requests the serializer queued while reading or writing one object join the current level.
void TakeSerializerRequests(uint32_t mark) {
  const BigEngineArray<QueuedRequest>& queued = LoadingService::GetQueuedRequests();
  const uint32_t count = queued.Count();
  for (uint32_t i = mark; i < count; ++i) {
    const QueuedRequest r = queued[i];
    uint32_t kind = r.kind;
    // An object request's field is an owning reference to the object it wants loaded or saved.
    if (r.isObjectRequest) kind = LinkKind_Handle;
    LoadingService::AddRequest(kind, r.objectId, r.target, r.propertyFlag != 0, r.ownerId, r.expectedClassId,
                               r.ownerId, r.ownerClassId);
  }
  LoadingService::TruncateQueuedRequests(mark);
}

struct ReadStream {
  BinaryStream stream;
  MemoryStream* memory = nullptr;
  explicit ReadStream(uint32_t id) {
    memory = Tolm::New<MemoryStream>(nullptr, id, false);
    if (memory) stream.SetByteStream(memory, true);
  }
  bool Loaded() const { return memory && memory->LoadResult(); }
};

void LoadOne(LoadingContext& context, QueuedRequest& r) {
  if (r.kind != LinkKind_Value) {
    if (void* object = LoadingServiceFindObject(r.objectId)) {
      if (r.target) LoadingService::Fulfil(r.expectedClassId, r.kind, r.target, object, r.objectId);
      return;
    }
  }
  ReadStream read(r.objectId);
  if (r.objectId == 0 || !read.Loaded()) {
    ReportFailure(r, LoadingFailure_Missing);
    ClearTarget(r.kind, r.target);
    return;
  }
  if (r.kind == LinkKind_Value) {
    uint32_t value = 0;
    read.memory->ReadU32(&value);
    if (r.target) *static_cast<uint32_t*>(r.target) = value;
    return;
  }
  Serializer serializer(&read.stream);
  serializer.mode = context.serializerMode;
  if (!serializer.SerializeHeader(nullptr)) {
    ReportFailure(r, LoadingFailure_Missing);
    ClearTarget(r.kind, r.target);
    return;
  }
  if (!r.prerequisitesDone) {
    bool queued = false, refused = false;
    for (uint32_t id : serializer.prerequisites) {
      if (id == r.objectId || id == 0 || LoadingServiceFindObject(id)) continue;
      if (AddPrerequisite(context, id, r.objectId)) {
        queued = true;
      } else {
        // No seventeenth level: the prerequisite still loads, after the object, on this level.
        refused = true;
        QueuedRequest late;
        late.objectId = id;
        late.kind = LinkKind_Pointer;
        late.propertyId = r.objectId;
        Append(context, context.level, late);
      }
    }
    r.prerequisitesDone = 1;
    if (queued) return;  // taken again once the level below is done
    if (refused) {
      ReportFailure(r, LoadingFailure_TooDeep);
      r.reported = 0;  // the object itself may still fail
    }
  }
  const uint32_t mark = LoadingService::GetQueuedRequests().Count();
  const uint32_t levelMark = LoadingService::GetLevelRequestCount();
  ManagedObject* object = nullptr;
  const bool ok = serializer.SerializeObject(&object, nullptr);
  if (!ok || !object) {
    LoadingService::TruncateQueuedRequests(mark);
    LoadingService::DropLevelRequestsFrom(levelMark);
  } else {
    TakeSerializerRequests(mark);
  }
  if (!ok || !object) {
    ReportFailure(r, LoadingFailure_Missing);
    ClearTarget(r.kind, r.target);
    return;
  }
  if (r.target && !LoadingService::Fulfil(r.expectedClassId, r.kind, r.target, object, r.objectId)) {
    ReportFailure(r, LoadingFailure_WrongClass);
    return;
  }
  HandleManager::Instance().BindObject(r.objectId);
  if (g_listener) g_listener->Message(LoadingService::GetCurrentDescription(), context.processed, context.added);
}

void SaveOne(LoadingContext& context, QueuedRequest& r) {
  void* found = LoadingServiceFindObject(r.objectId);
  if (!found || context.saved.Find(r.objectId)) return;
  auto* object = static_cast<ManagedObject*>(static_cast<Object*>(found));
  const ClassDescriptor* d = object->GetClassInfo();
  if (!d) {
    ReportFailure(r, LoadingFailure_NotSavable);
    return;
  }
  context.saved.PushBack(r.objectId);
  uint32_t stored = 0;
  if (g_incremental && context.sink->GetStoredStamp(r.objectId, &stored) && stored == g_buildStamp) return;
  BinaryStream stream;
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
  if (!memory) return;
  stream.SetByteStream(memory, true);
  const uint32_t mark = LoadingService::GetQueuedRequests().Count();
  {
    Serializer serializer(&stream);
    serializer.mode = context.serializerMode;
    serializer.state.currentObject = object;
    serializer.SerializeHeader(nullptr);
    ManagedObject* slot = object;
    serializer.SerializeObject(&slot, nullptr);
    serializer.WritePrerequisites();
  }
  TakeSerializerRequests(mark);
  const char* name = d->name ? d->name : "";
  const char* given = nullptr;
  if (context.serializerMode != Serializer::Compact) {
    uint32_t extra = 0;
    given = g_namer ? g_namer->GetName(object, r.propertyId, &extra) : nullptr;
    if (given) name = given;
    context.sink->OnName(r.objectId, name, extra);
  }
  if (g_listener) {
    char text[300];
    std::snprintf(text, sizeof text, "Saving: %s", name);
    g_listener->Message(text, context.processed, context.added);
  }
  if (given) g_namer->ReleaseName(given);
  context.sink->StoreStamped(r.objectId, memory->GetStart(), memory->GetOffset(), g_buildStamp);
}

}  // namespace

LoadingContext* LoadingService::PushContext(SaveSink* sink, int32_t serializerMode) {
  LoadingContext* context = Tolm::New<LoadingContext>(nullptr);
  if (!context) return nullptr;
  context->sink = sink;
  context->serializerMode = serializerMode;
  Tolm::ScopedLock lock(&ContextLock());
  context->previous = g_loadingServiceContext;
  g_loadingServiceContext = context;
  return context;
}

void LoadingService::PopContext() {
  LoadingContext* context;
  {
    Tolm::ScopedLock lock(&ContextLock());
    context = g_loadingServiceContext;
    if (!context) return;
    g_loadingServiceContext = context->previous;
  }
  for (LoadingLevel& level : context->levels) level.requests.Reset();
  context->saved.Reset();
  Tolm::Delete(context);
  if (!g_loadingServiceContext && g_namer) g_namer->LastContextEnded();
}

LoadingContext* LoadingService::GetCurrentContext() { return g_loadingServiceContext; }

void LoadingService::AddRequest(uint32_t kind, uint32_t id, void* target, bool optional, uint32_t referencingId,
                                uint32_t expectedClassId, uint32_t ownerId, uint32_t ownerClassId) {
  LoadingContext* context = g_loadingServiceContext;
  if (!context) return;
  if (context->IsSaving() && id < kFirstSavedId && context->serializerMode != Serializer::Compact) return;
  if (IsTemporary(id)) id = 0;
  if (const uint32_t ownerClass = ClassIdOfObject(ownerId)) ownerClassId = ownerClass;

  QueuedRequest r;
  r.target = target;
  r.objectId = id;
  r.kind = kind;
  r.propertyFlag = optional ? 1 : 0;
  r.ownerId = ownerId;
  r.expectedClassId = expectedClassId;
  r.ownerClassId = ownerClassId;
  r.propertyId = referencingId;
  if (!context->IsSaving()) {
    if (id == 0) {
      ReportFailure(r, LoadingFailure_Missing);
      ClearTarget(kind, target);
      return;
    }
    if (kind != LinkKind_Value) {
      if (void* object = LoadingServiceFindObject(id)) {
        if (!target || Fulfil(expectedClassId, kind, target, object, id)) return;
        ReportFailure(r, LoadingFailure_WrongClass);
        return;
      }
      if (kind == LinkKind_TypedPointer) ClearTarget(kind, target);
    }
  } else if (id == 0) {
    return;
  }
  Append(*context, context->level, r);
}

bool LoadingService::Fulfil(uint32_t expectedClassId, uint32_t kind, void* target, void* object, uint32_t id) {
  if (!target) return object != nullptr;
  if (kind != LinkKind_Pointer && object && expectedClassId != 0 && !IsOfClass(object, expectedClassId)) {
    ClearTarget(kind, target);
    return false;
  }
  switch (kind) {
    case LinkKind_Pointer:
    case LinkKind_TypedPointer:
      *static_cast<void**>(target) = object;
      break;
    case LinkKind_WeakHandle:
      static_cast<Handle*>(target)->FromId(id);
      break;
    case LinkKind_Handle:
      static_cast<SharedPtr*>(target)->FromId(id);
      break;
    default:
      break;
  }
  return true;
}

uint32_t LoadingService::ProcessRequests() {
  LoadingContext* context = g_loadingServiceContext;
  if (!context) return 0;
  g_buildStamp = Diagnostics::GetBuildStamp();
  if (g_listener) g_listener->Begin();
  while (QueuedRequest* request = NextRequest(*context)) {
    // Work on a copy: reading may append to this level and move its storage.
    const uint32_t level = context->level;
    const uint32_t index = static_cast<uint32_t>(request - context->levels[level].requests.Data());
    QueuedRequest r = *request;
    if (context->IsSaving())
      SaveOne(*context, r);
    else
      LoadOne(*context, r);
    QueuedRequest& stored = context->levels[level].requests[index];
    stored.prerequisitesDone = r.prerequisitesDone;
    stored.reported = r.reported;
  }
  if (g_listener) g_listener->End();
  if (!g_incremental) PopContext();
  return FoldPendingCount();
}

void LoadingService::RelocateTargets(const void* oldBase, uint64_t size, void* newBase) {
  LoadingContext* context = g_loadingServiceContext;
  if (!context) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(oldBase);
  for (LoadingLevel& level : context->levels)
    for (QueuedRequest& r : level.requests) {
      const uintptr_t t = reinterpret_cast<uintptr_t>(r.target);
      if (!r.target || t < base || t - base >= size) continue;
      r.target = newBase ? static_cast<char*>(newBase) + (t - base) : nullptr;
    }
}

uint32_t LoadingService::GetLevelRequestCount() {
  return g_loadingServiceContext ? g_loadingServiceContext->levels[g_loadingServiceContext->level].requests.Count() : 0;
}

void LoadingService::DropLevelRequestsFrom(uint32_t count) {
  if (!g_loadingServiceContext) return;
  LoadingLevel& level = g_loadingServiceContext->levels[g_loadingServiceContext->level];
  if (count >= level.requests.Count() || count < level.next) return;
  g_loadingServiceContext->added -= level.requests.Count() - count;
  level.requests.SetCount(count);
}

void LoadingService::SetListener(LoadingListener* listener) { g_listener = listener; }
void LoadingService::SetNamer(LoadingNamer* namer) { g_namer = namer; }
void LoadingService::SetIncrementalSave(bool incremental) { g_incremental = incremental; }
bool LoadingService::IsIncrementalSave() { return g_incremental; }
uint32_t LoadingService::GetBuildStamp() { return g_buildStamp ? g_buildStamp : Diagnostics::GetBuildStamp(); }
uint32_t LoadingService::GetFailureCount() { return g_failures; }
const char* LoadingService::GetLastFailure() { return g_lastFailure; }
void LoadingService::ResetFailures() {
  g_failures = 0;
  g_lastFailure[0] = '\0';
}
