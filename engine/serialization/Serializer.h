#pragma once
// The reflective object serializer: one instance per saved or loaded stream, used by one thread.
// Every operation is symmetric: it writes the value it is given when the stream writes, and
// overwrites it with what the stream holds when the stream reads.
//
// Stream layout (standard mode, version 15): a header (u16 version, u32 prerequisite mark, u32
// prerequisite count, bool "HaveBlockAllocator" followed by the block-allocator description when
// true), the top-level object, then the prerequisite ids at the offset the mark names. An object is
// its information (class versions, name, id, instancing, class id) and the nested blocks "Object",
// "Properties" and "Dynamic Properties".
//
// Implementation files: Serializer.cpp (state, header, framing, modes), SerializerSlots.cpp (object
// slots, ids, diagnostics), SerializerProperties.cpp (property framing and values by kind),
// TypedValue*.cpp (typed value entries).
#include <atomic>
#include <cstdint>

#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/streams/BinaryStream.h"
#include "system/arrays/EngineArray.h"

class SerializationStream;
struct SimpleString;
struct WideSimpleString;
class ManagedObject;
class GenericObject;
class Handle;
class SharedPtr;
class PropertyDataRecorder;
class ArrayFieldAccessor;
struct BlockAllocatorContext;
template <typename V>
class IdHashMap;

// Hooks of the caller's loader. The serializer holds one count; the last release destroys it.
class SerializerRequest {
 public:
  SerializerRequest() = default;
  virtual ~SerializerRequest() = default;
  SerializerRequest(const SerializerRequest&) = delete;
  SerializerRequest& operator=(const SerializerRequest&) = delete;

  void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseRef() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }
  uint32_t GetRefCount() const { return m_refCount.load(); }

  virtual bool AcceptReference(const void* /*state*/, uint32_t /*objectId*/) { return false; }
  virtual bool AcceptOwnedReference(const void* /*state*/, uint32_t /*objectId*/) { return false; }
  virtual bool SkipProperty(const void* /*state*/) { return false; }
  virtual void OnObjectBegin(const void* /*state*/) {}
  virtual void OnObjectEnd(const void* /*state*/) {}

 protected:
  // Called when the last count goes; the default deletes through the memory interface.
  virtual void Destroy();

 private:
  std::atomic<uint32_t> m_refCount{0};
};

class Serializer {
 public:
  static constexpr int32_t kVersion = 15;
  static constexpr uint32_t kFirstLocalId = 0xF8000000u;
  static constexpr uint32_t kTemporaryIdFirst = 0xF0000000u;
  static constexpr uint32_t kTemporaryIdLast = 0xF7FFFFFFu;
  static constexpr uint32_t kManagedObjectClassId = 0xBB96607Du;  // CRC-32 of "ManagedObject"
  // Objects stored in place nest at most this deep; deeper ones are skipped.
  static constexpr uint32_t kMaxObjectDepth = 64;
  static constexpr uint32_t kMaxClassVersions = 255;

  enum Mode : int32_t { Standard = 0, Walk = 1, Collect = 2, Compact = 3 };

  // flags bits
  static constexpr uint8_t kFramingOff = 0x01, kGenericRead = 0x02, kSkippedObject = 0x04, kGenericValues = 0x08,
                           kCollectAll = 0x10, kUseBlockAllocator = 0x20, kInPlaceAsReference = 0x40,
                           kNullPointers = 0x80;
  // flags2 bits
  static constexpr uint8_t kHeldInPlace = 0x01, kWritingInPlace = 0x02;

  // Pointer statuses.
  enum PointerStatus : int32_t { InPlace = 0, Separate = 1, ByReference = 2, Null = 3 };

  struct ClassVersion {
    uint32_t classId = 0;
    uint16_t version = 0;
  };
  using ClassVersionList = EngineArray<ClassVersion>;

  // Saved as one unit around nested objects, out-of-place properties and dynamic properties.
  struct ObjectState {
    const ClassDescriptor* classInfo = nullptr;
    uint32_t classId = 0;
    uint32_t objectId = 0;
    uint32_t rootObjectId = 0;
    uint32_t fatherId = 0;
    // Whose fields are being serialized: property layouts are offsets from this address. While a
    // structure stored in place is serialized it is the structure (only its address is used then).
    ManagedObject* currentObject = nullptr;
    int32_t objectInfoState = 2;
    int32_t version = kVersion;
    void* dynamicPropertiesSlot = nullptr;
    const PropertyRecord* currentProperty = nullptr;
    void* propertyTarget = nullptr;
    uint32_t linkRecord[3] = {0, 0, 0};
    void** blockAllocator = nullptr;                       // holder of the active block
    BlockAllocatorContext* pendingBlockAllocator = nullptr;  // description announced by the stream
    uint16_t classVersion = 0;
    uint8_t flags = kUseBlockAllocator;
    uint8_t flags2 = 0;
    int32_t pointerStatus = Null;
  };

