#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/serialization/LoadingService.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/serialization/values/GenericObject.h"
#include "engine/reflection/PropertyRules.h"
#include "engine/serialization/UnexpectedProperties.h"
#include "tests/engine/UnexpectedPropertiesTestSupport.h"
#include "engine/managed/ClassRegistration.h"

namespace UnexpectedTest {

namespace UnexpectedPropertiesTestFile {

void SetViaSetter(void* instance, const void* value) {
  uint32_t v = 0;
  std::memcpy(&v, value, 4);
  static_cast<UxTarget*>(instance)->setterCalls.push_back(v);
}

const EnumEntry kSlopeEntries[] = {MakeEnumEntry("UxSlope_Green", 0), MakeEnumEntry("UxSlope_Red", 7)};
const EnumDescriptor kSlopeEnum[] = {MakeEnum("UxSlope", kSlopeEntries)};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define FIELD(flags, name, typeId, code, member) MakeProperty(flags, name, typeId, code, offsetof(UxTarget, member))
PropertyRecord kTargetProperties[] = {
    FIELD(0x1, "Count", 0, TypeCode::Kind(ValueKind::S32), count),
    FIELD(0x1, "Speed", 0, TypeCode::Kind(ValueKind::Float), speed),
    FIELD(0x1, "Converted", 0, TypeCode::Kind(ValueKind::Float), converted),
    FIELD(0x1, "Truncated", 0, TypeCode::Kind(ValueKind::S32), truncated),
    FIELD(0x1, "Flag", 0, TypeCode::Kind(ValueKind::Bool), flag),
    FIELD(0x1, "Dir", 0, TypeCode::Kind(ValueKind::Vector4), dir),
    FIELD(0x1, "Slope", kSlopeEnumId, TypeCode::Kind(ValueKind::Enum), slope),
    MakeProperty(0x1, "Bits", 0, TypeCode::BitField(ValueKind::U8, 3, 0), offsetof(UxTarget, bits), 2),
    MakeProperty(0x11, "ViaSetter", 0, TypeCode::Kind(ValueKind::U32), 0, 0, nullptr, &SetViaSetter),
    FIELD(0x1, "Label", 0, TypeCode::Kind(ValueKind::String), label),
    FIELD(0x1, "Items", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32), items),
    FIELD(0x41, "Inner", UxInner::kClassId, TypeCode::Kind(ValueKind::Object), inner),
    FIELD(0x201, "Child", UxLeaf::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), child),
    FIELD(0x1, "Point", UxPoint::kClassId, TypeCode::Kind(ValueKind::BaseObject), point),
    FIELD(0x4001, "PointPtr", UxPoint::kClassId, TypeCode::Kind(ValueKind::BaseObjectPtr), pointPtr),
    FIELD(0x0, "Hidden", 0, TypeCode::Kind(ValueKind::S32), truncated),  // not serialized
};
#undef FIELD
PropertyRecord kInnerProperties[] = {
    MakeProperty(0x1, "Depth", 0, TypeCode::Kind(ValueKind::U32), offsetof(UxInner, depth)),
};
PropertyRecord kLeafProperties[] = {
    MakeProperty(0x1, "LeafValue", 0, TypeCode::Kind(ValueKind::U32), offsetof(UxLeaf, value)),
};
PropertyRecord kPointProperties[] = {
    MakeProperty(0x1, "X", 0, TypeCode::Kind(ValueKind::U32), offsetof(UxPoint, x)),
    MakeProperty(0x1, "Y", 0, TypeCode::Kind(ValueKind::Float), offsetof(UxPoint, y)),
};
#pragma GCC diagnostic pop

const EnumEntry kOldSlopeEntries[] = {MakeEnumEntry("UxOldSlope_Red", 7)};
const EnumDescriptor kOldSlopeEnum = MakeEnum("UxOldSlope", kOldSlopeEntries);

}  // namespace UnexpectedPropertiesTestFile
using namespace UnexpectedPropertiesTestFile;  // names above stay visible to the rest of this file

void UxPoint::SerializeValue(Serializer& s, void* instance) {
  for (uint16_t i = 0; i < s_descriptor.propertyCount; ++i) {
    const PropertyRecord& p = s_descriptor.properties[i];
    s.SerializeValueByKind(static_cast<char*>(instance) + LayoutWord::GetOffset(p.layout), &p, false);
  }
}

UxTarget::~UxTarget() {
  label.Free();
  items.Free();
  inner.Finalize();
  DestroyManagedObject(child);
  if (pointPtr) {
    if (ObjectManager* objects = ObjectManager::GetInstance()) objects->UnregisterObject(pointPtr);
    Tolm::Delete(pointPtr);
  }
}

