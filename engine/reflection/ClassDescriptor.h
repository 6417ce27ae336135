#pragma once
// Reflection records: the class descriptor of every reflected class, its property records with
// their type codes, enum descriptors, bit-field groups and function records, the value-kind
// tables, and the read-only class-info queries over registered descriptors.
//
// Registering a class (the pattern every reflected class follows):
//
//   // Foo.h: a class derived (directly or not) from Object
//   class Foo : public Object {
//    public:
//     GLS_CLASS(Foo)            // kClassId = CRC-32 of "Foo", descriptor and id getters
//     float m_speed = 0;
//   };
//
//   // Foo.cpp: the property table (if any) and one registration line
//   static PropertyRecord kFooProperties[] = {   // not const: registration completes them
//       MakeProperty(0x2000001, "Speed", 0, TypeCode::Kind(ValueKind::Float), offsetof(Foo, m_speed)),
//   };
//   GLS_REGISTER_CLASS(Foo, Object, .flags = 0x10, .properties = PropertyTable(kFooProperties))
//
//   A plain structure (no virtual table) uses GLS_STRUCT(Bar) and GLS_REGISTER_STRUCT(Bar, ...).
//   An abstract class passes .flags = ClassFlag::Abstract (no create function, alignment 0).
//
// GLS_REGISTER_CLASS and GLS_REGISTER_STRUCT live in engine/managed/ClassRegistration.h: the
// create function they generate builds objects through the object manager, a layer above this one.
// GLS_REGISTER_CLASS defines the static descriptor (constant-initialised: sizes, alignment, ids
// and the create, destroy and finalize functions come from the type) and a start-up initialiser
// that queues the descriptor for the class manager; Engine start-up registers the queue in table
// order, then validates.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/reflection/StartupInitialisers.h"
#include "engine/reflection/StringId.h"

class Serializer;
struct ClassDescriptor;
class BufferedReader;
class InstanceCache;

// Value kinds of property records (bits 16-21 of a type code, bits 0-4 of a layout word).
enum class ValueKind : uint32_t {
  Bool = 0, Char, S8, U8, S16, U16, S32, U32, S64, U64, Float, Vector2, Vector3, Vector4, Quaternion,
  Matrix33, Matrix44, ObjectID, Handle, Object, ObjectPtr, BaseObjectPtr, BaseObject, StaticArray,
  BigArray, Enum, String, LString, Reference, SloppyHandle, SmallArray,
};
constexpr uint32_t kValueKindCount = 31;
constexpr uint16_t kKindSizeVariable = 0xFFFF;

// Name ("" for kinds 31 to 63), size (0xFFFF where the kind does not fix it; 0 beyond the table)
// and component count of a kind.
const char* GetKindName(uint32_t kind);
uint16_t GetKindSize(uint32_t kind);
uint16_t GetKindComponents(uint32_t kind);