  // Compact-mode record sizes: the second word receives a size.
  struct RecordSize {
    uint32_t first = 0;
    uint32_t size = 0;
  };

  explicit Serializer(SerializationStream* stream);
  ~Serializer();
  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;

  bool IsReading() const { return stream && stream->IsReadingStream(); }
  bool IsWriting() const { return !IsReading(); }
  bool IsWalking() const { return mode == Walk || mode == Collect; }
  SerializationStream* GetStream() const { return stream; }

  // ---- Core: state, header, framing (Serializer.cpp) ----
  void SetRequest(SerializerRequest* request);
  // Stream header. Reading: the block-allocator flag and description go into the load context
  // (when given). Writing: a true flag is followed by the context's description (empty when null).
  // False when a read header is unusable (corrupt stream, prerequisite count past the data).
  bool SerializeHeader(BlockAllocatorContext* loadContext);
  void WritePrerequisites();
  void AddPrerequisite(uint32_t objectId);
  bool ActivateBlockAllocator(void*& holder);
  void DeactivateBlockAllocator(void*& holder);
  void BeginObject(const char* className, uint32_t classId, uint32_t objectId, uint32_t fatherId);
  void SerializeObjectInfo(const char* className, uint32_t* classId, uint32_t* objectId, uint32_t* fatherId,
                           uint8_t* instancingMode, ClassVersionList* versions, char** objectName);
  void EndObject();
  void FinishProperties();
  void SkipRemainingProperties();
  void SetDynamicProperties(void* member);
  // Reads a stream header and the first object information without opening a block. The caller
  // frees *name with Tolm::MemFree and owns the version list. False on a corrupt stream.
  bool ReadObjectHeader(uint32_t* classId, uint32_t* objectId, uint32_t* fatherId, char** name,
                        ClassVersionList* versions, uint8_t* instancingMode);
  void ClearPropertyState() {
    state.currentProperty = nullptr;
    state.propertyTarget = nullptr;
  }
  // The stream reports corrupt data (reading) or a failed write.
  bool StreamFailed() const;

  // Framing elements: BeginName, one value operation, EndName.
  bool SerializeNamedU8(const char* name, uint8_t& value);
  bool SerializeNamedU16(const char* name, uint16_t& value);
  bool SerializeNamedU32(const char* name, uint32_t& value);

  // ---- Object slots, ids and diagnostics (SerializerSlots.cpp) ----
  // Writes the slot's object, or reads one into the slot. Reading returns false when the stream
  // turned out corrupt: the slot then keeps what it held before and nothing the read registered
  // stays registered.
  bool SerializeObject(ManagedObject** slot, BlockAllocatorContext* loadContext);
  uint32_t MapObjectID(void* object, uint32_t id, bool clearTemporary, bool keepId);
  uint32_t MapReferencedObjectID(void* object, bool createIfMissing);
  void* CreateObjectForLoad(uint32_t classId, uint32_t objectId);
  void* CreateObjectForLoad(const ClassDescriptor* descriptor, uint32_t objectId);
  void QueueInitializer(void* object, void (*callback)(void*, void*), void* argument);
  void QueueDeferredInitializer(void* object);
  const char* FormatErrorReport(const ObjectState* report) const;
  // The last error report and instancing diagnostic formed (empty when none).
  const char* GetLastErrorReport() const { return m_lastReport; }
  const char* GetLastDiagnostic() const { return m_lastDiagnostic; }
  void PrepareErrorReport(const ObjectState* report);
  static bool IsTemporaryId(uint32_t id) { return id >= kTemporaryIdFirst && id <= kTemporaryIdLast; }

