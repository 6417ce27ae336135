#include <gtest/gtest.h>

#include "engine/serialization/SerializeOptions.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/managed/properties/paths/PropertyPath.h"
#include "engine/serialization/LoadingService.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/handles/Handle.h"
#include "tests/engine/StreamTestSupport.h"
#include "engine/managed/ClassRegistration.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SerializerPropertyTestFile {

namespace PropTest {

using StreamTest::Bytes;

constexpr uint32_t K(ValueKind kind) { return static_cast<uint32_t>(kind); }

// Hands every property record of the descriptor to the dispatcher, framing on.
void SerializeFields(Serializer& s, void* self, const ClassDescriptor* d) {
  for (uint16_t i = 0; i < d->propertyCount; ++i) {
    const PropertyRecord& p = d->properties[i];
    s.SerializeValueByKind(static_cast<char*>(self) + LayoutWord::GetOffset(p.layout), &p, false);
  }
}

struct PropPoint {
  GLS_STRUCT(PropPoint)
  uint32_t x = 0;
  float y = 0;
  static void SerializeValue(Serializer& s, void* instance) { SerializeFields(s, instance, &s_descriptor); }
};

class PropLeaf : public ManagedObject {
  GLS_CLASS(PropLeaf)
  uint32_t value = 0;
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
    SerializeFields(s, this, &PropLeaf::s_descriptor);
    s.EndObject();
  }
};

// A data class (class flag 0x1): referenced, it is kept in a stream of its own.
class PropData : public PropLeaf {
  GLS_CLASS(PropData)
};

void Unregister(const void* object) {
  if (ObjectManager* objects = ObjectManager::GetInstance()) objects->UnregisterObject(object);
}

class PropAll : public ManagedObject {
  GLS_CLASS(PropAll)
  bool b = false;
  char c = 0;
  int8_t s8 = 0;
  uint8_t u8 = 0;
  int16_t s16 = 0;
  uint16_t u16 = 0;
  int32_t s32 = 0;
  uint32_t u32 = 0;
  int64_t s64 = 0;
  uint64_t u64 = 0;
  float f = 0;
  float v2[2] = {};
  float v3[3] = {};
  alignas(16) float v4[4] = {};
  alignas(16) float q[4] = {};
  float m33[9] = {};
  alignas(16) float m44[16] = {};
  uint32_t objectId = 0;
  Handle handle;
  PropLeaf embedded;
  ManagedObject* owned = nullptr;     // 0x200: stored in place
  ManagedObject* ref = nullptr;       // by reference (status 2)
  ManagedObject* dataRef = nullptr;   // a data class (status 1)
  ManagedObject* nothing = nullptr;   // null (status 3)
  PropPoint* pointPtr = nullptr;      // 0x4000: stored in place
  PropPoint point;
  uint32_t fixed[4] = {};
  SimpleString names[2];
  BigEngineArray<float> big;
  uint32_t slope = 0;
  SimpleString str;
  WideSimpleString lstr;
  SharedPtr reference;
  SharedPtr noReference;
  Handle sloppy;
  EngineArray<uint32_t> small;
  EngineArray<ManagedObject*> children;  // 0x200: elements in place

  ~PropAll() override {
    embedded.Finalize();
    DestroyManagedObject(owned);
    for (ManagedObject* child : children) DestroyManagedObject(child);
    if (pointPtr) {
      Unregister(pointPtr);
      Tolm::Delete(pointPtr);
    }
    Unregister(&point);
    for (SimpleString& n : names) n.Free();
    str.Free();
    lstr.Free();
  }
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject("PropAll", kClassId, GetObjectID(), 0);
    SerializeFields(s, this, &PropAll::s_descriptor);
    s.EndObject();
  }
};

const EnumEntry kSlopeEntries[] = {MakeEnumEntry("Slope_Green", 0), MakeEnumEntry("Slope_Blue", 1),
                                   MakeEnumEntry("Slope_Black", 2)};
