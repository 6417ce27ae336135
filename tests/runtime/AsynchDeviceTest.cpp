#include "runtime/tolm/files/AsynchDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/files/AsynchFront.h"
#include "runtime/tolm/base/Bits.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/files/PathAlias.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"
#include "tests/common/TempFolder.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace AsynchDeviceTestFile {

using Tolm::AsynchDevice;
using Tolm::AsynchDeviceConfig;
using Tolm::AsynchFile;
using Tolm::AsynchResult;

// Upper bound for waits that only end early when something is broken.
constexpr uint32_t kPatience = 20000;

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed | 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<uint8_t>(x >> 11);
  }
  return bytes;
}

// What pread gives for a range of a file.
std::vector<uint8_t> PreadRange(const std::string& path, uint64_t offset, size_t size) {
  std::vector<uint8_t> out(size);
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

// A device whose reads can be held at a gate, made to fail, and counted.
class TestDevice : public AsynchDevice {
 public:
  ~TestDevice() override {
    gate.Set();
    Stop();
    gate.Close();
    entered.Close();
    aborted.Close();
  }

  std::atomic<uint32_t> reads{0};
  std::atomic<uint32_t> completed{0};
  std::atomic<uint32_t> failNext{0};
  std::atomic<bool> gated{false};
  Tolm::Event gate{false, false};     // open: reads pass
  Tolm::Event entered{false, true};   // a read reached the gate
  Tolm::Event aborted{false, false};  // the running request was aborted
  std::mutex mutex;
  std::vector<uint64_t> offsets;

 protected:
  uint32_t ReadNative(Tolm::AsynchNative* native, void* buffer, uint32_t size, uint64_t offset,
                      uint32_t* bytes) override {
    ++reads;
    {
      std::lock_guard<std::mutex> lock(mutex);
      offsets.push_back(offset);
    }
    if (gated) {
      entered.Set();
      gate.Wait(Tolm::kInfinite);
    }
    uint32_t result;
    if (failNext > 0) {
      --failNext;
      *bytes = 0;
      result = Tolm::LowLevelError;
    } else {
      result = AsynchDevice::ReadNative(native, buffer, size, offset, bytes);
    }
    ++completed;
    return result;
  }
  void OnReadAbort() override { aborted.Set(); }
};

// Completion callbacks: the ids in the order they finished, with their results.
struct Completions {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> results;
  std::vector<uint32_t> words;
  static void Record(uintptr_t context, uint32_t id, uint32_t result, uint32_t word) {
    auto* self = reinterpret_cast<Completions*>(context);
    self->ids.push_back(id);
    self->results.push_back(result);
    self->words.push_back(word);
  }
};

// Device errors seen by the manager's listeners.
struct ErrorLog {
  std::vector<uint32_t> codes;
  static uint32_t Record(uint32_t kind, void* data, uintptr_t context) {
    if (kind == Tolm::kEventDeviceError)
      reinterpret_cast<ErrorLog*>(context)->codes.push_back(static_cast<Tolm::DeviceErrorEvent*>(data)->code);
    return 0;
  }
};

// Every test runs with the runtime up, a manager of its own and a fresh folder, and checks that the
// main heap got every block back once its devices are gone.
class AsynchDeviceTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_TRUE(folder_.Ok());
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return path;
  }

  bool Start(AsynchDevice& device, AsynchDeviceConfig config = AsynchDeviceConfig{}) {
    return device.Configure(config, &fs_);
  }

  // Submits and waits; the bytes come back in `out` (through the chain when buffer is null).
  static bool ReadAll(AsynchDevice& device, AsynchFile* file, uint8_t* buffer, uint32_t size, uint64_t offset,
                      std::vector<uint8_t>* out, uint32_t* code = nullptr) {
    const uint32_t id = device.Submit(file, buffer, size, 0, offset);
    if (!id) {
      if (code) *code = Tolm::GetLastError();
      return false;
    }
    AsynchResult result;
    const bool ok = device.Wait(id, &result, kPatience);
    if (code) *code = result.code;
    if (!ok) return false;
    out->clear();
    if (buffer) {
      out->assign(buffer, buffer + size);
    } else {
      for (const Tolm::AsynchBuffer* piece = result.chain; piece; piece = piece->next)
        out->insert(out->end(), piece->GetData(), piece->GetData() + piece->size);
      device.ReleaseChain(result.chain);
    }
    return true;
  }

  Tolm::FileSystem fs_;
  TempFolder folder_{"asynchdev"};
  const std::string& dir_ = folder_.Path();
};

// Memory aligned for direct reads, from the main heap.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t size, size_t misalign = 0)
      : base(static_cast<uint8_t*>(Tolm::MemAllocAligned(size + 4096, 4096))), data(base + misalign) {}
  ~AlignedBuffer() { Tolm::MemFree(base); }
  uint8_t* base;
  uint8_t* data;
};

// ---------------------------------------------------------------------------------------------

TEST(AsynchDeviceHelpers, CopyString63) {
  struct Case {
    std::string text;
    bool null;
    std::string expected;
  };
  const std::string sixtyThree(63, 'a');
  const Case cases[] = {
      {"", true, ""},
      {"", false, ""},
      {"Tolm::AsynchDevice", false, "Tolm::AsynchDevice"},
      {sixtyThree, false, sixtyThree},
      {sixtyThree + "bcd", false, sixtyThree},
  };
  for (const Case& c : cases) {
    char buffer[65];
    std::memset(buffer, 'x', sizeof(buffer));
    Tolm::CopyString63(buffer, c.null ? nullptr : c.text.c_str());
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(buffer[64], 'x') << "wrote past the 64-byte name";
  }
}