  // ---- Properties and values (SerializerProperties.cpp) ----
  bool BeginProperty(const PropertyRecord* record);
  void EndProperty();
  bool SerializePropertyType(uint64_t& type);
  bool SerializePropertyHeaderFlag(uint8_t& headerFlag);
  bool CanSerializeProperty(const PropertyRecord* record);
  bool SerializeObjectIDValue(const PropertyRecord* record, uint32_t* field);
  bool SerializeHandleValue(uint32_t classId, Handle* field, const PropertyRecord* record);
  bool SerializeObjectValue(ManagedObject* object, const PropertyRecord* record);
  bool SerializeObjectPtrValue(ManagedObject** field, const PropertyRecord* record);
  bool SerializeBaseObjectPtrValue(uint32_t classId, ValueSerializeFunction function, void** field,
                                   const PropertyRecord* record);
  bool SerializeBaseObjectValue(uint32_t classId, ValueSerializeFunction function, void* structure,
                                const PropertyRecord* record);
  bool SerializeReferenceValue(uint32_t classId, SharedPtr* field, const PropertyRecord* record);
  bool SerializeEnumValue(uint32_t enumId, uint32_t* field, const PropertyRecord* record);
  bool BeginArray(const PropertyRecord* record, uint32_t& count);
  bool BeginArray20(const PropertyRecord* record);
  void EndArray();
  bool SerializeArrayHeader(uint32_t& count);
  bool SerializePlainOldDataBlock(void* data, uint32_t scalarSize, uint32_t scalarsPerElement, uint32_t count);
  bool SerializePointerStatus(bool& valid, int32_t& status, uint32_t classId, const PropertyRecord* record);
  bool SerializeEmbeddedStructure(void** slot, ValueSerializeFunction function, uint32_t classId, bool create);
  bool SerializeValueByKind(void* field, const PropertyRecord* record, bool element);
  static void RemoveNullEntries(EngineArray<void*>& array);
  bool SerializeMemberChanges(ArrayFieldAccessor& accessor, uint32_t& count, const PropertyRecord* record);

  // ---- Typed value entries (TypedValue*.cpp) ----
  bool IsCollectingValue(const PropertyRecord* record) const;
  bool SerializeValueEntry(void* value, const PropertyRecord* record, uint32_t count);
  bool SerializeBoolValue(const PropertyRecord* record, bool* value);
  bool SerializeCharValue(const PropertyRecord* record, char* value);
  bool SerializeS8Value(const PropertyRecord* record, int8_t* value);
  bool SerializeU8Value(const PropertyRecord* record, uint8_t* value);
  bool SerializeS16Value(const PropertyRecord* record, int16_t* value);
  bool SerializeU16Value(const PropertyRecord* record, uint16_t* value);
  bool SerializeS32Value(const PropertyRecord* record, int32_t* value);
  bool SerializeScalarValue(const PropertyRecord* record, uint32_t* value);
  bool SerializeS64Value(const PropertyRecord* record, int64_t* value);
  bool SerializeU64Value(const PropertyRecord* record, uint64_t* value);
  bool SerializeFloatValue(const PropertyRecord* record, float* value);
  bool SerializeVector2Value(const PropertyRecord* record, float* value);
  bool SerializeVector3Value(const PropertyRecord* record, float* value);
  bool SerializeVector4Value(const PropertyRecord* record, float* value);
  bool SerializeQuaternionValue(const PropertyRecord* record, float* value);
  bool SerializeMatrix33Value(const PropertyRecord* record, float* value);
  bool SerializeMatrix44Value(const PropertyRecord* record, float* value);
  bool SerializeStringValue(const PropertyRecord* record, ::SimpleString* value);
  bool SerializeLStringValue(const PropertyRecord* record, ::WideSimpleString* value);

  // ---- Content changes, unexpected and dynamic properties (UnexpectedProperties.cpp) ----
  // Reads the rest of a "Property" block whose id or type was not the one expected, by id into
  // the declared field (converted when the types allow it, or into an embedded object's field),
  // into a dynamic property of the generic object being read, or skips it; closes the block.
  void HandleUnexpectedProperty(uint32_t propertyId, uint64_t type);
  void SkipPropertyValue(uint64_t type);
  static bool TypesIdentical(uint64_t read, uint64_t declared);
  static bool IsConvertible(uint64_t read, uint64_t declared);
  static void AdjustPointerKinds(uint64_t& read, uint64_t declared);
  // One value of the source kind converted into the target field of the target kind; link
  // requests queued from linkMark on for the source move to the target.
  bool ConvertValue(void* source, void* target, uint32_t sourceKind, uint32_t targetKind, uint32_t linkMark,
                    const PropertyRecord* targetRecord);
  // The value held by a dynamic-property record moved into the declared field of currentObject.
  bool ConvertIntoDeclared(void* value, const PropertyRecord* declared, uint64_t typeRead, uint32_t linkMark);
  // Inserts the value read into the temporary into the bit field the record locates in
  // currentObject (bit-field types on records without accessors only).
  void StoreBitField(const void* temporary, uint32_t typeCode, const PropertyRecord* record);
  void StoreThroughAccessor(const PropertyRecord* record, void* value);

