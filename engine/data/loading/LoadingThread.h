#pragma once
// The loading thread: one background thread that reads objects by id from the data source so the
// frame loop never waits on disk, serves a small high-priority queue before the normal one, hands
// each result to a callback on that thread, and deletes the objects whose destruction the handle
// manager defers. Objects it attaches stay unpublished (null through handles on other threads)
// until the handle manager publishes their batch.
//
// Everything here may be called from any thread; the thread alone serves requests, deletes
// objects and runs the thread hooks.
#include <cstdint>

class HandleObject;
class Handle;
class SharedPtr;


namespace Loading {

constexpr uint32_t kRequestCount = 1024;
constexpr uint32_t kNoArchive = 0xFFFFFFFFu;
constexpr uint32_t kNoTag = 0xFFFFFFFFu;
constexpr uint32_t kHoldFrames = 3;

enum LoadResult : uint32_t {
  LoadResult_Present = 0,  // the object was there already; nothing was read
  LoadResult_Read = 1,
  LoadResult_Failed = 2,   // the read failed, or the read-ahead could not be queued
};

// Runs on the loading thread. target: an owning handle of the requested object; user: the
// caller's handle, handed back.
using LoadCallback = void (*)(uint32_t result, SharedPtr* target, SharedPtr* user, uint32_t context);
using LoaderFunction = void (*)(uint32_t context);
using ThreadHook = void (*)();

struct ReadArguments {
  uint32_t objectId;
  uint32_t channel;
  uint32_t archiveId;
  uint32_t tag;
  bool streamQueued;  // the data source accepted the read-ahead of (archiveId, objectId, channel)
};

// Reads one object on the loading thread and attaches it to its handle record. The engine's
// loading step installs itself here once it can serve reads; until then the built-in reader
// deserializes the entry (the read-ahead stream when one was queued, else the current archive).
class ObjectReader {
 public:
  virtual ~ObjectReader() = default;
  // True when the object was read. Sets *streamConsumed when the read ended the read-ahead;
  // otherwise the loading thread withdraws it.
  virtual bool Read(const ReadArguments& arguments, bool* streamConsumed) = 0;
};

// Creates and starts the thread (named "Loading", execution context 2, below-normal priority) and
// installs it as the handle manager's deletion hooks. True when it runs (also when it already ran).
bool Start();
// Waits for committed deletions, stops and joins the thread, frees the loader. Requests still
// queued are dropped without their callbacks. Nothing when the loader is absent.
void Shutdown();
inline void Stop() { Shutdown(); }
bool IsRunning();

// Takes a free request without waiting (false when all kRequestCount are taken or the loader is
// absent), asks the data source for the read-ahead and queues the load.
bool RequestLoad(uint32_t objectId, uint32_t channel, uint32_t archiveId, uint32_t tag, const SharedPtr& user,
                 LoadCallback callback, uint32_t context);
// Waits for a free request; returns the request's sequence number (0 when the loader is absent).
uint32_t SubmitLoad(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& user, LoadCallback callback,
                    uint32_t context);
// SubmitLoad, then waits until that very request was served (or ReleaseAllWaiters), then
// publishes. False when the loader is absent.
bool LoadAndWait(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& user, LoadCallback callback,
                 uint32_t context);
// Waits until both queues are empty and nothing is being served, then publishes.
void WaitIdleAndCollect();
// Abandons the oldest queued request for the handle's record (its callback is never called).
// False when none is queued; the request being served is never cancelled.
bool Cancel(const Handle& target);
// Runs the function on the loading thread, in queue order. False when the loader is absent.
bool RunOnLoader(LoaderFunction function, uint32_t context);
bool HasFreeRequests(uint32_t n);
bool IsLoadPending();
int32_t GetPendingLoads();
// Every waiter returns at once (shutdown).
void ReleaseAllWaiters();

// Keeps the handle's object alive for kHoldFrames frames from `frame`; the caller's handle is
// reset (its reference moves into the hold).
void HoldForFrames(SharedPtr& handle, uint32_t frame);
// Releases the holds whose frames have passed at `frame`; once per frame.
void ProcessHeldHandles(uint32_t frame);
uint32_t GetHoldCount();

// Deferred deletion of finalized objects; without a loader the object is deleted at once.
void DeferDelete(HandleObject* object);
void CommitDeletes();
void WaitForDeletes();

// Per-thread set-up and tear-down (the physics kit's): start runs on the loading thread at its
// next wake-up, end when the thread ends.
void AddThreadHooks(ThreadHook start, ThreadHook end);
// Every queued submission then waits for idle (deterministic runs).
void SetSynchronous(bool on);
bool IsSynchronous();
void WakeUp();

// Null restores the built-in reader.
void SetObjectReader(ObjectReader* reader);

}  // namespace Loading