namespace TypeCode {
constexpr uint32_t kKindShift = 16, kKindMask = 0x003F0000u;
constexpr uint32_t kBitField = 0x00400000u;
constexpr uint32_t kWidthShift = 23, kWidthMask = 0x1F800000u;  // bit-field width or element kind
constexpr uint32_t kUnitShift = 29, kUnitMask = 0x60000000u;
constexpr uint32_t kCountMask = 0x00007FFFu;
constexpr uint32_t kSerializerMark = 0x00008000u;

constexpr uint32_t Kind(ValueKind kind) { return static_cast<uint32_t>(kind) << kKindShift; }
// A bit field of width bits in a storage unit of 1 << unitLog2 bytes.
constexpr uint32_t BitField(ValueKind kind, uint32_t width, uint32_t unitLog2) {
  return Kind(kind) | kBitField | (width << kWidthShift) | (unitLog2 << kUnitShift);
}
constexpr uint32_t StaticArray(ValueKind element, uint32_t count) {
  return Kind(ValueKind::StaticArray) | (static_cast<uint32_t>(element) << kWidthShift) | (count & kCountMask);
}
// BigArray or SmallArray of the element kind.
constexpr uint32_t Array(ValueKind array, ValueKind element) {
  return Kind(array) | (static_cast<uint32_t>(element) << kWidthShift);
}
constexpr uint32_t GetKind(uint32_t code) { return (code & kKindMask) >> kKindShift; }
constexpr bool IsBitField(uint32_t code) { return (code & kBitField) != 0; }
constexpr uint32_t GetWidth(uint32_t code) { return (code & kWidthMask) >> kWidthShift; }
constexpr uint32_t GetElementKind(uint32_t code) { return GetWidth(code); }
constexpr uint32_t GetCount(uint32_t code) { return code & kCountMask; }
constexpr bool IsArrayKind(uint32_t kind) {
  return kind == static_cast<uint32_t>(ValueKind::StaticArray) || kind == static_cast<uint32_t>(ValueKind::BigArray) ||
         kind == static_cast<uint32_t>(ValueKind::SmallArray);
}
constexpr bool IsGrowableArray(uint32_t code) {
  const uint32_t k = GetKind(code);
  return k == static_cast<uint32_t>(ValueKind::BigArray) || k == static_cast<uint32_t>(ValueKind::SmallArray);
}
// The kind a value is read as: the element kind for the three array kinds, else the kind.
constexpr uint32_t ValueKindOf(uint32_t code) {
  return IsArrayKind(GetKind(code)) ? GetElementKind(code) : GetKind(code);
}
}  // namespace TypeCode

namespace LayoutWord {
constexpr uint32_t kKindMask = 0x1Fu;
constexpr uint32_t kBitsShift = 5, kBitsMask = 0x0000FFE0u;  // first bit (5-10) and width (11-15)
constexpr uint32_t kFirstBitMask = 0x000007E0u;
constexpr uint32_t kWidthShift = 11, kWidthMask = 0x0000F800u;
constexpr uint32_t kBitFieldMark = 0x00010000u;
constexpr uint32_t kFlag400Copy = 0x00020000u;
constexpr uint32_t kOffsetShift = 18;
constexpr uint32_t kMaxOffset = 16383;

constexpr uint32_t Make(uint32_t offset, uint32_t firstBit = 0) {
  return (offset << kOffsetShift) | ((firstBit & 0x3Fu) << kBitsShift);
}
constexpr uint32_t GetValueKind(uint32_t word) { return word & kKindMask; }
constexpr uint32_t GetOffset(uint32_t word) { return word >> kOffsetShift; }
constexpr uint32_t GetFirstBit(uint32_t word) { return (word & kFirstBitMask) >> kBitsShift; }
constexpr uint32_t GetWidth(uint32_t word) { return (word & kWidthMask) >> kWidthShift; }
// Bits 5-15 as one 11-bit value, and its setter (only those eleven bits change).
constexpr uint32_t GetBitsField(uint32_t word) { return (word & kBitsMask) >> kBitsShift; }
constexpr uint32_t SetBitsField(uint32_t word, uint32_t bits) {
  return (word & ~kBitsMask) | ((bits << kBitsShift) & kBitsMask);
}
// Replaces the byte offset; bits 0-17 stay.
constexpr uint32_t SetOffset(uint32_t word, uint32_t offset) {
  return (word & 0x3FFFFu) | (offset << kOffsetShift);
}
}  // namespace LayoutWord

// Kind tests on a 64-bit type descriptor (class id low, type code high). IsPlain is also known
// as IsPlainValueType, IsReference as HasTypeCode28.
namespace TypeKind {
constexpr uint32_t KindOf(uint64_t descriptor, bool element) {
  const uint32_t code = static_cast<uint32_t>(descriptor >> 32);
  return element ? TypeCode::GetElementKind(code) : TypeCode::GetKind(code);
}
// Kinds 0 to 17: values that are raw bytes.
constexpr bool IsPlain(uint64_t descriptor, bool element) {
  return KindOf(descriptor, element) <= static_cast<uint32_t>(ValueKind::ObjectID);
}
constexpr bool IsReference(uint64_t descriptor, bool element) {
  return KindOf(descriptor, element) == static_cast<uint32_t>(ValueKind::Reference);
}
}  // namespace TypeKind