GLS_REGISTER_STRUCT(UxPoint, .properties = PropertyTable(UnexpectedPropertiesTestFile::kPointProperties),
                    .structureSerialize = &UxPoint::SerializeValue)
GLS_REGISTER_CLASS(UxInner, ManagedObject, .properties = PropertyTable(UnexpectedPropertiesTestFile::kInnerProperties))
GLS_REGISTER_CLASS(UxLeaf, ManagedObject, .properties = PropertyTable(UnexpectedPropertiesTestFile::kLeafProperties))
GLS_REGISTER_CLASS(UxTarget, ManagedObject, .properties = PropertyTable(UnexpectedPropertiesTestFile::kTargetProperties), .enums = UnexpectedPropertiesTestFile::kSlopeEnum,
                   .enumCount = 1)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr uint32_t kDynamicMemberOffset = static_cast<uint32_t>(offsetof(UxDynamic, dynamic));
#pragma GCC diagnostic pop
GLS_REGISTER_CLASS(UxDynamic, ManagedObject, .flags = ClassFlag::DynamicProperties,
                   .memberOffset = kDynamicMemberOffset)

void Fixture::SetUp() {
  ASSERT_EQ(ClassManager::GetInstance(), &classes);
  ASSERT_EQ(ObjectManager::GetInstance(), &objects);
  for (ClassDescriptor* d :
       {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), GenericObject::GetStaticDescriptor(),
        UxInner::GetStaticDescriptor(), UxLeaf::GetStaticDescriptor(), UxPoint::GetStaticDescriptor(),
        UxTarget::GetStaticDescriptor(),
        UxDynamic::GetStaticDescriptor()})
    classes.RegisterClass(d);
  classes.RegisterEnum(&UnexpectedPropertiesTestFile::kOldSlopeEnum, true);
  classes.RegisterEnumAlias(kSlopeEnumId, kOldSlopeEnumId);
  classes.RegisterClassAlias(UxTarget::kClassId, kOldTargetClassId);
  classes.Validate();
  LoadingService::TruncateQueuedRequests(0);
}

namespace UnexpectedPropertiesTestFile {

uint32_t Id(const char* name) { return StringId(name); }

class UnexpectedPropertiesTest : public Fixture {};

// Streams of every layout generation, each with the declared properties out of order, one the
// class does not declare and one whose header says it may be skipped.
TEST_F(UnexpectedPropertiesTest, UnexpectedPropertiesReadByIdAtEveryStreamVersion) {
  for (uint16_t version : {1, 4, 5, 10, 13, 15}) {
    SCOPED_TRACE(version);
    const Bytes bytes = Stream(version, UxTarget::kClassId, 0,
                               {{Id("Label"), Type(ValueKind::String), Text("pipe")},
                                {Id("Ghost"), Type(ValueKind::U32), U32(77)},
                                {Id("Speed"), Type(ValueKind::Float), F32(2.5f)},
                                {Id("Truncated"), Type(ValueKind::S32), S32(9), 0x0F},
                                {Id("Count"), Type(ValueKind::S32), S32(-12)}});
    ManagedObject* slot = nullptr;
    ASSERT_TRUE(Read(bytes, &slot));
    auto* target = dynamic_cast<UxTarget*>(slot);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->count, -12);
    EXPECT_EQ(target->speed, 2.5f);
    ASSERT_NE(target->label.text, nullptr);
    EXPECT_STREQ(target->label.text, "pipe");
    // The header bit 0x04 exists only from version 11 on; older streams read it.
    EXPECT_EQ(target->truncated, version >= 11 ? 0 : 9);
    DestroyManagedObject(slot);
  }
}

