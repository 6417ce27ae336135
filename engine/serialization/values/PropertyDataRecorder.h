#pragma once
// The capture recorder: fed by the serializer's collect mode or by the game-state snapshot's
// property-table walk. While a walk goes through objects it keeps the path of objects from the
// outermost one to the current one (one (object id, class id, property id, element index) entry
// per object begun); every captured value becomes one capture record: a reference that finds the
// same property again (reference stream) and the value (value stream). A replay reads the
// records back and writes the values into the live objects.
//
// Both streams start with a u32 "Version" 1. Reference stream, per record: "Type" u8 (1 to 4),
// then the reference (see PropertyData.h, and ElementPathPropertyData below for type 4). Value
// stream, per record: the bare value in the typed form of its kind. The record count is kept by
// the owner beside the bytes; the streams carry no terminator.
//
// Array elements. A value inside an array (an element of a value array, or a property of a
// structure held as an array element) needs the element's index to be found again, and types 1
// to 3 have no room for one: such records are written as type 4, whose path names the element
// index at every step. Records that cross no array keep types 1 to 3, byte for byte. Older
// captures wrote one record per element with the array's own reference; a replay still applies
// those, to the elements in the order their records come (the n-th of a run of consecutive
// records with the same reference is element n). An element past the array's current end is reported and its value
// read past: a replay never resizes an array nor writes outside it.
#include <cstdint>

#include "engine/serialization/values/PropertyData.h"
#include "system/arrays/EngineArray.h"

class SerializationStream;
class BinaryStream;
struct PropertyRecord;

// Type 4: PackedInfo u8 (type bits 0), ObjectID u32, ClassID u32, PropertyDepth u32 n, then n
// times "PropertyIDs" u32 and "ElementIndex" u32 (kNoElement where that step is no element),
// outermost first; the last pair names the captured property (and its element).
class ElementPathPropertyData final : public PropertyData {
 public:
  static constexpr uint8_t kType = 4;
  static constexpr uint32_t kNoElement = 0xFFFFFFFFu;

  ElementPathPropertyData() : PropertyData(Pack(kType, kNoKind)) {}
  ElementPathPropertyData(uint32_t kind, uint32_t object, uint32_t classInfo)
      : PropertyData(Pack(kType, kind)), objectId(object), classId(classInfo) {}
  ~ElementPathPropertyData() override {
    propertyIds.Free();
    elementIndices.Free();
  }
  void Serialize(SerializationStream& stream) override;
  // The structure holding the last property and that property; the last element index is the
  // caller's (Apply reads it). False also when a step's element is past its array's end.
  bool Resolve(void** object, const PropertyRecord** record) const override;

  uint32_t objectId = 0;
  uint32_t classId = 0;
  EngineArray<uint32_t> propertyIds;
  EngineArray<uint32_t> elementIndices;  // one per property id
};

class PropertyDataRecorder {
 public:
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kNoElement = ElementPathPropertyData::kNoElement;

  struct PathEntry {
    uint32_t objectId = 0;
    uint32_t classId = 0;
    uint32_t propertyId = 0;  // property of the enclosing object that holds this one; 0 at the top
  };
  static_assert(sizeof(PathEntry) == 12);

  // What the chooser yields for one captured property.
  struct Choice {
    uint8_t type = 3;        // reference type 1, 2, 3, or 4 when the path crosses an array element
    uint8_t valueKind = 31;  // value kind of the property (the element kind for arrays)
    uint32_t propertyId = 0;
    uint32_t objectId = 0;  // innermost path level with an object id (0 when none)
    uint32_t classId = 0;
    uint32_t levelIndex = 0;  // index of that level
  };

  struct ReplayResult {
    uint32_t applied = 0;   // records written into an object
    uint32_t skipped = 0;   // records whose value was read past (reference did not resolve, ...)
    uint32_t missing = 0;   // of those, records naming an element past its array's end
    bool complete = false;  // every record was read; false for a bad header or damaged streams
  };

  // Where a reference leads: the structure holding the property, the property, and the element
  // of an array property (kNoElement for the whole property).
  struct Target {
    void* owner = nullptr;
    const PropertyRecord* record = nullptr;
    uint32_t element = kNoElement;
  };
  enum class Resolution { Resolved, Unresolved, MissingElement };

  // A recorder without streams only tracks the path; Record then writes nothing.
  PropertyDataRecorder() = default;
  // Over existing streams (a replay passes its reading streams and the kept record count). Owned
  // streams are destroyed with the recorder (once, when both are the same stream).
  PropertyDataRecorder(SerializationStream* references, SerializationStream* values, uint32_t recordCount,
                       bool ownsReferences, bool ownsValues);
  virtual ~PropertyDataRecorder();
  PropertyDataRecorder(const PropertyDataRecorder&) = delete;
  PropertyDataRecorder& operator=(const PropertyDataRecorder&) = delete;

