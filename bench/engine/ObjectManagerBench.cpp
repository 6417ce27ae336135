// Register, find and unregister 10^6 objects on 1 and 4 threads: the object manager beside a
// mutex over two std::unordered_map and over two dense_hash_map; and the engine's small-block
// pools beside glibc malloc for 4-64-byte objects.
#include <benchmark/benchmark.h>
#include <sparsehash/dense_hash_map>
#include <sparsehash/sparse_hash_map>

#include <array>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/managed/ObjectManager.h"
#include "engine/memory/FreeMemory.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

constexpr uint32_t kObjects = 1000000;

// Objects 16 bytes apart, as the small pools place them: aligned addresses are the keys.
std::vector<std::array<uint64_t, 2>>& Objects() {
  static std::vector<std::array<uint64_t, 2>> objects(kObjects);
  return objects;
}

// Two maps of a library under one mutex: ids to objects and objects to ids.
template <typename IdMap, typename ObjectMap>
struct MapRegistry {
  std::mutex lock;
  IdMap byId;
  ObjectMap byObject;
  bool Register(void* object, uint32_t id) {
    std::lock_guard<std::mutex> guard(lock);
    if (byId.count(id) || byObject.count(object)) return false;
    byId[id] = object;
    byObject[object] = id;
    return true;
  }
  void* Find(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }
  uint32_t Unregister(const void* object) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = byObject.find(object);
    if (it == byObject.end()) return 0;
    const uint32_t id = it->second;
    byObject.erase(it);
    byId.erase(id);
    return id;
  }
};

using StdRegistry = MapRegistry<std::unordered_map<uint32_t, void*>, std::unordered_map<const void*, uint32_t>>;

// The sparsehash maps need their reserved keys before the first insertion.
struct DenseRegistry
    : MapRegistry<google::dense_hash_map<uint32_t, void*>, google::dense_hash_map<const void*, uint32_t>> {
  DenseRegistry() {
    byId.set_empty_key(0);
    byId.set_deleted_key(~0u);
    byObject.set_empty_key(nullptr);
    byObject.set_deleted_key(reinterpret_cast<const void*>(~uintptr_t(0)));
  }
};

struct SparseRegistry
    : MapRegistry<google::sparse_hash_map<uint32_t, void*>, google::sparse_hash_map<const void*, uint32_t>> {
  SparseRegistry() {
    byId.set_deleted_key(~0u);
    byObject.set_deleted_key(reinterpret_cast<const void*>(~uintptr_t(0)));
  }
};

// The manager's two candidate maps under the same mutex, without the manager's further bookkeeping.
struct IdMapRegistry {
  std::mutex lock;
  HandleIdMap byId;
  HandleIdMap byObject;
  bool Register(void* object, uint32_t id) {
    std::lock_guard<std::mutex> guard(lock);
    uint64_t found = 0;
    if (byId.Find(id, &found) || byObject.Find(reinterpret_cast<uintptr_t>(object), &found)) return false;
    byId.Insert(id, reinterpret_cast<uintptr_t>(object));
    byObject.Insert(reinterpret_cast<uintptr_t>(object), id);
    return true;
  }
  void* Find(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock);
    uint64_t found = 0;
    return byId.Find(id, &found) ? reinterpret_cast<void*>(found) : nullptr;
  }
  uint32_t Unregister(const void* object) {
    std::lock_guard<std::mutex> guard(lock);
    uint64_t id = 0;
    if (!byObject.Find(reinterpret_cast<uintptr_t>(object), &id)) return 0;
    byObject.Erase(reinterpret_cast<uintptr_t>(object));
    byId.Erase(id);
    return static_cast<uint32_t>(id);
  }
};

struct ManagerRegistry {
  ObjectManager manager;
  bool Register(void* object, uint32_t id) { return manager.RegisterObject(object, id); }
  void* Find(uint32_t id) { return manager.FindObject(id); }
  uint32_t Unregister(const void* object) { return manager.UnregisterObject(object); }
};

template <typename Registry>
Registry& Shared() {
  static Registry* registry = [] {
    EnsureBenchRuntime();
    return new Registry();  // left for the process: other threads may still be in it
  }();
  return *registry;
}

// Each thread registers its share, finds every one of them, then unregisters them.
template <typename Registry>
void BM_RegisterFindUnregister(benchmark::State& state) {
  Registry& registry = Shared<Registry>();
  auto& objects = Objects();
  const uint32_t share = kObjects / static_cast<uint32_t>(state.threads());
  const uint32_t first = share * static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    for (uint32_t i = first; i < first + share; ++i) registry.Register(&objects[i], i + 1);
    for (uint32_t i = first; i < first + share; ++i) benchmark::DoNotOptimize(registry.Find(i + 1));
    for (uint32_t i = first; i < first + share; ++i) registry.Unregister(&objects[i]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * share);
}
BENCHMARK(BM_RegisterFindUnregister<ManagerRegistry>)->Name("ObjectManager")->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterFindUnregister<IdMapRegistry>)->Name("HandleIdMapMutex")->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterFindUnregister<SparseRegistry>)->Name("SparseHashMapMutex")->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterFindUnregister<StdRegistry>)->Name("StdUnorderedMapMutex")->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterFindUnregister<DenseRegistry>)->Name("DenseHashMapMutex")->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// 4096 live objects of one size, freed and made again: the selected small pool against malloc.
constexpr int kLive = 4096;

void BM_PoolAllocFree(benchmark::State& state) {
  EnsureBenchRuntime();
  static const bool initialised = FreeMemory::Initialize(FreeMemory::kNewHeapMode);
  (void)initialised;
  const size_t size = static_cast<size_t>(state.range(0));
  Tolm::Allocator* pool = FreeMemory::SelectAllocator(size, -1, FreeMemory::DefaultHeap);
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  std::vector<void*> blocks(kLive);
  for (auto _ : state) {
    for (void*& block : blocks) block = head->Alloc(Tolm::kAllocNew, size, pool);
    for (void* block : blocks) head->Free(Tolm::kFreeDelete, block, pool);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLive);
}
BENCHMARK(BM_PoolAllocFree)->Name("SelectAllocatorPool")->DenseRange(4, 64, 12);

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<void*> blocks(kLive);
  for (auto _ : state) {
    for (void*& block : blocks) block = std::malloc(size);
    for (void* block : blocks) std::free(block);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLive);
}
BENCHMARK(BM_MallocFree)->Name("GlibcMalloc")->DenseRange(4, 64, 12);

}  // namespace