// Arrays of record pointers kept in ascending order of the records' object ids (R has
// GetObjectId()).
namespace RecordArray {
template <typename R>
uint32_t LowerBoundById(R* const* records, uint32_t count, uint32_t id) {
  uint32_t low = 0, high = count;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (records[middle]->GetObjectId() < id) low = middle + 1;
    else high = middle;
  }
  return low;
}
template <typename R>
void SortById(R** records, uint32_t count) {
  // Insertion sort: stable, no allocation, and the arrays are short and nearly sorted.
  for (uint32_t i = 1; i < count; ++i) {
    R* record = records[i];
    uint32_t j = i;
    for (; j > 0 && records[j - 1]->GetObjectId() > record->GetObjectId(); --j) records[j] = records[j - 1];
    records[j] = record;
  }
}
}  // namespace RecordArray

// A bounded text buffer: Append copies as much as fits and always leaves it terminated.
struct TextWriter {
  char* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t position = 0;

  void Append(const char* text) {
    if (!buffer || capacity == 0) return;
    if (position >= capacity) position = capacity - 1;
    while (text && *text && position + 1 < capacity) buffer[position++] = *text++;
    buffer[position] = 0;
  }
};

namespace PropertyFlag {
constexpr uint32_t HasGetter = 0x4, HasSetter = 0x8, Embedded = 0x40, Flag400 = 0x400, Marked = 0x8000,
                   NotCompatible = 0x20000, CompatibilityMask = 0x3034221;
}

namespace ClassFlag {
// InheritedUnlessBlocked passes to every derived class that does not carry BlocksInheritance.
constexpr uint32_t InheritedUnlessBlocked = 0x1, DynamicProperties = 0x2, Abstract = 0x4, Event = 0x10,
                   BlocksInheritance = 0x100, NotInSignature = 0x1000, CompatibilityMask = 0x150A;
// Bits every derived class takes from its parent.
constexpr uint32_t AlwaysInherited = 0x40000000u | 0x800u | 0x2000u | 0x8000u | 0x10000u | 0x20000u;
}

// Reserved class ids.
namespace ClassId {
constexpr uint32_t None = 0, PlainStructure = 1, Object = 2, ObjectAllocator = 0x22;
}

// Accessor functions of a property (the instance, the value).
using PropertyGetter = void (*)(const void* instance, void* value);
using PropertySetter = void (*)(void* instance, const void* value);

struct PropertyRecord {
  uint32_t flags;
  uint32_t id;        // CRC-32 of the property name
  uint32_t typeId;    // class or enum id of the value or elements; 0 for plain values
  uint32_t typeCode;
  uint32_t layout;    // offset, first bit; run-time bits filled at registration
  PropertyGetter getter;
  PropertySetter setter;
  uintptr_t reserved;
};

constexpr PropertyRecord MakeProperty(uint32_t flags, const char* name, uint32_t typeId, uint32_t typeCode,
                                      uint32_t offset, uint32_t firstBit = 0, PropertyGetter getter = nullptr,
                                      PropertySetter setter = nullptr) {
  return PropertyRecord{flags, StringId(name), typeId, typeCode, LayoutWord::Make(offset, firstBit),
                        getter, setter, 0};
}

// Record helpers: the index of a record in its table, and the end of an engine array of records.
inline uint32_t RecordIndex(const PropertyRecord* first, const PropertyRecord* record) {
  return static_cast<uint32_t>(record - first);
}
inline const PropertyRecord* RecordsEnd(const PropertyRecord* first, uint32_t arrayHeader) {
  return first + (arrayHeader & 0x3FFFu);
}

