#pragma once
// Binary logger streams and the process-wide stream list. The writer thread that puts the
// streams' buffers into their output files is in LoggerWriter.h.
//
// A stream fills one of two buffers; a full (or flushed) buffer is handed to the writer thread,
// which writes it to the stream's output file while the stream fills the other one. Before a
// stream hands over a buffer it waits until the previous one is written, so each stream has at
// most one buffer in flight.
//
// Lock order: stream list lock, then the writer's output-list lock, then a stream's lock, then
// the writer's queue lock; the writer's file lock is innermost and guards only the swap of an
// output's file against a write in progress.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/base/IntrusiveList.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class Allocator;
class File;
class FileSystem;
class GenericLoggerWriter;
class LogStream;
class LogStreamList;
struct LogOutput;

// Room of a stream's output name, the terminator included.
constexpr uint32_t kLogOutputNameSize = 256;
// Owner thread id of a stream nobody owns.
constexpr uint32_t kNoLogOwner = 0xFFFFFFFFu;
// Characters of the executable's name a '$N' placeholder takes at most.
constexpr uint32_t kLogExecutableNameLimit = 64;

// A buffer handed from a stream to its writer.
struct LogHandOver {
  LogStream* stream = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t bytes = 0;
};

using LogHandOverFunction = void (*)(uintptr_t context, const LogHandOver& record);
// Waits until the buffer the stream handed over last is written.
using LogWaitFunction = void (*)(uintptr_t context, LogStream* stream);
// Opens (or reopens) the stream's output file.
using LogOpenFunction = void (*)(uintptr_t context, LogStream* stream);

// The calling thread's system id (cached per thread).
uint32_t CurrentLogThreadId();

// Expands a name template: '$N'/'$n' the executable's file name up to its first '.', '$P'/'$p'
// "linux", '$' with anything else is kept with that character. False (and an empty output) for a
// null template, or when the result does not fit into size - 1 characters. `executable` is the
// module path the name is taken from (null: the running executable).
bool ExpandLogName(const char* pattern, char* out, size_t size, const char* executable = nullptr);

class LogStream {
 public:
  // A stream without buffers (the owner calls SetBuffers before writing) or over one area that
  // is split into two halves. Every stream registers itself in the list (null: the published
  // one; with none published it stays unregistered).
  explicit LogStream(LogStreamList* list = nullptr);
  LogStream(void* area, uint32_t size, LogStreamList* list = nullptr);
  // Unregisters the stream (its own Close runs in place of a derived one).
  virtual ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Hands over the filled part of the current buffer and returns once it is written.
  virtual void Flush();
  // Hands over the whole current buffer; called when the buffer is full.
  virtual void SwapBuffers();
  // Called when the stream leaves the list; nothing here.
  virtual void Close();

  // Splits the area into buffers A and B (size / 2 each) and makes A current with nothing
  // written. A null area or a size below 2 leaves the stream without buffers.
  void SetBuffers(void* area, uint32_t size);

  // Appends at the write position; a full buffer is handed over at once and the rest goes on in
  // the other one. Each returns the bytes written (fewer only for a stream without buffers).
  uint32_t Write(const void* data, uint32_t size);
  uint32_t Write8(uint8_t value) { return Write(&value, 1); }
  uint32_t Write16(uint16_t value);
  uint32_t Write32(uint32_t value);
  uint32_t Write64(uint64_t value);
  uint32_t WriteText(const char* text);  // without its terminator; null writes nothing
  uint32_t WriteWideText(const char16_t* text);

  struct Piece {
    const void* data;
    uint32_t size;
  };
  // Writes each piece; a piece that is not written whole stops it (false, last error Overflow).
  bool WriteGather(const Piece* pieces, uint32_t count);

  // Expands the template into the output name and runs the open-output callback when one is
  // installed. A template that does not expand leaves the name empty (false).
  bool SetOutputName(const char* pattern);
  // The output name into out (terminated, cut to size); taken under the stream's lock.
  void CopyOutputName(char* out, size_t size);
  const char* GetOutputName() const { return m_outputName; }

  // The stream's lock as its users take it: calls on the owner thread take nothing. Lock tells
  // whether it took the lock; Unlock undoes exactly that.
  bool Lock();
  void Unlock(bool taken);
  bool IsOwnerThread() const { return CurrentLogThreadId() == GetOwnerThreadId(); }

