#include "engine/core/tasks/TaskCompressBinStream.h"

#include <algorithm>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Thread.h"

namespace {

constexpr size_t kBufferAlignment = 128;

uint8_t* AllocBlock(uint32_t bytes, Tolm::Allocator* heap) {
  return static_cast<uint8_t*>(Tolm::MemAllocAligned(bytes ? bytes : 1, kBufferAlignment, heap));
}

}  // namespace

TaskCompressBinStream::TaskCompressBinStream(ByteStream* target, bool tableMode, bool ownsTarget, uint8_t method,
                                             uint32_t minimumSaving, Tolm::Allocator* heap, uint32_t blockSize,
                                             uint32_t recordCount)
    : CompressedStream(target, true, tableMode, ownsTarget, method, minimumSaving, false, heap, blockSize),
      m_task(&TaskCompressBinStream::CompressItem, this, static_cast<int32_t>(std::max<uint32_t>(recordCount, 1))) {
  m_task.SetTaskName("TaskCompressBinStream");
  m_task.SetName("TaskCompressBinStream::Execute");
  m_task.SetJobThreadKind(0xFF);
  if (!IsValid()) return;  // the base refused the method or the block size
  recordCount = std::max<uint32_t>(recordCount, 1);
  uint32_t size = GetChunkCapacity();
  for (uint32_t i = 0; i < recordCount; ++i) {
    auto* record = Tolm::New<WorkerRecord>(nullptr);
    if (!record) break;
    record->stream = this;
    record->method = method;
    record->blockSize = size;
    record->workMemory = AllocWorkMemory(method, heap);
    record->raw = AllocBlock(size, heap);
    record->output = AllocBlock(MaxCompressedSize(size) + 16, heap);
    if (method == kLzo1x999) record->second = AllocBlock(MaxCompressedSize(size) + 16, heap);
    m_records.push_back(record);
    bool complete = record->raw && record->output && (record->workMemory || WorkMemorySize(method) == 0) &&
                    (method != kLzo1x999 || record->second);
    if (!complete) break;
    m_free.push_back(record);
  }
  if (m_free.size() != recordCount) {
    valid = 0;  // out of memory: nothing is written
    m_free.clear();
  }
}

TaskCompressBinStream::~TaskCompressBinStream() {
  WaitAllWritten();
  // A task thread may still be leaving the worker routine.
  while (m_task.taken.load(std::memory_order_acquire) != 0 || m_task.GetState() != TaskState::kUnscheduled) {
    Tolm::Thread::Sleep(1);
  }
  CompressedStream::Close();
  for (WorkerRecord* record : m_records) {
    FreeWorkMemory(record->method, record->workMemory);
    Tolm::MemFree(record->raw);
    Tolm::MemFree(record->output);
    Tolm::MemFree(record->second);
    Tolm::Delete(record);
  }
  m_returned.Close();
}

bool TaskCompressBinStream::HaveTaskThreads() { return TaskQueueManager::Get().GetRegisteredThreads() > 0; }

uint32_t TaskCompressBinStream::LastWritten() {
  Tolm::ScopedLock hold(&m_finishedLock);
  return m_written;
}

void TaskCompressBinStream::WaitForProgress() {
  if (!HaveTaskThreads()) {
    // Nobody else compresses: do the queued blocks here, which also writes them.
    m_task.RunOnCaller();
    return;
  }
  m_returned.Wait();
  m_returned.Reset();
}

TaskCompressBinStream::WorkerRecord* TaskCompressBinStream::TakeFree() {
  for (;;) {
    {
      Tolm::ScopedLock hold(&m_freeLock);
      if (!m_free.empty()) {
        WorkerRecord* record = m_free.back();
        m_free.pop_back();
        return record;
      }
    }
    WaitForProgress();
  }
}

bool TaskCompressBinStream::CompressAndWrite(const uint8_t* source, uint32_t u) {
  if (u == 0) return true;
  if (!IsValid() || m_records.empty() || source != inputBuffer) return false;
  WorkerRecord* record = TakeFree();
  // Swap, not copy: the record keeps the filled block, the stream fills the record's buffer.
  std::swap(record->raw, inputBuffer);
  record->rawSize = u;
  record->sequence = ++m_submitted;
  record->state.store(kQueued, std::memory_order_release);
  // Never full: the ring has a slot for every record.
  m_task.Push(record);
  if (!HaveTaskThreads()) m_task.RunOnCaller();
  return IsValid();
}

void TaskCompressBinStream::CompressItem(void* context, void* item) {
  auto* self = static_cast<TaskCompressBinStream*>(context);
  auto* record = static_cast<WorkerRecord*>(item);
  record->state.store(kCompressing, std::memory_order_release);
  uint32_t size = 0;
  const uint8_t* produced = nullptr;
  bool ok = CompressBlock(static_cast<uint8_t>(record->method), record->raw, record->rawSize, record->output,
                          record->second, record->workMemory, &produced, &size);
  // The form and its checksum are chosen here, in parallel; the writer only copies bytes out.
  record->compressed = ok && IsWorthCompressing(size, record->rawSize, self->minimumSaving);
  record->compressedSize = ok ? size : 0;
  record->produced = record->compressed ? produced : record->raw;
  record->storedSize = record->compressed ? size : record->rawSize;
  record->checksum = Checksum(record->produced, record->storedSize);
  record->state.store(kCompressed, std::memory_order_release);
  if (self->afterCompress) self->afterCompress(self->afterCompressContext, record->sequence);
  {
    Tolm::ScopedLock hold(&self->m_finishedLock);
    self->m_finished.push_back(record);
    record->state.store(kFinished, std::memory_order_release);
  }
  self->WriteFinished();
}

void TaskCompressBinStream::WriteFinished() {
  for (;;) {
    WorkerRecord* next = nullptr;
    {
      Tolm::ScopedLock hold(&m_finishedLock);
      if (m_writing) return;  // the thread at it writes this one too
      auto it = std::find_if(m_finished.begin(), m_finished.end(),
                             [this](const WorkerRecord* r) { return r->sequence == m_written + 1; });
      if (it == m_finished.end()) return;
      next = *it;
      m_finished.erase(it);
      m_writing = true;
    }
    WriteChunk(next->produced, next->storedSize, next->rawSize, next->compressed, next->checksum);
    next->state.store(kWritten, std::memory_order_release);
    {
      Tolm::ScopedLock hold(&m_finishedLock);
      m_written = next->sequence;
      m_writing = false;
    }
    {
      Tolm::ScopedLock hold(&m_freeLock);
      next->sequence = 0xFFFFFFFFu;
      next->state.store(kFree, std::memory_order_release);
      m_free.push_back(next);
    }
    m_returned.Set();
  }
}

void TaskCompressBinStream::WaitAllWritten() {
  while (LastWritten() != m_submitted) WaitForProgress();
}

void TaskCompressBinStream::Flush() {
  if (IsReading()) return;
  if (position > 0 && IsValid()) {
    CompressAndWrite(inputBuffer, position);
    position = 0;
  }
  WaitAllWritten();
  if (underlying) underlying->Flush();
}

void TaskCompressBinStream::Close() {
  if (!IsReading() && position > 0 && IsValid()) {
    CompressAndWrite(inputBuffer, position);
    position = 0;
  }
  WaitAllWritten();
  CompressedStream::Close();
}
