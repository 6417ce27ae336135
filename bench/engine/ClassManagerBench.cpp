// Class lookup by id over a registry of 2,500 classes, and the id maps against common hash maps
// for three key shapes: sequential ids, CRC-32 ids and 16-byte-aligned addresses.
#include <benchmark/benchmark.h>
#include <sparsehash/dense_hash_map>

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/reflection/ClassManager.h"
#include "system/containers/SparseHash.h"

#ifdef GLS_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

namespace {

constexpr uint32_t kClassCount = 2500;

std::vector<uint32_t> MakeKeys(int shape, size_t n) {
  std::vector<uint32_t> keys(n);
  char name[32];
  for (size_t i = 0; i < n; ++i) {
    switch (shape) {
      case 0: keys[i] = static_cast<uint32_t>(i + 1); break;
      case 1:
        std::snprintf(name, sizeof(name), "Class%zu", i);
        keys[i] = StringId(name);
        break;
      default: keys[i] = static_cast<uint32_t>(0x10000000u + 16 * i); break;  // aligned addresses
    }
  }
  return keys;
}
const char* ShapeName(int shape) { return shape == 0 ? "sequential" : shape == 1 ? "crc32" : "aligned16"; }

void BM_FindClass(benchmark::State& state) {
  EnsureBenchRuntime();
  std::vector<ClassDescriptor> descriptors(kClassCount);
  const auto ids = MakeKeys(1, kClassCount);
  ClassManager manager;
  for (uint32_t i = 0; i < kClassCount; ++i) {
    descriptors[i].classId = ids[i];
    descriptors[i].parentId = 2;
    manager.RegisterClass(&descriptors[i]);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.FindClass(ids[i]));
    i = (i + 7) % kClassCount;
  }
}
BENCHMARK(BM_FindClass);

void BM_ValidateRegistry(benchmark::State& state) {
  EnsureBenchRuntime();
  std::vector<ClassDescriptor> descriptors(kClassCount);
  const auto ids = MakeKeys(1, kClassCount);
  ClassManager manager;
  for (uint32_t i = 0; i < kClassCount; ++i) {
    descriptors[i].classId = ids[i];
    descriptors[i].parentId = i < 50 ? 2 : ids[i % 50];  // a root level of 50, the rest below
    manager.RegisterClass(&descriptors[i]);
  }
  for (auto _ : state) manager.Validate();
}
BENCHMARK(BM_ValidateRegistry)->Unit(benchmark::kMillisecond);

struct StdHash {
  size_t operator()(uint32_t k) const { return std::hash<uint32_t>()(k); }
};

template <typename Map>
void Prepare(Map&) {}
template <>
void Prepare(google::dense_hash_map<uint32_t, uint32_t>& m) {
  m.set_empty_key(0xFFFFFFFFu);
  m.set_deleted_key(0xFFFFFFFEu);
}

template <typename Map>
void BM_MapInsertFindErase(benchmark::State& state) {
  EnsureBenchRuntime();
  const int shape = static_cast<int>(state.range(0));
  const auto keys = MakeKeys(shape, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    Map map;
    Prepare(map);
    for (uint32_t k : keys) map.insert({k, k});
    uint64_t sum = 0;
    for (uint32_t k : keys) sum += map.find(k)->second;
    for (uint32_t k : keys) map.erase(k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(ShapeName(shape));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()) * 3);
}

template <typename Map>
void BM_MapFind(benchmark::State& state) {
  EnsureBenchRuntime();
  const int shape = static_cast<int>(state.range(0));
  const auto keys = MakeKeys(shape, static_cast<size_t>(state.range(1)));
  Map map;
  Prepare(map);
  for (uint32_t k : keys) map.insert({k, k});
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[i])->second);
    i = (i + 7) % keys.size();
  }
  state.SetLabel(ShapeName(shape));
}