const EnumDescriptor kSlopeEnum[] = {MakeEnum("Slope", kSlopeEntries)};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define FIELD(flags, name, typeId, code, member) MakeProperty(flags, name, typeId, code, offsetof(PropAll, member))
PropertyRecord kAllProperties[] = {
    FIELD(0x1, "B", 0, TypeCode::Kind(ValueKind::Bool), b),
    FIELD(0x1, "C", 0, TypeCode::Kind(ValueKind::Char), c),
    FIELD(0x1, "S8", 0, TypeCode::Kind(ValueKind::S8), s8),
    FIELD(0x1, "U8", 0, TypeCode::Kind(ValueKind::U8), u8),
    FIELD(0x1, "S16", 0, TypeCode::Kind(ValueKind::S16), s16),
    FIELD(0x1, "U16", 0, TypeCode::Kind(ValueKind::U16), u16),
    FIELD(0x1, "S32", 0, TypeCode::Kind(ValueKind::S32), s32),
    FIELD(0x1, "U32", 0, TypeCode::Kind(ValueKind::U32), u32),
    FIELD(0x1, "S64", 0, TypeCode::Kind(ValueKind::S64), s64),
    FIELD(0x1, "U64", 0, TypeCode::Kind(ValueKind::U64), u64),
    FIELD(0x1, "F", 0, TypeCode::Kind(ValueKind::Float), f),
    FIELD(0x1, "V2", 0, TypeCode::Kind(ValueKind::Vector2), v2),
    FIELD(0x1, "V3", 0, TypeCode::Kind(ValueKind::Vector3), v3),
    FIELD(0x1, "V4", 0, TypeCode::Kind(ValueKind::Vector4), v4),
    FIELD(0x1, "Q", 0, TypeCode::Kind(ValueKind::Quaternion), q),
    FIELD(0x1, "M33", 0, TypeCode::Kind(ValueKind::Matrix33), m33),
    FIELD(0x1, "M44", 0, TypeCode::Kind(ValueKind::Matrix44), m44),
    FIELD(0x1, "ObjectId", 0, TypeCode::Kind(ValueKind::ObjectID), objectId),
    FIELD(0x1, "Handle", PropLeaf::kClassId, TypeCode::Kind(ValueKind::Handle), handle),
    FIELD(0x1, "Embedded", PropLeaf::kClassId, TypeCode::Kind(ValueKind::Object), embedded),
    FIELD(0x201, "Owned", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), owned),
    FIELD(0x1, "Ref", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), ref),
    FIELD(0x1, "DataRef", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), dataRef),
    FIELD(0x1, "Nothing", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), nothing),
    FIELD(0x4001, "PointPtr", PropPoint::kClassId, TypeCode::Kind(ValueKind::BaseObjectPtr), pointPtr),
    FIELD(0x1, "Point", PropPoint::kClassId, TypeCode::Kind(ValueKind::BaseObject), point),
    FIELD(0x1, "Fixed", 0, TypeCode::StaticArray(ValueKind::U32, 4), fixed),
    FIELD(0x1, "Names", 0, TypeCode::StaticArray(ValueKind::String, 2), names),
    FIELD(0x1, "Big", 0, TypeCode::Array(ValueKind::BigArray, ValueKind::Float), big),
    FIELD(0x1, "SlopeValue", StringId("Slope"), TypeCode::Kind(ValueKind::Enum), slope),
    FIELD(0x1, "Str", 0, TypeCode::Kind(ValueKind::String), str),
    FIELD(0x1, "LStr", 0, TypeCode::Kind(ValueKind::LString), lstr),
    FIELD(0x1, "Reference", PropData::kClassId, TypeCode::Kind(ValueKind::Reference), reference),
    FIELD(0x1, "NoReference", PropData::kClassId, TypeCode::Kind(ValueKind::Reference), noReference),
    FIELD(0x1, "Sloppy", PropData::kClassId, TypeCode::Kind(ValueKind::SloppyHandle), sloppy),
    FIELD(0x1, "Small", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32), small),
    FIELD(0x201, "Children", PropLeaf::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
          children),
};
#undef FIELD
PropertyRecord kLeafProperties[] = {
    MakeProperty(0x1, "LeafValue", 0, TypeCode::Kind(ValueKind::U32), offsetof(PropLeaf, value)),
};
#pragma GCC diagnostic pop
PropertyRecord kPointProperties[] = {
    MakeProperty(0x1, "X", 0, TypeCode::Kind(ValueKind::U32), offsetof(PropPoint, x)),
    MakeProperty(0x1, "Y", 0, TypeCode::Kind(ValueKind::Float), offsetof(PropPoint, y)),
};

GLS_REGISTER_STRUCT(PropPoint, .properties = PropertyTable(kPointProperties),
                    .structureSerialize = &PropPoint::SerializeValue)
GLS_REGISTER_CLASS(PropLeaf, ManagedObject, .properties = PropertyTable(kLeafProperties))
GLS_REGISTER_CLASS(PropData, PropLeaf, .flags = 0x1)
GLS_REGISTER_CLASS(PropAll, ManagedObject, .properties = PropertyTable(kAllProperties), .enums = kSlopeEnum,
                   .enumCount = 1)

const PropertyRecord* Find(const char* name) {
  for (PropertyRecord& p : kAllProperties)
    if (p.id == StringId(name)) return &p;
  return nullptr;
}

// Accepts every reference itself, so the serializer queues nothing.
class AcceptingRequest : public SerializerRequest {
 public:
  bool AcceptReference(const void*, uint32_t) override { return true; }
  bool AcceptOwnedReference(const void*, uint32_t) override { return true; }

 protected:
  void Destroy() override {}  // lives on the test's stack
};

class SerializerPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    ASSERT_EQ(ObjectManager::GetInstance(), &objects);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               PropPoint::GetStaticDescriptor(), PropLeaf::GetStaticDescriptor(),
                               PropData::GetStaticDescriptor(), PropAll::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    ClearRequests();
  }
  void TearDown() override { ClearRequests(); }
  static void ClearRequests() { LoadingService::ClearQueuedRequests(); }

  template <typename T>
  T* Make() {
    return static_cast<T*>(T::s_descriptor.create(0, nullptr));
  }

  // A whole stream: header, object, prerequisites.
  Bytes WriteObject(ManagedObject* object) {
    return StreamTest::WriteBlocks([&](BinaryStream& stream) {
      Serializer s(&stream);
      s.state.currentObject = object;
      s.SerializeHeader(nullptr);
      s.SerializeObject(&object, nullptr);
      s.WritePrerequisites();
    });
  }
  bool ReadObject(const Bytes& bytes, ManagedObject** slot) {
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    if (!s.SerializeHeader(nullptr)) return false;
    return s.SerializeObject(slot, nullptr);
  }

  // One property with the serializer alone (no object framing).
  template <typename Fn>
  Bytes WriteProperty(Fn&& fn, int32_t mode = Serializer::Standard) {
    return StreamTest::WriteBlocks([&](BinaryStream& stream) {
      Serializer s(&stream);
      s.mode = mode;
      fn(s);
    });
  }
  template <typename Fn>
  void ReadProperty(const Bytes& bytes, Fn&& fn, int32_t version = Serializer::kVersion) {
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    s.state.version = version;
    fn(s);
  }

  static std::vector<uint32_t> RequestKinds(uint32_t isObjectRequest) {
    std::vector<uint32_t> kinds;
    for (const QueuedRequest& r : LoadingService::GetQueuedRequests())
      if (r.isObjectRequest == isObjectRequest) kinds.push_back(r.kind);
    return kinds;
  }

  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource source;
};

// Hand-built "Property" block: id, type, then the payload the test writes.
template <typename Fn>
Bytes PropertyBlock(const PropertyRecord& record, Fn&& payload, uint16_t version = 15) {
  return StreamTest::WriteBlocks(
      [&](BinaryStream& st) {
        st.OpenBlock("Property");
        uint32_t id = record.id;
        st.zovStringID32(id);
        uint64_t type = static_cast<uint64_t>(record.typeId) | (static_cast<uint64_t>(record.typeCode) << 32);
        st.zovStringID64(type);
        payload(st);
        st.CloseBlock("Property");
      },
      version);
}

void U8(BinaryStream& st, uint8_t v) { st.zovU8(v); }
void U32(BinaryStream& st, uint32_t v) { st.zovU32(v); }
void Bool(BinaryStream& st, bool v) { st.zovBool(v); }

TEST_F(SerializerPropertyTest, ObjectWithEveryKindRoundTripsAndReLinks) {
  PropLeaf* target = Make<PropLeaf>();
  PropData* dataTarget = Make<PropData>();
  target->value = 41;
  // Persistent ids: run-time ids are written as 0.
  const uint32_t targetId = 0x501, dataId = 0x502;
  ASSERT_TRUE(objects.RegisterObject(target, targetId));
  ASSERT_TRUE(objects.RegisterObject(dataTarget, dataId));

  PropAll* a = Make<PropAll>();
  a->b = true, a->c = 'x', a->s8 = -5, a->u8 = 200, a->s16 = -1234, a->u16 = 54321, a->s32 = -7777777;
  a->u32 = 0xDEADBEEF, a->s64 = -(1ll << 40), a->u64 = 1ull << 60, a->f = 3.25f;
  for (int i = 0; i < 16; ++i) {
    if (i < 2) a->v2[i] = 1.0f + i;
    if (i < 3) a->v3[i] = 2.0f + i;
    if (i < 4) a->v4[i] = 3.0f + i, a->q[i] = 0.5f * i;
    if (i < 9) a->m33[i] = 4.0f + i;
    a->m44[i] = 5.0f + i;
  }
  a->objectId = 0x1234;
  a->handle.FromId(targetId);
  a->embedded.value = 99;
  auto* owned = Make<PropLeaf>();
  owned->value = 7;
  a->owned = owned;
  a->ref = target;
  a->dataRef = dataTarget;
  a->pointPtr = Make<PropPoint>();
  a->pointPtr->x = 11, a->pointPtr->y = 1.5f;
  a->point.x = 12, a->point.y = 2.5f;
  for (uint32_t i = 0; i < 4; ++i) a->fixed[i] = 100 + i;
  a->names[0].Resize(3), std::memcpy(a->names[0].text, "abc", 4);
  a->big.PushBack(0.25f), a->big.PushBack(0.75f);
  a->slope = 2;
  a->str.Resize(4), std::memcpy(a->str.text, "park", 5);
  a->lstr.Resize(2), std::memcpy(a->lstr.text, u"ok", 6);
  a->reference.FromId(dataId);
  a->sloppy.FromId(dataId);
  a->small.PushBack(5), a->small.PushBack(6), a->small.PushBack(7);
  auto* child = Make<PropLeaf>();
  child->value = 8;
  a->children.PushBack(child);

  const Bytes bytes = WriteObject(a);
  DestroyManagedObject(a);  // its ids are free again; the copy takes them

  ManagedObject* slot = nullptr;
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  ASSERT_TRUE(ReadObject(bytes, &slot));
  auto* r = dynamic_cast<PropAll*>(slot);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->b);
  EXPECT_EQ(r->c, 'x');
  EXPECT_EQ(r->s8, -5);
  EXPECT_EQ(r->u8, 200);
  EXPECT_EQ(r->s16, -1234);
  EXPECT_EQ(r->u16, 54321);
  EXPECT_EQ(r->s32, -7777777);
  EXPECT_EQ(r->u32, 0xDEADBEEFu);
  EXPECT_EQ(r->s64, -(1ll << 40));
  EXPECT_EQ(r->u64, 1ull << 60);
  EXPECT_EQ(r->f, 3.25f);
  EXPECT_EQ(r->v2[1], 2.0f);
  EXPECT_EQ(r->v3[2], 4.0f);
  EXPECT_EQ(r->v4[3], 6.0f);
  EXPECT_EQ(r->q[3], 1.5f);
  EXPECT_EQ(r->m33[8], 12.0f);
  EXPECT_EQ(r->m44[15], 20.0f);
  EXPECT_EQ(r->objectId, 0x1234u);
  EXPECT_EQ(r->handle.GetId(), targetId);
  EXPECT_EQ(r->embedded.value, 99u);
  ASSERT_NE(r->owned, nullptr);
  EXPECT_EQ(static_cast<PropLeaf*>(r->owned)->value, 7u);
  EXPECT_EQ(r->nothing, nullptr);
  ASSERT_NE(r->pointPtr, nullptr);
  EXPECT_EQ(r->pointPtr->x, 11u);
  EXPECT_EQ(r->pointPtr->y, 1.5f);
  EXPECT_EQ(r->point.x, 12u);
  EXPECT_EQ(r->point.y, 2.5f);
  EXPECT_EQ(r->fixed[3], 103u);  // the dispatcher writes every element of a static array
  ASSERT_NE(r->names[0].text, nullptr);
  EXPECT_STREQ(r->names[0].text, "abc");
  EXPECT_EQ(r->names[1].text, nullptr);
  ASSERT_EQ(r->big.Count(), 2u);
  EXPECT_EQ(r->big[1], 0.75f);
  EXPECT_EQ(r->slope, 2u);
  EXPECT_STREQ(r->str.text, "park");
  EXPECT_EQ(std::u16string(r->lstr.text), u"ok");
  EXPECT_EQ(r->reference.GetId(), dataId);
  EXPECT_FALSE(r->noReference.IsSet());
  EXPECT_EQ(r->sloppy.GetId(), dataId);
  ASSERT_EQ(r->small.Count(), 3u);
  EXPECT_EQ(r->small[2], 7u);
  ASSERT_EQ(r->children.Count(), 1u);
  EXPECT_EQ(static_cast<PropLeaf*>(r->children[0])->value, 8u);

  // References by id wait for the link requests; the owned reference asks for a load.
  EXPECT_EQ(r->ref, nullptr);
  EXPECT_EQ(r->dataRef, nullptr);
  EXPECT_EQ(RequestKinds(0), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(RequestKinds(1), (std::vector<uint32_t>{3}));
  LoadingService::ExecuteQueuedLinks();
  EXPECT_EQ(r->ref, target);
  EXPECT_EQ(r->dataRef, dataTarget);

  DestroyManagedObject(r);
  DestroyManagedObject(target);
  DestroyManagedObject(dataTarget);
}

