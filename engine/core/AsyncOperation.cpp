#include "engine/core/AsyncOperation.h"

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/text/NamePool.h"

TypeId InternTypeId(const char* name) {
  const char* interned = Tolm::Intern(name);
  // A full name table still gives a stable id: the name's own address.
  return interned ? static_cast<TypeId>(interned) : static_cast<TypeId>(name);
}

// ---- AsyncOperation ----

AsyncOperation::AsyncOperation(uint32_t timeoutMs, bool abortIfPreviousFails)
    : m_timeoutMs(timeoutMs), m_abortIfPreviousFails(abortIfPreviousFails ? 1 : 0) {}

AsyncOperation::~AsyncOperation() = default;

TypeId AsyncOperation::StaticTypeId() {
  static const TypeId id = InternTypeId("AsyncOperation");
  return id;
}

void AsyncOperation::AddListener(AsyncOperationListener* listener) {
  if (!listener) return;
  m_listeners.PushBackUnique(listener);
}

void AsyncOperation::SetResult(int32_t code) {
  m_result = code;
  m_state = code == 0 ? Succeeded : code == kResultAborted ? Aborted : Failed;
}

void AsyncOperation::Start() {
  m_elapsedMs = 0;
  m_state = Running;
  OnStart();
}

void AsyncOperation::Update(uint32_t deltaMs) {
  OnUpdate(deltaMs);
  m_elapsedMs += deltaMs;
  if (m_timeoutMs > 0 && m_elapsedMs > m_timeoutMs) Cancel();
}

void AsyncOperation::Cancel() {
  m_state = Failed;
  m_result = kResultCancelled;
  // The count is read again after every call: a listener added meanwhile is called too.
  for (uint32_t i = 0; i < m_listeners.Count(); ++i) m_listeners[i]->OnOperationCancelled(this);
}

void AsyncOperation::NotifyFinished() {
  for (uint32_t i = 0; i < m_listeners.Count(); ++i) m_listeners[i]->OnOperationFinished(this);
}

bool AsyncOperation::AbortAsDependent() {
  if (!m_abortIfPreviousFails) return false;
  m_state = Aborted;
  m_result = kResultAborted;
  NotifyFinished();
  return true;
}

// ---- AsyncOperationQueue ----

AsyncOperationQueue::AsyncOperationQueue() { m_pending.SetOrdered(true); }

AsyncOperationQueue::~AsyncOperationQueue() {
  m_pending.DeleteAll();
  m_finished.DeleteAll();
}

bool AsyncOperationQueue::Holds(const AsyncOperation* operation) const {
  AsyncOperation* key = const_cast<AsyncOperation*>(operation);
  return m_pending.Find(key) != nullptr || m_finished.Find(key) != nullptr;
}

bool AsyncOperationQueue::Submit(AsyncOperation* operation, AsyncOperationListener* listener) {
  if (!operation || Holds(operation)) return false;
  if (!m_pending.Reserve(m_pending.Count() + 1)) return false;
  operation->AddListener(listener);
  operation->SetId(m_nextId);
  m_pending.PushBack(operation);
  ++m_nextId;
  return true;
}

void AsyncOperationQueue::TakeOff(AsyncOperation* operation) {
  if (!m_finished.Find(operation)) m_finished.PushBack(operation);
  m_pending.RemoveAt(0);
}

bool AsyncOperationQueue::Update(uint32_t deltaMs) {
  m_finished.DeleteAll(false);
  if (m_pending.IsEmpty()) return true;

  AsyncOperation* head = m_pending[0];
  if (head->IsRunning()) {
    head->Update(deltaMs);
    return true;
  }
  if (!head->IsFinished()) {
    head->Start();
    return true;
  }

  TakeOff(head);
  if (!head->IsAborted()) head->NotifyFinished();
  if (head->IsSucceeded()) return true;

  while (!m_pending.IsEmpty()) {
    AsyncOperation* next = m_pending[0];
    if (!next->AbortAsDependent()) break;
    TakeOff(next);
  }
  return false;
}

void AsyncOperationQueue::AbortDependents() {
  for (uint32_t i = 0; i < m_pending.Count(); ++i) m_pending[i]->AbortAsDependent();
}