struct EnumEntry {
  const char* name;
  int32_t value;
  uint32_t id;  // CRC-32 of the entry name
};

struct EnumDescriptor {
  const EnumEntry* entries;
  uint32_t count;
  uint32_t id;  // CRC-32 of the (qualified) enum name
  const char* name;

  // Index of the first entry that matches, -1 when none does. Names compare exactly.
  int32_t IndexOfValue(uint32_t value) const;
  int32_t IndexOfName(const char* entryName) const;
  int32_t IndexOfHash(uint32_t hash) const;
};

constexpr EnumEntry MakeEnumEntry(const char* name, int32_t value) { return EnumEntry{name, value, StringId(name)}; }
template <size_t N>
constexpr EnumDescriptor MakeEnum(const char* name, const EnumEntry (&entries)[N]) {
  return EnumDescriptor{entries, static_cast<uint32_t>(N), StringId(name), name};
}

struct BitFieldGroup {
  const char* name;
  uint32_t previousId;  // 0 for the first group of the class
  uint32_t id;
};

struct FunctionParameter {
  uint32_t typeId;
  uint32_t typeCode;
  uint32_t words[4];
};

struct FunctionRecord {
  const char* name;
  const FunctionParameter* parameters;
  uint32_t parameterCount;
  uint32_t id;
  uint32_t extra;
};

using CreateFunction = void* (*)(uint32_t objectId, void* memory);
using ValueSerializeFunction = void (*)(Serializer& serializer, void* instance);
using CopyFunction = void* (*)(const void* source, void* target);
using StructureSerializeFunction = void (*)(Serializer& serializer, void* instance);
using InstanceFunction = void (*)(void* instance);

constexpr uint16_t kTreeUnnumbered = 0x7FFF;

// One per reflected class; static data of its source file. The run-time fields are written by the
// class manager at registration and validation.
struct ClassDescriptor {
  PropertyRecord* properties = nullptr;  // layout words completed at registration
  uint16_t propertyCount = 0;
  const EnumDescriptor* enums = nullptr;
  uint8_t enumCount = 0;
  const FunctionRecord* functions = nullptr;
  uint8_t functionCount = 0;
  const BitFieldGroup* bitFieldGroups = nullptr;
  uint32_t bitFieldGroupCount = 0;
  const char* name = nullptr;
  uint32_t parentId = 0;
  uint32_t classId = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
  uint32_t memberOffset = 0;
  uint32_t reservedAllOnes = 0xFFFFFFFFu;          // reserved: all ones in every descriptor
  const PropertyRecord* markedProperty = nullptr;   // run-time
  ClassDescriptor* parent = nullptr;                // run-time
  uint32_t version = 0;
  uint32_t* versionTable = nullptr;                 // run-time: (class id, version) pairs
  uint32_t versionCount = 0;                        // run-time
  uint64_t layoutSignature = 0;                     // run-time
  uint64_t compatibilitySignature = 0;              // run-time
  uint32_t classIndex = 0;                          // run-time
  uint16_t treeEntry = kTreeUnnumbered;             // run-time
  uint16_t treeExit = kTreeUnnumbered;              // run-time
  CreateFunction create = nullptr;
  ValueSerializeFunction valueSerialize = nullptr;
  CopyFunction copy = nullptr;
  uint32_t reservedZero = 0;                        // reserved: zero in every descriptor
  StructureSerializeFunction structureSerialize = nullptr;
  uint32_t alignment = 0;
  InstanceFunction extra = nullptr;
  InstanceFunction destroy = nullptr;
  InstanceFunction finalize = nullptr;
  uint32_t reservedTail = 0;                        // reserved: zero in every descriptor

  bool IsInheritedUnlessBlocked() const { return (flags & ClassFlag::InheritedUnlessBlocked) != 0; }
  bool HasDynamicProperties() const { return (flags & ClassFlag::DynamicProperties) != 0; }
  // Kind-of test on the tree interval numbered at validation. A class outside the numbered tree
  // (not registered, or not validated yet) is of no kind: the test fails and asserts.
  bool IsKindOf(const ClassDescriptor* base) const;
  bool IsNumbered() const { return treeEntry != kTreeUnnumbered; }
};

