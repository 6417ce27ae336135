#pragma once
// Per-thread records with 32 value slots, the registry that maps thread ids to them, and the
// thread-context service that keeps each thread's last error and current thread object.
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/tolm/base/Containers.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class Thread;
class ThreadRegistry;
class FixedSizeAllocator;

constexpr uint32_t kThreadSlotCount = 32;
constexpr uint32_t kNoThreadSlot = 0xFFFFFFFFu;
constexpr uint32_t kThreadPoolRecords = 16;

// Notification kinds of the registry's two listener lists; the argument is the ThreadRecord.
constexpr uint32_t kThreadRecordRegistered = 0;
constexpr uint32_t kThreadRecordUnregistered = 1;

// Where a record lives, which decides what becomes of it when it leaves the map.
enum ThreadRecordOrigin : uint32_t {
  kRecordEmbedded = 0,   // inside a thread object; the object owns it
  kRecordPool = 1,       // one of the registry's 16; back to the free list
  kRecordAllocated = 2,  // taken from the registry's cell allocator once the pool ran dry
};

// Values are pointer-wide so that a slot can hold an object (the current thread, a heap's
// thread cache). Only the owning thread writes its values without the registry's lock; they are
// atomics because the registry zeroes a newly allocated slot in every record and GetValueOf
// reads other threads' records.
struct ThreadRecord {
  ThreadRecord* left = nullptr;   // map links; `left` also links the free list
  ThreadRecord* right = nullptr;
  uint32_t threadId = 0;          // the map's key
  uint32_t origin = kRecordEmbedded;
  ThreadRegistry* owner = nullptr;  // registry whose map holds it; read when its thread exits
  std::atomic<uintptr_t> values[kThreadSlotCount] = {};

  ThreadRecord() = default;
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  void ClearValues() {
    for (std::atomic<uintptr_t>& v : values) v.store(0, std::memory_order_relaxed);
  }
};

class ThreadRegistry {
 public:
  ThreadRegistry();
  ~ThreadRegistry();
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;

  // The lowest free slot index, read as 0 in every thread; kNoThreadSlot (last error
  // OutOfRange) when all 32 are taken.
  uint32_t AllocSlot();
  void FreeSlot(uint32_t slot);

  // The calling thread's record; a thread without one gets one from the pool (or, with the pool
  // dry, a reclaimed or newly allocated one). Null only when no record can be had at all.
  ThreadRecord* GetCurrentRecord() {
    if (void* record = pthread_getspecific(m_key)) return static_cast<ThreadRecord*>(record);
    return AttachCallingThread();
  }

  // Slot of the calling thread's record. A slot index of 32 or above is refused (0 read,
  // nothing written, last error BadParameter).
  uintptr_t GetValue(uint32_t slot) {
    ThreadRecord* record = GetCurrentRecord();
    if (record && slot < kThreadSlotCount) return record->values[slot].load(std::memory_order_relaxed);
    return RefuseValue(slot);
  }
  void SetValue(uint32_t slot, uintptr_t value) {
    ThreadRecord* record = GetCurrentRecord();
    if (record && slot < kThreadSlotCount)
      record->values[slot].store(value, std::memory_order_relaxed);
    else
      RefuseValue(slot);
  }

  // The slot of another thread's record; false (out untouched) when it has none.
  bool GetValueOf(uint32_t slot, uint32_t threadId, uintptr_t* out);

  // Maps `record` (its threadId must be the calling thread's) for the calling thread. Values of
  // a record mapped before for the thread are copied into it, and that record is released.
  void RegisterRecord(ThreadRecord* record);
  // Unmaps the record of `threadId` (callers pass their own id).
  void UnregisterThread(uint32_t threadId);
  // Thread id of the n-th record in id order; false when there are not that many.
  bool GetThreadId(uint32_t n, uint32_t* threadId);
  // Map look-up; the caller holds the lock.
  ThreadRecord* FindRecord(uint32_t threadId) const { return m_map.Find(threadId); }
  // Releases every record whose thread no longer runs.
  void PurgeDeadThreads();
  // Unmaps every record, empties the free list and zeroes the pool.
  void ClearAll();

