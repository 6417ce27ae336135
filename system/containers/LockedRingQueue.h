#pragma once
// Fixed-capacity command rings guarded by a critical section. Any thread pushes; the owner flips
// (what was pushed so far becomes ready) and executes the ready commands outside the lock, so a
// handler may push again into the same queue: those commands wait for the next flip.
//
// This is the engine's one fixed-capacity ring queue. Its operations under the names the engine's
// queue records use: Init = the constructor (the block obtained once; capacity 0 when it was not),
// Enqueue = Push, Dequeue = Dequeue, Clear = Drain, Release = Release; the five fields are storage
// (m_buffer), count, write index, read index and capacity, in that order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"

template <typename T>
class LockedRingQueue {
 public:
  // Most entries PopUpTo moves in one call.
  static constexpr int32_t kPopLimit = 500;

  // The buffer is one block of capacity elements, allocated once ("Alloc", the given allocator or
  // the main heap). When it cannot be had (or the size would wrap) the capacity is 0 and every push
  // fails.
  explicit LockedRingQueue(int32_t capacity, Tolm::Allocator* allocator = nullptr) {
    if (capacity <= 0) return;
    size_t bytes = 0;
    if (!Tolm::MemoryDetail::ArrayBlockSize(static_cast<size_t>(capacity), sizeof(T), 0, &bytes)) return;
    void* block = Tolm::MemAllocAligned(bytes, alignof(T) < 4 ? 4 : alignof(T), allocator);
    if (!block) return;
    m_buffer = static_cast<T*>(block);
    m_capacity = capacity;
  }

  ~LockedRingQueue() {
    Drain();
    Tolm::FreeAndClear(m_buffer);
    m_capacity = 0;
    m_lock.Destroy();
  }

  LockedRingQueue(const LockedRingQueue&) = delete;
  LockedRingQueue& operator=(const LockedRingQueue&) = delete;

  // Stores a copy of the command and counts it as pushed. A full ring (or one without a buffer)
  // stores nothing and counts nothing as pushed: the failure is counted in GetDropped, the calling
  // thread's last error says why (OutOfRequests: full; NotInitialized: no buffer), and the result
  // is false.
  bool Push(const T& command) { return Emplace(command); }
  bool Push(T&& command) { return Emplace(std::move(command)); }

  // ready += pushed, pushed := 0. Owner's thread; takes no lock.
  void Flip() { m_ready.fetch_add(m_pushed.exchange(0, std::memory_order_acq_rel), std::memory_order_acq_rel); }

  // Takes out and runs the commands made ready by the flips since the last execution, one at a time:
  // each is moved out under the lock and run by handler(T&) with the lock released. Returns how
  // many ran. Owner's thread only.
  template <typename Handler>
  uint32_t Execute(Handler&& handler) {
    uint32_t n = m_ready.exchange(0, std::memory_order_acq_rel);
    uint32_t ran = 0;
    for (uint32_t i = 0; i < n; ++i) {
      alignas(T) unsigned char local[sizeof(T)];
      T* command = nullptr;
      {
        Tolm::ScopedLock guard(&m_lock);
        if (m_count > 0) command = TakeFront(local);
      }
      // An empty ring here means the queue was drained meanwhile: nothing to run for this turn.
      if (!command) continue;
      struct Destroyer {
        T* command;
        ~Destroyer() { command->~T(); }
      } destroyer{command};
      handler(*command);
      ++ran;
    }
    return ran;
  }

  // Destroys every stored command in ring order without running it; ready and pushed become 0.
  void Drain() {
    Tolm::ScopedLock guard(&m_lock);
    while (m_count > 0) {
      alignas(T) unsigned char local[sizeof(T)];
      T* command = TakeFront(local);
      command->~T();
    }
    m_ready.store(0, std::memory_order_release);
    m_pushed.store(0, std::memory_order_release);
  }