// Kinds that changed since the stream was written: the conversion table decides.
TEST_F(UnexpectedPropertiesTest, ChangedKindsConvertOrAreDropped) {
  struct Case {
    const char* name;
    Prop prop;
    std::function<void(const UxTarget&)> check;
  };
  const Case cases[] = {
      {"s32 into float", {Id("Converted"), Type(ValueKind::S32), S32(-7)},
       [](const UxTarget& t) { EXPECT_EQ(t.converted, -7.0f); }},
      {"float into s32 truncates", {Id("Truncated"), Type(ValueKind::Float), F32(3.9f)},
       [](const UxTarget& t) { EXPECT_EQ(t.truncated, 3); }},
      {"float into s32 saturates", {Id("Truncated"), Type(ValueKind::Float), F32(1e20f)},
       [](const UxTarget& t) { EXPECT_EQ(t.truncated, INT_MAX); }},
      {"u8 into bool", {Id("Flag"), Type(ValueKind::U8), U8(5)}, [](const UxTarget& t) { EXPECT_TRUE(t.flag); }},
      {"vector3 into vector4", {Id("Dir"), Type(ValueKind::Vector3), Floats({1, 2, 3})},
       [](const UxTarget& t) {
         EXPECT_EQ(t.dir[0], 1.0f);
         EXPECT_EQ(t.dir[2], 3.0f);
         EXPECT_EQ(t.dir[3], 0.0f);
       }},
      {"enum under its alias", {Id("Slope"), Type(ValueKind::Enum, kOldSlopeEnumId), [](BinaryStream& st) {
          uint32_t value = 7, name = StringId("UxOldSlope_Red");
          st.zovU32(value);
          st.zovStringID32(name);
        }},
       [](const UxTarget& t) { EXPECT_EQ(t.slope, 7u); }},
      {"enum of another id is lost", {Id("Slope"), Type(ValueKind::Enum, StringId("UxOther")), U32(7)},
       [](const UxTarget& t) { EXPECT_EQ(t.slope, 0u); }},
      {"string into float is lost", {Id("Speed"), Type(ValueKind::String), Text("fast")},
       [](const UxTarget& t) { EXPECT_EQ(t.speed, 0.0f); }},
      {"a property of the embedded object", {Id("Depth"), Type(ValueKind::U32), U32(41)},
       [](const UxTarget& t) { EXPECT_EQ(t.inner.depth, 41u); }},
      {"a record without flag 1 is skipped", {Id("Hidden"), Type(ValueKind::S32), S32(5)},
       [](const UxTarget& t) { EXPECT_EQ(t.truncated, 0); }},
      {"bit field keeps its neighbours", {Id("Bits"), TypeCode64(TypeCode::BitField(ValueKind::U8, 3, 0)), U8(5)},
       [](const UxTarget& t) { EXPECT_EQ(t.bits, 0x81u | (5u << 2)); }},
      {"accessor-only property goes through its setter", {Id("ViaSetter"), Type(ValueKind::U32), U32(1234)},
       [](const UxTarget& t) { EXPECT_EQ(t.setterCalls, std::vector<uint32_t>{1234}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last property shows the stream stayed in step.
    const Bytes bytes = Stream(15, UxTarget::kClassId, 0, {c.prop, {Id("Count"), Type(ValueKind::S32), S32(3)}});
    auto* target = Tolm::New<UxTarget>(nullptr);
    target->bits = 0x81 | 0x1C;
    ManagedObject* slot = target;
    ASSERT_TRUE(Read(bytes, &slot));
    ASSERT_EQ(slot, target);
    EXPECT_EQ(target->count, 3);
    c.check(*target);
    DestroyManagedObject(target);
  }
}

// Members of a structure met out of order, or stored with another kind, land in the structure
// (held in place or through an owned pointer); the enclosing object stays whole.
TEST_F(UnexpectedPropertiesTest, StructureMembersOutOfPlaceLandInTheStructure) {
  struct Case {
    const char* name;
    std::vector<Prop> members;
    uint32_t x;
    float y;
  };
  const Case cases[] = {
      {"reordered", {{Id("Y"), Type(ValueKind::Float), F32(2.5f)}, {Id("X"), Type(ValueKind::U32), U32(7)}}, 7, 2.5f},
      {"re-typed", {{Id("X"), Type(ValueKind::U32), U32(7)}, {Id("Y"), Type(ValueKind::S32), S32(-3)}}, 7, -3.0f},
      {"re-typed and reordered",
       {{Id("Y"), Type(ValueKind::S32), S32(9)}, {Id("X"), Type(ValueKind::Float), F32(4.0f)}}, 4, 9.0f},
  };
  for (const Case& c : cases) {
    for (const bool throughPointer : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (throughPointer ? " through a pointer" : " in place"));
      const std::vector<Prop> members = c.members;
      Prop structure = throughPointer
                           ? Prop{Id("PointPtr"), Type(ValueKind::BaseObjectPtr, UxPoint::kClassId),
                                  InPlace(15, UxPoint::kClassId, members)}
                           : Prop{Id("Point"), Type(ValueKind::BaseObject, UxPoint::kClassId), [members](BinaryStream& st) {
                                    WriteObject(st, 15, UxPoint::kClassId, 0, members, {}, false);
                                  }};
      const Bytes bytes = Stream(15, UxTarget::kClassId, 0,
                                 {{Id("Speed"), Type(ValueKind::Float), F32(1.5f)}, structure,
                                  {Id("Count"), Type(ValueKind::S32), S32(3)}});
      ManagedObject* slot = nullptr;
      ASSERT_TRUE(Read(bytes, &slot));
      auto* target = dynamic_cast<UxTarget*>(slot);
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(target->GetClassID(), UxTarget::kClassId);
      EXPECT_EQ(target->speed, 1.5f);
      EXPECT_EQ(target->count, 3);
      const UxPoint* point = throughPointer ? target->pointPtr : &target->point;
      ASSERT_NE(point, nullptr);
      EXPECT_EQ(point->x, c.x);
      EXPECT_EQ(point->y, c.y);
      if (throughPointer) {
        EXPECT_EQ(target->point.x, 0u);
        EXPECT_EQ(target->point.y, 0.0f);
      }
      DestroyManagedObject(slot);
    }
  }
}

TEST_F(UnexpectedPropertiesTest, ClassAliasReadsIntoTheRegisteredClass) {
  const Bytes bytes = Stream(15, kOldTargetClassId, 0, {{Id("Count"), Type(ValueKind::S32), S32(8)}});
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(Read(bytes, &slot));
  auto* target = dynamic_cast<UxTarget*>(slot);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->count, 8);
  DestroyManagedObject(slot);
}

// Codes 4 (delete by key) then 3 (insert at an index), then the end of the block.
TEST_F(UnexpectedPropertiesTest, ContentChangesDeleteThenInsert) {
  for (uint16_t version : {4, 15}) {
    SCOPED_TRACE(version);
    const Bytes bytes = Stream(version, UxTarget::kClassId, 0,
                               {{Id("Items"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::U32)),
                                 [](BinaryStream& st) {
                                   uint8_t code = 4;
                                   uint32_t n = 1, key = 20;
                                   st.zovU8(code);
                                   st.zovU32(n);
                                   st.zovU32(key);
                                   code = 3;
                                   uint32_t index = 0, value = 99;
                                   st.zovU8(code);
                                   st.zovU32(n);
                                   st.zovU32(index);
                                   st.zovU32(value);
                                 }}});
    auto* target = Tolm::New<UxTarget>(nullptr);
    for (uint32_t v : {10u, 20u, 30u}) target->items.PushBack(v);
    ManagedObject* slot = target;
    ASSERT_TRUE(Read(bytes, &slot));
    ASSERT_EQ(target->items.Count(), 3u);
    EXPECT_EQ(target->items[0], 99u);
    EXPECT_EQ(target->items[1], 10u);
    EXPECT_EQ(target->items[2], 30u);
    DestroyManagedObject(target);
  }
}