TEST_F(AsynchDeviceTest, ReadsMatchPreadForEveryPath) {
  // 10 MiB and a partial last block.
  const size_t size = (10u << 20) + 777;
  const std::string path = Write("big.bin", Pattern(size, 7));
  for (const char* folder : {"", "/dev/shm"}) {
    std::string file = path;
    std::optional<TempFolder> shm;  // removed with the iteration
    if (folder[0]) {
      struct stat st;
      if (::stat(folder, &st) != 0) continue;
      shm.emplace("asynchdev", folder);
      if (!shm->Ok()) continue;
      file = shm->File("big.bin");
      const std::vector<uint8_t> bytes = Pattern(size, 7);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    }
    SCOPED_TRACE(file);
    TestDevice device;
    ASSERT_TRUE(Start(device));
    AsynchFile* f = device.OpenFile(file.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetFileSize(), size);

    struct Case {
      const char* what;
      uint64_t offset;
      uint32_t size;
      int buffer;  // 0: none (chain), 1: aligned, 2: misaligned by 3
    };
    const Case cases[] = {
        {"whole file, aligned buffer, through the cache", 0, static_cast<uint32_t>(size), 1},
        {"direct: aligned buffer, offset and size in whole blocks", 4096, 8u << 20, 1},
        {"direct run ending at the partial last block", size - 777 - 2048 * 3, 2048 * 3, 1},
        {"misaligned buffer, odd offset", 12345, 3u << 20, 2},
        {"tail of the file", size - 5000, 5000, 2},
        {"chain of cache blocks", 1000, 100000, 0},
        {"chain, one byte", size - 1, 1, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      AlignedBuffer buffer(c.size, c.buffer == 2 ? 3 : 0);
      std::vector<uint8_t> got;
      ASSERT_TRUE(ReadAll(device, f, c.buffer ? buffer.data : nullptr, c.size, c.offset, &got));
      EXPECT_TRUE(got == PreadRange(file, c.offset, c.size));
    }

    // The file's own read slots: sequential reads at its position.
    std::vector<uint8_t> whole;
    std::vector<uint8_t> piece(65536 + 11);
    uint32_t count = 0;
    while (!f->IsEof()) {
      ASSERT_TRUE(Tolm::ReadFrom(f, piece.data(), static_cast<uint32_t>(piece.size()), &count));
      whole.insert(whole.end(), piece.begin(), piece.begin() + count);
    }
    EXPECT_TRUE(whole == PreadRange(file, 0, size));
    EXPECT_FALSE(f->Read(piece.data(), 1, &count));
    EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);

    const Tolm::AsynchStatistics stats = device.GetStatistics();
    EXPECT_GE(stats.direct, 2u);
    EXPECT_EQ(stats.readFailures, 0u);
    EXPECT_EQ(stats.nativeReads, device.reads.load());
    device.Close(f);
  }
}

TEST_F(AsynchDeviceTest, PriorityRequestOvertakesQueuedOne) {
  const std::string path = Write("order.bin", Pattern(256 * 1024, 3));
  TestDevice device;
  ASSERT_TRUE(Start(device));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  device.gated = true;

  Completions done;
  std::vector<uint8_t> a(100), b(100), c(100);
  const uint32_t first = device.Submit(f, a.data(), 100, 1, 0, &Completions::Record, reinterpret_cast<uintptr_t>(&done));
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(device.entered.Wait(kPatience)) << "the first read never reached the worker";
  EXPECT_EQ(device.GetRequestState(first), Tolm::kAsynchRunning);

  const uint32_t normal =
      device.Submit(f, b.data(), 100, 2, 40000, &Completions::Record, reinterpret_cast<uintptr_t>(&done));
  const uint32_t priority =
      device.Submit(f, c.data(), 100, 3, 80000, &Completions::Record, reinterpret_cast<uintptr_t>(&done), true);
  ASSERT_NE(normal, 0u);
  ASSERT_NE(priority, 0u);
  EXPECT_EQ(device.GetRequestState(normal), Tolm::kAsynchQueued);
  EXPECT_EQ(device.GetRequestState(priority), Tolm::kAsynchQueuedPriority);

  device.gate.Set();
  for (uint32_t id : {first, normal, priority}) EXPECT_TRUE(device.Wait(id, nullptr, kPatience));
  EXPECT_EQ(done.ids, (std::vector<uint32_t>{first, priority, normal}));
  EXPECT_EQ(done.words, (std::vector<uint32_t>{1, 3, 2}));
  EXPECT_EQ(done.results, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_TRUE(c == PreadRange(path, 80000, 100));

  const Tolm::AsynchStatistics stats = device.GetStatistics();
  EXPECT_EQ(stats.submitted, 3u);
  EXPECT_EQ(stats.priority, 1u);
  EXPECT_EQ(stats.normal, 2u);
  EXPECT_EQ(stats.startedAtOnce, 1u);
  device.Close(f);
}

TEST_F(AsynchDeviceTest, StaleAndForeignIdsGiveTimeOut) {
  const std::string path = Write("ids.bin", Pattern(8192, 5));
  TestDevice device;
  AsynchDeviceConfig config;
  config.requestRecords = 1;  // every submit reuses the one record
  ASSERT_TRUE(Start(device, config));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);

  std::vector<uint8_t> buffer(64);
  const uint32_t id = device.Submit(f, buffer.data(), 64, 0, 0);
  ASSERT_NE(id, 0u);
  EXPECT_NE(id & 0x80000000u, 0u);
  ASSERT_TRUE(device.Wait(id, nullptr, kPatience));

  const uint32_t again = device.Submit(f, buffer.data(), 64, 0, 64);
  ASSERT_NE(again, 0u);
  EXPECT_EQ(again & 0xFFFFu, id & 0xFFFFu) << "the same record is reused";
  EXPECT_NE(again, id);

  const uint32_t unknown[] = {id, 0, id & 0x7FFFFFFFu, 0x8000F000u, 0x80000FFFu, again ^ 0x00010000u};
  for (uint32_t bad : unknown) {
    SCOPED_TRACE(bad);
    AsynchResult result;
    Tolm::SetLastError(Tolm::Ok);
    EXPECT_FALSE(device.Wait(bad, &result, 0));
    EXPECT_EQ(result.code, Tolm::TimeOut);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::TimeOut);
    EXPECT_FALSE(device.Cancel(bad));
  }
  EXPECT_EQ(device.GetStatistics().failedWaits, std::size(unknown));
  // The stale ids left the live request alone.
  EXPECT_TRUE(device.Wait(again, nullptr, kPatience));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Pattern(8192, 5).begin() + 64));
  device.Close(f);
}