// Status bytes: the payload after the 17 bytes of block count, id, type and header flag.
TEST_F(SerializerPropertyTest, PointerStatusesAreWrittenAsSpecified) {
  PropData* data = Make<PropData>();
  PropLeaf* leaf = Make<PropLeaf>();
  const uint32_t dataId = 0x601, leafId = 0x602;  // persistent: run-time ids are written as 0
  ASSERT_TRUE(objects.RegisterObject(data, dataId));
  ASSERT_TRUE(objects.RegisterObject(leaf, leafId));
  const PropertyRecord plain = MakeProperty(0x1, "P", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), 0);
  const PropertyRecord owned = MakeProperty(0x201, "P", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), 0);
  const PropertyRecord refRecord = MakeProperty(0x1, "R", PropData::kClassId, TypeCode::Kind(ValueKind::Reference), 0);
  struct Case {
    const char* what;
    const PropertyRecord* record;
    ManagedObject* target;
    Bytes payload;  // what follows the header flag
  };
  auto id = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  auto cat = [](Bytes a, const Bytes& b) { return a.insert(a.end(), b.begin(), b.end()), a; };
  const Case cases[] = {
      {"null", &plain, nullptr, {3}},
      {"data class by id", &plain, data, cat({1}, id(dataId))},
      {"plain object by reference", &plain, leaf, cat({2}, id(leafId))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManagedObject* field = c.target;
    Bytes bytes = WriteProperty([&](Serializer& s) { EXPECT_TRUE(s.SerializeObjectPtrValue(&field, c.record)); });
    ASSERT_GE(bytes.size(), 17u);
    EXPECT_EQ(Bytes(bytes.begin() + 17, bytes.end()), c.payload);
  }
  // Owned: in place even for a data class, the object's information follows the status.
  ManagedObject* field = data;
  Bytes inPlace = WriteProperty([&](Serializer& s) { EXPECT_TRUE(s.SerializeObjectPtrValue(&field, &owned)); });
  ASSERT_GT(inPlace.size(), 18u);
  EXPECT_EQ(inPlace[17], 0);
  // A null reference: status 3 and a zero id.
  SharedPtr none;
  Bytes nullRef = WriteProperty([&](Serializer& s) { EXPECT_TRUE(s.SerializeReferenceValue(0, &none, &refRecord)); });
  EXPECT_EQ(Bytes(nullRef.begin() + 17, nullRef.end()), (Bytes{3, 0, 0, 0, 0}));
  // Walk mode: class id then id, no status and no framing.
  field = leaf;
  Bytes walk = WriteProperty([&](Serializer& s) { EXPECT_TRUE(s.SerializeObjectPtrValue(&field, &plain)); },
                             Serializer::Walk);
  EXPECT_EQ(walk, cat(id(PropLeaf::kClassId), id(leafId)));
  DestroyManagedObject(data);
  DestroyManagedObject(leaf);
}