// Rule code 4 skips a property of an instance in streams older than 14, for every class derived
// from the rule's class.
TEST_F(UnexpectedPropertiesTest, RuleCodeFourSkipsAnInstancesProperty) {
  PropertyRule rules[] = {{PropertyRules::kEveryObject, ManagedObject::kClassId, Id("Count"), 4}};
  PropertyRules::Install(nullptr, 0, rules, rules + 1);
  struct Case {
    uint16_t version;
    uint32_t fatherId;
    int32_t expected;
  };
  for (const Case& c : {Case{13, 5, 0}, Case{13, 0, 6}, Case{14, 5, 6}}) {
    SCOPED_TRACE(testing::Message() << c.version << " father " << c.fatherId);
    const Bytes bytes = StreamTest::WriteBlocks(
        [&](BinaryStream& st) { WriteProp(st, c.version, {Id("Count"), Type(ValueKind::S32), S32(6)}); });
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    UxTarget target;
    s.state.version = c.version;
    s.state.classId = UxTarget::kClassId;
    s.state.fatherId = c.fatherId;
    s.state.currentObject = &target;
    ASSERT_TRUE(reader.stream.OpenBlock("Property"));
    uint32_t id = 0;
    uint64_t type = 0;
    reader.stream.zovStringID32(id);
    reader.stream.zovStringID64(type);
    s.HandleUnexpectedProperty(id, type);
    EXPECT_EQ(target.count, c.expected);
    EXPECT_FALSE(s.StreamFailed());
    EXPECT_EQ(reader.stream.GetDepth(), 0u);
  }
  PropertyRules::Install(nullptr, 0, nullptr, nullptr);
}

