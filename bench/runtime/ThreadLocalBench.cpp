// Reading and writing a runtime thread-local value against a C++ thread_local, with the pieces
// of the runtime's path measured on their own (the key look-up, the published registry).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdint>

#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/threads/ThreadRegistry.h"

namespace {

// The runtime stays up for the whole run; one slot serves every benchmark.
struct Runtime {
  Tolm::ThreadRegistry* registry;
  uint32_t slot;
  pthread_key_t key;
  Runtime() {
    Tolm::StartUp();
    registry = Tolm::GetThreadRegistry();
    slot = registry->AllocSlot();
    pthread_key_create(&key, nullptr);
  }
};

Runtime& GetRuntime() {
  static Runtime runtime;
  return runtime;
}

thread_local uintptr_t t_value = 0;

void ThreadLocalBench_CppThreadLocalRead(benchmark::State& state) {
  t_value = 7;
  for (auto _ : state) {
    uintptr_t v = t_value;
    benchmark::DoNotOptimize(v);  // its memory clobber makes every iteration load again
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreadLocalBench_CppThreadLocalRead)->Threads(1)->Threads(4)->UseRealTime();

void ThreadLocalBench_RuntimeRead(benchmark::State& state) {
  Runtime& rt = GetRuntime();
  rt.registry->SetValue(rt.slot, 7);
  for (auto _ : state) {
    uintptr_t v = rt.registry->GetValue(rt.slot);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreadLocalBench_RuntimeRead)->Threads(1)->Threads(4)->UseRealTime();

// As most callers do it: the registry fetched from its published pointer every time.
void ThreadLocalBench_RuntimeReadThroughPublished(benchmark::State& state) {
  Runtime& rt = GetRuntime();
  rt.registry->SetValue(rt.slot, 7);
  for (auto _ : state) {
    uintptr_t v = Tolm::GetThreadRegistry()->GetValue(rt.slot);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreadLocalBench_RuntimeReadThroughPublished)->Threads(1)->UseRealTime();

// The system's key look-up alone, which every runtime read starts with.
void ThreadLocalBench_KeyLookUpOnly(benchmark::State& state) {
  Runtime& rt = GetRuntime();
  pthread_setspecific(rt.key, &rt);
  for (auto _ : state) {
    void* v = pthread_getspecific(rt.key);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreadLocalBench_KeyLookUpOnly)->Threads(1)->UseRealTime();

void ThreadLocalBench_CppThreadLocalWrite(benchmark::State& state) {
  uintptr_t i = 0;
  for (auto _ : state) {
    t_value = ++i;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreadLocalBench_CppThreadLocalWrite)->Threads(1)->UseRealTime();

void ThreadLocalBench_RuntimeWrite(benchmark::State& state) {
  Runtime& rt = GetRuntime();
  uintptr_t i = 0;
  for (auto _ : state) {
    rt.registry->SetValue(rt.slot, ++i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreadLocalBench_RuntimeWrite)->Threads(1)->UseRealTime();

// The per-thread last error, which goes through the hook and the thread-context service.
void ThreadLocalBench_RuntimeLastErrorRead(benchmark::State& state) {
  GetRuntime();
  Tolm::SetLastError(Tolm::NotFound);
  for (auto _ : state) {
    uint32_t v = Tolm::GetLastError();
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ThreadLocalBench_RuntimeLastErrorRead)->Threads(1)->UseRealTime();

}  // namespace
