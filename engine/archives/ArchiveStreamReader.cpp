#include "engine/archives/ArchiveStreamReader.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/archives/Archive.h"
#include "engine/archives/BigFileReader.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Thread.h"

static_assert(offsetof(StreamJob, archive) == ChunkedBlockPool::kRecordRefOffset);
static_assert(sizeof(StreamJob) <= ChunkedBlockPool::kBlockSize);

namespace {

std::atomic<StreamReadErrorHook> g_readErrorHook{nullptr};
std::atomic<StreamReadErrorHook> g_errorCallback{nullptr};

constexpr uint64_t kNoPosition = ~uint64_t{0};
constexpr uint32_t kReadStatusError = Tolm::LowLevelError;

uint64_t RoundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// --- The platform's read service: one worker reading with pread in request order. ---

class PreadReadService final : public StreamReadService {
 public:
  enum State : uint32_t { kIdle = 0, kQueued = 1, kRunning = 2 };

  PreadReadService() : m_worker(this) {
    m_worker.SetName("Tolm::StreamReads");
    m_started = m_worker.Start();
  }
  ~PreadReadService() override {
    {
      Tolm::ScopedLock guard(&m_lock);
      m_stop = true;
    }
    m_event.Set();
    if (m_started) m_worker.WaitForExit(Tolm::kInfinite);
    m_event.Close();
    m_lock.Destroy();
  }

  bool Start(StreamReadRequest* request) override {
    if (!m_started) return false;
    {
      Tolm::ScopedLock guard(&m_lock);
      if (m_stop) return false;
      request->next = nullptr;
      request->state = kQueued;
      if (m_tail)
        m_tail->next = request;
      else
        m_head = request;
      m_tail = request;
    }
    m_event.Set();
    return true;
  }

  bool Cancel(StreamReadRequest* request) override {
    Tolm::ScopedLock guard(&m_lock);
    if (request->state != kQueued) return false;
    StreamReadRequest* previous = nullptr;
    for (StreamReadRequest* r = m_head; r; previous = r, r = r->next) {
      if (r != request) continue;
      (previous ? previous->next : m_head) = r->next;
      if (m_tail == r) m_tail = previous;
      r->state = kIdle;
      return true;
    }
    return false;
  }

 private:
  class Worker : public Tolm::Thread {
   public:
    explicit Worker(PreadReadService* owner) : m_owner(owner) {}
    void Run() override { m_owner->Loop(); }

   private:
    PreadReadService* m_owner;
  };

  void Loop() {
    for (;;) {
      StreamReadRequest* request = nullptr;
      {
        Tolm::ScopedLock guard(&m_lock);
        if (m_stop) return;
        request = m_head;
        if (request) {
          m_head = request->next;
          if (!m_head) m_tail = nullptr;
          request->state = kRunning;
        }
      }
      if (!request) {
        m_event.Wait(Tolm::kInfinite);
        continue;
      }
      const uint32_t status = ReadAll(request);
      {
        Tolm::ScopedLock guard(&m_lock);
        request->state = kIdle;
      }
      request->completion(request, status);
    }
  }

