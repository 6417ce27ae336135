// Owner look-up cost: FindOwner over addresses spread across the runs of 1 or 100 registered
// allocators (four reserved runs of 1 MB each, pages visited in a shuffled order).
// One item is one look-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/SystemPageSource.h"

namespace {

class BenchAllocator : public Tolm::Allocator {
 public:
  explicit BenchAllocator(Tolm::PageSource* source) : Allocator(source) {}
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  const char* GetName() const override { return "Bench Allocator"; }
};

constexpr size_t kRunsPerAllocator = 4;
constexpr size_t kRunBytes = 1 << 20;
constexpr size_t kProbes = 1 << 16;

struct Setup {
  explicit Setup(int allocatorCount) {
    std::mt19937_64 random(42);
    for (int i = 0; i < allocatorCount; ++i) {
      allocators.push_back(std::make_unique<BenchAllocator>(&source));
      map.RegisterAllocator(allocators.back().get());
      for (size_t r = 0; r < kRunsPerAllocator; ++r) {
        // Reserved only: the map records the run, nothing needs to be committed.
        char* run = static_cast<char*>(map.AllocPages(nullptr, kRunBytes, Tolm::kPageReserve, allocators.back().get(), nullptr));
        if (run) runs.push_back(run);
      }
    }
    for (size_t i = 0; i < kProbes; ++i)
      probes.push_back(runs[random() % runs.size()] + random() % kRunBytes);
  }
  ~Setup() {
    for (auto& a : allocators) {
      map.ReleaseAllPages(a.get(), nullptr);
      map.UnregisterAllocator(a.get());
    }
  }

  Tolm::SystemPageSource source;
  Tolm::PageMap map{&source};
  std::vector<std::unique_ptr<BenchAllocator>> allocators;
  std::vector<char*> runs;
  std::vector<const void*> probes;
};

void BM_PageMapFindOwner(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.map.FindOwner(setup.probes[i]));
    i = (i + 1) & (kProbes - 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["leaves+nodes KB"] =
      static_cast<double>(setup.map.GetTotalBytes() - setup.allocators.size() * kRunsPerAllocator * kRunBytes) / 1024;
}
BENCHMARK(BM_PageMapFindOwner)->Arg(1)->Arg(100);

// The same look-ups through one thread per core at once (the look-up takes no lock).
void BM_PageMapFindOwnerThreads(benchmark::State& state) {
  static Setup* shared = nullptr;
  if (state.thread_index() == 0) shared = new Setup(100);
  // Google Benchmark starts every thread's loop together, after the set-up above.
  size_t i = static_cast<size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    benchmark::DoNotOptimize(shared->map.FindOwner(shared->probes[i]));
    i = (i + 1) & (kProbes - 1);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}
BENCHMARK(BM_PageMapFindOwnerThreads)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
