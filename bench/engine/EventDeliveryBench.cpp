// Event delivery: 10^6 HandleEvent over a three-level event class chain (D -> B -> Event) with a
// primary and four extra handlers, beside libsigc++ and Boost.Signals2 signals with five slots;
// and queued throughput with four posting threads and one dispatcher, beside moodycamel's
// concurrent queue carrying the same number of items; and 10^5 pooled events spawned and purged
// in one frame beside the same number of events made and freed one by one on the heap.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/logic/EventQueue.h"
#include "engine/logic/PooledEvent.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/reflection/ClassManager.h"

#if GLS_HAVE_SIGCXX
#include <sigc++/sigc++.h>
#endif
#if GLS_HAVE_SIGNALS2
#include <boost/signals2.hpp>
#endif
#if GLS_HAVE_CONCURRENTQUEUE
#include <concurrentqueue/concurrentqueue.h>
#endif

class BenchBEvent : public Event {
  GLS_CLASS(BenchBEvent)
  Event* Duplicate() const override { return Tolm::New<BenchBEvent>(nullptr, *this); }
  int value = 0;
};
class BenchPooledEvent : public Event {
  GLS_CLASS(BenchPooledEvent)
  GLS_POOLED_EVENT(BenchPooledEvent)
  BenchPooledEvent() = default;
  Event* Duplicate() const override { return Tolm::New<BenchPooledEvent>(nullptr, *this); }
  int value = 0;
};
class BenchDEvent : public BenchBEvent {
  GLS_CLASS(BenchDEvent)
  Event* Duplicate() const override { return Tolm::New<BenchDEvent>(nullptr, *this); }
};
GLS_REGISTER_CLASS(BenchBEvent, Event)
GLS_REGISTER_CLASS(BenchDEvent, BenchBEvent)
GLS_REGISTER_CLASS(BenchPooledEvent, Event)

namespace {

constexpr int kCalls = 1000000;

struct Sink {
  int64_t total = 0;
  void OnEvent(Event* e) { total += static_cast<BenchBEvent*>(e)->value; }
  void OnValue(int v) { total += v; }
};

ClassManager& Classes() {
  static ClassManager* classes = [] {
    EnsureBenchRuntime();
    auto* m = new ClassManager;
    for (ClassDescriptor* d : {&Event::s_descriptor, &BenchBEvent::s_descriptor, &BenchDEvent::s_descriptor})
      m->RegisterClass(d);
    return m;
  }();
  return *classes;
}

void BM_HandleEventChain(benchmark::State& state) {
  Classes();
  ThreadContext::Scope scope{ThreadContext::kFullAccess};
  Sink sink;
  EventListener listener;
  MemberEventFunctor<BenchDEvent::kClassId, Sink> primary(&sink, &Sink::OnEvent), d1(&sink, &Sink::OnEvent),
      d2(&sink, &Sink::OnEvent);
  MemberEventFunctor<BenchBEvent::kClassId, Sink> b1(&sink, &Sink::OnEvent), b2(&sink, &Sink::OnEvent);
  listener.AddHandler(&primary);
  for (EventFunctor* f : std::initializer_list<EventFunctor*>{&d1, &d2, &b1, &b2}) listener.AddExtraHandler(f);
  BenchDEvent event;
  event.value = 1;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) listener.HandleEvent(&event);
  }
  benchmark::DoNotOptimize(sink.total);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_HandleEventChain)->Unit(benchmark::kMillisecond);

#if GLS_HAVE_SIGCXX
void BM_SigcSignal(benchmark::State& state) {
  Sink sink;
  sigc::signal<void, int> signal;
  for (int i = 0; i < 5; ++i) signal.connect(sigc::mem_fun(sink, &Sink::OnValue));
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) signal.emit(1);
  }
  benchmark::DoNotOptimize(sink.total);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_SigcSignal)->Unit(benchmark::kMillisecond);
#endif

