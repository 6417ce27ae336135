#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/archives/ArchiveStreamReader.h"
#include "engine/archives/BigFileReader.h"
#include "runtime/tolm/files/AsynchDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "tests/engine/BigFileReaderTestSupport.h"

namespace {

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kPrefix = ArchiveStreamReader::kEntryPrefix;

// A read service driven by the test: reads wait until the test completes them (really reading the
// file then), or fail when told to.
class ManualReads : public StreamReadService {
 public:
  struct Issued {
    uint64_t position;
    uint32_t length;
  };
  bool Start(StreamReadRequest* request) override {
    if (refuseStarts) return false;
    pending.push_back(request);
    issued.push_back({request->position, request->length});
    return true;
  }
  bool Cancel(StreamReadRequest* request) override {
    for (size_t i = 0; i < pending.size(); ++i)
      if (pending[i] == request) {
        pending.erase(pending.begin() + static_cast<long>(i));
        ++cancelled;
        return true;
      }
    return false;
  }
  // Completes the oldest pending read; a short read when the file ends before `expected`.
  void CompleteOne(uint32_t status = 0) {
    ASSERT_FALSE(pending.empty());
    StreamReadRequest* r = pending.front();
    pending.erase(pending.begin());
    if (status == 0) {
      // The file's own synchronous reads stand in for the device's worker.
      uint32_t n = 0;
      const uint64_t left = r->file->GetFileSize() - std::min(r->position, r->file->GetFileSize());
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(r->length, left));
      if (!r->file->Seek(r->position) || (length && !r->file->Read(r->destination, length, &n)) || n < r->expected)
        status = Tolm::LowLevelError;
    }
    r->completion(r, status);
  }
  void CompleteAll() {
    while (!pending.empty()) CompleteOne();
  }
  std::vector<StreamReadRequest*> pending;
  std::vector<Issued> issued;
  int cancelled = 0;
  bool refuseStarts = false;
};

class ArchiveStreamReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_game.ok());
    // Entry 1 sits right after the file header's 26 bytes; entry 2 follows it inside the first
    // 512 KiB; entry 3 is large.
    m_entries = {{1, Pattern(1, 100)}, {2, Pattern(2, 3000)}, {3, Pattern(3, 1100 * kKiB)}, {4, {}}};
    ASSERT_TRUE(WriteTestArchive(m_game.File("Data0.forge"), m_entries));
    m_archive = Tolm::New<BigFileReader>(nullptr);
    m_hold.Assign(m_archive);
    ASSERT_TRUE(m_archive->Open("Data0.forge"));
  }
  uint64_t OffsetOf(uint32_t id) {
    uint64_t offset = 0;
    uint32_t size = 0;
    EXPECT_TRUE(m_archive->GetIndex()->GetEntryLocation(id, &offset, &size));
    return offset;
  }
  const std::vector<uint8_t>& Bytes(uint32_t id) { return m_entries[id - 1].data; }

  GameFolder m_game;
  std::vector<TestEntry> m_entries;
  BigFileReader* m_archive = nullptr;
  CountedRef<BigFileReader> m_hold;
  ManualReads m_reads;
};

TEST_F(ArchiveStreamReaderTest, TwoJobsInOneRegionCostOneAlignedRead) {
  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(5 * 512 * kKiB, 512 * kKiB));
  ASSERT_TRUE(reader.Prefetch(1, m_archive));
  ASSERT_TRUE(reader.Prefetch(2, m_archive));
  // One read from the 32 KiB boundary below the first entry covers both.
  ASSERT_EQ(m_reads.issued.size(), 1u);
  EXPECT_EQ(m_reads.issued[0].position, OffsetOf(1) / 0x8000 * 0x8000);
  m_reads.CompleteAll();

  for (uint32_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    uint32_t size = 0;
    ASSERT_TRUE(reader.BeginSkippingPrefix(id, m_archive, &size));
    ASSERT_EQ(size, Bytes(id).size());
    std::vector<uint8_t> out(size);
    ASSERT_TRUE(reader.Read(size, out.data()));
    EXPECT_EQ(out, Bytes(id));
    EXPECT_FALSE(reader.Read(1, out.data()));  // never past the job's end
    reader.End();
  }
  EXPECT_EQ(m_reads.issued.size(), 1u);

  // Data kept in a buffer serves a later job of the same archive without a read.
  ASSERT_TRUE(reader.Prefetch(2, m_archive));
  EXPECT_EQ(m_reads.issued.size(), 1u);
  uint32_t size = 0;
  ASSERT_TRUE(reader.BeginSkippingPrefix(2, m_archive, &size));
  std::vector<uint8_t> out(size);
  ASSERT_TRUE(reader.Read(size, out.data()));
  EXPECT_EQ(out, Bytes(2));
  reader.End();
}