// Properties left over at the end of an object are read like any other unexpected one; in
// streams older than version 9 their type words keep only the bits that encoding carried, so the
// dynamic property made for an unknown one has the kind without stray bits 15 and 31.
TEST_F(UnexpectedPropertiesTest, RemainingPropertiesOfOldStreamsReadTheirTypeMasked) {
  const uint32_t stray = 0x80008000u;
  const uint32_t code = TypeCode::Kind(ValueKind::S32);
  for (const uint16_t version : {uint16_t{8}, uint16_t{9}}) {
    SCOPED_TRACE(version);
    const Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& st) {
      st.OpenBlock("Properties");
      WriteProp(st, version, {Id("Ghost"), TypeCode64(code | stray), S32(6)});
      st.CloseBlock("Properties");
    });
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    UxDynamic target;
    target.dynamic.ownerOffset = kDynamicMemberOffset;
    s.state.version = version;
    s.state.classId = UxDynamic::kClassId;
    s.state.classInfo = UxDynamic::GetStaticDescriptor();
    s.state.currentObject = &target;
    s.state.dynamicPropertiesSlot = &target.dynamic;
    s.state.flags |= Serializer::kGenericRead;  // every property read becomes a dynamic one
    ASSERT_TRUE(reader.stream.OpenBlock("Properties"));
    s.SkipRemainingProperties();
    EXPECT_FALSE(s.StreamFailed());
    EXPECT_EQ(reader.stream.GetDepth(), 1u);
    const PropertyRecord* record = target.dynamic.Find(Id("Ghost"));
    if (version == 8) {
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->typeCode, code);
    } else if (record) {
      EXPECT_EQ(record->typeCode & stray, stray) << "version 9 keeps the word as written";
    }
  }
}

// A class this build does not have, read generically: one dynamic property per property.
TEST_F(UnexpectedPropertiesTest, GenericObjectHoldsEveryPropertyAsADynamicProperty) {
  const Bytes bytes = Stream(
      15, kUnknownClassId, 0x77,
      {{Id("A"), Type(ValueKind::U32), U32(11)},
       {Id("B"), Type(ValueKind::Float), F32(1.5f)},
       {Id("C"), Type(ValueKind::String), Text("snow")},
       {Id("D"), Type(ValueKind::Vector3), Floats({4, 5, 6})},
       {Id("E"), Type(ValueKind::ObjectPtr, UxLeaf::kClassId),
        InPlace(15, UxLeaf::kClassId, {{Id("LeafValue"), Type(ValueKind::U32), U32(5)}})}});
  StreamTest::Reader reader(source, bytes);
  Serializer s(&reader.stream);
  ASSERT_TRUE(s.SerializeHeader(nullptr));
  GenericObject* object = nullptr;
  ASSERT_TRUE(s.ReadIntoGenericObject(&object, true, true));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->m_objectId, 0x77u);
  EXPECT_EQ(object->m_value, kUnknownClassId);
  EXPECT_EQ(ObjectAlloc::ArrayCount(object->GetCountedArray()), 1u);  // the class version list
  const DynamicProperties member = LoadDynamicProperties(*object);
  ASSERT_EQ(member.Count(), 5u);
  const char* names[] = {"A", "B", "C", "D", "E"};
  for (uint32_t i = 0; i < 5; ++i) {
    const PropertyRecord& r = member.propertySet->records[i];
    EXPECT_EQ(r.id, Id(names[i]));
    EXPECT_EQ(r.flags, i == 4 ? 0x2000601u : 0x2000401u) << names[i];
  }
  uint32_t a = 0;
  float b = 0;
  EXPECT_TRUE(member.Get(Id("A"), &a));
  EXPECT_TRUE(member.Get(Id("B"), &b));
  EXPECT_EQ(a, 11u);
  EXPECT_EQ(b, 1.5f);
  EXPECT_STREQ(static_cast<SimpleString*>(member.GetValueAddress(Id("C")))->text, "snow");
  EXPECT_EQ(static_cast<float*>(member.GetValueAddress(Id("D")))[2], 6.0f);
  auto* leaf = *static_cast<UxLeaf**>(member.GetValueAddress(Id("E")));
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->value, 5u);
  EXPECT_FALSE(s.StreamFailed());
  objects.UnregisterObject(object);
  ObjectAlloc::Delete(object, nullptr);  // its dynamic properties go with it, the leaf too
}