  // Every expected byte, or a failure: a read that comes back short is never a success.
  static uint32_t ReadAll(StreamReadRequest* request) {
    uint32_t done = 0;
    while (done < request->length) {
      const ssize_t n = pread(request->descriptor, request->destination + done, request->length - done,
                              static_cast<off_t>(request->position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return kReadStatusError;
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    return done >= request->expected ? 0 : kReadStatusError;
  }

  Worker m_worker;
  Tolm::CriticalSection m_lock{Tolm::kDefaultSpinCount};
  Tolm::Event m_event{false, true};
  StreamReadRequest* m_head = nullptr;
  StreamReadRequest* m_tail = nullptr;
  bool m_stop = false;
  bool m_started = false;
};

}  // namespace

StreamReadService* CreatePreadReadService() { return Tolm::New<PreadReadService>(nullptr); }

void DestroyPreadReadService(StreamReadService* service) {
  Tolm::Delete(static_cast<PreadReadService*>(service));
}

StreamReadErrorHook SetStreamReadErrorHook(StreamReadErrorHook hook) { return g_readErrorHook.exchange(hook); }

StreamReadErrorHook SetStreamErrorCallback(StreamReadErrorHook callback) { return g_errorCallback.exchange(callback); }

BigFileReader* StreamJob::GetArchive() const { return static_cast<BigFileReader*>(archive.Get()); }

// --- The reader. ---

ArchiveStreamReader::ArchiveStreamReader(StreamReadService* service) : m_service(service) {
  m_queued.Allocate(kQueueSlots);
  m_inProgress.Allocate(kQueueSlots);
  if (!m_service) {
    m_service = CreatePreadReadService();
    m_ownsService = 1;
  }
}

ArchiveStreamReader::~ArchiveStreamReader() {
  m_lock.Enter();
  m_shuttingDown = 1;
  StreamJob* job = nullptr;
  while (m_queued.TryPop(&job))
    if (job && job != m_consumerJob && job != m_scheduledJob) FreeJob(job);
  // Withdraw what has not run; wait out what has.
  for (;;) {
    for (uint32_t i = 0; i < m_bufferCount; ++i)
      if (m_buffers[i].pendingRead) CancelRead(&m_buffers[i]);
    if (m_readsInFlight == 0) break;
    m_wake.Reset();
    m_lock.Leave();
    m_wake.Wait(1);
    m_lock.Enter();
  }
  while (m_inProgress.TryPop(&job)) {
    if (!job || job == m_consumerJob) continue;
    job->bufferMask = 0;
    FreeJob(job);
  }
  if (m_consumerJob) {
    m_consumerJob->bufferMask = 0;
    FreeJob(m_consumerJob);
    m_consumerJob = nullptr;
  }
  m_scheduledJob = nullptr;
  m_lock.Leave();

  if (m_ownsService) DestroyPreadReadService(m_service);
  Tolm::DeleteArray(m_buffers);
  if (m_bufferBlock) Tolm::MemFree(m_bufferBlock);
  m_wake.Close();
  m_lock.Destroy();
}

bool ArchiveStreamReader::InitBuffers(uint32_t totalBytes, uint32_t bufferSize) {
  Tolm::ScopedLock guard(&m_lock);
  if (m_buffers || bufferSize == 0 || bufferSize % kReadAlignment != 0 || totalBytes / bufferSize == 0 ||
      totalBytes / bufferSize > kMaxBuffers) {
    Tolm::SetLastError(Tolm::BadParameter);
    return false;
  }
  const uint32_t count = totalBytes / bufferSize;
  m_bufferBlock = static_cast<uint8_t*>(Tolm::MemAllocAligned(size_t(count) * bufferSize, kDeviceAlignment));
  m_buffers = Tolm::NewArray<StreamBuffer>(nullptr, count);
  if (!m_bufferBlock || !m_buffers) {
    if (m_bufferBlock) Tolm::MemFree(m_bufferBlock);
    Tolm::DeleteArray(m_buffers);
    m_bufferBlock = nullptr;
    m_buffers = nullptr;
    Tolm::SetLastError(Tolm::OutOfMemory);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    StreamBuffer& b = m_buffers[i];
    b.memory = m_bufferBlock + size_t(i) * bufferSize;
    b.mask = 1u << i;
    b.reader = this;
    b.request.context = &b;
    b.request.completion = &ArchiveStreamReader::OnReadComplete;
  }
  m_bufferSize = bufferSize;
  m_bufferCount = count;
  return true;
}

void ArchiveStreamReader::LookUp(StreamJob* job) {
  BigFileReader* archive = job->GetArchive();
  uint64_t offset = kNoPosition;
  uint32_t size = 0;
  if (archive && archive->GetIndex() && archive->GetIndex()->GetEntryLocation(job->id, &offset, &size) && size != 0 &&
      size <= 0xFFFFFFFFu - kEntryPrefix) {
    job->offset = offset;
    job->size = size + kEntryPrefix;
  } else {
    // Absent, empty, or too large to stream with its prefix: no data.
    job->offset = offset;
    job->size = 0;
  }
}

bool ArchiveStreamReader::Prefetch(uint32_t objectId, BigFileReader* archive) {
  Tolm::ScopedLock guard(&m_lock);
  if (m_shuttingDown || !archive || !archive->IsValid() || !m_buffers) return false;
  auto* job = static_cast<StreamJob*>(m_jobPool.AllocateRecord());
  if (!job) return false;
  job->offset = kNoPosition;
  job->id = objectId;
  job->size = kUnknown;
  job->bufferMask = 0;
  job->started = 0;
  job->archive.Assign(archive);
  if (archive->GetRuntimeFile()) LookUp(job);
  if (!m_queued.TryPush(job)) {
    m_jobPool.Free(job);  // a full queue drops the prefetch
    return true;
  }
  Schedule();
  return true;
}

bool ArchiveStreamReader::Schedule() {
  bool again = true;
  bool ok = true;
  while (again && ok) {
    again = false;
    ok = ScheduleStep(&again);
  }
  return ok;
}

bool ArchiveStreamReader::ScheduleStep(bool* again) {
  if (m_shuttingDown) return true;
  if (!m_scheduledJob) {
    StreamJob* job = nullptr;
    while (m_queued.TryPeek(0, &job) && !job) m_queued.TryPop(&job);
    if (!job) return true;
    if (!job->started) {
      if (m_inProgress.IsFull()) {
        StreamJob* front = nullptr;
        while (m_inProgress.TryPeek(0, &front) && !front) m_inProgress.TryPop(&front);
        if (m_inProgress.IsFull()) return true;
      }
      m_inProgress.TryPush(job);
    }
    m_queued.TryPop(&job);
    m_scheduledJob = job;
    m_scheduledBytes = 0;
  }
  StreamJob* job = m_scheduledJob;
  BigFileReader* archive = job->GetArchive();
  if (!archive->GetRuntimeFile()) {
    if (m_readsInFlight) return true;
    if (!archive->ReopenRuntimeFile()) return false;
  }
  if (job->size == kUnknown) LookUp(job);

  uint64_t p = job->offset + m_scheduledBytes;
  uint64_t r = job->size - m_scheduledBytes;
  const uint32_t key = archive->GetNameCrc();
  const uint32_t serial = archive->GetOpenSerial();

  if (m_scheduledBytes == 0 && r > 0) {
    // Reuse what a buffer of the same archive already holds.
    for (uint32_t i = 0; i < m_bufferCount && r > 0; ++i) {
      StreamBuffer& b = m_buffers[i];
      if (b.start == kNoPosition || b.status != 0 || b.archiveKey != key || b.archiveSerial != serial) continue;
      if ((job->bufferMask & b.mask) || p < b.start || p >= b.start + b.length) continue;
      const uint64_t k = std::min<uint64_t>(r, b.start + b.length - p);
      if (k == 0) continue;
      ++b.users;
      job->bufferMask |= b.mask;
      p += k;
      m_scheduledBytes += static_cast<uint32_t>(k);
      r -= k;
      i = ~0u;  // search again from the first buffer
    }
  }
  if (r > 0) {
    const uint64_t aligned = p / kReadAlignment * kReadAlignment;
    r += p - aligned;
    p = aligned;
  }
  const bool limited = m_consumerJob == job;
  const uint64_t limit = job->offset + m_consumed;
  while (r > 0) {
    const uint64_t n = std::min<uint64_t>(r, m_bufferSize);
    if (limited && p + n < limit) {
      // Below the consumer: it skipped this part, nothing to read.
      m_scheduledBytes += static_cast<uint32_t>(std::min<uint64_t>(n, m_scheduledBytes + n));
      p += n;
      r -= n;
      continue;
    }
    StreamBuffer* free = nullptr;
    for (uint32_t i = 0; i < m_bufferCount && !free; ++i)
      if (m_buffers[i].users == 0 && !m_buffers[i].pendingRead) free = &m_buffers[i];
    if (!free) break;
    free->users = 1;
    job->bufferMask |= free->mask;
    if (!IssueRead(free, p, static_cast<uint32_t>(n), archive)) {
      job->bufferMask &= ~free->mask;
      break;
    }
    p += n;
    m_scheduledBytes += static_cast<uint32_t>(n);
    r -= n;
  }
  if (r > 0) return true;
  m_scheduledJob = nullptr;
  m_scheduledBytes = 0;
  *again = true;
  return true;
}

bool ArchiveStreamReader::IssueRead(StreamBuffer* b, uint64_t position, uint32_t wanted, BigFileReader* archive) {
  const uint64_t fileSize = archive->GetFileSize();
  const int descriptor = archive->GetRuntimeDescriptor();
  bool ok = descriptor >= 0 && position < fileSize;
  if (ok) {
    const uint64_t n = std::min<uint64_t>(m_bufferSize, RoundUp(wanted, kDeviceAlignment));
    const uint64_t length = std::min<uint64_t>(n, RoundUp(fileSize, kDeviceAlignment) - position);
    b->start = position;
    b->length = static_cast<uint32_t>(std::min<uint64_t>(length, fileSize - position));
    b->archiveKey = archive->GetNameCrc();
    b->archiveSerial = archive->GetOpenSerial();
    b->status = 0;
    archive->AddRef();
    b->archive = archive;
    StreamReadRequest& request = b->request;
    request.descriptor = descriptor;
    request.position = position;
    request.destination = b->memory;
    request.length = static_cast<uint32_t>(length);
    request.expected = b->length;
    b->pendingRead = &request;
    ++m_readsInFlight;
    ++m_readsIssued;
    ok = m_service->Start(&request);
    if (!ok) {
      b->pendingRead = nullptr;
      --m_readsInFlight;
      b->archive = nullptr;
      archive->Release();
    }
  }
  if (!ok) {
    if (StreamReadErrorHook callback = g_errorCallback.load()) callback(1);
    b->start = kNoPosition;
    b->length = 0;
    if (b->users) --b->users;
  }
  return ok;
}

void ArchiveStreamReader::OnReadComplete(StreamReadRequest* request, uint32_t status) {
  auto* b = static_cast<StreamBuffer*>(request->context);
  ArchiveStreamReader* self = b->reader;
  if (status == kReadStatusError)
    if (StreamReadErrorHook hook = g_readErrorHook.load()) hook(status);
  BigFileReader* archive = nullptr;
  {
    Tolm::ScopedLock guard(&self->m_lock);
    if (status != 0 && b->archive) b->archive->MarkInvalid();
    archive = b->archive;
    b->archive = nullptr;
    b->pendingRead = nullptr;
    b->status = status;
    --self->m_readsInFlight;
    // The last reference may close the archive: not under the lock.
    self->m_wake.Set();
  }
  if (archive) archive->Release();
}

void ArchiveStreamReader::CancelRead(StreamBuffer* b) {
  if (!b->pendingRead || !m_service->Cancel(b->pendingRead)) return;
  b->pendingRead = nullptr;
  b->start = kNoPosition;
  b->length = 0;
  b->status = 0;
  if (b->archive) {
    b->archive->Release();
    b->archive = nullptr;
  }
  --m_readsInFlight;
  m_wake.Set();
}

bool ArchiveStreamReader::DropUser(StreamBuffer* b) {
  if (b->users) --b->users;
  if (b->users != 0) return false;
  if (b->pendingRead) CancelRead(b);
  return true;
}

StreamBuffer* ArchiveStreamReader::FindConsumerBuffer(bool* freed) {
  StreamJob* job = m_consumerJob;
  const uint64_t q = job->offset + m_consumed;
  for (uint32_t i = 0; i < m_bufferCount; ++i) {
    StreamBuffer& b = m_buffers[i];
    if (!(job->bufferMask & b.mask)) continue;
    if (b.start == kNoPosition || b.start + b.length <= q) {
      job->bufferMask &= ~b.mask;
      if (DropUser(&b)) *freed = true;
      continue;
    }
    if (q >= b.start && q < b.start + b.length) {
      m_consumerBuffer = &b;
      m_offsetInBuffer = static_cast<uint32_t>(q - b.start);
      m_availableInBuffer = static_cast<uint32_t>(std::min<uint64_t>(b.start + b.length - q, job->size - m_consumed));
      return &b;
    }
  }
  return nullptr;
}

void ArchiveStreamReader::ReleaseConsumerBuffer(bool* freed) {
  StreamBuffer* b = m_consumerBuffer;
  m_consumerBuffer = nullptr;
  m_availableInBuffer = 0;
  m_offsetInBuffer = 0;
  if (!b) return;
  m_consumerJob->bufferMask &= ~b->mask;
  if (DropUser(b)) *freed = true;
}

StreamJob* ArchiveStreamReader::PeekNext(bool* fromQueued) {
  StreamJob* job = nullptr;
  while (m_inProgress.TryPeek(0, &job) && !job) m_inProgress.TryPop(&job);
  if (job) {
    *fromQueued = false;
    return job;
  }
  for (int32_t i = 0; m_queued.TryPeek(i, &job); ++i)
    if (job) {
      *fromQueued = true;
      return job;
    }
  return nullptr;
}

bool ArchiveStreamReader::Begin(uint32_t objectId, BigFileReader* archive, uint32_t* size) {
  Tolm::ScopedLock guard(&m_lock);
  if (m_consumerJob || m_shuttingDown) return false;
  bool fromQueued = false;
  StreamJob* job = PeekNext(&fromQueued);
  // The oldest job must be the one asked for: anything else would stream another object's bytes.
  if (!job || job->id != objectId || (archive && job->GetArchive() != archive)) {
    Tolm::SetLastError(Tolm::NotFound);
    return false;
  }
  if (fromQueued)
    job->started = 1;
  else
    m_inProgress.TryPop(&job);
  if (job->size == kUnknown) LookUp(job);
  m_consumerJob = job;
  m_consumed = 0;
  m_consumerBuffer = nullptr;
  if (size) *size = job->size;
  return true;
}

bool ArchiveStreamReader::BeginSkippingPrefix(uint32_t objectId, BigFileReader* archive, uint32_t* size) {
  uint32_t total = 0;
  if (!Begin(objectId, archive, &total)) return false;
  if (!Skip(kEntryPrefix)) return false;
  if (size) *size = total - kEntryPrefix;
  return true;
}

bool ArchiveStreamReader::Read(uint32_t n, void* destination) {
  Tolm::ScopedLock guard(&m_lock);
  if (!m_consumerJob || n > m_consumerJob->size - m_consumed) return false;
  auto* out = static_cast<uint8_t*>(destination);
  while (n > 0) {
    if (!m_consumerBuffer) {
      bool freed = false;
      if (!FindConsumerBuffer(&freed)) {
        m_wake.Reset();
        if (!Schedule()) return false;
        if (FindConsumerBuffer(&freed)) continue;
        // Nothing in flight and nothing scheduled for this position: nothing will ever arrive.
        if (m_readsInFlight == 0) return false;
        m_waiting = 1;
        m_lock.Leave();
        m_wake.Wait(kWaitMs);
        m_lock.Enter();
        m_waiting = 0;
        continue;
      }
    }
    StreamBuffer* b = m_consumerBuffer;
    while (b->pendingRead) {
      m_wake.Reset();
      if (!b->pendingRead) break;
      m_waiting = 1;
      m_lock.Leave();
      m_wake.Wait(kWaitMs);
      m_lock.Enter();
      m_waiting = 0;
    }
    if (b->status != 0) return false;
    const uint32_t k = std::min(n, m_availableInBuffer);
    std::memcpy(out, b->memory + m_offsetInBuffer, k);
    out += k;
    n -= k;
    m_consumed += k;
    m_offsetInBuffer += k;
    m_availableInBuffer -= k;
    if (m_availableInBuffer == 0) {
      bool freed = false;
      ReleaseConsumerBuffer(&freed);
      if (!Schedule()) return false;
    }
  }
  return true;
}

bool ArchiveStreamReader::Skip(uint32_t n) {
  Tolm::ScopedLock guard(&m_lock);
  if (!m_consumerJob || n > m_consumerJob->size - m_consumed) return false;
  bool freed = false;
  bool ok = true;
  while (n > 0) {
    if (!m_consumerBuffer && !FindConsumerBuffer(&freed)) {
      // Nothing holds this position: skip the rest at once, the scheduler will not read it.
      m_consumed += n;
      n = 0;
      break;
    }
    StreamBuffer* b = m_consumerBuffer;
    if (!b->pendingRead && b->status != 0) {
      ok = false;
      break;
    }
    // Bytes still being read need no wait: they are not wanted.
    const uint32_t k = std::min(n, m_availableInBuffer);
    n -= k;
    m_consumed += k;
    m_offsetInBuffer += k;
    m_availableInBuffer -= k;
    if (m_availableInBuffer == 0) ReleaseConsumerBuffer(&freed);
  }
  if (!Schedule()) return false;
  return ok;
}

void ArchiveStreamReader::ReleaseJobBuffers(StreamJob* job, bool* freed) {
  for (uint32_t i = 0; i < m_bufferCount; ++i) {
    StreamBuffer& b = m_buffers[i];
    if (!(job->bufferMask & b.mask)) continue;
    if (DropUser(&b)) *freed = true;
  }
  job->bufferMask = 0;
}

void ArchiveStreamReader::RemoveFromQueue(RingBuffer<StreamJob*>* queue, StreamJob* job) {
  StreamJob* slot = nullptr;
  for (int32_t i = 0; queue->TryPeek(i, &slot); ++i)
    if (slot == job) queue->TrySet(i, nullptr);
}

void ArchiveStreamReader::FreeJob(StreamJob* job) { m_jobPool.Free(job); }

void ArchiveStreamReader::End() {
  Tolm::ScopedLock guard(&m_lock);
  StreamJob* job = m_consumerJob;
  if (!job) return;
  if (m_scheduledJob == job) {
    m_scheduledJob = nullptr;
    m_scheduledBytes = 0;
  }
  // A job taken from the queue before the scheduler reached it still sits there.
  RemoveFromQueue(&m_queued, job);
  bool freed = false;
  ReleaseJobBuffers(job, &freed);
  m_consumerJob = nullptr;
  m_consumerBuffer = nullptr;
  m_consumed = 0;
  m_offsetInBuffer = 0;
  m_availableInBuffer = 0;
  FreeJob(job);
  Schedule();
}

bool ArchiveStreamReader::Cancel(uint32_t objectId, const BigFileReader* archive) {
  Tolm::ScopedLock guard(&m_lock);
  auto matches = [&](const StreamJob* job) {
    return job && job != m_consumerJob && !job->started && job->id == objectId &&
           (!archive || job->GetArchive() == archive);
  };
  StreamJob* job = nullptr;
  for (int32_t i = 0; m_inProgress.TryPeek(i, &job); ++i) {
    if (!matches(job)) continue;
    if (m_scheduledJob == job) {
      m_scheduledJob = nullptr;
      m_scheduledBytes = 0;
    }
    bool freed = false;
    ReleaseJobBuffers(job, &freed);
    m_inProgress.TrySet(i, nullptr);
    FreeJob(job);
    if (freed) Schedule();
    return true;
  }
  for (int32_t i = 0; m_queued.TryPeek(i, &job); ++i) {
    if (!matches(job)) continue;
    m_queued.TrySet(i, nullptr);
    FreeJob(job);
    return true;
  }
  return false;
}

bool ArchiveStreamReader::ReportStatistics(EngineArray<StreamReaderStatistics>* out) {
  Tolm::ScopedLock guard(&m_lock);
  StreamReaderStatistics s{};
  s.reader = this;
  s.waiting = m_waiting;
  s.bufferCount = m_bufferCount;
  for (uint32_t i = 0; i < m_bufferCount; ++i)
    if (!m_buffers[i].pendingRead) ++s.idleBuffers;
  s.queued = static_cast<uint32_t>(m_queued.Count());
  s.inProgress = static_cast<uint32_t>(m_inProgress.Count()) + (m_consumerJob ? 1 : 0);
  return out->PushBack(s);
}