TEST_F(AsynchDeviceTest, CancelDropsQueuedAndAbortsRunning) {
  const std::string path = Write("cancel.bin", Pattern(64 * 1024, 9));
  TestDevice device;
  ASSERT_TRUE(Start(device));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  device.gated = true;

  Completions done;
  const uintptr_t ctx = reinterpret_cast<uintptr_t>(&done);
  std::vector<uint8_t> running(100, 0xCD), queued(100, 0xCD), after(100);
  const uint32_t first = device.Submit(f, running.data(), 100, 1, 5000, &Completions::Record, ctx);
  ASSERT_TRUE(device.entered.Wait(kPatience));
  const uint32_t second = device.Submit(f, queued.data(), 100, 2, 9000, &Completions::Record, ctx);
  ASSERT_NE(second, 0u);

  EXPECT_TRUE(device.Cancel(second));
  EXPECT_EQ(device.GetRequestState(second), Tolm::kAsynchFree);
  EXPECT_TRUE(device.Cancel(first));
  EXPECT_TRUE(device.aborted.Wait(0));
  EXPECT_EQ(device.GetRequestState(first), Tolm::kAsynchAborted);
  AsynchResult result;
  EXPECT_FALSE(device.Wait(first, &result, 0));
  EXPECT_EQ(result.code, Tolm::Processing) << "an aborted request waits for its read";

  device.gate.Set();
  const uint32_t third = device.Submit(f, after.data(), 100, 3, 9000, &Completions::Record, ctx);
  ASSERT_TRUE(device.Wait(third, nullptr, kPatience));  // queued behind the aborted read
  EXPECT_FALSE(device.Wait(first, &result, 0));
  EXPECT_EQ(result.code, Tolm::TimeOut) << "the aborted request was recycled when its read came back";

  EXPECT_EQ(done.ids, std::vector<uint32_t>{third}) << "no callback for cancelled requests";
  EXPECT_TRUE(std::all_of(running.begin(), running.end(), [](uint8_t v) { return v == 0xCD; }))
      << "the aborted request's data was discarded";
  EXPECT_TRUE(std::all_of(queued.begin(), queued.end(), [](uint8_t v) { return v == 0xCD; }));
  EXPECT_TRUE(after == PreadRange(path, 9000, 100));
  const Tolm::AsynchStatistics stats = device.GetStatistics();
  EXPECT_EQ(stats.cancels, 1u);
  EXPECT_EQ(stats.aborts, 1u);
  device.Close(f);
}

// A read straight into the caller's buffer cannot be stopped: Cancel returns only once it is
// over, so the buffer can go as soon as Cancel returns. The same holds for Close.
TEST_F(AsynchDeviceTest, CancelAndCloseWaitOutAReadIntoTheCallersMemory) {
  const std::string path = Write("direct.bin", Pattern(1 << 20, 11));
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "cancel");
    TestDevice device;
    ASSERT_TRUE(Start(device));
    AsynchFile* f = device.OpenFile(path.c_str());
    ASSERT_NE(f, nullptr);
    device.gated = true;
    AlignedBuffer buffer(1 << 20);
    const uint32_t id = device.Submit(f, buffer.data, 1 << 20, 0, 0);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(device.entered.Wait(kPatience));

    std::atomic<uint32_t> completedAtReturn{99};
    std::thread canceller([&] {
      if (close)
        device.Close(f);
      else
        device.Cancel(id);
      completedAtReturn = device.completed.load();
    });
    ASSERT_TRUE(device.aborted.Wait(kPatience));
    device.gate.Set();
    canceller.join();
    EXPECT_EQ(completedAtReturn.load(), 1u);
    EXPECT_EQ(device.GetRequestState(id), Tolm::kAsynchFree);
    if (!close) device.Close(f);
  }
}

TEST_F(AsynchDeviceTest, CacheServesRepeatsAndEvictsTheLeastRecentlyUsed) {
  const std::string path = Write("cache.bin", Pattern(64 * 1024, 13));
  TestDevice device;
  AsynchDeviceConfig config;
  config.blockCount = 4;
  config.initialBuffers = 4;
  ASSERT_TRUE(Start(device, config));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  AlignedBuffer misaligned(8192, 8);  // never filled directly: every byte comes through the cache
  uint8_t* buffer = misaligned.data;
  std::vector<uint8_t> got;

  // Blocks 0 to 3 fill the cache; a repeat, in part or as a chain, reads nothing.
  ASSERT_TRUE(ReadAll(device, f, buffer, 8192, 0, &got));
  EXPECT_EQ(device.reads.load(), 4u);
  ASSERT_TRUE(ReadAll(device, f, buffer, 8000, 100, &got));
  EXPECT_TRUE(got == PreadRange(path, 100, 8000));
  ASSERT_TRUE(ReadAll(device, f, nullptr, 8192, 0, &got));
  EXPECT_TRUE(got == PreadRange(path, 0, 8192));
  EXPECT_EQ(device.reads.load(), 4u);

  // Block 0 is used again, so block 1 is the least recently used when block 4 needs room.
  ASSERT_TRUE(ReadAll(device, f, buffer, 10, 0, &got));
  ASSERT_TRUE(ReadAll(device, f, buffer, 10, 4 * 2048, &got));
  EXPECT_EQ(device.reads.load(), 5u);
  ASSERT_TRUE(ReadAll(device, f, buffer, 10, 0, &got));
  EXPECT_EQ(device.reads.load(), 5u);
  ASSERT_TRUE(ReadAll(device, f, buffer, 10, 2048, &got));
  EXPECT_EQ(device.reads.load(), 6u);
  EXPECT_EQ(device.offsets.back(), 2048u);
  EXPECT_EQ(device.GetCachedBlockCount(), 4u);

  // A chain holds its blocks: with every block held, the cache has no room left.
  const uint32_t held = device.Submit(f, nullptr, 4 * 2048, 0, 0);
  AsynchResult chain;
  ASSERT_TRUE(device.Wait(held, &chain, kPatience));
  uint32_t code = 0;
  EXPECT_FALSE(ReadAll(device, f, buffer, 10, 20000, &got, &code));
  EXPECT_EQ(code, Tolm::OutOfMBufs);
  device.ReleaseChain(chain.chain);
  EXPECT_TRUE(ReadAll(device, f, buffer, 10, 20000, &got));
  EXPECT_TRUE(got == PreadRange(path, 20000, 10));
  device.Close(f);
}

