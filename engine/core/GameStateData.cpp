#include "engine/core/GameStateData.h"

#include <cstring>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/CaptureWalk.h"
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

// Every property marked for capture (flag 0x20), and everything inside an embedded or owned object
// so marked, becomes one capture record; array elements carry their index, and handles their
// object's id.
class GameStateDataWalk final : public CaptureWalk {
 public:
  explicit GameStateDataWalk(PropertyDataRecorder& recorder)
      : CaptureWalk(kGameStateDataCaptured, 0, false), m_recorder(recorder) {}

  void CaptureRoot(Object* object) {
    if (!m_recorder.PushPath(GameStateDataRegisteredId(object), object->GetClassID(), 0)) return;
    Visit(object);
    m_recorder.PopPath();
  }

 private:
  static uint32_t Element(int32_t index) {
    return index >= 0 ? static_cast<uint32_t>(index) : PropertyDataRecorder::kNoElement;
  }

  bool OnEnter(void* value, const PropertyRecord& record, int32_t index, bool) override {
    const uint32_t kind = TypeCode::ValueKindOf(record.typeCode);
    const ClassDescriptor* declared = PropertyRecordOps::FindClassInfo(record.typeId);
    const bool isObject = kind == GameStateDataKind(ValueKind::Object) || kind == GameStateDataKind(ValueKind::ObjectPtr) ||
                          (declared && declared->parentId != ClassId::PlainStructure);
    const Object* object = isObject ? static_cast<const Object*>(value) : nullptr;
    const uint32_t classId = object ? object->GetClassID() : record.typeId;
    return m_recorder.PushPath(object ? GameStateDataRegisteredId(object) : 0, classId, record.id, Element(index));
  }
  void OnLeave() override { m_recorder.PopPath(); }

  void OnMarkedHandle(void* owner, const PropertyRecord& record, int32_t index) override {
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
    m_recorder.Record(GameStateDataKind(ValueKind::U32), &record, &id, Element(index));
  }

  void OnMarkedValue(void* owner, void* value, const PropertyRecord& record, int32_t index) override {
    if (TypeCode::IsBitField(record.typeCode)) return;  // a replay never writes into a bit field
    const uint32_t kind = TypeCode::ValueKindOf(record.typeCode);
    if (value) {
      m_recorder.Record(kind, &record, value, Element(index));
      return;
    }
    // No storage: the value is read through the class's getter (single values only).
    if (index >= 0 || !record.getter) return;
    if (kind == GameStateDataKind(ValueKind::String)) {
      ::SimpleString text;
      record.getter(owner, &text);
      m_recorder.Record(kind, &record, &text);
      text.Free();
    } else if (kind == GameStateDataKind(ValueKind::LString)) {
      ::WideSimpleString text;
      record.getter(owner, &text);
      m_recorder.Record(kind, &record, &text);
      text.Free();
    } else if (kind <= GameStateDataKind(ValueKind::ObjectID) || kind == GameStateDataKind(ValueKind::Enum)) {
      alignas(16) uint8_t scratch[64] = {};
      record.getter(owner, scratch);
      m_recorder.Record(kind, &record, scratch);
    }
  }

  PropertyDataRecorder& m_recorder;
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
