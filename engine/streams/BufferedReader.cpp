#include "engine/streams/BufferedReader.h"

#include <sparsehash/sparse_hash_map>

#include <cstring>
#include <new>

#include "engine/streams/ByteStream.h"
#include "engine/streams/FixedSizeRead.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"
#include "system/PerThreadBlock.h"
#include "system/containers/SparseHash.h"

// ---- the per-thread pool word ----

namespace AllocationPool {
Tolm::Allocator* GetCurrent() { return PerThreadBlock::Current().currentPool; }
void SetCurrent(Tolm::Allocator* pool) { PerThreadBlock::Current().currentPool = pool; }
}  // namespace AllocationPool

// ---- reader ----

BufferedReader::BufferedReader(ByteStream* stream, uint32_t sourceBytes, void* contextPointer)
    : context(contextPointer), source(stream) {
  if (sourceBytes == 0xFFFFFFFFu) {
    uint32_t dataSize = 0, storedSize = 0;
    if (source) source->GetSizes(&dataSize, &storedSize);
    sourceBytes = dataSize;
  }
  sourceLeft = sourceBytes;
  buffer = static_cast<uint8_t*>(Tolm::MemAlloc(kBufferBytes, FixupTable::s_FixupPool));
  cursor = end = buffer;
}

BufferedReader::~BufferedReader() { Tolm::FreeAndClear(buffer); }

bool BufferedReader::Refill() {
  if (!buffer) return false;
  size_t tail = static_cast<size_t>(end - cursor);
  if (tail && cursor != buffer) memmove(buffer, cursor, tail);
  cursor = buffer;
  end = buffer + tail;
  uint32_t want = sourceLeft < kRefillBytes ? sourceLeft : kRefillBytes;
  if (want > kBufferBytes - tail) want = static_cast<uint32_t>(kBufferBytes - tail);
  if (!source) return want == 0;
  uint32_t got = want ? source->Read(end, want) : 0;
  if (!source->IsValid() || got != want) return false;
  sourceLeft -= got;
  end += got;
  return true;
}

bool BufferedReader::ReadU32(uint32_t& value) { return ReadFixed<4>(*this, &value); }
bool BufferedReader::Read64(uint64_t& value) { return ReadFixed<8>(*this, &value); }
bool BufferedReader::ReadVector3(float* xyz) { return ReadFixed<12>(*this, xyz); }
bool BufferedReader::ReadByte(uint8_t& value) { return ReadFixed<1>(*this, &value); }

bool BufferedReader::ReadBool(bool& value) {
  uint8_t byte;
  if (!ReadFixed<1>(*this, &byte)) return false;
  value = byte != 0;
  return true;
}

bool BufferedReader::ReadBools(uint8_t* destination, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t byte;
    if (!ReadFixed<1>(*this, &byte)) return false;
    destination[i] = byte != 0 ? 1 : 0;
  }
  return true;
}

bool BufferedReader::ReadU32Array(uint32_t count, uint32_t* destination) {
  return ReadFixed<4>(*this, destination, count);
}

bool BufferedReader::Read(void* destination, uint32_t elementSize, uint32_t elementsPerItem, uint32_t items) {
  uint64_t total = static_cast<uint64_t>(elementSize) * elementsPerItem * items;
  uint8_t* out = static_cast<uint8_t*>(destination);
  while (total > 0) {
    if (cursor == end && (!Refill() || cursor == end)) return false;
    size_t k = static_cast<size_t>(end - cursor);
    if (k > total) k = static_cast<size_t>(total);
    memcpy(out, cursor, k);
    cursor += k;
    out += k;
    total -= k;
  }
  return true;
}

bool BufferedReader::IsSourceOk() const { return !source || source->IsValid(); }

uint32_t WidenCopy(char16_t* destination, uint32_t capacity, const char* source) {
  if (!destination || capacity == 0) return 0;
  uint32_t n = 0;
  if (source)
    for (; n + 1 < capacity && source[n] != '\0'; ++n)
      destination[n] = static_cast<char16_t>(static_cast<unsigned char>(source[n]));
  destination[n] = u'\0';
  return n;
}

// ---- embedded objects ----

