#pragma once
// The engine's choice of allocator for a request: a small-block pool, whole pages, or the pool
// the caller named. Written only at memory set-up and shutdown (main thread, no other engine
// thread running); read without locks from every thread.
#include <cstddef>
#include <cstdint>

namespace Tolm {
class Allocator;
}

namespace FreeMemory {

// One set of heap variables; the second names (DefaultHeap = DefaultPool, DataHeap = Pool2,
// TightPageHeap = Pool3, ExclusiveHeap = ExclusivePool) refer to the same globals.
extern Tolm::Allocator* DefaultPool;
extern Tolm::Allocator* Pool2;          // a heap of its own; never served by the small-block pools
extern Tolm::Allocator* Pool3;          // a heap of its own; whole pages only for nearly full last pages
extern Tolm::Allocator* ExclusivePool;  // the other heap the small-block pools never serve
extern Tolm::Allocator* ObjectHeap;     // the object manager's and handle manager's maps
extern Tolm::Allocator* LoadingHeap;    // what a load makes while its phase is open
extern Tolm::Allocator* PageAllocator;  // whole 4 KB pages (null: no page allocator)
extern bool PageAllocatorBypass;        // on: no request is ever sent to the page allocator
inline Tolm::Allocator*& DefaultHeap = DefaultPool;
inline Tolm::Allocator*& DataHeap = Pool2;
inline Tolm::Allocator*& TightPageHeap = Pool3;
inline Tolm::Allocator*& ExclusiveHeap = ExclusivePool;

// Memory modes of Initialize: the default heap is the runtime's main heap, a heap of the newer
// form, or (any other value) a heap of the older form.
constexpr uint32_t kMainHeapMode = 0;
constexpr uint32_t kNewHeapMode = 1;

// Builds the heaps, the sixteen small-block pools and the page allocator (page allocator bypassed
// while the runtime's memory debugging is on). Once per process before anything allocates through
// this layer; false (nothing changed) when already initialised or the runtime is down. A part that
// cannot be allocated stays null and requests fall through to the heap. Also known as Init.
bool Initialize(uint32_t memoryMode);
// Destroys the user pools, the small pools and the heaps Initialize built, in that order, and
// nulls every global (a stale global would hand out freed allocators). After the scheduler stops.
void Shutdown();
bool IsInitialized();
// Creates the sixteen small pools (4 ... 64 bytes, each aligned to 16, 8 or 4 by its size) from
// DefaultHeap. Part of Initialize.
void CreateDefaultPools();
// Per-block bytes a debugging memory interface adds (asked once at Initialize); 0 without one.
uint32_t GetBlockOverhead();

// A fixed-size pool for other subsystems (not used by SelectAllocator): element size plus the
// block overhead, alignment derived from the size when -1. Null when it cannot be made. Destroyed
// by Shutdown.
Tolm::Allocator* UserPoolAllocator(uint32_t elementSize, int32_t alignment);

// Loading and exclusive phases: the flag is set between begin and end; the end tells the heap the
// phase is over.
void BeginLoadingPhase();
void EndLoadingPhase();
void BeginExclusivePhase();
void EndExclusivePhase();
bool IsLoadingPhase();
bool IsExclusivePhase();

constexpr uint32_t kSmallPoolCount = 16;  // cells of 4, 8, ... 64 bytes
constexpr uint32_t kSmallPoolMaxSize = 64;

struct SmallPool {
  Tolm::Allocator* allocator = nullptr;
  uint32_t cellSize = 0;
  uint32_t alignment = 0;
};

// Makes the allocator the small-block pool for cells of cellSize bytes (a multiple of 4 from 4 to
// 64) with the given alignment (a power of two); it replaces the pool of that size. False when
// the size or alignment is unusable.
bool RegisterSmallPool(Tolm::Allocator* allocator, uint32_t cellSize, uint32_t alignment);
void UnregisterSmallPool(Tolm::Allocator* allocator);
void ClearSmallPools();
const SmallPool& GetSmallPool(uint32_t index);

// Alignment -1 (or any negative value): 4 when the size is not a multiple of 8, 8 when it is not
// a multiple of 16, else 16.
int32_t DeriveAlignment(size_t size, int32_t alignment);

// The small-block pool for the request (size and alignment rounded up to a cell of at most 64
// bytes whose pool keeps at least that alignment), or null.
Tolm::Allocator* FindPool(size_t size, int32_t alignment);

// The allocator to pass to the memory interface for a request in the given pool:
// 1. unless the pool is Pool2 or ExclusivePool, a matching small-block pool;
// 2. else, with a page allocator and no bypass, the page allocator when the bytes left over in the
//    request's last 4 KB page are fewer than size/16 (size/64 for Pool3);
// 3. else the pool itself (also when it is null). Never fails.
Tolm::Allocator* SelectAllocator(size_t size, int32_t alignment, Tolm::Allocator* pool);

// Resizes block to size bytes for the allocator chosen for the new size (null: the main heap),
// passing the source file and line to the memory interface for the memory log. A null block is a
// fresh raw block; a block the allocator owns is resized by it; any other is moved into a new raw
// block of the allocator (the smaller of the two sizes copied) and released to its owner. Null
// when no block can be had (the old block stays valid) or the block has no owner (NotFound).
void* Realloc(Tolm::Allocator* allocator, void* block, size_t size, const char* file, uint16_t line);
// Realloc with an alignment for the new block.
void* ReallocAligned(Tolm::Allocator* allocator, void* block, size_t size, size_t alignment, const char* file,
                     uint16_t line);
// Realloc for the allocator SelectAllocator (size, -1, DefaultHeap) chooses.
void* ReallocDefault(void* block, size_t size, const char* file = nullptr, uint16_t line = 0);
void* ReallocDefaultAligned(void* block, size_t size, size_t alignment, const char* file = nullptr, uint16_t line = 0);

// The block's owner (null for a null or unowned block) and its header, debug and usable sizes
// (all 0 then).
Tolm::Allocator* GetBlockInfo(const void* block, size_t* headerSize, size_t* debugSize, size_t* usableSize);

// Raw memory searches for debugging. Every search stays inside [start, start + length): a range
// too short for one word (or for the pattern), a null start or a zero step finds nothing.
// The first 32-bit word equal to value at start, start + step, ...; null when start is not a
// multiple of step.
const void* FindWord(const void* start, size_t length, size_t step, uint32_t value);
// The first 32-bit word at any byte address with low <= word <= high.
const void* FindWordInRange(const void* start, size_t length, uint32_t low, uint32_t high);
// The first position start, start + step, ... where the pattern's bytes follow; null when start is
// not a multiple of step.
const void* FindPattern(const void* start, size_t length, const void* pattern, size_t patternLength, size_t step);

}  // namespace FreeMemory

// Message boxes of the engine (through the platform's message box). Each shows nothing and
// answers "No" while suppressed (the "quiet" switch).
namespace System {

enum MessageBoxKind : uint32_t { kMessageOk = 0, kMessageOkCancel = 1, kMessageYesNo = 2, kMessageYesNoCancel = 3,
                                 kMessageRetryCancel = 4 };
// Answer codes.
constexpr uint32_t kAnswerOk = 1, kAnswerCancel = 2, kAnswerRetry = 4, kAnswerYes = 6, kAnswerNo = 7;

void SuppressMessageBoxes();
bool AreMessageBoxesSuppressed();
// A topmost warning box with the kind's buttons (an unknown kind: OK only); the answer code.
uint32_t ShowMessageBox(const char* text, const char* caption, uint32_t kind);
// A topmost warning box captioned "Exception Caught".
void ShowExceptionMessage(const char* text);
// A topmost Yes/No warning box; the answer code.
uint32_t AskYesNo(const char* text, const char* caption);

}  // namespace System