TEST_F(AsynchDeviceTest, CallbackCollectsItsChainAndSubmitsMore) {
  const std::string path = Write("chain.bin", Pattern(32 * 1024, 15));
  TestDevice device;
  ASSERT_TRUE(Start(device));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);

  struct Collector {
    TestDevice* device;
    AsynchFile* file;
    std::vector<uint8_t> bytes;
    uint32_t follow = 0;
    static void OnDone(uintptr_t context, uint32_t id, uint32_t result, uint32_t word) {
      auto* self = reinterpret_cast<Collector*>(context);
      if (result != Tolm::Ok) return;
      AsynchResult r;
      if (!self->device->Wait(id, &r, 0)) return;
      for (const Tolm::AsynchBuffer* p = r.chain; p; p = p->next)
        self->bytes.insert(self->bytes.end(), p->GetData(), p->GetData() + p->size);
      self->device->ReleaseChain(r.chain);
      if (word == 1) self->follow = self->device->Submit(self->file, nullptr, 5000, 2, 20000, &OnDone, context);
    }
  } collector{&device, f, {}, 0};

  const uint32_t id = device.Submit(f, nullptr, 10000, 1, 3000, &Collector::OnDone, reinterpret_cast<uintptr_t>(&collector));
  ASSERT_NE(id, 0u);
  // Wait on a request that is recycled inside the callback: the wait ends with TimeOut.
  AsynchResult r;
  device.Wait(id, &r, kPatience);
  ASSERT_NE(collector.follow, 0u);
  device.Wait(collector.follow, &r, kPatience);
  std::vector<uint8_t> expected = PreadRange(path, 3000, 10000);
  const std::vector<uint8_t> second = PreadRange(path, 20000, 5000);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(collector.bytes == expected);
  EXPECT_EQ(device.GetStatistics().peakRequests, 1u) << "records were recycled in the callbacks";
  device.Close(f);
}

TEST_F(AsynchDeviceTest, FailedReadsAreRetried) {
  const std::string path = Write("retry.bin", Pattern(16 * 1024, 17));
  struct Case {
    uint32_t retries;
    uint32_t failures;
    uint32_t result;
    uint32_t reported;  // errors passed to the device's error handler
  };
  const Case cases[] = {
      {2, 0, Tolm::Ok, 0},
      {2, 2, Tolm::Ok, 0},
      {2, 3, Tolm::LowLevelError, 0},
      {0, 1, Tolm::LowLevelError, 0},
      {Tolm::kAsynchUnlimitedRetries | 1, 4, Tolm::Ok, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "retries " << c.retries << " failures " << c.failures);
    Tolm::FileSystem fs;
    ErrorLog log;
    fs.AddListener(Tolm::kEventDeviceError, &ErrorLog::Record, reinterpret_cast<uintptr_t>(&log));
    TestDevice device;
    AsynchDeviceConfig config;
    config.retries = c.retries;
    ASSERT_TRUE(device.Configure(config, &fs));
    AsynchFile* f = device.OpenFile(path.c_str());
    ASSERT_NE(f, nullptr);
    device.failNext = c.failures;
    std::vector<uint8_t> buffer(300), got;
    uint32_t code = 0;
    EXPECT_EQ(ReadAll(device, f, buffer.data(), 300, 7000, &got, &code), c.result == Tolm::Ok);
    EXPECT_EQ(code, c.result);
    if (c.result == Tolm::Ok) {
      EXPECT_TRUE(got == PreadRange(path, 7000, 300));
    } else {
      EXPECT_EQ(Tolm::GetLastError(), c.result);
    }
    uint32_t reported = 0;
    for (uint32_t e : log.codes) reported += e != Tolm::Ok;
    EXPECT_EQ(reported, c.reported);
    const Tolm::AsynchStatistics stats = device.GetStatistics();
    const uint32_t retried = c.result == Tolm::Ok ? c.failures : (c.retries & 0xFFFF);
    EXPECT_EQ(stats.retries, retried);
    EXPECT_EQ(stats.readFailures, c.failures);
    EXPECT_EQ(stats.retriedReads, c.result == Tolm::Ok && c.failures ? 1u : 0u);
    // A failed read leaves nothing in the cache: the next read goes to the file again.
    const uint32_t before = device.reads;
    ASSERT_TRUE(ReadAll(device, f, buffer.data(), 300, 7000, &got));
    EXPECT_EQ(device.reads - before, c.result == Tolm::Ok ? 0u : 1u);
    device.Close(f);
  }
}

