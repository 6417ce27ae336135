#pragma once
// The asynchronous device: callers submit reads (file, offset, size, optional buffer, callback) and
// get a request id back at once; the device's worker thread reads the file in whole blocks, serves
// requests through a block cache, retries failed reads and completes requests one at a time in
// queue order, the priority queue first. Callers wait for a request by id or get a callback; the
// completion carries the request's result code.
//
// Reads go through the system's page cache unless the configuration asks for direct reads. A file
// read in order (each request starting where the one before it ended) is read in runs of several
// blocks, and while the device is idle the worker reads ahead of such a stream into the cache, so
// that its next small requests are served at once from memory.
//
// Reads issued to the system cannot be taken back: cancelling the running request marks it aborted
// and its result is discarded when its read completes.
#include <atomic>
#include <cstdint>

#include "runtime/tolm/files/AsynchCache.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/base/IntrusiveList.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/threads/Thread.h"

namespace Tolm {

class Allocator;
class AsynchDeviceBase;

// Copies at most 63 characters and a NUL into a 64-byte name buffer (null or empty: an empty name).
void CopyString63(char* buffer, const char* text);

// R, B, O, D.
constexpr uint32_t kAsynchCapabilities = 169;
// Retry count bit that asks for retries without end.
constexpr uint32_t kAsynchUnlimitedRetries = 0x80000000u;
// Longest name the open-file cache keeps (longer names get a native handle of their own).
constexpr uint32_t kAsynchMaxNameLength = 254;
constexpr uint32_t kAsynchMaxChunks = 16;
constexpr uint32_t kAsynchMaxChunkRecords = 4096;
// Most cache blocks one native read fills.
constexpr uint32_t kAsynchMaxRunBlocks = 32;

// Request states.
enum AsynchState : uint32_t {
  kAsynchFree = 0,
  kAsynchQueued = 1,
  kAsynchQueuedPriority = 2,
  kAsynchRunning = 3,
  kAsynchDone = 4,
  kAsynchDoneRecycle = 5,
  kAsynchAborted = 6,
};

struct AsynchDeviceConfig {
  uint32_t alignment = 512;     // a caller buffer aligned to it may be filled directly
  uint32_t blockSize = 2048;    // cache block and granularity of every native read
  uint32_t blockCount = 64;     // cache capacity in blocks
  int32_t initialBuffers = 2;   // blocks made at once; -1 switches the cache off
  uint32_t chainNodes = 32;     // chain nodes made at once (0: the pool grows on demand)
  uint32_t requestRecords = 32; // records made at once (0: 16, growing by 32)
  uint32_t stackSize = 16384;   // worker stack in bytes (0: the thread default)
  bool openFileCache = true;    // opens of one name share a native handle
  uint32_t retries = 2;         // kAsynchUnlimitedRetries: without end
  uint32_t rate = 0;            // idle wake-ups per second; 0: none
  uint32_t directReadRule = 1;  // 2: direct reads only from half the cache size on
  // Reads past the page cache (O_DIRECT) where the file system takes the alignment and block size.
  // Off, every read goes through the page cache, which is far faster for data read more than once.
  bool directIo = false;
  // Bytes a stream read in order may be read ahead of its requests (bounded by half the cache);
  // also the largest run one native read fills. Below two blocks: one block per read, no read-ahead.
  uint32_t readAhead = 64 * 1024;
};

// The start-up values from the runtime settings block.
AsynchDeviceConfig GetStartUpAsynchConfig();

// One snapshot, taken under the device lock.
struct AsynchStatistics {
  uint32_t submitted = 0;
  uint32_t normal = 0;
  uint32_t priority = 0;
  uint32_t buffered = 0;        // with a caller buffer
  uint32_t direct = 0;          // of those, filled directly
  uint32_t startedAtOnce = 0;   // became the running request inside Submit
  uint32_t outOfRequests = 0;
  uint32_t cancels = 0;
  uint32_t aborts = 0;
  uint32_t failedWaits = 0;
  uint32_t readFailures = 0;    // native reads that failed
  uint32_t retries = 0;         // native reads issued again
  uint32_t retriedReads = 0;    // reads that succeeded after retries
  uint64_t bytesRead = 0;
  uint32_t nativeReads = 0;     // native reads issued (retries included)
  uint32_t busyMs = 0;          // worker time between wake-ups
  uint32_t peakRequests = 0;
  uint32_t peakBlocks = 0;      // blocks in use at once
  uint32_t peakNodes = 0;
};

// An open system file, shared by every open of the same name while the open-file cache is on.
struct AsynchNative {
  AsynchNative* next = nullptr;
  AsynchNative* prev = nullptr;
  char name[kAsynchMaxNameLength + 1] = {};
  uint64_t size = 0;
  uint32_t date = 0;
  intptr_t handle = -1;
  uint32_t refs = 0;
  uint32_t nameHash = 0;
  uint32_t flags = 0;  // the platform's
  uint8_t shared = 0;  // in the open-file cache
  uint64_t streamEnd = ~uint64_t{0};  // where the last request submitted on it ended
  uint64_t aheadEnd = 0;              // end of what the read-ahead has fetched for that stream
};

// An open file of the device. Besides submitting requests, its file operations read
// synchronously at a position of its own, so that it also serves as a plain read-only file.
class AsynchFile : public File {
 public:
  AsynchFile(AsynchDeviceBase* device, uint32_t mode, AsynchNative* native, uint32_t nameHash);

