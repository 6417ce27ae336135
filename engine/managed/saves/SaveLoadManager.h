#pragma once
// The save/load request queue: requests submitted from any thread run one at a time, oldest first,
// as a stack of actions driven once per frame by Update on the frame thread. File actions go to the
// storage device; encoding and decoding run on the serialization thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/core/tasks/EngineThread.h"
#include "engine/logic/Event.h"
#include "engine/managed/saves/SaveActionDevice.h"
#include "engine/managed/saves/SaveRequests.h"
#include "runtime/tolm/threads/Sync.h"

class SaveErrorHandler {
 public:
  virtual ~SaveErrorHandler() = default;
  virtual bool WantsToHandle(const SaveLoadAction& action) = 0;
  virtual void Handle(SaveLoadAction& action) = 0;
};

// Never retries: a failed action stays failed.
class DefaultSaveErrorHandler : public SaveErrorHandler {
 public:
  bool WantsToHandle(const SaveLoadAction&) override { return false; }
  void Handle(SaveLoadAction& action) override { action.status = SaveLoadStatus_Failed; }
};

class SaveLoadManager {
 public:
  // How long the destructor waits, in all, for pending saves to finish.
  static constexpr uint32_t kShutdownWaitMs = 10000;

  // A null device or handler gets the platform's (FileActionDevice, DefaultSaveErrorHandler). The serialization thread starts here.
  explicit SaveLoadManager(std::unique_ptr<SaveActionDevice> device,
                           std::unique_ptr<SaveErrorHandler> handler = nullptr);
  // Finishes the saves still waiting or running (bounded), drops every other request, stops the
  // thread.
  ~SaveLoadManager();
  SaveLoadManager(const SaveLoadManager&) = delete;
  SaveLoadManager& operator=(const SaveLoadManager&) = delete;

  static SaveLoadManager* GetInstance();
  // The engine object then owns a queue (with the storage device, made for the first request when
  // none is published), and a completed load from file asks the engine for its full reset. Run by
  // the start-up table.
  static void InstallInEngine();

  // Any thread. Gives the request an id and an owning reference; it starts in a later Update.
  bool Submit(IORequest* request);
  // Frame thread, once per frame.
  void Update();
  // Drops the waiting requests unrun; the current one fails with SaveLoadError_Cancelled.
  void Cancel();
  void PushAction(const SaveLoadAction& action);

  bool HasActions() const { return !m_stack.empty(); }
  const SaveLoadAction* GetTopAction() const { return m_stack.empty() ? nullptr : &m_stack.back(); }
  const std::vector<SaveLoadAction>& GetActions() const { return m_stack; }
  IORequest* GetCurrentRequest() const { return m_current; }
  uint32_t GetWaitingCount();
  bool IsIdle();
  SaveActionDevice& GetDevice() { return *m_device; }
  // The save/load channel: start and finish events of every request.
  Channel& GetChannel() { return m_channel; }

  // Runs Update until every save has been written or the time is up; returns true when none is
  // left. Requests other than saves are dropped, the current one cancelled.
  bool FinishPendingSaves(uint32_t timeoutMs);
  // Waits until the serialization thread has no job running; false on time-out.
  bool WaitForSerialization(uint32_t timeoutMs);

 private:
  class SerializationThread : public EngineThread {
   public:
    ~SerializationThread() override {
      m_work.Close();
      m_done.Close();
    }
    // Runs the job; done is signalled when the result is ready.
    void Body() override;
    void StartJob(IORequest* request);
    // 0 idle, 1 running, 2 succeeded, 3 failed.
    uint32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    void Acknowledge() { m_state.store(kIdle, std::memory_order_release); }
    bool WaitDone(uint32_t timeoutMs) { return m_done.Wait(timeoutMs); }
    void Stop();

    static constexpr uint32_t kIdle = 0, kRunning = 1, kSucceeded = 2, kFailed = 3;

   private:
    Tolm::Event m_work{false, true};
    Tolm::Event m_done{false, true};
    Tolm::CriticalSection m_lock;
    IORequest* m_job = nullptr;  // guarded by m_lock
    std::atomic<uint32_t> m_state{kIdle};
    std::atomic<bool> m_stop{false};
  };

  void CompleteTop();
  bool StartNext();
  void StartRequest(TypedSharedPtr<IORequest> handle);
  void BeginAction(SaveLoadAction& action);
  void AfterAction(SaveLoadAction& action);
  void FinishRequest(const SaveLoadAction& last);
  void RestartRequest();
  void ReleaseCurrent();
  void FailTop(uint32_t parameter);
  void Post(bool start);

  Tolm::CriticalSection m_lock;  // guards m_waiting
  std::deque<TypedSharedPtr<IORequest>> m_waiting;
  std::vector<SaveLoadAction> m_stack;
  TypedSharedPtr<IORequest> m_currentHandle;
  IORequest* m_current = nullptr;
  std::unique_ptr<SaveActionDevice> m_device;
  std::unique_ptr<SaveErrorHandler> m_handler;
  Channel m_channel;
  SerializationThread m_thread;
  bool m_threadStarted = false;
};