  // Assigns the oldest stored command to out and destroys it in the ring; false (out untouched)
  // when the ring is empty. Owner's thread, not while Execute runs: the command counts as taken
  // from the ready ones first, so the next Execute runs no command pushed after its flip.
  bool Dequeue(T& out) {
    Tolm::ScopedLock guard(&m_lock);
    if (m_count < 1) return false;
    alignas(T) unsigned char local[sizeof(T)];
    T* command = TakeFront(local);
    if (m_ready.load(std::memory_order_acquire) > 0)
      m_ready.fetch_sub(1, std::memory_order_acq_rel);
    else
      m_pushed.fetch_sub(1, std::memory_order_acq_rel);
    out = std::move(*command);
    command->~T();
    return true;
  }

  // Drain, then the block goes back: the capacity becomes 0 and every later push is refused.
  void Release() {
    Drain();
    Tolm::ScopedLock guard(&m_lock);
    Tolm::FreeAndClear(m_buffer);
    m_capacity = 0;
    m_read = 0;
    m_write = 0;
  }

  // Moves up to kPopLimit entries from the read position into out (room for kPopLimit entries
  // needed) and returns how many. Rings of 32-bit entries only; the caller holds the lock.
  int32_t PopUpTo(T* out)
    requires(sizeof(T) == 4 && std::is_trivially_copyable_v<T>)
  {
    int32_t k = m_count < kPopLimit ? m_count : kPopLimit;
    if (k <= 0) return 0;
    int32_t first = 0, second = 0;
    SplitSpan(k, &first, &second);
    std::memcpy(out, m_buffer + m_read, static_cast<size_t>(first) * sizeof(T));
    if (second > 0) std::memcpy(out + first, m_buffer, static_cast<size_t>(second) * sizeof(T));
    m_read = (m_read + k) % m_capacity;
    m_count -= k;
    return k;
  }

  // Splits n entries from the read position into the part before the end of the buffer (first)
  // and the part that wraps to its start (second). Returns n. The caller holds the lock.
  int32_t SplitSpan(int32_t n, int32_t* first, int32_t* second) const {
    int32_t room = m_capacity - m_read;
    *first = n < room ? n : room;
    *second = n - *first;
    return n;
  }

  Tolm::CriticalSection& GetLock() { return m_lock; }
  bool HasBuffer() const { return m_buffer != nullptr; }
  int32_t GetCapacity() const { return m_capacity; }
  int32_t GetCount() {
    Tolm::ScopedLock guard(&m_lock);
    return m_count;
  }
  int32_t GetReadIndex() {
    Tolm::ScopedLock guard(&m_lock);
    return m_read;
  }
  int32_t GetWriteIndex() {
    Tolm::ScopedLock guard(&m_lock);
    return m_write;
  }
  uint32_t GetReady() const { return m_ready.load(std::memory_order_acquire); }
  uint32_t GetPushed() const { return m_pushed.load(std::memory_order_acquire); }
  uint32_t GetDropped() const { return m_dropped.load(std::memory_order_acquire); }

 private:
  template <typename U>
  bool Emplace(U&& command) {
    Tolm::ScopedLock guard(&m_lock);
    if (m_count >= m_capacity) {
      m_dropped.fetch_add(1, std::memory_order_acq_rel);
      Tolm::SetLastError(m_buffer ? Tolm::OutOfRequests : Tolm::NotInitialized);
      return false;
    }
    ::new (static_cast<void*>(m_buffer + m_write)) T(std::forward<U>(command));
    ++m_count;
    m_write = Advance(m_write);
    m_pushed.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }

  // The next index, wrapping at the capacity; a compare, not a division, inside the lock.
  int32_t Advance(int32_t index) const { return index + 1 == m_capacity ? 0 : index + 1; }

  // Moves the element at the read position into storage and destroys it in the ring. Lock held.
  T* TakeFront(unsigned char* storage) {
    T* slot = m_buffer + m_read;
    T* command = ::new (static_cast<void*>(storage)) T(std::move(*slot));
    slot->~T();
    m_read = Advance(m_read);
    --m_count;
    return command;
  }

  Tolm::CriticalSection m_lock;
  T* m_buffer = nullptr;
  int32_t m_count = 0;
  int32_t m_write = 0;
  int32_t m_read = 0;
  int32_t m_capacity = 0;
  std::atomic<uint32_t> m_ready{0};
  std::atomic<uint32_t> m_pushed{0};
  std::atomic<uint32_t> m_dropped{0};
};
