// Cost of memory logging on the main heap: one allocation of 64 bytes and its release through the
// memory interface, with the runtime started in each configuration.
//
// Cases:
//   Off         memory-logging level 1: the decorator is not in the chain
//   Records     level 2 with the host's options (ticks, thread ids, source positions, user word,
//               first name, extra word), no output file: records are built and the full buffers
//               handed to the writer, which drops them
//   File        the same with the log file under the "game:" alias: once the file is open the
//               stream flushes after every record, so each record waits for the writer's write
//   FileStacks  File with call stacks (capture of up to 12 frames per record)
// The slowdown is each case's time over Off's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/logging/MemoryLogger.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"

namespace {

enum class LoggingCase { kOff, kRecords, kFile, kFileStacks };

void MemoryLoggingBench_AllocFree(benchmark::State& state, LoggingCase which) {
  if (Tolm::IsStarted()) {
    state.SkipWithError("the runtime is already up with other settings");
    return;
  }
  const Tolm::Settings saved = Tolm::g_Settings;
  char folder[] = "/tmp/memlogbenchXXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // Memory logging alone: the memory debugger stays out of the chain.
  Tolm::g_Settings.memoryDebugMode = Tolm::kSwitchOff;
  Tolm::g_Settings.memoryLoggingLevel = which == LoggingCase::kOff ? Tolm::kSwitchOff : Tolm::kSwitchOn;
  for (uint32_t& s : Tolm::g_Settings.memoryLoggerSwitches) s = Tolm::kSwitchOff;
  for (Tolm::MemoryLogOption o : {Tolm::kMemLogTicks, Tolm::kMemLogThreadIds, Tolm::kMemLogSourcePositions,
                                  Tolm::kMemLogUserWord, Tolm::kMemLogFirstName, Tolm::kMemLogExtraWord})
    Tolm::g_Settings.memoryLoggerSwitches[o] = Tolm::kSwitchOn;
  if (which == LoggingCase::kFileStacks) Tolm::g_Settings.memoryLoggerSwitches[Tolm::kMemLogCallStacks] = Tolm::kSwitchOn;
  if (which == LoggingCase::kRecords) Tolm::g_Settings.memoryLogNameTemplate[0] = '\0';
  std::snprintf(Tolm::g_Settings.aliasRootGame, sizeof(Tolm::g_Settings.aliasRootGame), "%s", folder);

  Tolm::StartUp();
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  for (auto _ : state) {
    void* block = head->Alloc(Tolm::kAllocRaw, 64, heap, 0, 0, 0, 0, nullptr);
    benchmark::DoNotOptimize(block);
    head->Free(Tolm::kFreeRaw, block, heap, 0, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
  Tolm::Shutdown();
  Tolm::g_Settings = saved;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

BENCHMARK_CAPTURE(MemoryLoggingBench_AllocFree, Off, LoggingCase::kOff);
BENCHMARK_CAPTURE(MemoryLoggingBench_AllocFree, Records, LoggingCase::kRecords);
BENCHMARK_CAPTURE(MemoryLoggingBench_AllocFree, File, LoggingCase::kFile);
BENCHMARK_CAPTURE(MemoryLoggingBench_AllocFree, FileStacks, LoggingCase::kFileStacks);

}  // namespace