// An object of a class this build does not have, with arrays of every kind (of plain values, of
// structures and objects of unknown classes, of pointers in place, by id and null) and an object
// held in place, read generically and written back: the very same stream.
TEST_F(UnexpectedPropertiesTest, GenericObjectWithArraysWritesBackTheSameStream) {
  const uint32_t kShape = StringId("UxNoSuchShape");
  auto shape = [=](uint32_t x) {
    return [=](BinaryStream& st) {
      WriteObject(st, 15, kShape, 0, {{Id("X"), Type(ValueKind::U32), U32(x)}, {Id("Name"), Type(ValueKind::String), Text("s")}},
                  {}, false);
    };
  };
  using Writer = std::function<void(BinaryStream&)>;
  // Growable arrays carry "ContentCode" 1; static ones only their size.
  auto elements = [](bool growable, std::vector<Writer> items) {
    return [=](BinaryStream& st) {
      if (growable) {
        uint8_t code = 1;
        st.zovU8(code);
      }
      uint32_t n = static_cast<uint32_t>(items.size());
      st.zovU32(n);
      for (const Writer& item : items) item(st);
    };
  };
  auto status = [](uint8_t value, Writer then = nullptr) {
    return [=](BinaryStream& st) {
      uint8_t v = value;
      st.zovU8(v);
      if (then) then(st);
    };
  };
  const std::vector<Prop> props = {
      {Id("A"), Type(ValueKind::U32), U32(11)},
      {Id("Fixed"), TypeCode64(TypeCode::StaticArray(ValueKind::U32, 3)), elements(false, {U32(1), U32(2), U32(3)})},
      {Id("Speeds"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::Float)),
       elements(true, {F32(0.5f), F32(-2)})},
      {Id("Names"), TypeCode64(TypeCode::Array(ValueKind::BigArray, ValueKind::String)),
       elements(true, {Text("a"), Text("bc")})},
      {Id("Shapes"), TypeCode64(TypeCode::Array(ValueKind::BigArray, ValueKind::BaseObject), kShape),
       elements(true, {shape(1), shape(2)})},
      {Id("Pinned"), TypeCode64(TypeCode::StaticArray(ValueKind::BaseObject, 2), kShape),
       elements(false, {shape(3), shape(4)})},
      {Id("Bodies"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::Object), kShape),
       elements(true, {shape(5)})},
      {Id("Links"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr), kShape),
       elements(true, {status(0, shape(6)), status(2, U32(0x55)), status(3)})},
      {Id("Anchors"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObjectPtr), kShape),
       elements(true, {status(2, U32(0x56)), status(0, shape(7))})},
      {Id("Held"), Type(ValueKind::Object, kShape), shape(8)},
      {Id("Empty"), TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObject), kShape), elements(true, {})},
  };
  const Bytes original = Stream(15, kUnknownClassId, 0x77, props);

  StreamTest::Reader reader(source, original);
  Serializer in(&reader.stream);
  ASSERT_TRUE(in.SerializeHeader(nullptr));
  GenericObject* object = nullptr;
  ASSERT_TRUE(in.ReadIntoGenericObject(&object, true, true));
  ASSERT_NE(object, nullptr);
  const DynamicProperties member = LoadDynamicProperties(*object);
  ASSERT_EQ(member.Count(), props.size());
  const auto& shapes = *static_cast<GenericValueArray*>(member.GetValueAddress(Id("Shapes")));
  ASSERT_EQ(shapes.Count(), 2u);
  uint32_t x = 0;
  EXPECT_TRUE(LoadDynamicProperties(*shapes[1]).Get(Id("X"), &x));
  EXPECT_EQ(x, 2u);
  const auto& links = *static_cast<GenericValueArray*>(member.GetValueAddress(Id("Links")));
  ASSERT_EQ(links.Count(), 3u);
  EXPECT_EQ(links[0]->GetPtrStatus(), 0u);
  EXPECT_EQ(links[0]->m_value, kShape);
  EXPECT_EQ(links[1]->GetPtrStatus(), 2u);
  EXPECT_EQ(links[1]->m_objectId, 0x55u);
  EXPECT_EQ(links[2]->GetPtrStatus(), 3u);
  EXPECT_TRUE(LoadingService::GetQueuedRequests().IsEmpty());  // ids held generically link nothing

  const Bytes written = StreamTest::WriteBlocks([&](BinaryStream& st) {
    Serializer out(&st);
    out.SerializeHeader(nullptr);
    EXPECT_TRUE(out.WriteGenericObject(object));
    out.WritePrerequisites();
  });
  EXPECT_EQ(written, original);
  GenericObject::Destroy(object);
}

// Values whose offsets would not fit the record's 11 bits are refused; the stream stays in step.
TEST_F(UnexpectedPropertiesTest, DynamicValuesPastTheOffsetLimitAreSkipped) {
  std::vector<Prop> props;
  for (uint32_t i = 0; i < 40; ++i)
    props.push_back({1000 + i, Type(ValueKind::Matrix44), Floats(std::vector<float>(16, static_cast<float>(i)))});
  props.push_back({Id("Last"), Type(ValueKind::U32), U32(5)});
  const Bytes bytes = Stream(15, kUnknownClassId, 0, props);
  StreamTest::Reader reader(source, bytes);
  Serializer s(&reader.stream);
  ASSERT_TRUE(s.SerializeHeader(nullptr));
  GenericObject* object = nullptr;
  ASSERT_TRUE(s.ReadIntoGenericObject(&object, true, true));
  DynamicProperties member = LoadDynamicProperties(*object);
  // 32 matrices fill offsets 0 to 1984; the 33rd would start at 2048.
  EXPECT_EQ(member.Count(), 32u);
  EXPECT_EQ(member.ValueSize(), 2048u);
  EXPECT_EQ(static_cast<float*>(member.GetValueAddress(1031))[15], 31.0f);
  // Small values still fit after the refused ones.
  uint32_t last = 0;
  EXPECT_FALSE(member.Get(Id("Last"), &last));
  EXPECT_FALSE(s.StreamFailed());
  ObjectAlloc::Delete(object, nullptr);
}