  bool Read(void* buffer, uint32_t size, uint32_t* count) override;
  bool GetSize(uint64_t* size) override;
  bool Seek(uint64_t position) override;  // kSeekToEnd = the end; past the end: OutOfRange
  bool Tell(uint64_t* position) override;
  uint64_t GetLength() override { return m_size; }
  bool IsEof() override { return m_position >= m_size; }

  AsynchDeviceBase* GetOwner() const { return m_owner; }
  AsynchNative* GetNative() const { return m_native; }
  intptr_t GetHandle() const { return m_native->handle; }
  uint64_t GetFileSize() const { return m_size; }
  uint32_t GetDate() const { return m_date; }
  uint32_t GetNameHash() const { return m_nameHash; }

 private:
  friend class AsynchDeviceBase;

  AsynchDeviceBase* m_owner;
  AsynchNative* m_native;
  uint64_t m_size;
  uint32_t m_date;
  uint32_t m_nameHash;
  uint64_t m_position = 0;
};

// callback(context, request id, result code, user word): runs once per request that finishes with
// any result but OperationAborted, on the thread that completed it, under the device lock. It may
// submit, wait with no time-out, or cancel, but must not block.
using AsynchCallback = void (*)(uintptr_t context, uint32_t requestId, uint32_t result, uint32_t userWord);

struct AsynchResult {
  uint32_t code = 0;              // the request's result; Processing while it is pending
  uint32_t size = 0;              // bytes asked for
  AsynchBuffer* chain = nullptr;  // without a caller buffer: the data, to give back with ReleaseChain
};

struct AsynchRequest {
  AsynchRequest* next = nullptr;
  AsynchRequest* prev = nullptr;
  uint64_t offset = 0;
  uint32_t id = 0;
  AsynchFile* file = nullptr;
  AsynchCallback callback = nullptr;
  uintptr_t context = 0;
  uint32_t userWord = 0;
  uint8_t* buffer = nullptr;  // null: the data comes back as a chain of cache blocks
  uint32_t size = 0;
  uint32_t state = kAsynchFree;
  uint8_t direct = 0;
  uint32_t result = 0;
  AsynchBuffer* chainHead = nullptr;
  AsynchBuffer* chainTail = nullptr;
  Event event;  // manual reset: signalled when the request finishes or the record is recycled
  uint32_t position = 0;   // bytes done
  uint32_t remaining = 0;  // bytes left
  uint32_t retries = 0;    // retries of the current read
  uint8_t sequential = 0;     // starts where the file's previous request ended
  uint8_t waitsForAhead = 0;  // its next block is being read ahead: it resumes when that read ends
  uint8_t singleBlocks = 0;   // a run failed: the rest is read one block at a time
};

// The device machinery over native operations a platform supplies.
class AsynchDeviceBase : public HandleDevice {
 public:
  // name: the device's first name ("AsynchDevice"); heap: null for the main heap.
  AsynchDeviceBase(const char* name, Allocator* heap = nullptr);
  // Stops the worker. A derived class stops it in its own destructor, since the worker calls its
  // operations. Chains handed out must have been released.
  ~AsynchDeviceBase() override;

