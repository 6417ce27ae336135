#include "engine/managed/saves/SaveGameCodec.h"

#include <cstring>
#include <new>

#include "engine/reflection/TypeTests.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

// A growing block of the memory interface, written big-endian.
class BigEndianWriter {
 public:
  ~BigEndianWriter() { Tolm::MemFree(m_data); }

  bool Bytes(const void* bytes, size_t n) {
    if (!Reserve(n)) return false;
    std::memcpy(m_data + m_size, bytes, n);
    m_size += n;
    return true;
  }
  // An n-byte component of native order, most significant byte first.
  bool Component(const uint8_t* native, size_t n) {
    if (!Reserve(n)) return false;
    for (size_t i = 0; i < n; ++i) m_data[m_size + i] = native[n - 1 - i];
    m_size += n;
    return true;
  }
  bool U8(uint8_t v) { return Bytes(&v, 1); }
  bool U16(uint16_t v) { return Component(reinterpret_cast<const uint8_t*>(&v), 2); }
  bool U32(uint32_t v) { return Component(reinterpret_cast<const uint8_t*>(&v), 4); }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) m_data[at + i] = static_cast<uint8_t>(v);
  }
  size_t Size() const { return m_size; }
  uint8_t* Release() {
    uint8_t* data = m_data;
    m_data = nullptr;
    m_size = m_capacity = 0;
    return data;
  }

 private:
  bool Reserve(size_t n) {
    if (m_size + n <= m_capacity) return true;
    size_t capacity = m_capacity;
    while (capacity < m_size + n) capacity += SaveGameCodec::kGrowthStep;
    auto* grown = static_cast<uint8_t*>(Tolm::MemAlloc(capacity));
    if (!grown) return false;
    if (m_size) std::memcpy(grown, m_data, m_size);
    Tolm::MemFree(m_data);
    m_data = grown;
    m_capacity = capacity;
    return true;
  }

  uint8_t* m_data = nullptr;
  size_t m_size = 0, m_capacity = 0;
};

