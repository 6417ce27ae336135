#include "engine/serialization/BlockAllocator.h"

#include "engine/memory/FreeMemory.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "system/handles/HandleManager.h"

namespace {

// In-memory size and alignment of one value of each kind on this build. Pointer-holding kinds
// (handles, object and structure pointers, strings, references) take a full pointer here; 0 marks
// the kinds whose size comes from a class or that are arrays.
struct KindLayout {
  uint8_t size;
  uint8_t alignment;
};
constexpr uint8_t kPtr = sizeof(void*);
constexpr KindLayout kKindLayouts[31] = {
    {1, 1},       {1, 1},       {1, 1},   {1, 1},       {2, 2},       {2, 2},       {4, 4},       {4, 4},
    {8, 8},       {8, 8},       {4, 4},   {8, 4},       {12, 4},      {16, 16},     {16, 16},     {36, 4},
    {64, 16},     {4, 4},       {kPtr, kPtr}, {0, 0},   {kPtr, kPtr}, {kPtr, kPtr}, {0, 0},       {0, 0},
    {0, 0},       {4, 4},       {kPtr, kPtr}, {kPtr, kPtr}, {kPtr, kPtr}, {kPtr, kPtr}, {0, 0},
};
constexpr uint32_t kKindObject = 19, kKindBaseObject = 22, kKindStaticArray = 23, kKindBigArray = 24,
                   kKindSmallArray = 30;

bool ClassLayout(uint32_t classId, uint32_t* size, uint32_t* alignment) {
  ClassManager* manager = ClassManager::GetInstance();
  const ClassDescriptor* descriptor = manager ? manager->FindClass(classId) : nullptr;
  if (!descriptor) return false;
  *size = descriptor->size;
  *alignment = descriptor->alignment;
  return true;
}

bool SerializeEntries(SerializationStream& s, EngineArray<BlockAllocatorEntry>& list, const char* sizeName) {
  uint32_t n = list.Count();
  s.BeginName(sizeName);
  bool ok = s.zovU32(n);
  s.EndName(sizeName);
  if (!ok) return false;
  if (s.IsReadingStream()) {
    if (n > EngineArray<BlockAllocatorEntry>::MaxCount()) return false;
    if (!list.Resize(n)) return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    s.BeginName("Type");
    ok = s.zovU64(list[i].typeKey);
    s.EndName("Type");
    s.BeginName("Size");
    ok = s.zovU32(list[i].count) && ok;
    s.EndName("Size");
    if (!ok) {
      if (s.IsReadingStream()) list.Resize(i);
      return false;
    }
  }
  return true;
}

BlockAllocatorHeap* g_heap = nullptr;

Tolm::Allocator* GeneralHeap(size_t size) { return FreeMemory::SelectAllocator(size, 4, FreeMemory::DefaultPool); }

}  // namespace

// ---- description ----

bool BlockAllocatorDescription::Serialize(SerializationStream& s, BlockAllocatorContext& context) {
  if (!s.IsReadingStream()) context.descriptionVersion = kVersion;
  s.BeginName("Version");
  bool ok = s.zovU16(context.descriptionVersion);
  s.EndName("Version");
  if (!ok) return false;
  switch (context.descriptionVersion) {
    case 2:
      s.BeginName("PartialSerialization");
      {
        bool partial = context.partialSerialization != 0;
        ok = s.zovBool(partial);
        context.partialSerialization = partial ? 1 : 0;
      }
      s.EndName("PartialSerialization");
      if (!ok || !SerializeEntries(s, context.entries, "Size")) return false;
      if (context.partialSerialization) return SerializeEntries(s, context.partialEntries, "PartialSerializationSize");
      return true;
    case 1:
      return SerializeEntries(s, context.entries, "Size");
    case 0: {
      uint32_t n = 0;
      s.BeginName("Size");
      ok = s.zovU32(n);
      s.EndName("Size");
      for (uint32_t i = 0; ok && i < n; ++i) {
        uint32_t classId = 0, size = 0;
        s.BeginName("ClassID");
        ok = s.zovU32(classId);
        s.EndName("ClassID");
        s.BeginName("Size");
        ok = s.zovU32(size) && ok;
        s.EndName("Size");
      }
      return ok;
    }
    default:
      return true;
  }
}