TEST_F(ArchiveStreamReaderTest, ReadStartsAtTheThirtyTwoKiBBoundaryBelow) {
  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(128 * kKiB, 128 * kKiB));
  ASSERT_TRUE(reader.Prefetch(3, m_archive));
  ASSERT_FALSE(m_reads.issued.empty());
  const uint64_t offset = OffsetOf(3);
  EXPECT_EQ(m_reads.issued[0].position, offset / 0x8000 * 0x8000);
  EXPECT_EQ(m_reads.issued[0].length, 128 * kKiB);
}

TEST_F(ArchiveStreamReaderTest, SkippingAheadNeitherWaitsNorReadsTheSkippedRegion) {
  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(128 * kKiB, 128 * kKiB));
  ASSERT_TRUE(reader.Prefetch(3, m_archive));
  ASSERT_EQ(m_reads.issued.size(), 1u);  // one buffer: one read in flight
  uint32_t size = 0;
  ASSERT_TRUE(reader.Begin(3, m_archive, &size));
  ASSERT_EQ(size, Bytes(3).size() + kPrefix);

  // Nothing has arrived: the skip returns at once (a wait would block this thread for ever).
  const uint32_t skip = 700 * kKiB;
  ASSERT_TRUE(reader.Skip(skip));
  EXPECT_EQ(m_reads.cancelled, 1);  // the read in flight was no longer wanted
  ASSERT_EQ(m_reads.issued.size(), 2u);
  const uint64_t position = OffsetOf(3) + skip;
  // The next read holds the consumer's position; nothing between was read.
  EXPECT_LE(m_reads.issued[1].position, position);
  EXPECT_GT(m_reads.issued[1].position + m_reads.issued[1].length, position);
  EXPECT_GT(m_reads.issued[1].position, OffsetOf(3) + 128 * kKiB);

  m_reads.CompleteAll();
  std::vector<uint8_t> out(64);
  ASSERT_TRUE(reader.Read(64, out.data()));
  EXPECT_EQ(0, std::memcmp(out.data(), Bytes(3).data() + skip - kPrefix, 64));
  reader.End();
}

TEST_F(ArchiveStreamReaderTest, PrefixOnlyJobAndEmptyEntry) {
  ArchiveWriter writer;
  ASSERT_TRUE(writer.Open(m_game.File("Tiny.forge").c_str()));
  ASSERT_TRUE(writer.AddEntry(7, "x", 1));
  ASSERT_TRUE(writer.Finish());
  CountedRef<BigFileReader> tiny(Tolm::New<BigFileReader>(nullptr));
  ASSERT_TRUE(tiny->Open("Tiny.forge"));

  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(128 * kKiB, 128 * kKiB));
  ASSERT_TRUE(reader.Prefetch(7, tiny.Get()));
  m_reads.CompleteAll();
  uint32_t size = 0;
  ASSERT_TRUE(reader.BeginSkippingPrefix(7, tiny.Get(), &size));
  EXPECT_EQ(size, 1u);
  uint8_t byte = 0;
  ASSERT_TRUE(reader.Read(1, &byte));
  EXPECT_EQ(byte, 'x');
  reader.End();

  // An entry without data streams nothing: the prefix cannot even be skipped.
  ASSERT_TRUE(reader.Prefetch(4, m_archive));
  EXPECT_FALSE(reader.BeginSkippingPrefix(4, m_archive, &size));
  reader.End();
}