// A bounded big-endian cursor: every read checks what remains first.
class BigEndianReader {
 public:
  BigEndianReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  size_t Remaining() const { return m_size - m_at; }
  bool U8(uint8_t* v) { return Component(v, 1); }
  bool U16(uint16_t* v) { return Component(reinterpret_cast<uint8_t*>(v), 2); }
  bool U32(uint32_t* v) { return Component(reinterpret_cast<uint8_t*>(v), 4); }
  bool Component(uint8_t* native, size_t n) {
    if (Remaining() < n) return false;
    for (size_t i = 0; i < n; ++i) native[n - 1 - i] = m_data[m_at + i];
    m_at += n;
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

uint32_t AreaSize(const std::vector<SavedValue>& values) {
  uint64_t at = 0;
  for (const SavedValue& v : values) {
    uint32_t size = 0, alignment = 1;
    if (!DynamicProperties::DescribeValue(SaveValue::TypeId(v.type), SaveValue::TypeWord(v.type), &size, &alignment)) {
      size = SaveValue::ElementSize(v.type);
      alignment = 1;
    }
    if (alignment == 0) alignment = 1;
    at = (at + alignment - 1) / alignment * alignment + size;
  }
  return static_cast<uint32_t>(at);
}

bool WriteValue(BigEndianWriter& out, const SavedValue& v) {
  const uint32_t element = SaveValue::ElementSize(v.type), component = SaveValue::ComponentSize(v.type);
  if (element == 0 || component == 0) return false;
  const uint32_t count = SaveValue::IsArray(v.type) ? v.elementCount : 1;
  if (v.bytes.size() != static_cast<size_t>(element) * count) return false;
  if (SaveValue::IsArray(v.type) && !out.U32(count)) return false;
  for (size_t at = 0; at < v.bytes.size(); at += component)
    if (!out.Component(v.bytes.data() + at, component)) return false;
  return true;
}

bool WriteRecord(BigEndianWriter& out, const SaveGameObject& record) {
  if (!out.U32(record.objectId) || !out.U32(record.paths.Count())) return false;
  for (const PropertyPath& path : record.paths) {
    if (!out.U8(path.WholeArray ? 1 : 0) || !out.U32(path.PathNodes.Count())) return false;
    for (uint32_t n = 0; n < path.PathNodes.Count(); ++n) {
      const PropertyPathNode& node = path.PathNodes[n];
      if (!out.U32(static_cast<uint32_t>(node.PropertyID)) || !out.U16(node.GetIndex())) return false;
    }
  }
  if (!out.U32(static_cast<uint32_t>(record.values.size()))) return false;
  for (const SavedValue& v : record.values)
    if (!out.U32(SaveValue::TypeWord(v.type)) || !out.U32(SaveValue::TypeId(v.type))) return false;
  const uint32_t area = AreaSize(record.values);
  if (!out.U32(area)) return false;
  for (const SavedValue& v : record.values)
    if (!WriteValue(out, v)) return false;
  return true;
}

bool ReadValue(BigEndianReader& in, SavedValue& v) {
  const uint32_t element = SaveValue::ElementSize(v.type), component = SaveValue::ComponentSize(v.type);
  uint32_t count = 1;
  if (SaveValue::IsArray(v.type)) {
    if (!in.U32(&count) || count > SaveValue::kMaxArrayElements) return false;
  }
  const uint64_t bytes = static_cast<uint64_t>(element) * count;
  if (bytes > in.Remaining()) return false;
  v.elementCount = count;
  v.bytes.resize(static_cast<size_t>(bytes));
  for (size_t at = 0; at < v.bytes.size(); at += component)
    if (!in.Component(v.bytes.data() + at, component)) return false;
  return true;
}

bool ReadRecord(BigEndianReader& in, SaveGameObject& record) {
  uint32_t pathCount = 0;
  if (!in.U32(&record.objectId) || !in.U32(&pathCount)) return false;
  // A path takes at least 5 bytes and its value at least 8 more.
  if (pathCount > in.Remaining() / 13 || pathCount > SaveValue::kMaxArrayElements) return false;
  if (!record.paths.Resize(pathCount)) return false;
  for (PropertyPath& path : record.paths) {
    uint8_t whole = 0;
    uint32_t nodeCount = 0;
    if (!in.U8(&whole) || whole > 1 || !in.U32(&nodeCount)) return false;
    if (nodeCount > in.Remaining() / 6 || nodeCount > SaveValue::kMaxArrayElements) return false;
    path.WholeArray = whole != 0;
    for (uint32_t n = 0; n < nodeCount; ++n) {
      uint32_t id = 0;
      uint16_t index = 0;
      if (!in.U32(&id) || !in.U16(&index)) return false;
      PropertyPathNode node;
      node.PropertyID = static_cast<int32_t>(id);
      node.SetIndex(index);
      if (!path.PathNodes.PushBack(node)) return false;
    }
  }
  uint32_t valueCount = 0;
  if (!in.U32(&valueCount) || valueCount != pathCount || valueCount > in.Remaining() / 8) return false;
  record.values.resize(valueCount);
  for (SavedValue& v : record.values) {
    uint32_t word = 0, id = 0;
    if (!in.U32(&word) || !in.U32(&id)) return false;
    v.type = SaveValue::MakeType(word, id);
    if (!SaveValue::IsStorableType(v.type) || SaveValue::ElementSize(v.type) == 0) return false;
  }
  uint32_t area = 0;
  if (!in.U32(&area)) return false;
  // The stored area size is only a hint of the reader's memory; it says whether values follow.
  if ((area == 0) != (valueCount == 0)) return false;
  for (SavedValue& v : record.values)
    if (!ReadValue(in, v)) return false;
  return true;
}

}  // namespace

bool SaveGameCodec::Encode(const SaveGame& saveGame, uint8_t** data, size_t* size) {
  if (!data || !size) return false;
  *data = nullptr;
  *size = 0;
  BigEndianWriter out;
  if (!out.U32(0) || !out.U32(kSignature) || !out.U16(kVersion) || !out.U32(saveGame.RecordCount())) return false;
  for (uint32_t i = 0; i < saveGame.RecordCount(); ++i)
    if (!WriteRecord(out, saveGame.Record(i))) return false;
  if (out.Size() > UINT32_MAX) return false;
  out.PatchU32(0, static_cast<uint32_t>(out.Size()));
  *size = out.Size();
  *data = out.Release();
  return true;
}

std::unique_ptr<SaveGame> SaveGameCodec::Decode(const void* data, size_t size, SaveLoadError* error) {
  if (error) *error = SaveLoadError_SaveCorrupted;
  if (!data || size < kHeaderSize || size > kMaxFileSize) return nullptr;
  BigEndianReader in(static_cast<const uint8_t*>(data), size);
  uint32_t length = 0, signature = 0, count = 0;
  uint16_t version = 0;
  if (!in.U32(&length) || !in.U32(&signature) || !in.U16(&version) || !in.U32(&count)) return nullptr;
  if (length != size || signature != kSignature || version != kVersion) return nullptr;
  // A record takes at least 16 bytes.
  if (count > in.Remaining() / 16) return nullptr;
  std::unique_ptr<SaveGame> saveGame(new (std::nothrow) SaveGame());
  if (!saveGame) return nullptr;
  saveGame->records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto record = std::make_unique<SaveGameObject>();
    if (!ReadRecord(in, *record)) return nullptr;
    // Strictly ascending ids: the array stays sorted and holds one record per object.
    if (!saveGame->AppendRecord(std::move(record))) return nullptr;
  }
  if (in.Remaining() != 0) return nullptr;
  if (error) *error = SaveLoadError_None;
  return saveGame;
}

bool SaveGameCodec::Validate(const void* data, size_t size) { return Decode(data, size) != nullptr; }

Object* SaveGameCodec::Read(uint32_t /*objectId*/, const void* data, size_t size) {
  return Decode(data, size).release();
}

bool SaveGameCodec::Write(const Object* object, void** data, size_t* size) {
  if (!data || !size) return false;
  *data = nullptr;
  *size = 0;
  const SaveGame* saveGame = object ? DynamicCast<SaveGame>(object) : nullptr;
  if (!saveGame) return false;
  uint8_t* bytes = nullptr;
  if (!Encode(*saveGame, &bytes, size)) return false;
  *data = bytes;
  return true;
}
