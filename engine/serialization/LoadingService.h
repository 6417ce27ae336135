#pragma once
// The loading service: what the serializer calls while it reads or writes a stream. The queue of
// link and object requests (references resolved or loaded after the stream), the loading lock, the
// current-loading-object global with its description text, the loaded-data callbacks, and the
// per-thread queues of late set-ups of objects read (one word of the thread's block).
// QueuedRequest is the service's link request; the binary reader's links (LoadContext) are a
// separate mechanism.
//
// Every function here runs under the loading lock (one load or save at a time in the process),
// except the per-thread name and initialiser queues, which belong to the calling thread.
#include <cstdint>

#include "system/arrays/EngineArray.h"

namespace Tolm {
class CriticalSection;
}
struct ClassDescriptor;

enum LinkKind : uint32_t {
  LinkKind_Pointer = 0,       // object pointer, no class check
  LinkKind_TypedPointer = 1,  // object pointer checked against the expected class
  LinkKind_WeakHandle = 2,
  LinkKind_Handle = 3,        // owning handle
  LinkKind_Value = 4,         // a 32-bit value
};

// Object request kinds.
enum ObjectRequestKind : uint32_t { ObjectRequest_Save = 2, ObjectRequest_Load = 3 };

// A link request: the serializer's queue holds them, and so does each level of a loading context
// (there propertyId is the referencing object's id and propertyFlag non-zero makes it optional).
struct QueuedRequest {
  void* target = nullptr;  // field to fill, or null
  uint32_t objectId = 0;
  uint32_t kind = 0;
  uint32_t isObjectRequest = 0;  // 0: link request, 1: object request
  uint32_t propertyFlag = 0;     // property flag 0x400000 of the record
  uint32_t ownerId = 0;
  uint32_t expectedClassId = 0;
  uint32_t ownerClassId = 0;
  uint32_t propertyId = 0;
  uint32_t rootObjectId = 0;
  uint8_t prerequisitesDone = 0;  // set aside once for its prerequisites; read when taken again
  uint8_t reported = 0;           // its failure was reported already
};

// Receives each object a saving context writes: its id and its serialized stream.
class SaveSink {
 public:
  virtual ~SaveSink() = default;
  virtual bool Store(uint32_t objectId, const uint8_t* bytes, uint32_t size) = 0;
  // The same with the build stamp the object is written under; the default keeps no stamp.
  virtual bool StoreStamped(uint32_t objectId, const uint8_t* bytes, uint32_t size, uint32_t /*stamp*/) {
    return Store(objectId, bytes, size);
  }
  // The stamp stored with the object, when the sink holds one: an incremental save skips an
  // object whose stamp is the current build's.
  virtual bool GetStoredStamp(uint32_t /*objectId*/, uint32_t* /*stamp*/) { return false; }
  // The name (and the namer's extra value) the object is about to be stored under; called before
  // the store, outside the compact mode only.
  virtual void OnName(uint32_t /*objectId*/, const char* /*name*/, uint32_t /*extra*/) {}
};

// Names the objects a save writes. The name lives until ReleaseName; LastContextEnded is told when
// the last loading context of the stack is gone.
class LoadingNamer {
 public:
  virtual ~LoadingNamer() = default;
  // Null: the object's class name is used.
  virtual const char* GetName(void* object, uint32_t referencingId, uint32_t* extra) = 0;
  virtual void ReleaseName(const char* /*name*/) {}
  virtual void LastContextEnded() {}
};

// Told about a save or load in progress.
class LoadingListener {
 public:
  virtual ~LoadingListener() = default;
  virtual void Begin() {}
  virtual void End() {}
  virtual void Message(const char* /*text*/, uint32_t /*processed*/, uint32_t /*added*/) {}
};

struct LoadingLevel {
  BigEngineArray<QueuedRequest> requests;
  uint32_t next = 0;  // index of the next request to take
};

// The state of one save or load; contexts nest (previous is the one below on the stack). Level 0
// holds the operation's own requests; deeper levels open while prerequisites load.
struct LoadingContext {
  static constexpr uint32_t kLevelCount = 16;
  LoadingContext* previous = nullptr;
  SaveSink* sink = nullptr;  // null: a loading context
  int32_t serializerMode = 0;
  uint32_t level = 0;
  uint32_t openLevels = 1;
  LoadingLevel levels[kLevelCount];
  uint32_t added = 0;
  uint32_t processed = 0;
  BigEngineArray<uint32_t> saved;  // ids written by this saving context, so a cycle ends
  bool IsSaving() const { return sink != nullptr; }
};

// Why a request could not be resolved.
enum LoadingFailure : uint32_t {
  LoadingFailure_Missing = 0,      // the object is missing or its id is none
  LoadingFailure_Unresolved = 1,   // still unresolved when its level finished
  LoadingFailure_WrongClass = 2,   // the loaded object has the wrong class
  LoadingFailure_NotSavable = 3,   // the class registry has no record to save the object's class
  LoadingFailure_TooDeep = 4,      // its prerequisites would need a seventeenth level
};

class LoadingService {
 public:
  static constexpr uint32_t kDescriptionSize = 256;

  static Tolm::CriticalSection& GetLoadingLock();

