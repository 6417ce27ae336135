#include "runtime/tolm/memory/MemoryDebugger.h"
#include "runtime/tolm/memory/Poison.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <strings.h>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

MemoryDebugSettings g_MemoryDebugSettings;

namespace {

MemoryDebugger* g_debugger = nullptr;

constexpr uint8_t kTrailerBytes[kMemDebugTrailerSize] = {0x6E, 0x45, 0x23, 0xE1};
static_assert((kTrailerBytes[0] | kTrailerBytes[1] << 8 | kTrailerBytes[2] << 16 | uint32_t(kTrailerBytes[3]) << 24) ==
              kMemDebugTrailer);

// The header's 64-bit fields need 8-byte alignment; the flags keep log2(alignment) in five bits.
constexpr size_t kMinAlignment = 8;
constexpr size_t kMaxAlignment = size_t(1) << 31;
constexpr size_t kPlainAlignment = 16;  // what the inner allocation gets without asking
constexpr uint64_t kViewDumpBytes = 256;

using Header = MemoryDebugHeader;

uint32_t Checksum(const Header& h) {
  const uint32_t sum = h.signature + static_cast<uint32_t>(h.size) + static_cast<uint32_t>(h.size >> 32) + h.line +
                       h.flags + h.allocatorId;
  return ~sum;
}

bool HeaderIntact(const Header& h) { return h.signature == kMemDebugSignature && h.checksum == Checksum(h); }

bool TrailerIntact(const Header& h) {
  uint8_t bytes[kMemDebugTrailerSize];
  std::memcpy(bytes, static_cast<const char*>(h.User()) + h.size, sizeof bytes);
  return std::memcmp(bytes, kTrailerBytes, sizeof bytes) == 0;
}

Header* HeaderOf(const void* block) {
  return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(block)) - kMemDebugHeaderSize);
}

uint32_t Log2(size_t value) { return static_cast<uint32_t>(__builtin_ctzll(value)); }

// The effective alignment of a request: at least the header's own, a power of two that fits the
// flags. 0 for an alignment that cannot be honoured.
size_t NormalizeAlignment(size_t alignment) {
  if (alignment == 0) return kPlainAlignment;
  if ((alignment & (alignment - 1)) != 0 || alignment > kMaxAlignment) return 0;
  return std::max(alignment, kMinAlignment);
}

// Pages the page map gives to an allocator stay mapped while they are owned. Elsewhere (a released
// run, a block of an allocator that takes its memory from outside the page map) the kernel is asked
// whether the bytes can be read, so a stale pointer gets an error instead of a fault.
bool Readable(const void* address, size_t bytes) {
  PageMap* map = GetPageMap();
  if (!map) return true;
  const char* first = static_cast<const char*>(address);
  const char* last = first + bytes - 1;
  const bool onePage = ((reinterpret_cast<uintptr_t>(first) ^ reinterpret_cast<uintptr_t>(last)) >> 12) == 0;
  if (map->IsOwned(first) && (onePage || map->IsOwned(last))) return true;
  const int savedErrno = errno;
  char buffer[kMemDebugHeaderSize];
  bytes = std::min(bytes, sizeof buffer);
  iovec local{buffer, bytes};
  iovec remote{const_cast<char*>(first), bytes};
  const ssize_t read = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  // Without the probe (a sandbox refusing the call) nothing better than reading is left.
  const bool readable = read == static_cast<ssize_t>(bytes) || (read < 0 && (errno == EPERM || errno == ENOSYS));
  errno = savedErrno;
  return readable;
}

// Only pages an allocator holds: the console takes any address. Meant for a few pages at most (the
// pages between the first and the last are not looked at).
bool OwnedByAllocator(uintptr_t first, size_t bytes) {
  PageMap* map = GetPageMap();
  uintptr_t last;
  if (!map || bytes == 0 || __builtin_add_overflow(first, bytes - 1, &last)) return false;
  return map->IsOwned(reinterpret_cast<const void*>(first)) && map->IsOwned(reinterpret_cast<const void*>(last));
}

const char* VerifyText(int result) {
  switch (result) {
    case kMemDebugNull: return "null pointer";
    case kMemDebugMisaligned: return "misaligned pointer";
    case kMemDebugBadHeader: return "header damaged or missing";
    case kMemDebugBadTrailer: return "trailer overwritten";
    case kMemDebugOtherAllocator: return "block of another allocator";
    case kMemDebugReleased: return "block already released";
    default: return "valid";
  }
}