namespace {
uint32_t RecordFlags(const PropertyRecord* record) {
  uint32_t flags = 0;
  if (record) memcpy(&flags, record, sizeof(flags));  // a property record starts with its flag word
  return flags;
}
}  // namespace

bool BufferedReader::ReadEmbedded(ContentFunction content, void* object, const PropertyRecord* record,
                                  BufferedReader& reader, uint32_t* key) {
  uint32_t unused = 0;
  if (!reader.ReadU32(*key) || !reader.ReadU32(unused)) return false;
  void* saved = reader.context;
  if (RecordFlags(record) & kHideContextFlags) reader.context = nullptr;
  if (content) content(object, reader);  // its own result is not looked at
  reader.context = saved;
  return reader.IsSourceOk();
}

bool BufferedReader::ReadObjectInPlace(ContentFunction content, void* object, const PropertyRecord* record,
                                       BufferedReader& reader) {
  uint32_t key = 0;
  if (!ReadEmbedded(content, object, record, reader, &key)) return false;
  if (key != 0) FixupTable::Register(FixupTable::s_FixupPool, key, object);
  return true;
}

bool BufferedReader::ReadManaged(ContentFunction content, void* object, HandleObject* managed,
                                 const PropertyRecord* record, BufferedReader& reader) {
  uint32_t id = 0;
  if (!ReadEmbedded(content, object, record, reader, &id)) return false;
  if (id != 0) {
    // Whichever registry the handle manager has (the object manager in every engine binary).
    if (HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks()) hooks->RegisterReadObject(managed, id);
    HandleManager::Instance().BindObject(id);
  }
  return true;
}

bool BufferedReader::ReadWeakHandle(BufferedReader& reader, Handle& field) {
  uint32_t id = 0;
  if (!reader.ReadU32(id)) return false;
  HandleRecord* record = HandleManager::Instance().AcquireWeak(id);
  field.AssignRecord(record);
  HandleCount::DropWeak(record);
  return true;
}

// ---- fixup table ----

namespace {

// Entry blocks of the table come from the pool in the calling thread's pool word.
struct PoolWordBlocks {
  static void* Allocate(size_t bytes, size_t alignment) {
    return SparseStorageHooks::SparseBlockAlloc(bytes, alignment, AllocationPool::GetCurrent());
  }
  static void Free(void* block) { SparseStorageHooks::SparseGroupFree(block); }
};

using FixupEntry = std::pair<const uint32_t, void*>;
using FixupMap =
    google::sparse_hash_map<uint32_t, void*, IdHash, IdEqual, SparseStorage<FixupEntry, FixupEntry, PoolWordBlocks>>;

struct FixupState {
  Tolm::CriticalSection lock;
  FixupMap map;
};

FixupState& State() {
  static FixupState* state = new FixupState();  // outlives every loader, never torn down at exit
  return *state;
}

struct PoolScope {
  explicit PoolScope(Tolm::Allocator* pool) { AllocationPool::SetCurrent(pool); }
  ~PoolScope() { AllocationPool::SetCurrent(nullptr); }
};

}  // namespace

Tolm::Allocator* FixupTable::s_FixupPool = nullptr;
Tolm::Allocator* FixupTable::s_DefaultPool = nullptr;

void** FixupTable::Register(Tolm::Allocator* pool, uint32_t key, void* object) {
  FixupState& state = State();
  Tolm::ScopedLock lock(&state.lock);
  PoolScope scope(pool);
  try {
    void*& slot = state.map[key];
    slot = object;
    return &slot;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void** FixupTable::RegisterDefault(uint32_t key, void* object) { return Register(s_DefaultPool, key, object); }

void* FixupTable::Find(uint32_t key) {
  FixupState& state = State();
  Tolm::ScopedLock lock(&state.lock);
  auto it = state.map.find(key);
  return it == state.map.end() ? nullptr : it->second;
}

uint32_t FixupTable::Count() {
  FixupState& state = State();
  Tolm::ScopedLock lock(&state.lock);
  return static_cast<uint32_t>(state.map.size());
}

void FixupTable::Clear() {
  FixupState& state = State();
  Tolm::ScopedLock lock(&state.lock);
  state.map.clear();
}
