// Fixed-size cells against glibc malloc/free and the standard pool resources, same sizes.
//
// Batch: allocate N cells, then free them in the order they were allocated.
// Lifo:  allocate one cell and free it at once, N times (the cell comes straight back).
// One item is one allocation plus its release. The free-page version is run twice: as the
// system runs it (an empty page goes back to the system at once) and keeping its pages, which
// separates the page traffic from the cell traffic.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdlib>
#include <memory_resource>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/memory/SystemPageSource.h"

namespace {

constexpr int kCells = 1024;

struct Pages {
  Tolm::SystemPageSource source;
  Tolm::PageMap map{&source};
};

// The engine always runs with worker threads. glibc drops the atomic instructions from its
// mutex and malloc paths while a process has only ever had one thread, which would flatter those
// peers; one short-lived thread puts every peer on its multi-threaded path.
void MakeProcessMultiThreaded() {
  static const bool done = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)done;
}

Pages& GetPages() {
  MakeProcessMultiThreaded();
  static Pages pages;
  return pages;
}

// Each peer: Alloc(size) and Free(block, size).
struct Plain {
  explicit Plain(size_t size) : a(static_cast<uint32_t>(size), 16, &GetPages().source, &GetPages().map) {}
  void* Alloc(size_t size) { return a.Alloc(size); }
  void Free(void* block, size_t) { a.Free(block); }
  Tolm::FixedSizeAllocator a;
};

struct FreePage {
  explicit FreePage(size_t size) : a(static_cast<uint32_t>(size), 16, &GetPages().source, &GetPages().map) {}
  void* Alloc(size_t size) { return a.Alloc(size); }
  void Free(void* block, size_t) { a.Free(block); }
  Tolm::FreePageFixedSizeAllocator a;
};

struct FreePageKept : FreePage {
  explicit FreePageKept(size_t size) : FreePage(size) { a.SetKeepPages(1u << 20); }
};

struct Malloc {
  explicit Malloc(size_t) {}
  void* Alloc(size_t size) { return std::malloc(size); }
  void Free(void* block, size_t) { std::free(block); }
};

struct PmrUnsynchronized {
  explicit PmrUnsynchronized(size_t) {}
  void* Alloc(size_t size) { return pool.allocate(size, 16); }
  void Free(void* block, size_t size) { pool.deallocate(block, size, 16); }
  std::pmr::unsynchronized_pool_resource pool;
};

struct PmrSynchronized {
  explicit PmrSynchronized(size_t) {}
  void* Alloc(size_t size) { return pool.allocate(size, 16); }
  void Free(void* block, size_t size) { pool.deallocate(block, size, 16); }
  std::pmr::synchronized_pool_resource pool;
};