TEST_F(AsynchDeviceTest, ErrorsComeBackThroughTheLastError) {
  const std::string path = Write("errors.bin", Pattern(64 * 1024, 19));
  ::mkdir((dir_ + "/sub").c_str(), 0755);
  ErrorLog log;
  fs_.AddListener(Tolm::kEventDeviceError, &ErrorLog::Record, reinterpret_cast<uintptr_t>(&log));
  TestDevice device;
  ASSERT_TRUE(Start(device));

  struct OpenCase {
    std::string path;
    uint32_t mode;
    uint32_t code;
  };
  const OpenCase opens[] = {
      {dir_ + "/missing.bin", Tolm::OpenMode::Read, Tolm::FileNotFound},
      {dir_ + "/missing/x.bin", Tolm::OpenMode::Read, Tolm::FileNotFound},
      {path + "/x", Tolm::OpenMode::Read, Tolm::PathNotFound},
      {dir_ + "/sub", Tolm::OpenMode::Read, Tolm::AccessDenied},
      {path, 0x100 | Tolm::OpenMode::Read, Tolm::Unsupported},
  };
  for (const OpenCase& c : opens) {
    SCOPED_TRACE(c.path);
    log.codes.clear();
    EXPECT_EQ(device.Open(c.path.c_str(), 0, c.mode), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), c.code);
    EXPECT_EQ(device.GetDeviceError(), c.code);
    EXPECT_EQ(log.codes, std::vector<uint32_t>{c.code}) << "reported to the device's error handler";
  }
  uint32_t mode = 0;
  EXPECT_FALSE(device.QueryAccess((dir_ + "/missing.bin").c_str(), 0, &mode));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::FileNotFound);
  EXPECT_TRUE(device.QueryAccess(path.c_str(), 0, &mode));
  EXPECT_EQ(mode, Tolm::kAsynchCapabilities);

  AsynchFile* f = static_cast<AsynchFile*>(device.Open(path.c_str(), 0, Tolm::OpenMode::Read));
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buffer(4096);
  struct RangeCase {
    uint64_t offset;
    uint32_t size;
  };
  const RangeCase ranges[] = {{65536, 1}, {65000, 1000}, {1ull << 40, 10}, {~0ull, 2}, {1, 0xFFFFFFFFu}};
  for (const RangeCase& c : ranges) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(device.Submit(f, buffer.data(), c.size, 0, c.offset), 0u);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  }
  EXPECT_EQ(device.Submit(nullptr, buffer.data(), 10, 0, 0), 0u);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  // A size of 0 at the very end is an empty read, not an error.
  const uint32_t empty = device.Submit(f, buffer.data(), 0, 0, 65536);
  EXPECT_NE(empty, 0u);
  EXPECT_TRUE(device.Wait(empty, nullptr, kPatience));

  // Stream view: clipped to its end, refused at or past it.
  Tolm::AsynchStream view(f, 60000, 1 << 20);
  EXPECT_EQ(view.GetSize(), 65536u - 60000u);
  EXPECT_EQ(view.Read(buffer.data(), 4096, 5000), 536u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 536, Pattern(64 * 1024, 19).begin() + 65000));
  EXPECT_EQ(view.ReadAt(buffer.data(), 10, view.GetSize()), 0u);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(device.GetDeviceError(), Tolm::OutOfRange);
  const uint32_t next = view.ReadNext(buffer.data(), 100);
  ASSERT_NE(next, 0u);
  EXPECT_EQ(view.GetPosition(), 100u);
  EXPECT_TRUE(device.Wait(next, nullptr, kPatience));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, Pattern(64 * 1024, 19).begin() + 60000));

  // The file shrinks under the open handle: reads past its new end fail, no crash.
  ASSERT_EQ(::truncate(path.c_str(), 10000), 0);
  struct Shrunk {
    uint64_t offset;
    uint32_t size;
    void* buffer;
  };
  AlignedBuffer aligned(8192);
  const Shrunk shrunk[] = {{32768, 100, buffer.data()},  // past the new end, through the cache
                           {8192, 4096, buffer.data()},  // across it
                           {16384, 8192, aligned.data},  // a direct read
                           {40000, 100, nullptr}};       // a chain
  for (const Shrunk& c : shrunk) {
    SCOPED_TRACE(c.offset);
    const uint32_t id = device.Submit(f, c.buffer, c.size, 0, c.offset);
    ASSERT_NE(id, 0u);
    AsynchResult result;
    EXPECT_FALSE(device.Wait(id, &result, kPatience));
    EXPECT_EQ(result.code, Tolm::LowLevelError);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::LowLevelError);
    EXPECT_EQ(result.chain, nullptr);
  }
  device.Close(f);
}

TEST_F(AsynchDeviceTest, CacheOffOrEmptyRefusesWhatNeedsIt) {
  const std::string path = Write("nocache.bin", Pattern(16 * 1024, 21));
  for (int32_t initial : {-1, 0}) {
    SCOPED_TRACE(initial);
    TestDevice device;
    AsynchDeviceConfig config;
    config.initialBuffers = initial;
    ASSERT_TRUE(Start(device, config));
    AsynchFile* f = device.OpenFile(path.c_str());
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> plain(100);
    EXPECT_EQ(device.Submit(f, plain.data(), 100, 0, 0), 0u);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported);
    EXPECT_EQ(device.Submit(f, nullptr, 100, 0, 0), 0u);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported);
    // Aligned reads in whole blocks need no cache.
    AlignedBuffer aligned(4096);
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadAll(device, f, aligned.data, 4096, 2048, &got));
    EXPECT_TRUE(got == PreadRange(path, 2048, 4096));
    device.Close(f);
  }
}

TEST_F(AsynchDeviceTest, DirectReadRuleSendsSmallAlignedReadsThroughTheCache) {
  const std::string path = Write("rule.bin", Pattern(256 * 1024, 23));
  struct Case {
    uint32_t rule;
    uint32_t size;
    uint32_t nativeReads;
  };
  // Cache: 64 blocks of 2 KiB, half of it 64 KiB.
  const Case cases[] = {{1, 4096, 1}, {2, 4096, 2}, {2, 65536, 1}, {2, 65536 - 2048, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule << " size " << c.size);
    TestDevice device;
    AsynchDeviceConfig config;
    config.directReadRule = c.rule;
    ASSERT_TRUE(Start(device, config));
    AsynchFile* f = device.OpenFile(path.c_str());
    ASSERT_NE(f, nullptr);
    AlignedBuffer aligned(c.size);
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadAll(device, f, aligned.data, c.size, 8192, &got));
    EXPECT_TRUE(got == PreadRange(path, 8192, c.size));
    EXPECT_EQ(device.reads.load(), c.nativeReads);
    device.Close(f);
  }
}

TEST_F(AsynchDeviceTest, OpensOfOneNameShareTheirHandle) {
  const std::string lower = Write("share.bin", Pattern(8192, 25));
  const std::string upper = Write("SHARE.bin", Pattern(8192, 27));
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache);
    TestDevice device;
    AsynchDeviceConfig config;
    config.openFileCache = cache;
    ASSERT_TRUE(Start(device, config));
    AsynchFile* a = device.OpenFile(lower.c_str());
    AsynchFile* b = device.OpenFile(lower.c_str());
    AsynchFile* c = device.OpenFile(upper.c_str());
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->GetHandle() == b->GetHandle(), cache);
    EXPECT_NE(a->GetHandle(), c->GetHandle()) << "names differing in case are different files";
    EXPECT_EQ(device.GetOpenFileCount(), 3u);
    std::vector<uint8_t> buffer(100), got;
    ASSERT_TRUE(ReadAll(device, a, buffer.data(), 100, 50, &got));
    device.Close(a);
    // The other open of the name keeps the handle and the cached blocks.
    const uint32_t before = device.reads;
    ASSERT_TRUE(ReadAll(device, b, buffer.data(), 100, 50, &got));
    EXPECT_TRUE(got == PreadRange(lower, 50, 100));
    EXPECT_EQ(device.reads - before, cache ? 0u : 1u);
    ASSERT_TRUE(ReadAll(device, c, buffer.data(), 100, 50, &got));
    EXPECT_TRUE(got == PreadRange(upper, 50, 100));
    device.Close(b);
    device.Close(c);
    EXPECT_EQ(device.GetOpenFileCount(), 0u);
  }
}

