// Command hand-over from 4 producer threads to one executor: the locked command ring (flip, then
// execute outside the lock) against a mutex-guarded std::deque popped one command at a time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "system/containers/LockedRingQueue.h"

namespace {

constexpr int kProducers = 4;
constexpr uint32_t kCommands = 200000;  // per batch, over all producers
constexpr int32_t kRingCapacity = 5000;

struct Command {
  uint32_t kind;
  uint32_t producer;
  uint64_t payload[3];
};

template <typename Push>
std::vector<std::thread> StartProducers(Push push) {
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([=] {
      for (uint32_t i = 0; i < kCommands / kProducers; ++i) push(Command{i, uint32_t(p), {i, i, i}});
    });
  return producers;
}

void CommandQueue_LockedRing(benchmark::State& state) {
  EnsureBenchRuntime();
  LockedRingQueue<Command> queue(kRingCapacity);
  uint64_t sum = 0;
  for (auto _ : state) {
    auto producers = StartProducers([&queue](const Command& c) {
      while (!queue.Push(c)) std::this_thread::yield();
    });
    uint32_t received = 0;
    while (received < kCommands) {
      queue.Flip();
      received += queue.Execute([&sum](Command& c) { sum += c.payload[0]; });
    }
    for (auto& t : producers) t.join();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kCommands);
}

void CommandQueue_MutexDeque(benchmark::State& state) {
  std::mutex lock;
  std::deque<Command> queue;
  uint64_t sum = 0;
  for (auto _ : state) {
    auto producers = StartProducers([&](const Command& c) {
      std::lock_guard<std::mutex> guard(lock);
      queue.push_back(c);
    });
    uint32_t received = 0;
    while (received < kCommands) {
      Command c;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty()) continue;
        c = queue.front();
        queue.pop_front();
      }
      sum += c.payload[0];
      ++received;
    }
    for (auto& t : producers) t.join();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kCommands);
}

BENCHMARK(CommandQueue_LockedRing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CommandQueue_MutexDeque)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