TEST_F(SerializerPropertyTest, ReadingByIdQueuesOneLinkUnlessTheRequestTakesIt) {
  const PropertyRecord record = MakeProperty(0x1, "P", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), 0);
  const Bytes bytes = PropertyBlock(record, [](BinaryStream& st) { U8(st, 0x0B), U8(st, 2), U32(st, 7); });
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  ManagedObject* field = nullptr;
  ReadProperty(bytes, [&](Serializer& s) {
    EXPECT_TRUE(s.SerializeObjectPtrValue(&field, &record));
    EXPECT_EQ(s.lastObjectId, 7u);
    EXPECT_EQ(s.state.pointerStatus, Serializer::ByReference);
  });
  EXPECT_EQ(field, nullptr);
  ASSERT_EQ(LoadingService::GetQueuedRequests().Count(), 1u);
  EXPECT_EQ(LoadingService::GetQueuedRequests()[0].kind, 1u);
  EXPECT_EQ(LoadingService::GetQueuedRequests()[0].objectId, 7u);
  EXPECT_EQ(LoadingService::GetQueuedRequests()[0].target, &field);

  ClearRequests();
  AcceptingRequest accepting;
  ReadProperty(bytes, [&](Serializer& s) {
    s.SetRequest(&accepting);
    EXPECT_TRUE(s.SerializeObjectPtrValue(&field, &record));
  });
  EXPECT_EQ(LoadingService::GetQueuedRequests().Count(), 0u);
}

// The options the entry points attach: references are queued only when they are followed, and a
// property is read unless the options skip it; the serializer's count releases them.
TEST_F(SerializerPropertyTest, SerializeOptionsDecideWhatIsQueuedAndRead) {
  const PropertyRecord record = MakeProperty(0x1, "P", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), 0);
  const Bytes bytes = PropertyBlock(record, [](BinaryStream& st) { U8(st, 0x0B), U8(st, 2), U32(st, 7); });
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  struct Case {
    bool follow, skip;
    uint32_t queued;
  };
  for (const Case& c : {Case{true, false, 1}, Case{false, false, 0}, Case{true, true, 0}}) {
    SCOPED_TRACE(testing::Message() << c.follow << c.skip);
    ClearRequests();
    SerializeOptions* options = SerializeOptions::Create(c.follow, true, c.skip);
    ASSERT_NE(options, nullptr);
    ManagedObject* field = nullptr;
    ReadProperty(bytes, [&](Serializer& s) {
      s.SetRequest(options);
      EXPECT_EQ(options->GetRefCount(), 1u);
      EXPECT_EQ(s.SerializeObjectPtrValue(&field, &record), !c.skip);
      EXPECT_FALSE(s.StreamFailed());
    });
    EXPECT_EQ(LoadingService::GetQueuedRequests().Count(), c.queued);
    EXPECT_EQ(field, nullptr);
  }
  SerializeOptions loadOptions(true);
  EXPECT_TRUE(loadOptions.FollowsReferences() && loadOptions.LoadsOwnedReferences() && !loadOptions.SkipsProperties());
}