  // Starts a capture: two new owned writing streams over memory, "Version" 1 written to both.
  // False (nothing changed) when a stream cannot be made or streams are set already.
  bool BeginCapture();
  // Writes "Version" 1 to the reference stream, then to the value stream.
  void WriteHeader();

  // Path of the walk (pushed when an object begins, popped when it ends). elementIndex: the
  // element of the property that holds the level, when that property is an array.
  bool PushPath(uint32_t objectId, uint32_t classId, uint32_t propertyId, uint32_t elementIndex = kNoElement);
  void PopPath() {
    if (!m_path.IsEmpty()) m_path.SetCount(m_path.Count() - 1);
    if (!m_pathElements.IsEmpty()) m_pathElements.SetCount(m_pathElements.Count() - 1);
  }
  const BigEngineArray<PathEntry>& GetPath() const { return m_path; }

  // The reference for a property (or its element) captured at the current path.
  Choice ChooseReference(const PropertyRecord* record, uint32_t elementIndex = kNoElement) const;
  // One capture record of the value at `value`, written with the stream operation of `kind` (the
  // typed-value entry's kind: object ids, handles and enums come as kind 7 with the u32).
  // elementIndex: the element of an array property the value is. False when nothing was written
  // (no streams, no record, a kind without a value form).
  bool Record(uint32_t kind, const PropertyRecord* record, const void* value, uint32_t elementIndex = kNoElement);

  // Reads the headers and applies the kept number of records.
  ReplayResult Replay();
  // Replay over kept bytes: two reading streams are made over the bytes (not copied; they must
  // outlive the call) and destroyed afterwards.
  static ReplayResult ReplayBytes(const uint8_t* references, uint32_t referenceSize, const uint8_t* values,
                                  uint32_t valueSize, uint32_t recordCount);

  // Reads one value of the property's kind from the stream into the property of the object: its
  // storage (in place, or in the object's dynamic-property block for indirect storage, whose
  // change callback then runs), or its setter when the property is reached through accessors
  // (flag 0x10). False when the property has no value form or no storage here (nothing is read
  // then) or the read failed.
  static bool ReadPropertyValue(SerializationStream& values, const PropertyRecord* record, void* object);
  // The same into element `element` of an array property (the element kind's value form); the
  // caller has checked the index against the count.
  static bool ReadElementValue(SerializationStream& values, const PropertyRecord* record, void* object,
                               uint32_t element);

  // Finds a captured property again: from the registered object `objectId` (as its own class
  // when ownClass, else as `classId`), through each property id but the last (each stepping into
  // the structure it holds, or into element elements[i] of an array of structures), to the last
  // id, found in the class or the owner's dynamic properties. elements may be null (no step is
  // an element). The one resolver of every reference type.
  static Resolution ResolvePath(uint32_t objectId, uint32_t classId, bool ownClass, const uint32_t* propertyIds,
                                const uint32_t* elements, uint32_t depth, Target* target);
  // Applies one record whose reference is already read: resolves it, and reads the value into
  // the target when it fits exactly (same kind, a single value or an element of that kind, with
  // storage or a setter), else reads past it. `legacyElement` is the element an old per-element
  // record applies to when its reference names an array property.
  static PropertyData::ApplyResult ApplyReference(const PropertyData& reference, SerializationStream& values,
                                                  uint32_t legacyElement, Resolution* resolution);

  // A reading block stream over bytes that stay the caller's; null when out of memory. Destroy
  // with Tolm::Delete.
  static BinaryStream* OpenReadingStream(const uint8_t* data, uint32_t size);
  // The bytes written so far to a stream made by BeginCapture; false for another stream.
  static bool GetWrittenBytes(const SerializationStream* stream, const uint8_t** data, uint32_t* size);

  SerializationStream* GetReferenceStream() const { return m_references; }
  SerializationStream* GetValueStream() const { return m_values; }
  uint32_t GetRecordCount() const { return m_recordCount; }

 private:
  void ReleaseStreams();

  SerializationStream* m_references = nullptr;
  SerializationStream* m_values = nullptr;
  uint32_t m_recordCount = 0;
  BigEngineArray<PathEntry> m_path;
  BigEngineArray<uint32_t> m_pathElements;  // beside m_path: the element index of each level
  uint8_t m_ownsReferences = 0;
  uint8_t m_ownsValues = 0;
};
