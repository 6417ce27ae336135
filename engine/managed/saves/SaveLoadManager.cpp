#include "engine/managed/saves/SaveLoadManager.h"

#include <new>
#include <utility>

#include "engine/core/Engine.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineReset.h"
#include "engine/managed/saves/SaveDevice.h"
#include "engine/managed/saves/SaveGameManager.h"
#include "engine/managed/saves/SaveFlowHooks.h"
#include "engine/reflection/StartupInitialisers.h"
#include "runtime/tolm/system/Time.h"

namespace {
SaveLoadManager* g_queue = nullptr;

bool IsDone(uint32_t status) { return status == SaveLoadStatus_Success || status == SaveLoadStatus_Failed; }

// What the engine object owns: the queue and the storage device under it (unless one is already
// published). The device, which makes the user's data folder, comes with the first request: an
// engine that never saves leaves no folder behind. The queue goes first: its pending saves still
// need the device.
class EngineSaveQueue final : public Engine::SaveGame::Queue {
 public:
  EngineSaveQueue() : m_queue(std::make_unique<SaveLoadManager>(nullptr)) {}
  ~EngineSaveQueue() override {
    m_queue.reset();
    m_device.reset();
  }
  void Update() override {
    if (!m_device && !SaveDevice::Get() && !m_queue->IsIdle()) m_device = std::make_unique<SaveDevice>();
    m_queue->Update();
  }

 private:
  std::unique_ptr<SaveDevice> m_device;
  std::unique_ptr<SaveLoadManager> m_queue;
};

Engine::SaveGame::Queue* MakeEngineSaveQueue() { return new (std::nothrow) EngineSaveQueue(); }

// A load from file asks for the full engine reset (every bit), which applies the loaded save.
void RequestFullEngineReset() {
  if (EngineFrameState* state = EngineFrameState::GetInstance())
    state->RequestReset(EngineReset::Missions | EngineReset::Worlds | EngineReset::Sound | EngineReset::Camera |
                        EngineReset::Graphs | EngineReset::Menus | EngineReset::Pauses);
}

StartupInitialiser g_install(StartupStep::EngineCore, "SaveLoadManager", &SaveLoadManager::InstallInEngine);
}  // namespace

void SaveLoadManager::InstallInEngine() {
  Engine::SaveGame::SetQueueMaker(&MakeEngineSaveQueue);
  SaveGameManager::SetResetRequester(&RequestFullEngineReset);
  SaveFlowHooks::Install();
}

// ---------------------------------------------------------------------------------------------

void SaveLoadManager::SerializationThread::Body() {
  for (;;) {
    m_work.Wait(Tolm::kInfinite);
    if (m_stop.load(std::memory_order_acquire)) break;
    IORequest* job = nullptr;
    m_lock.Enter();
    job = std::exchange(m_job, nullptr);
    m_lock.Leave();
    if (!job) continue;
    // The result goes to the queue, never into the stack: the frame thread moves it onto the
    // Serialize action it started, so a cancel meanwhile cannot make it land elsewhere.
    const bool ok = job->Serialize();
    m_state.store(ok ? kSucceeded : kFailed, std::memory_order_release);
    m_done.Set();
  }
}

void SaveLoadManager::SerializationThread::StartJob(IORequest* request) {
  m_lock.Enter();
  m_job = request;
  m_state.store(kRunning, std::memory_order_release);
  m_lock.Leave();
  m_work.Set();
}

void SaveLoadManager::SerializationThread::Stop() {
  m_stop.store(true, std::memory_order_release);
  m_work.Set();
  WaitForExit(Tolm::kInfinite);
}

// ---------------------------------------------------------------------------------------------

SaveLoadManager::SaveLoadManager(std::unique_ptr<SaveActionDevice> device, std::unique_ptr<SaveErrorHandler> handler)
    : m_device(std::move(device)), m_handler(std::move(handler)) {
  g_queue = this;
  if (!m_device) m_device = std::make_unique<FileActionDevice>();
  if (!m_handler) m_handler = std::make_unique<DefaultSaveErrorHandler>();
  m_threadStarted = StartThreadOfKind(&m_thread, ThreadKind_LoadingSupport, "LoadingSupport");
}