  // Applies the configuration, makes the pools, registers the device with the manager (null: the
  // published one; none published: not registered) and starts the worker. False (nothing started)
  // on a bad configuration (BadParameter), a second call (Conflict), a registration conflict or a
  // worker that does not start.
  bool Configure(const AsynchDeviceConfig& config, FileSystem* manager = nullptr);
  // The start-up sequence: becomes the registered asynchronous device when none is registered yet,
  // names its worker, takes the settings block's worker priority, takes the configured root text
  // (else the machine's roots) as its names and configures itself with the start-up values.
  bool StartUp(FileSystem* manager = nullptr);

  bool QueryAccess(const char* path, uint32_t prefixLength, uint32_t* mode) override;
  uint32_t GetTypeId() const override;
  File* Open(const char* path, uint32_t prefixLength, uint32_t mode, uint32_t reserved = 0) override;
  void Close(File* file) override;

  // Opens a file by its native path text.
  AsynchFile* OpenFile(const char* path, uint32_t mode = OpenMode::Read | OpenMode::Binary | OpenMode::RandomAccess);

  // Returns the request id, 0 on failure (reported on the device). The range must lie inside the
  // file (OutOfRange). A buffer aligned to the alignment with offset and size in whole blocks is
  // filled directly; any other request goes through the cache (Unsupported when it holds no
  // block). Without a buffer the data comes back as a chain of cache blocks, so the size may not
  // pass the cache's capacity.
  uint32_t Submit(AsynchFile* file, void* buffer, uint32_t size, uint32_t userWord, uint64_t offset,
                  AsynchCallback callback = nullptr, uintptr_t context = 0, bool priority = false);
  // True when the request finished successfully: the record is recycled and `out` (may be null)
  // takes its result; a chain in it is the caller's. False otherwise: while the request is pending
  // (code Processing); when it failed (the record is recycled, the last error and the code are its
  // result); for an unknown or stale id (last error and code TimeOut). timeoutMs 0 does not block.
  bool Wait(uint32_t id, AsynchResult* out, uint32_t timeoutMs);
  // Queued and finished requests are dropped; the running one is aborted (a read into the caller's
  // buffer is waited out first, so the buffer is free when Cancel returns). False (TimeOut) for an
  // unknown id.
  bool Cancel(uint32_t id);
  // Cancels every request of the file (every request for null); with `wait`, returns once no read
  // of the file (of any file for null) is in flight.
  void CancelAll(AsynchFile* file, bool wait);
  // Stops the worker; drops every request, frees the idle cache blocks and closes the open files.
  void Stop();
  // Gives a result chain back.
  void ReleaseChain(AsynchBuffer* chain);

  AsynchStatistics GetStatistics();
  const AsynchDeviceConfig& GetConfig() const { return m_config; }
  bool IsRunning() const { return m_running != 0; }
  // The state of the request with this id, kAsynchFree when the id does not name one.
  uint32_t GetRequestState(uint32_t id);
  ThreadBase* GetWorkerThread() { return &m_worker; }
  uint32_t GetCachedBlockCount();

 protected:
  // Native operations. OpenNative fills the record's handle, size and date and reports its own
  // failures; ReadNative runs on the worker without the device lock and returns a result code
  // with the bytes read (fewer than asked only at the end of the file).
  virtual bool OpenNative(const char* path, AsynchNative* native);
  virtual void CloseNative(AsynchNative* native);
  virtual uint32_t ReadNative(AsynchNative* native, void* buffer, uint32_t size, uint64_t offset, uint32_t* bytes);
  // Whether the path exists for the system (QueryAccess).
  virtual bool QueryNative(const char* path);
  // Hooks: a read is about to be issued (worker, no lock); the running request was aborted (lock
  // held); the worker woke without work; the worker finished a completion.
  virtual void OnReadStart() {}
  virtual void OnReadAbort() {}
  virtual void OnIdleTick() {}
  virtual void OnWorkerStep() {}

