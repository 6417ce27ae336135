// The TC heap against tcmalloc, mimalloc and glibc malloc, on 1, 2 and 4 threads.
//
// tcmalloc and mimalloc are opened with dlopen(RTLD_LOCAL) and called through the functions
// looked up in them, so they never replace the process's own malloc (glibc, itself a peer). A
// peer that is not installed is skipped.
//
// Cases (items = blocks allocated and freed):
//   AllocFree/size   one allocation of the size and its release, one thread
//   Batch            each thread allocates 512 blocks (16 B .. 4 KiB, log-uniform) and frees them
//                    in a shuffled order
//   CrossThread      each thread allocates a batch of 256 such blocks and hands it to the next
//                    thread, which frees it: every release comes from another thread (with one
//                    thread the batch comes back to itself; a thread whose receiver lags four
//                    batches behind frees its own, counted in `local`)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/system/System.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "runtime/tolm/memory/heaps/TCHeap.h"

namespace {

// glibc drops its atomic instructions while a process has only ever had one thread.
void MakeProcessMultiThreaded() {
  static const bool done = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)done;
}

// The runtime stays up for the rest of the process: the heap's thread caches live in the
// registry's slots.
Tolm::TCHeap& OurHeap() {
  static Tolm::TCHeap* heap = [] {
    Tolm::StartUp();
    return new Tolm::TCHeap(Tolm::GetSystemPageSource());
  }();
  return *heap;
}

struct Library {
  void* (*malloc)(size_t) = nullptr;
  void (*free)(void*) = nullptr;
  std::string error;
};

Library Open(const char* file, const char* mallocName, const char* freeName) {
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
  if (!lib.malloc || !lib.free) {
    lib = Library{};
    lib.error = std::string(file) + ": functions not found";
  }
  return lib;
}

const Library& Tcmalloc() {
  static const Library lib = Open("libtcmalloc_minimal.so.4", "tc_malloc", "tc_free");
  return lib;
}
const Library& Mimalloc() {
  static const Library lib = Open("libmimalloc.so.2", "mi_malloc", "mi_free");
  return lib;
}

struct Ours {
  static bool Available() { return true; }
  static const char* Missing() { return ""; }
  static void* Alloc(size_t size) { return OurHeap().Alloc(size); }
  static void Free(void* block) { OurHeap().Free(block); }
};

struct Glibc {
  static bool Available() { return true; }
  static const char* Missing() { return ""; }
  static void* Alloc(size_t size) { return std::malloc(size); }
  static void Free(void* block) { std::free(block); }
};

template <const Library& (*Get)()>
struct Loaded {
  static bool Available() { return Get().malloc != nullptr; }
  static const char* Missing() { return Get().error.c_str(); }
  static void* Alloc(size_t size) { return Get().malloc(size); }
  static void Free(void* block) { Get().free(block); }
};
using Tc = Loaded<Tcmalloc>;
using Mi = Loaded<Mimalloc>;

template <typename Peer>
bool Skip(benchmark::State& state) {
  MakeProcessMultiThreaded();
  if (Peer::Available()) return false;
  state.SkipWithError(Peer::Missing());
  return true;
}

// The same sizes and release order for every peer and thread.
struct Plan {
  static constexpr size_t kBlocks = 512;
  static constexpr size_t kBatchBlocks = 256;
  std::vector<size_t> size;
  std::vector<uint32_t> order;       // a permutation of the kBlocks
  std::vector<uint32_t> batchOrder;  // a permutation of the first kBatchBlocks

  Plan() : size(kBlocks), order(kBlocks), batchOrder(kBatchBlocks) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> exponent(4.0, 12.0);  // 16 B .. 4 KiB
    for (size_t& s : size) s = static_cast<size_t>(std::exp2(exponent(rng)));
    for (uint32_t i = 0; i < kBlocks; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (uint32_t i = 0; i < kBatchBlocks; ++i) batchOrder[i] = i;
    std::shuffle(batchOrder.begin(), batchOrder.end(), rng);
  }
  static const Plan& Get() {
    static const Plan plan;
    return plan;
  }
};

// ---------------------------------------------------------------------------------------------

