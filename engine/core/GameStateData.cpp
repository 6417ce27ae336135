#include "engine/core/GameStateData.h"

#include <cstring>

#include <vector>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectVisitor.h"
#include "engine/managed/properties/PropertyRecordOps.h"
#include "engine/serialization/values/PropertyDataRecorder.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/BufferedReader.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

GLS_REGISTER_CLASS(GameStateData, ManagedObject)

static_assert(GameStateData::kClassId == 0x7313743Eu);

namespace {

bool CopyBytes(const SerializationStream* stream, EngineArray<uint8_t>& to) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!PropertyDataRecorder::GetWrittenBytes(stream, &data, &size)) return false;
  to.Reset();
  if (size && !to.Resize(size, uint8_t{0})) return false;
  if (size) std::memcpy(to.Data(), data, size);
  return true;
}

// to becomes a copy of from; false (to emptied) when out of memory.
bool Assign(EngineArray<uint8_t>& to, const EngineArray<uint8_t>& from) {
  to.Reset();
  if (from.IsEmpty()) return true;
  if (!to.Resize(from.Count(), uint8_t{0})) return false;
  std::memcpy(to.Data(), from.Data(), from.Count());
  return true;
}

constexpr uint32_t GameStateDataKind(ValueKind kind) { return static_cast<uint32_t>(kind); }
constexpr uint32_t kGameStateDataCaptured = 0x20u;

// The id the object is registered under; 0 when it is not registered (records then reach it
// through the path from the registered object above it).
uint32_t GameStateDataRegisteredId(const Object* object) {
  const auto* managed = dynamic_cast<const ManagedObject*>(object);
  ObjectManager* objects = ObjectManager::GetInstance();
  const uint32_t id = managed ? managed->GetObjectID() : 0;
  return id != 0 && objects && objects->FindObject(id) == static_cast<const void*>(object) ? id : 0;
}

// The capture walk: the reflection walk over the property tables that the save games' capture
// uses too. Every property marked for capture (flag 0x20), and everything inside an embedded or
// owned object so marked, becomes one capture record; array elements carry their index. Handles
// are captured as their object's id and never followed; pointers that do not own their object
// and shared references are left to that object's own snapshot.
class GameStateDataWalk final : public ObjectVisitor {
 public:
  explicit GameStateDataWalk(PropertyDataRecorder& recorder) : m_recorder(recorder) {}

  void CaptureRoot(Object* object) {
    m_recorder.PushPath(GameStateDataRegisteredId(object), object->GetClassID(), 0);
    Visit(object);
    m_recorder.PopPath();
  }

  bool OnValue(void* owner, void* value, const PropertyRecord& record, int32_t index) override {
    const uint32_t kind = TypeCode::ValueKindOf(record.typeCode);
    const uint32_t element = index >= 0 ? static_cast<uint32_t>(index) : PropertyDataRecorder::kNoElement;
    const bool captured = (record.flags & kGameStateDataCaptured) != 0 || m_collectAll != 0;
    if (kind == GameStateDataKind(ValueKind::Handle) || kind == GameStateDataKind(ValueKind::SloppyHandle)) {
      if (captured) CaptureHandle(owner, record, index, element);
      return false;
    }
    if (PropertyRecordOps::IsObjectKind(kind)) return Enter(value, record, kind, element, captured);
    if (captured && !TypeCode::IsBitField(record.typeCode)) CaptureValue(owner, value, record, kind, element);
    return false;
  }

  // A handle to an object the walk has already entered (its owner, itself) is still a value.
  void OnAlreadyVisited(void* owner, void*, const PropertyRecord& record, int32_t index) override {
    const uint32_t kind = TypeCode::ValueKindOf(record.typeCode);
    const bool captured = (record.flags & kGameStateDataCaptured) != 0 || m_collectAll != 0;
    if (captured && (kind == GameStateDataKind(ValueKind::Handle) || kind == GameStateDataKind(ValueKind::SloppyHandle)))
      CaptureHandle(owner, record, index, index >= 0 ? static_cast<uint32_t>(index) : PropertyDataRecorder::kNoElement);
  }

  void AfterValue(void*, void*, const PropertyRecord&, int32_t) override {
    m_recorder.PopPath();
    if (!m_levels.empty()) {
      if (m_levels.back()) --m_collectAll;
      m_levels.pop_back();
    }
  }

 private:
  // Descends into an object held in place or owned through a pointer.
  bool Enter(void* value, const PropertyRecord& record, uint32_t kind, uint32_t element, bool captured) {
    if (!value || kind == GameStateDataKind(ValueKind::Reference)) return false;
    const bool pointer = kind == GameStateDataKind(ValueKind::ObjectPtr) || kind == GameStateDataKind(ValueKind::BaseObjectPtr);
    if (pointer && (record.flags & PropertyRecordOps::kOwningPointer) == 0) return false;
    // A dynamic-property block holds its objects through owned pointers the walk does not see.
    if (element == PropertyDataRecorder::kNoElement && (record.layout & LayoutWord::kFlag400Copy) != 0) return false;
    const ClassDescriptor* declared = PropertyRecordOps::FindClassInfo(record.typeId);
    const bool isObject = kind == GameStateDataKind(ValueKind::Object) || kind == GameStateDataKind(ValueKind::ObjectPtr) ||
                          (declared && declared->parentId != ClassId::PlainStructure);
    const Object* object = isObject ? static_cast<const Object*>(value) : nullptr;
    const uint32_t classId = object ? object->GetClassID() : record.typeId;
    if (!m_recorder.PushPath(object ? GameStateDataRegisteredId(object) : 0, classId, record.id, element)) return false;
    m_levels.push_back(captured);
    if (captured) ++m_collectAll;
    return true;
  }

