#include "engine/data/loading/LinkedEntryWriter.h"

#include <cstring>

#include "engine/managed/ManagedObject.h"
#include "engine/reflection/ClassManager.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

namespace {

// Bytes a reading serializer can still deliver (unknown, the maximum, for other byte streams).
uint64_t BytesLeft(const Serializer& s) {
  auto* binary = dynamic_cast<BinaryStream*>(s.GetStream());
  auto* memory = binary ? dynamic_cast<MemoryStream*>(binary->GetByteStream()) : nullptr;
  if (!memory) return UINT64_MAX;
  return memory->GetSize() - memory->GetOffset();
}

// A read that found a malformed value stops the whole read, as a short stream does.
bool Refuse(Serializer& s, const char* what) {
  if (auto* binary = dynamic_cast<BinaryStream*>(s.GetStream()))
    if (ByteStream* bytes = binary->GetByteStream()) bytes->MarkCorrupt(what, binary->GetPosition());
  return false;
}

bool Append(BigEngineArray<uint8_t>& out, const void* data, uint32_t size) {
  const uint32_t at = out.Count();
  if (size == 0) return true;
  if (!out.ResizeUninitialized(at + size)) return false;
  std::memcpy(out.Data() + at, data, size);
  return true;
}

bool AppendU32(BigEngineArray<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)};
  return Append(out, bytes, 4);
}

}  // namespace

LinkedEntryWriter::~LinkedEntryWriter() { m_objects.Free(); }

bool LinkedEntryWriter::Add(ManagedObject* object) {
  if (!object || m_objects.Count() >= kMaxObjects) return false;
  const uint32_t id = object->GetObjectID();
  // A temporary id is the process's own: the reader could not find the object by it.
  if (id == 0 || Serializer::IsTemporaryId(id)) return false;
  // The reader makes each record's object from its class: an abstract or unknown class would fail
  // the whole entry's load at that record.
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* descriptor = classes ? classes->FindClass(object->GetClassID()) : nullptr;
  if (!descriptor || !descriptor->create) return false;
  for (const Listed& listed : m_objects)
    if (listed.id == id || listed.object == object) return false;
  return m_objects.PushBack(Listed{object, id}) != nullptr;
}

bool LinkedEntryWriter::WriteObjectData(ManagedObject* object, uint32_t objectId, BigEngineArray<uint8_t>& out) {
  out.Reset();
  if (!object) return false;
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
  if (!memory) return false;
  BinaryStream stream;
  stream.SetByteStream(memory, true);
  bool ok = true;
  {
    Serializer s(&stream);
    s.mode = Serializer::Compact;
    uint32_t classId = object->GetClassID();
    uint32_t id = objectId;
    ok = s.SerializeNamedU32("ClassID", classId) && s.SerializeNamedU32("ObjectID", id);
    // The record holds the class and id itself: the object's frame writes its fields only.
    s.state.objectInfoState = 0;
    s.state.currentObject = object;
    if (ok) object->Serialize(s);
    ok = ok && !s.StreamFailed();
  }
  ok = ok && Append(out, memory->GetStart(), memory->GetOffset());
  if (!ok) out.Reset();
  return ok;
}

bool LinkedEntryWriter::Build(BigEngineArray<uint8_t>& out) const {
  out.Reset();
  BigEngineArray<uint8_t> records;
  BigEngineArray<uint8_t> data;
  const uint16_t count = static_cast<uint16_t>(m_objects.Count());
  bool ok = Append(out, &count, 2);
  for (uint32_t i = 0; ok && i < m_objects.Count(); ++i) {
    const Listed& listed = m_objects[i];
    ok = WriteObjectData(listed.object, listed.id, data);
    // Record header: an unused word, the data size, no bytes to skip, no description.
    const uint32_t start = records.Count();
    ok = ok && AppendU32(records, 0) && AppendU32(records, data.Count()) && AppendU32(records, 0);
    const uint8_t noDescription = 0;
    ok = ok && Append(records, &noDescription, 1) && Append(records, data.Data(), data.Count());
    ok = ok && AppendU32(out, listed.id) && AppendU32(out, records.Count() - start);
  }
  ok = ok && Append(out, records.Data(), records.Count());
  records.Free();
  data.Free();
  if (!ok) out.Reset();
  return ok;
}

namespace LinkedForm {

bool SerializeManagedFields(Object* object, Serializer& s) {
  auto* managed = dynamic_cast<ManagedObject*>(object);
  if (!managed) return false;
  const Serializer::ObjectState saved = s.state;
  s.state.objectInfoState = 0;
  s.state.currentObject = managed;
  managed->Serialize(s);
  s.state = saved;
  return !s.StreamFailed();
}

bool SerializeOwned(Serializer& s, uint32_t baseClassId, Object*& slot, bool keepOnNull, FieldsFunction fields) {
  if (s.IsWriting()) {
    uint32_t classId = slot ? slot->GetClassID() : 0;
    if (!s.SerializeNamedU32("ClassID", classId)) return false;
    return !slot || fields(slot, s);
  }
  uint32_t classId = 0;
  if (!s.SerializeNamedU32("ClassID", classId) || s.StreamFailed()) return false;
  if (classId == 0) {
    if (!keepOnNull) {
      ObjectPointerRead::Destroy(slot);
      slot = nullptr;
    }
    return true;
  }
  Object* read = ObjectPointerRead::CreateOfKind(classId, baseClassId, 0);
  if (!read) return Refuse(s, "owned object of an unknown or unexpected class");
  if (!fields(read, s)) {
    ObjectPointerRead::Destroy(read);
    return false;
  }
  ObjectPointerRead::Destroy(slot);
  slot = read;
  return true;
}

namespace {

template <typename List>
bool ReferenceList(Serializer& s, uint32_t classId, List& list, uint32_t propertyId, uint32_t maxCount) {
  const PropertyRecord record{0x1, propertyId, classId, TypeCode::Kind(ValueKind::Reference), 0, nullptr, nullptr, 0};
  uint32_t count = list.Count();
  if (!s.SerializeNamedU32("Count", count) || s.StreamFailed()) return false;
  if (s.IsReading()) {
    if (count > maxCount || count > BytesLeft(s) / 4) return Refuse(s, "reference count beyond the data");
    list.Reset();
    if (count && !list.Resize(count)) return false;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!s.SerializeReferenceValue(classId, &list[i], &record) || s.StreamFailed()) return false;
  return true;
}

}  // namespace

bool SerializeReferenceList(Serializer& s, uint32_t classId, EngineArray<SharedPtr>& list, uint32_t propertyId,
                            uint32_t maxCount) {
  return ReferenceList(s, classId, list, propertyId, maxCount);
}

bool SerializeReferenceList(Serializer& s, uint32_t classId, BigEngineArray<SharedPtr>& list, uint32_t propertyId,
                            uint32_t maxCount) {
  return ReferenceList(s, classId, list, propertyId, maxCount);
}

bool SerializeU32List(Serializer& s, EngineArray<uint32_t>& list, uint32_t maxCount) {
  uint32_t count = list.Count();
  if (!s.SerializeNamedU32("Count", count) || s.StreamFailed()) return false;
  if (s.IsReading()) {
    if (count > maxCount || count > BytesLeft(s) / 4) return Refuse(s, "value count beyond the data");
    list.Reset();
    if (count && !list.ResizeUninitialized(count)) return false;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!s.SerializeNamedU32("Value", list[i])) return false;
  return !s.StreamFailed();
}

}  // namespace LinkedForm
