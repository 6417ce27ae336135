#pragma once
// The queue of late set-ups: an object just read or copied cannot finish its set-up until the
// objects it refers to exist, so its read or copy operation enqueues (object, member function,
// mode) and the queue's owner (a load context, a clone-scope level, an object-database entry
// context) runs it once the batch exists and its links are resolved.
//
// Requests are grouped by process-wide levels registered once at start-up; a run walks the levels
// in registration order, skipping those whose flags share a bit with its mask. Within a level the
// objects run in reverse order of their first enqueue, each once per level with its last request.
// A queue belongs to one thread: no lock.
#include <cstdint>

#include "system/arrays/EngineArray.h"

namespace Tolm {
class Allocator;
}

struct InitializerLevel {
  static constexpr uint32_t kUnregistered = 0xFFFFFFFFu;
  uint32_t index = kUnregistered;  // position in the level list once registered
  uint32_t flags = 0;              // compared with the mask of a run
};

class Initializer {
 public:
  static constexpr uint32_t kMaxLevels = 16;
  // Modes handed back to the callback: read from data, or copied.
  static constexpr uint32_t kModeRead = 0;
  static constexpr uint32_t kModeCopy = 2;

  // The callback of a request: the enqueued object's member function, reached through a
  // trampoline; `current` points to the run's current-level variable.
  using Callback = void (*)(void* object, uint32_t mode, const InitializerLevel* const* current);
  template <typename T, void (T::*Method)(uint32_t, const InitializerLevel* const*)>
  static void Call(void* object, uint32_t mode, const InitializerLevel* const* current) {
    (static_cast<T*>(object)->*Method)(mode, current);
  }

  // The standard levels, registered in this order (indices 0, 1, 2).
  static InitializerLevel FirstLevel;  // flags 1
  static InitializerLevel LoadLevel;   // flags 1; read operations, mode 0
  static InitializerLevel CloneLevel;  // flags 4; copy operations, mode 2

  // Takes the number of levels registered now; heap: where its maps and lists live (null: the
  // default container heap). Once the levels are unregistered the queue holds none: enqueues are
  // refused and a run calls nothing, also after the levels are registered again.
  explicit Initializer(Tolm::Allocator* heap = nullptr);
  ~Initializer();
  Initializer(const Initializer&) = delete;
  Initializer& operator=(const Initializer&) = delete;

  // False (nothing queued) when the level is unregistered or was registered after this queue was
  // built, the object is null, or memory runs out.
  bool Enqueue(const InitializerLevel& level, void* object, Callback callback, uint32_t mode);
  template <auto Method, typename T>
  bool Enqueue(const InitializerLevel& level, T* object, uint32_t mode) {
    return Enqueue(level, object, &Call<T, Method>, mode);
  }

  // Runs the current buffer, then (when an enqueue during the run switched buffers) the other one.
  // `current` receives each level as it is walked; may be null.
  void Run(uint32_t mask, const InitializerLevel** current);
  // Empties every level of the current buffer and ends the run.
  void Finish();

  bool IsPending(const void* object) const;
  void Cancel(const void* object);
  bool IsEmpty() const;
  bool IsLevelEmpty(uint32_t level, uint32_t buffer) const;
  bool IsRunning() const { return m_running; }
  uint32_t GetLevelCount() const { return LiveLevelCount(); }

  // Memory [oldBase, oldBase + size) moved to newBase: requests of objects inside follow it.
  void Relocate(const void* oldBase, uint64_t size, void* newBase);
  // Memory [base, base + size) is going away: requests of objects inside are dropped.
  void ForgetRange(const void* base, uint64_t size);

  // The calling thread's queues: one per open clone level, and an extra queue (a load's) used when
  // no level is open. EnqueueForThread queues on the innermost open level, else on the extra
  // queue; false when there is neither. A level's queue runs (all levels, every mode) when that
  // clone scope ends, after its references are resolved. The per-thread level queues live as long
  // as the thread: outside a run they take the levels registered now, and drop requests queued
  // before the levels were last unregistered.
  static bool EnqueueForThread(const InitializerLevel& level, void* object, Callback callback, uint32_t mode);
  template <auto Method, typename T>
  static bool EnqueueForThread(const InitializerLevel& level, T* object, uint32_t mode) {
    return EnqueueForThread(level, object, &Call<T, Method>, mode);
  }
  static void SetThreadExtra(Initializer* queue);
  static Initializer* GetThreadExtra();

  // Appends a level to the process-wide list (once: a registered level keeps its index). False when
  // 16 levels are registered already.
  static bool RegisterLevel(InitializerLevel& level);
  static void RegisterStandardLevels();
  static uint32_t GetRegisteredLevelCount();
  static const InitializerLevel* GetLevel(uint32_t index);
  // Empties the level list and marks its levels unregistered (engine shutdown).
  static void UnregisterLevels();

 private:
  struct Request {
    void* object;  // null: free slot; kTombstone: removed
    Callback callback;
    uint32_t mode;
  };
  // Open-addressing map from object to its request, one per object.
  class RequestMap {
   public:
    Request* Find(const void* object) const;
    bool Put(void* object, Callback callback, uint32_t mode, Tolm::Allocator* heap);
    bool Remove(const void* object);
    void Clear();
    void Free();
    uint32_t Count() const { return m_count; }

   private:
    bool Grow(Tolm::Allocator* heap);
    EngineArray<Request> m_slots;
    uint32_t m_count = 0;
    uint32_t m_used = 0;  // live plus removed slots
  };
  struct Slot {
    RequestMap requests;
    EngineArray<void*> order;  // objects in the order of their first enqueue
  };
  void RunBuffer(uint32_t buffer, uint32_t mask, const InitializerLevel** current);
  // The levels this queue may index in the process-wide list: none once they were unregistered.
  uint32_t LiveLevelCount() const;
  // A long-lived queue between runs: takes the current registration (see EnqueueForThread).
  void FollowRegistration();

  Slot m_buffers[2][kMaxLevels];
  Tolm::Allocator* m_heap;
  uint32_t m_current = 0;
  uint32_t m_levelCount;
  uint32_t m_registration;  // the registration this queue's levels belong to
  bool m_running = false;
  bool m_switchAllowed = true;
};
