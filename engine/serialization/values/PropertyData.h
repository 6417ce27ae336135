#pragma once
// Capture references: each finds one property of one registered object again after a reload.
//
//   type 1 ObjectPropertyData: PackedInfo u8, ObjectID u32, PropertyID u32 (the object's own class)
//   type 2 ClassPropertyData:  PackedInfo u8, ObjectID u32, ClassID u32, PropertyID u32
//   type 3 PathPropertyData:   PackedInfo u8, ObjectID u32, ClassID u32, PropertyDepth u32, then
//                              that many PropertyIDs, outermost first (structures held in place
//                              below the object, then the property itself)
//   type 4 ElementPathPropertyData (PropertyDataRecorder.h): type 3 with an element index per id,
//                              for records below an array element
//
// PackedInfo: reference type in bits 0-1, value kind in bits 2-7 (31 = no kind, the state of a
// reference constructed for reading).
//
// Also here: the per-kind value transfers the capture streams use.
#include <cstdint>

#include "system/arrays/EngineArray.h"

class SerializationStream;
struct PropertyRecord;

class PropertyData {
 public:
  static constexpr uint32_t kNoKind = 31;
  // Deepest path a type-3 reference may name when it is read.
  static constexpr uint32_t kMaxPathDepth = 256;

  enum class ApplyResult { Applied, Skipped, Damaged };

  explicit PropertyData(uint8_t packed) : packedInfo(packed) {}
  virtual ~PropertyData() = default;
  PropertyData(const PropertyData&) = delete;
  PropertyData& operator=(const PropertyData&) = delete;

  // Reads or writes the reference by the stream's direction; the base passes "PackedInfo".
  virtual void Serialize(SerializationStream& stream);
  // Finds the object (or the structure inside it) and the property record; false when the
  // object, a class or a property is missing or a step of the path has no storage.
  virtual bool Resolve(void** object, const PropertyRecord** record) const = 0;

  // Applies one replayed record (PropertyDataRecorder::ApplyReference): the value is read into
  // the resolved property, or read past when the reference does not resolve or the property
  // cannot take it (other kind, bit field, no storage and no setter). Damaged: the value's size
  // cannot be known, so the value stream cannot be kept in step.
  ApplyResult Apply(SerializationStream& values) const;

  uint8_t GetType() const { return packedInfo & 3u; }
  uint32_t GetValueKind() const { return packedInfo >> 2; }
  static uint8_t Pack(uint32_t type, uint32_t kind) { return static_cast<uint8_t>(((kind & 0x3Fu) << 2) | (type & 3u)); }

  // A reference of the type constructed for reading (Tolm::New; destroy with Tolm::Delete); null
  // for any other type or when out of memory.
  static PropertyData* CreateForRead(uint8_t type);

  uint8_t packedInfo;
};

class ObjectPropertyData final : public PropertyData {
 public:
  ObjectPropertyData() : PropertyData(Pack(1, kNoKind)) {}
  ObjectPropertyData(uint32_t kind, uint32_t object, uint32_t property)
      : PropertyData(Pack(1, kind)), objectId(object), propertyId(property) {}
  void Serialize(SerializationStream& stream) override;
  bool Resolve(void** object, const PropertyRecord** record) const override;

  uint32_t objectId = 0;
  uint32_t propertyId = 0;
};

class ClassPropertyData final : public PropertyData {
 public:
  ClassPropertyData() : PropertyData(Pack(2, kNoKind)) {}
  ClassPropertyData(uint32_t kind, uint32_t object, uint32_t classInfo, uint32_t property)
      : PropertyData(Pack(2, kind)), objectId(object), classId(classInfo), propertyId(property) {}
  void Serialize(SerializationStream& stream) override;
  bool Resolve(void** object, const PropertyRecord** record) const override;

  uint32_t objectId = 0;
  uint32_t classId = 0;
  uint32_t propertyId = 0;
};

class PathPropertyData final : public PropertyData {
 public:
  PathPropertyData() : PropertyData(Pack(3, kNoKind)) {}
  PathPropertyData(uint32_t kind, uint32_t object, uint32_t classInfo)
      : PropertyData(Pack(3, kind)), objectId(object), classId(classInfo) {}
  ~PathPropertyData() override { propertyIds.Free(); }
  void Serialize(SerializationStream& stream) override;
  bool Resolve(void** object, const PropertyRecord** record) const override;

  uint32_t objectId = 0;
  uint32_t classId = 0;
  EngineArray<uint32_t> propertyIds;
};

// Value transfers by kind (the typed-value kinds 0-16, 26, 27, and 17, 18, 25, 29 as u32). Each
// returns false for a kind without a value form, else the stream operation's answer.
namespace PropertyDataValue {
// The stream's typed operation of the kind on the value.
bool Transfer(SerializationStream& stream, uint32_t kind, void* value);
// "PropertyData", the value, "PropertyData".
bool SerializePropertyDataValue(SerializationStream& stream, uint32_t kind, void* value);
// The element name, the value, the name.
bool SerializeNamedValue(SerializationStream& stream, const char* name, uint32_t kind, void* value);
// "Value", PlainOldData of the kind's block form, "Value". Only bools take an array count other
// than 1; String and LString have no block form.
bool SerializeValueBlock(SerializationStream& stream, uint32_t kind, void* values, uint32_t arrayCount = 1);
// Bytes of a value of the kind in a block stream; 0 when the kind fixes no size (strings, object
// kinds, arrays, kinds past 30).
uint32_t FixedSize(uint32_t kind);
// Reads one value of the kind and drops it: strings by their stored length, other kinds by the
// kind-size table. False when the kind's size cannot be known or the stream ran out.
bool Skip(SerializationStream& stream, uint32_t kind);
}  // namespace PropertyDataValue