TEST_F(AsynchDeviceTest, ConfigurationIsChecked) {
  struct Case {
    const char* what;
    uint32_t alignment;
    uint32_t blockSize;
    uint32_t blockCount;
    int32_t initial;
  };
  const Case bad[] = {
      {"alignment 0", 0, 2048, 64, 2},
      {"alignment not a power of two", 384, 2304, 64, 2},
      {"block not a multiple of the alignment", 512, 1000, 64, 2},
      {"block size 0", 512, 0, 64, 2},
      {"initial below -1", 512, 2048, 64, -2},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    TestDevice device;
    AsynchDeviceConfig config;
    config.alignment = c.alignment;
    config.blockSize = c.blockSize;
    config.blockCount = c.blockCount;
    config.initialBuffers = c.initial;
    EXPECT_FALSE(Start(device, config));
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
    EXPECT_FALSE(device.IsRunning());
    EXPECT_EQ(device.OpenFile("/"), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
  }
  TestDevice device;
  ASSERT_TRUE(Start(device));
  EXPECT_FALSE(Start(device));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
  EXPECT_EQ(fs_.GetDeviceCount(), 1u);
}

TEST_F(AsynchDeviceTest, RequestTablesGrowAndRunOut) {
  const std::string path = Write("many.bin", Pattern(8192, 29));
  TestDevice device;
  AsynchDeviceConfig config;
  config.requestRecords = 4096;  // one full chunk; growth adds chunks of 4096
  ASSERT_TRUE(Start(device, config));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  device.gated = true;  // nothing completes: every request keeps its record
  std::vector<uint8_t> buffer(16);
  std::vector<uint32_t> ids;
  uint32_t id;
  while ((id = device.Submit(f, buffer.data(), 16, 0, 0)) != 0) ids.push_back(id);
  EXPECT_EQ(ids.size(), 16u * 4096u);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRequests);
  EXPECT_EQ(device.GetStatistics().outOfRequests, 1u);
  device.CancelAll(f, false);
  device.gate.Set();
  device.Close(f);
  EXPECT_EQ(device.GetStatistics().cancels, ids.size() - 1);
}

TEST_F(AsynchDeviceTest, StopDropsRequestsAndClosesFiles) {
  const std::string path = Write("stop.bin", Pattern(8192, 31));
  TestDevice device;
  ASSERT_TRUE(Start(device));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  device.gated = true;
  std::vector<uint8_t> buffer(16);
  const uint32_t first = device.Submit(f, buffer.data(), 16, 0, 0);
  ASSERT_TRUE(device.entered.Wait(kPatience));
  const uint32_t second = device.Submit(f, buffer.data(), 16, 0, 4096);
  device.gate.Set();
  device.Stop();
  EXPECT_FALSE(device.IsRunning());
  EXPECT_EQ(device.GetOpenFileCount(), 0u);
  EXPECT_EQ(device.GetRequestState(first), Tolm::kAsynchFree);
  EXPECT_EQ(device.GetRequestState(second), Tolm::kAsynchFree);
  EXPECT_EQ(device.OpenFile(path.c_str()), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
}

TEST_F(AsynchDeviceTest, ManagerOpensThroughTheDevice) {
  const std::string path = Write("managed.bin", Pattern(20000, 33));
  TestDevice device;
  const std::string names = dir_ + std::string(1, '\0');
  ASSERT_TRUE(device.SetNames(names.c_str()));
  ASSERT_TRUE(Start(device));
  // A plain read-only open lands here and reads like any file.
  Tolm::File* file = fs_.Open(path.c_str(), Tolm::OpenMode::Read | Tolm::OpenMode::Binary);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetDevice(), &device);
  std::vector<uint8_t> bytes(20000);
  uint32_t count = 0;
  ASSERT_TRUE(Tolm::ReadFrom(file, bytes.data(), 20000, &count));
  EXPECT_EQ(count, 20000u);
  EXPECT_TRUE(bytes == Pattern(20000, 33));
  EXPECT_TRUE(file->Seek(19990));
  ASSERT_TRUE(Tolm::ReadFrom(file, bytes.data(), 100, &count));
  EXPECT_EQ(count, 10u);
  EXPECT_FALSE(file->Seek(20001));
  fs_.Close(file);
  EXPECT_EQ(device.GetOpenFileCount(), 0u);
  // Writing is not among its modes.
  EXPECT_EQ(fs_.Open(path.c_str(), Tolm::OpenMode::Write), nullptr);
}

TEST_F(AsynchDeviceTest, StartUpTakesTheSettings) {
  TestDevice device;
  Tolm::AsynchDeviceBase* registered = Tolm::GetAsynchDevice();
  ASSERT_TRUE(device.StartUp(&fs_));
  EXPECT_EQ(Tolm::GetAsynchDevice(), registered ? registered : &device);
  EXPECT_STREQ(device.GetWorkerThread()->GetName(), "Tolm::AsynchDevice");
  EXPECT_EQ(device.GetWorkerThread()->GetPriority(), 1);
  EXPECT_STREQ(device.GetKind(), "Asynch");
  EXPECT_EQ(device.GetCapabilities(), 169u);
  EXPECT_STREQ(device.GetNameArgument(), "AsynchDevice");
  EXPECT_STREQ(device.GetName(0), "\\\\");
  EXPECT_STREQ(device.GetName(1), "/");
  const AsynchDeviceConfig& config = device.GetConfig();
  EXPECT_EQ(config.blockSize, 2048u);
  EXPECT_EQ(config.alignment, 512u);
  EXPECT_EQ(config.blockCount, 64u);
  EXPECT_EQ(config.initialBuffers, 2);
  EXPECT_EQ(device.GetCachedBlockCount(), 2u);
}

// Reads starting at or past gateFrom wait at the gate; reads reaching failFrom fail.
class ShapedDevice : public TestDevice {
 public:
  // The worker calls this class's overrides: it stops before any part of the object is gone.
  ~ShapedDevice() override {
    gateFrom = ~uint64_t{0};
    gate.Set();
    Stop();
  }

  std::atomic<uint64_t> gateFrom{~uint64_t{0}};
  std::atomic<uint64_t> failFrom{~uint64_t{0}};

