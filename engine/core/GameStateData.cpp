#include "engine/core/GameStateData.h"

#include <cstring>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/serialization/Serializer.h"
#include "engine/serialization/values/PropertyDataRecorder.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/BufferedReader.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/memory/Memory.h"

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
  // The serializer's own output is not kept: only the recorder's two streams are.
  BinaryStream discard;
  MemoryStream* memory = Tolm::New<MemoryStream>(nullptr, 0u, true);
  if (!memory) return false;
  discard.SetByteStream(memory, true);
  discard.version = SerializationStream::kCurrentVersion;
  {
    Serializer serializer(&discard);
    serializer.mode = Serializer::Collect;
    serializer.collector = &recorder;
    ManagedObject* slot = object;
    serializer.SerializeObject(&slot, nullptr);
  }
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
