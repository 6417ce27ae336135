#pragma once
// Work that runs over several frames: started, updated with the elapsed milliseconds, timed out,
// finished with a state and a result code, and reported to its listeners. The queue runs its
// operations one after another, owns them, and destroys each one update after it has finished.
#include <cstdint>

#include "system/arrays/EngineArray.h"

// A class's type id: the address of its name as interned by the runtime's name table, so equal
// names give equal ids.
using TypeId = const void*;
TypeId InternTypeId(const char* name);

class TypedObject {
 public:
  virtual ~TypedObject() = default;
  virtual TypeId GetTypeId() const = 0;
  virtual bool IsKindOf(TypeId) const { return false; }
};

class AsyncOperation;

class AsyncOperationListener {
 public:
  virtual ~AsyncOperationListener() = default;
  virtual void OnOperationFinished(AsyncOperation* operation) = 0;
  virtual void OnOperationCancelled(AsyncOperation* operation) = 0;
};

class AsyncOperation : public TypedObject {
 public:
  enum State : uint32_t { NotStarted = 0, Running = 1, Succeeded = 2, Aborted = 3, Failed = 4 };
  static constexpr int32_t kResultAborted = 2;
  static constexpr int32_t kResultCancelled = -1;

  // Operations are made through the memory interface (Tolm::New): the queue deletes them.
  explicit AsyncOperation(uint32_t timeoutMs = 0, bool abortIfPreviousFails = false);
  ~AsyncOperation() override;
  AsyncOperation(const AsyncOperation&) = delete;
  AsyncOperation& operator=(const AsyncOperation&) = delete;

  static TypeId StaticTypeId();
  TypeId GetTypeId() const override { return StaticTypeId(); }
  bool IsKindOf(TypeId id) const override { return id == StaticTypeId(); }

  virtual void OnStart() {}
  virtual void OnUpdate(uint32_t) {}
  // Failed with result -1, then OnOperationCancelled on every listener. The time-out calls it too.
  virtual void Cancel();

  // Null and already listed listeners are not added; listeners are not owned.
  void AddListener(AsyncOperationListener* listener);
  // 0 succeeded, 2 aborted, anything else failed.
  void SetResult(int32_t code);
  void SetState(State state) { m_state = state; }
  void SetId(uint32_t id) { m_id = id; }
  void SetResultCode(int32_t code) { m_result = code; }

  void Start();
  void Update(uint32_t deltaMs);
  // Aborted with result 2 and the listeners told it finished, when it aborts with a failing
  // predecessor; false (nothing changed) otherwise.
  bool AbortAsDependent();
  void NotifyFinished();

  uint32_t GetId() const { return m_id; }
  State GetState() const { return static_cast<State>(m_state); }
  uint32_t GetElapsedMs() const { return m_elapsedMs; }
  uint32_t GetTimeoutMs() const { return m_timeoutMs; }
  int32_t GetResult() const { return m_result; }
  bool AbortsIfPreviousFails() const { return m_abortIfPreviousFails != 0; }
  uint32_t GetListenerCount() const { return m_listeners.Count(); }

  bool IsRunning() const { return m_state == Running; }
  bool IsFinished() const { return m_state == Succeeded || m_state == Aborted || m_state == Failed; }
  bool IsSucceeded() const { return m_state == Succeeded; }
  bool IsAborted() const { return m_state == Aborted; }

 private:
  uint32_t m_id = 0;
  uint32_t m_state = NotStarted;
  uint32_t m_elapsedMs = 0;
  uint32_t m_timeoutMs;
  int32_t m_result = 0;
  uint8_t m_abortIfPreviousFails;
  EngineArray<AsyncOperationListener*> m_listeners;
};

// Used from the one thread that calls Update; no locks.
class AsyncOperationQueue {
 public:
  AsyncOperationQueue();
  // Destroys the pending operations, then the finished ones; no listener is called.
  virtual ~AsyncOperationQueue();
  AsyncOperationQueue(const AsyncOperationQueue&) = delete;
  AsyncOperationQueue& operator=(const AsyncOperationQueue&) = delete;

  // Adds the listener, stamps the next id and appends; the queue owns the operation from now on.
  // False, and nothing changed, for a null operation or one this queue holds already (it would
  // be destroyed twice).
  bool Submit(AsyncOperation* operation, AsyncOperationListener* listener);
  // One step: destroys what the previous call took off, then starts, updates or takes off the
  // head. False when an operation taken off by this call ended without success.
  bool Update(uint32_t deltaMs);
  // AbortAsDependent on every pending operation, head included; they stay pending.
  void AbortDependents();

  uint32_t GetPendingCount() const { return m_pending.Count(); }
  uint32_t GetFinishedCount() const { return m_finished.Count(); }
  AsyncOperation* GetPending(uint32_t i) const { return i < m_pending.Count() ? m_pending[i] : nullptr; }
  AsyncOperation* GetFinished(uint32_t i) const { return i < m_finished.Count() ? m_finished[i] : nullptr; }
  uint32_t GetNextId() const { return m_nextId; }

 private:
  bool Holds(const AsyncOperation* operation) const;
  void TakeOff(AsyncOperation* operation);

  EngineArray<AsyncOperation*> m_pending;
  EngineArray<AsyncOperation*> m_finished;
  uint32_t m_nextId = 0;
};