  uint32_t GetOwnerThreadId() const { return m_ownerThreadId.load(std::memory_order_acquire); }
  void SetOwnerThreadId(uint32_t id) { m_ownerThreadId.store(id, std::memory_order_release); }
  bool FlushesEveryRecord() const { return m_flushEveryRecord.load(std::memory_order_relaxed) != 0; }
  void SetFlushEveryRecord(bool on) { m_flushEveryRecord.store(on ? 1 : 0, std::memory_order_relaxed); }
  bool IsRegistered() const { return m_registered != 0; }
  LogStreamList* GetList() const { return m_list; }
  uint32_t GetFreeBytes() const { return m_freeBytes; }
  uint32_t GetBufferSize() const { return m_bufferSize; }
  // Bytes written into the current buffer.
  uint32_t GetFilledBytes() const { return m_writePosition ? m_bufferSize - m_freeBytes : 0; }
  const uint8_t* GetCurrentBuffer() const { return m_currentBuffer; }
  const uint8_t* GetBufferA() const { return m_bufferA; }
  const uint8_t* GetBufferB() const { return m_bufferB; }
  const LogHandOver& GetLastHandOver() const { return m_lastHandOver; }
  int32_t GetBusyCount() const { return m_busyCount; }
  LogOutput* GetOutput() const { return m_output; }

  // Callbacks of the writer; installed and cleared by it under the stream's lock.
  void SetCallbacks(LogHandOverFunction handOver, LogWaitFunction wait, LogOpenFunction open, uintptr_t context);
  void SetOutput(LogOutput* output) { m_output = output; }

  // Links of the stream list.
  LogStream* m_next = nullptr;
  LogStream* m_prev = nullptr;

 protected:
  // Waits for the previous write, hands over {current buffer, bytes} and switches buffers.
  void HandOver(uint32_t bytes);
  void Wait();

 private:
  friend class LogStreamList;

  uint8_t* m_writePosition = nullptr;
  uint32_t m_freeBytes = 0;
  std::atomic<uint32_t> m_flushEveryRecord{0};
  CriticalSection* m_lock;
  uint8_t* m_bufferA = nullptr;
  uint8_t* m_bufferB = nullptr;
  uint32_t m_bufferSize = 0;
  uint8_t* m_currentBuffer = nullptr;
  int32_t m_busyCount = 0;
  std::atomic<uint32_t> m_ownerThreadId{kNoLogOwner};
  LogHandOverFunction m_handOver = nullptr;
  LogWaitFunction m_wait = nullptr;
  LogOpenFunction m_open = nullptr;
  uintptr_t m_callbackContext = 0;
  char m_outputName[kLogOutputNameSize] = {};
  uint8_t m_registered = 0;
  LogHandOver m_lastHandOver;
  LogOutput* m_output = nullptr;
  LogStreamList* m_list = nullptr;
  CriticalSection m_lockStorage{kDefaultSpinCount};
};

// Takes a stream's lock for a scope (nothing on the owner thread).
class LogStreamLock {
 public:
  explicit LogStreamLock(LogStream* stream) : m_stream(stream), m_taken(stream->Lock()) {}
  ~LogStreamLock() { m_stream->Unlock(m_taken); }
  LogStreamLock(const LogStreamLock&) = delete;
  LogStreamLock& operator=(const LogStreamLock&) = delete;

 private:
  LogStream* m_stream;
  bool m_taken;
};

using LogStreamHook = void (*)(uintptr_t context, LogStream* stream);

class LogStreamList {
 public:
  LogStreamList() = default;
  ~LogStreamList();  // lets go of the streams still listed without closing them
  LogStreamList(const LogStreamList&) = delete;
  LogStreamList& operator=(const LogStreamList&) = delete;

  // Appends the stream and calls the add hook with it; false when it is listed already here
  // or in another list (or null).
  bool Register(LogStream* stream);
  // Unlinks the stream; a registered one is closed. The remove hook is called in any case.
  void Unregister(LogStream* stream);
  // Unregisters every stream from the first to the last.
  void Clear();

  void SetAddHook(LogStreamHook hook, uintptr_t context);
  void SetRemoveHook(LogStreamHook hook, uintptr_t context);
  // Runs the function for every listed stream under the list's lock.
  void ForEach(LogStreamHook function, uintptr_t context);

  LogStream* First() const { return m_streams.Head(); }
  LogStream* Last() const { return m_streams.Tail(); }
  uint32_t GetCount();
  CriticalSection* GetLock() { return &m_lock; }

 private:
  IntrusiveList<LogStream, &LogStream::m_next, &LogStream::m_prev> m_streams;
  LogStreamHook m_addHook = nullptr;
  uintptr_t m_addContext = 0;
  LogStreamHook m_removeHook = nullptr;
  uintptr_t m_removeContext = 0;
  CriticalSection m_lock{kDefaultSpinCount};
};

// Process-wide published services (null while the runtime is down).
LogStreamList* GetLogStreamList();
void PublishLogStreamList(LogStreamList* list);

}  // namespace Tolm
