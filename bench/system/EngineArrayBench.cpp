// The engine array against std::vector (push, ordered and swap erase, find) for up to 16K
// elements, the inline-storage array against absl::InlinedVector, and the bytes an empty array
// costs its owner.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "system/arrays/EngineArray.h"

#ifdef GLS_HAVE_ABSL
#include <absl/container/inlined_vector.h>
#endif

namespace {

// The largest count is the last one the growth rule reaches in 14 bits.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {16, 256, 4096, 16369}) b->Arg(n);
}

// Push ------------------------------------------------------------------------------------------

void BM_Push_EngineArray(benchmark::State& state) {
  EnsureBenchRuntime();
  const uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    EngineArray<uint32_t> a;
    for (uint32_t i = 0; i < n; ++i) a.PushBack(i);
    benchmark::DoNotOptimize(a.Data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Push_EngineArray)->Apply(Sizes);

void BM_Push_StdVector(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Push_StdVector)->Apply(Sizes);

// Erase: remove every element from the front, in order or by moving the last one in --------------

void BM_EraseOrdered_EngineArray(benchmark::State& state) {
  EnsureBenchRuntime();
  const uint32_t n = uint32_t(state.range(0));
  EngineArray<uint32_t> source;
  source.ResizeUninitialized(n);
  for (auto _ : state) {
    state.PauseTiming();
    EngineArray<uint32_t> a(source);
    a.SetOrdered();
    state.ResumeTiming();
    while (!a.IsEmpty()) a.Erase(0);
    benchmark::DoNotOptimize(a.Data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_EraseOrdered_EngineArray)->Apply(Sizes);

void BM_EraseOrdered_StdVector(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  std::vector<uint32_t> source(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint32_t> v(source);
    state.ResumeTiming();
    while (!v.empty()) v.erase(v.begin());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_EraseOrdered_StdVector)->Apply(Sizes);

void BM_EraseSwap_EngineArray(benchmark::State& state) {
  EnsureBenchRuntime();
  const uint32_t n = uint32_t(state.range(0));
  EngineArray<uint32_t> source;
  source.ResizeUninitialized(n);
  for (auto _ : state) {
    state.PauseTiming();
    EngineArray<uint32_t> a(source);
    state.ResumeTiming();
    while (!a.IsEmpty()) a.Erase(0);
    benchmark::DoNotOptimize(a.Data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_EraseSwap_EngineArray)->Apply(Sizes);

void BM_EraseSwap_StdVector(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  std::vector<uint32_t> source(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint32_t> v(source);
    state.ResumeTiming();
    while (!v.empty()) {
      v.front() = v.back();
      v.pop_back();
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_EraseSwap_StdVector)->Apply(Sizes);

// Find: the value sits at the last element --------------------------------------------------------

void BM_Find_EngineArray(benchmark::State& state) {
  EnsureBenchRuntime();
  const uint32_t n = uint32_t(state.range(0));
  EngineArray<uint32_t> a;
  for (uint32_t i = 0; i < n; ++i) a.PushBack(i);
  uint32_t wanted = n - 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wanted);
    benchmark::DoNotOptimize(a.Find(wanted));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Find_EngineArray)->Apply(Sizes);

void BM_Find_StdVector(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(i);
  uint32_t wanted = n - 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wanted);
    benchmark::DoNotOptimize(std::find(v.begin(), v.end(), wanted));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Find_StdVector)->Apply(Sizes);

// Inline storage: 16 slots, filled to 8, 16 (still inline) and 24 (spilled to the heap) ------------

void InlineSizes(benchmark::internal::Benchmark* b) {
  for (int n : {8, 16, 24}) b->Arg(n);
}

void BM_Inline_InlineArray(benchmark::State& state) {
  EnsureBenchRuntime();
  const uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    InlineArray<uint32_t, 16> a;
    for (uint32_t i = 0; i < n; ++i) a.PushBack(i);
    benchmark::DoNotOptimize(a.Data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Inline_InlineArray)->Apply(InlineSizes);

#ifdef GLS_HAVE_ABSL
void BM_Inline_AbslInlinedVector(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  for (auto _ : state) {
    absl::InlinedVector<uint32_t, 16> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Inline_AbslInlinedVector)->Apply(InlineSizes);
#endif

// Memory of an empty array: reported as counters (bytes in the owner, heap bytes: none) -----------

void BM_EmptyArrayBytes(benchmark::State& state) {
  EnsureBenchRuntime();
  for (auto _ : state) {
    EngineArray<uint32_t> a;
    benchmark::DoNotOptimize(a.Data());
  }
  state.counters["EngineArray"] = double(sizeof(EngineArray<uint32_t>));
  state.counters["BigEngineArray"] = double(sizeof(BigEngineArray<uint32_t>));
  state.counters["InlineArray16"] = double(sizeof(InlineArray<uint32_t, 16>));
  state.counters["std_vector"] = double(sizeof(std::vector<uint32_t>));
#ifdef GLS_HAVE_ABSL
  state.counters["absl_Inlined16"] = double(sizeof(absl::InlinedVector<uint32_t, 16>));
#endif
}
BENCHMARK(BM_EmptyArrayBytes);

}  // namespace