// Bucket spread of the engine hash: how many distinct buckets n keys reach in a table of the
// next power of two above n / 0.8, as a fraction (1.0 = perfect spread of distinct buckets).
void BM_IdHashBucketSpread(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const auto keys = MakeKeys(shape, 4096);
  size_t buckets = 32;
  while (buckets * 0.8 < keys.size()) buckets *= 2;
  double spread = 0;
  for (auto _ : state) {
    std::vector<uint8_t> used(buckets, 0);
    size_t distinct = 0;
    for (uint32_t k : keys) {
      const size_t b = SparseIdHash(k) & (buckets - 1);
      if (!used[b]) ++distinct;
      used[b] = 1;
    }
    spread = static_cast<double>(distinct) / static_cast<double>(keys.size());
  }
  state.counters["distinct_bucket_fraction"] = spread;
  state.SetLabel(ShapeName(shape));
}
BENCHMARK(BM_IdHashBucketSpread)->Arg(0)->Arg(1)->Arg(2);

// Bytes per entry: memory interface blocks of the sparse map (entry blocks) measured through the
// main heap's usage is noisy, so report the table's own accounting: 8 bytes per entry plus the
// library's group records (one per 48 buckets).
void BM_SparseIdMapBytesPerEntry(benchmark::State& state) {
  EnsureBenchRuntime();
  const auto keys = MakeKeys(1, static_cast<size_t>(state.range(0)));
  double bytesPerEntry = 0;
  for (auto _ : state) {
    SparseIdMap<uint32_t> map;
    for (uint32_t k : keys) map.insert({k, k});
    const size_t groups = (map.bucket_count() + 47) / 48;
    const size_t bytes = map.size() * 8 + groups * sizeof(google::sparsegroup<std::pair<const uint32_t, uint32_t>, 48,
                                                                               SparseStorage<std::pair<const uint32_t, uint32_t>>>);
    bytesPerEntry = static_cast<double>(bytes) / static_cast<double>(map.size());
  }
  state.counters["bytes_per_entry"] = bytesPerEntry;
}
BENCHMARK(BM_SparseIdMapBytesPerEntry)->Arg(1000)->Arg(10000);

void BM_DenseMapBytesPerEntry(benchmark::State& state) {
  const auto keys = MakeKeys(1, static_cast<size_t>(state.range(0)));
  double bytesPerEntry = 0;
  for (auto _ : state) {
    google::dense_hash_map<uint32_t, uint32_t> map;
    Prepare(map);
    for (uint32_t k : keys) map.insert({k, k});
    bytesPerEntry = static_cast<double>(map.bucket_count() * 8) / static_cast<double>(map.size());
  }
  state.counters["bytes_per_entry"] = bytesPerEntry;
}
BENCHMARK(BM_DenseMapBytesPerEntry)->Arg(1000)->Arg(10000);

using EngineMap = SparseIdMap<uint32_t>;
using StdMap = std::unordered_map<uint32_t, uint32_t, StdHash>;
using DenseMap = google::dense_hash_map<uint32_t, uint32_t>;

#define MAP_ARGS ->ArgsProduct({{0, 1, 2}, {1000, 10000}})
BENCHMARK_TEMPLATE(BM_MapInsertFindErase, EngineMap) MAP_ARGS;
BENCHMARK_TEMPLATE(BM_MapInsertFindErase, StdMap) MAP_ARGS;
BENCHMARK_TEMPLATE(BM_MapInsertFindErase, DenseMap) MAP_ARGS;
BENCHMARK_TEMPLATE(BM_MapFind, EngineMap) MAP_ARGS;
BENCHMARK_TEMPLATE(BM_MapFind, StdMap) MAP_ARGS;
BENCHMARK_TEMPLATE(BM_MapFind, DenseMap) MAP_ARGS;
#ifdef GLS_HAVE_ABSL
using AbslMap = absl::flat_hash_map<uint32_t, uint32_t>;
BENCHMARK_TEMPLATE(BM_MapInsertFindErase, AbslMap) MAP_ARGS;
BENCHMARK_TEMPLATE(BM_MapFind, AbslMap) MAP_ARGS;
#endif

}  // namespace