  // The property layer above answers these (it installs them at start-up). Element path: whether
  // the element a content change's key search found is the one the key designates; with none
  // installed no candidate can be confirmed and the change is read and dropped. Path write: how
  // a value reaches a property without storage; with none, the record's setter is called.
  using ElementPathHook = bool (*)(const PropertyRecord* arrayRecord, void* element, uint32_t index, uint32_t key);
  using PathWriteHook = void (*)(const PropertyRecord* record, void* owner, const void* value, int32_t index);
  static ElementPathHook SetElementPathHook(ElementPathHook hook);
  static PathWriteHook SetPathWriteHook(PathWriteHook hook);
  // The first element from start whose key and element path match; kNotFound when none.
  static uint32_t FindChangedElement(ArrayFieldAccessor& accessor, const PropertyRecord* record, uint32_t key);
  // The dynamic-property member (a DynamicProperties) of the current object.
  void SerializeDynamicProperties(void* member);
  bool SerializeDynamicPropertyHeader(uint32_t& propertyId, char** name, uint64_t& type, uint8_t& flagByte);
  // Reads one whole object into a GenericObject: every property becomes a dynamic property.
  bool ReadIntoGenericObject(GenericObject** slot, bool readHeader, bool create);

  // ---- Objects and arrays held generically (GenericValues.cpp) ----
  // Writes a GenericObject as the object it was read from: its information, and each dynamic
  // property as a "Property" block with the type it was read with. Standard mode only.
  bool WriteGenericObject(GenericObject* object);
  // An array whose elements have no typed form, held as generic value objects (a GenericValueArray
  // at `field`): the whole property, framing as SerializeValueByKind. Standard mode only.
  bool SerializeGenericArray(void* field, const PropertyRecord* record);
  // One element of such an array: an object or structure in place, or a pointer's status and
  // then its object in place or its id.
  bool SerializeGenericElement(GenericObject*& element, uint32_t elementKind, uint32_t classId);

  // ---- Fields ----
  uint32_t lastObjectId = 0;
  SerializationStream* stream = nullptr;
  ObjectState state;
  SerializerRequest* request = nullptr;
  int32_t mode = Standard;
  uint32_t prerequisitesMark = 0;
  uint32_t sizeMark = 0;
  uint32_t headerEndMark = 0;
  uint32_t recordMark = 0;
  EngineArray<RecordSize> recordSizes;
  uint32_t recordSizeIndex = 0;
  BigEngineArray<uint32_t> prerequisites;
  PropertyDataRecorder* collector = nullptr;
  uint32_t lastMemberKey = 0;
  uint8_t embeddedObjects = 1;
  uint8_t keepTemporaryIds = 0;
  uint8_t remapIds = 0;
  IdHashMap<uint32_t>* localIds = nullptr;  // made on first use
  uint32_t nextLocalId = kFirstLocalId;

 private:
  static void TrackRegistration(void* context, void* memory, uint32_t objectId);
  // Records an object this read created under a non-zero id (creation registers it with the
  // object manager itself), so a rejected stream takes it back.
  void TrackCreated(void* object, uint32_t objectId);
  // expectedClassId: the class an owning field declares (0: any). A stored object that is not of
  // that kind, or of no registered class, is skipped and leaves the slot as it is.
  bool SerializeObjectAs(ManagedObject** slot, BlockAllocatorContext* loadContext, uint32_t expectedClassId);
  bool ReadObject(ManagedObject** slot, BlockAllocatorContext* loadContext, uint32_t expectedClassId);
  // The "Properties" and "Object" blocks of an object not read; only the standard mode has them.
  void SkipObjectBlocks();
  void WriteObject(ManagedObject** slot);
  bool ReadPrerequisiteList(uint32_t count);
  // Back to the state saved around a nested object; the mark that an object was skipped stays.
  void RestoreNestedState(const ObjectState& saved);
  // The id of a pointer held by reference (and its class while walking); a temporary id is not
  // written or kept, but reported.
  void SerializeReferencedId(uint32_t classId, uint32_t& id);

  // The classes and aliases this serializer looked up, kept while the class registry's change
  // count stays the same (SerializerDetail.h).
  const ClassDescriptor* FindClassCached(uint32_t classId);
  const ClassDescriptor* FindAliasCached(uint32_t aliasId);
  // d is of the kind of the class registered under baseId (false when either is missing).
  bool DerivesFromCached(const ClassDescriptor* d, uint32_t baseId);
  struct ClassCacheEntry {
    uint32_t classId = 0;
    uint32_t stamp = 0;  // the registry's change count when filled; 0 never matches
    const ClassDescriptor* descriptor = nullptr;
  };
  static constexpr uint32_t kClassCacheSize = 8;
  ClassCacheEntry m_classCache[kClassCacheSize];
  ClassCacheEntry m_aliasCache[kClassCacheSize];
  uint32_t m_classCacheNext = 0;
  uint32_t m_aliasCacheNext = 0;

  uint32_t m_objectDepth = 0;  // objects being read through SerializeObject
  // Objects registered by the outermost read in progress, unregistered again when it fails.
  EngineArray<void*> m_registeredByRead;
  ObjectManager::RegistrationObserver m_previousObserver;
  uint32_t m_requestMark = 0;  // queued loader requests when the outermost read began
  mutable char m_lastReport[768] = {};
  char m_lastDiagnostic[1280] = {};
};