unsigned long long Address(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

struct CommandEntry {
  const char* name;
  uint32_t minArgs;
  uint32_t maxArgs;
  const char* usage;
  const char* help;
};

enum CommandId : uint32_t { kList, kTestLeak, kSetLeak, kVerify, kFreeQ, kFreeQSize, kAllocFail, kView, kDump };

const CommandEntry kCommands[] = {
    {"List", 0, 0, "", "List all registered allocators"},
    {"TestLeak", 0, 1, "[id]", "Verify for potential memory leaks"},
    {"SetLeak", 1, 1, "<Count>", "Set the leak threshold"},
    {"Verify", 0, 1, "[addr | AllocId]", "Test an allocated memory chunks integrity"},
    {"FreeQ", 0, 0, "", "Test All freed blocks integrity still in the queue"},
    {"FreeQSize", 1, 1, "<size>", "Set the Free Queue size in memory"},
    {"AllocFail", 3, 3, "<id> <no> <cnt>", "Setup allocation failure pattern"},
    {"View", 1, 1, "<addr>", "View info about a block at the given address"},
    {"Dump", 1, 1, "<addr>", "Same as View command plus, dump memory content"},
};
constexpr uint32_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Leading blanks skipped; hexadecimal after "0x" or "0X", else decimal; the whole word must be read.
bool ParseWord(const char* text, uint64_t* value) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  uint32_t base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  uint64_t result = 0;
  const char* start = text;
  for (; *text; ++text) {
    uint32_t digit;
    const char c = *text;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
    if (__builtin_mul_overflow(result, base, &result) || __builtin_add_overflow(result, digit, &result)) return false;
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (text == start || *text) return false;
  *value = result;
  return true;
}

}  // namespace

MemoryDebugger* GetMemoryDebugger() { return g_debugger; }
void PublishMemoryDebugger(MemoryDebugger* debugger) { g_debugger = debugger; }

size_t MemoryDebugger::HeaderSpace(size_t alignment) {
  return (alignment + kMemDebugHeaderSize - 1) & ~(alignment - 1);
}

MemoryDebugger::MemoryDebugger()
    : m_lock(&m_lockData),
      m_lockData(kDefaultSpinCount),
      m_on(g_Settings.memoryDebugMode == kSwitchOn),
      m_quarantineLimit(g_Settings.memoryDebuggerSize),
      m_break(&Debug::BreakIfDebuggerAttached) {}

MemoryDebugger::~MemoryDebugger() {
  {
    ScopedLock lock(m_lock);
    for (uint32_t id = 0; id < kMemDebugAllocators; ++id) LeakReport(id, true);
    while (Header* h = m_quarantine.PopFront()) {
      if (!m_next || !HeaderIntact(*h) || !TrailerIntact(*h)) continue;
      if (Allocator* owner = QuarantineOwner(h)) ReleaseQuarantined(h, owner);
    }
    m_quarantinedBytes = 0;
  }
  if (m_owner) m_owner->Detach(this);
  m_lockData.Destroy();
}

MemoryDebugger::BreakFunction MemoryDebugger::SetBreakFunction(BreakFunction function) {
  BreakFunction previous = m_break;
  m_break = function;
  return previous;
}

void MemoryDebugger::Stop() const {
  if (m_break) m_break();
}

void MemoryDebugger::ReportRefused(const void* block, int result, const char* what) const {
  Debug::Printf(Debug::kChannelGeneral, "Memory debugger: %s of 0x%08llx refused: %s\n", what, Address(block),
                VerifyText(result));
  SetLastError(Corrupted);
}

// ---- allocation ----