  Allocator* GetHeap() const { return m_heap; }

 private:
  friend class AsynchFile;

  class Worker : public Thread {
   public:
    explicit Worker(AsynchDeviceBase* owner) : m_owner(owner) {}
    void Run() override { m_owner->WorkerLoop(); }
    void SetPriorityValue(int32_t priority) { m_priority = priority; }
    void SetStackSizeValue(uint32_t size) { m_stackSize = size; }
    bool IsCurrent() const { return IsCallingThread(); }

   private:
    AsynchDeviceBase* m_owner;
  };

  // A native read run by the worker: a request's read (issued by a step) or a read-ahead.
  struct ReadOp {
    AsynchRequest* request = nullptr;  // null for a read-ahead
    AsynchNative* native = nullptr;
    uint8_t* target = nullptr;  // a block's data, the staging buffer of a run, or the caller's buffer
    AsynchCacheBlock* blocks[kAsynchMaxRunBlocks] = {};
    uint32_t blockCount = 0;  // 0: straight into the caller's buffer; above 1: through staging
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t expected = 0;
    uint8_t issued = 0;
    uint8_t running = 0;
  };

  using RequestList = IntrusiveList<AsynchRequest, &AsynchRequest::next, &AsynchRequest::prev>;
  using NativeList = IntrusiveList<AsynchNative, &AsynchNative::next, &AsynchNative::prev>;

  void Lock();
  void Unlock();
  // Leaves every level this thread holds and returns how many; Relock enters them again.
  uint32_t UnlockAll();
  void Relock(uint32_t depth);

  // Adds a chunk of records; with `grow` the growth count then doubles (up to a chunk's most).
  bool GrowRecords(uint32_t count, bool grow);
  AsynchRequest* FindRequest(uint32_t id);
  void Recycle(AsynchRequest* request);
  void ReleaseRequestChain(AsynchRequest* request);
  bool DirectAllowed(uint32_t remaining) const;
  // Runs steps of the running request and then of the queued ones until a read is issued (true)
  // or no work is left.
  bool Pump();
  void Step(AsynchRequest* request);
  void Issue(AsynchRequest* request, AsynchNative* native, uint8_t* target, uint64_t offset, uint32_t size,
             uint32_t expected);
  // Chooses up to `most` blocks for the uncached run from `base` on into `op` (loading); how many.
  uint32_t GatherRun(ReadOp* op, AsynchNative* native, uint64_t base, uint32_t most);
  // Whether the read-ahead in flight fills the file's block at `base`.
  bool AheadCovers(const AsynchNative* native, uint64_t base) const;
  // Issues a read-ahead for the stream that asked for one; true when the worker must be woken.
  bool StartAhead();
  void WithdrawAhead();
  bool CompleteAhead(uint32_t result, uint32_t bytes);
  // With the lock held: no read-ahead of the native is issued or running when it returns.
  void SettleAhead(const AsynchNative* native);
  void Finish(AsynchRequest* request, uint32_t result);
  void FinishAborted(AsynchRequest* request);
  // Drops an issued read the worker has not taken yet.
  void WithdrawRead();
  // Handles the result of the read the worker ran; true when the worker has a read to run next.
  bool Complete(uint32_t result, uint32_t bytes);
  // True when the worker must be woken for a read issued meanwhile.
  bool CancelLocked(AsynchRequest* request, bool* waitForBuffer);
  // With the lock held: returns once no read of the request (else of the file, else of any file)
  // is running.
  void WaitForReads(const AsynchFile* file, const AsynchRequest* request);
  void ReleaseNative(AsynchNative* native);
  void WorkerLoop();

