#pragma once
// The memory logger: every memory event of the process as a compact binary record on a logger
// stream, and the memory-interface decorator that feeds it.
//
// Stream format (little-endian, unaligned). A 32-byte header:
//   0  16  stream name ("MEMORYLOGGERFILE")
//   16  1  27
//   17  1  mode: 8 always; 2 on request; 4 compact integers; 16 the mode-flag option
//   18  1  32
//   19  4  start time, seconds since 1970 (low 32 bits)
//   23  1  call-stack depth (255 = no limit) when call stacks are on, else 0
//   24  1  format version: 0 = addresses are 4 bytes, kMemoryLogFormatVersion = 8 bytes
//   25  1  address size in bytes (0 in the 4-byte format)
//   26  2  option mask
//   28  4  0xFF
// then records back to back, each starting with its kind byte. Addresses (block addresses,
// call-stack frames, module bases, page addresses, allocator range ends) take the header's
// address size; everything else keeps its 32-bit or smaller width.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/logging/LoggerStream.h"
#include "runtime/tolm/memory/Memory.h"

namespace Tolm {

// Indexes of the fifteen memory-logger switch words of the settings block.
enum MemoryLogOption : uint32_t {
  kMemLogTicks = 0,
  kMemLogThreadIds = 1,
  kMemLogSourcePositions = 2,
  kMemLogSecondName = 3,
  kMemLogUserWord = 4,
  kMemLogFirstName = 5,
  kMemLogCallStacks = 6,
  kMemLogExtraWord = 7,
  kMemLogShortA = 8,
  kMemLogShortB = 9,
  kMemLogEventText = 10,
  kMemLogEventWordA = 11,
  kMemLogEventWordB = 12,
  kMemLogModeFlag = 13,
  kMemLogCompact = 14,
  kMemLogOptionCount = 15,
};

// Record kinds.
enum MemoryLogRecord : uint8_t {
  kMemRecEvent = 1,
  kMemRecMarker = 2,
  kMemRecAlloc = 3,  // 3, 4, 5: allocation kind + 2
  kMemRecFree = 6,   // 6, 7, 8: release kind + 2
  kMemRecPages = 9,
  kMemRecPagesReleased = 10,
  kMemRecRealloc = 11,
  kMemRecAllocatorCommand = 12,
  kMemRecAllocatorNotice = 13,
  kMemRecModule = 14,
  kMemRecSequence = 15,
  kMemRecAllocatorRelease = 16,
  kMemRecTagPush = 32,
  kMemRecTagEnd = 33,
  kMemRecEnd = 0xBB,
};

// Presence flags of a record's optional fields.
enum MemoryLogFlag : uint16_t {
  kMemFlagTick = 0x0001,
  kMemFlagThreadId = 0x0002,
  kMemFlagSize = 0x0004,
  kMemFlagShortA = 0x0008,
  kMemFlagShortB = 0x0010,
  kMemFlagHeapId = 0x0020,
  kMemFlagFirstName = 0x0080,
  kMemFlagSecondName = 0x0100,
  kMemFlagFileName = 0x0200,
  kMemFlagLine = 0x0400,
  kMemFlagExtraWord = 0x0800,
  kMemFlagEventText = 0x1000,
  kMemFlagTagName = 0x2000,
};

constexpr uint32_t kMemoryLogHeaderSize = 32;
constexpr uint8_t kMemoryLogFormatVersion = 1;
constexpr uint8_t kMemoryLogAddressSize = 8;
constexpr uint32_t kMemoryLogBufferSize = 10240;
constexpr uint32_t kMemoryLogTextLimit = 32;
constexpr uint32_t kMemoryLogModuleLimit = 50;
constexpr uint32_t kMemoryLogModuleNameSize = 256;
constexpr uint32_t kMemoryLogStackDepth = 255;  // no limit of its own
constexpr uint32_t kMemoryLogCaptureRoom = 12;
constexpr uint32_t kMemoryLogRecordRoom = 512;
constexpr uint32_t kMemoryLogCaptureStorageWords = 72;

// The module table's name for a module path: its file name without a shared-object suffix
// (".so" and any ".N" version parts after it), cut to 255 characters.
void MakeMemoryLogModuleName(const char* path, char* out, size_t size);

struct CallStack;

class MemoryLogger final : public LogStream {
 public:
  struct Module {
    uint64_t base;
    uint64_t size;
    char name[kMemoryLogModuleNameSize];
  };

