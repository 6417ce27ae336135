// The scheduler's lock-free queue against the header-only concurrent queue and oneTBB's
// concurrent_queue: P producer threads push pointer values, C consumer threads take them until
// every value has arrived. One item is one transfer (a push and the take of it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/tessal/LockFreeQueue.h"
#include "runtime/tolm/system/System.h"

#ifdef GLS_HAVE_CONCURRENTQUEUE
#include <concurrentqueue/concurrentqueue.h>
#endif
#ifdef GLS_HAVE_TBB
#include <tbb/concurrent_queue.h>
#endif

namespace {

constexpr uint32_t kItemsPerProducer = 100000;

class TessalAdapter {
 public:
  TessalAdapter() : m_runtime(), m_pool(4096), m_queue(&m_pool) {}
  void Push(void* value) { m_queue.Push(value); }
  bool TryPop(void** value) { return m_queue.TryTake(value); }

 private:
  struct Runtime {
    Runtime() { Tolm::StartUp(); }
    ~Runtime() { Tolm::Shutdown(); }
  } m_runtime;
  Tessal::NodePool m_pool;
  Tessal::LockFreeQueue m_queue;
};

#ifdef GLS_HAVE_CONCURRENTQUEUE
class MoodycamelAdapter {
 public:
  void Push(void* value) { m_queue.enqueue(value); }
  bool TryPop(void** value) { return m_queue.try_dequeue(*value); }

 private:
  moodycamel::ConcurrentQueue<void*> m_queue;
};
#endif

#ifdef GLS_HAVE_TBB
class TbbAdapter {
 public:
  void Push(void* value) { m_queue.push(value); }
  bool TryPop(void** value) { return m_queue.try_pop(*value); }

 private:
  tbb::concurrent_queue<void*> m_queue;
};
#endif

template <typename Queue>
void Transfer(benchmark::State& state) {
  const int producers = int(state.range(0));
  const int consumers = int(state.range(1));
  const uint64_t total = uint64_t(kItemsPerProducer) * uint64_t(producers);
  Queue queue;
  for (auto _ : state) {
    std::atomic<bool> go{false};
    std::atomic<uint64_t> taken{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        for (uint32_t i = 0; i < kItemsPerProducer; ++i)
          queue.Push(reinterpret_cast<void*>((uintptr_t(p + 1) << 32) | (i + 1)));
      });
    }
    for (int c = 0; c < consumers; ++c) {
      threads.emplace_back([&] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        // Takes are counted locally and published in batches, so the shared counter does not
        // become the contended word being measured.
        uint64_t pending = 0;
        void* value = nullptr;
        while (taken.load(std::memory_order_relaxed) < total) {
          if (queue.TryPop(&value)) {
            benchmark::DoNotOptimize(value);
            if (++pending < 256) continue;
          }
          taken.fetch_add(pending, std::memory_order_relaxed);
          pending = 0;
        }
      });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& t : threads) t.join();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(total));
}

// One thread pushes and takes back a value: the cost of the operations without contention.
template <typename Queue>
void PushTake(benchmark::State& state) {
  Queue queue;
  void* value = nullptr;
  for (auto _ : state) {
    queue.Push(&queue);
    queue.TryPop(&value);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void Shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"P", "C"})->Args({1, 1})->Args({2, 2})->Args({4, 4})->UseRealTime()->Unit(benchmark::kMillisecond);
}

void TessalQueueBench_Tessal(benchmark::State& state) { Transfer<TessalAdapter>(state); }
BENCHMARK(TessalQueueBench_Tessal)->Apply(Shapes);
void TessalQueueBench_TessalPushTake(benchmark::State& state) { PushTake<TessalAdapter>(state); }
BENCHMARK(TessalQueueBench_TessalPushTake);

#ifdef GLS_HAVE_CONCURRENTQUEUE
void TessalQueueBench_Moodycamel(benchmark::State& state) { Transfer<MoodycamelAdapter>(state); }
BENCHMARK(TessalQueueBench_Moodycamel)->Apply(Shapes);
void TessalQueueBench_MoodycamelPushTake(benchmark::State& state) { PushTake<MoodycamelAdapter>(state); }
BENCHMARK(TessalQueueBench_MoodycamelPushTake);
#endif

#ifdef GLS_HAVE_TBB
void TessalQueueBench_Tbb(benchmark::State& state) { Transfer<TbbAdapter>(state); }
BENCHMARK(TessalQueueBench_Tbb)->Apply(Shapes);
void TessalQueueBench_TbbPushTake(benchmark::State& state) { PushTake<TbbAdapter>(state); }
BENCHMARK(TessalQueueBench_TbbPushTake);
#endif

}  // namespace