TEST_F(ArchiveStreamReaderTest, ConsumerOnlyTakesTheJobItAskedFor) {
  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(128 * kKiB, 128 * kKiB));
  uint32_t size = 0;
  EXPECT_FALSE(reader.Begin(1, m_archive, &size));  // nothing prefetched
  ASSERT_TRUE(reader.Prefetch(2, m_archive));
  ASSERT_TRUE(reader.Prefetch(1, m_archive));
  EXPECT_FALSE(reader.Begin(1, m_archive, &size));  // 2 is next: its bytes are not 1's
  EXPECT_FALSE(reader.IsConsuming());

  // Once the jobs run out the prefetch is lost; the consumer then refuses instead of taking the
  // next job's bytes.
  ArchiveStreamReader full(&m_reads);
  ASSERT_TRUE(full.InitBuffers(128 * kKiB, 128 * kKiB));
  m_reads.refuseStarts = true;
  uint32_t accepted = 0;
  while (accepted <= ArchiveStreamReader::kQueueSlots && full.Prefetch(1000 + accepted, m_archive)) ++accepted;
  ASSERT_LE(accepted, ArchiveStreamReader::kQueueSlots);
  EXPECT_FALSE(full.Prefetch(2, m_archive));
  EXPECT_FALSE(full.Begin(2, m_archive, &size));
  EXPECT_FALSE(full.IsConsuming());
  m_reads.refuseStarts = false;

  // Cancelling a prefetched job that was never scheduled only frees it.
  EXPECT_TRUE(full.Cancel(1001));
  EXPECT_FALSE(full.Cancel(1001));
  EXPECT_TRUE(reader.Cancel(2, m_archive));
  m_reads.CompleteAll();
  ASSERT_TRUE(reader.BeginSkippingPrefix(1, m_archive, &size));
  std::vector<uint8_t> out(size);
  ASSERT_TRUE(reader.Read(size, out.data()));
  EXPECT_EQ(out, Bytes(1));
  reader.End();
}

TEST_F(ArchiveStreamReaderTest, ReadErrorFailsTheReadAndRefusesLaterPrefetches) {
  static uint32_t s_hookStatus = 0;
  StreamReadErrorHook previous = SetStreamReadErrorHook([](uint32_t status) { s_hookStatus = status; });
  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(128 * kKiB, 128 * kKiB));
  ASSERT_TRUE(reader.Prefetch(1, m_archive));
  m_reads.CompleteOne(Tolm::LowLevelError);
  uint32_t size = 0;
  // Even the prefix cannot be skipped over the failed buffer, and nothing can be read.
  EXPECT_FALSE(reader.BeginSkippingPrefix(1, m_archive, &size));
  std::vector<uint8_t> out(100);
  EXPECT_FALSE(reader.Read(10, out.data()));
  reader.End();
  EXPECT_EQ(s_hookStatus, uint32_t(Tolm::LowLevelError));
  EXPECT_FALSE(m_archive->IsValid());
  EXPECT_FALSE(reader.Prefetch(2, m_archive));
  SetStreamReadErrorHook(previous);

  // Another archive streams on.
  ASSERT_TRUE(WriteTestArchive(m_game.File("Other.forge"), {{9, Pattern(9, 50)}}));
  CountedRef<BigFileReader> other(Tolm::New<BigFileReader>(nullptr));
  ASSERT_TRUE(other->Open("Other.forge"));
  ASSERT_TRUE(reader.Prefetch(9, other.Get()));
  m_reads.CompleteAll();
  ASSERT_TRUE(reader.BeginSkippingPrefix(9, other.Get(), &size));
  out.resize(size);
  ASSERT_TRUE(reader.Read(size, out.data()));
  EXPECT_EQ(out, Pattern(9, 50));
  reader.End();
}

TEST_F(ArchiveStreamReaderTest, ShortReadIsAFailure) {
  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(128 * kKiB, 128 * kKiB));
  ASSERT_TRUE(reader.Prefetch(3, m_archive));
  // The file loses its tail after it was opened: the read comes back short.
  ASSERT_EQ(truncate(m_game.File("Data0.forge").c_str(), static_cast<off_t>(OffsetOf(3) + 1000)), 0);
  m_reads.CompleteOne();
  uint32_t size = 0;
  ASSERT_TRUE(reader.Begin(3, m_archive, &size));
  std::vector<uint8_t> out(4);
  EXPECT_FALSE(reader.Read(4, out.data()));
  reader.End();
  EXPECT_FALSE(m_archive->IsValid());
}

