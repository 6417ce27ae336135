// The scheduler's single jobs against oneTBB's task_group: throughput of empty jobs submitted in
// batches from one thread, and the time from submission until the job starts running. A third
// benchmark reports the CPU time an idle scheduler burns over a fixed wall interval.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Job.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/system/Time.h"

#ifdef GLS_HAVE_TBB
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The runtime and the scheduler for the length of one benchmark.
class SchedulerScope {
 public:
  explicit SchedulerScope(const Tessal::Parameters& parameters = Tessal::Parameters()) {
    Tolm::StartUp();
    Tessal::Init(parameters);
  }
  ~SchedulerScope() {
    Tessal::Shutdown();
    Tolm::Shutdown();
  }
};

Tessal::Parameters NoIdlePolling() {
  Tessal::Parameters parameters;
  parameters[Tessal::Parameters::kLeadIdlePolls] = 0;
  parameters[Tessal::Parameters::kIdlePolls] = 0;
  return parameters;
}

// Signals once `target` jobs have finished.
struct Batch {
  Batch() : done(false, true) {}
  ~Batch() { done.Close(); }
  void Arm(uint32_t n) {
    target = n;
    count.store(0, std::memory_order_relaxed);
  }
  static void OnJob(void* self, void*) {
    auto* batch = static_cast<Batch*>(self);
    if (batch->count.fetch_add(1, std::memory_order_acq_rel) + 1 == batch->target) batch->done.Set();
  }
  uint32_t target = 0;
  std::atomic<uint32_t> count{0};
  Tolm::Event done;
};

struct EmptyExecutor : Tessal::JobExecutor {
  bool Execute(Tessal::Job*, Tessal::Worker*) override { return true; }
};

// Stamps the moment it starts running.
struct StampExecutor : Tessal::JobExecutor {
  bool Execute(Tessal::Job*, Tessal::Worker*) override {
    started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    return true;
  }
  std::atomic<Clock::rep> started{0};
};

struct BenchJob : Tessal::Job {};

// ---- Throughput: a batch of empty jobs, submitted and waited for ----

// Parameters with `workers` workers (0: one per hardware thread the process may use) that poll `polls` empty rounds
// (0: the defaults) after a job.
Tessal::Parameters Configured(uint32_t workers, uint32_t polls) {
  Tessal::Parameters parameters;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const uint32_t hardware =
      sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? static_cast<uint32_t>(CPU_COUNT(&allowed)) : 1;
  if (workers && workers < hardware) parameters[Tessal::Parameters::kReservedThreads] = hardware - workers;
  if (polls) {
    parameters[Tessal::Parameters::kLeadIdlePolls] = polls;
    parameters[Tessal::Parameters::kIdlePolls] = polls;
  }
  return parameters;
}

// Arguments: batch size, workers (0: all), idle polls (0: the defaults).
void TessalJobBench_EmptyJobs_Tessal(benchmark::State& state) {
  const uint32_t batchSize = static_cast<uint32_t>(state.range(0));
  SchedulerScope scope(Configured(static_cast<uint32_t>(state.range(1)), static_cast<uint32_t>(state.range(2))));
  EmptyExecutor executor;
  executor.SetMask(Tessal::g_AllUnitsMask);
  executor.Bind(0xFFFFFFFFu);
  Batch batch;
  std::vector<BenchJob> jobs(batchSize);
  for (BenchJob& job : jobs) {
    job.SetExecutor(&executor);
    job.SetCallback(Tessal::CompletionCallback::BindFunction(&Batch::OnJob, &batch));
  }
  for (auto _ : state) {
    batch.Arm(batchSize);
    for (BenchJob& job : jobs) Tessal::SubmitJob(&job);
    batch.done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * batchSize);
  state.counters["workers"] = Tessal::Scheduler::GetWorkerCount();
}
BENCHMARK(TessalJobBench_EmptyJobs_Tessal)
    ->ArgNames({"batch", "workers", "polls"})
    ->Args({64, 0, 0})
    ->Args({1024, 0, 0})
    ->Args({1024, 1, 0})
    ->Args({1024, 2, 0})
    ->Args({1024, 4, 0})
    ->Args({1024, 0, 100000})
    ->Args({1024, 2, 100000})
    ->UseRealTime();

#ifdef GLS_HAVE_TBB
void TessalJobBench_EmptyJobs_TbbTaskGroup(benchmark::State& state) {
  const int64_t batchSize = state.range(0);
  tbb::task_group group;
  for (auto _ : state) {
    for (int64_t i = 0; i < batchSize; ++i) group.run([] {});
    group.wait();
  }
  state.SetItemsProcessed(state.iterations() * batchSize);
}
BENCHMARK(TessalJobBench_EmptyJobs_TbbTaskGroup)->Arg(64)->Arg(1024)->UseRealTime();

// The same with as many TBB threads as the scheduler has workers (plus the submitting thread,
// which an arena counts as one of its slots when it waits): the peer at an equal worker count.
void TessalJobBench_EmptyJobs_TbbArena(benchmark::State& state) {
  const int64_t batchSize = state.range(0);
  tbb::task_arena arena(static_cast<int>(state.range(1)) + 1);
  tbb::task_group group;
  for (auto _ : state) {
    arena.execute([&] {
      for (int64_t i = 0; i < batchSize; ++i) group.run([] {});
      group.wait();
    });
  }
  state.SetItemsProcessed(state.iterations() * batchSize);
}
BENCHMARK(TessalJobBench_EmptyJobs_TbbArena)
    ->ArgNames({"batch", "workers"})
    ->Args({1024, 1})
    ->Args({1024, 2})
    ->Args({1024, 4})
    ->UseRealTime();
