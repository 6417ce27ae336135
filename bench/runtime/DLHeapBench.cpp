// The main DL heap against glibc malloc, jemalloc and mimalloc.
//
// jemalloc and mimalloc are opened with dlopen(RTLD_LOCAL) and called through the functions
// looked up in them, so they never replace the process's own malloc (glibc, itself a peer). A
// peer that is not installed is skipped.
//
// Cases:
//   AllocFree/size   one allocation of the size and its release (one item); sizes 16 B .. 1 MiB
//   Churn            a live set of 100,000 blocks (16 B .. 16 KiB, log-uniform); each item frees a
//                    random block and allocates a new one in its place
//   ReallocGrowth/n  a block grown from 16 bytes to 1 MiB in steps of n bytes, then freed (one
//                    item = one resize)
//   ChurnFootprint   one run of the churn (1,000,000 replacements) on a fresh allocator, reporting
//                    what it holds afterwards with the live set still allocated (every byte of a
//                    block written): the resident bytes it added to the process, and for ours the
//                    page map's bytes. These cases run first so that each peer starts with nothing
//                    cached.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/SystemPageSource.h"

namespace {

struct Pages {
  Tolm::SystemPageSource source;
  Tolm::PageMap map{&source};
};

// glibc drops its atomic instructions while a process has only ever had one thread, which would
// flatter it: the engine always runs with workers.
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

struct Library {
  void* (*malloc)(size_t) = nullptr;
  void (*free)(void*) = nullptr;
  void* (*realloc)(void*, size_t) = nullptr;
  std::string error;
};

// jemalloc keeps its thread data in initial-exec TLS, which a dlopen can place only when the
// process was started with room for it: GLIBC_TUNABLES=glibc.rtld.optional_static_tls=4096.
Library Open(const char* file, const char* mallocName, const char* freeName, const char* reallocName) {
  Library lib;
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    lib.error = std::string(file) + ": " + (why ? why : "cannot be opened");
    if (lib.error.find("static TLS") != std::string::npos)
      lib.error += " (run with GLIBC_TUNABLES=glibc.rtld.optional_static_tls=4096)";
    return lib;
  }
  lib.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(handle, mallocName));
  lib.free = reinterpret_cast<void (*)(void*)>(dlsym(handle, freeName));
  lib.realloc = reinterpret_cast<void* (*)(void*, size_t)>(dlsym(handle, reallocName));
  if (!lib.malloc || !lib.free || !lib.realloc) {
    lib = Library{};
    lib.error = std::string(file) + ": functions not found";
  }
  return lib;
}

const Library& Jemalloc() {
  static const Library lib = Open("libjemalloc.so.2", "malloc", "free", "realloc");
  return lib;
}

const Library& Mimalloc() {
  static const Library lib = Open("libmimalloc.so.2", "mi_malloc", "mi_free", "mi_realloc");
  return lib;
}

// Each peer: Alloc, Free, Realloc; Available; PageBytes (ours only, else -1).
struct Ours {
  Ours() : heap(&GetPages().source, &GetPages().map) {}
  static bool Available() { return true; }
  static const char* Missing() { return ""; }
  void* Alloc(size_t size) { return heap.Alloc(size); }
  void Free(void* block) { heap.Free(block); }
  void* Realloc(void* block, size_t size) { return heap.Realloc(block, size); }
  double PageBytes() const { return static_cast<double>(heap.GetPageBytes()); }
  Tolm::DLHeap283 heap;
};

struct Glibc {
  static bool Available() { return true; }
  static const char* Missing() { return ""; }
  void* Alloc(size_t size) { return std::malloc(size); }
  void Free(void* block) { std::free(block); }
  void* Realloc(void* block, size_t size) { return std::realloc(block, size); }
  double PageBytes() const { return -1; }
};

template <const Library& (*Get)()>
struct Loaded {
  static bool Available() { return Get().malloc != nullptr; }
  static const char* Missing() { return Get().error.c_str(); }
  void* Alloc(size_t size) { return Get().malloc(size); }
  void Free(void* block) { Get().free(block); }
  void* Realloc(void* block, size_t size) { return Get().realloc(block, size); }
  double PageBytes() const { return -1; }
};
using Je = Loaded<Jemalloc>;
using Mi = Loaded<Mimalloc>;

template <typename Peer>
bool Skip(benchmark::State& state) {
  MakeProcessMultiThreaded();
  if (Peer::Available()) return false;
  state.SkipWithError(Peer::Missing());
  return true;
}

size_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// ---------------------------------------------------------------------------------------------

template <typename Peer>
void DLHeapBench_AllocFree(benchmark::State& state) {
  if (Skip<Peer>(state)) return;
  const size_t size = static_cast<size_t>(state.range(0));
  Peer peer;
  void* anchor = peer.Alloc(64);  // the heap is set up before timing
  for (auto _ : state) {
    void* p = peer.Alloc(size);
    static_cast<char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    peer.Free(p);
  }
  peer.Free(anchor);
  state.SetItemsProcessed(state.iterations());
}

// The same random sequence for every peer.
struct ChurnPlan {
  static constexpr size_t kLive = 100000;
  static constexpr size_t kSteps = 1 << 20;
  std::vector<size_t> initial;
  std::vector<uint32_t> slot;
  std::vector<uint32_t> size;