  void CaptureHandle(void* owner, const PropertyRecord& record, int32_t index, uint32_t element) {
    const void* slot = index >= 0 ? PropertyRecordOps::GetElementAddress(record, owner, static_cast<uint32_t>(index))
                                  : PropertyRecordOps::GetValueAddress(record, owner);
    uint32_t id = 0;
    if (slot) {
      id = static_cast<const Handle*>(slot)->GetId();
    } else if (index < 0 && record.getter) {
      Handle held;
      record.getter(owner, &held);
      id = held.GetId();
    } else {
      return;
    }
    m_recorder.Record(GameStateDataKind(ValueKind::U32), &record, &id, element);
  }

  void CaptureValue(void* owner, const void* value, const PropertyRecord& record, uint32_t kind, uint32_t element) {
    if (value) {
      m_recorder.Record(kind, &record, value, element);
      return;
    }
    // No storage: the value is read through the class's getter (single values only).
    if (element != PropertyDataRecorder::kNoElement || !record.getter) return;
    if (kind == GameStateDataKind(ValueKind::String)) {
      ::SimpleString text;
      record.getter(owner, &text);
      m_recorder.Record(kind, &record, &text, element);
      text.Free();
    } else if (kind == GameStateDataKind(ValueKind::LString)) {
      ::WideSimpleString text;
      record.getter(owner, &text);
      m_recorder.Record(kind, &record, &text, element);
      text.Free();
    } else if (kind <= GameStateDataKind(ValueKind::ObjectID) || kind == GameStateDataKind(ValueKind::Enum)) {
      alignas(16) uint8_t scratch[64] = {};
      record.getter(owner, scratch);
      m_recorder.Record(kind, &record, scratch, element);
    }
  }

  PropertyDataRecorder& m_recorder;
  std::vector<bool> m_levels;  // per entered level: whether it was marked for capture
  uint32_t m_collectAll = 0;   // entered levels marked for capture
};

bool ReadBuffer(BufferedReader& reader, EngineArray<uint8_t>& buffer) {
  uint32_t size = 0;
  if (!reader.ReadU32(size)) return false;
  if (size > GameStateData::kMaxBufferBytes || size > EngineText::BytesLeft(reader)) return false;
  buffer.Reset();
  if (size && !EngineText::ResizeForLoad(buffer, size, uint8_t{0})) return false;
  return size == 0 || reader.Read(buffer.Data(), 1, size, 1);
}

}  // namespace

GameStateData::~GameStateData() {
  PropertyKeyBuffer.Reset();
  DataBuffer.Reset();
}

bool GameStateData::Capture(ManagedObject* object) {
  if (!object) return false;
  PropertyDataRecorder recorder;
  if (!recorder.BeginCapture()) return false;
  GameStateDataWalk walk(recorder);
  walk.CaptureRoot(object);
  EngineArray<uint8_t> keys, values;
  if (!CopyBytes(recorder.GetReferenceStream(), keys) || !CopyBytes(recorder.GetValueStream(), values)) return false;
  if (!Assign(PropertyKeyBuffer, keys) || !Assign(DataBuffer, values)) {
    PropertyKeyBuffer.Reset();
    DataBuffer.Reset();
    PropertyCount = 0;
    return false;
  }
  PropertyCount = recorder.GetRecordCount();
  return true;
}

uint32_t GameStateData::Restore() const {
  if (IsEmpty()) return 0;
  Tolm::MemoryTagScope scope("::Engine::Loading::GameStateData");
  return PropertyDataRecorder::ReplayBytes(PropertyKeyBuffer.Data(), PropertyKeyBuffer.Count(), DataBuffer.Data(),
                                           DataBuffer.Count(), PropertyCount)
      .applied;
}

bool GameStateData::SerializeProperties(BufferedReader& reader) {
  return reader.ReadU32(PropertyCount) && ReadBuffer(reader, PropertyKeyBuffer) && ReadBuffer(reader, DataBuffer);
}

Object* GameStateData::Clone(Object* target) const {
  GameStateData* copy = target ? dynamic_cast<GameStateData*>(target)
                               : static_cast<GameStateData*>(ClassDetail::CreateObject<GameStateData>(0, nullptr));
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  if (Assign(copy->PropertyKeyBuffer, PropertyKeyBuffer) && Assign(copy->DataBuffer, DataBuffer)) {
    copy->PropertyCount = PropertyCount;
  } else {
    copy->PropertyKeyBuffer.Reset();
    copy->DataBuffer.Reset();
    copy->PropertyCount = 0;
  }
  return copy;
}