TEST_F(ArchiveStreamReaderTest, StartFailureCallsTheErrorCallbackAndFailsInsteadOfHanging) {
  static int s_calls = 0;
  StreamReadErrorHook previous = SetStreamErrorCallback([](uint32_t value) { s_calls += value == 1; });
  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(128 * kKiB, 128 * kKiB));
  m_reads.refuseStarts = true;
  ASSERT_TRUE(reader.Prefetch(2, m_archive));
  EXPECT_GE(s_calls, 1);
  uint32_t size = 0;
  ASSERT_TRUE(reader.Begin(2, m_archive, &size));
  std::vector<uint8_t> out(4);
  EXPECT_FALSE(reader.Read(4, out.data()));
  reader.End();
  SetStreamErrorCallback(previous);
}

TEST_F(ArchiveStreamReaderTest, StatisticsCountQueuesAndBuffers) {
  ArchiveStreamReader reader(&m_reads);
  ASSERT_TRUE(reader.InitBuffers(2 * 128 * kKiB, 128 * kKiB));
  ASSERT_TRUE(reader.Prefetch(3, m_archive));
  ASSERT_TRUE(reader.Prefetch(1, m_archive));
  EngineArray<StreamReaderStatistics> stats;
  ASSERT_TRUE(reader.ReportStatistics(&stats));
  ASSERT_EQ(stats.Count(), 1u);
  EXPECT_EQ(stats[0].reader, &reader);
  EXPECT_EQ(stats[0].bufferCount, 2u);
  EXPECT_EQ(stats[0].idleBuffers, 0u);  // both reading
  EXPECT_EQ(stats[0].queued, 1u);       // job 1 waits behind job 3
  EXPECT_EQ(stats[0].inProgress, 1u);
  EXPECT_FALSE(reader.InitBuffers(128 * kKiB, 128 * kKiB));  // once only
}

// The runtime's service: the asynchronous device's worker reads while the consumer waits.
class ThreadedArchiveStreamReaderTest : public ArchiveStreamReaderTest {};

TEST_F(ThreadedArchiveStreamReaderTest, AsynchDeviceStreamsEntriesAcrossBufferEdges) {
  ArchiveStreamReader reader;
  ASSERT_TRUE(reader.InitBuffers(3 * 128 * kKiB, 128 * kKiB));
  for (uint32_t id : {1u, 3u, 2u}) ASSERT_TRUE(reader.Prefetch(id, m_archive));
  for (uint32_t id : {1u, 3u, 2u}) {
    SCOPED_TRACE(id);
    uint32_t size = 0;
    ASSERT_TRUE(reader.BeginSkippingPrefix(id, m_archive, &size));
    std::vector<uint8_t> out(size);
    // Odd chunk sizes cross buffer edges.
    for (uint32_t done = 0; done < size;) {
      const uint32_t n = std::min<uint32_t>(size - done, 7777);
      ASSERT_TRUE(reader.Read(n, out.data() + done));
      done += n;
    }
    EXPECT_EQ(out, Bytes(id));
    reader.End();
  }
}

// Jobs ended or left behind while the device still reads for them: the reader withdraws or waits
// out every read, and gives back every archive reference it took.
TEST_F(ThreadedArchiveStreamReaderTest, ReadsInFlightAreWithdrawnOrWaitedOut) {
  const uint32_t references = m_archive->GetRefCount();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ArchiveStreamReader reader;
    ASSERT_TRUE(reader.InitBuffers(4 * 128 * kKiB, 128 * kKiB));
    for (uint32_t id : {3u, 1u, 2u}) ASSERT_TRUE(reader.Prefetch(id, m_archive));
    uint32_t size = 0;
    ASSERT_TRUE(reader.BeginSkippingPrefix(3, m_archive, &size));
    std::vector<uint8_t> out(1000 + round * 500);
    ASSERT_TRUE(reader.Read(static_cast<uint32_t>(out.size()), out.data()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), Bytes(3).begin()));
    if (round % 2) reader.End();  // else the reader goes with the job still being consumed
  }
  EXPECT_EQ(m_archive->GetRefCount(), references);
  EXPECT_TRUE(m_archive->IsValid());
}

}  // namespace