namespace ClassDetail {
bool KindOfUnnumbered(const ClassDescriptor* a, const ClassDescriptor* b);
}

inline bool ClassDescriptor::IsKindOf(const ClassDescriptor* base) const {
  if (!base || !IsNumbered() || !base->IsNumbered()) return ClassDetail::KindOfUnnumbered(this, base);
  return base->treeEntry <= treeEntry && treeExit <= base->treeExit;
}

// Root of every class with a virtual table (class id 2, no create function).
class Object {
 public:
  static constexpr uint32_t kClassId = ClassId::Object;
  virtual ~Object() = default;
  // Binary load path: reads the class's own members; false when reading failed. The root reads
  // nothing.
  virtual bool SerializeProperties(BufferedReader& /*reader*/) { return true; }
  // Passes a context down a hierarchy (entities update themselves from it); empty here.
  virtual void ApplyContext(void* /*context*/) {}
  // Copies this object into target (a new object when null); null when it cannot.
  virtual Object* Clone(Object* target) const;
  virtual const ClassDescriptor* GetClassInfo() const;
  virtual uint32_t GetClassID() const { return kClassId; }
  // The (shared object, private copy) pairs property paths use; null for classes without one.
  virtual InstanceCache* GetInstanceCache() { return nullptr; }
  // Called by the object manager before destruction.
  virtual void Finalize() {}

  // The object's class lies inside the given class's interval of the numbered tree (the class
  // itself or one derived from it); false when either is not numbered.
  bool IsKindOfClass(const ClassDescriptor* descriptor) const {
    const ClassDescriptor* own = GetClassInfo();
    return own && descriptor && own->IsNumbered() && descriptor->IsNumbered() &&
           own->treeEntry >= descriptor->treeEntry && own->treeExit <= descriptor->treeExit;
  }

  static ClassDescriptor* GetStaticDescriptor();
};

// A function that replaces the one the type gives. Whether it was set is kept beside the pointer:
// comparing a function's address with null is not a constant expression on every build.
template <typename F>
struct Override {
  F function = nullptr;
  bool set = false;
  constexpr Override() = default;
  constexpr Override(F f) : function(f), set(true) {}
};

// Argument of the registration macros: the static fields a class declares beyond what its type
// gives.
struct ClassOptions {
  uint32_t flags = 0;
  struct Table {
    PropertyRecord* records = nullptr;
    uint16_t count = 0;
  } properties;
  const EnumDescriptor* enums = nullptr;
  uint8_t enumCount = 0;
  const BitFieldGroup* bitFieldGroups = nullptr;
  uint32_t bitFieldGroupCount = 0;
  uint32_t memberOffset = 0;
  uint32_t version = 0;
  Override<CreateFunction> create;
  ValueSerializeFunction valueSerialize = nullptr;
  StructureSerializeFunction structureSerialize = nullptr;
  Override<CopyFunction> copy;
  InstanceFunction extra = nullptr;
  Override<InstanceFunction> destroy;
  Override<InstanceFunction> finalize;
};

template <size_t N>
constexpr ClassOptions::Table PropertyTable(PropertyRecord (&records)[N]) {
  return ClassOptions::Table{records, static_cast<uint16_t>(N)};
}

namespace ClassDetail {
// Single-object block through the memory interface (kind "New") with the class's size and
// alignment on the default heap; null when there is none.
void* AllocateObject(size_t size, size_t alignment);
// Registers memory under a non-zero object id with the object registry hook, if one is installed.
void RegisterObject(void* memory, uint32_t objectId);
// Default destroy, finalize and copy functions of the registration lines.
template <typename T>
void DestroyObject(void* instance) {
  if (instance) static_cast<T*>(instance)->~T();  // virtual for classes, without freeing
}
inline void FinalizeObject(void* instance) {
  if (instance) static_cast<Object*>(instance)->Finalize();
}
template <typename T>
void* CopyStruct(const void* source, void* target) {
  if (!target) target = AllocateObject(sizeof(T), alignof(T));
  if (!target) return nullptr;
  if (source == target) return target;
  return ::new (target) T(*static_cast<const T*>(source));
}
inline void NoOp(void*) {}
}  // namespace ClassDetail

