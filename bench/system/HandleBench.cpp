// Copying and dropping one reference to a shared object, and reading the object through it:
// handle references (weak and owning, counted in one record) against std::weak_ptr and
// std::shared_ptr, on 1 and 4 threads that all share the same object.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/common/BenchRuntime.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

namespace {

struct Target : HandleObject {
  int value = 42;
};

struct Shared {
  Shared() {
    EnsureBenchRuntime();  // left running: the handle manager's records live on its heap
    Target* object = Tolm::New<Target>(nullptr);
    owner.FromObject(object);
    weak.FromObject(object);
  }
  SharedPtr owner;
  Handle weak;
  std::shared_ptr<Target> stdOwner = std::make_shared<Target>();
  std::weak_ptr<Target> stdWeak = stdOwner;
};

Shared& Get() {
  static Shared* shared = new Shared();
  return *shared;
}

void BM_HandleCopyRelease(benchmark::State& state) {
  const Handle& source = Get().weak;
  for (auto _ : state) {
    Handle copy(source);
    benchmark::DoNotOptimize(copy.GetRecord());
  }
}

void BM_StdWeakPtrCopyRelease(benchmark::State& state) {
  const std::weak_ptr<Target>& source = Get().stdWeak;
  for (auto _ : state) {
    std::weak_ptr<Target> copy(source);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_SharedPtrCopyRelease(benchmark::State& state) {
  const SharedPtr& source = Get().owner;
  for (auto _ : state) {
    SharedPtr copy(source);
    benchmark::DoNotOptimize(copy.GetRecord());
  }
}

void BM_StdSharedPtrCopyRelease(benchmark::State& state) {
  const std::shared_ptr<Target>& source = Get().stdOwner;
  for (auto _ : state) {
    std::shared_ptr<Target> copy(source);
    benchmark::DoNotOptimize(copy);
  }
}

// Reading the object through a weak reference: the handle's flag test against weak_ptr::lock.
void BM_HandleGet(benchmark::State& state) {
  const Handle& source = Get().weak;
  for (auto _ : state) {
    auto* object = static_cast<Target*>(source.Get());
    benchmark::DoNotOptimize(object->value);
  }
}

void BM_StdWeakPtrLock(benchmark::State& state) {
  const std::weak_ptr<Target>& source = Get().stdWeak;
  for (auto _ : state) {
    std::shared_ptr<Target> object = source.lock();
    benchmark::DoNotOptimize(object->value);
  }
}

void Setup(const benchmark::State&) { Get(); }

#define HANDLE_BENCH(fn) BENCHMARK(fn)->Setup(Setup)->Threads(1)->Threads(4)->UseRealTime()
HANDLE_BENCH(BM_HandleCopyRelease);
HANDLE_BENCH(BM_StdWeakPtrCopyRelease);
HANDLE_BENCH(BM_SharedPtrCopyRelease);
HANDLE_BENCH(BM_StdSharedPtrCopyRelease);
HANDLE_BENCH(BM_HandleGet);
HANDLE_BENCH(BM_StdWeakPtrLock);

}  // namespace
