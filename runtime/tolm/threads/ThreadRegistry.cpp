#include "runtime/tolm/threads/ThreadRegistry.h"

#include <unistd.h>

#include <new>

#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "runtime/tolm/threads/Thread.h"

namespace Tolm {

namespace {

std::atomic<ThreadContext*> g_context{nullptr};

// Set while the calling thread is being given a record: a failure reported from inside that
// path reaches the last-error hook, which must not start the same path again.
thread_local bool t_attaching = false;

}  // namespace

std::atomic<ThreadRegistry*> g_PublishedThreadRegistry{nullptr};

void PublishThreadRegistry(ThreadRegistry* registry) {
  g_PublishedThreadRegistry.store(registry, std::memory_order_release);
}
ThreadContext* GetThreadContext() { return g_context.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------------------
// Registry

ThreadRegistry::ThreadRegistry() {
  static_assert(sizeof(FixedSizeAllocator) <= sizeof(m_extraStorage), "room for the record allocator");
  static_assert(alignof(FixedSizeAllocator) <= alignof(void*), "record allocator alignment");
  // Without a key every thread would share nothing and every look-up would fail; records are
  // then refused (GetCurrentRecord gives null) rather than handed out unreachable.
  m_keyValid = pthread_key_create(&m_key, &ReleaseAtThreadExit) == 0;
  if (!m_keyValid) m_key = PTHREAD_KEYS_MAX;  // a key the look-up answers with null
  for (ThreadRecord& record : m_pool) {
    record.origin = kRecordPool;
    record.owner = this;
    AppendFreeRecord(&record);
  }
  m_listeners.AppendChannel();
  m_listeners.AppendChannel();
}

ThreadRegistry::~ThreadRegistry() {
  ClearAll();
  // No thread-exit release runs for this registry from here on; records still held by live
  // threads are simply forgotten with it.
  if (m_keyValid) pthread_key_delete(m_key);
  m_keyValid = false;
  if (m_extraRecords) {
    m_extraRecords->~FixedSizeAllocator();  // gives back every page at once
    m_extraRecords = nullptr;
  }
  m_lock.Destroy();
  m_listeners = ListenerChannels<32, 2>();
}

uint32_t ThreadRegistry::AllocSlot() {
  uint32_t slot = kNoThreadSlot;
  {
    ScopedLock lock(&m_lock);
    if (m_slotBitmap != 0xFFFFFFFFu) {
      slot = static_cast<uint32_t>(__builtin_ctz(~m_slotBitmap));
      m_slotBitmap |= 1u << slot;
      RecordMap::Iterator it(m_map);
      for (ThreadRecord* r = it.First(); r; r = it.Next()) r->values[slot].store(0, std::memory_order_relaxed);
    }
  }
  if (slot == kNoThreadSlot) SetLastError(OutOfRange);
  return slot;
}

void ThreadRegistry::FreeSlot(uint32_t slot) {
  if (slot >= kThreadSlotCount) {
    SetLastError(BadParameter);
    return;
  }
  ScopedLock lock(&m_lock);
  m_slotBitmap &= ~(1u << slot);
}

// A bad index, or no record to be had for the calling thread.
uintptr_t ThreadRegistry::RefuseValue(uint32_t slot) {
  SetLastError(slot >= kThreadSlotCount ? BadParameter : OutOfMemory);
  return 0;
}

ThreadRecord* ThreadRegistry::AttachCallingThread() {
  if (!m_keyValid || t_attaching) return nullptr;
  t_attaching = true;
  const uint32_t threadId = static_cast<uint32_t>(gettid());
  ThreadRecord* record = nullptr;
  {
    ScopedLock lock(&m_lock);
    // A record mapped for this id while the thread holds none belongs to an earlier thread that
    // had the same id and is gone: it is not this thread's to adopt.
    if (ThreadRecord* stale = m_map.Find(threadId)) Release(stale);
    record = TakeFreeRecord();
    if (!record) {
      PurgeDeadThreads();
      record = TakeFreeRecord();
    }
    if (!record) record = AllocateRecord();
    if (record) {
      record->threadId = threadId;
      record->owner = this;
      record->ClearValues();
      m_map.Insert(record);
      Notify(kThreadRecordRegistered, record);
      pthread_setspecific(m_key, record);
    }
  }
  t_attaching = false;
  return record;
}

bool ThreadRegistry::GetValueOf(uint32_t slot, uint32_t threadId, uintptr_t* out) {
  if (slot >= kThreadSlotCount || !out) {
    SetLastError(BadParameter);
    return false;
  }
  ScopedLock lock(&m_lock);
  ThreadRecord* record = m_map.Find(threadId);
  if (!record) return false;
  *out = record->values[slot].load(std::memory_order_relaxed);
  return true;
}

void ThreadRegistry::RegisterRecord(ThreadRecord* record) {
  if (!record || !m_keyValid) {
    SetLastError(BadParameter);
    return;
  }
  ScopedLock lock(&m_lock);
  ThreadRecord* old = m_map.Find(record->threadId);
  if (old == record) {
    pthread_setspecific(m_key, record);
    return;
  }
  if (old) {
    for (uint32_t i = 0; i < kThreadSlotCount; ++i)
      record->values[i].store(old->values[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_map.Remove(old->threadId);
    if (old->origin == kRecordPool) {
      AppendFreeRecord(old);
    } else if (old->origin == kRecordAllocated) {
      m_extraRecords->Free(old);
      m_extraRecords->AddLive(-1);
    }
  }
  record->owner = this;
  m_map.Insert(record);
  if (!old) Notify(kThreadRecordRegistered, record);
  pthread_setspecific(m_key, record);
}

void ThreadRegistry::UnregisterThread(uint32_t threadId) {
  ScopedLock lock(&m_lock);
  ThreadRecord* record = m_map.Find(threadId);
  if (!record) return;
  // Only the calling thread's own key value is cleared; a caller that is not the record's thread
  // leaves its own record in place.
  if (m_keyValid && pthread_getspecific(m_key) == record) pthread_setspecific(m_key, nullptr);
  Release(record);
}

bool ThreadRegistry::GetThreadId(uint32_t n, uint32_t* threadId) {
  if (!threadId) {
    SetLastError(BadParameter);
    return false;
  }
  ScopedLock lock(&m_lock);
  RecordMap::Iterator it(m_map);
  ThreadRecord* r = it.First();
  for (uint32_t i = 0; r && i < n; ++i) r = it.Next();
  if (!r) return false;
  *threadId = r->threadId;
  return true;
}

void ThreadRegistry::PurgeDeadThreads() {
  ScopedLock lock(&m_lock);
  // Releasing changes the map under the iterator, so each find starts over.
  for (;;) {
    ThreadRecord* dead = nullptr;
    RecordMap::Iterator it(m_map);
    for (ThreadRecord* r = it.First(); r; r = it.Next())
      if (!Thread::IsAlive(r->threadId)) {
        dead = r;
        break;
      }
    if (!dead) return;
    Release(dead);
  }
}

void ThreadRegistry::ClearAll() {
  ScopedLock lock(&m_lock);
  m_map.SetKeepBalanced(false);
  while (ThreadRecord* root = m_map.Root()) m_map.Remove(root->threadId);
  m_map.SetKeepBalanced(true);
  // Allocated records may still be named by their threads' keys; they go with the allocator.
  m_freeHead = m_freeTail = nullptr;
  for (ThreadRecord& record : m_pool) {
    record.left = record.right = nullptr;
    record.threadId = 0;
    record.ClearValues();
  }
}

bool ThreadRegistry::AddListener(uint32_t kind, ListenerFunction function, uintptr_t context) {
  ScopedLock lock(&m_lock);
  return m_listeners.AddListener(kind, function, context);
}

bool ThreadRegistry::AddListener(uint32_t kind, Listener* listener, uintptr_t context) {
  ScopedLock lock(&m_lock);
  return m_listeners.AddListener(kind, listener, context);
}

bool ThreadRegistry::RemoveListener(uint32_t kind, ListenerFunction function) {
  ScopedLock lock(&m_lock);
  return m_listeners.RemoveListener(kind, function);
}

bool ThreadRegistry::RemoveListener(uint32_t kind, const Listener* listener) {
  ScopedLock lock(&m_lock);
  return m_listeners.RemoveListener(kind, listener);
}

ThreadRecord* ThreadRegistry::TakeFreeRecord() {
  ThreadRecord* record = m_freeHead;
  if (!record) return nullptr;
  m_freeHead = record->left;
  if (!m_freeHead) m_freeTail = nullptr;
  record->left = record->right = nullptr;
  return record;
}

void ThreadRegistry::AppendFreeRecord(ThreadRecord* record) {
  record->left = record->right = nullptr;
  if (m_freeTail)
    m_freeTail->left = record;
  else
    m_freeHead = record;
  m_freeTail = record;
}

ThreadRecord* ThreadRegistry::AllocateRecord() {
  if (!m_extraRecords) {
    PageSource* source = GetSystemPageSource();
    PageMap* map = GetPageMap();
    if (!source || !map) return nullptr;
    auto* allocator = ::new (static_cast<void*>(m_extraStorage))
        FixedSizeAllocator(sizeof(ThreadRecord), alignof(ThreadRecord), source, map);
    if (!allocator->IsUsable() || !allocator->IsRegistered()) {
      allocator->~FixedSizeAllocator();
      return nullptr;
    }
    m_extraRecords = allocator;
  }
  // Straight to the allocator rather than through the memory interface: a decorator in the
  // chain would ask for more than one cell.
  void* cell = m_extraRecords->Alloc(sizeof(ThreadRecord));
  if (!cell) return nullptr;
  m_extraRecords->AddLive(1);
  auto* record = ::new (cell) ThreadRecord();
  record->origin = kRecordAllocated;
  return record;
}

void ThreadRegistry::Release(ThreadRecord* record) {
  Notify(kThreadRecordUnregistered, record);
  m_map.Remove(record->threadId);
  if (record->origin == kRecordPool) {
    AppendFreeRecord(record);
  } else if (record->origin == kRecordAllocated) {
    record->~ThreadRecord();
    m_extraRecords->Free(record);
    m_extraRecords->AddLive(-1);
  }
}

void ThreadRegistry::Notify(uint32_t kind, ThreadRecord* record) { m_listeners.Notify(kind, record); }

// Runs on a thread that exits while the key still names its record.
void ThreadRegistry::ReleaseAtThreadExit(void* value) {
  auto* record = static_cast<ThreadRecord*>(value);
  ThreadRegistry* registry = record->owner;
  if (!registry) return;
  ScopedLock lock(&registry->m_lock);
  if (registry->m_map.Find(record->threadId) == record) registry->Release(record);
}

// ---------------------------------------------------------------------------------------
// Thread-context service

ThreadContext::ThreadContext(ThreadRegistry* registry) : m_registry(registry) {
  g_context.store(this, std::memory_order_release);
  if (m_registry) {
    m_currentThreadSlot = m_registry->AllocSlot();
    m_errorSlot = m_registry->AllocSlot();
  }
  m_previousHook = SetLastErrorHook(&PerThreadLastError);
}

ThreadContext::~ThreadContext() {
  SetLastErrorHook(m_previousHook);
  if (m_registry) {
    m_registry->FreeSlot(m_errorSlot);
    m_registry->FreeSlot(m_currentThreadSlot);
  }
  m_lock.Destroy();
  ThreadContext* self = this;
  g_context.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void ThreadContext::PerThreadLastError(int get, uint32_t* code) {
  ThreadContext* context = g_context.load(std::memory_order_acquire);
  ThreadRecord* record = nullptr;
  if (context && context->m_registry && context->m_errorSlot < kThreadSlotCount)
    record = context->m_registry->GetCurrentRecord();
  if (!record) {
    // No record to keep it in: the hook that was there before serves this call.
    LastErrorHook previous = context ? context->m_previousHook : nullptr;
    if (previous && previous != &PerThreadLastError) previous(get, code);
    return;
  }
  std::atomic<uintptr_t>& value = record->values[context->m_errorSlot];
  if (get)
    *code = static_cast<uint32_t>(value.load(std::memory_order_relaxed));
  else
    value.store(*code, std::memory_order_relaxed);
}

void ThreadContext::SetCurrentThread(Thread* thread, ThreadRecord* record) {
  if (!m_registry || !record) {
    SetLastError(BadParameter);
    return;
  }
  ScopedLock lock(&m_lock);
  m_registry->RegisterRecord(record);
  m_registry->SetValue(m_currentThreadSlot, reinterpret_cast<uintptr_t>(thread));
}

Thread* ThreadContext::GetCurrentThread() {
  if (!m_registry) return nullptr;
  ThreadRecord* record = m_registry->GetCurrentRecord();
  if (!record || m_currentThreadSlot >= kThreadSlotCount) return nullptr;
  return reinterpret_cast<Thread*>(record->values[m_currentThreadSlot].load(std::memory_order_relaxed));
}

void ThreadContext::UnregisterThread(uint32_t threadId) {
  if (!m_registry) return;
  ScopedLock lock(&m_lock);
  m_registry->UnregisterThread(threadId);
}

uint32_t ThreadContext::ForEachThread(ThreadCallback callback, uintptr_t context0, uintptr_t context1,
                                      uintptr_t context2) {
  if (!m_registry) return 0;
  uintptr_t block[3] = {context0, context1, context2};
  ScopedLock lock(&m_lock);
  uint32_t n = 0;
  uint32_t threadId = 0;
  while (m_registry->GetThreadId(n, &threadId)) {
    if (callback) callback(block, threadId);
    ++n;
  }
  return n;
}

}  // namespace Tolm