template <typename Peer>
void TCHeapBench_AllocFree(benchmark::State& state) {
  if (Skip<Peer>(state)) return;
  const size_t size = static_cast<size_t>(state.range(0));
  Peer::Free(Peer::Alloc(size));  // set up before timing
  for (auto _ : state) {
    void* p = Peer::Alloc(size);
    static_cast<char*>(p)[0] = 1;
    benchmark::DoNotOptimize(p);
    Peer::Free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Peer>
void TCHeapBench_Batch(benchmark::State& state) {
  if (Skip<Peer>(state)) return;
  const Plan& plan = Plan::Get();
  std::vector<void*> blocks(Plan::kBlocks);
  for (auto _ : state) {
    for (size_t i = 0; i < Plan::kBlocks; ++i) {
      blocks[i] = Peer::Alloc(plan.size[i]);
      static_cast<char*>(blocks[i])[0] = 1;
    }
    for (uint32_t i : plan.order) Peer::Free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * Plan::kBlocks);
}

// Batches handed from thread to thread. A batch record circulates: whoever frees its blocks keeps
// it for its next batch.
struct Batch {
  static constexpr size_t kBlocks = Plan::kBatchBlocks;
  void* blocks[kBlocks];
  Batch* next = nullptr;
};

// A lock-free stack whose only removal takes everything, so no node is ever popped alone and a
// reused node cannot confuse a compare-exchange.
struct alignas(64) Mailbox {
  std::atomic<Batch*> head{nullptr};
  std::atomic<int> count{0};

  void Put(Batch* batch) {
    count.fetch_add(1, std::memory_order_relaxed);
    Batch* old = head.load(std::memory_order_relaxed);
    do {
      batch->next = old;
    } while (!head.compare_exchange_weak(old, batch, std::memory_order_release, std::memory_order_relaxed));
  }
  Batch* TakeAll() {
    Batch* all = head.exchange(nullptr, std::memory_order_acquire);
    int n = 0;
    for (Batch* b = all; b; b = b->next) ++n;
    count.fetch_sub(n, std::memory_order_relaxed);
    return all;
  }
};

// A thread whose receiver has fallen this far behind (descheduled on a busy machine) frees its
// batch itself, so that the live set stays bounded instead of measuring fresh pages.
constexpr int kMaxBatchesInFlight = 4;

template <typename Peer>
void TCHeapBench_CrossThread(benchmark::State& state) {
  static Mailbox boxes[8];
  if (Skip<Peer>(state)) return;
  const Plan& plan = Plan::Get();
  const int self = state.thread_index();
  const int threads = state.threads();
  Mailbox& mine = boxes[self];
  Mailbox& next = boxes[(self + 1) % threads];
  std::vector<Batch*> spare;
  int64_t local = 0;
  auto release = [&](Batch* list) {
    while (list) {
      Batch* batch = list;
      list = batch->next;
      for (size_t i = 0; i < Batch::kBlocks; ++i) Peer::Free(batch->blocks[plan.batchOrder[i]]);
      spare.push_back(batch);
    }
  };
  for (auto _ : state) {
    Batch* batch;
    if (spare.empty()) {
      batch = new Batch;
    } else {
      batch = spare.back();
      spare.pop_back();
    }
    for (size_t i = 0; i < Batch::kBlocks; ++i) {
      batch->blocks[i] = Peer::Alloc(plan.size[i]);
      static_cast<char*>(batch->blocks[i])[0] = 1;
    }
    if (threads > 1 && next.count.load(std::memory_order_relaxed) >= kMaxBatchesInFlight) {
      batch->next = nullptr;
      release(batch);
      ++local;
    } else {
      next.Put(batch);
    }
    release(mine.TakeAll());
  }
  // Every thread has left the loop (the loop's end is a barrier): nothing more arrives.
  state.SetItemsProcessed(state.iterations() * Batch::kBlocks);
  // Share of the batches freed by the thread that allocated them.
  state.counters["local"] =
      benchmark::Counter(static_cast<double>(local) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)),
                         benchmark::Counter::kAvgThreads);
  release(mine.TakeAll());
  for (Batch* b : spare) delete b;

}

#define TCHEAP_ALLOC_FREE(Peer) \
  BENCHMARK_TEMPLATE(TCHeapBench_AllocFree, Peer)->Arg(16)->Arg(128)->Arg(1024)->Arg(8192)->Arg(32768)->Arg(65536)
TCHEAP_ALLOC_FREE(Ours);
TCHEAP_ALLOC_FREE(Tc);
TCHEAP_ALLOC_FREE(Mi);
TCHEAP_ALLOC_FREE(Glibc);

#define TCHEAP_THREADS(Case, Peer) \
  BENCHMARK_TEMPLATE(Case, Peer)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()
TCHEAP_THREADS(TCHeapBench_Batch, Ours);
TCHEAP_THREADS(TCHeapBench_Batch, Tc);
TCHEAP_THREADS(TCHeapBench_Batch, Mi);
TCHEAP_THREADS(TCHeapBench_Batch, Glibc);
TCHEAP_THREADS(TCHeapBench_CrossThread, Ours);
TCHEAP_THREADS(TCHeapBench_CrossThread, Tc);
TCHEAP_THREADS(TCHeapBench_CrossThread, Mi);
TCHEAP_THREADS(TCHeapBench_CrossThread, Glibc);

}  // namespace
