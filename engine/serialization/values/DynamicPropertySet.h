#pragma once
// Typed access to the values of a dynamic-property container (a set of property records shared
// between objects, and a value buffer laid out by them), and to indexed value tables.
//
// A record is found by property id (the first match in the set); its value lies at the byte
// offset held in bits 5-15 of its layout word. A missing record is no error: reads answer false
// with a zero value, writes answer false and leave the buffer alone. Writes through Set notify the
// owner after the value is stored; the transfers by type code never notify. No lock is taken:
// callers that share a container between threads serialise their accesses.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/reflection/ClassDescriptor.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Quaternion.h"
#include "system/math/Vector.h"

class BufferedReader;
class SerializationStream;

// The value of type code 19: a table pointer, three words, two owning references, two words.
// Copying a value keeps the destination's table and assigns the references (the new owner is
// counted before the old one is released).
struct LinkedValueRecord {
  LinkedValueRecord() = default;
  LinkedValueRecord(const LinkedValueRecord& source) { CopyValue(source); }
  LinkedValueRecord& operator=(const LinkedValueRecord& source) { return CopyValue(source); }
  virtual ~LinkedValueRecord() = default;

  LinkedValueRecord& CopyValue(const LinkedValueRecord& source) {
    if (&source == this) return *this;
    std::memcpy(words, source.words, sizeof(words));
    first = source.first;
    second = source.second;
    std::memcpy(tail, source.tail, sizeof(tail));
    return *this;
  }

  uint32_t words[3] = {};
  SharedPtr first;
  SharedPtr second;
  uint32_t tail[2] = {};
};

// The shared set of property records of dynamic-property containers. Sets made by
// DynamicProperties::Create are reference counted and entered in a global list, through which
// members with equal records come to share one set.
struct DynamicPropertySet {
  EngineArray<PropertyRecord> records;
  std::atomic<uint32_t> refCount{1};
  bool listed = false;  // made by Create: in the global list, freed by its last release
};

// Called on the owning object after a write, with the written property's id.
using PropertyChangeCallback = void (*)(void* owner, uint32_t propertyId);

namespace PropertyTypeCode {
// Value kinds the transfers by type code handle.
constexpr uint32_t Word = static_cast<uint32_t>(ValueKind::U32);
constexpr uint32_t Float = static_cast<uint32_t>(ValueKind::Float);
constexpr uint32_t Vector = static_cast<uint32_t>(ValueKind::Vector4);
constexpr uint32_t Quaternion = static_cast<uint32_t>(ValueKind::Quaternion);
constexpr uint32_t LinkedValue = static_cast<uint32_t>(ValueKind::Object);
}  // namespace PropertyTypeCode

class DynamicProperties {
 public:
  static constexpr uint32_t kOwnerOffsetMask = 0x3FFFFFFFu;

  // First record of the set with the id; null when there is none or no set.
  const PropertyRecord* Find(uint32_t propertyId) const;
  static uint32_t ValueOffset(const PropertyRecord& record) { return LayoutWord::GetBitsField(record.layout); }
  static uint32_t ValueKindOf(const PropertyRecord& record) { return TypeCode::GetKind(record.typeCode); }

  // The owning object: the container's address less the owner offset.
  void* GetOwner() const {
    return const_cast<char*>(reinterpret_cast<const char*>(this)) - (ownerOffset & kOwnerOffsetMask);
  }

  // T: an 8-bit value, a 32-bit integer, a float or a vector. Not found: out = zero, false.
  template <typename T>
  bool Get(uint32_t propertyId, T* out) const {
    static_assert(sizeof(T) == 1 || sizeof(T) == 4 || std::is_same_v<T, zovVector4>, "unsupported value type");
    const PropertyRecord* record = Find(propertyId);
    if (!record) {
      std::memset(static_cast<void*>(out), 0, sizeof(T));
      return false;
    }
    std::memcpy(static_cast<void*>(out), valueBuffer + ValueOffset(*record), sizeof(T));
    return true;
  }