// A start-up initialiser (step ObjectModel, ordered by class name) that queues the descriptor for
// the class manager; see StartupInitialisers.h and ClassManager::RegisterQueuedClasses.
class ClassRegistrar {
 public:
  explicit ClassRegistrar(ClassDescriptor& descriptor);
  ClassRegistrar(const ClassRegistrar&) = delete;
  ClassRegistrar& operator=(const ClassRegistrar&) = delete;

  ClassDescriptor* descriptor;
  ClassRegistrar* nextQueued = nullptr;
  StartupInitialiser initialiser;
};

#define GLS_CLASS(Name)                                                        \
 public:                                                                       \
  static constexpr uint32_t kClassId = StringId(#Name);                        \
  static ClassDescriptor s_descriptor;                                         \
  static ClassDescriptor* GetStaticDescriptor() { return &s_descriptor; }      \
  const ClassDescriptor* GetClassInfo() const override { return &s_descriptor; } \
  uint32_t GetClassID() const override { return kClassId; }

#define GLS_STRUCT(Name)                                                       \
 public:                                                                       \
  static constexpr uint32_t kClassId = StringId(#Name);                        \
  static ClassDescriptor s_descriptor;                                         \
  static ClassDescriptor* GetStaticDescriptor() { return &s_descriptor; }

// A standalone enum (one that belongs to no class): GLS_REGISTER_ENUM(g_languageEnum).
class EnumRegistrar {
 public:
  explicit EnumRegistrar(const EnumDescriptor& descriptor);
  EnumRegistrar(const EnumRegistrar&) = delete;
  EnumRegistrar& operator=(const EnumRegistrar&) = delete;

  const EnumDescriptor* descriptor;
  EnumRegistrar* nextQueued = nullptr;
  StartupInitialiser initialiser;
};

#define GLS_REGISTER_ENUM(Variable) static EnumRegistrar g_enumRegistrar_##Variable(Variable);

// Read-only queries over registered, validated descriptors. None allocates.
namespace ClassInfo {
const PropertyRecord* FindProperty(const ClassDescriptor* descriptor, uint32_t propertyId);
const PropertyRecord* FindPropertyByOffset(const ClassDescriptor* descriptor, uint32_t offset);
const PropertyRecord* FindOwnPropertyByName(const ClassDescriptor* descriptor, const char* name);
const EnumDescriptor* FindEnum(const ClassDescriptor* descriptor, uint32_t enumId);
struct EmbeddedHit {
  const PropertyRecord* found = nullptr;
  const PropertyRecord* container = nullptr;
};
bool FindEmbeddedProperty(const ClassDescriptor* descriptor, uint32_t propertyId, EmbeddedHit* hit);
const FunctionRecord* FindFunction(const ClassDescriptor* descriptor, uint32_t functionId);
const FunctionRecord* FindOwnFunctionByName(const ClassDescriptor* descriptor, const char* name);
inline bool IsInheritedUnlessBlocked(const ClassDescriptor* d) { return d->IsInheritedUnlessBlocked(); }
inline bool HasDynamicProperties(const ClassDescriptor* d) { return d->HasDynamicProperties(); }
}  // namespace ClassInfo

// Registration hook of the object registry (the object manager installs it): registers memory
// under an object id before the object is built there. Null: nothing is registered.
using RegisterObjectHook = void (*)(void* memory, uint32_t objectId, uint32_t replace);
RegisterObjectHook SetRegisterObjectHook(RegisterObjectHook hook);