  // Listeners are called under the registry's lock with the kind and the record.
  bool AddListener(uint32_t kind, ListenerFunction function, uintptr_t context);
  bool AddListener(uint32_t kind, Listener* listener, uintptr_t context);
  bool RemoveListener(uint32_t kind, ListenerFunction function);
  bool RemoveListener(uint32_t kind, const Listener* listener);
  uint32_t GetListenerListCount() const { return m_listeners.ChannelCount(); }

  CriticalSection* GetLock() { return &m_lock; }
  uint32_t GetSlotBitmap() const { return m_slotBitmap; }

 private:
  using RecordMap = OrderedTree<ThreadRecord, &ThreadRecord::left, &ThreadRecord::right, &ThreadRecord::threadId>;

  ThreadRecord* AttachCallingThread();
  uintptr_t RefuseValue(uint32_t slot);
  ThreadRecord* TakeFreeRecord();
  void AppendFreeRecord(ThreadRecord* record);
  ThreadRecord* AllocateRecord();
  // Notifies kind 1, unmaps the record and gives it back to where it came from.
  void Release(ThreadRecord* record);
  void Notify(uint32_t kind, ThreadRecord* record);
  static void ReleaseAtThreadExit(void* record);

  ListenerChannels<32, 2> m_listeners;
  ThreadRecord m_pool[kThreadPoolRecords];
  CriticalSection m_lock{kDefaultSpinCount};
  uint32_t m_slotBitmap = 0;
  ThreadRecord* m_freeHead = nullptr;
  ThreadRecord* m_freeTail = nullptr;
  RecordMap m_map{true};
  pthread_key_t m_key{};
  bool m_keyValid = false;
  // Records beyond the pool come from a cell allocator of the registry's own, built on first
  // need: the main heap and the memory debugger go down before the registry does.
  FixedSizeAllocator* m_extraRecords = nullptr;
  alignas(void*) unsigned char m_extraStorage[160];
};

// The registry of the running runtime (null while it is down). Inline: thread-local reads
// usually start here.
extern std::atomic<ThreadRegistry*> g_PublishedThreadRegistry;
inline ThreadRegistry* GetThreadRegistry() { return g_PublishedThreadRegistry.load(std::memory_order_acquire); }
void PublishThreadRegistry(ThreadRegistry* registry);

// Keeps each thread's last runtime error and current thread object in two registry slots.
// Only one exists at a time: it publishes itself and installs its last-error hook while it lives.
class ThreadContext {
 public:
  explicit ThreadContext(ThreadRegistry* registry);
  ~ThreadContext();
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  // Maps `record` for the calling thread and stores `thread` as its current thread object.
  void SetCurrentThread(Thread* thread, ThreadRecord* record);
  // The calling thread's thread object; null for a thread no thread object registered.
  Thread* GetCurrentThread();
  void UnregisterThread(uint32_t threadId);

  using ThreadCallback = void (*)(uintptr_t* context, uint32_t threadId);
  // Calls back for every registered thread id in id order; returns the count.
  uint32_t ForEachThread(ThreadCallback callback, uintptr_t context0, uintptr_t context1, uintptr_t context2);

  uint32_t GetErrorSlot() const { return m_errorSlot; }
  uint32_t GetCurrentThreadSlot() const { return m_currentThreadSlot; }
  CriticalSection* GetLock() { return &m_lock; }
  ThreadRegistry* GetRegistry() const { return m_registry; }

 private:
  static void PerThreadLastError(int get, uint32_t* code);

  uint32_t m_errorSlot = kNoThreadSlot;
  uint32_t m_currentThreadSlot = kNoThreadSlot;
  CriticalSection m_lock{kDefaultSpinCount};
  Tolm::LastErrorHook m_previousHook = nullptr;
  ThreadRegistry* m_registry;
};

// The thread-context service of the running runtime (null while it is down).
ThreadContext* GetThreadContext();

}  // namespace Tolm