void BlockAllocatorDescription::AddBytes(BlockAllocatorContext& context, uint32_t bytes, uint32_t alignment) {
  uint32_t typeCode, count;
  switch (alignment) {
    case 1: typeCode = 0x30000, count = bytes; break;
    case 2: typeCode = 0x50000, count = bytes / 2; break;
    case 4: typeCode = 0x70000, count = bytes / 4; break;
    case 16: typeCode = 0xD0000, count = bytes / 16; break;
    default: return;
  }
  EngineArray<BlockAllocatorEntry>& list = context.pendingPartial ? context.partialEntries : context.entries;
  uint64_t key = BlockAllocatorEntry::MakeKey(0, typeCode);
  for (BlockAllocatorEntry& entry : list) {
    if (entry.typeKey == key) {
      entry.count += count;
      return;
    }
  }
  BlockAllocatorEntry entry;
  entry.typeKey = key;
  entry.count = count;
  list.PushBack(entry);
}

// ---- sizing ----

bool BlockAllocator::ElementLayout(uint32_t typeId, uint32_t typeCode, uint32_t* size, uint32_t* alignment) {
  uint32_t kind = (typeCode >> 16) & 0x3F;
  if (kind == kKindStaticArray || kind == kKindBigArray || kind == kKindSmallArray) kind = (typeCode >> 23) & 0x3F;
  if (kind >= 31) return false;
  if (kind == kKindObject || kind == kKindBaseObject) return ClassLayout(typeId, size, alignment);
  if (kind == kKindSmallArray || kind == kKindBigArray) {
    // Arrays of arrays: the array records themselves.
    *size = kind == kKindSmallArray ? sizeof(EngineArray<uint8_t>) : sizeof(BigEngineArray<uint8_t>);
    *alignment = kind == kKindSmallArray ? alignof(EngineArray<uint8_t>) : alignof(BigEngineArray<uint8_t>);
    return true;
  }
  if (kKindLayouts[kind].size == 0) return false;
  *size = kKindLayouts[kind].size;
  *alignment = kKindLayouts[kind].alignment;
  return true;
}

bool BlockAllocator::CreateFromDescription(BlockAllocatorContext& context, void*& holder) {
  uint64_t sums[5] = {};  // alignment 1, 2, 4, 8, 16
  for (const EngineArray<BlockAllocatorEntry>* list : {&context.entries, &context.partialEntries}) {
    for (const BlockAllocatorEntry& entry : *list) {
      uint32_t size = 0, alignment = 0;
      if (!ElementLayout(entry.TypeId(), entry.TypeCode(), &size, &alignment) || size == 0) continue;
      int slot = alignment == 1 ? 0 : alignment == 2 ? 1 : alignment == 4 ? 2 : alignment == 8 ? 3
                                                          : alignment == 16 ? 4 : -1;
      if (slot < 0) continue;
      sums[slot] += static_cast<uint64_t>(entry.count) * size;
    }
  }
  uint64_t total = sums[0] + sums[1] + sums[2] + sums[3] + sums[4];
  if (total == 0) return true;
  if (total > 0xFFFFFFFFull) {
    Tolm::SetLastError(Tolm::Overflow);
    return false;
  }
  return Create(holder, static_cast<uint32_t>(sums[0]), static_cast<uint32_t>(sums[1]),
                static_cast<uint32_t>(sums[2]), static_cast<uint32_t>(sums[3]), static_cast<uint32_t>(sums[4]));
}

// ---- arenas ----

bool BlockAllocator::Create(void*& holder, uint32_t size1, uint32_t size2, uint32_t size4, uint32_t size8,
                            uint32_t size16) {
  ReleaseBlock(holder);
  uint64_t total = static_cast<uint64_t>(size1) + size2 + size4 + size8 + size16;
  BlockAllocatorHeap* heap = BlockAllocatorHeap::Get();
  if (total > 0xFFFFFFFFull || !heap) {
    Tolm::SetLastError(total > 0xFFFFFFFFull ? Tolm::Overflow : Tolm::NotInitialized);
    return false;
  }
  uint8_t* block = static_cast<uint8_t*>(Tolm::MemAllocAligned(total ? total : 1, 16, heap));
  if (!block) return false;
  BlockAllocatorArenas* arenas = Tolm::New<BlockAllocatorArenas>(GeneralHeap(sizeof(BlockAllocatorArenas)));
  if (!arenas) {
    heap->FreeBlock(block);
    return false;
  }
  arenas->base = block;
  arenas->cursor16 = block;
  arenas->end16 = block + size16;
  arenas->cursor8 = arenas->end16;
  arenas->end8 = arenas->cursor8 + size8;
  arenas->cursor4 = arenas->end8;
  arenas->end4 = arenas->cursor4 + size4;
  arenas->cursor2 = arenas->end4;
  arenas->end2 = arenas->cursor2 + size2;
  arenas->cursor1 = arenas->end2;
  arenas->end1 = arenas->cursor1 + size1;
  holder = arenas;
  return true;
}