// An owned pointer stored in place whose object is of no registered class, or of a class that is
// not the field's: the field keeps what it holds, the skipped mark is set and the property after
// it reads its own value. An object of a derived class is read as usual.
TEST_F(SerializerPropertyTest, OwnedObjectOfAnUnknownOrForeignClassIsSkipped) {
  const PropertyRecord owned = MakeProperty(0x201, "Owned", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), 0);
  const PropertyRecord next = MakeProperty(0x1, "Next", 0, TypeCode::Kind(ValueKind::U32), 0);
  const uint32_t kUnknown = StringId("PropNoSuchClass");
  auto write = [&](uint32_t storedClass, int32_t mode) {
    return StreamTest::WriteBlocks([&](BinaryStream& st) {
      const bool standard = mode == Serializer::Standard;
      auto property = [&](const PropertyRecord& r, auto&& payload) {
        if (!standard) return payload();
        st.OpenBlock("Property");
        uint32_t id = r.id;
        st.zovStringID32(id);
        uint64_t type = static_cast<uint64_t>(r.typeId) | (static_cast<uint64_t>(r.typeCode) << 32);
        st.zovStringID64(type);
        U8(st, 0x0B);
        payload();
        st.CloseBlock("Property");
      };
      property(owned, [&] {
        U8(st, 0);  // in place
        if (standard) U8(st, 0), U32(st, 0);  // no class versions, empty name
        U32(st, 0);                            // object id
        if (standard) U8(st, 0);               // no instancing
        U32(st, storedClass);
        const bool readable = storedClass == PropData::kClassId;
        if (!standard && readable) U32(st, 17);  // compact: the leaf's one field
        if (standard) {
          st.OpenBlock("Object");
          st.OpenBlock("Properties");
          if (!readable) {
            st.OpenBlock("Property");  // data that only a reader of the class could make sense of
            U32(st, StringId("LeafValue"));
            st.CloseBlock("Property");
          }
          st.CloseBlock("Properties");
          st.OpenBlock("Dynamic Properties");
          st.CloseBlock("Dynamic Properties");
          st.CloseBlock("Object");
        }
      });
      property(next, [&] { U32(st, 0x5EED); });
    });
  };
  struct Case {
    const char* what;
    uint32_t storedClass;
    bool fieldHoldsObject;
    bool skipped;
  };
  const Case cases[] = {
      {"unknown class, empty field", kUnknown, false, true},
      {"unknown class, occupied field", kUnknown, true, true},
      {"class foreign to the field, empty field", PropAll::kClassId, false, true},
      {"class foreign to the field, occupied field", PropAll::kClassId, true, true},
      {"derived class", PropData::kClassId, false, false},
  };
  for (const int32_t mode : {Serializer::Standard, Serializer::Compact}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (mode == Serializer::Standard ? ", standard" : ", compact"));
      const Bytes bytes = write(c.storedClass, mode);
      PropLeaf* held = c.fieldHoldsObject ? Make<PropLeaf>() : nullptr;
      if (held) held->value = 41;
      ManagedObject* field = held;
      uint32_t value = 0;
      ReadProperty(bytes, [&](Serializer& s) {
        s.mode = mode;
        EXPECT_TRUE(s.SerializeValueByKind(&field, &owned, false));
        EXPECT_EQ((s.state.flags & Serializer::kSkippedObject) != 0, c.skipped);
        EXPECT_TRUE(s.SerializeValueByKind(&value, &next, false));
        EXPECT_FALSE(s.StreamFailed());
      });
      EXPECT_EQ(value, 0x5EEDu);
      if (c.skipped) {
        EXPECT_EQ(field, held);
        if (held) {
          EXPECT_EQ(held->value, 41u);
        }
      } else {
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetClassID(), c.storedClass);
      }
      DestroyManagedObject(field);
    }
  }
}

// Older streams: "PtrIsValid" and "Separate" (version 4) for object pointers; the bytes left in
// the block (version 5) for structure pointers.
TEST_F(SerializerPropertyTest, OlderPointerEncodingsGiveTheirStatus) {
  const PropertyRecord owned = MakeProperty(0x201, "P", PropLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), 0);
  const PropertyRecord base = MakeProperty(0x1, "B", PropPoint::kClassId, TypeCode::Kind(ValueKind::BaseObjectPtr), 0);
  Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
  struct Case {
    const PropertyRecord* record;
    int32_t version;
    Bytes tail;  // after "Final", "Owned" and "PtrIsValid"
    int32_t status;
  };
  const Case cases[] = {
      {&owned, 4, {1, 9, 0, 0, 0}, Serializer::Separate},
      {&owned, 4, {0}, Serializer::InPlace},
      {&base, 5, Bytes(16, 0), Serializer::InPlace},
      {&base, 5, Bytes{9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Serializer::ByReference},
  };
  for (const Case& c : cases) {
    const Bytes bytes = PropertyBlock(*c.record, [&](BinaryStream& st) {
      Bool(st, true), Bool(st, false), Bool(st, true);
      for (uint8_t b : c.tail) U8(st, b);
    });
    void* field = nullptr;
    ReadProperty(
        bytes,
        [&](Serializer& s) {
          s.embeddedObjects = 0;  // the status alone is under test
          if (c.record == &owned)
            EXPECT_TRUE(s.SerializeObjectPtrValue(reinterpret_cast<ManagedObject**>(&field), c.record));
          else
            EXPECT_TRUE(s.SerializeBaseObjectPtrValue(PropPoint::kClassId, nullptr, &field, c.record));
          EXPECT_EQ(s.state.pointerStatus, c.status) << c.version;
        },
        c.version);
  }
}

TEST_F(SerializerPropertyTest, EnumsReadByEntryNameAndUnknownValuesFallBack) {
  const EnumEntry before[] = {MakeEnumEntry("Lift_Chair", 0), MakeEnumEntry("Lift_Gondola", 1)};
  const EnumEntry after[] = {MakeEnumEntry("Lift_Gondola", 10), MakeEnumEntry("Lift_Chair", 11)};
  const EnumDescriptor oldEnum[] = {MakeEnum("Lift", before)};
  const EnumDescriptor newEnum[] = {MakeEnum("Lift", after)};
  ClassDescriptor owner{};
  owner.name = "LiftOwner";
  owner.enums = oldEnum;
  owner.enumCount = 1;
  const PropertyRecord record = MakeProperty(0x1, "Lift", StringId("Lift"), TypeCode::Kind(ValueKind::Enum), 0);

  for (uint32_t written : {1u, 9u}) {
    uint32_t field = written;
    Bytes bytes = WriteProperty([&](Serializer& s) {
      s.state.classInfo = &owner;
      EXPECT_TRUE(s.SerializeEnumValue(StringId("Lift"), &field, &record));
      if (written == 9) {
        EXPECT_STRNE(s.GetLastErrorReport(), "");
      }
    });
    EXPECT_EQ(field, written);  // writing never changes the field
    owner.enums = newEnum;
    uint32_t read = 0;
    ReadProperty(bytes, [&](Serializer& s) {
      s.state.classInfo = &owner;
      EXPECT_TRUE(s.SerializeEnumValue(StringId("Lift"), &read, &record));
    });
    owner.enums = oldEnum;
    EXPECT_EQ(read, 10u);  // "Gondola" by its name; an unknown value takes the first entry's
  }
}

