// Small containers against their usual peers: the linear arena's per-frame allocate-and-reset,
// sorted pair look-up, and the node pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory_resource>
#include <random>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "system/containers/LinearAllocator.h"
#include "system/containers/NodeBlockPool.h"
#include "system/containers/SortedPairArray.h"

namespace {

// One frame of events: sizes 12 to 184 bytes, alignments 4, 8 or 16, as the event factories ask.
struct Request {
  uint32_t size;
  uint32_t alignment;
};

std::vector<Request> FrameRequests(int n) {
  std::mt19937 rng(7);
  std::vector<Request> requests;
  const uint32_t alignments[] = {4, 4, 4, 8, 16};
  for (int i = 0; i < n; ++i)
    requests.push_back({12 + uint32_t(rng() % 173), alignments[rng() % 5]});
  return requests;
}

void FrameSizes(benchmark::internal::Benchmark* b) {
  for (int n : {64, 256, 1024}) b->Arg(n);  // 1024 events overflow the 32 KiB initial block
}

void BM_Frame_LinearAllocator(benchmark::State& state) {
  EnsureBenchRuntime();
  const std::vector<Request> requests = FrameRequests(int(state.range(0)));
  LinearAllocator arena;
  arena.SetUp(32768, 4096, 32768);
  for (auto _ : state) {
    for (const Request& r : requests) benchmark::DoNotOptimize(arena.Allocate(r.size, r.alignment));
    arena.Reset(false);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Frame_LinearAllocator)->Apply(FrameSizes);

void BM_Frame_PmrMonotonic(benchmark::State& state) {
  const std::vector<Request> requests = FrameRequests(int(state.range(0)));
  std::vector<std::byte> initial(32768);
  std::pmr::monotonic_buffer_resource resource(initial.data(), initial.size());
  for (auto _ : state) {
    for (const Request& r : requests) benchmark::DoNotOptimize(resource.allocate(r.size, r.alignment));
    resource.release();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Frame_PmrMonotonic)->Apply(FrameSizes);

void BM_Frame_Malloc(benchmark::State& state) {
  const std::vector<Request> requests = FrameRequests(int(state.range(0)));
  std::vector<void*> blocks(requests.size());
  for (auto _ : state) {
    for (size_t i = 0; i < requests.size(); ++i) blocks[i] = std::malloc(requests[i].size);
    benchmark::DoNotOptimize(blocks.data());
    for (void* b : blocks) std::free(b);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Frame_Malloc)->Apply(FrameSizes);

// Look-ups of present and absent ids in a bone-sized index (up to 255 entries).
struct LookupSet {
  std::vector<uint32_t> keys;     // sorted
  std::vector<uint32_t> queries;  // half present
};

LookupSet MakeLookups(int n) {
  std::mt19937 rng(11);
  LookupSet s;
  while (int(s.keys.size()) < n) s.keys.push_back(rng());
  std::sort(s.keys.begin(), s.keys.end());
  s.keys.erase(std::unique(s.keys.begin(), s.keys.end()), s.keys.end());
  for (int i = 0; i < 1024; ++i) s.queries.push_back(i % 2 ? s.keys[rng() % s.keys.size()] : rng());
  return s;
}

void LookupSizes(benchmark::internal::Benchmark* b) {
  for (int n : {8, 32, 128, 255}) b->Arg(n);
}

void BM_Lookup_SortedPairArray(benchmark::State& state) {
  EnsureBenchRuntime();
  const LookupSet s = MakeLookups(int(state.range(0)));
  SortedByteIndex index;
  RebuildIndex(index, s.keys.data(), uint32_t(s.keys.size()));
  for (auto _ : state) {
    uint32_t hits = 0;
    for (uint32_t q : s.queries) {
      uint8_t value = kAbsentPosition;
      uint32_t at = 0;
      hits += index.Find(q, &value, &at) ? value : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.queries.size()));
}
BENCHMARK(BM_Lookup_SortedPairArray)->Apply(LookupSizes);

void BM_Lookup_VectorLowerBound(benchmark::State& state) {
  const LookupSet s = MakeLookups(int(state.range(0)));
  std::vector<std::pair<uint32_t, uint8_t>> pairs;
  for (size_t i = 0; i < s.keys.size(); ++i) pairs.emplace_back(s.keys[i], uint8_t(i));
  for (auto _ : state) {
    uint32_t hits = 0;
    for (uint32_t q : s.queries) {
      auto it = std::lower_bound(pairs.begin(), pairs.end(), q,
                                 [](const std::pair<uint32_t, uint8_t>& p, uint32_t k) { return p.first < k; });
      if (it != pairs.end() && it->first == q) hits += it->second;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.queries.size()));
}
BENCHMARK(BM_Lookup_VectorLowerBound)->Apply(LookupSizes);

void BM_Lookup_StdMap(benchmark::State& state) {
  const LookupSet s = MakeLookups(int(state.range(0)));
  std::map<uint32_t, uint8_t> map;
  for (size_t i = 0; i < s.keys.size(); ++i) map.emplace(s.keys[i], uint8_t(i));
  for (auto _ : state) {
    uint32_t hits = 0;
    for (uint32_t q : s.queries) {
      auto it = map.find(q);
      if (it != map.end()) hits += it->second;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.queries.size()));
}
BENCHMARK(BM_Lookup_StdMap)->Apply(LookupSizes);

// A logic clip's 48-byte records: take a batch, give it back in a scrambled order, repeat.
struct Record48 {
  float a[4];
  float b[4];
  uint32_t value;
  uint32_t pad[3];
};
static_assert(sizeof(Record48) == 48);

constexpr int kBatch = 256;

std::vector<int> Scramble() {
  std::vector<int> order(kBatch);
  for (int i = 0; i < kBatch; ++i) order[i] = (i * 97) % kBatch;
  return order;
}

void BM_Nodes_NodePool(benchmark::State& state) {
  EnsureBenchRuntime();
  const std::vector<int> order = Scramble();
  NodePool<sizeof(Record48)> pool(NodePoolBase::kNewBlocksFirst | uint32_t(state.range(0)));
  std::vector<void*> taken(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) taken[i] = pool.Alloc();
    benchmark::DoNotOptimize(taken.data());
    for (int i : order) pool.Free(taken[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Nodes_NodePool)->Arg(64)->Arg(256);

void BM_Nodes_NewDelete(benchmark::State& state) {
  const std::vector<int> order = Scramble();
  std::vector<Record48*> taken(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) taken[i] = new Record48;
    benchmark::DoNotOptimize(taken.data());
    for (int i : order) delete taken[i];
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Nodes_NewDelete);

}  // namespace
