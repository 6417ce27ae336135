#pragma once
// The loader's services the serializer calls while it reads or writes a stream: the queue of link
// and object requests (references resolved or loaded after the stream), the loading lock, the
// current-loading-object global with its description text, the per-thread last object name, the
// loaded-data callbacks, and the initialiser queues of objects read.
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
};

namespace Loading {

constexpr uint32_t kDescriptionSize = 256;

Tolm::CriticalSection& GetLoadingLock();

// Appends a request (the field is filled when the requests are executed).
bool QueueLinkRequest(uint32_t kind, void* field, uint32_t objectId, uint32_t propertyFlag, uint32_t ownerId,
                      uint32_t expectedClassId, uint32_t ownerClassId, uint32_t propertyId);
bool QueueObjectRequest(uint32_t kind, uint32_t objectId, void* field, uint32_t propertyFlag, uint32_t ownerId,
                        uint32_t classId, uint32_t ownerClassId, uint32_t propertyId, uint32_t rootObjectId);
// The queued requests, in order.
const BigEngineArray<QueuedRequest>& GetQueuedRequests();
// Drops every queued request whose target lies in [begin, end) (memory about to go away).
void ForgetTargetsIn(const void* begin, const void* end);
// Drops every queued request from index `count` on (a failed read takes its requests back).
void TruncateQueuedRequests(uint32_t count);
// Resolves every queued link request through the object manager (pointer kinds store the object or
// null, a typed pointer only an object of the expected class; handle kinds take the id's record;
// value kinds store the id), keeps the object requests and returns how many links were executed.
uint32_t ExecuteLinkRequests();
// Empties the queue and frees its storage.
void ClearQueuedRequests();

// The object being read, shared by every loading thread under the loading lock.
void* GetCurrentLoadingObject();
void SetCurrentLoadingObject(void* object);
// Description of the object being read (kDescriptionSize characters with the terminator).
char* GetCurrentDescription();
// The object descriptions of error messages and the last object name read are
// Diagnostics::DescribeNamedObject and Diagnostics::DescribeObject / GetDescription.

// Callbacks called with every object of a data class that was read, in the order they were added.
using LoadedDataCallback = void (*)(void* object, void* context);
bool AddLoadedDataCallback(LoadedDataCallback callback, void* context);
void RemoveLoadedDataCallback(LoadedDataCallback callback, void* context);
void InvokeLoadedDataCallbacks(void* object);

}  // namespace Loading

// Per-thread queues of objects read whose initialisers run after the stream.
namespace Initializer {
using Callback = void (*)(void* object, void* argument);
bool Enqueue(void* object, Callback callback, void* argument);
bool EnqueueAlt(void* object, Callback callback, void* argument);
// Runs and empties the calling thread's queues (the first, then the second); returns how many ran.
uint32_t RunQueues();
uint32_t GetQueuedCount();
// Drops the calling thread's queued entries of an object that is going away.
void Forget(void* object);
}  // namespace Initializer
