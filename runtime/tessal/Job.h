#pragma once
// Single jobs of the scheduler: the job base class engine code derives from, the executor that runs
// it, the completion callback record (shared with task graphs and their conditions) and submission.
//
// To a worker, anything in a job queue is a Job: its first virtual operation runs it, its second
// finishes it. Task-graph job instances derive from Job as well and travel through the same queues.
#include <atomic>
#include <cstdint>
#include <cstring>

namespace Tessal {

class Worker;
struct JobQueue;

// Four words of bound data, the invoker and one spare word. The invoker is called with the address
// of the bound data, the bound data's third word (the bound object) and the object that completes.
// Engine code binds a member function: its pointer fills words 0 and 1, its object word 2.
struct CompletionCallback {
  using Invoker = void (*)(const uintptr_t* boundData, void* boundObject, void* completing);

  uintptr_t bound[4] = {0, 0, 0, 0};
  Invoker invoker = nullptr;
  uintptr_t spare = 0;

  bool IsSet() const { return invoker != nullptr; }
  void Clear() { *this = CompletionCallback(); }
  void Invoke(void* completing) const {
    if (invoker) invoker(bound, reinterpret_cast<void*>(bound[2]), completing);
  }

  // object->method(completing), the completing object passed as a C*.
  template <typename T, typename C>
  static CompletionCallback Bind(T* object, void (T::*method)(C*)) {
    static_assert(sizeof(method) <= 2 * sizeof(uintptr_t), "a member function pointer fills at most two words");
    CompletionCallback callback;
    std::memcpy(callback.bound, &method, sizeof(method));
    callback.bound[2] = reinterpret_cast<uintptr_t>(object);
    callback.invoker = &InvokeMember<T, C>;
    return callback;
  }
  // function(context, completing).
  using Function = void (*)(void* context, void* completing);
  static CompletionCallback BindFunction(Function function, void* context);

 private:
  template <typename T, typename C>
  static void InvokeMember(const uintptr_t* boundData, void* object, void* completing) {
    void (T::*method)(C*);
    std::memcpy(&method, boundData, sizeof(method));
    (static_cast<T*>(object)->*method)(static_cast<C*>(completing));
  }
};

class Job;

// Runs the jobs that point at it. Engine job classes embed one; the owner sets the mask it asks for
// and binds it, which picks the job queue the jobs go to.
class JobExecutor {
 public:
  JobExecutor() = default;
  virtual ~JobExecutor();
  JobExecutor(const JobExecutor&) = delete;
  JobExecutor& operator=(const JobExecutor&) = delete;

  // Does the job's work on a worker. The worker ignores the result; an exception marks the job
  // failed (see Job).
  virtual bool Execute(Job* job, Worker* worker) = 0;

  // Picks the queue that serves (asked mask AND mask). False (queue none, last error set) while the
  // scheduler is stopped or when no queue can be had.
  bool Bind(uint32_t mask);
  // The mask of the executor's queue; g_AllUnitsMask while it has none.
  uint32_t GetEffectiveMask() const;

  JobQueue* GetQueue() const { return m_queue; }
  uint32_t GetMask() const { return m_mask; }
  void SetMask(uint32_t mask) { m_mask = mask; }

 protected:
  JobQueue* m_queue = nullptr;
  uint32_t m_mask = 0;
};

// A job: constructed by its owner, queued by SubmitJob, run on one worker, done after Finish. It may
// be submitted again once done.
//
// A Run that throws does not stop the worker: the worker reports the exception on the debug output,
// marks the job failed and still finishes it, so counters and callbacks stay balanced. "Done" means
// the job has finished; only Succeeded() says it ran to its end.
class Job {
 public:
  Job() = default;
  // Calls the executor's Execute(this, worker).
  virtual void Run(Worker* worker);
  // One fewer pending job, state not queued and done, then the completion callback (when set).
  virtual void Finish();
  virtual ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  JobExecutor* GetExecutor() const { return m_executor; }
  void SetExecutor(JobExecutor* executor) { m_executor = executor; }

  bool IsQueued() const { return m_queued.load(std::memory_order_acquire) != 0; }
  bool IsDone() const { return m_done.load(std::memory_order_acquire) != 0; }
  bool HasFailed() const { return m_failed.load(std::memory_order_acquire) != 0; }
  bool Succeeded() const { return IsDone() && !HasFailed(); }

  void SetCallback(const CompletionCallback& callback) { m_callback = callback; }
  const CompletionCallback& GetCallback() const { return m_callback; }

  // Submission: queued, not done, not failed. Workers mark a job failed when its Run threw.
  void MarkQueued();
  void MarkFailed() { m_failed.store(1, std::memory_order_release); }

 protected:
  friend bool SubmitJob(Job* job, JobQueue* queue);

  // Not queued and done; the completion callback is the caller's to invoke.
  void MarkDone();

  JobExecutor* m_executor = nullptr;
  std::atomic<uint8_t> m_queued{0};
  std::atomic<uint8_t> m_done{0};
  std::atomic<uint8_t> m_failed{0};
  CompletionCallback m_callback;
};

// Queued, one more pending job, pushed onto the executor's queue, the queue's workers woken.
// False (nothing changed) for a job without an executor or an executor without a queue
// (BadParameter / NotInitialized), a queue no worker serves (Unsupported: the job could never run,
// and shutdown would wait for it forever) or when no queue node can be had (OutOfMBufs).
bool SubmitJob(Job* job);
// The same on a queue named explicitly.
bool SubmitJob(Job* job, JobQueue* queue);

}  // namespace Tessal