  Allocator* m_heap;
  Worker m_worker{this};
  AsynchDeviceConfig m_config;
  AsynchCache m_cache;
  Event m_event;      // wakes the worker (auto reset)
  Event m_readIdle;   // set when a native read completes while someone waits for it (manual reset)
  uint32_t m_readWaiters = 0;
  uint32_t m_nesting = 0;
  uint8_t m_configured = 0;
  uint8_t m_running = 0;
  std::atomic<uint8_t> m_stop{0};

  // Request tables: chunk c holds m_chunkSizes[c] records.
  AsynchRequest* m_chunks[kAsynchMaxChunks] = {};
  uint32_t m_chunkSizes[kAsynchMaxChunks] = {};
  uint32_t m_chunkCount = 0;
  uint32_t m_growth = 32;
  uint32_t m_liveRequests = 0;
  RequestList m_free;
  RequestList m_normal;
  RequestList m_priority;
  AsynchRequest* m_current = nullptr;
  ReadOp m_read;
  ReadOp m_ahead;
  AsynchNative* m_aheadNative = nullptr;  // the stream the read-ahead serves
  uint32_t m_runBlocks = 1;               // blocks a run read fills at most
  uint64_t m_aheadWindow = 0;             // bytes read ahead of a stream's last request at most
  uint8_t* m_readStaging = nullptr;       // a request's run read
  uint8_t* m_aheadStaging = nullptr;      // the read-ahead's run read

  NativeList m_natives;  // the open-file cache
  AsynchStatistics m_stats;
  uint32_t m_retryLimit = 2;
  bool m_unlimitedRetries = false;
};

// The platform device: reads with pread on the worker through the page cache; with directIo,
// directly from the disk (O_DIRECT) where the file system takes the alignment and block size.
class AsynchDevice : public AsynchDeviceBase {
 public:
  explicit AsynchDevice(Allocator* heap = nullptr);
  ~AsynchDevice() override;

  uint32_t GetTypeId() const override;

  // errno of a failed open or read -> runtime code.
  static uint32_t MapError(int error);
  // Whether the file's handle reads past the page cache.
  static bool IsDirectHandle(const AsynchFile* file);

 protected:
  bool OpenNative(const char* path, AsynchNative* native) override;
  void CloseNative(AsynchNative* native) override;
  uint32_t ReadNative(AsynchNative* native, void* buffer, uint32_t size, uint64_t offset, uint32_t* bytes) override;
  bool QueryNative(const char* path) override;
};

// A window of a file: reads at offsets inside it, clipped to its end.
class AsynchStream {
 public:
  // The window is cut to the file.
  AsynchStream(AsynchFile* file, uint64_t start, uint64_t size);

  // The size is clipped to the window's end; an offset at or past it fails with OutOfRange on the
  // device. Returns the request id, 0 on failure.
  uint32_t ReadAt(void* buffer, uint32_t size, uint64_t offset, AsynchCallback callback = nullptr,
                  uintptr_t context = 0);
  // The same from the current position, which then moves past the bytes asked for.
  uint32_t ReadNext(void* buffer, uint32_t size, AsynchCallback callback = nullptr, uintptr_t context = 0);
  // Submits and waits; the bytes read (0 on failure, the last error tells why).
  uint32_t Read(void* buffer, uint32_t size, uint64_t offset);

  uint64_t GetStart() const { return m_start; }
  uint64_t GetSize() const { return m_size; }
  uint64_t GetPosition() const { return m_position; }
  void SetPosition(uint64_t position) { m_position = position; }

 private:
  uint32_t Clip(uint32_t size, uint64_t offset) const;

  AsynchFile* m_file;
  uint64_t m_start;
  uint64_t m_size;
  uint64_t m_position = 0;
};

// The process's registered asynchronous device; null when none is registered.
AsynchDeviceBase* GetAsynchDevice();
// Registers the device when none is registered yet; true when it is the registered one now.
bool RegisterAsynchDevice(AsynchDeviceBase* device);
// Withdraws the device when it is the registered one.
void UnregisterAsynchDevice(AsynchDeviceBase* device);

}  // namespace Tolm