TEST_F(SerializerPropertyTest, StaticArrayReadsItsCountAndSkipsTheRest) {
  const PropertyRecord four = MakeProperty(0x1, "Arr", 0, TypeCode::StaticArray(ValueKind::U32, 4), 0);
  const PropertyRecord next = MakeProperty(0x1, "Next", 0, TypeCode::Kind(ValueKind::U32), 0);
  Bytes bytes = PropertyBlock(four, [](BinaryStream& st) {
    U8(st, 0x0B), U32(st, 6);
    for (uint32_t i = 1; i <= 6; ++i) U32(st, i);
  });
  Bytes tail = WriteProperty([&](Serializer& s) {
    uint32_t after = 42;
    EXPECT_TRUE(s.SerializeScalarValue(&next, &after));
  });
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  uint32_t read4[4] = {};
  uint32_t readNext = 0;
  ReadProperty(bytes, [&](Serializer& s) {
    EXPECT_TRUE(s.SerializeValueByKind(read4, &four, false));
    EXPECT_TRUE(s.SerializeScalarValue(&next, &readNext));
  });
  EXPECT_EQ(read4[3], 4u);
  EXPECT_EQ(readNext, 42u);
}

// A static array written by a class: BeginArray, the elements, EndArray.
TEST_F(SerializerPropertyTest, ClassWrittenStaticArrayUsesBeginAndEndArray) {
  const PropertyRecord record = MakeProperty(0x1, "Arr", 0, TypeCode::StaticArray(ValueKind::Float, 3), 0);
  const PropertyRecord element = MakeProperty(0x1, "Arr", 0, TypeCode::Kind(ValueKind::Float), 0);
  float values[3] = {1.5f, 2.5f, 3.5f};
  auto run = [&](Serializer& s, float* v) {
    uint32_t count = 3;
    ASSERT_TRUE(s.BeginArray(&record, count));
    EXPECT_EQ(count, 3u);
    for (uint32_t i = 0; i < count; ++i) s.SerializeFloatValue(&element, &v[i]);
    s.EndArray();
  };
  Bytes bytes = WriteProperty([&](Serializer& s) { run(s, values); });
  EXPECT_EQ(bytes.size(), 17u + 4 + 12);
  float read[3] = {};
  ReadProperty(bytes, [&](Serializer& s) { run(s, read); });
  EXPECT_EQ(read[2], 3.5f);
}

// Counts read from a stream are held against what remains and against the array's limit; the
// array stays as it was and the next property still reads.
TEST_F(SerializerPropertyTest, ArrayCountsBeyondTheDataOrTheLimitAreRefused) {
  const PropertyRecord small = MakeProperty(0x1, "Small", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32), 0);
  const PropertyRecord big = MakeProperty(0x1, "Big", 0, TypeCode::Array(ValueKind::BigArray, ValueKind::U32), 0);
  const PropertyRecord fixed = MakeProperty(0x1, "Fixed", 0, TypeCode::StaticArray(ValueKind::String, 4), 0);
  const PropertyRecord next = MakeProperty(0x1, "Next", 0, TypeCode::Kind(ValueKind::U32), 0);
  struct Case {
    const char* what;
    const PropertyRecord* record;
    uint32_t count;
    uint32_t dataBytes;
  };
  const Case cases[] = {
      {"small past the data", &small, 1000, 8},
      {"small past 16,383 with the data there", &small, 20000, 80000},
      {"big past the data", &big, 0x10000000u, 16},
      {"static past the data", &fixed, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = PropertyBlock(*c.record, [&](BinaryStream& st) {
      U8(st, 0x0B);
      if (c.record != &fixed) U8(st, 1);  // content code: full content
      U32(st, c.count);
      for (uint32_t i = 0; i < c.dataBytes; ++i) U8(st, 0xAB);
    });
    Bytes tail = WriteProperty([&](Serializer& s) {
      uint32_t v = 42;
      s.SerializeScalarValue(&next, &v);
    });
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    EngineArray<uint32_t> smallField;
    BigEngineArray<uint32_t> bigField;
    SimpleString strings[4];
    void* field = c.record == &small ? static_cast<void*>(&smallField)
                  : c.record == &big ? static_cast<void*>(&bigField)
                                     : static_cast<void*>(strings);
    uint32_t readNext = 0;
    ReadProperty(bytes, [&](Serializer& s) {
      s.SerializeValueByKind(field, c.record, false);
      EXPECT_TRUE(s.SerializeScalarValue(&next, &readNext));
    });
    EXPECT_EQ(smallField.Count(), 0u);
    EXPECT_EQ(bigField.Count(), 0u);
    EXPECT_EQ(strings[0].text, nullptr);
    EXPECT_EQ(readNext, 42u);
  }
}