#if GLS_HAVE_SIGNALS2
void BM_Signals2(benchmark::State& state) {
  Sink sink;
  boost::signals2::signal<void(int)> signal;
  for (int i = 0; i < 5; ++i) signal.connect([&sink](int v) { sink.OnValue(v); });
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) signal(1);
  }
  benchmark::DoNotOptimize(sink.total);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Signals2)->Unit(benchmark::kMillisecond);
#endif

constexpr int kPostsPerThread = 50000;

void BM_QueuedFourPosters(benchmark::State& state) {
  Classes();
  ThreadContext::Scope scope{ThreadContext::kFullAccess};
  EventQueue queue;
  Sink sink;
  EventListener listener;
  MemberEventFunctor<BenchBEvent::kClassId, Sink> handler(&sink, &Sink::OnEvent);
  listener.AddHandler(&handler);
  for (auto _ : state) {
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&] {
        BenchBEvent e;
        e.value = 1;
        for (int i = 0; i < kPostsPerThread; ++i) EventSystem::Post(&e, &listener);
      });
    std::atomic<bool> done{false};
    std::thread dispatcher([&] {
      ThreadContext::Scope inner{ThreadContext::kFullAccess};
      while (!done.load()) queue.Dispatch();
      queue.Dispatch();
    });
    for (auto& p : posters) p.join();
    done.store(true);
    dispatcher.join();
  }
  benchmark::DoNotOptimize(sink.total);
  state.SetItemsProcessed(state.iterations() * 4 * kPostsPerThread);
}
BENCHMARK(BM_QueuedFourPosters)->Unit(benchmark::kMillisecond)->UseRealTime();

#if GLS_HAVE_CONCURRENTQUEUE
void BM_ConcurrentQueueFourPosters(benchmark::State& state) {
  moodycamel::ConcurrentQueue<BenchBEvent*> queue;
  Sink sink;
  for (auto _ : state) {
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&] {
        for (int i = 0; i < kPostsPerThread; ++i) {
          auto* e = new BenchBEvent;  // the same private copy per post as the event queue makes
          e->value = 1;
          queue.enqueue(e);
        }
      });
    std::atomic<bool> done{false};
    std::thread consumer([&] {
      BenchBEvent* e;
      for (;;) {
        const bool finished = done.load();
        while (queue.try_dequeue(e)) {
          sink.OnEvent(e);
          delete e;
        }
        if (finished) break;
      }
    });
    for (auto& p : posters) p.join();
    done.store(true);
    consumer.join();
  }
  benchmark::DoNotOptimize(sink.total);
  state.SetItemsProcessed(state.iterations() * 4 * kPostsPerThread);
}
BENCHMARK(BM_ConcurrentQueueFourPosters)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

namespace {

constexpr int kFrameEvents = 100000;

// Spawn fills and the frame's purge (two dispatches: an event survives the first) frees them all.
void BM_PooledSpawnAndPurge(benchmark::State& state) {
  Classes();
  ThreadContext::Scope scope{ThreadContext::kFullAccess};
  EventQueue queue;
  int64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrameEvents; ++i) {
      BenchPooledEvent* e = BenchPooledEvent::Spawn();
      e->value = i;
      total += e->value;
    }
    queue.Dispatch();
    queue.Dispatch();
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kFrameEvents);
}
BENCHMARK(BM_PooledSpawnAndPurge)->Unit(benchmark::kMillisecond);

// The peer: the same events from the general heap, each deleted on its own.
void BM_HeapNewAndDelete(benchmark::State& state) {
  Classes();
  ThreadContext::Scope scope{ThreadContext::kFullAccess};
  std::vector<BenchPooledEvent*> made(kFrameEvents);
  int64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrameEvents; ++i) {
      made[i] = new BenchPooledEvent();
      made[i]->value = i;
      total += made[i]->value;
    }
    for (BenchPooledEvent* e : made) delete e;
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kFrameEvents);
}
BENCHMARK(BM_HeapNewAndDelete)->Unit(benchmark::kMillisecond);

}  // namespace