 protected:
  uint32_t ReadNative(Tolm::AsynchNative* native, void* buffer, uint32_t size, uint64_t offset,
                      uint32_t* bytes) override {
    if (offset >= gateFrom) {
      entered.Set();
      gate.Wait(Tolm::kInfinite);
    }
    if (offset + size > failFrom) {
      ++reads;
      *bytes = 0;
      return Tolm::LowLevelError;
    }
    return TestDevice::ReadNative(native, buffer, size, offset, bytes);
  }
};

TEST_F(AsynchDeviceTest, DirectReadsOnlyWhenAsked) {
  const std::string path = Write("odirect.bin", Pattern(256 * 1024, 41));
  // Whether this file system takes O_DIRECT at all decides what the opt-in can give.
  const int probe = ::open(path.c_str(), O_RDONLY | O_DIRECT);
  const bool systemTakesDirect = probe >= 0;
  if (probe >= 0) ::close(probe);
  for (bool directIo : {false, true}) {
    SCOPED_TRACE(directIo ? "direct reads asked for" : "default");
    TestDevice device;
    AsynchDeviceConfig config;
    config.directIo = directIo;
    ASSERT_TRUE(Start(device, config));
    AsynchFile* f = device.OpenFile(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(AsynchDevice::IsDirectHandle(f), directIo && systemTakesDirect);
    // Every path reads the same bytes whichever handle serves it.
    struct Case {
      uint64_t offset;
      uint32_t size;
      size_t misalign;
    };
    const Case cases[] = {{8192, 65536, 0}, {2048, 2048, 0}, {1001, 30000, 5}, {256 * 1024 - 10, 10, 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      AlignedBuffer buffer(c.size, c.misalign);
      std::vector<uint8_t> got;
      ASSERT_TRUE(ReadAll(device, f, buffer.data, c.size, c.offset, &got));
      EXPECT_TRUE(got == PreadRange(path, c.offset, c.size));
    }
    device.Close(f);
  }
}

// Several requests wait behind a held read; each completes with its own status, in queue order
// (the priority one first), and a failed read reaches its caller through the completion.
TEST_F(AsynchDeviceTest, RequestsInFlightCompleteWithTheirStatus) {
  const std::string path = Write("inflight.bin", Pattern(128 * 1024, 43));
  ShapedDevice device;
  AsynchDeviceConfig config;
  config.retries = 1;
  ASSERT_TRUE(Start(device, config));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  device.failFrom = 96 * 1024;  // the last quarter of the file cannot be read
  device.gated = true;

  Completions done;
  const uintptr_t ctx = reinterpret_cast<uintptr_t>(&done);
  struct Case {
    uint64_t offset;
    uint32_t size;
    bool chain;
    bool priority;
    uint32_t result;
  };
  const Case cases[] = {
      {0, 5000, false, false, Tolm::Ok},
      {100 * 1024, 300, false, false, Tolm::LowLevelError},
      {40000, 7000, true, false, Tolm::Ok},
      {20000, 100, false, true, Tolm::Ok},
      {90 * 1024, 8192, false, false, Tolm::LowLevelError},  // runs into the bad range
      {60000, 64, false, false, Tolm::Ok},
  };
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    buffers.emplace_back(c.size);
    ids.push_back(device.Submit(f, c.chain ? nullptr : buffers.back().data(), c.size, i, c.offset,
                                &Completions::Record, ctx, c.priority));
    ASSERT_NE(ids.back(), 0u);
    if (i == 0) {
      ASSERT_TRUE(device.entered.Wait(kPatience));
    }
  }
  device.gated = false;
  device.gate.Set();

  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    AsynchResult result;
    EXPECT_EQ(device.Wait(ids[i], &result, kPatience), cases[i].result == Tolm::Ok);
    EXPECT_EQ(result.code, cases[i].result);
    if (cases[i].result != Tolm::Ok) {
      EXPECT_EQ(Tolm::GetLastError(), cases[i].result);
      EXPECT_EQ(result.chain, nullptr);
      continue;
    }
    std::vector<uint8_t> got = buffers[i];
    if (cases[i].chain) {
      got.clear();
      for (const Tolm::AsynchBuffer* p = result.chain; p; p = p->next) got.insert(got.end(), p->GetData(), p->GetData() + p->size);
      device.ReleaseChain(result.chain);
    }
    EXPECT_TRUE(got == PreadRange(path, cases[i].offset, cases[i].size));
  }
  EXPECT_EQ(done.words, (std::vector<uint32_t>{0, 3, 1, 2, 4, 5}));
  std::vector<uint32_t> expected;
  for (uint32_t word : done.words) expected.push_back(cases[word].result);
  EXPECT_EQ(done.results, expected);
  device.Close(f);
}

