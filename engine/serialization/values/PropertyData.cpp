#include "engine/serialization/values/PropertyData.h"

#include <cstring>

#include "engine/managed/ObjectManager.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/values/PropertyDataRecorder.h"
#include "engine/serialization/SerializerDetail.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

using namespace SerializerDetail;

void PassU32(SerializationStream& stream, const char* name, uint32_t& value) {
  stream.BeginName(name);
  stream.zovU32(value);
  stream.EndName(name);
}

// Kinds whose values the capture writes and a replay can store.
bool IsValueKind(uint32_t kind) {
  return kind <= K(ValueKind::Handle) || kind == K(ValueKind::Enum) || kind == K(ValueKind::String) ||
         kind == K(ValueKind::LString) || kind == K(ValueKind::SloppyHandle);
}

}  // namespace

// ---- references ----

void PropertyData::Serialize(SerializationStream& stream) {
  stream.BeginName("PackedInfo");
  stream.zovU8(packedInfo);
  stream.EndName("PackedInfo");
}

PropertyData* PropertyData::CreateForRead(uint8_t type) {
  switch (type) {
    case 1: return Tolm::New<ObjectPropertyData>(nullptr);
    case 2: return Tolm::New<ClassPropertyData>(nullptr);
    case 3: return Tolm::New<PathPropertyData>(nullptr);
    default: return nullptr;
  }
}

void ObjectPropertyData::Serialize(SerializationStream& stream) {
  PropertyData::Serialize(stream);
  PassU32(stream, "ObjectID", objectId);
  PassU32(stream, "PropertyID", propertyId);
}

bool ObjectPropertyData::Resolve(void** object, const PropertyRecord** record) const {
  // Type-1 references name objects of kind Object: the object is asked for its class.
  PropertyDataRecorder::Target target;
  if (PropertyDataRecorder::ResolvePath(objectId, 0, true, &propertyId, nullptr, 1, &target) !=
      PropertyDataRecorder::Resolution::Resolved)
    return false;
  *object = target.owner;
  *record = target.record;
  return true;
}

void ClassPropertyData::Serialize(SerializationStream& stream) {
  PropertyData::Serialize(stream);
  PassU32(stream, "ObjectID", objectId);
  PassU32(stream, "ClassID", classId);
  PassU32(stream, "PropertyID", propertyId);
}

bool ClassPropertyData::Resolve(void** object, const PropertyRecord** record) const {
  PropertyDataRecorder::Target target;
  if (PropertyDataRecorder::ResolvePath(objectId, classId, false, &propertyId, nullptr, 1, &target) !=
      PropertyDataRecorder::Resolution::Resolved)
    return false;
  *object = target.owner;
  *record = target.record;
  return true;
}

void PathPropertyData::Serialize(SerializationStream& stream) {
  PropertyData::Serialize(stream);
  PassU32(stream, "ObjectID", objectId);
  PassU32(stream, "ClassID", classId);
  uint32_t depth = propertyIds.Count();
  PassU32(stream, "PropertyDepth", depth);
  if (stream.IsReadingStream()) {
    // A depth from the stream is checked before anything is allocated for it; a refused depth
    // leaves an empty list (the record then cannot resolve, and the replay sees the damage).
    if (depth > kMaxPathDepth || !propertyIds.Resize(depth)) {
      propertyIds.SetCount(0);
      packedInfo = Pack(3, kNoKind);
      return;
    }
  }
  for (uint32_t i = 0; i < propertyIds.Count(); ++i) PassU32(stream, "PropertyIDs", propertyIds[i]);
}

bool PathPropertyData::Resolve(void** object, const PropertyRecord** record) const {
  PropertyDataRecorder::Target target;
  if (PropertyDataRecorder::ResolvePath(objectId, classId, false, propertyIds.Data(), nullptr, propertyIds.Count(),
                                        &target) != PropertyDataRecorder::Resolution::Resolved)
    return false;
  *object = target.owner;
  *record = target.record;
  return true;
}

PropertyData::ApplyResult PropertyData::Apply(SerializationStream& values) const {
  return PropertyDataRecorder::ApplyReference(*this, values, PropertyDataRecorder::kNoElement, nullptr);
}

// ---- values by kind ----