template <typename Peer>
void FixedSizeBench_Batch(benchmark::State& state) {
  MakeProcessMultiThreaded();
  const size_t size = static_cast<size_t>(state.range(0));
  Peer peer(size);
  std::vector<void*> cells(kCells);
  for (auto _ : state) {
    for (int i = 0; i < kCells; ++i) cells[i] = peer.Alloc(size);
    benchmark::DoNotOptimize(cells.data());
    for (int i = 0; i < kCells; ++i) peer.Free(cells[i], size);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}

template <typename Peer>
void FixedSizeBench_Lifo(benchmark::State& state) {
  MakeProcessMultiThreaded();
  const size_t size = static_cast<size_t>(state.range(0));
  Peer peer(size);
  // A few live cells so the free-page version does not give its page back on every release.
  void* anchor = peer.Alloc(size);
  for (auto _ : state) {
    for (int i = 0; i < kCells; ++i) {
      void* cell = peer.Alloc(size);
      benchmark::DoNotOptimize(cell);
      peer.Free(cell, size);
    }
  }
  peer.Free(anchor, size);
  state.SetItemsProcessed(state.iterations() * kCells);
}

#define FIXED_SIZE_BENCH(Pattern, Peer) \
  BENCHMARK_TEMPLATE(FixedSizeBench_##Pattern, Peer)->RangeMultiplier(2)->Range(16, 256)

FIXED_SIZE_BENCH(Batch, Plain);
FIXED_SIZE_BENCH(Batch, FreePage);
FIXED_SIZE_BENCH(Batch, FreePageKept);
FIXED_SIZE_BENCH(Batch, Malloc);
FIXED_SIZE_BENCH(Batch, PmrUnsynchronized);
FIXED_SIZE_BENCH(Batch, PmrSynchronized);
FIXED_SIZE_BENCH(Lifo, Plain);
FIXED_SIZE_BENCH(Lifo, FreePage);
FIXED_SIZE_BENCH(Lifo, Malloc);
FIXED_SIZE_BENCH(Lifo, PmrUnsynchronized);
FIXED_SIZE_BENCH(Lifo, PmrSynchronized);

// What one operation pays for its lock: an uncontended enter/leave pair of the allocators'
// critical section, against a std::mutex pair and a bare free-list push/pop.
void FixedSizeBench_LockPair(benchmark::State& state) {
  MakeProcessMultiThreaded();
  Tolm::CriticalSection section(Tolm::kDefaultSpinCount);
  for (auto _ : state) {
    section.Enter();
    benchmark::ClobberMemory();
    section.Leave();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FixedSizeBench_LockPair);

void FixedSizeBench_MutexPair(benchmark::State& state) {
  MakeProcessMultiThreaded();
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FixedSizeBench_MutexPair);

void FixedSizeBench_BareFreeList(benchmark::State& state) {
  // Pop and push of one cell on an intrusive free list: the work left once the lock is gone.
  alignas(16) static char cells[64][32];
  void* head = nullptr;
  for (auto& cell : cells) {
    *reinterpret_cast<void**>(cell) = head;
    head = cell;
  }
  for (auto _ : state) {
    void* cell = head;
    head = *static_cast<void**>(cell);
    benchmark::DoNotOptimize(cell);
    *static_cast<void**>(cell) = head;
    head = cell;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FixedSizeBench_BareFreeList);

// What the free-page version pays when a page comes and goes: one page fetched from the page
// map and released again (flags as the allocator uses them), against a bare mmap/munmap pair.
void FixedSizeBench_PageCycle(benchmark::State& state) {
  Pages& pages = GetPages();
  Tolm::FixedSizeAllocator owner(16, 16, &pages.source, &pages.map);
  for (auto _ : state) {
    void* page = pages.map.AllocPages(nullptr, 4096, Tolm::kPageCommit | Tolm::kPageTopDown, &owner, &pages.source);
    benchmark::DoNotOptimize(page);
    static_cast<char*>(page)[0] = 1;  // touch it, as the allocator does with its header
    pages.map.ReleasePages(page, 0, Tolm::kPageCommit, &owner, &pages.source);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FixedSizeBench_PageCycle);

void FixedSizeBench_MmapCycle(benchmark::State& state) {
  MakeProcessMultiThreaded();
  for (auto _ : state) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    benchmark::DoNotOptimize(page);
    static_cast<char*>(page)[0] = 1;
    munmap(page, 4096);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FixedSizeBench_MmapCycle);

// Four threads share one allocator (each with its own batch): contended locks.
template <typename Peer>
void FixedSizeBench_Shared(benchmark::State& state) {
  static Peer* peer = nullptr;
  if (state.thread_index() == 0) peer = new Peer(64);
  std::vector<void*> cells(64);
  // Google Benchmark starts the timed loop of all threads together after this set-up.
  for (auto _ : state) {
    for (auto& cell : cells) cell = peer->Alloc(64);
    for (auto* cell : cells) peer->Free(cell, 64);
  }
  state.SetItemsProcessed(state.iterations() * 64);
  if (state.thread_index() == 0) {
    delete peer;
    peer = nullptr;
  }
}
BENCHMARK_TEMPLATE(FixedSizeBench_Shared, Plain)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(FixedSizeBench_Shared, FreePageKept)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(FixedSizeBench_Shared, Malloc)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(FixedSizeBench_Shared, PmrSynchronized)->Threads(4)->UseRealTime();

}  // namespace
