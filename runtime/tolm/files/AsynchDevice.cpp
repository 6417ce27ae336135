#include "runtime/tolm/files/AsynchDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/tolm/base/Bits.h"
#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/base/Hash.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/system/Time.h"

namespace Tolm {

namespace {

std::atomic<AsynchDeviceBase*> g_asynchDevice{nullptr};

constexpr uint32_t kIdLive = 0x80000000u;
// The worker runs callbacks and the read path; a 32-bit era figure below this would not hold
// 64-bit (or sanitized) frames.
constexpr uint32_t kMinWorkerStack = 64 * 1024;
constexpr uint32_t kMaxBlockSize = 16u << 20;
constexpr uint32_t kMaxBlockCount = 1u << 20;
constexpr uint32_t kMaxAlignment = 1u << 16;

uint32_t Min32(uint32_t a, uint64_t b) { return b < a ? static_cast<uint32_t>(b) : a; }

}  // namespace

void CopyString63(char* buffer, const char* text) {
  size_t n = 0;
  if (text)
    for (; n < 63 && text[n]; ++n) buffer[n] = text[n];
  buffer[n] = '\0';
}

AsynchDeviceConfig GetStartUpAsynchConfig() {
  const AsynchDeviceSettings& s = g_Settings.asynchDevice;
  AsynchDeviceConfig config;
  // A block count or initial buffer count of 0 would leave a cache that refuses every read; those
  // words then keep the start-up values.
  const uint32_t units = s.blockCount != 0 ? s.blockCount : 4;
  config.blockCount = units > kMaxBlockCount / 16 ? kMaxBlockCount : units * 16;
  config.initialBuffers = s.initialBuffers == 0 ? 2 : static_cast<int32_t>(s.initialBuffers);
  if (config.initialBuffers < -1) config.initialBuffers = -1;
  config.chainNodes = s.chainNodes;
  config.requestRecords = s.requestRecords;
  config.retries = s.retries;
  config.directReadRule = s.directReadRule;
  return config;
}

AsynchDeviceBase* GetAsynchDevice() { return g_asynchDevice.load(std::memory_order_acquire); }

bool RegisterAsynchDevice(AsynchDeviceBase* device) {
  if (!device) return false;
  AsynchDeviceBase* expected = nullptr;
  return g_asynchDevice.compare_exchange_strong(expected, device, std::memory_order_acq_rel) || expected == device;
}

void UnregisterAsynchDevice(AsynchDeviceBase* device) {
  AsynchDeviceBase* expected = device;
  g_asynchDevice.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------------
// AsynchFile

AsynchFile::AsynchFile(AsynchDeviceBase* device, uint32_t mode, AsynchNative* native, uint32_t nameHash)
    : File(device, mode),
      m_owner(device),
      m_native(native),
      m_size(native->size),
      m_date(native->date),
      m_nameHash(nameHash) {}

bool AsynchFile::Read(void* buffer, uint32_t size, uint32_t* count) {
  uint32_t local = 0;
  if (!count) count = &local;
  *count = 0;
  if (!buffer && size) {
    SetLastError(BadParameter);
    return false;
  }
  if (size == 0) return true;
  if (m_position >= m_size) {
    SetLastError(OutOfRange);
    return false;
  }
  // The worker cannot wait for a read it would have to run itself.
  if (m_owner->m_worker.IsCurrent()) {
    SetLastError(Conflict);
    return false;
  }
  const uint32_t n = Min32(size, m_size - m_position);
  const uint32_t id = m_owner->Submit(this, buffer, n, 0, m_position);
  if (!id) return false;
  AsynchResult result;
  if (!m_owner->Wait(id, &result, kInfinite)) return false;
  m_position += n;
  *count = n;
  return true;
}

bool AsynchFile::GetSize(uint64_t* size) {
  if (!size) {
    SetLastError(BadParameter);
    return false;
  }
  *size = m_size;
  return true;
}

bool AsynchFile::Seek(uint64_t position) {
  if (position == kSeekToEnd) position = m_size;
  if (position > m_size) {
    SetLastError(OutOfRange);
    return false;
  }
  m_position = position;
  return true;
}

bool AsynchFile::Tell(uint64_t* position) {
  if (!position) {
    SetLastError(BadParameter);
    return false;
  }
  *position = m_position;
  return true;
}

// ---------------------------------------------------------------------------------------------
// AsynchDeviceBase: set-up

AsynchDeviceBase::AsynchDeviceBase(const char* name, Allocator* heap)
    : HandleDevice(name, kAsynchCapabilities, kAsynchDeviceName),
      m_heap(heap ? heap : GetMainHeap()),
      m_event(false, true),
      m_readIdle(false, false) {
  SetSeparator('/');
  char threadName[kThreadNameSize];
  CopyString63(threadName, "Tolm::AsynchDevice");
  m_worker.SetName(threadName);
  m_worker.SetPriorityValue(1);
}

AsynchDeviceBase::~AsynchDeviceBase() {
  Stop();
  if (FileSystem* manager = GetManager()) manager->UnregisterDevice(this);
  UnregisterAsynchDevice(this);
  for (uint32_t c = 0; c < m_chunkCount; ++c) {
    for (uint32_t i = 0; i < m_chunkSizes[c]; ++i) {
      ReleaseRequestChain(&m_chunks[c][i]);
      m_chunks[c][i].event.Close();
    }
    DeleteArray(m_chunks[c]);
    m_chunks[c] = nullptr;
  }
  m_chunkCount = 0;
  m_cache.Release(true);
  MemFree(m_readStaging);
  MemFree(m_aheadStaging);
  m_readStaging = m_aheadStaging = nullptr;
  m_event.Close();
  m_readIdle.Close();
}

bool AsynchDeviceBase::Configure(const AsynchDeviceConfig& config, FileSystem* manager) {
  if (m_configured) {
    SetLastError(Conflict);
    return false;
  }
  const bool alignmentOk = config.alignment != 0 && config.alignment <= kMaxAlignment &&
                           (config.alignment & (config.alignment - 1)) == 0;
  if (!alignmentOk || config.blockSize == 0 || config.blockSize > kMaxBlockSize ||
      config.blockSize % config.alignment != 0 || config.blockCount > kMaxBlockCount || config.initialBuffers < -1 ||
      config.requestRecords > kAsynchMaxChunkRecords) {
    SetLastError(BadParameter);
    return false;
  }
  m_configured = 1;
  m_config = config;
  m_retryLimit = config.retries & ~kAsynchUnlimitedRetries;
  m_unlimitedRetries = (config.retries & kAsynchUnlimitedRetries) != 0;

  Lock();
  const uint32_t first = config.requestRecords != 0 ? config.requestRecords : 16;
  m_growth = config.requestRecords != 0 ? config.requestRecords : 32;
  const bool recordsOk = GrowRecords(first, false);
  const bool cacheOk = m_cache.Init(m_heap, config.blockSize, config.alignment, config.blockCount,
                                    config.initialBuffers, config.chainNodes);
  // A run takes at most a quarter of the cache and the read-ahead at most half of it, so that
  // blocks held by chains or not yet used by the stream leave room for the next run.
  bool stagingOk = true;
  m_runBlocks = 1;
  m_aheadWindow = 0;
  if (m_cache.IsEnabled()) {
    uint32_t run = config.readAhead / config.blockSize;
    if (run > config.blockCount / 4) run = config.blockCount / 4;
    if (run > kAsynchMaxRunBlocks) run = kAsynchMaxRunBlocks;
    if (run >= 2) {
      const size_t bytes = static_cast<size_t>(run) * config.blockSize;
      const uint32_t align = config.alignment > 4096 ? config.alignment : 4096;
      m_readStaging = static_cast<uint8_t*>(MemAllocAligned(bytes, align, m_heap));
      m_aheadStaging = static_cast<uint8_t*>(MemAllocAligned(bytes, align, m_heap));
      stagingOk = m_readStaging && m_aheadStaging;
      m_runBlocks = run;
      const uint64_t half = static_cast<uint64_t>(config.blockCount) * config.blockSize / 2;
      m_aheadWindow = config.readAhead < half ? config.readAhead : half;
    }
  }
  Unlock();
  if (!recordsOk || !cacheOk || !stagingOk) {
    SetLastError(OutOfMemory);
    return false;
  }

  FileSystem* fs = manager ? manager : GetFileSystem();
  if (fs && !fs->RegisterDevice(this)) return false;

  uint32_t stack = config.stackSize;
  if (stack != 0 && stack < kMinWorkerStack) stack = kMinWorkerStack;
  m_worker.SetStackSizeValue(stack);
  m_stop.store(0, std::memory_order_release);
  if (!m_worker.Start()) {
    const uint32_t error = GetLastError();
    if (fs) fs->UnregisterDevice(this);
    SetLastError(error);
    return false;
  }
  m_running = 1;
  return true;
}

bool AsynchDeviceBase::StartUp(FileSystem* manager) {
  RegisterAsynchDevice(this);
  char threadName[kThreadNameSize];
  CopyString63(threadName, "Tolm::AsynchDevice");
  m_worker.SetName(threadName);
  m_worker.SetPriorityValue(static_cast<int32_t>(g_Settings.asynchDevice.workerPriority));
  const char* root = g_Settings.asynchDevice.root;
  if (root[0]) {
    char list[sizeof(g_Settings.asynchDevice.root) + 2] = {};
    CopyBounded(list, root, sizeof(g_Settings.asynchDevice.root), sizeof(g_Settings.asynchDevice.root));
    SetNames(list);
  } else {
    SetNames(GetSystemInfo()->driveList);
  }
  return Configure(GetStartUpAsynchConfig(), manager);
}

bool AsynchDeviceBase::GrowRecords(uint32_t count, bool grow) {
  if (m_chunkCount >= kAsynchMaxChunks || count == 0) return false;
  if (count > kAsynchMaxChunkRecords) count = kAsynchMaxChunkRecords;
  AsynchRequest* records = NewArray<AsynchRequest>(m_heap, count);
  if (!records) return false;
  const uint32_t chunk = m_chunkCount;
  for (uint32_t i = 0; i < count; ++i) {
    records[i].event = Event(false, false);
    records[i].id = kIdLive | (chunk << 12) | i;
    m_free.PushBack(&records[i]);
  }
  m_chunks[chunk] = records;
  m_chunkSizes[chunk] = count;
  ++m_chunkCount;
  if (grow && m_growth < kAsynchMaxChunkRecords) {
    m_growth *= 2;
    if (m_growth > kAsynchMaxChunkRecords) m_growth = kAsynchMaxChunkRecords;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Locking

void AsynchDeviceBase::Lock() {
  GetLock()->Enter();
  ++m_nesting;
}

void AsynchDeviceBase::Unlock() {
  --m_nesting;
  GetLock()->Leave();
}

uint32_t AsynchDeviceBase::UnlockAll() {
  const uint32_t depth = m_nesting;
  for (uint32_t i = 0; i < depth; ++i) Unlock();
  return depth;
}

void AsynchDeviceBase::Relock(uint32_t depth) {
  for (uint32_t i = 0; i < depth; ++i) Lock();
}

// ---------------------------------------------------------------------------------------------
// Device operations

uint32_t AsynchDeviceBase::GetTypeId() const { return GetStaticTypeId<AsynchDeviceBase>(); }

bool AsynchDeviceBase::QueryAccess(const char* path, uint32_t, uint32_t* mode) {
  if (mode) *mode = kAsynchCapabilities;
  if (!path) {
    SetLastError(BadParameter);
    return false;
  }
  return QueryNative(path);
}

File* AsynchDeviceBase::Open(const char* path, uint32_t, uint32_t mode, uint32_t) {
  if (mode & ~OpenMode::All) {
    ReportError(Unsupported, nullptr);
    return nullptr;
  }
  return OpenFile(path, mode);
}

AsynchFile* AsynchDeviceBase::OpenFile(const char* path, uint32_t mode) {
  if (!path || !path[0]) {
    ReportError(BadParameter, nullptr);
    return nullptr;
  }
  if (!m_running) {
    ReportError(NotInitialized, nullptr);
    return nullptr;
  }
  const uint32_t hash = Crc32String(path);
  const size_t length = std::strlen(path);
  // Names are matched exactly: the file systems here tell names apart by case.
  const bool shareable = m_config.openFileCache && length <= kAsynchMaxNameLength;
  Lock();
  AsynchNative* native = nullptr;
  if (shareable) {
    for (AsynchNative* n = m_natives.Head(); n; n = n->next) {
      if (n->nameHash == hash && std::strcmp(n->name, path) == 0) {
        native = n;
        ++native->refs;
        break;
      }
    }
  }
  if (!native) {
    native = New<AsynchNative>(m_heap);
    if (!native) {
      Unlock();
      ReportError(OutOfMemory, nullptr);
      return nullptr;
    }
    if (!OpenNative(path, native)) {
      Tolm::Delete(native);
      Unlock();
      return nullptr;
    }
    native->refs = 1;
    native->nameHash = hash;
    if (shareable) {
      std::memcpy(native->name, path, length + 1);
      native->shared = 1;
      m_natives.PushBack(native);
    }
  }
  auto* file = New<AsynchFile>(m_heap, this, mode, native, hash);
  if (!file) {
    ReleaseNative(native);
    Unlock();
    ReportError(OutOfMemory, nullptr);
    return nullptr;
  }
  AddOpenFile(file);
  Unlock();
  return file;
}

void AsynchDeviceBase::ReleaseNative(AsynchNative* native) {
  if (--native->refs != 0) return;
  SettleAhead(native);
  if (native->shared) m_natives.Remove(native);
  CloseNative(native);
  m_cache.DropFile(native);
  Tolm::Delete(native);
}

void AsynchDeviceBase::Close(File* f) {
  if (!f || f->GetDevice() != this) {
    SetLastError(BadParameter);
    return;
  }
  auto* file = static_cast<AsynchFile*>(f);
  CancelAll(file, true);
  Lock();
  RemoveOpenFile(file);
  ReleaseNative(file->m_native);
  Unlock();
  Tolm::Delete(file);
}

// ---------------------------------------------------------------------------------------------
// Requests

AsynchRequest* AsynchDeviceBase::FindRequest(uint32_t id) {
  if (!(id & kIdLive)) return nullptr;
  const uint32_t chunk = (id >> 12) & 0xF;
  const uint32_t index = id & 0xFFF;
  if (chunk >= m_chunkCount || index >= m_chunkSizes[chunk]) return nullptr;
  AsynchRequest* request = &m_chunks[chunk][index];
  return request->id == id && request->state != kAsynchFree ? request : nullptr;
}

void AsynchDeviceBase::ReleaseRequestChain(AsynchRequest* request) {
  if (request->chainHead) m_cache.ReleaseChain(request->chainHead);
  request->chainHead = request->chainTail = nullptr;
}

void AsynchDeviceBase::Recycle(AsynchRequest* request) {
  ReleaseRequestChain(request);
  request->state = kAsynchFree;
  request->file = nullptr;
  request->callback = nullptr;
  request->buffer = nullptr;
  request->waitsForAhead = 0;
  request->event.Set();
  // The use counter in the upper half moves on, with bit 31 kept, so the old id finds nothing.
  const uint32_t upper = (((request->id >> 16) + 1) | 0x8000u) & 0xFFFFu;
  request->id = (upper << 16) | (request->id & 0xFFFFu);
  m_free.PushBack(request);
  --m_liveRequests;
}

bool AsynchDeviceBase::DirectAllowed(uint32_t remaining) const {
  if (!m_cache.IsEnabled() || m_config.directReadRule != kSwitchOn) return true;
  const uint64_t half = static_cast<uint64_t>(m_cache.GetCapacity()) * m_config.blockSize / 2;
  return remaining >= half;
}

uint32_t AsynchDeviceBase::Submit(AsynchFile* file, void* buffer, uint32_t size, uint32_t userWord, uint64_t offset,
                                  AsynchCallback callback, uintptr_t context, bool priority) {
  if (!file || file->m_owner != this) {
    SetLastError(BadParameter);
    return 0;
  }
  if (!m_running) {
    ReportError(NotInitialized, file);
    return 0;
  }
  if (offset > file->m_size || size > file->m_size - offset) {
    ReportError(OutOfRange, file);
    return 0;
  }
  const uint32_t blockSize = m_config.blockSize;
  const bool direct = buffer && IsAligned64(reinterpret_cast<uintptr_t>(buffer), m_config.alignment) &&
                      offset % blockSize == 0 && size % blockSize == 0;
  const bool viaCache = !direct || (m_cache.IsEnabled() && !DirectAllowed(size));
  if (viaCache && size != 0 && (!m_cache.IsEnabled() || !m_cache.HasBlocks())) {
    ReportError(Unsupported, file);
    return 0;
  }

  Lock();
  AsynchRequest* request = m_free.PopFront();
  if (!request && GrowRecords(m_growth, true)) request = m_free.PopFront();
  if (!request) {
    ++m_stats.outOfRequests;
    Unlock();
    ReportError(OutOfRequests, file);
    return 0;
  }
  request->offset = offset;
  request->file = file;
  request->callback = callback;
  request->context = context;
  request->userWord = userWord;
  request->buffer = static_cast<uint8_t*>(buffer);
  request->size = size;
  request->direct = direct ? 1 : 0;
  request->result = Ok;
  request->chainHead = request->chainTail = nullptr;
  request->position = 0;
  request->remaining = size;
  request->retries = 0;
  request->waitsForAhead = 0;
  request->singleBlocks = 0;
  request->event.Reset();
  const uint32_t id = request->id;
  if (size != 0) {
    AsynchNative* native = file->m_native;
    request->sequential = offset == native->streamEnd ? 1 : 0;
    // A jump starts a new stream: what was read ahead for the old one says nothing about it.
    if (!request->sequential) native->aheadEnd = 0;
    native->streamEnd = offset + size;
  } else {
    request->sequential = 0;
  }

  ++m_stats.submitted;
  ++(priority ? m_stats.priority : m_stats.normal);
  if (buffer) ++m_stats.buffered;
  if (direct) ++m_stats.direct;
  if (++m_liveRequests > m_stats.peakRequests) m_stats.peakRequests = m_liveRequests;

  bool wake = false;
  if (!m_current && !m_read.issued && m_priority.IsEmpty() && m_normal.IsEmpty()) {
    m_current = request;
    request->state = kAsynchRunning;
    ++m_stats.startedAtOnce;
    wake = Pump();
  } else if (priority) {
    request->state = kAsynchQueuedPriority;
    m_priority.PushBack(request);
  } else {
    request->state = kAsynchQueued;
    m_normal.PushBack(request);
  }
  Unlock();
  if (wake) m_event.Set();
  return id;
}

bool AsynchDeviceBase::Pump() {
  for (;;) {
    if (m_read.issued) return !m_read.running;
    if (m_current && m_current->waitsForAhead) return m_ahead.issued && !m_ahead.running;
    if (!m_current) {
      AsynchRequest* next = m_priority.PopFront();
      if (!next) next = m_normal.PopFront();
      if (!next) return StartAhead();
      m_current = next;
      next->state = kAsynchRunning;
    }
    Step(m_current);
  }
}

void AsynchDeviceBase::Step(AsynchRequest* request) {
  AsynchNative* native = request->file->m_native;
  const uint32_t blockSize = m_config.blockSize;
  while (request->remaining != 0) {
    const uint64_t position = request->offset + request->position;
    const uint64_t base = position - position % blockSize;
    if (m_cache.IsEnabled()) {
      if (AsynchCacheBlock* block = m_cache.Find(native, base)) {
        const uint32_t inBlock = static_cast<uint32_t>(position - base);
        if (block->size <= inBlock) {
          // The block ended before the file did when it was opened: the file has shrunk.
          Finish(request, LowLevelError);
          return;
        }
        const uint32_t n = Min32(request->remaining, block->size - inBlock);
        if (request->buffer) {
          std::memcpy(request->buffer + request->position, block->data + inBlock, n);
        } else {
          AsynchBuffer* piece = m_cache.TakeNode(block, inBlock, n);
          if (!piece) {
            Finish(request, OutOfMBufs);
            return;
          }
          if (request->chainTail)
            request->chainTail->next = piece;
          else
            request->chainHead = piece;
          request->chainTail = piece;
        }
        // A stream read in order will not come back for a block it has used up.
        if (request->sequential && inBlock + n == block->size)
          m_cache.Demote(block);
        else
          m_cache.Touch(block);
        request->position += n;
        request->remaining -= n;
        continue;
      }
      if (AheadCovers(native, base)) {
        request->waitsForAhead = 1;
        return;
      }
    }
    if (request->direct && position % blockSize == 0 && request->remaining % blockSize == 0 &&
        DirectAllowed(request->remaining)) {
      m_read.blockCount = 0;
      Issue(request, native, request->buffer + request->position, position, request->remaining, request->remaining);
      return;
    }
    // A stream read in order gets a run of blocks in one read; any other request one block.
    const uint32_t count =
        GatherRun(&m_read, native, base, request->sequential && !request->singleBlocks ? m_runBlocks : 1);
    if (count == 0) {
      Finish(request, OutOfMBufs);
      return;
    }
    const uint64_t left = native->size > base ? native->size - base : 0;
    Issue(request, native, count == 1 ? m_read.blocks[0]->data : m_readStaging, base, count * blockSize,
          Min32(count * blockSize, left));
    return;
  }
  Finish(request, Ok);
}

bool AsynchDeviceBase::AheadCovers(const AsynchNative* native, uint64_t base) const {
  return m_ahead.issued && m_ahead.native == native && base >= m_ahead.offset &&
         base - m_ahead.offset < static_cast<uint64_t>(m_ahead.blockCount) * m_config.blockSize;
}

uint32_t AsynchDeviceBase::GatherRun(ReadOp* op, AsynchNative* native, uint64_t base, uint32_t most) {
  const uint32_t blockSize = m_config.blockSize;
  uint32_t count = 0;
  while (count < most) {
    const uint64_t offset = base + static_cast<uint64_t>(count) * blockSize;
    // The run stops at the end of the file and before a block that is cached or on its way.
    if (count != 0 && (offset >= native->size || !m_cache.HasSpareBlock() || m_cache.Find(native, offset) ||
                       AheadCovers(native, offset) ||
                       (op == &m_ahead && m_read.issued && m_read.native == native && offset >= m_read.offset &&
                        offset - m_read.offset < static_cast<uint64_t>(m_read.blockCount) * blockSize)))
      break;
    AsynchCacheBlock* block = m_cache.Choose();
    if (!block) break;
    m_cache.BeginLoad(block, native, offset);
    op->blocks[count++] = block;
  }
  op->blockCount = count;
  return count;
}

bool AsynchDeviceBase::StartAhead() {
  AsynchNative* native = m_aheadNative;
  if (!native || m_ahead.issued || m_runBlocks < 2) return false;
  const uint32_t blockSize = m_config.blockSize;
  const uint64_t limit = native->streamEnd + m_aheadWindow;
  uint64_t from = native->streamEnd - native->streamEnd % blockSize;
  if (native->aheadEnd > from) from = native->aheadEnd;
  while (from < native->size && from < limit && m_cache.Find(native, from)) from += blockSize;
  if (from >= native->size || from >= limit || !m_cache.HasSpareBlock()) return false;
  uint64_t most = (limit - from + blockSize - 1) / blockSize;
  // Whole runs only (or the rest of the file): a read per block would cost what the stream's own
  // reads do.
  if (most < m_runBlocks && limit < native->size) return false;
  if (most > m_runBlocks) most = m_runBlocks;
  const uint32_t count = GatherRun(&m_ahead, native, from, static_cast<uint32_t>(most));
  if (count == 0) return false;
  const uint64_t left = native->size - from;
  m_ahead.request = nullptr;
  m_ahead.native = native;
  m_ahead.target = count == 1 ? m_ahead.blocks[0]->data : m_aheadStaging;
  m_ahead.offset = from;
  m_ahead.size = count * blockSize;
  m_ahead.expected = Min32(count * blockSize, left);
  m_ahead.issued = 1;
  m_ahead.running = 0;
  native->aheadEnd = from + static_cast<uint64_t>(count) * blockSize;
  ++m_stats.nativeReads;
  return true;
}

void AsynchDeviceBase::WithdrawAhead() {
  for (uint32_t i = 0; i < m_ahead.blockCount; ++i) m_cache.AbandonLoad(m_ahead.blocks[i]);
  if (m_ahead.native) m_ahead.native->aheadEnd = 0;
  m_ahead = ReadOp{};
  if (m_current) m_current->waitsForAhead = 0;
}

bool AsynchDeviceBase::CompleteAhead(uint32_t result, uint32_t bytes) {
  const ReadOp op = m_ahead;
  m_ahead.running = 0;
  if (result == Ok && bytes >= op.expected) {
    m_stats.bytesRead += bytes;
    for (uint32_t i = 0; i < op.blockCount; ++i)
      m_cache.EndLoad(op.blocks[i], Min32(m_config.blockSize, op.expected - static_cast<uint64_t>(i) * m_config.blockSize));
    m_ahead = ReadOp{};
    if (m_current) m_current->waitsForAhead = 0;
  } else {
    // Nothing waits on a read-ahead: a request that needs the range reads it itself and gets the
    // error, with its retries, through its own completion.
    ++m_stats.readFailures;
    WithdrawAhead();
    if (m_aheadNative == op.native) m_aheadNative = nullptr;
  }
  return Pump();
}

void AsynchDeviceBase::SettleAhead(const AsynchNative* native) {
  if (m_aheadNative == native) m_aheadNative = nullptr;
  while (m_ahead.issued && m_ahead.native == native) {
    if (!m_ahead.running) {
      WithdrawAhead();
      m_event.Set();  // a request may have waited on it
      return;
    }
    ++m_readWaiters;
    m_readIdle.Reset();
    const uint32_t depth = UnlockAll();
    m_readIdle.Wait(kInfinite);
    Relock(depth);
    --m_readWaiters;
  }
}

void AsynchDeviceBase::Issue(AsynchRequest* request, AsynchNative* native, uint8_t* target, uint64_t offset,
                             uint32_t size, uint32_t expected) {
  m_read.request = request;
  m_read.native = native;
  m_read.target = target;
  m_read.offset = offset;
  m_read.size = size;
  m_read.expected = expected;
  m_read.issued = 1;
  m_read.running = 0;
  ++m_stats.nativeReads;
}

void AsynchDeviceBase::Finish(AsynchRequest* request, uint32_t result) {
  request->result = result;
  request->state = kAsynchDone;
  if (result != Ok) ReleaseRequestChain(request);
  // Small requests of a stream read in order are worth reading ahead for; large ones read
  // straight into the caller's memory gain nothing from it.
  if (result == Ok && request->sequential && request->size < m_runBlocks * m_config.blockSize)
    m_aheadNative = request->file->m_native;
  request->event.Set();
  // The request stays the current one while its callback runs, so what the callback submits
  // queues behind the requests already waiting. The record may be recycled inside the callback.
  const AsynchCallback callback = request->callback;
  if (callback && result != OperationAborted)
    callback(request->context, request->id, result, request->userWord);
  if (m_current == request) m_current = nullptr;
}

void AsynchDeviceBase::FinishAborted(AsynchRequest* request) {
  if (m_current == request) m_current = nullptr;
  Recycle(request);
}

void AsynchDeviceBase::WithdrawRead() {
  for (uint32_t i = 0; i < m_read.blockCount; ++i) m_cache.AbandonLoad(m_read.blocks[i]);
  m_read = ReadOp{};
}

bool AsynchDeviceBase::Complete(uint32_t result, uint32_t bytes) {
  const ReadOp op = m_read;
  AsynchRequest* request = op.request;
  m_read.running = 0;
  // Fewer bytes than the file had when it was opened: it has been cut since.
  if (result == Ok && bytes < op.expected) result = LowLevelError;
  if (result != Ok) {
    ++m_stats.readFailures;
    // A run reaches past the bytes asked for: its failure may lie there. The request goes on one
    // block at a time, so that only a failure of its own bytes ends it.
    if (op.blockCount > 1 && request->state != kAsynchAborted) {
      WithdrawRead();
      request->singleBlocks = 1;
      request->retries = 0;
      return Pump();
    }
    if (request->state != kAsynchAborted) {
      bool retry = request->retries < m_retryLimit;
      if (!retry && m_unlimitedRetries) {
        ReportError(result, request->file);
        retry = true;
      }
      if (retry) {
        ++request->retries;
        ++m_stats.retries;
        ++m_stats.nativeReads;
        return true;  // the same read, still issued
      }
    }
    WithdrawRead();
    if (request->state == kAsynchAborted)
      FinishAborted(request);
    else
      Finish(request, result);
  } else {
    m_stats.bytesRead += bytes;
    if (request->retries) ++m_stats.retriedReads;
    m_read = ReadOp{};
    for (uint32_t i = 0; i < op.blockCount; ++i) {
      op.blocks[i]->retries = request->retries;
      m_cache.EndLoad(op.blocks[i],
                      Min32(m_config.blockSize, op.expected - static_cast<uint64_t>(i) * m_config.blockSize));
    }
    request->retries = 0;
    if (request->state == kAsynchAborted) {
      FinishAborted(request);
    } else if (op.blockCount == 0) {
      request->position += op.size;
      request->remaining -= op.size;
    }
  }
  return Pump();
}

bool AsynchDeviceBase::Wait(uint32_t id, AsynchResult* out, uint32_t timeoutMs) {
  AsynchResult local;
  if (!out) out = &local;
  *out = AsynchResult{};
  Lock();
  AsynchRequest* request = FindRequest(id);
  if (request && timeoutMs != 0 && request->state != kAsynchDone && request->state != kAsynchDoneRecycle &&
      !m_worker.IsCurrent()) {
    Event event = request->event;
    const uint32_t depth = UnlockAll();
    event.Wait(timeoutMs);
    Relock(depth);
    request = FindRequest(id);
  }
  if (!request) {
    ++m_stats.failedWaits;
    Unlock();
    out->code = TimeOut;
    SetLastError(TimeOut);
    return false;
  }
  if (request->state != kAsynchDone && request->state != kAsynchDoneRecycle) {
    Unlock();
    out->code = Processing;
    return false;
  }
  const uint32_t code = request->result;
  out->code = code;
  out->size = request->size;
  if (code == Ok) {
    out->chain = request->chainHead;
    request->chainHead = request->chainTail = nullptr;
  }
  Recycle(request);
  Unlock();
  if (code != Ok) SetLastError(code);
  return code == Ok;
}

bool AsynchDeviceBase::CancelLocked(AsynchRequest* request, bool* waitForBuffer) {
  switch (request->state) {
    case kAsynchQueued:
      m_normal.Remove(request);
      Recycle(request);
      ++m_stats.cancels;
      return false;
    case kAsynchQueuedPriority:
      m_priority.Remove(request);
      Recycle(request);
      ++m_stats.cancels;
      return false;
    case kAsynchRunning:
      ++m_stats.aborts;
      OnReadAbort();
      if (m_read.issued && m_read.request == request && m_read.running) {
        // The system read cannot be taken back: its result is dropped when it completes.
        request->state = kAsynchAborted;
        request->result = OperationAborted;
        ReleaseRequestChain(request);
        if (m_read.blockCount == 0 && waitForBuffer) *waitForBuffer = true;
        return false;
      }
      if (m_read.issued && m_read.request == request) WithdrawRead();
      FinishAborted(request);
      return Pump();
    case kAsynchDone:
    case kAsynchDoneRecycle:
      Recycle(request);
      return false;
    default:
      return false;
  }
}

void AsynchDeviceBase::WaitForReads(const AsynchFile* file, const AsynchRequest* request) {
  if (m_worker.IsCurrent()) return;  // the worker is not in a read while it runs this
  for (;;) {
    const bool busy = (m_read.issued && m_read.running &&
                       (request ? m_read.request == request : (!file || m_read.request->file == file))) ||
                      (!request && m_ahead.issued && m_ahead.running && (!file || m_ahead.native == file->m_native));
    if (!busy) return;
    // Reset under the lock: the read cannot complete (and set it) before the lock is let go.
    ++m_readWaiters;
    m_readIdle.Reset();
    const uint32_t depth = UnlockAll();
    m_readIdle.Wait(kInfinite);
    Relock(depth);
    --m_readWaiters;
  }
}

bool AsynchDeviceBase::Cancel(uint32_t id) {
  Lock();
  AsynchRequest* request = FindRequest(id);
  if (!request) {
    Unlock();
    SetLastError(TimeOut);
    return false;
  }
  bool waitForBuffer = false;
  const bool wake = CancelLocked(request, &waitForBuffer);
  if (waitForBuffer) WaitForReads(nullptr, request);
  Unlock();
  if (wake) m_event.Set();
  return true;
}

void AsynchDeviceBase::CancelAll(AsynchFile* file, bool wait) {
  Lock();
  bool wake = false;
  for (RequestList* list : {&m_priority, &m_normal}) {
    AsynchRequest* request = list->Head();
    while (request) {
      AsynchRequest* next = request->next;
      if (!file || request->file == file) wake = CancelLocked(request, nullptr) || wake;
      request = next;
    }
  }
  if (m_current && (!file || m_current->file == file)) wake = CancelLocked(m_current, nullptr) || wake;
  for (uint32_t c = 0; c < m_chunkCount; ++c) {
    for (uint32_t i = 0; i < m_chunkSizes[c]; ++i) {
      AsynchRequest* request = &m_chunks[c][i];
      const bool done = request->state == kAsynchDone || request->state == kAsynchDoneRecycle;
      if (done && request != m_current && (!file || request->file == file)) Recycle(request);
    }
  }
  if (wait) WaitForReads(file, nullptr);
  Unlock();
  if (wake) m_event.Set();
}

void AsynchDeviceBase::ReleaseChain(AsynchBuffer* chain) {
  if (!chain) return;
  Lock();
  m_cache.ReleaseChain(chain);
  Unlock();
}

uint32_t AsynchDeviceBase::GetRequestState(uint32_t id) {
  Lock();
  AsynchRequest* request = FindRequest(id);
  const uint32_t state = request ? request->state : kAsynchFree;
  Unlock();
  return state;
}

uint32_t AsynchDeviceBase::GetCachedBlockCount() {
  Lock();
  const uint32_t n = m_cache.GetBlockCount();
  Unlock();
  return n;
}

AsynchStatistics AsynchDeviceBase::GetStatistics() {
  Lock();
  AsynchStatistics snapshot = m_stats;
  snapshot.peakBlocks = m_cache.GetPeakBlocksInUse();
  snapshot.peakNodes = m_cache.GetPeakNodes();
  Unlock();
  return snapshot;
}

// ---------------------------------------------------------------------------------------------
// Worker

void AsynchDeviceBase::WorkerLoop() {
  uint32_t wakeTick = Time::GetTicks();
  while (!m_stop.load(std::memory_order_acquire)) {
    Lock();
    // A request's read goes before a read-ahead.
    ReadOp* slot = m_read.issued && !m_read.running     ? &m_read
                   : m_ahead.issued && !m_ahead.running ? &m_ahead
                                                        : nullptr;
    const bool have = slot != nullptr;
    ReadOp op;
    if (have) {
      slot->running = 1;
      op = *slot;
    } else {
      m_stats.busyMs += Time::TicksSince(wakeTick);
    }
    Unlock();
    if (!have) {
      const uint32_t timeout = m_config.rate != 0 ? (m_config.rate >= 1000 ? 1 : 1000 / m_config.rate) : kInfinite;
      const bool woken = m_event.Wait(timeout);
      wakeTick = Time::GetTicks();
      if (!woken && !m_stop.load(std::memory_order_acquire)) OnIdleTick();
      continue;
    }
    OnReadStart();
    uint32_t bytes = 0;
    const uint32_t result = ReadNative(op.native, op.target, op.size, op.offset, &bytes);
    // The blocks of a run belong to the read until it completes: they are filled without the lock.
    if (op.blockCount > 1 && result == Ok && bytes >= op.expected) {
      for (uint32_t i = 0; i < op.blockCount; ++i) {
        const uint64_t at = static_cast<uint64_t>(i) * m_config.blockSize;
        std::memcpy(op.blocks[i]->data, op.target + at, Min32(m_config.blockSize, op.expected - at));
      }
    }
    // The file stays open while its read runs (Close waits for it).
    if (op.request && result == Ok && bytes >= op.expected) ClearError(op.request->file);
    Lock();
    if (slot == &m_ahead)
      CompleteAhead(result, bytes);
    else
      Complete(result, bytes);
    if (m_readWaiters) m_readIdle.Set();
    Unlock();
    OnWorkerStep();
  }
}

void AsynchDeviceBase::Stop() {
  if (!m_running) return;
  if (m_worker.IsCurrent()) {
    SetLastError(Conflict);
    return;
  }
  m_stop.store(1, std::memory_order_release);
  m_event.Set();
  m_worker.WaitForExit(kInfinite);
  m_running = 0;
  Lock();
  WithdrawRead();
  WithdrawAhead();
  m_aheadNative = nullptr;
  m_current = nullptr;
  m_priority.Clear();
  m_normal.Clear();
  for (uint32_t c = 0; c < m_chunkCount; ++c)
    for (uint32_t i = 0; i < m_chunkSizes[c]; ++i)
      if (m_chunks[c][i].state != kAsynchFree) Recycle(&m_chunks[c][i]);
  while (File* file = m_openFiles.Head()) {
    RemoveOpenFile(file);
    auto* asynchFile = static_cast<AsynchFile*>(file);
    ReleaseNative(asynchFile->m_native);
    Tolm::Delete(asynchFile);
  }
  m_cache.Release(false);
  m_readIdle.Set();
  Unlock();
}

// ---------------------------------------------------------------------------------------------
// Native defaults: a device without a platform opens nothing.

bool AsynchDeviceBase::OpenNative(const char*, AsynchNative*) {
  ReportError(Unsupported, nullptr);
  return false;
}

void AsynchDeviceBase::CloseNative(AsynchNative* native) { native->handle = -1; }

uint32_t AsynchDeviceBase::ReadNative(AsynchNative*, void*, uint32_t, uint64_t, uint32_t* bytes) {
  *bytes = 0;
  return Unsupported;
}

bool AsynchDeviceBase::QueryNative(const char*) {
  SetLastError(Unsupported);
  return false;
}

// ---------------------------------------------------------------------------------------------
// AsynchStream

AsynchStream::AsynchStream(AsynchFile* file, uint64_t start, uint64_t size) : m_file(file) {
  const uint64_t length = file ? file->GetFileSize() : 0;
  m_start = start < length ? start : length;
  m_size = size < length - m_start ? size : length - m_start;
}

uint32_t AsynchStream::Clip(uint32_t size, uint64_t offset) const { return Min32(size, m_size - offset); }

uint32_t AsynchStream::ReadAt(void* buffer, uint32_t size, uint64_t offset, AsynchCallback callback,
                              uintptr_t context) {
  if (!m_file) {
    SetLastError(BadParameter);
    return 0;
  }
  if (offset >= m_size) {
    m_file->GetOwner()->ReportError(OutOfRange, m_file);
    return 0;
  }
  return m_file->GetOwner()->Submit(m_file, buffer, Clip(size, offset), 0, m_start + offset, callback, context);
}

uint32_t AsynchStream::ReadNext(void* buffer, uint32_t size, AsynchCallback callback, uintptr_t context) {
  const uint32_t id = ReadAt(buffer, size, m_position, callback, context);
  if (id) m_position += Clip(size, m_position);
  return id;
}

uint32_t AsynchStream::Read(void* buffer, uint32_t size, uint64_t offset) {
  if (!buffer) {
    SetLastError(BadParameter);
    return 0;
  }
  const uint32_t id = ReadAt(buffer, size, offset);
  if (!id) return 0;
  const uint32_t n = Clip(size, offset);
  return m_file->GetOwner()->Wait(id, nullptr, kInfinite) ? n : 0;
}

// ---------------------------------------------------------------------------------------------
// AsynchDevice: pread on the worker thread

namespace {

constexpr uint32_t kNativeDirect = 1;  // the handle reads past the page cache
// One pread moves at most this much (the system caps a single read below 2 GiB); a multiple of
// every block size.
constexpr uint32_t kMaxReadChunk = 1u << 30;

// The native form of a device path: '/' separators, bounded. False when it does not fit.
bool NativePath(const char* path, char* out, size_t size) {
  size_t n = 0;
  for (; path[n]; ++n) {
    if (n + 1 >= size) return false;
    out[n] = path[n] == '\\' ? '/' : path[n];
  }
  out[n] = '\0';
  return true;
}

int OpenRead(const char* path, bool direct) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (direct) flags |= O_DIRECT;
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether a handle opened with O_DIRECT takes reads of one block at a block-aligned offset into a
// buffer aligned to nothing more than the alignment.
bool ProbeDirect(int fd, uint32_t alignment, uint32_t blockSize, Allocator* heap) {
  const uint32_t room = alignment < 4096 ? 4096 : alignment * 2;
  auto* memory = static_cast<uint8_t*>(MemAllocAligned(static_cast<size_t>(blockSize) + room, room, heap));
  if (!memory) return false;
  ssize_t n;
  do {
    n = ::pread(fd, memory + alignment, blockSize, blockSize);
  } while (n < 0 && errno == EINTR);
  MemFree(memory);
  return n >= 0;
}

// Whether the file system reads this file directly with the device's alignment and block size.
bool WantsDirect(const char* path, int fd, uint32_t alignment, uint32_t blockSize, Allocator* heap, int* directFd) {
  *directFd = -1;
#ifdef STATX_DIOALIGN
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN)) {
    if (sx.stx_dio_mem_align == 0 || sx.stx_dio_offset_align == 0) return false;
    if (alignment % sx.stx_dio_mem_align != 0 || blockSize % sx.stx_dio_offset_align != 0) return false;
    *directFd = OpenRead(path, true);
    return *directFd >= 0;
  }
#else
  (void)fd;
#endif
  // The file system does not tell: try it.
  const int probe = OpenRead(path, true);
  if (probe < 0) return false;
  if (!ProbeDirect(probe, alignment, blockSize, heap)) {
    ::close(probe);
    return false;
  }
  *directFd = probe;
  return true;
}

}  // namespace

AsynchDevice::AsynchDevice(Allocator* heap) : AsynchDeviceBase("AsynchDevice", heap) {}

AsynchDevice::~AsynchDevice() { Stop(); }

uint32_t AsynchDevice::GetTypeId() const { return GetStaticTypeId<AsynchDevice>(); }

uint32_t AsynchDevice::MapError(int error) {
  switch (error) {
    case ENOENT:
      return FileNotFound;
    case ENOTDIR:
      return PathNotFound;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return Overflow;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return AccessDenied;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EBUSY:
      return DeviceNotReady;
    case ETXTBSY:
      return SharingViolation;
    case ENOSPC:
    case EDQUOT:
      return DeviceFull;
    case EEXIST:
      return AlreadyExist;
    case EIO:
    case EUCLEAN:
      return LowLevelError;
    default:
      return Unsupported;
  }
}

bool AsynchDevice::IsDirectHandle(const AsynchFile* file) {
  return file && (file->GetNative()->flags & kNativeDirect) != 0;
}

bool AsynchDevice::OpenNative(const char* path, AsynchNative* native) {
  char text[4096];
  if (!NativePath(path, text, sizeof(text))) {
    ReportError(Overflow, nullptr);
    return false;
  }
  int fd = OpenRead(text, false);
  if (fd < 0) {
    ReportError(MapError(errno), nullptr);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    ReportError(MapError(error), nullptr);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // Only regular files have a size and offsets to read at.
    ::close(fd);
    ReportError(S_ISDIR(st.st_mode) ? AccessDenied : Unsupported, nullptr);
    return false;
  }
  native->size = static_cast<uint64_t>(st.st_size);
  native->date = 0;
  native->flags = 0;
  int directFd = -1;
  if (GetConfig().directIo && WantsDirect(text, fd, GetConfig().alignment, GetConfig().blockSize, GetHeap(), &directFd)) {
    ::close(fd);
    fd = directFd;
    native->flags |= kNativeDirect;
  }
  native->handle = fd;
  return true;
}

void AsynchDevice::CloseNative(AsynchNative* native) {
  if (native->handle >= 0) ::close(static_cast<int>(native->handle));
  native->handle = -1;
}

uint32_t AsynchDevice::ReadNative(AsynchNative* native, void* buffer, uint32_t size, uint64_t offset,
                                  uint32_t* bytes) {
  const int fd = static_cast<int>(native->handle);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    const uint32_t want = size - done < kMaxReadChunk ? size - done : kMaxReadChunk;
    const ssize_t n = ::pread(fd, out + done, want, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *bytes = done;
      const int error = errno;
      return error == ENXIO || error == ENODEV || error == ENOMEDIUM ? DeviceNotReady : LowLevelError;
    }
    done += static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) < want) break;  // the end of the file
  }
  *bytes = done;
  return Ok;
}

bool AsynchDevice::QueryNative(const char* path) {
  char text[4096];
  if (!NativePath(path, text, sizeof(text))) {
    SetLastError(Overflow);
    return false;
  }
  struct stat st;
  if (::stat(text, &st) != 0) {
    SetLastError(MapError(errno));
    return false;
  }
  return true;
}

}  // namespace Tolm
