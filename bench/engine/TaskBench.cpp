// The compressing stream on 1, 2 and 4 task threads against single-threaded liblzo2 and the lzop
// tool; the latency of one run of a 100-node task graph against a oneTBB flow graph.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <lzo/lzoconf.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/core/tasks/EngineThread.h"
#include "engine/core/tasks/Task.h"
#include "engine/core/tasks/TaskCompressBinStream.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/threads/Sync.h"

#if GLS_HAVE_TBB
#include <tbb/flow_graph.h>
#include <tbb/global_control.h>
#endif

namespace {

constexpr uint32_t kBlock = 0x8000;

std::vector<uint8_t> SampleData() {
  static const char kWords[] = "snow board slope rider jump trick grab spin powder halfpipe ";
  std::vector<uint8_t> out(16u << 20);
  uint32_t x = 12345;
  for (size_t i = 0; i < out.size(); ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (i % 61) == 0 ? static_cast<uint8_t>(x >> 16) : static_cast<uint8_t>(kWords[(i / 7 + i) % 60]);
  }
  return out;
}

struct TaskThreads {
  explicit TaskThreads(int n) {
    for (int i = 0; i < n; ++i) {
      threads.push_back(std::make_unique<TaskThread>());
      threads.back()->Start(nullptr, static_cast<uint32_t>(i), Tolm::kAffinityNotSet);
    }
  }
  ~TaskThreads() {
    for (auto& thread : threads) thread->Stop();
    threads.clear();
    TaskQueueManager::Get().Reset();
  }
  std::vector<std::unique_ptr<TaskThread>> threads;
};

// range(0): task threads (0: the writer compresses).
void BM_TaskCompressStream(benchmark::State& state) {
  EnsureBenchRuntime();
  std::vector<uint8_t> data = SampleData();
  TaskThreads threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MemoryStream sink(0, true);
    {
      TaskCompressBinStream writer(&sink, false, false, CompressedStream::kLzo1x1, 10, nullptr, kBlock, 8);
      writer.Write(data.data(), static_cast<uint32_t>(data.size()));
      writer.Close();
    }
    benchmark::DoNotOptimize(sink.GetOffset());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_TaskCompressStream)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The single-threaded stream of the same blocks.
void BM_PlainCompressStream(benchmark::State& state) {
  EnsureBenchRuntime();
  std::vector<uint8_t> data = SampleData();
  for (auto _ : state) {
    MemoryStream sink(0, true);
    {
      CompressedStream writer(&sink, true, false, false, CompressedStream::kLzo1x1, 10, false, nullptr, kBlock);
      writer.Write(data.data(), static_cast<uint32_t>(data.size()));
      writer.Close();
    }
    benchmark::DoNotOptimize(sink.GetOffset());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_PlainCompressStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// liblzo2 directly, one thread, the same 32 KiB blocks.
void BM_RawLzoCompress(benchmark::State& state) {
  std::vector<uint8_t> data = SampleData();
  lzo_init();
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  std::vector<uint8_t> packed(kBlock + kBlock / 8 + 131);
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += kBlock) {
      lzo_uint n = packed.size();
      lzo1x_1_compress(data.data() + at, kBlock, packed.data(), &n, work.data());
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RawLzoCompress)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lzop tool on a temporary file (process start and file writes included).
void BM_LzopCompress(benchmark::State& state) {
  std::vector<uint8_t> data = SampleData();
  char dir[] = "/tmp/taskbenchXXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string plain = std::string(dir) + "/data", packed = plain + ".lzo";
  FILE* f = fopen(plain.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  std::string compress = "lzop -q -1 -f -o " + packed + " " + plain + " 2>/dev/null";
  for (auto _ : state) {
    if (system(compress.c_str()) != 0) {
      state.SkipWithError("lzop not available");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  std::remove(plain.c_str());
  std::remove(packed.c_str());
  std::remove(dir);
}
BENCHMARK(BM_LzopCompress)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 nodes: a root, 7 layers of 14 nodes (each gated by every node above it), a sink.
constexpr int kLayers = 7, kWidth = 14;

void Noop(void*, uintptr_t) {}

void BM_TaskGraph100(benchmark::State& state) {
  EnsureBenchRuntime();
  TaskThreads threads(4);
  Tolm::Event done(false, true);
  Task root(1);
  std::vector<std::unique_ptr<DelegateTask>> nodes;
  std::vector<Task*> above = {&root};
  for (int layer = 0; layer < kLayers; ++layer) {
    std::vector<Task*> current;
    for (int i = 0; i < kWidth; ++i) {
      nodes.push_back(std::make_unique<DelegateTask>());
      nodes.back()->Bind(&Noop, nullptr, 0);
      for (Task* parent : above) parent->AddDependent(nodes.back().get());
      current.push_back(nodes.back().get());
    }
    above = current;
  }
  DelegateTask sink;
  sink.Bind([](void* event, uintptr_t) { static_cast<Tolm::Event*>(event)->Set(); }, &done, 0);
  for (Task* parent : above) parent->AddDependent(&sink);
  for (auto _ : state) {
    root.Trigger();
    done.Wait();
    while (sink.GetState() != TaskState::kUnscheduled) Tolm::Thread::Yield();
  }
  for (auto& node : nodes)
    while (node->taken.load() != 0) Tolm::Thread::Yield();
  while (sink.taken.load() != 0) Tolm::Thread::Yield();
  done.Close();
}
BENCHMARK(BM_TaskGraph100)->Unit(benchmark::kMicrosecond)->UseRealTime();

#if GLS_HAVE_TBB
void BM_TbbFlowGraph100(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 5);
  using Node = tbb::flow::continue_node<tbb::flow::continue_msg>;
  tbb::flow::graph graph;
  tbb::flow::broadcast_node<tbb::flow::continue_msg> root(graph);
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<tbb::flow::sender<tbb::flow::continue_msg>*> above = {&root};
  for (int layer = 0; layer < kLayers; ++layer) {
    std::vector<tbb::flow::sender<tbb::flow::continue_msg>*> current;
    for (int i = 0; i < kWidth; ++i) {
      nodes.push_back(std::make_unique<Node>(graph, [](const tbb::flow::continue_msg&) {}));
      for (auto* parent : above) tbb::flow::make_edge(*parent, *nodes.back());
      current.push_back(nodes.back().get());
    }
    above = current;
  }
  Node sink(graph, [](const tbb::flow::continue_msg&) {});
  for (auto* parent : above) tbb::flow::make_edge(*parent, sink);
  for (auto _ : state) {
    root.try_put(tbb::flow::continue_msg());
    graph.wait_for_all();
  }
}
BENCHMARK(BM_TbbFlowGraph100)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace
