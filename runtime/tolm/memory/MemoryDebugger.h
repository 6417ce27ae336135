#pragma once
// The memory debugger: a decorator of the memory interface that wraps every block in a checked
// header and a trailing guard, keeps the live blocks of each allocator, fills blocks on allocation
// and release, holds released blocks in a quarantine to catch writes into freed memory, reports
// leaks and can make chosen allocations fail.
//
// Debug block, from the inner block the next link hands out:
//
//   inner block                                    user pointer
//   |<-------------- header space --------------->|<---- user size ---->|<- 4 ->|
//   | padding (alignment - 48 or more)  | header  | user bytes (0xFA)   |trailer|
//
// header space = (alignment + 47) & -alignment: at least 48 and a multiple of the alignment, so the
// user pointer keeps the alignment of the inner block. The 48-byte header ends at the user pointer:
//
//   offset width field
//   0      u32   signature 0xB123456B
//   4      u16   source line (0 when unknown)
//   6      u8    flags: bit 0 allocated; bits 1-2 allocation kind (1-3); bits 3-7 log2(alignment)
//   7      u8    allocator id (page-map id of the allocator that owns the block)
//   8      u64   previous block in its list (live list or quarantine)
//   16     u64   next block in its list
//   24     u64   user size in bytes
//   32     u64   source file name (null when unknown)
//   40     u32   allocation serial number
//   44     u32   checksum = ~(signature + size low word + size high word + line + flags + id)
//
// Trailer: the bytes 0x6E 0x45 0x23 0xE1, unaligned. Released user bytes hold 0xFE.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/base/IntrusiveList.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

constexpr uint32_t kMemDebugSignature = 0xB123456Bu;
constexpr uint32_t kMemDebugTrailer = 0xE123456Eu;
constexpr uint8_t kMemDebugAllocFill = 0xFA;
constexpr uint8_t kMemDebugFreeFill = 0xFE;
constexpr size_t kMemDebugHeaderSize = 48;
constexpr size_t kMemDebugTrailerSize = 4;
constexpr uint32_t kMemDebugQuarantineBlockLimit = 102400;  // larger blocks never wait in the quarantine
constexpr uint32_t kMemDebugAllocators = 127;

constexpr uint8_t kMemDebugFlagAllocated = 0x01;

struct MemoryDebugHeader {
  uint32_t signature;
  uint16_t line;
  uint8_t flags;
  uint8_t allocatorId;
  MemoryDebugHeader* prev;
  MemoryDebugHeader* next;
  uint64_t size;
  const char* file;
  uint32_t serial;
  uint32_t checksum;

  bool IsAllocated() const { return (flags & kMemDebugFlagAllocated) != 0; }
  uint32_t Kind() const { return (flags >> 1) & 3u; }
  size_t Alignment() const { return size_t(1) << (flags >> 3); }
  void* User() const { return const_cast<char*>(reinterpret_cast<const char*>(this)) + sizeof(*this); }
};
static_assert(sizeof(MemoryDebugHeader) == kMemDebugHeaderSize, "the header ends exactly at the user pointer");

// Results of MemoryDebugger::VerifyBlock.
enum MemDebugVerify : int {
  kMemDebugValid = 0,
  kMemDebugNull = -1,
  kMemDebugMisaligned = -2,     // not on the header's 8-byte alignment
  kMemDebugBadHeader = -3,      // signature or checksum wrong, or no readable header there
  kMemDebugBadTrailer = -4,
  kMemDebugOtherAllocator = -5,
  kMemDebugReleased = -6,
};

// Runtime globals of the debugger beside the settings block. The break settings are meant to be
// changed from a debugger.
struct MemoryDebugSettings {
  uint32_t reallocSerialMode = 2;  // 2: a reallocated block gets a new serial; else it keeps the old one
  uint32_t breakOnSerial = 0;      // 0 = off
  uint32_t breakRangeFirst = 0;    // used only when first != last
  uint32_t breakRangeLast = 0;
  uintptr_t breakOnAddress = 0;    // 0 = off
};
extern MemoryDebugSettings g_MemoryDebugSettings;

class MemoryDebugger final : public MemoryInterface {
 public:
  using AllocHook = void (*)(void* block, size_t size);
  using ReleaseHook = void (*)(void* block, size_t size);
  using LeakHook = void (*)(void* block, const MemoryDebugHeader* header);
  // Called with the lock held; false stops the walk.
  using BlockVisitor = bool (*)(void* context, const MemoryDebugHeader* header, void* block, size_t size);
  // What "stop in the debugger" does; BreakIfDebuggerAttached unless replaced.
  using BreakFunction = void (*)();

  // Reads the memory-debug mode and the quarantine limit (memory debugger size) from the settings.
  // Linking it into a chain is the owner's business.
  MemoryDebugger();
  // Leak reports of every allocator, the quarantine released to the next link, then unlinked.
  ~MemoryDebugger() override;

  static size_t HeaderSpace(size_t alignment);

  void* Alloc(uint32_t kind, size_t size, Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override;
  void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Allocator* allocator, uintptr_t p0, uintptr_t p1,
                     uintptr_t p2, uint16_t line, const char* file) override;
  void* Realloc(void* block, size_t size, Allocator* allocator, uint16_t line, const char* file) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment, Allocator* allocator, uint16_t line,
                       const char* file) override;
  void Free(uint32_t kind, void* block, Allocator* allocator, uint16_t line, const char* file) override;
  uintptr_t AllocatorRelease(uintptr_t value, Allocator* allocator, uintptr_t a, uintptr_t b) override;
  // The user size; the header space joins the header bytes, the trailer and any slack behind it the
  // trailer bytes. 0 for a pointer that is not a live debug block.
  size_t GetSize(const void* block, Allocator* allocator, size_t* headerBytes, size_t* trailerBytes) override;
  size_t GetExtraSize(size_t alignment) override;
  size_t GetHeaderSize(size_t alignment) override;
  void AllocatorDestroyed(Allocator* allocator) override;
  size_t GetUnusedTail(const void* block) override;
  uint32_t GetSerial(const void* block) override;

  // 0 when the block is a live debug block (of the allocator with that id; -1: of any), else one of
  // the negative MemDebugVerify results.
  int VerifyBlock(const void* block, int32_t allocatorId) const;

  // Of the next allocations of that allocator, letPass succeed, then fail fail, then all succeed.
  bool SetFailurePattern(uint32_t allocatorId, uint32_t letPass, uint32_t fail);
  // Live blocks with a serial below the threshold are not reported as leaks.
  void SetLeakThreshold(uint32_t serial);
  // 0 turns the quarantine off; the queue is trimmed to the new limit.
  void SetQuarantineLimit(size_t bytes);
  // Live blocks of that allocator at or above the leak threshold: each goes to the leak hook and,
  // with report, is printed on debug channel 1. Returns their number.
  uint32_t ReportLeaks(uint32_t allocatorId, bool report);
  uint32_t ReportAllLeaks(bool report);
  // The first failing VerifyBlock result among the allocator's live blocks, 0 when all pass.
  int VerifyAllocator(uint32_t allocatorId);
  // Number of allocators with a failing live block (0 when debugging is off).
  uint32_t VerifyAll();
  // Quarantined blocks whose bytes are no longer all 0xFE (each reported with report).
  uint32_t CountWrittenQuarantineBlocks(bool report);
  // Visits every live block (only while debugging is on); false when a visitor stopped the walk.
  bool VisitLiveBlocks(BlockVisitor visitor, void* context);
  // 0 when a released block still holds its fill; -1 when its header says allocated or a byte was
  // written (with report: printed on channel 1, then a stop). Null or misaligned pointers give 0.
  int CheckFreedBuffer(const void* block, bool report);
  // Console commands; see the command table. Negative: -1 no words, -2 unknown command, -3 wrong
  // argument count or an unreadable argument (usage printed for all three).
  int Command(uint32_t argc, const char* const* argv);

  void SetAllocHook(AllocHook hook) { m_allocHook = hook; }
  void SetReleaseHook(ReleaseHook hook) { m_releaseHook = hook; }
  void SetLeakHook(LeakHook hook) { m_leakHook = hook; }
  BreakFunction SetBreakFunction(BreakFunction function);
  // Stores the source line in the serial field instead of the serial.
  void SetLineInSerial(bool on) { m_lineInSerial = on ? 1 : 0; }

  bool IsOn() const { return m_on; }
  uint32_t GetNextSerial() const { return m_serial.load(std::memory_order_relaxed); }
  uint32_t GetLeakThreshold() const { return m_leakThreshold; }
  size_t GetQuarantineLimit() const { return m_quarantineLimit; }
  size_t GetQuarantinedBytes();
  uint32_t GetQuarantineCount();
  uint32_t CountLiveBlocks(uint32_t allocatorId);

 private:
  using BlockList = IntrusiveList<MemoryDebugHeader, &MemoryDebugHeader::next, &MemoryDebugHeader::prev>;

  struct Record {
    BlockList live;
    std::atomic<Allocator*> allocator{nullptr};
    std::atomic<uint32_t> letPass{0};
    std::atomic<uint32_t> fail{0};
  };

  void* DebugAlloc(uint32_t kind, size_t size, size_t alignment, Allocator* allocator, uintptr_t p0, uintptr_t p1,
                   uintptr_t p2, uint16_t line, const char* file, const uint32_t* keepSerial);
  bool FailureInjected(uint32_t id, Allocator* allocator);
  // Lock held; the block passed VerifyBlock.
  void Release(MemoryDebugHeader* header, uint32_t kind, Allocator* allocator, uint16_t line, const char* file,
               bool quarantine);
  void ReleaseInner(MemoryDebugHeader* header, uint32_t kind, Allocator* allocator, uint16_t line,
                    const char* file);
  Allocator* QuarantineOwner(const MemoryDebugHeader* header) const;
  void ReleaseQuarantined(MemoryDebugHeader* header, Allocator* allocator);
  void TrimQuarantine();                  // lock held
  uint32_t LeakReport(uint32_t id, bool report);  // lock held
  void Stop() const;
  void ReportRefused(const void* block, int result, const char* what) const;
  void PrintUsage() const;
  void List();
  void View(uintptr_t address, bool dump);
  bool SlotUsed(uint64_t id) const;

  Record m_records[kMemDebugAllocators];
  CriticalSection* m_lock;
  CriticalSection m_lockData;
  uint8_t m_lineInSerial = 0;
  bool m_on;
  std::atomic<uint32_t> m_serial{0};
  uint32_t m_leakThreshold = 0;
  size_t m_quarantineLimit;
  size_t m_quarantineBlockLimit = kMemDebugQuarantineBlockLimit;
  size_t m_quarantinedBytes = 0;
  BlockList m_quarantine;  // oldest first
  AllocHook m_allocHook = nullptr;
  ReleaseHook m_releaseHook = nullptr;
  LeakHook m_leakHook = nullptr;
  BreakFunction m_break;
};

// The published debugger (null while the runtime is down).
MemoryDebugger* GetMemoryDebugger();
void PublishMemoryDebugger(MemoryDebugger* debugger);

}  // namespace Tolm