bool MemoryDebugger::FailureInjected(uint32_t id, Allocator* allocator) {
  Record& record = m_records[id];
  if (record.allocator.load(std::memory_order_relaxed) != allocator)
    record.allocator.store(allocator, std::memory_order_relaxed);
  if (record.letPass.load(std::memory_order_relaxed) == 0 && record.fail.load(std::memory_order_relaxed) == 0)
    return false;
  ScopedLock lock(m_lock);
  if (const uint32_t letPass = record.letPass.load(std::memory_order_relaxed)) {
    record.letPass.store(letPass - 1, std::memory_order_relaxed);
    return false;
  }
  if (const uint32_t fail = record.fail.load(std::memory_order_relaxed)) {
    record.fail.store(fail - 1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void* MemoryDebugger::DebugAlloc(uint32_t kind, size_t size, size_t alignment, Allocator* allocator, uintptr_t p0,
                                 uintptr_t p1, uintptr_t p2, uint16_t line, const char* file,
                                 const uint32_t* keepSerial) {
  const MemoryDebugSettings& settings = g_MemoryDebugSettings;
  const uint32_t upcoming = m_serial.load(std::memory_order_relaxed);
  const bool inRange = settings.breakRangeFirst != settings.breakRangeLast &&
                       upcoming >= std::min(settings.breakRangeFirst, settings.breakRangeLast) &&
                       upcoming <= std::max(settings.breakRangeFirst, settings.breakRangeLast);
  if ((settings.breakOnSerial != 0 && upcoming == settings.breakOnSerial) || inRange) Stop();

  const uint8_t id = allocator ? allocator->GetId() : kUnregisteredAllocatorId;
  if (id < kMemDebugAllocators && FailureInjected(id, allocator)) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  if (!m_next) {
    SetLastError(NotInitialized);
    return nullptr;
  }

  const size_t space = HeaderSpace(alignment);
  size_t total;
  if (__builtin_add_overflow(size, space + kMemDebugTrailerSize, &total)) {
    SetLastError(Overflow);
    return nullptr;
  }
  // The plain path only when the allocator's own alignment already covers the request.
  const bool plain = alignment <= kPlainAlignment && (!allocator || allocator->GetAlignment() >= alignment);
  void* inner = plain ? m_next->Alloc(kind, total, allocator, p0, p1, p2, line, file)
                      : m_next->AllocAligned(kind, total, alignment, allocator, p0, p1, p2, line, file);
  if (!inner) return nullptr;

  const uint32_t serial = keepSerial ? *keepSerial : m_serial.fetch_add(1, std::memory_order_relaxed);
  char* user = static_cast<char*>(inner) + space;
  Header* h = ::new (user - kMemDebugHeaderSize) Header;
  h->signature = kMemDebugSignature;
  h->line = line;
  h->flags = static_cast<uint8_t>(kMemDebugFlagAllocated | (kind & 3u) << 1 | Log2(alignment) << 3);
  h->allocatorId = id;
  h->prev = nullptr;
  h->next = nullptr;
  h->size = size;
  h->file = file;
  h->serial = m_lineInSerial ? line : serial;
  h->checksum = Checksum(*h);
  std::memset(user, kMemDebugAllocFill, size);
  std::memcpy(user + size, kTrailerBytes, sizeof kTrailerBytes);
  if (id < kMemDebugAllocators) {
    ScopedLock lock(m_lock);
    m_records[id].live.PushBack(h);
  }

  if (settings.breakOnAddress != 0 && reinterpret_cast<uintptr_t>(user) == settings.breakOnAddress) Stop();
  if (m_allocHook) m_allocHook(user, size);
  return user;
}

void* MemoryDebugger::Alloc(uint32_t kind, size_t size, Allocator* allocator, uintptr_t p0, uintptr_t p1,
                            uintptr_t p2, uint16_t line, const char* file) {
  // A plain request gets what the allocator gives on its own, up to 16.
  size_t alignment = kPlainAlignment;
  if (allocator) {
    const size_t own = allocator->GetAlignment();
    if (own != 0 && (own & (own - 1)) == 0) alignment = std::clamp(own, kMinAlignment, kPlainAlignment);
  }
  return DebugAlloc(kind, size, alignment, allocator, p0, p1, p2, line, file, nullptr);
}

void* MemoryDebugger::AllocAligned(uint32_t kind, size_t size, size_t alignment, Allocator* allocator, uintptr_t p0,
                                   uintptr_t p1, uintptr_t p2, uint16_t line, const char* file) {
  const size_t effective = NormalizeAlignment(alignment);
  if (!effective) {
    SetLastError(BadParameter);
    return nullptr;
  }
  return DebugAlloc(kind, size, effective, allocator, p0, p1, p2, line, file, nullptr);
}

// ---- release ----

void MemoryDebugger::ReleaseInner(Header* h, uint32_t kind, Allocator* allocator, uint16_t line, const char* file) {
  void* inner = static_cast<char*>(h->User()) - HeaderSpace(h->Alignment());
  m_next->Free(kind, inner, allocator, line, file);
}

// The allocator a quarantined block goes back to: the one that served it, while the page map still
// has it (one that left without telling the memory interface has nothing to take it back).
Allocator* MemoryDebugger::QuarantineOwner(const Header* h) const {
  if (h->allocatorId >= kMemDebugAllocators) return nullptr;
  Allocator* owner = m_records[h->allocatorId].allocator.load(std::memory_order_relaxed);
  PageMap* map = GetPageMap();
  if (owner && map && map->GetAllocator(h->allocatorId) != owner) return nullptr;
  return owner;
}

// A quarantined block left the allocator's live count when the program released it.
void MemoryDebugger::ReleaseQuarantined(Header* h, Allocator* allocator) {
  allocator->AddLive(1);
  ReleaseInner(h, h->Kind() + kReleaseKindOffset, allocator, h->line, h->file);
}

void MemoryDebugger::Release(Header* h, uint32_t kind, Allocator* allocator, uint16_t line, const char* file,
                             bool quarantine) {
  void* user = h->User();
  const MemoryDebugSettings& settings = g_MemoryDebugSettings;
  if (settings.breakOnAddress != 0 && reinterpret_cast<uintptr_t>(user) == settings.breakOnAddress) Stop();
  if (!h->IsAllocated()) return;
  const size_t size = h->size;
  if (m_releaseHook) m_releaseHook(user, size);
  if (settings.breakOnSerial != 0 && h->serial == settings.breakOnSerial) Stop();
  if (h->allocatorId < kMemDebugAllocators) m_records[h->allocatorId].live.Remove(h);
  h->flags = static_cast<uint8_t>(h->flags & ~kMemDebugFlagAllocated);
  std::memset(user, kMemDebugFreeFill, size);
  h->checksum = Checksum(*h);

  if (quarantine && m_quarantineLimit != 0 && size <= m_quarantineLimit && size <= m_quarantineBlockLimit &&
      h->allocatorId < kMemDebugAllocators) {
    // Released as far as the program goes: the allocator's live count drops now, not when the
    // quarantine gives the block back.
    allocator->AddLive(-1);
    m_quarantine.PushBack(h);
    m_quarantinedBytes += size;
    TrimQuarantine();
    return;
  }
  ReleaseInner(h, kind, allocator, line, file);
}

void MemoryDebugger::TrimQuarantine() {
  while (m_quarantinedBytes > m_quarantineLimit && !m_quarantine.IsEmpty()) {
    Header* h = m_quarantine.PopFront();
    if (HeaderIntact(*h) && TrailerIntact(*h)) {
      m_quarantinedBytes -= h->size;
      if (Allocator* owner = QuarantineOwner(h)) ReleaseQuarantined(h, owner);
    } else {
      // Kept allocated for inspection; its bytes stay counted.
      Debug::Printf(Debug::kChannelGeneral,
                    "Memory debugger: released block 0x%08llx damaged in the quarantine; kept allocated\n",
                    Address(h->User()));
    }
  }
}

void MemoryDebugger::Free(uint32_t kind, void* block, Allocator* allocator, uint16_t line, const char* file) {
  if (!block) return;
  if (!allocator || !m_next) {
    SetLastError(BadParameter);
    return;
  }
  ScopedLock lock(m_lock);
  const int result = VerifyBlock(block, allocator->GetId());
  if (result != kMemDebugValid) {
    ReportRefused(block, result, "release");
    return;
  }
  Release(HeaderOf(block), kind, allocator, line, file, true);
}

// ---- reallocation ----

void* MemoryDebugger::Realloc(void* block, size_t size, Allocator* allocator, uint16_t line, const char* file) {
  return ReallocAligned(block, size, kPlainAlignment, allocator, line, file);
}

void* MemoryDebugger::ReallocAligned(void* block, size_t size, size_t alignment, Allocator* allocator, uint16_t line,
                                     const char* file) {
  const size_t effective = NormalizeAlignment(alignment);
  if (!effective || !allocator) {
    SetLastError(BadParameter);
    return nullptr;
  }
  const Header* old = nullptr;
  if (block) {
    int result;
    {
      ScopedLock lock(m_lock);
      result = VerifyBlock(block, allocator->GetId());
    }
    if (result != kMemDebugValid) {
      ReportRefused(block, result, "reallocation");
      return nullptr;
    }
    old = HeaderOf(block);
    const uint32_t breakOn = g_MemoryDebugSettings.breakOnSerial;
    if (breakOn != 0 && old->serial == breakOn) Stop();
  }
  void* result = nullptr;
  if (size > 0) {
    const uint32_t oldSerial = old ? old->serial : 0;
    const bool keep = old && g_MemoryDebugSettings.reallocSerialMode != 2;
    result = DebugAlloc(kAllocRaw, size, effective, allocator, 0, 0, 0, line, file, keep ? &oldSerial : nullptr);
    if (!result) return nullptr;  // the old block stays
    if (old) std::memcpy(result, block, std::min<size_t>(old->size, size));
  }
  if (block) Free(kFreeRaw, block, allocator, line, file);
  return result;
}

// ---- range release, sizes, queries ----

uintptr_t MemoryDebugger::AllocatorRelease(uintptr_t value, Allocator* allocator, uintptr_t a, uintptr_t b) {
  if (allocator && m_next && allocator->GetId() < kMemDebugAllocators) {
    const uint8_t id = allocator->GetId();
    const uintptr_t other = allocator->Command(a, b);
    const uintptr_t low = std::min(other, value);
    const uintptr_t high = std::max(other, value);
    ScopedLock lock(m_lock);
    for (Header* h = m_records[id].live.Head(); h;) {
      Header* next = h->next;
      const uintptr_t user = reinterpret_cast<uintptr_t>(h->User());
      if (user >= low && user < high && VerifyBlock(h->User(), id) == kMemDebugValid)
        Release(h, h->Kind() + kReleaseKindOffset, allocator, h->line, h->file, false);
      h = next;
    }
  }
  return MemoryInterface::AllocatorRelease(value, allocator, a, b);
}

size_t MemoryDebugger::GetSize(const void* block, Allocator* allocator, size_t* headerBytes, size_t* trailerBytes) {
  if (headerBytes) *headerBytes = 0;
  if (trailerBytes) *trailerBytes = 0;
  if (!m_next) return 0;
  if (VerifyBlock(block, -1) != kMemDebugValid) {
    SetLastError(BadParameter);
    return 0;
  }
  const Header* h = HeaderOf(block);
  const size_t space = HeaderSpace(h->Alignment());
  size_t innerHeader = 0;
  size_t innerTrailer = 0;
  const size_t inner =
      m_next->GetSize(static_cast<const char*>(block) - space, allocator, &innerHeader, &innerTrailer);
  // Bytes behind the user size would overwrite the trailer: they count as trailer, not as usable.
  const size_t behind = inner > space + h->size ? inner - space - h->size : kMemDebugTrailerSize;
  if (headerBytes) *headerBytes = innerHeader + space;
  if (trailerBytes) *trailerBytes = innerTrailer + behind;
  return h->size;
}

size_t MemoryDebugger::GetExtraSize(size_t alignment) {
  const size_t effective = NormalizeAlignment(alignment);
  return MemoryInterface::GetExtraSize(alignment) + HeaderSpace(effective ? effective : kPlainAlignment) +
         kMemDebugTrailerSize;
}

size_t MemoryDebugger::GetHeaderSize(size_t alignment) {
  const size_t effective = NormalizeAlignment(alignment);
  return HeaderSpace(effective ? effective : kPlainAlignment);
}

void MemoryDebugger::AllocatorDestroyed(Allocator* allocator) {
  if (allocator && allocator->GetId() < kMemDebugAllocators) {
    const uint8_t id = allocator->GetId();
    PageMap* map = GetPageMap();
    ScopedLock lock(m_lock);
    LeakReport(id, true);
    // Its pages are about to go: nothing of it may stay behind in the queue.
    for (Header* h = m_quarantine.Head(); h;) {
      Header* next = h->next;
      if (h->allocatorId == id || (map && map->FindOwnerId(h) == id)) {
        m_quarantine.Remove(h);
        if (HeaderIntact(*h) && TrailerIntact(*h)) {
          m_quarantinedBytes -= h->size;
          if (m_next) ReleaseQuarantined(h, allocator);
        }
      }
      h = next;
    }
    m_records[id].live.Clear();
    m_records[id].allocator.store(nullptr, std::memory_order_relaxed);
  }
  MemoryInterface::AllocatorDestroyed(allocator);
}

size_t MemoryDebugger::GetUnusedTail(const void* block) {
  if (!m_on) return MemoryInterface::GetUnusedTail(block);
  if (VerifyBlock(block, -1) != kMemDebugValid) return 0;
  const size_t size = HeaderOf(block)->size;
  const auto* bytes = static_cast<const uint8_t*>(block);
  size_t unused = 0;
  while (unused < size && bytes[size - 1 - unused] == kMemDebugAllocFill) ++unused;
  return unused;
}

uint32_t MemoryDebugger::GetSerial(const void* block) {
  if (!m_on) return MemoryInterface::GetSerial(block);
  return VerifyBlock(block, -1) == kMemDebugValid ? HeaderOf(block)->serial : 0;
}

int MemoryDebugger::VerifyBlock(const void* block, int32_t allocatorId) const {
  if (!block) return kMemDebugNull;
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  if (address % alignof(Header) != 0) return kMemDebugMisaligned;
  if (address < kMemDebugHeaderSize) return kMemDebugBadHeader;
  const Header* h = HeaderOf(block);
  if (!Readable(h, kMemDebugHeaderSize)) return kMemDebugBadHeader;
  // A block its heap has taken back cannot be read: it was released (sanitizer builds only).
  if (Poison::IsPoisoned(h, kMemDebugHeaderSize)) return kMemDebugReleased;
  if (allocatorId >= 0 && h->allocatorId == allocatorId && !h->IsAllocated()) return kMemDebugReleased;
  if (!HeaderIntact(*h)) return kMemDebugBadHeader;
  if (allocatorId >= 0 && h->allocatorId != allocatorId) return kMemDebugOtherAllocator;
  if (!TrailerIntact(*h)) return kMemDebugBadTrailer;
  // Without a named allocator only a live block counts as valid.
  if (allocatorId < 0 && !h->IsAllocated()) return kMemDebugReleased;
  return kMemDebugValid;
}

// ---- leaks, verification, quarantine checks ----

uint32_t MemoryDebugger::LeakReport(uint32_t id, bool report) {
  uint32_t count = 0;
  for (Header* h = m_records[id].live.Head(); h; h = h->next) {
    if (h->serial < m_leakThreshold) continue;
    if (m_leakHook) m_leakHook(h->User(), h);
    if (report)
      Debug::Printf(Debug::kChannelGeneral, "Memory leak: No. %u, %llu bytes at 0x%08llx (%s, allocator %u) %s(%u)\n",
                    h->serial, static_cast<unsigned long long>(h->size), Address(h->User()),
                    GetAllocKindName(h->Kind()), static_cast<uint32_t>(id), h->file ? h->file : "?",
                    static_cast<uint32_t>(h->line));
    ++count;
  }
  return count;
}

uint32_t MemoryDebugger::ReportLeaks(uint32_t allocatorId, bool report) {
  if (allocatorId >= kMemDebugAllocators) return 0;
  ScopedLock lock(m_lock);
  return LeakReport(allocatorId, report);
}

uint32_t MemoryDebugger::ReportAllLeaks(bool report) {
  ScopedLock lock(m_lock);
  uint32_t count = 0;
  for (uint32_t id = 0; id < kMemDebugAllocators; ++id) count += LeakReport(id, report);
  return count;
}

void MemoryDebugger::SetLeakThreshold(uint32_t serial) {
  ScopedLock lock(m_lock);
  m_leakThreshold = serial;
}

bool MemoryDebugger::SetFailurePattern(uint32_t allocatorId, uint32_t letPass, uint32_t fail) {
  if (allocatorId >= kMemDebugAllocators) {
    SetLastError(OutOfRange);
    return false;
  }
  ScopedLock lock(m_lock);
  m_records[allocatorId].letPass.store(letPass, std::memory_order_relaxed);
  m_records[allocatorId].fail.store(fail, std::memory_order_relaxed);
  return true;
}

void MemoryDebugger::SetQuarantineLimit(size_t bytes) {
  ScopedLock lock(m_lock);
  m_quarantineLimit = bytes;
  TrimQuarantine();
}

size_t MemoryDebugger::GetQuarantinedBytes() {
  ScopedLock lock(m_lock);
  return m_quarantinedBytes;
}

uint32_t MemoryDebugger::GetQuarantineCount() {
  ScopedLock lock(m_lock);
  uint32_t count = 0;
  for (Header* h = m_quarantine.Head(); h; h = h->next) ++count;
  return count;
}

uint32_t MemoryDebugger::CountLiveBlocks(uint32_t allocatorId) {
  if (allocatorId >= kMemDebugAllocators) return 0;
  ScopedLock lock(m_lock);
  uint32_t count = 0;
  for (Header* h = m_records[allocatorId].live.Head(); h; h = h->next) ++count;
  return count;
}

int MemoryDebugger::VerifyAllocator(uint32_t allocatorId) {
  if (allocatorId >= kMemDebugAllocators) return 0;
  ScopedLock lock(m_lock);
  for (Header* h = m_records[allocatorId].live.Head(); h; h = h->next) {
    const int result = VerifyBlock(h->User(), static_cast<int32_t>(allocatorId));
    if (result != kMemDebugValid) {
      Debug::Printf(Debug::kChannelGeneral, "Memory debugger: block 0x%08llx of allocator %u fails: %s\n",
                    Address(h->User()), allocatorId, VerifyText(result));
      return result;
    }
  }
  return kMemDebugValid;
}

uint32_t MemoryDebugger::VerifyAll() {
  if (!m_on) return 0;
  uint32_t bad = 0;
  for (uint32_t id = 0; id < kMemDebugAllocators; ++id)
    if (VerifyAllocator(id) != kMemDebugValid) ++bad;
  return bad;
}

bool MemoryDebugger::VisitLiveBlocks(BlockVisitor visitor, void* context) {
  if (!m_on || !visitor) return true;
  ScopedLock lock(m_lock);
  for (uint32_t id = 0; id < kMemDebugAllocators; ++id)
    for (Header* h = m_records[id].live.Head(); h; h = h->next)
      if (!visitor(context, h, h->User(), h->size)) return false;
  return true;
}

int MemoryDebugger::CheckFreedBuffer(const void* block, bool report) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  if (!block || address % alignof(Header) != 0 || address < kMemDebugHeaderSize) return 0;
  const Header* h = HeaderOf(block);
  if (!Readable(h, kMemDebugHeaderSize)) return 0;
  if (h->IsAllocated() || !HeaderIntact(*h)) {
    if (report) {
      Debug::Printf(Debug::kChannelGeneral,
                    "Memory write on a freed buffer detected at address 0x%08llx. No. %d: Memdebug header should "
                    "have be deleted!\n",
                    Address(block), static_cast<int>(h->serial));
      Stop();
    }
    return -1;
  }
  const auto* bytes = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < h->size; ++i) {
    if (bytes[i] == kMemDebugFreeFill) continue;
    if (report) {
      Debug::Printf(Debug::kChannelGeneral,
                    "Memory write on a freed buffer detected at address 0x%08llx. No. %d\nPrevious deleted allocation "
                    "begin at 0x%08llx of size %llu\nAllocated in file: \n%s(%d)\n",
                    Address(bytes + i), static_cast<int>(h->serial), Address(block),
                    static_cast<unsigned long long>(h->size), h->file ? h->file : "", static_cast<int>(h->line));
      Stop();
    }
    return -1;
  }
  return 0;
}

uint32_t MemoryDebugger::CountWrittenQuarantineBlocks(bool report) {
  ScopedLock lock(m_lock);
  uint32_t count = 0;
  for (Header* h = m_quarantine.Head(); h; h = h->next)
    if (CheckFreedBuffer(h->User(), report) != 0) ++count;
  return count;
}

// ---- console commands ----
// Reached only through this in-process function: nothing here listens on a socket.

bool MemoryDebugger::SlotUsed(uint64_t id) const {
  if (id >= kMemDebugAllocators) return false;
  if (m_records[id].allocator.load(std::memory_order_relaxed)) return true;
  PageMap* map = GetPageMap();
  return map && map->GetAllocator(static_cast<uint32_t>(id)) != nullptr;
}

void MemoryDebugger::PrintUsage() const {
  for (uint32_t i = 0; i < kCommandCount; ++i)
    Debug::Printf(Debug::kChannelGeneral, "%u. %s %s - %s\n", i + 1, kCommands[i].name, kCommands[i].usage,
                  kCommands[i].help);
}

void MemoryDebugger::List() {
  PageMap* map = GetPageMap();
  for (uint32_t id = 0; id < kMemDebugAllocators; ++id) {
    Allocator* allocator = m_records[id].allocator.load(std::memory_order_relaxed);
    if (!allocator && map) allocator = map->GetAllocator(id);
    if (!allocator) continue;
    Debug::Printf(Debug::kChannelGeneral, "%3u %s %s: %u live blocks\n", id, allocator->GetName(),
                  allocator->GetVersion(), CountLiveBlocks(id));
  }
}

void MemoryDebugger::View(uintptr_t address, bool dump) {
  const void* block = reinterpret_cast<const void*>(address);
  const bool placed = address % alignof(Header) == 0 && address >= kMemDebugHeaderSize;
  const Header* h = placed ? HeaderOf(block) : nullptr;
  uintptr_t trailer = 0;
  if (!h || !OwnedByAllocator(address - kMemDebugHeaderSize, kMemDebugHeaderSize) || !HeaderIntact(*h) ||
      __builtin_add_overflow(address, h->size, &trailer) || !OwnedByAllocator(trailer, kMemDebugTrailerSize) ||
      !OwnedByAllocator(address, std::min<uint64_t>(h->size, kViewDumpBytes) + 1)) {
    Debug::Printf(Debug::kChannelGeneral, "No memory debugger block at 0x%08llx\n", Address(block));
    return;
  }
  Debug::Printf(Debug::kChannelGeneral,
                "Block 0x%08llx: No. %u, %llu bytes, %s, %s, alignment %llu, allocator %u, trailer %s, %s(%u)\n",
                Address(block), h->serial, static_cast<unsigned long long>(h->size),
                h->IsAllocated() ? "allocated" : "released", GetAllocKindName(h->Kind()),
                static_cast<unsigned long long>(h->Alignment()), static_cast<uint32_t>(h->allocatorId),
                TrailerIntact(*h) ? "intact" : "overwritten", h->file ? h->file : "?",
                static_cast<uint32_t>(h->line));
  if (dump) Debug::HexDump(Debug::kChannelGeneral, block, std::min<uint64_t>(h->size, kViewDumpBytes));
}

int MemoryDebugger::Command(uint32_t argc, const char* const* argv) {
  if (argc == 0 || !argv || !argv[0]) {
    PrintUsage();
    return -1;
  }
  const char* name = argv[0];
  while (*name == ' ' || *name == '\t') ++name;
  uint32_t index = kCommandCount;
  if (*name >= '0' && *name <= '9') {
    uint64_t number;
    if (ParseWord(name, &number) && number >= 1 && number <= kCommandCount) index = static_cast<uint32_t>(number - 1);
  } else {
    for (uint32_t i = 0; i < kCommandCount; ++i)
      if (strcasecmp(name, kCommands[i].name) == 0) index = i;
  }
  if (index == kCommandCount) {
    PrintUsage();
    return -2;
  }
  const CommandEntry& entry = kCommands[index];
  const uint32_t count = argc - 1;
  uint64_t args[3] = {};
  bool readable = count >= entry.minArgs && count <= entry.maxArgs;
  for (uint32_t i = 0; readable && i < count; ++i) readable = ParseWord(argv[i + 1], &args[i]);
  if (!readable) {
    PrintUsage();
    return -3;
  }

  switch (index) {
    case kTestLeak:
      if (count == 0) return static_cast<int>(ReportAllLeaks(true));
      return SlotUsed(args[0]) ? static_cast<int>(ReportLeaks(static_cast<uint32_t>(args[0]), true)) : 0;
    case kSetLeak:
      if (args[0] > UINT32_MAX) break;
      SetLeakThreshold(static_cast<uint32_t>(args[0]));
      return 0;
    case kVerify:
      if (count == 0) return static_cast<int>(VerifyAll());
      if (!SlotUsed(args[0])) return 0;
      return VerifyAllocator(static_cast<uint32_t>(args[0])) == kMemDebugValid ? 0 : 1;
    case kFreeQ:
      return static_cast<int>(CountWrittenQuarantineBlocks(true));
    case kFreeQSize:
      SetQuarantineLimit(static_cast<size_t>(args[0]));
      return 0;
    case kAllocFail:
      if (args[1] > UINT32_MAX || args[2] > UINT32_MAX) break;
      if (SlotUsed(args[0]))
        SetFailurePattern(static_cast<uint32_t>(args[0]), static_cast<uint32_t>(args[1]),
                          static_cast<uint32_t>(args[2]));
      return 0;
    case kList:
      List();
      return 0;
    case kView:
    case kDump:
      View(static_cast<uintptr_t>(args[0]), index == kDump);
      return 0;
    default:
      break;
  }
  PrintUsage();
  return -3;
}

}  // namespace Tolm