  // Appends a request (the field is filled when the requests are executed).
  static bool QueueLinkRequest(uint32_t kind, void* field, uint32_t objectId, uint32_t propertyFlag, uint32_t ownerId,
                               uint32_t expectedClassId, uint32_t ownerClassId, uint32_t propertyId);
  static bool QueueObjectRequest(uint32_t kind, uint32_t objectId, void* field, uint32_t propertyFlag,
                                 uint32_t ownerId, uint32_t classId, uint32_t ownerClassId, uint32_t propertyId,
                                 uint32_t rootObjectId);
  // The queued requests, in order.
  static const BigEngineArray<QueuedRequest>& GetQueuedRequests();
  // Drops every queued request whose target lies in [begin, end) (memory about to go away).
  static void ForgetTargetsIn(const void* begin, const void* end);
  // Drops every queued request from index `count` on (a failed read takes its requests back).
  static void TruncateQueuedRequests(uint32_t count);
  // Empties the queue and frees its storage.
  static void ClearQueuedRequests();

  // The object being read, shared by every loading thread under the loading lock.
  static void* GetCurrentLoadingObject();
  static void SetCurrentLoadingObject(void* object);
  // Description of the object being read (kDescriptionSize characters with the terminator),
  // "<name> (<class name>, 0x<id>)". The serializer records what it is made of for every object
  // it reads; the text is formatted only when asked for (reads are many, questions few).
  static char* GetCurrentDescription();
  static void SetCurrentObject(const char* name, const ClassDescriptor* descriptor, uint32_t classId,
                               uint32_t objectId);
  // The description as it stands (formatted or not), saved around a nested object's read.
  struct DescriptionSnapshot {
    bool pending = false;
    char text[kDescriptionSize];  // the name while pending, else the formatted text
    const ClassDescriptor* descriptor = nullptr;
    uint32_t classId = 0;
    uint32_t objectId = 0;
  };
  static void SaveDescription(DescriptionSnapshot& snapshot);
  static void RestoreDescription(const DescriptionSnapshot& snapshot);
  // The object descriptions of error messages and the last object name read are
  // Diagnostics::DescribeNamedObject and Diagnostics::DescribeObject / GetDescription.

  // Callbacks called with every object of a data class that was read, in the order they were added.
  using LoadedDataCallback = void (*)(void* object, void* context);
  static bool AddLoadedDataCallback(LoadedDataCallback callback, void* context);
  static void RemoveLoadedDataCallback(LoadedDataCallback callback, void* context);
  static void InvokeLoadedDataCallbacks(void* object);

  // Late set-ups of the objects the calling thread read: a first and a deferred queue, run in that
  // order after the stream.
  using SetUpCallback = void (*)(void* object, void* argument);
  static bool EnqueueLateSetUp(void* object, SetUpCallback callback, void* argument);
  static bool EnqueueDeferredSetUp(void* object, SetUpCallback callback, void* argument);
  // Runs and empties the calling thread's queues (the first, then the deferred); returns how many ran.
  static uint32_t RunLateSetUps();
  static uint32_t GetLateSetUpCount();
  // Drops the calling thread's queued set-ups of an object that is going away.
  static void ForgetLateSetUps(void* object);
  // Frees the calling thread's queues (thread exit, engine shutdown).
  static void FreeLateSetUps();

  // ---- Contexts ----
  // Ids from 0xF0000000 to 0xF7FFFFFF are the object manager's temporary ids: never stored, taken
  // as none. Ids below 2048 are not saved unless the serializer is in the compact mode.
  static constexpr uint32_t kFirstSavedId = 2048;

  // A saving context (sink given) or a loading one (sink null) on top of the stack.
  static LoadingContext* PushContext(SaveSink* sink, int32_t serializerMode = 0);
  // Removes the top context and frees it.
  static void PopContext();
  static LoadingContext* GetCurrentContext();

  // Queues a reference on the current level of the current context (a loading context first
  // tries to resolve it at once). Without a context nothing happens.
  static void AddRequest(uint32_t kind, uint32_t id, void* target, bool optional, uint32_t referencingId,
                         uint32_t expectedClassId, uint32_t ownerId = 0, uint32_t ownerClassId = 0);
  // The number of requests on the current level of the current context, and taking back those
  // from a mark on: a read that fails drops the requests it made (their targets went with it).
  static uint32_t GetLevelRequestCount();
  static void DropLevelRequestsFrom(uint32_t count);
  // Loads (or saves) every request of the current context and what they need, then pops it
  // (unless saving incrementally).
  // Returns the handle pool's running total of pending links before this run's were added.
  static uint32_t ProcessRequests();
  // Stores the object into the target as the kind says; false (target cleared or null handle)
  // when the object is not of the expected class.
  static bool Fulfil(uint32_t expectedClassId, uint32_t kind, void* target, void* object, uint32_t id);
  // Requests of the current context whose target lies in [oldBase, oldBase + size) follow the
  // block to newBase, or lose their target when newBase is null.
  static void RelocateTargets(const void* oldBase, uint64_t size, void* newBase);

  // Resolves every queued link request through the object manager (pointer kinds store the object
  // or null, a typed pointer only an object of the expected class; handle kinds take the id's
  // record; value kinds store the id), keeps the object requests and returns how many links were
  // executed. The serializer path's counterpart of Engine::ExecuteLinkRequests.
  static uint32_t ExecuteQueuedLinks();

  static void SetListener(LoadingListener* listener);
  static void SetNamer(LoadingNamer* namer);
  // Incremental saving: ProcessRequests leaves its context on the stack (the caller pops it) and
  // objects whose stored stamp equals the build stamp are not written again.
  static void SetIncrementalSave(bool incremental);
  static bool IsIncrementalSave();
  // The build stamp (CRC-32 of the build information), computed by every ProcessRequests.
  static uint32_t GetBuildStamp();
  // Failures are formatted, not shown: the count and the last text are kept.
  static uint32_t GetFailureCount();
  static const char* GetLastFailure();
  static void ResetFailures();

  LoadingService() = delete;
};

