#pragma once
// Load-time block allocator: one block per loaded stream, sized in advance from a description
// stored with the data and cut into five arenas (16-, 8-, 4-, 2- and 1-byte aligned, in that
// order, without gaps). Pieces are handed out by bumping a cursor; the whole block is freed at
// once by its owner. While the BlockAllocator heap exists its memory filter drops every single
// free of memory inside its blocks.
//
// Holder: a pointer-sized slot in the owner of loaded data: null, the arena record while the data
// loads, the block's base after Detach.
#include <cstdint>

#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"

class SerializationStream;
struct ClassDescriptor;

// Type key (type id, then type code, as words 3 and 4 of a property record) and a value count.
struct BlockAllocatorEntry {
  uint64_t typeKey = 0;
  uint32_t count = 0;
  uint32_t unused = 0;

  uint32_t TypeId() const { return static_cast<uint32_t>(typeKey); }
  uint32_t TypeCode() const { return static_cast<uint32_t>(typeKey >> 32); }
  static uint64_t MakeKey(uint32_t typeId, uint32_t typeCode) {
    return static_cast<uint64_t>(typeCode) << 32 | typeId;
  }
};
static_assert(sizeof(BlockAllocatorEntry) == 16);

// The fields of a stream's load context that describe its block.
struct BlockAllocatorContext {
  uint16_t descriptionVersion = 2;
  uint32_t pendingPartial = 0;
  EngineArray<BlockAllocatorEntry> entries;
  EngineArray<BlockAllocatorEntry> partialEntries;
  uint8_t partialSerialization = 0;
  uint8_t haveBlockAllocator = 0;
};

class BlockAllocatorDescription {
 public:
  static constexpr uint16_t kVersion = 2;
  // Writes version 2, or reads any version (0 is read and dropped). False when the stream fails
  // or a list is longer than an engine array holds (16,383 entries).
  static bool Serialize(SerializationStream& stream, BlockAllocatorContext& context);
  // Records raw storage as values of the plain type of that alignment (1, 2, 4 or 16; others
  // record nothing).
  static void AddBytes(BlockAllocatorContext& context, uint32_t bytes, uint32_t alignment);
};

struct BlockAllocatorArenas {
  uint8_t* base = nullptr;
  uint8_t* cursor16 = nullptr;
  uint8_t* end16 = nullptr;
  uint8_t* cursor8 = nullptr;
  uint8_t* end8 = nullptr;
  uint8_t* cursor4 = nullptr;
  uint8_t* end4 = nullptr;
  uint8_t* cursor2 = nullptr;
  uint8_t* end2 = nullptr;
  uint8_t* cursor1 = nullptr;
  uint8_t* end1 = nullptr;
};

class BlockAllocator {
 public:
  // Sizes the arenas from the description (classes through the class manager) and creates them;
  // nothing happens when every sum is 0. False when the block cannot be had or a sum overflows.
  static bool CreateFromDescription(BlockAllocatorContext& context, void*& holder);
  // Frees a block the holder still holds, then makes a block and its arena record.
  static bool Create(void*& holder, uint32_t size1, uint32_t size2, uint32_t size4, uint32_t size8,
                     uint32_t size16);
  // Size bytes from the arena of the alignment (low byte: 1, 2, 4, 8 or 16), or null.
  static void* Alloc(void*& holder, uint32_t alignment, uint32_t size);
  // Ends loading: the holder takes the block's base, the record is freed.
  static void Detach(void*& holder);
  static void ReleaseBlock(void*& holder);
  // The object registered under the id when there is one; otherwise the class's create function
  // on arena memory (null memory when the arena is exhausted); null for an unknown class.
  static void* CreateObject(const ClassDescriptor* descriptor, uint32_t objectId, void*& holder);
  static void* CreateObjectByClassId(uint32_t classId, uint32_t objectId, void*& holder);

  // Size and alignment of one value of a type key in memory; false when the type has none.
  static bool ElementLayout(uint32_t typeId, uint32_t typeCode, uint32_t* size, uint32_t* alignment);
};

class BlockAllocatorHeap;

// Takes the place of the process's memory interface while the heap exists.
class BlockAllocatorFreeFilter final : public Tolm::MemoryInterface {
 public:
  explicit BlockAllocatorFreeFilter(BlockAllocatorHeap* heap) : m_heap(heap) {}
  void Free(uint32_t kind, void* block, Tolm::Allocator* allocator, uint16_t line, const char* file) override;
  size_t GetHeaderSize(size_t alignment) override;

 private:
  BlockAllocatorHeap* m_heap;
};

class BlockAllocatorHeap final : public Tolm::DLHeap283 {
 public:
  BlockAllocatorHeap();
  ~BlockAllocatorHeap() override;
  const char* GetName() const override { return "BlockAllocator"; }

  // Frees a whole block: the one free of this heap's memory that the filter lets through.
  void FreeBlock(void* address);
  bool IsReleasing();

  // The process-wide heap (engine start-up and shut-down).
  static BlockAllocatorHeap* Create();
  static void Destroy();
  static BlockAllocatorHeap* Get();

 private:
  Tolm::CriticalSection m_lock;
  uint8_t m_releasing = 0;
  BlockAllocatorFreeFilter m_filter;
};