SaveLoadManager::~SaveLoadManager() {
  FinishPendingSaves(kShutdownWaitMs);
  m_lock.Enter();
  m_waiting.clear();
  m_lock.Leave();
  // The thread may still be encoding for the current request: end it before the request goes.
  if (m_threadStarted) m_thread.Stop();
  for (SaveLoadAction& action : m_stack) m_device->ReleaseAction(action);
  m_stack.clear();
  ReleaseCurrent();
  if (g_queue == this) g_queue = nullptr;
}

SaveLoadManager* SaveLoadManager::GetInstance() { return g_queue; }

bool SaveLoadManager::Submit(IORequest* request) {
  if (!request) return false;
  TypedSharedPtr<IORequest> handle;
  handle.FromObject(request);
  if (!handle.Get()) return false;
  m_lock.Enter();
  m_waiting.push_back(std::move(handle));
  m_lock.Leave();
  return true;
}

uint32_t SaveLoadManager::GetWaitingCount() {
  m_lock.Enter();
  const auto count = static_cast<uint32_t>(m_waiting.size());
  m_lock.Leave();
  return count;
}

bool SaveLoadManager::IsIdle() { return m_stack.empty() && !m_current && GetWaitingCount() == 0; }

void SaveLoadManager::Update() {
  // The serialization thread's result belongs to the Serialize action on top, which stays there
  // (pending) until the result arrives: nothing else can complete it meanwhile.
  const uint32_t threadState = m_thread.GetState();
  if (threadState == SerializationThread::kSucceeded || threadState == SerializationThread::kFailed) {
    if (!m_stack.empty() && m_stack.back().action == SaveLoadActionType_Serialize &&
        m_stack.back().parameter != SaveLoadError_Cancelled)
      m_stack.back().status = threadState == SerializationThread::kSucceeded ? SaveLoadStatus_Success
                                                                             : SaveLoadStatus_Failed;
    m_thread.Acknowledge();
  }

  while (!m_stack.empty() && IsDone(m_stack.back().status)) CompleteTop();
  if (m_stack.empty()) {
    StartNext();
    return;
  }

  SaveLoadAction& top = m_stack.back();
  if (top.parameter == SaveLoadError_Cancelled) {
    // The thread still works on the request: fail it once the thread has let go.
    if (m_thread.GetState() == SerializationThread::kRunning) return;
    m_device->ReleaseAction(top);
    top.status = SaveLoadStatus_Failed;
    while (!m_stack.empty() && IsDone(m_stack.back().status)) CompleteTop();
    return;
  }
  // The thread completes its own action.
  if (top.action == SaveLoadActionType_Serialize) return;
  if (m_current) m_device->ProcessAction(top, *m_current);
  // No list to pick from is ever shown here: a pick would wait forever and hold up every later
  // request, so it fails at once.
  if (m_stack.back().action == SaveLoadActionType_PickFromList && !IsDone(m_stack.back().status)) {
    m_stack.back().status = SaveLoadStatus_Failed;
    m_stack.back().parameter = SaveLoadError_Cancelled;
  }
  if (m_current && m_current->GetUseErrorHandler()) AfterAction(m_stack.back());
  if (!m_stack.empty() && m_stack.back().status == SaveLoadStatus_Reset) RestartRequest();
}

void SaveLoadManager::Cancel() {
  m_lock.Enter();
  std::deque<TypedSharedPtr<IORequest>> dropped;
  dropped.swap(m_waiting);
  m_lock.Leave();
  if (!m_stack.empty()) m_stack.back().parameter = SaveLoadError_Cancelled;
}

void SaveLoadManager::PushAction(const SaveLoadAction& action) {
  if (!m_stack.empty()) {
    m_device->ReleaseAction(m_stack.back());
    m_stack.back().status = SaveLoadStatus_Unprocessed;
    m_stack.back().parameter = 0;
  }
  m_stack.push_back(action);
  BeginAction(m_stack.back());
}

bool SaveLoadManager::StartNext() {
  if (!m_stack.empty()) return false;
  TypedSharedPtr<IORequest> next;
  m_lock.Enter();
  const bool any = !m_waiting.empty();
  if (any) {
    next = std::move(m_waiting.front());
    m_waiting.pop_front();
  }
  m_lock.Leave();
  if (!any) return false;
  StartRequest(std::move(next));
  return true;
}