void* BlockAllocator::Alloc(void*& holder, uint32_t alignment, uint32_t size) {
  BlockAllocatorArenas* arenas = static_cast<BlockAllocatorArenas*>(holder);
  if (!arenas || size == 0) return nullptr;
  uint8_t** cursor;
  uint8_t* end;
  switch (alignment & 0xFF) {
    case 1: cursor = &arenas->cursor1, end = arenas->end1; break;
    case 2: cursor = &arenas->cursor2, end = arenas->end2; break;
    case 4: cursor = &arenas->cursor4, end = arenas->end4; break;
    case 8: cursor = &arenas->cursor8, end = arenas->end8; break;
    case 16: cursor = &arenas->cursor16, end = arenas->end16; break;
    default: return nullptr;
  }
  if (size > static_cast<size_t>(end - *cursor)) return nullptr;
  uint8_t* piece = *cursor;
  *cursor += size;
  return piece;
}

void BlockAllocator::Detach(void*& holder) {
  BlockAllocatorArenas* arenas = static_cast<BlockAllocatorArenas*>(holder);
  if (!arenas) return;
  holder = arenas->base;
  Tolm::Delete(arenas);
}

void BlockAllocator::ReleaseBlock(void*& holder) {
  if (!holder) return;
  if (BlockAllocatorHeap* heap = BlockAllocatorHeap::Get()) heap->FreeBlock(holder);
  holder = nullptr;
}

void* BlockAllocator::CreateObject(const ClassDescriptor* descriptor, uint32_t objectId, void*& holder) {
  if (objectId != 0) {
    if (HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks())
      if (HandleObject* existing = hooks->FindObject(objectId)) return dynamic_cast<void*>(existing);
  }
  if (!descriptor || !descriptor->create) return nullptr;
  void* memory = Alloc(holder, descriptor->alignment, descriptor->size);
  return descriptor->create(objectId, memory);
}

void* BlockAllocator::CreateObjectByClassId(uint32_t classId, uint32_t objectId, void*& holder) {
  ClassManager* manager = ClassManager::GetInstance();
  const ClassDescriptor* descriptor = manager ? manager->FindClass(classId) : nullptr;
  if (!descriptor) {
    if (objectId != 0)
      if (HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks())
        if (HandleObject* existing = hooks->FindObject(objectId)) return dynamic_cast<void*>(existing);
    return nullptr;
  }
  return CreateObject(descriptor, objectId, holder);
}

// ---- the heap and its filter ----

BlockAllocatorHeap::BlockAllocatorHeap() : m_lock(Tolm::kDefaultSpinCount), m_filter(this) {
  if (Tolm::MemoryInterfaceChain* chain = Tolm::GetMemoryInterfaceChain()) chain->Attach(&m_filter);
}

BlockAllocatorHeap::~BlockAllocatorHeap() {
  if (Tolm::MemoryInterfaceChain* chain = m_filter.GetOwner()) chain->Detach(&m_filter);
}

void BlockAllocatorHeap::FreeBlock(void* address) {
  if (!address) return;
  Tolm::ScopedLock lock(&m_lock);
  m_releasing = 1;
  if (Tolm::MemoryInterface* head = Tolm::GetMemoryInterface()) head->Free(Tolm::kFreeRaw, address, this);
  m_releasing = 0;
}

bool BlockAllocatorHeap::IsReleasing() {
  Tolm::ScopedLock lock(&m_lock);
  return m_releasing != 0;
}

BlockAllocatorHeap* BlockAllocatorHeap::Create() {
  if (!g_heap) g_heap = Tolm::New<BlockAllocatorHeap>(nullptr);
  return g_heap;
}

void BlockAllocatorHeap::Destroy() {
  BlockAllocatorHeap* heap = g_heap;
  g_heap = nullptr;
  if (heap) Tolm::Delete(heap);
}

BlockAllocatorHeap* BlockAllocatorHeap::Get() { return g_heap; }

void BlockAllocatorFreeFilter::Free(uint32_t kind, void* block, Tolm::Allocator* allocator, uint16_t line,
                                    const char* file) {
  if (block) {
    if (Tolm::FindBlockOwner(block) == m_heap && !m_heap->IsReleasing()) return;  // a piece of a loaded block
  }
  if (MemoryInterface* next = GetNext()) next->Free(kind, block, allocator, line, file);
}

size_t BlockAllocatorFreeFilter::GetHeaderSize(size_t) { return 0; }