  // Registers in the list (null: the published one). Start writes the header.
  explicit MemoryLogger(LogStreamList* list = nullptr);
  ~MemoryLogger() override;

  // Resets the logger and writes the stream header; the options, the name template and the
  // stream name come from the settings block. modeBit adds bit 1 to the header's mode byte.
  void Start(bool modeBit = false);
  // Writes the end byte (not on the owner thread).
  void Close() override;

  void LogAlloc(uint32_t kind, const void* block, size_t size, uint8_t heapId, uint16_t shortA, uint16_t shortB,
                uint32_t userWord, const char* firstName, const char* secondName, uint16_t line, const char* file,
                uint32_t serial);
  void LogRealloc(const void* oldBlock, const void* newBlock, size_t size, uint8_t heapId, uint16_t shortA,
                  uint16_t shortB, uint16_t line, const char* file, uint32_t serial);
  void LogFree(uint32_t kind, const void* block, uint32_t extraWord, uint16_t line, const char* file);
  // The result field is 32 bits wide in the format, whatever the address width: readers of the
  // stream depend on it.
  void LogAllocatorCommand(uint32_t result, uint8_t heapId, uint16_t line, const char* file);
  void LogAllocatorNotice(uint32_t result, uint8_t heapId, uint16_t line, const char* file);
  void LogAllocatorRelease(uint64_t requested, uint64_t lower, uint64_t upper, uint8_t heapId, uint16_t line,
                           const char* file);
  void LogPages(uint64_t address, size_t size, uint8_t heapId, uint16_t shortA, uint16_t shortB);
  void LogPagesReleased(uint64_t address);
  void LogEvent(uint8_t code, const char* text, const char* eventText, uint32_t wordA, uint32_t wordB);
  void LogTagPush(const char* name);
  void LogTagEnd();
  void LogMarker(const char* text);
  void LogSequence();
  // Adds the module to the table (at most 50, one per base) and writes its record.
  void AddModule(const char* name, uint64_t base, uint64_t size);

  bool GetOption(MemoryLogOption option) const { return m_options[option] != 0; }
  uint32_t GetNextSequence() const { return m_nextSequence; }
  uint32_t GetModuleCount() const { return m_moduleCount; }
  const Module& GetModule(uint32_t index) const { return m_modules[index]; }
  uint8_t GetDepth() const { return m_depth; }

 private:
  // The shared body of the allocator command and notice records (inlined: stack captures keep
  // their frame count).
  void LogAllocatorEvent(uint8_t record, uint32_t result, uint8_t heapId, uint16_t line, const char* file);
  class Scope;
  class ModuleSink;

  void AddModuleLocked(const char* name, uint64_t base, uint64_t size);

  void Begin(uint8_t kind);
  void BeginCommon(uint8_t kind, uint32_t tick, uint32_t threadId);
  void Put8(uint8_t v);
  void Put16(uint16_t v);
  void Put32(uint32_t v);
  void Put64(uint64_t v);
  void PutAddress(uint64_t v) { Put64(v); }
  void PutCompact(uint32_t v);
  void PutText(const char* text);
  void Emit();

  void OptCompact(uint32_t value, uint32_t* last, uint16_t flag, bool enabled);
  void Opt16(uint16_t value, uint16_t* last, uint16_t flag, bool enabled);
  void OptHeapId(uint8_t heapId);
  void OptText(const char* text, char* cache, uint16_t flag, bool enabled);
  void OptSourcePosition(uint16_t line, const char* file);
  void Capture();
  void PutCallStack();

