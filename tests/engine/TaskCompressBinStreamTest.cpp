#include "engine/core/tasks/TaskCompressBinStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "StreamTestSupport.h"
#include "engine/core/tasks/EngineThread.h"
#include "engine/streams/MemoryStream.h"

using StreamTest::Bytes;
using StreamTest::ItemSource;

// File-local names stay unique when this file is compiled in a batch with others.
namespace TaskCompressBinStreamTestFile {

Bytes SampleData(uint32_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char kWords[] = "powder carve halfpipe rail ollie ";
  Bytes out(size);
  for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(kWords[(i * 5 + i / 61) % (sizeof(kWords) - 1)]);
  // Noise in every fourth block so that stored and compressed chunks alternate.
  for (uint32_t i = 0; i < size; ++i)
    if ((i / 4096) % 4 == 3) out[i] = static_cast<uint8_t>(rng());
  return out;
}

void WriteInPieces(ByteStream& writer, const Bytes& data) {
  size_t at = 0, piece = 1;
  while (at < data.size()) {
    uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - at));
    ASSERT_EQ(writer.Write(data.data() + at, n), n);
    at += n;
    piece = piece * 3 + 1;
    if (piece > 9000) piece = 7;
  }
}

// The single-threaded stream's bytes: the parallel one must write exactly these.
Bytes Reference(const Bytes& data, uint8_t method, bool table, uint32_t block) {
  MemoryStream sink(0, true);
  {
    CompressedStream writer(&sink, true, table, false, method, 10, false, nullptr, block);
    WriteInPieces(writer, data);
    writer.Close();
  }
  return StreamTest::Written(sink);
}

Bytes Parallel(const Bytes& data, uint8_t method, bool table, uint32_t block, uint32_t records,
               void (*hook)(void*, uint32_t) = nullptr, void* context = nullptr) {
  MemoryStream sink(0, true);
  {
    TaskCompressBinStream writer(&sink, table, false, method, 10, nullptr, block, records);
    EXPECT_TRUE(writer.IsValid());
    writer.afterCompress = hook;
    writer.afterCompressContext = context;
    WriteInPieces(writer, data);
    writer.Flush();
    EXPECT_EQ(writer.LastWritten(), writer.LastSubmitted());
    writer.Close();
    EXPECT_TRUE(writer.IsValid());
  }
  return StreamTest::Written(sink);
}

Bytes ReadBack(const Bytes& packed, size_t size) {
  ItemSource source;
  MemoryStream memory(source.Add(packed), false);
  CompressedStream reader(&memory, false, false, false, 0, 10, false, nullptr);
  Bytes back(size);
  EXPECT_EQ(reader.Read(back.data(), static_cast<uint32_t>(size)), size);
  EXPECT_TRUE(reader.AtEnd());
  return back;
}

TEST(TaskCompressBinStreamTest, WithoutTaskThreadsTheWriterCompressesAndMatchesThePlainStream) {
  Bytes data = SampleData(70000, 3);
  for (uint8_t method = 0; method < 3; ++method) {
    for (bool table : {false, true}) {
      SCOPED_TRACE(::testing::Message() << int(method) << (table ? " table" : " inline"));
      Bytes packed = Parallel(data, method, table, 4096, 3);
      EXPECT_EQ(packed, Reference(data, method, table, 4096));
      EXPECT_EQ(ReadBack(packed, data.size()), data);
    }
  }
}

TEST(TaskCompressBinStreamTest, EmptyFlushSubmitsNothingAndTheCodeclessMethodIsRefused) {
  MemoryStream sink(0, true);
  {
    TaskCompressBinStream writer(&sink, false, false, CompressedStream::kLzo1x1, 10, nullptr, 4096, 2);
    uint32_t header = sink.GetOffset();
    writer.Flush();
    EXPECT_EQ(writer.LastSubmitted(), 0u);
    EXPECT_EQ(writer.LastWritten(), 0u);
    EXPECT_EQ(sink.GetOffset(), header);
    ASSERT_EQ(writer.RecordCount(), 2u);
    EXPECT_NE(writer.Record(0)->workMemory, nullptr);
    EXPECT_EQ(writer.Record(0)->state.load(), TaskCompressBinStream::kFree);
  }
  MemoryStream other(0, true);
  TaskCompressBinStream lzx(&other, false, false, CompressedStream::kLzx, 10, nullptr, 4096, 2);
  EXPECT_FALSE(lzx.IsValid());
  EXPECT_EQ(lzx.RecordCount(), 0u);
  uint8_t byte = 1;
  lzx.Write(&byte, 1);
  lzx.Flush();  // nothing to wait for
}

class ThreadedTaskCompressBinStreamTest : public ::testing::Test {
 protected:
  void StartThreads(int n) {
    for (int i = 0; i < n; ++i) {
      threads.push_back(std::make_unique<TaskThread>());
      ASSERT_TRUE(threads.back()->Start(nullptr, static_cast<uint32_t>(i), Tolm::kAffinityNotSet));
    }
  }
  void TearDown() override {
    for (auto& thread : threads) thread->Stop();
    threads.clear();
    TaskQueueManager::Get().Reset();
  }
  std::vector<std::unique_ptr<TaskThread>> threads;
};

TEST_F(ThreadedTaskCompressBinStreamTest, RoundTripsOnSeveralThreadCounts) {
  Bytes data = SampleData(300000, 9);
  Bytes reference = Reference(data, CompressedStream::kLzo1x1, false, 8192);
  for (int count : {1, 2, 4}) {
    SCOPED_TRACE(count);
    StartThreads(count - static_cast<int>(threads.size()));
    EXPECT_EQ(Parallel(data, CompressedStream::kLzo1x1, false, 8192, 6), reference);
  }
}

// Block 1 is held back until block 3 has been compressed, so blocks finish out of order.
struct Holdback {
  std::atomic<bool> thirdDone{false};
  std::atomic<uint32_t> firstFinishedAfter{0};
  static void Hook(void* context, uint32_t sequence) {
    auto* self = static_cast<Holdback*>(context);
    if (sequence == 3) self->thirdDone.store(true);
    if (sequence == 1) {
      while (!self->thirdDone.load()) Tolm::Thread::Yield();
      self->firstFinishedAfter.store(3);
    }
  }
};

TEST_F(ThreadedTaskCompressBinStreamTest, BlocksFinishingOutOfOrderAreWrittenInOrder) {
  StartThreads(4);
  Bytes data = SampleData(12 * 4096, 21);
  Holdback holdback;
  Bytes packed = Parallel(data, CompressedStream::kLzo1x1, false, 4096, 8, &Holdback::Hook, &holdback);
  EXPECT_EQ(holdback.firstFinishedAfter.load(), 3u);
  EXPECT_EQ(packed, Reference(data, CompressedStream::kLzo1x1, false, 4096));
  EXPECT_EQ(ReadBack(packed, data.size()), data);
}

}  // namespace TaskCompressBinStreamTestFile
