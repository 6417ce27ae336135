// The asynchronous device reading a 64 MiB file against a plain pread loop.
//
// "Warm": the file's pages are in the page cache. "Cold": posix_fadvise(DONTNEED) drops them
// before every pass, the nearest thing to a cold start an unprivileged process has (the disk's
// own cache and the host's cache, on a virtual machine, stay warm).
//
// The device reads past the page cache (O_DIRECT) where the file system takes it, so for the
// device warm and cold differ only through those lower caches. Peers: pread through the page
// cache in 64 KiB and in 2 KiB pieces, and pread with O_DIRECT in 2 KiB pieces (the device's
// own block reads without the device).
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
constexpr uint32_t kRequest = 64 * 1024;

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
    ::fsync(fd);  // clean pages, so DONTNEED can drop them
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

void DropPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void WarmPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> buffer(1 << 20);
  for (off_t at = 0; ::pread(fd, buffer.data(), buffer.size(), at) > 0; at += static_cast<off_t>(buffer.size())) {
  }
  ::close(fd);
}

// Arguments: folder (0 /tmp, 1 /dev/shm), cold (1) or warm (0).
void Prepare(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  if (state.range(1))
    DropPages(path);
  else
    WarmPages(path);
  state.ResumeTiming();
}

void Label(benchmark::State& state, const char* what) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  std::string label = what;
  label += state.range(0) ? " shm" : " tmp";
  label += state.range(1) ? " cold" : " warm";
  state.SetLabel(label);
}

void PreadLoop(benchmark::State& state, uint32_t piece, bool direct) {
  const std::string& path = Get().File(static_cast<int>(state.range(0)));
  const int fd = ::open(path.c_str(), O_RDONLY | (direct ? O_DIRECT : 0));
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  auto* buffer = static_cast<uint8_t*>(Tolm::MemAllocAligned(piece, 4096));
  for (auto _ : state) {
    Prepare(state, path);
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
}

void AsynchBench_Pread64K(benchmark::State& state) {
  PreadLoop(state, kRequest, false);
  Label(state, "pread 64 KiB");
}
void AsynchBench_Pread2K(benchmark::State& state) {
  PreadLoop(state, 2048, false);
  Label(state, "pread 2 KiB");
}
void AsynchBench_PreadDirect2K(benchmark::State& state) {
  PreadLoop(state, 2048, true);
  Label(state, "pread O_DIRECT 2 KiB");
}

// The device reads the file in 64 KiB requests, one at a time, submitted and waited for.
// mode 0: into a buffer that is not aligned, so every byte goes through the block cache;
// 1: without a buffer, the blocks handed back as a chain; 2: into an aligned buffer, so the
// cache is passed by (one native read per request).
void DeviceLoop(benchmark::State& state, int mode) {
  const std::string& path = Get().File(static_cast<int>(state.range(0)));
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
  auto* memory = static_cast<uint8_t*>(Tolm::MemAllocAligned(kRequest + 4096, 4096));
  uint8_t* buffer = mode == 0 ? memory + 8 : mode == 2 ? memory : nullptr;
  uint64_t checksum = 0;
  for (auto _ : state) {
    Prepare(state, path);
    for (uint64_t at = 0; at < kFileSize; at += kRequest) {
      const uint32_t id = device.Submit(file, buffer, kRequest, 0, at);
      Tolm::AsynchResult result;
      if (!id || !device.Wait(id, &result, Tolm::kInfinite)) {
        state.SkipWithError("read failed");
        break;
      }
      if (result.chain) {
        checksum += result.chain->GetData()[0];
        device.ReleaseChain(result.chain);
      } else {
        checksum += buffer[0];
      }
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["native_reads"] = static_cast<double>(device.GetStatistics().nativeReads) /
                                   static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["direct_handle"] = Tolm::AsynchDevice::IsDirectHandle(file) ? 1 : 0;
  device.Close(file);
  Tolm::MemFree(memory);
}

void AsynchBench_DeviceCached(benchmark::State& state) {
  DeviceLoop(state, 0);
  Label(state, "device, through the cache");
}
void AsynchBench_DeviceChain(benchmark::State& state) {
  DeviceLoop(state, 1);
  Label(state, "device, chain of cache blocks");
}
void AsynchBench_DeviceDirect(benchmark::State& state) {
  DeviceLoop(state, 2);
  Label(state, "device, aligned buffer (cache passed by)");
}

void Arguments(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

BENCHMARK(AsynchBench_Pread64K)->Apply(Arguments);
BENCHMARK(AsynchBench_Pread2K)->Apply(Arguments);
BENCHMARK(AsynchBench_PreadDirect2K)->Apply(Arguments);
BENCHMARK(AsynchBench_DeviceCached)->Apply(Arguments);
BENCHMARK(AsynchBench_DeviceChain)->Apply(Arguments);
BENCHMARK(AsynchBench_DeviceDirect)->Apply(Arguments);

}  // namespace
