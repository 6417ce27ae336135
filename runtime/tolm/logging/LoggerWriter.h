#pragma once
// The logger writer thread: attaches to every stream of the stream list, opens each stream's
// output file through the file system as soon as its device exists, and writes the buffers the
// streams hand over.
#include <atomic>
#include <cstdint>

#include "runtime/tolm/base/IntrusiveList.h"
#include "runtime/tolm/logging/LoggerStream.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/threads/Thread.h"

namespace Tolm {

class Allocator;
class File;
class FileSystem;

// The writer's record of one attached stream (allocated on the writer's heap).
struct LogOutput {
  LogOutput* m_next = nullptr;  // output list
  LogOutput* m_prev = nullptr;
  LogOutput* m_queueNext = nullptr;  // write queue
  LogOutput* m_queuePrev = nullptr;
  LogStream* stream = nullptr;
  Event done;  // manual reset; signalled while no write of this output is pending
  File* file = nullptr;
  LogHandOver queued;
};

class GenericLoggerWriter final : public Thread {
 public:
  // Serves the streams of the list (null: the published one) and opens files through the file
  // system (null: the published one); outputs come from the heap (null: the main heap). The
  // thread is named, given its priority and affinity here; Start runs it.
  explicit GenericLoggerWriter(LogStreamList* list = nullptr, FileSystem* fileSystem = nullptr,
                               Allocator* heap = nullptr);
  // Detaches every output (each stream's last buffer is written), stops and joins the thread.
  ~GenericLoggerWriter() override;

  // Starts the thread and returns once it has attached the streams already listed and hooked
  // into the list and the file system: a shutdown right after start-up still finds every stream
  // attached, so nothing written before it is lost.
  bool Start(uint32_t unused = 0) override;
  void Run() override;

  // Waits until Run has attached the streams listed at its start (false when it is not running).
  bool WaitUntilReady(uint32_t milliseconds = kInfinite);
  uint32_t GetOwnThreadId() const { return m_ownThreadId.load(std::memory_order_acquire); }
  uint32_t GetOutputCount();
  // The output file of an attached stream (null when none is open or it is not attached).
  File* GetFileOf(LogStream* stream);

 private:
  static void OnAdd(uintptr_t context, LogStream* stream);
  static void OnRemove(uintptr_t context, LogStream* stream);
  static void OnHandOver(uintptr_t context, const LogHandOver& record);
  static void OnWait(uintptr_t context, LogStream* stream);
  static void OnOpen(uintptr_t context, LogStream* stream);
  static uint32_t OnDeviceEvent(uint32_t channel, void* argument, uintptr_t context);

  void Attach(LogStream* stream);
  void Detach(LogStream* stream);
  // Opens the output's file anew (under the output-list lock); true when a file was opened.
  bool Open(LogOutput* output);
  void OpenPending();
  void WriteQueued();
  void StopThread();

  IntrusiveList<LogOutput, &LogOutput::m_next, &LogOutput::m_prev> m_outputs;
  IntrusiveList<LogOutput, &LogOutput::m_queueNext, &LogOutput::m_queuePrev> m_queue;
  Event m_wake{false, true};
  CriticalSection m_outputLock{kDefaultSpinCount};
  CriticalSection m_queueLock{kDefaultSpinCount};
  CriticalSection m_fileLock{kDefaultSpinCount};
  Allocator* m_heap;
  std::atomic<uint32_t> m_stop{0};
  std::atomic<uint32_t> m_ownThreadId{kNoLogOwner};
  LogStreamList* m_list;
  FileSystem* m_fileSystem;
  Event m_ready{false, false};
  std::atomic<uint32_t> m_hooked{0};
};

GenericLoggerWriter* GetLoggerWriter();
void PublishLoggerWriter(GenericLoggerWriter* writer);

}  // namespace Tolm