  ChurnPlan() : initial(kLive), slot(kSteps), size(kSteps) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> exponent(4.0, 14.0);  // 16 B .. 16 KiB
    std::uniform_int_distribution<uint32_t> pick(0, kLive - 1);
    for (auto& s : initial) s = static_cast<size_t>(std::exp2(exponent(rng)));
    for (size_t i = 0; i < kSteps; ++i) {
      slot[i] = pick(rng);
      size[i] = static_cast<uint32_t>(std::exp2(exponent(rng)));
    }
  }
  static const ChurnPlan& Get() {
    static const ChurnPlan plan;
    return plan;
  }
};

// touchAll: every byte of a new block is written (footprint case), else only the first.
template <typename Peer>
struct ChurnSet {
  ChurnSet(Peer& peer, bool touchAll) : peer(peer), blocks(ChurnPlan::kLive), touchAll(touchAll) {
    const ChurnPlan& plan = ChurnPlan::Get();
    for (size_t i = 0; i < blocks.size(); ++i) {
      blocks[i] = peer.Alloc(plan.initial[i]);
      Touch(blocks[i], plan.initial[i]);
      live += plan.initial[i];
    }
    sizes = plan.initial;
  }
  ~ChurnSet() {
    for (void* b : blocks) peer.Free(b);
  }
  void Step() {
    const ChurnPlan& plan = ChurnPlan::Get();
    const uint32_t s = plan.slot[step];
    const size_t n = plan.size[step];
    peer.Free(blocks[s]);
    void* p = peer.Alloc(n);
    Touch(p, n);
    blocks[s] = p;
    live += n - sizes[s];
    sizes[s] = n;
    step = (step + 1) & (ChurnPlan::kSteps - 1);
  }

  void Touch(void* p, size_t n) {
    if (touchAll)
      std::memset(p, 1, n);
    else
      static_cast<char*>(p)[0] = 1;
  }

  Peer& peer;
  std::vector<void*> blocks;
  bool touchAll;
  std::vector<size_t> sizes;
  size_t live = 0;
  size_t step = 0;
};

template <typename Peer>
void DLHeapBench_Churn(benchmark::State& state) {
  if (Skip<Peer>(state)) return;
  Peer peer;
  ChurnSet<Peer> set(peer, false);
  for (auto _ : state) set.Step();
  state.SetItemsProcessed(state.iterations());
}

template <typename Peer>
void DLHeapBench_ChurnFootprint(benchmark::State& state) {
  if (Skip<Peer>(state)) return;
  ChurnPlan::Get();
  const size_t before = ResidentBytes();
  Peer peer;
  {
    ChurnSet<Peer> set(peer, true);
    for (auto _ : state)
      for (int i = 0; i < 1000000; ++i) set.Step();
    const double added = static_cast<double>(ResidentBytes()) - static_cast<double>(before);
    state.counters["live_bytes"] = benchmark::Counter(static_cast<double>(set.live), {}, benchmark::Counter::kIs1024);
    state.counters["rss_added"] = benchmark::Counter(added, {}, benchmark::Counter::kIs1024);
    if (peer.PageBytes() >= 0)
      state.counters["page_bytes"] = benchmark::Counter(peer.PageBytes(), {}, benchmark::Counter::kIs1024);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}

template <typename Peer>
void DLHeapBench_ReallocGrowth(benchmark::State& state) {
  if (Skip<Peer>(state)) return;
  const size_t step = static_cast<size_t>(state.range(0));
  constexpr size_t kEnd = size_t(1) << 20;
  Peer peer;
  void* anchor = peer.Alloc(64);
  size_t resizes = 0;
  for (auto _ : state) {
    char* p = static_cast<char*>(peer.Alloc(16));
    for (size_t size = 16 + step; size <= kEnd; size += step) {
      p = static_cast<char*>(peer.Realloc(p, size));
      p[size - 1] = 1;
      ++resizes;
    }
    benchmark::DoNotOptimize(p);
    peer.Free(p);
  }
  peer.Free(anchor);
  state.SetItemsProcessed(static_cast<int64_t>(resizes));
}

#define DLHEAP_FOOTPRINT(Peer) \
  BENCHMARK_TEMPLATE(DLHeapBench_ChurnFootprint, Peer)->Iterations(1)->Unit(benchmark::kMillisecond)
DLHEAP_FOOTPRINT(Ours);
DLHEAP_FOOTPRINT(Glibc);
DLHEAP_FOOTPRINT(Je);
DLHEAP_FOOTPRINT(Mi);

#define DLHEAP_ALLOC_FREE(Peer) \
  BENCHMARK_TEMPLATE(DLHeapBench_AllocFree, Peer)->RangeMultiplier(4)->Range(16, 1 << 20)
DLHEAP_ALLOC_FREE(Ours);
DLHEAP_ALLOC_FREE(Glibc);
DLHEAP_ALLOC_FREE(Je);
DLHEAP_ALLOC_FREE(Mi);

BENCHMARK_TEMPLATE(DLHeapBench_Churn, Ours);
BENCHMARK_TEMPLATE(DLHeapBench_Churn, Glibc);
BENCHMARK_TEMPLATE(DLHeapBench_Churn, Je);
BENCHMARK_TEMPLATE(DLHeapBench_Churn, Mi);

#define DLHEAP_REALLOC(Peer) BENCHMARK_TEMPLATE(DLHeapBench_ReallocGrowth, Peer)->Arg(64)->Arg(4096)
DLHEAP_REALLOC(Ours);
DLHEAP_REALLOC(Glibc);
DLHEAP_REALLOC(Je);
DLHEAP_REALLOC(Mi);

}  // namespace