  uint32_t m_nextSequence = 0;
  uint8_t m_record[kMemoryLogRecordRoom];
  uint32_t m_position = 0;
  uint16_t m_flags = 0;
  uint8_t m_options[kMemLogOptionCount] = {};
  const char* m_pathTemplate;
  uint32_t m_lastTick = 0;
  uint32_t m_lastThreadId = 0;
  uint32_t m_lastSize = 0;
  uint16_t m_lastShortA = 0;
  uint16_t m_lastShortB = 0;
  uint8_t m_lastHeapId = 0;
  uint16_t m_lastLine = 0;
  uint32_t m_lastExtraWord = 0;
  char m_firstNameCache[kMemoryLogTextLimit + 1] = {};
  char m_secondNameCache[kMemoryLogTextLimit + 1] = {};
  char m_fileNameCache[kMemoryLogTextLimit + 1] = {};
  char m_eventTextCache[kMemoryLogTextLimit + 1] = {};
  char m_tagNameCache[kMemoryLogTextLimit + 1] = {};
  uint64_t m_previousStack[kMemoryLogStackDepth + 1] = {};
  uint8_t m_depth = kMemoryLogStackDepth;
  uint32_t m_moduleCount = 0;
  Module m_modules[kMemoryLogModuleLimit];
  // The capture record (a CallStack built in place; its header stays out of this one).
  alignas(8) uint64_t m_captureStorage[kMemoryLogCaptureStorageWords];
  CallStack* m_capture;
  uint32_t m_tickBase = 0;
  uint8_t m_buffers[2 * kMemoryLogBufferSize];
};

// The decorator of the memory interface that records every call on the memory logger.
class MemoryLoggingInterface final : public MemoryInterface {
 public:
  explicit MemoryLoggingInterface(MemoryLogger* logger);

  void* Alloc(uint32_t kind, size_t size, Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override;
  void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Allocator* allocator, uintptr_t p0, uintptr_t p1,
                     uintptr_t p2, uint16_t line, const char* file) override;
  void* Realloc(void* block, size_t size, Allocator* allocator, uint16_t line, const char* file) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment, Allocator* allocator, uint16_t line,
                       const char* file) override;
  void Free(uint32_t kind, void* block, Allocator* allocator, uint16_t line, const char* file) override;
  uintptr_t AllocatorCommand(Allocator* allocator, uintptr_t a, uintptr_t b) override;
  uintptr_t AllocatorRelease(uintptr_t value, Allocator* allocator, uintptr_t a, uintptr_t b) override;
  void PushTag(const char* name) override;
  void PopTag() override;
  void Marker(const char* name) override;

  MemoryLogger* GetLogger() const { return m_logger; }
  bool IsLoggingOn() const { return m_loggingOn != 0; }
  void SetLoggingOn(bool on) { m_loggingOn = on ? 1 : 0; }
  // Per-allocator switches by page-map id (0-126); other ids are refused (false).
  bool SetAllocatorSwitch(uint32_t id, bool on);
  bool GetAllocatorSwitch(uint32_t id) const { return id < kAllocatorSwitches && m_allocatorOn[id] != 0; }

 private:
  static constexpr uint32_t kAllocatorSwitches = 127;
  bool Records(const Allocator* allocator) const;

  MemoryLogger* m_logger;
  uint8_t m_loggingOn = 1;
  uint8_t m_allocatorOn[kAllocatorSwitches];
};

// Process-wide published services (null while the runtime is down).
MemoryLogger* GetMemoryLogger();
void PublishMemoryLogger(MemoryLogger* logger);
MemoryLoggingInterface* GetMemoryLoggingInterface();
void PublishMemoryLoggingInterface(MemoryLoggingInterface* decorator);

}  // namespace Tolm