  // T: a float, a 32-bit integer, a vector, a quaternion or a linked value. Stores, then calls
  // the change callback (when set) on the owner. Not found: false, nothing changes.
  template <typename T>
  bool Set(uint32_t propertyId, const T& value) {
    static_assert(sizeof(T) == 4 || std::is_same_v<T, zovVector4> || std::is_same_v<T, zovQuaternion> ||
                      std::is_same_v<T, LinkedValueRecord>,
                  "unsupported value type");
    const PropertyRecord* record = Find(propertyId);
    if (!record) return false;
    void* at = valueBuffer + ValueOffset(*record);
    if constexpr (std::is_same_v<T, LinkedValueRecord>)
      static_cast<LinkedValueRecord*>(at)->CopyValue(value);
    else
      std::memcpy(at, &value, sizeof(T));
    if (changeCallback) changeCallback(GetOwner(), propertyId);
    return true;
  }

  // Address of the value; null when not found.
  void* GetValueAddress(uint32_t propertyId) const;
  void* GetValueAddress(const PropertyRecord& record) const { return valueBuffer + ValueOffset(record); }

  // ---- the container's lifetime ----
  static constexpr uint32_t kRecordFlags = 0x2000401u;
  static constexpr uint32_t kOwnedValue = 0x200u;  // the value holds an object it destroys
  // Value offsets live in 11 bits of the layout word.
  static constexpr uint32_t kMaxValueOffset = 2047;

  // A new empty set with one reference, entered in the global list; null without memory.
  static DynamicPropertySet* Create();
  static void AddRef(DynamicPropertySet* set);
  // The last release of a set made by Create removes it from the list and frees it.
  static void Release(DynamicPropertySet* set);
  // Sets alive in the global list.
  static uint32_t GetListedCount();

  // Appends a property (flags | kRecordFlags, id, type = type id | type code << 32) with a value
  // built by its kind after the last one, first copying a set shared with other members. The
  // value buffer is replaced (links queued into the old one follow their values). Afterwards the
  // member shares an equal listed set when there is one. Returns the record in the member's set;
  // null, member unchanged, when the type has no value form, the value's offset would not fit
  // its 11 bits (last error OutOfRange) or memory runs out.
  PropertyRecord* AddProperty(uint32_t propertyId, uint32_t flags, uint64_t type);
  // AddProperty on the member, with a set created first when the member has none.
  static PropertyRecord* AddToSlot(DynamicProperties& member, uint32_t propertyId, uint32_t flags, uint64_t type);
  // The record at that index in a set of the member's own (copied first when shared); null when
  // out of range.
  PropertyRecord* MakeRecordWritable(uint32_t index);
  // Destroys every value (owned objects first), frees the buffer and releases the set.
  void Clear();
  uint32_t Count() const { return propertySet ? propertySet->records.Count() : 0; }
  // Bytes of the value buffer: the end of the last value.
  uint32_t ValueSize() const;
  // Size and alignment of a value of the type in a value buffer; false when it has none. Objects
  // (kinds Object and BaseObject) are held through an owned pointer.
  static bool DescribeValue(uint32_t typeId, uint32_t typeCode, uint32_t* size, uint32_t* alignment);
  // Transfers for the type codes 7, 10, 13, 14 and 19 (the record's); anything else, or no
  // record, changes nothing. No notification.
  void SetByTypeCode(uint32_t propertyId, const void* value);
  void GetByTypeCode(uint32_t propertyId, void* destination) const;

  // ---- by name: a property's id is the CRC-32 of its name, as for declared properties ----
  // AddToSlot with the name's id and flags | kRecordFlags.
  static PropertyRecord* AddPropertyByName(DynamicProperties& member, const char* name, uint64_t type,
                                           uint32_t flags = 0);
  const PropertyRecord* FindByName(const char* name) const;
  void* ValueById(uint32_t propertyId) const { return GetValueAddress(propertyId); }
  void* ValueByName(const char* name) const;

