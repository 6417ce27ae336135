// The asynchronous device reading a 64 MiB file sequentially against a plain pread loop of the
// same request size, warm (the file's pages in the page cache, on /tmp) and on tmpfs (/dev/shm).
//
// Arguments: folder (0 /tmp, 1 /dev/shm), request size in bytes. The device runs with the
// runtime's start-up configuration. Its callers keep a window of requests in flight, as a
// prefetching reader does; "one at a time" submits and waits for each request in turn.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/tolm/files/AsynchDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"

namespace {

constexpr uint64_t kFileSize = 64ull << 20;
constexpr uint32_t kWindow = 8;

// The runtime, a 64 MiB file per folder, removed at exit.
struct Fixture {
  std::vector<std::string> files;
  std::vector<std::string> dirs;

  Fixture() { Tolm::StartUp(); }
  ~Fixture() {
    for (const std::string& f : files) ::unlink(f.c_str());
    for (const std::string& d : dirs) ::rmdir(d.c_str());
  }

  // 0: /tmp, 1: /dev/shm (tmpfs: memory only).
  const std::string& File(int where) {
    static std::string paths[2];
    if (!paths[where].empty()) return paths[where];
    char folder[64];
    std::strcpy(folder, where == 0 ? "/tmp/asynchbench-XXXXXX" : "/dev/shm/asynchbench-XXXXXX");
    if (!::mkdtemp(folder)) return paths[where];
    dirs.push_back(folder);
    const std::string path = std::string(folder) + "/data.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t x = 12345;
    for (uint64_t done = 0; done < kFileSize; done += chunk.size()) {
      for (uint8_t& b : chunk) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
    }
    ::close(fd);
    files.push_back(path);
    paths[where] = path;
    return paths[where];
  }
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

void WarmPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> buffer(1 << 20);
  for (off_t at = 0; ::pread(fd, buffer.data(), buffer.size(), at) > 0; at += static_cast<off_t>(buffer.size())) {
  }
  ::close(fd);
}

void Label(benchmark::State& state, const char* what) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  std::string label = what;
  label += state.range(0) ? " shm" : " tmp warm";
  state.SetLabel(label);
}

void AsynchBench_Pread(benchmark::State& state) {
  const std::string& path = Get().File(static_cast<int>(state.range(0)));
  const auto piece = static_cast<uint32_t>(state.range(1));
  WarmPages(path);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  auto* buffer = static_cast<uint8_t*>(Tolm::MemAllocAligned(piece, 4096));
  for (auto _ : state) {
    for (uint64_t at = 0; at < kFileSize; at += piece) {
      if (::pread(fd, buffer, piece, static_cast<off_t>(at)) != static_cast<ssize_t>(piece)) {
        state.SkipWithError("short read");
        break;
      }
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  Tolm::MemFree(buffer);
  ::close(fd);
  Label(state, "pread");
}

// Reads the file in order with `window` requests in flight, each into a buffer of its own:
// aligned (offset 0) or misaligned (offset 8: every byte then comes through the block cache).
void DeviceLoop(benchmark::State& state, uint32_t window, uint32_t misalign) {
  const std::string& path = Get().File(static_cast<int>(state.range(0)));
  const auto piece = static_cast<uint32_t>(state.range(1));
  WarmPages(path);
  Tolm::AsynchDevice device;
  if (!device.Configure(Tolm::GetStartUpAsynchConfig(), nullptr)) {
    state.SkipWithError("configure failed");
    return;
  }
  Tolm::AsynchFile* file = device.OpenFile(path.c_str());
  if (!file) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t*> memory(window);
  for (uint8_t*& m : memory) m = static_cast<uint8_t*>(Tolm::MemAllocAligned(piece + 4096, 4096));
  std::vector<uint32_t> ids(window, 0);
  uint64_t checksum = 0;
  bool failed = false;
  for (auto _ : state) {
    uint64_t submitted = 0;
    uint64_t finished = 0;
    const uint64_t count = kFileSize / piece;
    while (finished < count && !failed) {
      while (submitted < count && submitted - finished < window) {
        const uint32_t slot = static_cast<uint32_t>(submitted % window);
        ids[slot] = device.Submit(file, memory[slot] + misalign, piece, 0, submitted * piece);
        if (!ids[slot]) failed = true;
        ++submitted;
      }
      const uint32_t slot = static_cast<uint32_t>(finished % window);
      if (failed || !device.Wait(ids[slot], nullptr, Tolm::kInfinite)) {
        failed = true;
        break;
      }
      checksum += memory[slot][misalign];
      ++finished;
    }
    if (failed) {
      state.SkipWithError("read failed");
      break;
    }
  }
  benchmark::DoNotOptimize(checksum);
  const Tolm::AsynchStatistics stats = device.GetStatistics();
  const double passes = static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["native_reads"] = static_cast<double>(stats.nativeReads) / passes;
  state.counters["direct_handle"] = Tolm::AsynchDevice::IsDirectHandle(file) ? 1 : 0;
  device.Close(file);
  for (uint8_t* m : memory) Tolm::MemFree(m);
}

void AsynchBench_DeviceWindow(benchmark::State& state) {
  DeviceLoop(state, kWindow, 0);
  Label(state, "device, 8 in flight, aligned");
}
void AsynchBench_DeviceOneAtATime(benchmark::State& state) {
  DeviceLoop(state, 1, 0);
  Label(state, "device, one at a time, aligned");
}
void AsynchBench_DeviceMisaligned(benchmark::State& state) {
  DeviceLoop(state, kWindow, 8);
  Label(state, "device, 8 in flight, misaligned (block cache)");
}

void Arguments(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{0, 1}, {2048, 16384, 131072, 1 << 20}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}

BENCHMARK(AsynchBench_Pread)->Apply(Arguments);
BENCHMARK(AsynchBench_DeviceWindow)->Apply(Arguments);
BENCHMARK(AsynchBench_DeviceOneAtATime)->Apply(Arguments);
BENCHMARK(AsynchBench_DeviceMisaligned)->Apply(Arguments);

}  // namespace