namespace PropertyDataValue {

bool Transfer(SerializationStream& s, uint32_t kind, void* value) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Bool: {
      uint8_t* byte = static_cast<uint8_t*>(value);
      bool b = *byte != 0;
      const bool ok = s.zovBool(b);
      if (s.IsReadingStream()) *byte = b ? 1 : 0;
      return ok;
    }
    case ValueKind::Char: return s.zovChar(*static_cast<char*>(value));
    case ValueKind::S8: return s.zovS8(*static_cast<int8_t*>(value));
    case ValueKind::U8: return s.zovU8(*static_cast<uint8_t*>(value));
    case ValueKind::S16: return s.zovS16(*static_cast<int16_t*>(value));
    case ValueKind::U16: return s.zovU16(*static_cast<uint16_t*>(value));
    case ValueKind::S32: return s.zovS32(*static_cast<int32_t*>(value));
    case ValueKind::U32:
    case ValueKind::ObjectID:
    case ValueKind::Handle:
    case ValueKind::Enum:
    case ValueKind::SloppyHandle: return s.zovU32(*static_cast<uint32_t*>(value));
    case ValueKind::S64: return s.zovS64(*static_cast<int64_t*>(value));
    case ValueKind::U64: return s.zovU64(*static_cast<uint64_t*>(value));
    case ValueKind::Float: return s.zovFloat(*static_cast<float*>(value));
    case ValueKind::Vector2: return s.zovVector2(static_cast<float*>(value));
    case ValueKind::Vector3: return s.zovVector3(static_cast<float*>(value));
    case ValueKind::Vector4: return s.zovVector4(static_cast<float*>(value));
    case ValueKind::Quaternion: return s.zovQuaternion(static_cast<float*>(value));
    case ValueKind::Matrix33: return s.zovMatrix33(static_cast<float*>(value));
    case ValueKind::Matrix44: return s.zovMatrix44(static_cast<float*>(value));
    case ValueKind::String: return s.SimpleString(*static_cast<::SimpleString*>(value));
    case ValueKind::LString: return s.SimpleString(*static_cast<::WideSimpleString*>(value));
    default: return false;
  }
}

bool SerializePropertyDataValue(SerializationStream& stream, uint32_t kind, void* value) {
  return SerializeNamedValue(stream, "PropertyData", kind, value);
}

bool SerializeNamedValue(SerializationStream& stream, const char* name, uint32_t kind, void* value) {
  if (!IsValueKind(kind)) return false;
  stream.BeginName(name);
  const bool ok = Transfer(stream, kind, value);
  stream.EndName(name);
  return ok;
}

bool SerializeValueBlock(SerializationStream& stream, uint32_t kind, void* values, uint32_t arrayCount) {
  uint32_t elementSize = 0, elementCount = 1;
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Vector3: elementSize = 4, elementCount = 3; break;
    case ValueKind::Vector4:
    case ValueKind::Quaternion: elementSize = 4, elementCount = 4; break;
    case ValueKind::Matrix33: elementSize = 4, elementCount = 9; break;
    case ValueKind::Matrix44: elementSize = 4, elementCount = 16; break;
    default:
      if (kind > K(ValueKind::Vector2)) return false;
      elementSize = FixedSize(kind);
      break;
  }
  if (kind != K(ValueKind::Bool)) arrayCount = 1;
  stream.BeginName("Value");
  const bool ok = stream.PlainOldData(values, elementSize, elementCount, arrayCount);
  stream.EndName("Value");
  return ok;
}

uint32_t FixedSize(uint32_t kind) {
  static constexpr uint8_t kSizes[kValueKindCount] = {
      1, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 12, 16, 16, 36, 64,  // 0-16
      4, 4, 0, 4, 4, 0, 0, 0,                                  // 17-24
      4, 0, 0, 4, 4, 0};                                       // 25-30
  return kind < kValueKindCount ? kSizes[kind] : 0;
}

bool Skip(SerializationStream& stream, uint32_t kind) {
  if (kind == K(ValueKind::String)) {
    ::SimpleString text;
    const bool ok = stream.SimpleString(text);
    text.Free();
    return ok;
  }
  if (kind == K(ValueKind::LString)) {
    ::WideSimpleString text;
    const bool ok = stream.SimpleString(text);
    text.Free();
    return ok;
  }
  const uint32_t size = FixedSize(kind);
  if (size == 0) return false;
  bool ok = true;
  for (uint32_t i = 0; i < size && ok; ++i) {
    uint8_t discarded = 0;
    ok = stream.zovU8(discarded);
  }
  return ok;
}

}  // namespace PropertyDataValue
