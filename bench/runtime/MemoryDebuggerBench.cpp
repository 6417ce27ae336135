// Cost of the memory debugger on the main heap: allocations and releases through the memory
// interface with the runtime started with memory debugging off and on (memory logging off).
//
// Cases (argument: the block size in bytes):
//   Off            memory-debug mode 1: the debugger is not in the chain
//   On             mode 2 with the default quarantine (2 MiB): header, fills, trailer, live list,
//                  and every release waits in the quarantine until newer ones push it out
//   OnNoQuarantine mode 2 with the quarantine limit at 0: released blocks go straight back
// Pair releases each block right after its allocation; Batch allocates 256 blocks, then releases
// them in allocation order. The slowdown is each On case's time over Off's.
#include <benchmark/benchmark.h>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/MemoryDebugger.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"

namespace {

enum class DebugCase { kOff, kOn, kOnNoQuarantine };

// Starts the runtime for one case and restores the settings afterwards.
class Runtime {
 public:
  Runtime(benchmark::State& state, DebugCase which) : m_saved(Tolm::g_Settings) {
    if (Tolm::IsStarted()) {
      state.SkipWithError("the runtime is already up with other settings");
      return;
    }
    Tolm::g_Settings.memoryLoggingLevel = Tolm::kSwitchOff;
    Tolm::g_Settings.memoryDebugMode = which == DebugCase::kOff ? Tolm::kSwitchOff : Tolm::kSwitchOn;
    Tolm::StartUp();
    if (which == DebugCase::kOnNoQuarantine) Tolm::GetMemoryDebugger()->SetQuarantineLimit(0);
    m_started = true;
  }
  ~Runtime() {
    if (m_started) Tolm::Shutdown();
    Tolm::g_Settings = m_saved;
  }
  bool Started() const { return m_started; }

 private:
  Tolm::Settings m_saved;
  bool m_started = false;
};

void MemoryDebuggerBench_Pair(benchmark::State& state, DebugCase which) {
  Runtime runtime(state, which);
  if (!runtime.Started()) return;
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* block = head->Alloc(Tolm::kAllocRaw, size, heap, 0, 0, 0, 0, nullptr);
    benchmark::DoNotOptimize(block);
    head->Free(Tolm::kFreeRaw, block, heap, 0, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}

void MemoryDebuggerBench_Batch(benchmark::State& state, DebugCase which) {
  Runtime runtime(state, which);
  if (!runtime.Started()) return;
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  const size_t size = static_cast<size_t>(state.range(0));
  constexpr int kBlocks = 256;
  void* blocks[kBlocks];
  for (auto _ : state) {
    for (void*& block : blocks) block = head->Alloc(Tolm::kAllocRaw, size, heap, 0, 0, 0, 0, nullptr);
    benchmark::DoNotOptimize(blocks);
    for (void* block : blocks) head->Free(Tolm::kFreeRaw, block, heap, 0, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

BENCHMARK_CAPTURE(MemoryDebuggerBench_Pair, Off, DebugCase::kOff)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(MemoryDebuggerBench_Pair, On, DebugCase::kOn)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(MemoryDebuggerBench_Pair, OnNoQuarantine, DebugCase::kOnNoQuarantine)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(MemoryDebuggerBench_Batch, Off, DebugCase::kOff)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(MemoryDebuggerBench_Batch, On, DebugCase::kOn)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(MemoryDebuggerBench_Batch, OnNoQuarantine, DebugCase::kOnNoQuarantine)->Arg(64)->Arg(4096);

}  // namespace