#endif

// ---- Latency: from the submission of one job until it starts, one job at a time ----

// The submitting thread spins until the job is done, so the next job comes while the workers still
// poll: the queue hand-over alone.
void TessalJobBench_SubmitToStart_Tessal(benchmark::State& state) {
  SchedulerScope scope;
  StampExecutor executor;
  executor.SetMask(Tessal::g_AllUnitsMask);
  executor.Bind(0xFFFFFFFFu);
  BenchJob job;
  job.SetExecutor(&executor);
  for (auto _ : state) {
    const Clock::time_point submitted = Clock::now();
    Tessal::SubmitJob(&job);
    while (!job.IsDone()) {
    }
    const Clock::time_point started{Clock::duration(executor.started.load(std::memory_order_acquire))};
    state.SetIterationTime(std::chrono::duration<double>(started - submitted).count());
  }
}
BENCHMARK(TessalJobBench_SubmitToStart_Tessal)->UseManualTime();

// The submitting thread sleeps on a completion event and the workers poll no rounds: every job has
// to wake a sleeping worker.
void TessalJobBench_SubmitToStart_TessalAsleep(benchmark::State& state) {
  SchedulerScope scope(NoIdlePolling());
  StampExecutor executor;
  executor.SetMask(Tessal::g_AllUnitsMask);
  executor.Bind(0xFFFFFFFFu);
  Batch batch;
  BenchJob job;
  job.SetExecutor(&executor);
  job.SetCallback(Tessal::CompletionCallback::BindFunction(&Batch::OnJob, &batch));
  for (auto _ : state) {
    batch.Arm(1);
    const Clock::time_point submitted = Clock::now();
    Tessal::SubmitJob(&job);
    batch.done.Wait();
    const Clock::time_point started{Clock::duration(executor.started.load(std::memory_order_acquire))};
    state.SetIterationTime(std::chrono::duration<double>(started - submitted).count());
  }
}
BENCHMARK(TessalJobBench_SubmitToStart_TessalAsleep)->UseManualTime();

#ifdef GLS_HAVE_TBB
// task_group.run followed by wait: the waiting thread takes the task from its own pool and runs it
// itself, so no other thread is involved.
void TessalJobBench_SubmitToStart_TbbTaskGroup(benchmark::State& state) {
  tbb::task_group group;
  std::atomic<Clock::rep> startedAt{0};
  for (auto _ : state) {
    const Clock::time_point submitted = Clock::now();
    group.run([&] { startedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release); });
    group.wait();
    const Clock::time_point started{Clock::duration(startedAt.load(std::memory_order_acquire))};
    state.SetIterationTime(std::chrono::duration<double>(started - submitted).count());
  }
}
BENCHMARK(TessalJobBench_SubmitToStart_TbbTaskGroup)->UseManualTime();

// The task must start on a worker thread, as a job always does in the scheduler. task_group.run only
// spawns into the caller's own pool, which nobody takes from while the caller waits elsewhere, so
// the task goes through an arena's enqueue, which hands it to a worker. The caller spins until it
// has run, like the hot case above.
void TessalJobBench_SubmitToStart_TbbOnWorker(benchmark::State& state) {
  tbb::task_arena arena;
  std::atomic<Clock::rep> startedAt{0};
  std::atomic<bool> done{false};
  for (auto _ : state) {
    done.store(false, std::memory_order_relaxed);
    const Clock::time_point submitted = Clock::now();
    arena.enqueue([&] {
      startedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) {
    }
    const Clock::time_point started{Clock::duration(startedAt.load(std::memory_order_acquire))};
    state.SetIterationTime(std::chrono::duration<double>(started - submitted).count());
  }
}
BENCHMARK(TessalJobBench_SubmitToStart_TbbOnWorker)->UseManualTime();
#endif

// ---- Idle cost: CPU time of a scheduler with nothing to do ----

// After a burst of jobs the workers poll their rounds and then sleep on their wake events: over the
// interval the process should use next to no CPU. The bound is generous; the number is the point.
void TessalJobBench_IdleCpu(benchmark::State& state) {
  constexpr uint32_t kIntervalMs = 500;
  SchedulerScope scope;
  EmptyExecutor executor;
  executor.SetMask(Tessal::g_AllUnitsMask);
  executor.Bind(0xFFFFFFFFu);
  Batch batch;
  std::vector<BenchJob> jobs(1000);
  for (BenchJob& job : jobs) {
    job.SetExecutor(&executor);
    job.SetCallback(Tessal::CompletionCallback::BindFunction(&Batch::OnJob, &batch));
  }
  double cpuMs = 0;
  for (auto _ : state) {
    batch.Arm(static_cast<uint32_t>(jobs.size()));
    for (BenchJob& job : jobs) Tessal::SubmitJob(&job);
    batch.done.Wait();
    uint32_t kernel0 = 0, user0 = 0, kernel1 = 0, user1 = 0;
    Tolm::Time::GetProcessTimes(&kernel0, &user0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs));
    Tolm::Time::GetProcessTimes(&kernel1, &user1);
    cpuMs = static_cast<double>((kernel1 - kernel0) + (user1 - user0));
  }
  state.counters["idle_cpu_ms"] = cpuMs;
  state.counters["interval_ms"] = kIntervalMs;
  state.counters["workers"] = Tessal::Scheduler::GetWorkerCount();
  if (cpuMs > kIntervalMs / 4.0) state.SkipWithError("idle workers use more than a quarter of a core");
}
BENCHMARK(TessalJobBench_IdleCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
