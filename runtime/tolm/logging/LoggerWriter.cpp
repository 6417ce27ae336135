#include "runtime/tolm/logging/LoggerWriter.h"

#include <sys/stat.h>

#include "runtime/tolm/files/DeviceManager.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/files/FileDevice.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {

GenericLoggerWriter* g_loggerWriter = nullptr;

// Priority level of the writer in the system's scale (above normal).
constexpr int32_t kWriterPriority = 1;

// A log pipe is the FIFO its name maps to in the private pipe folder, and nothing else: not a
// link, not a file or device someone put in its place. The FIFO's identity is taken before the
// open and compared with what was opened.
bool FindLogPipe(const char* name, struct stat* fifo) {
  char disk[kDiskPathSize];
  if (!DiskDevice::MapPipePath(name, disk, sizeof(disk))) return false;
  if (lstat(disk, fifo) != 0) {
    SetLastError(FileNotFound);
    return false;
  }
  if (!S_ISFIFO(fifo->st_mode)) {
    SetLastError(AccessDenied);
    return false;
  }
  return true;
}

bool IsSamePipe(File* file, const struct stat& fifo) {
  auto* disk = dynamic_cast<DiskFile*>(file);
  struct stat st;
  return disk && fstat(disk->GetHandle(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == fifo.st_dev &&
         st.st_ino == fifo.st_ino;
}

}  // namespace

GenericLoggerWriter* GetLoggerWriter() { return g_loggerWriter; }
void PublishLoggerWriter(GenericLoggerWriter* writer) { g_loggerWriter = writer; }

// ---------------------------------------------------------------------------------------------
// GenericLoggerWriter

GenericLoggerWriter::GenericLoggerWriter(LogStreamList* list, FileSystem* fileSystem, Allocator* heap)
    : m_heap(heap ? heap : GetMainHeap()),
      m_list(list ? list : GetLogStreamList()),
      m_fileSystem(fileSystem ? fileSystem : GetFileSystem()) {
  SetName("Tolm::GenericLoggerWriter");
  m_priority = kWriterPriority;
  m_affinityMask = GetAllProcessorsMask();
}

GenericLoggerWriter::~GenericLoggerWriter() {
  // Once Run has hooked in, the hooks and listeners go first so that no stream is attached and
  // no file opened behind the detaching; then every output is detached while the thread still
  // writes, so each stream's last buffer reaches its file.
  const bool running = HasHandle() && GetState() != kThreadIdle;
  if (running) m_ready.Wait();
  if (m_hooked.load(std::memory_order_acquire)) {
    if (m_list) {
      ScopedLock lock(m_list->GetLock());
      m_list->SetAddHook(nullptr, 0);
      m_list->SetRemoveHook(nullptr, 0);
    }
    if (m_fileSystem) {
      m_fileSystem->RemoveListener(kEventDeviceRegistered, &GenericLoggerWriter::OnDeviceEvent);
      m_fileSystem->RemoveListener(kEventAliasRegistered, &GenericLoggerWriter::OnDeviceEvent);
    }
  }
  for (;;) {
    LogOutput* output;
    {
      ScopedLock lock(&m_outputLock);
      output = m_outputs.Head();
    }
    if (!output) break;
    Detach(output->stream);
    ScopedLock lock(&m_outputLock);
    if (m_outputs.Head() == output) break;  // not ours to detach after all
  }
  StopThread();
  m_ready.Close();
  m_wake.Close();
  m_fileLock.Destroy();
  m_queueLock.Destroy();
  m_outputLock.Destroy();
}

void GenericLoggerWriter::StopThread() {
  m_stop.store(1, std::memory_order_release);
  m_wake.Set();
  if (HasHandle()) WaitForExit(kInfinite);
}

bool GenericLoggerWriter::Start(uint32_t unused) {
  if (!Thread::Start(unused)) return false;
  m_ready.Wait();
  return true;
}

bool GenericLoggerWriter::WaitUntilReady(uint32_t milliseconds) { return m_ready.Wait(milliseconds); }

void GenericLoggerWriter::Run() {
  m_ownThreadId.store(CurrentLogThreadId(), std::memory_order_release);
  if (m_list) {
    ScopedLock lock(m_list->GetLock());
    m_list->SetAddHook(&GenericLoggerWriter::OnAdd, reinterpret_cast<uintptr_t>(this));
    m_list->SetRemoveHook(&GenericLoggerWriter::OnRemove, reinterpret_cast<uintptr_t>(this));
    m_list->ForEach(&GenericLoggerWriter::OnAdd, reinterpret_cast<uintptr_t>(this));
  }
  if (m_fileSystem) {
    m_fileSystem->AddListener(kEventDeviceRegistered, &GenericLoggerWriter::OnDeviceEvent,
                              reinterpret_cast<uintptr_t>(this));
    m_fileSystem->AddListener(kEventAliasRegistered, &GenericLoggerWriter::OnDeviceEvent,
                              reinterpret_cast<uintptr_t>(this));
  }
  m_hooked.store(1, std::memory_order_release);
  // A device or alias registered before the listeners were in place sent its event to nobody.
  OpenPending();
  m_ready.Set();

  while (!m_stop.load(std::memory_order_acquire)) {
    m_wake.Wait();
    WriteQueued();
  }
  WriteQueued();
}

void GenericLoggerWriter::WriteQueued() {
  for (;;) {
    LogOutput* output;
    LogHandOver write;
    {
      ScopedLock lock(&m_queueLock);
      output = m_queue.PopFront();
      if (!output) return;
      write = output->queued;
    }
    {
      ScopedLock lock(&m_fileLock);
      // Write errors are not reported: the stream goes on, and its waiters are released below.
      if (output->file && write.buffer) {
        uint32_t done = 0;
        while (done < write.bytes) {
          uint32_t count = 0;
          if (!WriteTo(output->file, write.buffer + done, write.bytes - done, &count) || count == 0) break;
          done += count;
        }
      }
    }
    output->done.Set();
  }
}

void GenericLoggerWriter::OnAdd(uintptr_t context, LogStream* stream) {
  reinterpret_cast<GenericLoggerWriter*>(context)->Attach(stream);
}

void GenericLoggerWriter::OnRemove(uintptr_t context, LogStream* stream) {
  reinterpret_cast<GenericLoggerWriter*>(context)->Detach(stream);
}

void GenericLoggerWriter::Attach(LogStream* stream) {
  ScopedLock lock(&m_outputLock);
  if (stream->GetOutput()) return;
  LogOutput* output = New<LogOutput>(m_heap);
  if (!output) return;  // the stream stays unattached: its buffers are not written
  // No write is pending yet.
  output->done = Event(true, false);
  output->stream = stream;
  {
    LogStreamLock guard(stream);
    stream->SetOutput(output);
    stream->SetOwnerThreadId(GetOwnThreadId());
    stream->SetCallbacks(&GenericLoggerWriter::OnHandOver, &GenericLoggerWriter::OnWait,
                         &GenericLoggerWriter::OnOpen, reinterpret_cast<uintptr_t>(this));
  }
  m_outputs.PushBack(output);
}

void GenericLoggerWriter::Detach(LogStream* stream) {
  ScopedLock lock(&m_outputLock);
  LogOutput* output = stream->GetOutput();
  if (!output || !m_outputs.Contains(output)) return;
  {
    LogStreamLock guard(stream);
    stream->Flush();
  }
  output->done.Wait();
  m_outputs.Remove(output);
  {
    LogStreamLock guard(stream);
    stream->SetOwnerThreadId(GetOwnThreadId());
    stream->SetCallbacks(nullptr, nullptr, nullptr, 0);
    stream->SetOutput(nullptr);
  }
  File* file;
  {
    ScopedLock fileLock(&m_fileLock);
    file = output->file;
    output->file = nullptr;
  }
  if (file && m_fileSystem) m_fileSystem->Close(file);
  output->done.Close();
  Delete(output, m_heap);
}

bool GenericLoggerWriter::Open(LogOutput* output) {
  char name[kLogOutputNameSize];
  output->stream->CopyOutputName(name, sizeof(name));
  if (!name[0] || !m_fileSystem) return false;
  const bool pipe = DiskDevice::IsPipeText(name);
  struct stat fifo;
  uint32_t mode = OpenMode::Write | OpenMode::Create;
  m_fileSystem->QueryAccess(name, &mode);
  mode &= OpenMode::Write | OpenMode::Create | OpenMode::Binary;
  if (!mode) return false;
  // A pipe that is not what its name maps to counts as a failed open.
  File* file = pipe && !FindLogPipe(name, &fifo) ? nullptr : m_fileSystem->Open(name, mode);
  if (file && pipe && !IsSamePipe(file, fifo)) {
    m_fileSystem->Close(file);
    SetLastError(AccessDenied);
    file = nullptr;
  }
  File* old;
  {
    ScopedLock fileLock(&m_fileLock);
    old = output->file;
    output->file = file;
  }
  if (old) m_fileSystem->Close(old);
  return file != nullptr;
}

void GenericLoggerWriter::OpenPending() {
  ScopedLock lock(&m_outputLock);
  for (LogOutput* output = m_outputs.Head(); output; output = output->m_next) {
    if (output->file) continue;
    if (Open(output)) output->stream->SetFlushEveryRecord(true);
  }
}

uint32_t GenericLoggerWriter::OnDeviceEvent(uint32_t, void*, uintptr_t context) {
  reinterpret_cast<GenericLoggerWriter*>(context)->OpenPending();
  return 0;
}

void GenericLoggerWriter::OnHandOver(uintptr_t context, const LogHandOver& record) {
  if (!record.buffer || !record.stream) return;
  auto* self = reinterpret_cast<GenericLoggerWriter*>(context);
  LogOutput* output = record.stream->GetOutput();
  if (!output) return;
  {
    ScopedLock lock(&self->m_queueLock);
    output->done.Reset();
    output->queued = record;
    self->m_queue.PushBack(output);
  }
  self->m_wake.Set();
}

void GenericLoggerWriter::OnWait(uintptr_t, LogStream* stream) {
  if (LogOutput* output = stream->GetOutput()) output->done.Wait();
}

void GenericLoggerWriter::OnOpen(uintptr_t context, LogStream* stream) {
  auto* self = reinterpret_cast<GenericLoggerWriter*>(context);
  ScopedLock lock(&self->m_outputLock);
  LogOutput* output = stream->GetOutput();
  if (!output || !self->m_outputs.Contains(output)) return;
  File* old;
  {
    ScopedLock fileLock(&self->m_fileLock);
    old = output->file;
    output->file = nullptr;
  }
  if (old && self->m_fileSystem) self->m_fileSystem->Close(old);
  self->Open(output);
}

uint32_t GenericLoggerWriter::GetOutputCount() {
  ScopedLock lock(&m_outputLock);
  uint32_t n = 0;
  for (LogOutput* o = m_outputs.Head(); o; o = o->m_next) ++n;
  return n;
}

File* GenericLoggerWriter::GetFileOf(LogStream* stream) {
  ScopedLock lock(&m_outputLock);
  LogOutput* output = stream ? stream->GetOutput() : nullptr;
  if (!output || !m_outputs.Contains(output)) return nullptr;
  ScopedLock fileLock(&m_fileLock);
  return output->file;
}

}  // namespace Tolm