// A file read in order is read in runs of blocks and ahead of its requests; reads out of order
// fetch one block each. The bytes are the file's either way.
TEST_F(AsynchDeviceTest, StreamsReadInOrderAreReadInRunsAndAhead) {
  constexpr uint32_t kSize = 512 * 1024;
  const std::string path = Write("stream.bin", Pattern(kSize, 45));
  const std::vector<uint8_t> bytes = Pattern(kSize, 45);
  struct Case {
    const char* what;
    uint32_t piece;
    size_t misalign;  // 0: aligned, so every request could be a direct read
    bool inOrder;
    uint32_t mostReads;
  };
  const Case cases[] = {
      {"2 KiB aligned, in order", 2048, 0, true, kSize / 2048 / 8},
      {"700 bytes misaligned, in order", 700, 3, true, kSize / 2048 / 8},
      {"2 KiB misaligned, every other block", 2048, 3, false, kSize / 2048 / 2 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDevice device;
    ASSERT_TRUE(Start(device));
    AsynchFile* f = device.OpenFile(path.c_str());
    ASSERT_NE(f, nullptr);
    AlignedBuffer buffer(c.piece, c.misalign);
    const uint32_t step = c.inOrder ? c.piece : 2 * c.piece;
    std::vector<uint8_t> got;
    for (uint64_t at = 0; at + c.piece <= kSize; at += step) {
      ASSERT_TRUE(ReadAll(device, f, buffer.data, c.piece, at, &got)) << at;
      ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    }
    EXPECT_LE(device.reads.load(), c.mostReads);
    const Tolm::AsynchStatistics stats = device.GetStatistics();
    EXPECT_EQ(stats.nativeReads, device.reads.load());
    EXPECT_LE(stats.peakBlocks, device.GetConfig().blockCount);
    device.Close(f);
  }
}

// Read-ahead is a guess: when it fails nothing waits on it, and a request for the range reads it
// itself and gets its own status.
TEST_F(AsynchDeviceTest, FailedReadAheadFailsNoRequestOfItsOwn) {
  const std::string path = Write("badtail.bin", Pattern(256 * 1024, 47));
  ShapedDevice device;
  ASSERT_TRUE(Start(device));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  constexpr uint64_t kBad = 100 * 1024;
  device.failFrom = kBad;
  std::vector<uint8_t> buffer(1024), got;
  for (uint64_t at = 0; at + 1024 <= kBad; at += 1024) ASSERT_TRUE(ReadAll(device, f, buffer.data(), 1024, at, &got)) << at;
  uint32_t code = 0;
  EXPECT_FALSE(ReadAll(device, f, buffer.data(), 1024, kBad, &got, &code));
  EXPECT_EQ(code, Tolm::LowLevelError);
  device.failFrom = ~uint64_t{0};
  ASSERT_TRUE(ReadAll(device, f, buffer.data(), 1024, kBad, &got));
  EXPECT_TRUE(got == PreadRange(path, kBad, 1024)) << "nothing of the failed reads stayed in the cache";
  device.Close(f);
}

// The read-ahead holds cache blocks and the file's handle: closing the file waits it out.
TEST_F(AsynchDeviceTest, CloseWaitsOutARunningReadAhead) {
  const std::string path = Write("ahead.bin", Pattern(512 * 1024, 49));
  ShapedDevice device;
  ASSERT_TRUE(Start(device));
  AsynchFile* f = device.OpenFile(path.c_str());
  ASSERT_NE(f, nullptr);
  device.gateFrom = 64 * 1024;  // the stream's own reads stay below; the read-ahead passes it
  std::vector<uint8_t> buffer(2048), got;
  bool held = false;
  for (uint64_t at = 0; at < 64 * 1024 && !held; at += 2048) {
    ASSERT_TRUE(ReadAll(device, f, buffer.data(), 2048, at, &got));
    held = device.entered.Wait(0);
  }
  if (!held) held = device.entered.Wait(kPatience);
  ASSERT_TRUE(held) << "no read-ahead reached the gate";
  std::atomic<uint32_t> completedAtReturn{99};
  const uint32_t before = device.completed;
  std::thread closer([&] {
    device.Close(f);
    completedAtReturn = device.completed.load();
  });
  device.gateFrom = ~uint64_t{0};
  device.gate.Set();
  closer.join();
  EXPECT_GT(completedAtReturn.load(), before) << "Close returned while the read-ahead ran";
  EXPECT_EQ(device.GetOpenFileCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The front

class PlainDevice : public Tolm::Device {
 public:
  PlainDevice() : Device("plain:", Tolm::OpenMode::All) {}
  bool QueryAccess(const char*, uint32_t, uint32_t* mode) override {
    *mode = GetCapabilities();
    return true;
  }
  Tolm::File* GetOpenFile(uint32_t) override { return nullptr; }
  uint32_t GetTypeId() const override { return Tolm::GetStaticTypeId<PlainDevice>(); }
  Tolm::File* Open(const char*, uint32_t, uint32_t, uint32_t) override { return nullptr; }
  void Close(Tolm::File*) override {}
};

TEST_F(AsynchDeviceTest, FrontIsPublishedWhileTheRuntimeIsUp) {
  EXPECT_NE(Tolm::GetAsynchFileFront(), nullptr);
  Tolm::Shutdown();
  EXPECT_EQ(Tolm::GetAsynchFileFront(), nullptr);
  Tolm::StartUp();
  heap_ = Tolm::GetMainHeap();
  live_ = heap_->GetLiveCount();
}

// Puts a manager of the test's own in place of the published one for the fronts to find; the
// start-up devices stay registered with theirs, so none of them stands in for the test's devices.
class ScopedFileSystem {
 public:
  ScopedFileSystem() : m_previous(Tolm::GetFileSystem()) { Tolm::PublishFileSystem(&m_own); }
  ~ScopedFileSystem() { Tolm::PublishFileSystem(m_previous); }
  Tolm::FileSystem* Get() { return &m_own; }

 private:
  Tolm::FileSystem m_own;
  Tolm::FileSystem* m_previous;
};

TEST_F(AsynchDeviceTest, FrontOpensOnlyOnAsynchronousDevices) {
  Tolm::AsynchFileFront frontObject;
  Tolm::AsynchFileFront* front = &frontObject;
  const std::string path = Write("front.bin", Pattern(5000, 35));

  // Declared first, so the devices and the alias leave the manager before it goes.
  ScopedFileSystem scoped;
  Tolm::FileSystem* fs = scoped.Get();
  TestDevice device;
  const std::string names = dir_ + std::string(1, '\0');
  ASSERT_TRUE(device.SetNames(names.c_str()));
  ASSERT_TRUE(device.Configure(AsynchDeviceConfig{}, fs));
  PlainDevice plain;
  ASSERT_TRUE(fs->RegisterDevice(&plain));
  Tolm::Alias alias(("tdata:=" + dir_ + "\\").c_str());
  ASSERT_TRUE(fs->RegisterAlias(&alias));

  for (const std::string& text : {path, std::string("TDATA:front.bin"), dir_ + "\\front.bin"}) {
    SCOPED_TRACE(text);
    Tolm::AsynchDeviceBase* found = front->FindDevice(text.c_str());
    EXPECT_EQ(found, &device);
    AsynchFile* f = front->Open(text.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetFileSize(), 5000u);
    Tolm::AsynchStream stream(f, 0, 5000);
    std::vector<uint8_t> bytes(5000);
    EXPECT_EQ(stream.Read(bytes.data(), 5000, 0), 5000u);
    EXPECT_TRUE(bytes == Pattern(5000, 35));
    front->Close(f);
  }
  for (const char* text : {"plain:front.bin", "nowhere:x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(front->Open(text), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::DeviceNotFound);
    EXPECT_EQ(front->FindDevice(text), nullptr);
  }
  fs->UnregisterAlias(&alias);
  fs->UnregisterDevice(&plain);
}

}  // namespace AsynchDeviceTestFile