  // The finalisation of every value, in record order: references are released, held objects
  // and embedded structures finalised (their owner is being finalised).
  void FinalizeValues();

  // Deep copy for clones: destination is cleared, then takes source's layout (shared when the
  // two members have the same owner key, else a copy carrying destination's key) and a copy of
  // every value. Held and owned objects are cloned (record them in the caller's clone scope),
  // pointers that are not owned are copied and recorded for retargeting. False when memory runs
  // out or a value cannot be copied (destination is then left empty).
  static bool Copy(const DynamicProperties& source, DynamicProperties& destination);

  // The member's compact stream form, written or read as the stream's direction says: the record
  // count, each record's type (u32 type id, u32 type code), the u32 size of the values, then each
  // value as components (an array: its u32 element count, then its elements). Property ids are
  // not stored: a member read back numbers its properties 1, 2, ... in record order. Only values
  // held as plain bytes (numbers, vectors, matrices and arrays of them) have this form: writing a
  // member with any other value writes nothing and fails; reading checks every count, type and
  // size against its limits and the bytes left and fails, leaving the member empty.
  bool Serialize(SerializationStream& stream);
  // A value held as plain bytes, and so transferable by Serialize.
  static bool IsPlainValue(uint32_t typeId, uint32_t typeCode);

  // The binary reader path of object loads: u32 count, then per property u32 id, u64 type and
  // its value. The layer that reads values from buffered readers installs the value reader;
  // whenever a new property moves the value buffer, it is told so the reference fix-ups already
  // recorded into the old buffer follow their values. False at the first failed read, a count
  // over the limit or the bytes left, or a type without a value form; the properties added so far
  // stay. Without an installed reader a property count other than 0 fails.
  struct ValueReader {
    bool (*read)(void* value, BufferedReader& reader, const PropertyRecord& record);
    void (*relocate)(BufferedReader& reader, const void* oldBase, uint32_t size, void* newBase);
  };
  static void SetValueReader(const ValueReader& reader);
  static constexpr uint32_t kMaxReadCount = 16383;
  bool Read(BufferedReader& reader);

  DynamicPropertySet* propertySet = nullptr;
  uint8_t* valueBuffer = nullptr;  // keeps vectors and quaternions 16-byte aligned
  PropertyChangeCallback changeCallback = nullptr;
  uint32_t ownerOffset = 0;  // bits 0-29: distance from the owner's start to this container
};

// Indexed value tables: a layout names, per index, the byte offset of a value in a buffer. No
// range check (the caller keeps the index inside the layout) and no notification.
struct ValueLayoutRecord {
  uint32_t words[2];
  uint32_t offset;
};

struct ValueTableLayout {
  uint32_t words[2];
  const ValueLayoutRecord* records;
};

struct IndexedValueWriter {
  void WriteFloat(uint32_t index, const float* value) const { Store(index, value, sizeof(float)); }
  void WriteWord(uint32_t index, const uint32_t* value) const { Store(index, value, sizeof(uint32_t)); }
  void WriteVector(uint32_t index, const zovVector4* value) const { Store(index, value, sizeof(zovVector4)); }

  uint32_t reserved = 0;
  const ValueTableLayout* layout = nullptr;
  uint8_t* values = nullptr;

 private:
  void Store(uint32_t index, const void* value, size_t size) const {
    std::memcpy(values + layout->records[index].offset, value, size);
  }
};

struct IndexedValueReader {
  void ReadFloat(uint32_t index, float* out) const { Load(index, out, sizeof(float)); }
  void ReadWord(uint32_t index, uint32_t* out) const { Load(index, out, sizeof(uint32_t)); }
  void ReadVector(uint32_t index, zovVector4* out) const { Load(index, out, sizeof(zovVector4)); }

  uint32_t reserved = 0;
  const ValueTableLayout* layout = nullptr;
  uintptr_t unused = 0;
  const uint8_t* values = nullptr;

 private:
  void Load(uint32_t index, void* out, size_t size) const {
    std::memcpy(out, values + layout->records[index].offset, size);
  }
};