void SaveLoadManager::StartRequest(TypedSharedPtr<IORequest> handle) {
  IORequest* request = handle.Get();
  if (!request) return;
  m_currentHandle = std::move(handle);
  m_current = request;
  request->AddLaterActions(m_stack);
  m_device->PushRequestAction(*request, m_stack);
  request->AddEarlierActions(m_stack);
  if (m_stack.empty()) {
    // A device that pushed nothing: the request ends at once.
    FinishRequest({SaveLoadStatus_Failed, SaveLoadActionType_None, SaveLoadError_None});
    return;
  }
  BeginAction(m_stack.back());
}

void SaveLoadManager::BeginAction(SaveLoadAction& action) {
  action.status = SaveLoadStatus_Pending;
  m_device->BeginAction(action);
  const uint32_t type = action.action;
  // AfterAction may push onto the stack: the reference is not used after it.
  AfterAction(action);
  if (type == SaveLoadActionType_Serialize && m_current) m_thread.StartJob(m_current);
  if (m_current && type == m_current->GetActionType()) Post(true);
}

void SaveLoadManager::AfterAction(SaveLoadAction& action) {
  if (action.action == SaveLoadActionType_HandleError) {
    m_handler->Handle(action);
    return;
  }
  if (action.status == SaveLoadStatus_Failed && m_handler->WantsToHandle(action))
    PushAction({SaveLoadStatus_Unprocessed, SaveLoadActionType_HandleError, 0});
}

void SaveLoadManager::CompleteTop() {
  SaveLoadAction copy = m_stack.back();
  m_device->CompleteAction(copy);
  m_stack.pop_back();
  if (m_stack.empty()) {
    FinishRequest(copy);
    return;
  }
  if (copy.status == SaveLoadStatus_Success) {
    BeginAction(m_stack.back());
    return;
  }
  m_stack.back().status = SaveLoadStatus_Failed;
  m_stack.back().parameter = copy.parameter;
}

void SaveLoadManager::FinishRequest(const SaveLoadAction& last) {
  if (m_current) {
    m_current->status = last.status;
    m_current->SetError(last.parameter);
    m_current->RunCompletionCallbacks();
    Post(false);
  }
  ReleaseCurrent();
}

void SaveLoadManager::RestartRequest() {
  for (SaveLoadAction& action : m_stack) m_device->ReleaseAction(action);
  m_stack.clear();
  TypedSharedPtr<IORequest> handle = m_currentHandle;
  ReleaseCurrent();
  StartRequest(std::move(handle));
}

void SaveLoadManager::ReleaseCurrent() {
  m_current = nullptr;
  m_currentHandle.Reset();
}

void SaveLoadManager::Post(bool start) {
  if (start) {
    StartSaveLoadRequestEvent event;
    event.request = m_currentHandle;
    m_channel.Deliver(&event);
  } else {
    FinishSaveLoadRequestEvent event;
    event.request = m_currentHandle;
    m_channel.Deliver(&event);
  }
}

bool SaveLoadManager::FinishPendingSaves(uint32_t timeoutMs) {
  m_lock.Enter();
  std::deque<TypedSharedPtr<IORequest>> saves;
  for (auto& handle : m_waiting)
    if (handle.Get() && handle.Get()->IsWriteRequest()) saves.push_back(std::move(handle));
  m_waiting.swap(saves);
  m_lock.Leave();
  if (m_current && !m_current->IsWriteRequest() && !m_stack.empty()) m_stack.back().parameter = SaveLoadError_Cancelled;

  const uint32_t start = Tolm::Time::GetTicks();
  for (;;) {
    if (IsIdle()) return true;
    const uint32_t elapsed = Tolm::Time::TicksSince(start);
    if (elapsed >= timeoutMs) return false;
    if (m_thread.GetState() == SerializationThread::kRunning) {
      m_thread.WaitDone(timeoutMs - elapsed);
      continue;
    }
    Update();
  }
}

bool SaveLoadManager::WaitForSerialization(uint32_t timeoutMs) {
  const uint32_t start = Tolm::Time::GetTicks();
  while (m_thread.GetState() == SerializationThread::kRunning) {
    const uint32_t elapsed = Tolm::Time::TicksSince(start);
    if (elapsed >= timeoutMs) return false;
    m_thread.WaitDone(timeoutMs - elapsed);
  }
  return true;
}
