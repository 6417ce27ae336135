#include "runtime/tolm/logging/MemoryLogger.h"

#include <cstring>
#include <new>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/logging/CallStack.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/Time.h"

namespace Tolm {

namespace {

MemoryLogger* g_memoryLogger = nullptr;
MemoryLoggingInterface* g_memoryLoggingInterface = nullptr;

constexpr uint32_t kMaxCaptureAboveDepth = 3;
constexpr uint32_t kSmallDepth = 10;
constexpr uint32_t kCaptureSkip = 2;
constexpr uint32_t kPageSize = 4096;

static_assert(sizeof(CallStack) <= sizeof(uint64_t) * kMemoryLogCaptureStorageWords);
static_assert(alignof(CallStack) <= 8);
static_assert(kMemoryLogCaptureRoom <= kCallStackCapacity);

// The part of a source path after its last '/' or '\\'.
const char* FileNamePart(const char* path) {
  if (!path) return nullptr;
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

uint32_t ClampSize(uint64_t size) { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size); }

// ".so" followed by nothing or by '.'-separated version numbers only.
bool IsSharedObjectSuffix(const char* s) {
  if (std::strncmp(s, ".so", 3) != 0) return false;
  s += 3;
  while (*s) {
    if (*s != '.' || !(s[1] >= '0' && s[1] <= '9')) return false;
    ++s;
    while (*s >= '0' && *s <= '9') ++s;
  }
  return true;
}

}  // namespace

MemoryLogger* GetMemoryLogger() { return g_memoryLogger; }
void PublishMemoryLogger(MemoryLogger* logger) { g_memoryLogger = logger; }
MemoryLoggingInterface* GetMemoryLoggingInterface() { return g_memoryLoggingInterface; }
void PublishMemoryLoggingInterface(MemoryLoggingInterface* decorator) { g_memoryLoggingInterface = decorator; }

void MakeMemoryLogModuleName(const char* path, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* base = FileNamePart(path ? path : "");
  size_t n = std::strlen(base);
  for (const char* dot = std::strchr(base, '.'); dot; dot = std::strchr(dot + 1, '.'))
    if (IsSharedObjectSuffix(dot)) {
      n = static_cast<size_t>(dot - base);
      break;
    }
  if (n > size - 1) n = size - 1;
  std::memcpy(out, base, n);
  out[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// One logging operation: nothing on the owner thread; else the stream's lock for its length,
// the stamps, a flush after the record when the stream asks for one, and the caller's last
// error kept.

class MemoryLogger::Scope {
 public:
  explicit Scope(MemoryLogger* logger) : m_logger(logger), m_active(!logger->IsOwnerThread()) {
    if (!m_active) return;
    m_lastError = GetLastError();
    m_taken = m_logger->Lock();
    tick = m_logger->m_options[kMemLogTicks] ? Time::GetTicks() - m_logger->m_tickBase : 0;
    threadId = m_logger->m_options[kMemLogThreadIds] ? CurrentLogThreadId() : 0;
  }
  ~Scope() {
    if (!m_active) return;
    if (m_logger->FlushesEveryRecord()) m_logger->Flush();
    m_logger->Unlock(m_taken);
    SetLastError(m_lastError);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  bool Active() const { return m_active; }

  uint32_t tick = 0;
  uint32_t threadId = 0;

 private:
  MemoryLogger* m_logger;
  bool m_active;
  bool m_taken = false;
  uint32_t m_lastError = Ok;
};

// ---------------------------------------------------------------------------------------------
// MemoryLogger

MemoryLogger::MemoryLogger(LogStreamList* list)
    : LogStream(list), m_pathTemplate(g_Settings.memoryLogNameTemplate) {
  std::memset(m_modules, 0, sizeof(m_modules));
  m_capture = ::new (static_cast<void*>(m_captureStorage)) CallStack();
  m_capture->max = kMemoryLogCaptureRoom;
  m_capture->skip = 0;
  SetBuffers(m_buffers, sizeof(m_buffers));
}

MemoryLogger::~MemoryLogger() {
  // Leaves the list while the buffers still exist: the writer writes the last one on detach.
  if (LogStreamList* list = GetList()) list->Unregister(this);
}

void MemoryLogger::Start(bool modeBit) {
  m_moduleCount = 0;
  std::memset(m_modules, 0, sizeof(m_modules));
  m_tickBase = Time::GetTicks();

  for (uint32_t i = 0; i < kMemLogOptionCount; ++i)
    m_options[i] = g_Settings.memoryLoggerSwitches[i] == kSwitchOn ? 1 : 0;
  m_pathTemplate = g_Settings.memoryLogNameTemplate;
  m_depth = kMemoryLogStackDepth;

  if (m_depth < kMemoryLogStackDepth)
    m_capture->max = m_depth < kSmallDepth ? m_depth + kMaxCaptureAboveDepth : kMemoryLogCaptureRoom;
  m_capture->skip = kCaptureSkip;

  {
    LogStreamLock guard(this);
    Wait();  // a buffer in flight is not overwritten
    SetBuffers(m_buffers, sizeof(m_buffers));
  }
  SetOutputName(m_pathTemplate);

  uint8_t header[kMemoryLogHeaderSize] = {};
  const char* name = g_Settings.memoryLogStreamName;
  for (uint32_t i = 0; i < 16 && name[i]; ++i) header[i] = static_cast<uint8_t>(name[i]);
  header[16] = 27;
  header[17] = static_cast<uint8_t>(8 | (modeBit ? 2 : 0) | (m_options[kMemLogCompact] ? 4 : 0) |
                                    (m_options[kMemLogModeFlag] ? 16 : 0));
  header[18] = 32;
  const uint32_t now = Time::GetSeconds();
  for (int i = 0; i < 4; ++i) header[19 + i] = static_cast<uint8_t>(now >> (8 * i));
  header[23] = m_options[kMemLogCallStacks] ? m_depth : 0;
  header[24] = kMemoryLogFormatVersion;
  header[25] = kMemoryLogAddressSize;
  static const MemoryLogOption kMaskBits[13] = {
      kMemLogTicks,    kMemLogThreadIds,  kMemLogShortA,   kMemLogShortB,      kMemLogUserWord,
      kMemLogFirstName, kMemLogSecondName, kMemLogSourcePositions, kMemLogCallStacks, kMemLogExtraWord,
      kMemLogEventText, kMemLogEventWordA, kMemLogEventWordB,
  };
  uint16_t mask = 0;
  for (uint32_t bit = 0; bit < 13; ++bit)
    if (m_options[kMaskBits[bit]]) mask |= static_cast<uint16_t>(1u << bit);
  header[26] = static_cast<uint8_t>(mask);
  header[27] = static_cast<uint8_t>(mask >> 8);
  std::memset(header + 28, 0xFF, 4);

  LogStreamLock guard(this);
  Write(header, sizeof(header));
  if (m_options[kMemLogCallStacks]) std::memset(m_previousStack, 0, sizeof(m_previousStack));
  m_nextSequence = 0;
  // A reader starts afresh at a header: every field's last value and every text cache too.
  m_lastTick = m_lastThreadId = m_lastSize = m_lastExtraWord = 0;
  m_lastShortA = m_lastShortB = m_lastLine = 0;
  m_lastHeapId = 0;
  m_firstNameCache[0] = m_secondNameCache[0] = m_fileNameCache[0] = m_eventTextCache[0] = m_tagNameCache[0] = 0;
}

void MemoryLogger::Close() {
  if (IsOwnerThread()) return;
  LogStreamLock guard(this);
  Write8(kMemRecEnd);
}

// ---- record building ----

void MemoryLogger::Begin(uint8_t kind) {
  m_record[0] = kind;
  m_position = 1;
  m_flags = 0;
}

void MemoryLogger::BeginCommon(uint8_t kind, uint32_t tick, uint32_t threadId) {
  m_record[0] = kind;
  m_record[1] = m_record[2] = 0;
  m_position = 3;
  m_flags = 0;
  OptCompact(tick, &m_lastTick, kMemFlagTick, m_options[kMemLogTicks] != 0);
  OptCompact(threadId, &m_lastThreadId, kMemFlagThreadId, m_options[kMemLogThreadIds] != 0);
}

void MemoryLogger::Put8(uint8_t v) {
  if (m_position < kMemoryLogRecordRoom) m_record[m_position++] = v;
}

void MemoryLogger::Put16(uint16_t v) {
  Put8(static_cast<uint8_t>(v));
  Put8(static_cast<uint8_t>(v >> 8));
}

void MemoryLogger::Put32(uint32_t v) {
  for (int i = 0; i < 4; ++i) Put8(static_cast<uint8_t>(v >> (8 * i)));
}

void MemoryLogger::Put64(uint64_t v) {
  for (int i = 0; i < 8; ++i) Put8(static_cast<uint8_t>(v >> (8 * i)));
}

void MemoryLogger::PutCompact(uint32_t v) {
  if (!m_options[kMemLogCompact]) {
    Put32(v);
    return;
  }
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    Put8(byte);
  } while (v);
}

void MemoryLogger::PutText(const char* text) {
  const size_t n = text ? strnlen(text, kMemoryLogTextLimit) : 0;
  Put8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) Put8(static_cast<uint8_t>(text[i]));
}

void MemoryLogger::Emit() {
  if (m_record[0] != kMemRecMarker && m_record[0] != kMemRecModule && m_record[0] != kMemRecSequence &&
      m_record[0] != kMemRecEnd) {
    m_record[1] = static_cast<uint8_t>(m_flags);
    m_record[2] = static_cast<uint8_t>(m_flags >> 8);
  }
  Write(m_record, m_position);
}

void MemoryLogger::OptCompact(uint32_t value, uint32_t* last, uint16_t flag, bool enabled) {
  if (!enabled || value == *last) return;
  PutCompact(value);
  *last = value;
  m_flags |= flag;
}

void MemoryLogger::Opt16(uint16_t value, uint16_t* last, uint16_t flag, bool enabled) {
  if (!enabled || value == *last) return;
  Put16(value);
  *last = value;
  m_flags |= flag;
}

void MemoryLogger::OptHeapId(uint8_t heapId) {
  if (heapId == m_lastHeapId) return;
  Put8(heapId);
  m_lastHeapId = heapId;
  m_flags |= kMemFlagHeapId;
}

void MemoryLogger::OptText(const char* text, char* cache, uint16_t flag, bool enabled) {
  if (!enabled) return;
  if (text && std::strncmp(text, cache, kMemoryLogTextLimit) == 0) return;
  PutText(text);
  const size_t n = text ? strnlen(text, kMemoryLogTextLimit) : 0;
  if (n) std::memcpy(cache, text, n);
  cache[n] = '\0';
  m_flags |= flag;
}

void MemoryLogger::OptSourcePosition(uint16_t line, const char* file) {
  const bool on = m_options[kMemLogSourcePositions] != 0;
  OptText(FileNamePart(file), m_fileNameCache, kMemFlagFileName, on);
  Opt16(line, &m_lastLine, kMemFlagLine, on);
}

// ---- call stacks and modules ----

// Registers every module the loader reports; runs under the logger's lock.
class MemoryLogger::ModuleSink final : public ModuleListener {
 public:
  explicit ModuleSink(MemoryLogger* logger) : m_logger(logger) {}
  void OnModule(const char* name, uint64_t base, uint64_t size) override { m_logger->AddModuleLocked(name, base, size); }

 private:
  MemoryLogger* m_logger;
};

// Inlined into each logging operation (which is never inlined itself) so that the two frames
// skipped are the operation's own and its caller's, the memory interface's decorator.
__attribute__((always_inline)) inline void MemoryLogger::Capture() {
  CaptureStack(*m_capture);
  bool enumerated = false;
  for (uint32_t i = 0; i < m_capture->count && !enumerated; ++i) {
    const uint64_t address = m_capture->frames[i];
    const uint32_t known = m_moduleCount < kMemoryLogModuleLimit ? m_moduleCount : kMemoryLogModuleLimit;
    bool found = false;
    for (uint32_t m = 0; m < known && !found; ++m)
      found = m_modules[m].base < address && address < m_modules[m].base + m_modules[m].size;
    if (!found) {
      // One enumeration registers every module there is; another one in the same capture
      // would find nothing new.
      ModuleSink sink(this);
      EnumerateLoadedModules(sink);
      enumerated = true;
    }
  }
}

void MemoryLogger::PutCallStack() {
  int32_t last = static_cast<int32_t>(m_capture->count) - 1;
  if (m_depth < kMemoryLogStackDepth && last > static_cast<int32_t>(m_depth) - 1) last = m_depth - 1;
  // Outer frames shared with the previous stack (stored outermost first).
  uint32_t shared = 0;
  for (int32_t i = last; i >= 0 && shared < 255; --i, ++shared)
    if (m_capture->frames[i] != m_previousStack[shared]) break;
  for (int32_t i = last, k = 0; i >= 0; --i, ++k) m_previousStack[k] = m_capture->frames[i];
  m_previousStack[last + 1] = 0;

  Put8(static_cast<uint8_t>(shared));
  for (int32_t i = 0; i <= last - static_cast<int32_t>(shared); ++i) {
    if (m_capture->frames[i] == 0) break;
    PutAddress(m_capture->frames[i]);
  }
  PutAddress(0);
}


void MemoryLogger::AddModule(const char* name, uint64_t base, uint64_t size) {
  Scope scope(this);
  if (!scope.Active()) return;
  AddModuleLocked(name, base, size);
}

void MemoryLogger::AddModuleLocked(const char* name, uint64_t base, uint64_t size) {
  if (m_moduleCount >= kMemoryLogModuleLimit) return;
  uint32_t at = 0;
  while (at < m_moduleCount && m_modules[at].base < base) ++at;
  if (at < m_moduleCount && m_modules[at].base == base) return;
  std::memmove(&m_modules[at + 1], &m_modules[at], (m_moduleCount - at) * sizeof(Module));
  Module& module = m_modules[at];
  module.base = base;
  module.size = size;
  MakeMemoryLogModuleName(name, module.name, sizeof(module.name));
  ++m_moduleCount;

  Begin(kMemRecModule);
  PutAddress(base);
  Put32(ClampSize(size));
  PutText(module.name);
  Emit();
}

// ---- operations ----

__attribute__((noinline)) void MemoryLogger::LogAlloc(uint32_t kind, const void* block, size_t size, uint8_t heapId, uint16_t shortA,
                            uint16_t shortB, uint32_t userWord, const char* firstName, const char* secondName,
                            uint16_t line, const char* file, uint32_t serial) {
  Scope scope(this);
  if (!scope.Active()) return;
  const bool stacks = m_options[kMemLogCallStacks] != 0;
  if (stacks) Capture();
  if (serial != 0 && serial != m_nextSequence) {
    Begin(kMemRecSequence);
    Put32(serial);
    Emit();
    m_nextSequence = serial;
  }
  if (!block) Flush();  // a failed allocation: what came before reaches the file first
  if (kind < kAllocRaw || kind > kAllocNewArray) kind = kAllocRaw;
  BeginCommon(static_cast<uint8_t>(kind + 2), scope.tick, scope.threadId);
  PutAddress(reinterpret_cast<uintptr_t>(block));
  OptCompact(ClampSize(size), &m_lastSize, kMemFlagSize, true);
  Opt16(shortA, &m_lastShortA, kMemFlagShortA, m_options[kMemLogShortA] != 0);
  Opt16(shortB, &m_lastShortB, kMemFlagShortB, m_options[kMemLogShortB] != 0);
  OptHeapId(heapId);
  if (m_options[kMemLogUserWord]) Put32(userWord);
  OptText(firstName, m_firstNameCache, kMemFlagFirstName, m_options[kMemLogFirstName] != 0);
  OptText(secondName, m_secondNameCache, kMemFlagSecondName, m_options[kMemLogSecondName] != 0);
  OptSourcePosition(line, file);
  if (stacks) PutCallStack();
  Emit();
  ++m_nextSequence;
}

__attribute__((noinline)) void MemoryLogger::LogRealloc(const void* oldBlock, const void* newBlock, size_t size, uint8_t heapId,
                              uint16_t shortA, uint16_t shortB, uint16_t line, const char* file, uint32_t serial) {
  Scope scope(this);
  if (!scope.Active()) return;
  const bool stacks = m_options[kMemLogCallStacks] != 0;
  if (stacks) Capture();
  if (serial != 0 && serial != m_nextSequence) {
    Begin(kMemRecSequence);
    Put32(serial);
    Emit();
    m_nextSequence = serial;
  }
  BeginCommon(kMemRecRealloc, scope.tick, scope.threadId);
  PutAddress(reinterpret_cast<uintptr_t>(newBlock));
  OptCompact(ClampSize(size), &m_lastSize, kMemFlagSize, true);
  Opt16(shortA, &m_lastShortA, kMemFlagShortA, m_options[kMemLogShortA] != 0);
  Opt16(shortB, &m_lastShortB, kMemFlagShortB, m_options[kMemLogShortB] != 0);
  OptHeapId(heapId);
  OptSourcePosition(line, file);
  if (stacks) PutCallStack();
  PutAddress(reinterpret_cast<uintptr_t>(oldBlock));
  Emit();
  ++m_nextSequence;
}

__attribute__((noinline)) void MemoryLogger::LogFree(uint32_t kind, const void* block, uint32_t extraWord, uint16_t line, const char* file) {
  Scope scope(this);
  if (!scope.Active()) return;
  const bool stacks = m_options[kMemLogCallStacks] != 0;
  if (stacks) Capture();
  if (kind < kFreeRaw || kind > kFreeDeleteArray) kind = kFreeRaw;
  BeginCommon(static_cast<uint8_t>(kind + 2), scope.tick, scope.threadId);
  PutAddress(reinterpret_cast<uintptr_t>(block));
  OptSourcePosition(line, file);
  if (stacks) PutCallStack();
  OptCompact(extraWord, &m_lastExtraWord, kMemFlagExtraWord, m_options[kMemLogExtraWord] != 0);
  Emit();
}

__attribute__((always_inline)) inline void MemoryLogger::LogAllocatorEvent(uint8_t record, uint32_t result,
                                                                          uint8_t heapId, uint16_t line,
                                                                          const char* file) {
  Scope scope(this);
  if (!scope.Active()) return;
  if (m_options[kMemLogCallStacks]) Capture();
  BeginCommon(record, scope.tick, scope.threadId);
  Put32(result);
  OptHeapId(heapId);
  OptSourcePosition(line, file);
  Emit();
}

__attribute__((noinline)) void MemoryLogger::LogAllocatorCommand(uint32_t result, uint8_t heapId, uint16_t line, const char* file) {
  LogAllocatorEvent(kMemRecAllocatorCommand, result, heapId, line, file);
}

__attribute__((noinline)) void MemoryLogger::LogAllocatorNotice(uint32_t result, uint8_t heapId, uint16_t line, const char* file) {
  LogAllocatorEvent(kMemRecAllocatorNotice, result, heapId, line, file);
}

__attribute__((noinline)) void MemoryLogger::LogAllocatorRelease(uint64_t requested, uint64_t lower, uint64_t upper, uint8_t heapId,
                                       uint16_t line, const char* file) {
  Scope scope(this);
  if (!scope.Active()) return;
  if (m_options[kMemLogCallStacks]) Capture();
  BeginCommon(kMemRecAllocatorRelease, scope.tick, scope.threadId);
  PutAddress(requested);
  PutAddress(lower);
  PutAddress(upper);
  OptHeapId(heapId);
  OptSourcePosition(line, file);
  Emit();
}

void MemoryLogger::LogPages(uint64_t address, size_t size, uint8_t heapId, uint16_t shortA, uint16_t shortB) {
  Scope scope(this);
  if (!scope.Active()) return;
  if (address == 0) Flush();
  const uint64_t rounded = (static_cast<uint64_t>(size) + kPageSize - 1) / kPageSize * kPageSize;
  BeginCommon(kMemRecPages, scope.tick, scope.threadId);
  PutAddress(address);
  OptCompact(ClampSize(rounded), &m_lastSize, kMemFlagSize, true);
  Opt16(shortA, &m_lastShortA, kMemFlagShortA, m_options[kMemLogShortA] != 0);
  Opt16(shortB, &m_lastShortB, kMemFlagShortB, m_options[kMemLogShortB] != 0);
  OptHeapId(heapId);
  Emit();
}

void MemoryLogger::LogPagesReleased(uint64_t address) {
  Scope scope(this);
  if (!scope.Active()) return;
  if (address == 0) Flush();
  BeginCommon(kMemRecPagesReleased, scope.tick, scope.threadId);
  PutAddress(address);
  Emit();
}

void MemoryLogger::LogEvent(uint8_t code, const char* text, const char* eventText, uint32_t wordA, uint32_t wordB) {
  Scope scope(this);
  if (!scope.Active()) return;
  BeginCommon(kMemRecEvent, scope.tick, scope.threadId);
  Put8(code);
  PutText(text);
  OptText(eventText, m_eventTextCache, kMemFlagEventText, m_options[kMemLogEventText] != 0);
  if (m_options[kMemLogEventWordA]) Put32(wordA);
  if (m_options[kMemLogEventWordB]) Put32(wordB);
  Emit();
}

void MemoryLogger::LogTagPush(const char* name) {
  Scope scope(this);
  if (!scope.Active()) return;
  BeginCommon(kMemRecTagPush, scope.tick, scope.threadId);
  OptText(name, m_tagNameCache, kMemFlagTagName, true);
  Emit();
}

void MemoryLogger::LogTagEnd() {
  Scope scope(this);
  if (!scope.Active()) return;
  BeginCommon(kMemRecTagEnd, scope.tick, scope.threadId);
  Emit();
}

void MemoryLogger::LogMarker(const char* text) {
  Scope scope(this);
  if (!scope.Active()) return;
  Begin(kMemRecMarker);
  PutText(text);
  Emit();
}

void MemoryLogger::LogSequence() {
  Scope scope(this);
  if (!scope.Active()) return;
  Begin(kMemRecSequence);
  Put32(m_nextSequence);
  Emit();
}

// ---------------------------------------------------------------------------------------------
// MemoryLoggingInterface

MemoryLoggingInterface::MemoryLoggingInterface(MemoryLogger* logger) : m_logger(logger) {
  std::memset(m_allocatorOn, 1, sizeof(m_allocatorOn));
}

bool MemoryLoggingInterface::SetAllocatorSwitch(uint32_t id, bool on) {
  if (id >= kAllocatorSwitches) {
    SetLastError(OutOfRange);
    return false;
  }
  m_allocatorOn[id] = on ? 1 : 0;
  return true;
}

bool MemoryLoggingInterface::Records(const Allocator* allocator) const {
  if (!m_logger || !m_loggingOn) return false;
  // An allocator without a page-map slot has no switch of its own.
  const uint8_t id = allocator ? allocator->GetId() : kUnregisteredAllocatorId;
  return id >= kAllocatorSwitches || m_allocatorOn[id] != 0;
}

namespace {
uint8_t IdOf(const Allocator* allocator) { return allocator ? allocator->GetId() : kUnregisteredAllocatorId; }
}  // namespace

void* MemoryLoggingInterface::Alloc(uint32_t kind, size_t size, Allocator* allocator, uintptr_t p0, uintptr_t p1,
                                    uintptr_t p2, uint16_t line, const char* file) {
  void* block = MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
  if (Records(allocator))
    m_logger->LogAlloc(kind, block, size, IdOf(allocator), 0, 0, static_cast<uint32_t>(p0),
                       reinterpret_cast<const char*>(p1), reinterpret_cast<const char*>(p2), line, file,
                       block ? GetSerial(block) : 0);
  return block;
}

void* MemoryLoggingInterface::AllocAligned(uint32_t kind, size_t size, size_t alignment, Allocator* allocator,
                                           uintptr_t p0, uintptr_t p1, uintptr_t p2, uint16_t line,
                                           const char* file) {
  void* block = MemoryInterface::AllocAligned(kind, size, alignment, allocator, p0, p1, p2, line, file);
  if (Records(allocator))
    m_logger->LogAlloc(kind, block, size, IdOf(allocator), 0, 0, static_cast<uint32_t>(p0),
                       reinterpret_cast<const char*>(p1), reinterpret_cast<const char*>(p2), line, file,
                       block ? GetSerial(block) : 0);
  return block;
}

void* MemoryLoggingInterface::Realloc(void* block, size_t size, Allocator* allocator, uint16_t line,
                                      const char* file) {
  void* result = MemoryInterface::Realloc(block, size, allocator, line, file);
  if (Records(allocator))
    m_logger->LogRealloc(block, result, size, IdOf(allocator), 0, static_cast<uint16_t>(0u - size), line, file,
                         result ? GetSerial(result) : 0);
  return result;
}

void* MemoryLoggingInterface::ReallocAligned(void* block, size_t size, size_t alignment, Allocator* allocator,
                                             uint16_t line, const char* file) {
  void* result = MemoryInterface::ReallocAligned(block, size, alignment, allocator, line, file);
  if (Records(allocator))
    m_logger->LogRealloc(block, result, size, IdOf(allocator), 0, static_cast<uint16_t>(0u - size), line, file,
                         result ? GetSerial(result) : 0);
  return result;
}

void MemoryLoggingInterface::Free(uint32_t kind, void* block, Allocator* allocator, uint16_t line,
                                  const char* file) {
  if (block && Records(allocator)) m_logger->LogFree(kind, block, 0, line, file);
  MemoryInterface::Free(kind, block, allocator, line, file);
}

uintptr_t MemoryLoggingInterface::AllocatorCommand(Allocator* allocator, uintptr_t a, uintptr_t b) {
  const uintptr_t result = MemoryInterface::AllocatorCommand(allocator, a, b);
  if (Records(allocator))
    m_logger->LogAllocatorCommand(static_cast<uint32_t>(result), IdOf(allocator), static_cast<uint16_t>(a), reinterpret_cast<const char*>(b));
  return result;
}

uintptr_t MemoryLoggingInterface::AllocatorRelease(uintptr_t value, Allocator* allocator, uintptr_t a,
                                                   uintptr_t b) {
  if (Records(allocator)) {
    const uintptr_t other = allocator ? allocator->Command(a, b) : 0;
    m_logger->LogAllocatorRelease(value, other < value ? other : value, other < value ? value : other,
                                  IdOf(allocator), static_cast<uint16_t>(a), reinterpret_cast<const char*>(b));
  }
  return MemoryInterface::AllocatorRelease(value, allocator, a, b);
}

void MemoryLoggingInterface::PushTag(const char* name) {
  if (m_logger) m_logger->LogTagPush(name);
  MemoryInterface::PushTag(name);
}

void MemoryLoggingInterface::PopTag() {
  if (m_logger) m_logger->LogTagEnd();
  MemoryInterface::PopTag();
}

void MemoryLoggingInterface::Marker(const char* name) {
  if (m_logger && m_loggingOn) m_logger->LogMarker(name);
  MemoryInterface::Marker(name);
}

}  // namespace Tolm
