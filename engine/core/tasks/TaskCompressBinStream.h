#pragma once
// A compressing write stream whose full blocks are compressed on the task threads while the
// writer fills the next buffer; blocks reach the target stream in the order they were filled.
// Without task threads the writing thread compresses them itself.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/tasks/ParallelItemTask.h"
#include "engine/streams/CompressedStream.h"
#include "runtime/tolm/threads/Sync.h"

class TaskCompressBinStream : public CompressedStream {
 public:
  enum RecordState : uint32_t { kFree = 0, kQueued = 1, kCompressing = 2, kCompressed = 3, kFinished = 4, kWritten = 5 };

  struct WorkerRecord {
    std::atomic<uint32_t> state{kFree};
    uint32_t sequence = 0xFFFFFFFFu;
    TaskCompressBinStream* stream = nullptr;
    uint32_t method = 0;
    uint32_t blockSize = 0;
    void* workMemory = nullptr;
    uint8_t* raw = nullptr;
    uint32_t rawSize = 0;
    uint8_t* output = nullptr;
    uint32_t compressedSize = 0;
    uint8_t* second = nullptr;  // the optimiser's buffer, for the methods that have one
    const uint8_t* produced = nullptr;  // the bytes to store: compressed, or the raw block
    uint32_t storedSize = 0;
    bool compressed = false;
    uint32_t checksum = 0;  // of the stored bytes
  };

  // Method 3 has no compressor: such a stream is invalid from the start, as the base makes it.
  TaskCompressBinStream(ByteStream* target, bool tableMode, bool ownsTarget, uint8_t method, uint32_t minimumSaving,
                        Tolm::Allocator* heap, uint32_t blockSize, uint32_t recordCount);
  ~TaskCompressBinStream() override;

  bool CompressAndWrite(const uint8_t* source, uint32_t u) override;
  void Flush() override;
  void Close() override;

  uint32_t LastSubmitted() const { return m_submitted; }
  uint32_t LastWritten();
  uint32_t RecordCount() const { return static_cast<uint32_t>(m_records.size()); }
  const WorkerRecord* Record(uint32_t i) const { return m_records[i]; }

  // Test seam: called on the compressing thread after a block is compressed, before it is queued
  // for writing.
  void (*afterCompress)(void* context, uint32_t sequence) = nullptr;
  void* afterCompressContext = nullptr;

 protected:
  const char* StreamName() const override { return "TaskCompressBinStream"; }

 private:
  static void CompressItem(void* context, void* item);
  void Submit();
  WorkerRecord* TakeFree();
  void WriteFinished();
  void WaitAllWritten();
  // Waits for a record to come back; without task threads, compresses queued blocks instead.
  void WaitForProgress();
  static bool HaveTaskThreads();

  std::vector<WorkerRecord*> m_records;
  uint32_t m_submitted = 0;
  uint32_t m_written = 0;
  std::vector<WorkerRecord*> m_free;
  std::vector<WorkerRecord*> m_finished;
  ItemRingTask m_task;
  Tolm::CriticalSection m_freeLock;
  Tolm::CriticalSection m_finishedLock;
  Tolm::Event m_returned{false, false};
  bool m_writing = false;
};