// Kinds 31 to 63 and arrays of arrays have no routine: nothing is written and nothing indexes a
// table of 31 kinds.
TEST_F(SerializerPropertyTest, UnknownKindsAreRefusedByTheDispatcher) {
  uint64_t storage[4] = {};
  for (uint32_t code : {40u << TypeCode::kKindShift, 63u << TypeCode::kKindShift,
                        TypeCode::Kind(ValueKind::SmallArray) | (45u << TypeCode::kWidthShift),
                        TypeCode::Kind(ValueKind::BigArray) | (K(ValueKind::SmallArray) << TypeCode::kWidthShift)}) {
    const PropertyRecord record = MakeProperty(0x1, "Odd", 0, code, 0);
    Bytes bytes = WriteProperty([&](Serializer& s) { EXPECT_FALSE(s.SerializeValueByKind(storage, &record, false)); });
    EXPECT_TRUE(bytes.empty()) << std::hex << code;
  }
}

TEST_F(SerializerPropertyTest, ContentChangesDeleteByKeyThenInsertAtIndex) {
  // Code 2 confirms each key candidate through the property layer's element-path hook, which
  // start-up installs; this test may run alone.
  PropertyPathNode::InstallSerializerHooks();
  const PropertyRecord record = MakeProperty(0x1, "Small", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32), 0);
  const Bytes bytes = PropertyBlock(record, [](BinaryStream& st) {
    U8(st, 0x0B);
    U8(st, 4), U32(st, 1), U32(st, 20);           // delete the element 20
    U8(st, 3), U32(st, 1), U32(st, 0), U32(st, 5);  // insert 5 at index 0
    U8(st, 2), U32(st, 1), U32(st, 30), U32(st, 31);  // element 30 becomes 31
    U8(st, 2), U32(st, 1), U32(st, 99), U32(st, 1);   // nobody has 99: read and dropped
  });
  EngineArray<uint32_t> field;
  field.PushBack(10), field.PushBack(20), field.PushBack(30);
  ReadProperty(bytes, [&](Serializer& s) {
    EXPECT_FALSE(s.SerializeValueByKind(&field, &record, false));  // no full content followed
    EXPECT_EQ(s.lastMemberKey, 30u);
  });
  ASSERT_EQ(field.Count(), 3u);
  EXPECT_EQ(field[0], 5u);
  EXPECT_EQ(field[1], 10u);
  EXPECT_EQ(field[2], 31u);
}

TEST_F(SerializerPropertyTest, RemoveNullEntriesKeepsTheOrder) {
  int a = 0, b = 0, c = 0;
  EngineArray<void*> array;
  for (void* p : {static_cast<void*>(&a), static_cast<void*>(nullptr), static_cast<void*>(&b),
                  static_cast<void*>(nullptr), static_cast<void*>(&c)})
    array.PushBack(p);
  Serializer::RemoveNullEntries(array);
  ASSERT_EQ(array.Count(), 3u);
  EXPECT_EQ(array[0], &a);
  EXPECT_EQ(array[1], &b);
  EXPECT_EQ(array[2], &c);
}

// A taken id keeps its object: an object read in place under that id stays without it, and the
// handles of the id keep reaching the object that holds it.
TEST_F(SerializerPropertyTest, ObjectReadInPlaceUnderATakenIdLeavesTheIdAndItsHandlesAlone) {
  const PropertyRecord record = MakeProperty(0x1, "Embedded", PropLeaf::kClassId, TypeCode::Kind(ValueKind::Object), 0);
  PropLeaf* holder = Make<PropLeaf>();
  holder->value = 5;
  ASSERT_TRUE(objects.RegisterObject(holder, 0x7A0));
  const Bytes bytes = WriteProperty([&](Serializer& s) { EXPECT_TRUE(s.SerializeObjectValue(holder, &record)); });
  SharedPtr handle;
  handle.FromId(0x7A0);
  ASSERT_EQ(handle.Get(), static_cast<HandleObject*>(holder));

  PropLeaf* read = Make<PropLeaf>();
  {
    Tolm::ScopedLock lock(&LoadingService::GetLoadingLock());
    ReadProperty(bytes, [&](Serializer& s) { EXPECT_TRUE(s.SerializeObjectValue(read, &record)); });
  }
  EXPECT_EQ(read->value, 5u);
  EXPECT_EQ(objects.FindObject(0x7A0), holder);
  EXPECT_EQ(read->GetObjectID(), 0u);
  EXPECT_EQ(handle.Get(), static_cast<HandleObject*>(holder));
  handle.AssignRecord(HandleManager::GetNullRecord());
  DestroyManagedObject(read);
  DestroyManagedObject(holder);
}

}  // namespace PropTest

}  // namespace SerializerPropertyTestFile