TEST_F(UnexpectedPropertiesTest, DynamicPropertiesRoundTripInTheStandardMode) {
  auto* written = Tolm::New<UxDynamic>(nullptr);
  written->dynamic.ownerOffset = kDynamicMemberOffset;
  ASSERT_NE(DynamicProperties::AddToSlot(written->dynamic, Id("Wind"), 0, Type(ValueKind::Float)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(written->dynamic, Id("Tag"), 0, Type(ValueKind::String)), nullptr);
  written->dynamic.Set(Id("Wind"), 4.5f);
  static_cast<SimpleString*>(written->dynamic.GetValueAddress(Id("Tag")))->Resize(3);
  std::memcpy(static_cast<SimpleString*>(written->dynamic.GetValueAddress(Id("Tag")))->text, "abc", 4);
  const Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& st) {
    Serializer s(&st);
    ManagedObject* slot = written;
    s.SerializeHeader(nullptr);
    s.SerializeObject(&slot, nullptr);
  });
  // Two "Property" blocks, each with an empty "Name": the block size, then a zero length.
  const Bytes wind = [] {
    Bytes b(4, 0);
    uint32_t id = StringId("Wind");
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&id), reinterpret_cast<uint8_t*>(&id) + 4);
    return b;
  }();
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), wind.begin(), wind.end()), bytes.end());

  objects.UnregisterObject(written);  // the stream now makes a new object
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(Read(bytes, &slot));
  auto* read = dynamic_cast<UxDynamic*>(slot);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->dynamic.Count(), 2u);
  float w = 0;
  EXPECT_TRUE(read->dynamic.Get(Id("Wind"), &w));
  EXPECT_EQ(w, 4.5f);
  EXPECT_STREQ(static_cast<SimpleString*>(read->dynamic.GetValueAddress(Id("Tag")))->text, "abc");
  EXPECT_EQ(read->dynamic.propertySet->records[0].flags, 0x2000401u);
  // Equal records share one set.
  EXPECT_EQ(read->dynamic.propertySet, written->dynamic.propertySet);
  EXPECT_EQ(read->dynamic.ownerOffset & DynamicProperties::kOwnerOffsetMask, kDynamicMemberOffset);
  DestroyManagedObject(read);
  DestroyManagedObject(written);
}

TEST_F(UnexpectedPropertiesTest, CompactModeWritesTheCountFirst) {
  DynamicProperties member;
  DynamicProperties::AddToSlot(member, Id("X"), 0, Type(ValueKind::U32));
  DynamicProperties::AddToSlot(member, Id("Y"), 0, Type(ValueKind::U8));
  const Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& st) {
    Serializer s(&st);
    s.mode = Serializer::Compact;
    s.SerializeDynamicProperties(&member);
  });
  // u32 2, then per property "ID", "Type" and the value alone.
  ASSERT_EQ(bytes.size(), 4u + (4 + 8 + 4) + (4 + 8 + 1));
  uint32_t count = 0, firstId = 0;
  std::memcpy(&count, bytes.data(), 4);
  std::memcpy(&firstId, bytes.data() + 4, 4);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(firstId, Id("X"));
  member.Clear();
}

// A pointer read into a temporary dynamic property and converted: its link moves to the field.
TEST_F(UnexpectedPropertiesTest, ConvertedPointerTakesTheCapturedLink) {
  const Bytes bytes =
      Stream(15, UxTarget::kClassId, 0,
             {{Id("Child"), Type(ValueKind::BaseObjectPtr, UxLeaf::kClassId), [](BinaryStream& st) {
                 uint8_t status = 2;  // by reference
                 uint32_t id = 0x4242;
                 st.zovU8(status);
                 st.zovU32(id);
               }}});
  auto* target = Tolm::New<UxTarget>(nullptr);
  ManagedObject* slot = target;
  ASSERT_TRUE(Read(bytes, &slot));
  const auto& queued = LoadingService::GetQueuedRequests();
  ASSERT_EQ(queued.Count(), 1u);
  EXPECT_EQ(queued[0].target, &target->child);
  EXPECT_EQ(queued[0].objectId, 0x4242u);
  EXPECT_EQ(queued[0].kind, static_cast<uint32_t>(LinkKind_TypedPointer));
  auto* leaf = Tolm::New<UxLeaf>(nullptr);
  objects.RegisterObject(leaf, 0x4242);
  EXPECT_EQ(LoadingService::ExecuteQueuedLinks(), 1u);
  EXPECT_EQ(target->child, leaf);
  target->child = nullptr;
  DestroyManagedObject(leaf);
  DestroyManagedObject(target);
}

