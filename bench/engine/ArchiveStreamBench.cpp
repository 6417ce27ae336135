// Prefetch and consumption of a 1 GiB archive of 10^4 entries through the archive stream reader,
// against a plain pread loop over the same entries, with a cold (pages dropped) and a warm page
// cache. The archive is written once into a temporary folder and reused by later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/BenchRuntime.h"
#include "engine/archives/ArchiveStreamReader.h"
#include "engine/archives/ArchiveWriter.h"
#include "engine/archives/BigFileReader.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/files/PathAlias.h"

namespace {

constexpr uint32_t kEntries = 10000;
constexpr uint32_t kEntrySize = (1u << 30) / kEntries;  // 107,374 bytes
constexpr uint32_t kAhead = 16;                          // prefetched ahead of the consumer

std::string Folder() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && tmp[0] ? tmp : "/tmp") + "/glissandor-archive-bench";
}

// Writes the archive unless a complete one is there already.
bool EnsureArchive() {
  static const bool ready = [] {
    const std::string folder = Folder();
    const std::string path = folder + "/Bench.forge";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > (int64_t(kEntries) * kEntrySize)) return true;
    mkdir(folder.c_str(), 0700);
    std::vector<uint8_t> data(kEntrySize);
    for (uint32_t i = 0; i < kEntrySize; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    ArchiveWriter writer;
    if (!writer.Open(path.c_str())) return false;
    for (uint32_t i = 0; i < kEntries; ++i) {
      data[0] = static_cast<uint8_t>(i);
      if (!writer.AddEntry(i + 1, data.data(), kEntrySize)) return false;
    }
    if (!writer.Finish()) return false;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    return true;
  }();
  return ready;
}

struct Fixture {
  Tolm::PathAlias alias;
  CountedRef<BigFileReader> archive;
  bool ok = false;

  Fixture() {
    EnsureBenchRuntime();
    if (!EnsureArchive()) return;
    if (!alias.Set("archivebench:", (Folder() + "/").c_str())) return;
    archive.Assign(Tolm::New<BigFileReader>(nullptr));
    archive->SetPrefix("archivebench:");
    ok = archive->Open("Bench.forge");
    // The peer reads the same file with plain system calls.
    fd = open((Folder() + "/Bench.forge").c_str(), O_RDONLY | O_CLOEXEC);
    ok = ok && fd >= 0;
  }
  ~Fixture() {
    if (fd >= 0) close(fd);
  }
  void DropCache() {
    if (fd >= 0) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  void Warm() {
    std::vector<uint8_t> buffer(1 << 20);
    for (off_t at = 0; pread(fd, buffer.data(), buffer.size(), at) > 0; at += static_cast<off_t>(buffer.size())) {
    }
  }
  int fd = -1;
};

void Prepare(benchmark::State& state, Fixture& f, bool cold) {
  state.PauseTiming();
  if (cold)
    f.DropCache();
  else
    f.Warm();
  state.ResumeTiming();
}

void StreamReader(benchmark::State& state, bool cold) {
  Fixture f;
  if (!f.ok) {
    state.SkipWithError("cannot write or open the benchmark archive");
    return;
  }
  std::vector<uint8_t> out(kEntrySize);
  for (auto _ : state) {
    Prepare(state, f, cold);
    ArchiveStreamReader reader;
    reader.InitBuffers(5 * 512 * 1024, 512 * 1024);
    uint32_t prefetched = 0;
    for (uint32_t id = 1; id <= kEntries; ++id) {
      while (prefetched < kEntries && prefetched < id + kAhead) reader.Prefetch(++prefetched, f.archive.Get());
      uint32_t size = 0;
      if (!reader.BeginSkippingPrefix(id, f.archive.Get(), &size) || !reader.Read(size, out.data())) {
        state.SkipWithError("stream read failed");
        return;
      }
      reader.End();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kEntries * kEntrySize);
}

void PreadLoop(benchmark::State& state, bool cold) {
  Fixture f;
  if (!f.ok) {
    state.SkipWithError("cannot write or open the benchmark archive");
    return;
  }
  std::vector<uint8_t> out(kEntrySize);
  const int fd = f.fd;
  BigFileIndex* index = f.archive->GetIndex();
  for (auto _ : state) {
    Prepare(state, f, cold);
    for (uint32_t id = 1; id <= kEntries; ++id) {
      uint64_t offset = 0;
      uint32_t size = 0;
      index->GetEntryLocation(id, &offset, &size);
      if (pread(fd, out.data(), size, static_cast<off_t>(offset + 440)) != static_cast<ssize_t>(size)) {
        state.SkipWithError("pread failed");
        return;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kEntries * kEntrySize);
}

void BM_ArchiveStreamCold(benchmark::State& state) { StreamReader(state, true); }
void BM_ArchiveStreamWarm(benchmark::State& state) { StreamReader(state, false); }
void BM_ArchivePreadCold(benchmark::State& state) { PreadLoop(state, true); }
void BM_ArchivePreadWarm(benchmark::State& state) { PreadLoop(state, false); }

BENCHMARK(BM_ArchiveStreamCold)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchivePreadCold)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveStreamWarm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchivePreadWarm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