TEST(UnexpectedPropertiesTypeTest, IdentityAndConvertibility) {
  const uint64_t s32 = Type(ValueKind::S32), f = Type(ValueKind::Float), str = Type(ValueKind::String);
  const uint64_t small = TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::U32));
  const uint64_t big = TypeCode64(TypeCode::Array(ValueKind::BigArray, ValueKind::U32));
  const uint64_t fixed4 = TypeCode64(TypeCode::StaticArray(ValueKind::U32, 4));
  const uint64_t fixed5 = TypeCode64(TypeCode::StaticArray(ValueKind::U32, 5));
  const uint64_t smallFloat = TypeCode64(TypeCode::Array(ValueKind::SmallArray, ValueKind::Float));
  struct Case {
    uint64_t read, declared;
    bool identical, convertible;
  };
  const Case cases[] = {
      {s32, s32, true, true},
      {s32, f, false, true},
      {s32, str, false, false},
      {small, big, true, true},       // array kinds may differ
      {fixed4, fixed5, false, true},  // other static count: not identical, same element kind
      {small, smallFloat, false, true},
      {small, Type(ValueKind::U32), false, false},
      {Type(ValueKind::U32, 1), Type(ValueKind::U32, 2), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Serializer::TypesIdentical(c.read, c.declared), c.identical) << std::hex << c.read << " " << c.declared;
    EXPECT_EQ(Serializer::IsConvertible(c.read, c.declared), c.convertible) << std::hex << c.read << " " << c.declared;
  }
}

TEST(UnexpectedPropertiesTypeTest, AdjustPointerKindsTakesTheDeclaredClassAndPointerKind) {
  uint64_t read = Type(ValueKind::ObjectPtr, 0x1111);
  Serializer::AdjustPointerKinds(read, Type(ValueKind::BaseObjectPtr, 0x2222));
  EXPECT_EQ(read, Type(ValueKind::BaseObjectPtr, 0x2222));
  uint64_t handle = Type(ValueKind::Handle, 0x1111);
  Serializer::AdjustPointerKinds(handle, Type(ValueKind::ObjectPtr, 0x2222));
  EXPECT_EQ(handle, Type(ValueKind::Handle, 0x2222));
  uint64_t number = Type(ValueKind::S32);
  Serializer::AdjustPointerKinds(number, Type(ValueKind::Float, 5));
  EXPECT_EQ(number, Type(ValueKind::S32));
}

TEST(UnexpectedPropertiesTypeTest, NumberConversionsSaturateAndKeepSigns) {
  struct Case {
    ValueKind from;
    double in;
    ValueKind to;
    int64_t out;
  };
  const Case cases[] = {
      {ValueKind::Float, -3.7, ValueKind::S32, -3}, {ValueKind::Float, 300.0, ValueKind::U8, 255},
      {ValueKind::Float, -5.0, ValueKind::U16, 0},  {ValueKind::S8, -2, ValueKind::S64, -2},
      {ValueKind::S32, -1, ValueKind::U8, 255},     {ValueKind::Float, NAN, ValueKind::S32, 0},
  };
  for (const Case& c : cases) {
    alignas(8) unsigned char in[8] = {}, out[8] = {};
    if (c.from == ValueKind::Float) {
      const float v = static_cast<float>(c.in);
      std::memcpy(in, &v, 4);
    } else {
      const int64_t v = static_cast<int64_t>(c.in);
      std::memcpy(in, &v, 8);  // little-endian: the low bytes are the narrow value
    }
    ASSERT_TRUE(PropertyConversion::Convert(in, static_cast<uint32_t>(c.from), out, static_cast<uint32_t>(c.to)));
    int64_t got = 0;
    switch (c.to) {
      case ValueKind::S32: got = *reinterpret_cast<int32_t*>(out); break;
      case ValueKind::U8: got = out[0]; break;
      case ValueKind::U16: got = *reinterpret_cast<uint16_t*>(out); break;
      default: got = *reinterpret_cast<int64_t*>(out); break;
    }
    EXPECT_EQ(got, c.out) << static_cast<int>(c.from) << " " << c.in;
  }
  unsigned char a[16] = {}, b[16] = {};
  EXPECT_FALSE(PropertyConversion::Convert(a, static_cast<uint32_t>(ValueKind::String), b,
                                           static_cast<uint32_t>(ValueKind::Float)));
}

}  // namespace UnexpectedPropertiesTestFile

}  // namespace UnexpectedTest
