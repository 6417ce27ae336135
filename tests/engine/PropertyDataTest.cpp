#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/values/PropertyData.h"
#include "engine/serialization/values/PropertyDataRecorder.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "tests/engine/StreamTestSupport.h"
#include "engine/managed/ClassRegistration.h"

namespace CaptureTest {

using StreamTest::Bytes;

constexpr uint32_t K(ValueKind kind) { return static_cast<uint32_t>(kind); }

// Hands every property with storage to the dispatcher.
void SerializeFields(Serializer& s, void* self, const ClassDescriptor* d) {
  for (uint16_t i = 0; i < d->propertyCount; ++i) {
    const PropertyRecord& p = d->properties[i];
    if ((p.flags & 0x10u) != 0) continue;
    s.SerializeValueByKind(static_cast<char*>(self) + LayoutWord::GetOffset(p.layout), &p, false);
  }
}

struct CapLeaf {
  GLS_STRUCT(CapLeaf)
  uint32_t count = 0;
  float weight = 0;
  static void SerializeValue(Serializer& s, void* instance) { SerializeFields(s, instance, &s_descriptor); }
};

struct CapInner {
  GLS_STRUCT(CapInner)
  uint32_t tag = 0;
  CapLeaf leaf;
  static void SerializeValue(Serializer& s, void* instance) { SerializeFields(s, instance, &s_descriptor); }
};

// A plain structure kept under an object id (its references name its class: type 2).
struct CapPlain {
  GLS_STRUCT(CapPlain)
  uint32_t value = 0;
};

class CapItem : public ManagedObject {
  GLS_CLASS(CapItem)
  ~CapItem() override {
    name.Free();
    wide.Free();
    small.Free();
  }
  bool flag = false;
  float speed = 0;
  uint32_t count = 0;
  float m44[16] = {};
  SimpleString name;
  WideSimpleString wide;
  CapInner inner;
  uint32_t plain = 0;  // not marked for capture
  Handle target;
  EngineArray<uint32_t> small;
  uint32_t hidden = 0;  // reached only through the accessors of "Hidden"
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
    SerializeFields(s, this, &CapItem::s_descriptor);
    s.EndObject();
  }
  static void GetHidden(const void* self, void* value) { std::memcpy(value, &static_cast<const CapItem*>(self)->hidden, 4); }
  static void SetHidden(void* self, const void* value) {
    uint32_t v = 0;
    std::memcpy(&v, value, 4);
    static_cast<CapItem*>(self)->hidden = v + 1000;  // the setter's own rule, seen by the test
  }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define FIELD(flags, name, typeId, code, member) MakeProperty(flags, name, typeId, code, offsetof(CapItem, member))
PropertyRecord kItemProperties[] = {
    FIELD(0x21, "Flag", 0, TypeCode::Kind(ValueKind::Bool), flag),
    FIELD(0x21, "Speed", 0, TypeCode::Kind(ValueKind::Float), speed),
    FIELD(0x21, "Count", 0, TypeCode::Kind(ValueKind::U32), count),
    FIELD(0x21, "M44", 0, TypeCode::Kind(ValueKind::Matrix44), m44),
    FIELD(0x21, "Name", 0, TypeCode::Kind(ValueKind::String), name),
    FIELD(0x21, "Wide", 0, TypeCode::Kind(ValueKind::LString), wide),
    FIELD(0x21, "Inner", CapInner::kClassId, TypeCode::Kind(ValueKind::BaseObject), inner),
    FIELD(0x01, "Plain", 0, TypeCode::Kind(ValueKind::U32), plain),
    FIELD(0x21, "Target", CapItem::kClassId, TypeCode::Kind(ValueKind::Handle), target),
    FIELD(0x01, "Small", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32), small),
    MakeProperty(0x3D, "Hidden", 0, TypeCode::Kind(ValueKind::U32), 0, 0, &CapItem::GetHidden, &CapItem::SetHidden),
};
#undef FIELD
PropertyRecord kInnerProperties[] = {
    MakeProperty(0x1, "Tag", 0, TypeCode::Kind(ValueKind::U32), offsetof(CapInner, tag)),
    MakeProperty(0x1, "Leaf", CapLeaf::kClassId, TypeCode::Kind(ValueKind::BaseObject), offsetof(CapInner, leaf)),
};
PropertyRecord kLeafProperties[] = {
    MakeProperty(0x1, "LeafCount", 0, TypeCode::Kind(ValueKind::U32), offsetof(CapLeaf, count)),
    MakeProperty(0x1, "Weight", 0, TypeCode::Kind(ValueKind::Float), offsetof(CapLeaf, weight)),
};
PropertyRecord kPlainProperties[] = {
    MakeProperty(0x21, "PlainValue", 0, TypeCode::Kind(ValueKind::U32), offsetof(CapPlain, value)),
};
#pragma GCC diagnostic pop

GLS_REGISTER_STRUCT(CapLeaf, .properties = PropertyTable(kLeafProperties), .structureSerialize = &CapLeaf::SerializeValue)
GLS_REGISTER_STRUCT(CapInner, .properties = PropertyTable(kInnerProperties),
                    .structureSerialize = &CapInner::SerializeValue)
GLS_REGISTER_STRUCT(CapPlain, .properties = PropertyTable(kPlainProperties))
GLS_REGISTER_CLASS(CapItem, ManagedObject, .properties = PropertyTable(kItemProperties))

const PropertyRecord* Prop(const PropertyRecord* table, size_t n, const char* name) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].id == StringId(name)) return &table[i];
  return nullptr;
}
const PropertyRecord* Item(const char* name) { return Prop(kItemProperties, std::size(kItemProperties), name); }

// The capture as its owner keeps it: both byte buffers and the record count.
struct Capture {
  Bytes references, values;
  uint32_t count = 0;
};

Capture Keep(const PropertyDataRecorder& recorder) {
  Capture c;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_TRUE(PropertyDataRecorder::GetWrittenBytes(recorder.GetReferenceStream(), &data, &size));
  c.references.assign(data, data + size);
  EXPECT_TRUE(PropertyDataRecorder::GetWrittenBytes(recorder.GetValueStream(), &data, &size));
  c.values.assign(data, data + size);
  c.count = recorder.GetRecordCount();
  return c;
}

PropertyDataRecorder::ReplayResult Replay(const Capture& c) {
  return PropertyDataRecorder::ReplayBytes(c.references.data(), static_cast<uint32_t>(c.references.size()),
                                           c.values.data(), static_cast<uint32_t>(c.values.size()), c.count);
}

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class PropertyDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    ASSERT_EQ(ObjectManager::GetInstance(), &objects);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               CapLeaf::GetStaticDescriptor(), CapInner::GetStaticDescriptor(),
                               CapPlain::GetStaticDescriptor(), CapItem::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }
  void TearDown() override {
    for (CapItem* item : made) DestroyManagedObject(item);
  }

  CapItem* MakeItem(uint32_t id) {
    auto* item = static_cast<CapItem*>(CapItem::s_descriptor.create(0, nullptr));
    EXPECT_TRUE(objects.RegisterObject(item, id));
    made.push_back(item);
    return item;
  }
  static void Fill(CapItem* item, uint32_t seed) {
    item->flag = true;
    item->speed = 1.5f * static_cast<float>(seed);
    item->count = seed * 10;
    for (int i = 0; i < 16; ++i) item->m44[i] = static_cast<float>(seed + i);
    item->name.Resize(5);
    std::memcpy(item->name.text, "slope", 5);
    item->wide.Resize(2);
    item->wide.text[0] = u'a', item->wide.text[1] = u'b';
    item->inner.tag = seed + 1;
    item->inner.leaf.count = seed + 2;
    item->inner.leaf.weight = 0.25f * static_cast<float>(seed);
    item->plain = 77;
    item->target.FromId(seed + 500);
    item->small.PushBack(4);
    item->small.PushBack(5);
  }
  static void Clear(CapItem* item) {
    item->flag = false;
    item->speed = 0;
    item->count = 0;
    std::memset(item->m44, 0, sizeof(item->m44));
    item->name.Free();
    item->wide.Free();
    item->inner = CapInner();
    item->plain = 0;
    item->target.Reset();
  }

  // Serializes the objects in collect mode into a fresh capture.
  Capture CaptureObjects(std::vector<CapItem*> items) {
    PropertyDataRecorder recorder;
    EXPECT_TRUE(recorder.BeginCapture());
    StreamTest::WriteBlocks([&](BinaryStream& stream) {
      Serializer s(&stream);
      s.mode = Serializer::Collect;
      s.collector = &recorder;
      for (CapItem* item : items) {
        ManagedObject* slot = item;
        s.SerializeObject(&slot, nullptr);
      }
    });
    EXPECT_TRUE(recorder.GetPath().IsEmpty());
    return Keep(recorder);
  }

  ClassManager classes;
  ObjectManager objects;
  std::vector<CapItem*> made;
};

TEST_F(PropertyDataTest, CaptureAndReplayRestoreEveryMarkedProperty) {
  CapItem* item = MakeItem(41);
  Fill(item, 3);
  const Capture c = CaptureObjects({item});
  // Flag, Speed, Count, M44, Name, Wide, Tag, LeafCount, Weight, Target.
  EXPECT_EQ(c.count, 10u);
  Clear(item);
  const auto result = Replay(c);
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.applied, 10u);
  EXPECT_TRUE(item->flag);
  EXPECT_EQ(item->speed, 4.5f);
  EXPECT_EQ(item->count, 30u);
  EXPECT_EQ(item->m44[15], 18.0f);
  ASSERT_NE(item->name.text, nullptr);
  EXPECT_STREQ(item->name.text, "slope");
  ASSERT_NE(item->wide.text, nullptr);
  EXPECT_EQ(item->wide.text[1], u'b');
  EXPECT_EQ(item->inner.tag, 4u);
  EXPECT_EQ(item->inner.leaf.count, 5u);
  EXPECT_EQ(item->inner.leaf.weight, 0.75f);
  EXPECT_EQ(item->plain, 0u);  // not marked: not captured
  EXPECT_EQ(item->target.GetId(), 503u);
  EXPECT_EQ(item->small.Count(), 2u);
}

TEST_F(PropertyDataTest, EmbeddedStructuresGetPathReferencesOutermostFirst) {
  CapItem* item = MakeItem(42);
  Fill(item, 1);
  const Capture c = CaptureObjects({item});
  // Walk the reference stream to the record of LeafCount: type 3, object 42, the item's class,
  // depth 3 (Inner, Leaf, LeafCount).
  StreamTest::ItemSource source;
  StreamTest::Reader reader(source, c.references);
  uint32_t version = 0;
  reader.stream.zovU32(version);
  bool seen = false;
  for (uint32_t i = 0; i < c.count && !seen; ++i) {
    uint8_t type = 0;
    reader.stream.zovU8(type);
    PropertyData* ref = PropertyData::CreateForRead(type);
    ASSERT_NE(ref, nullptr);
    ref->Serialize(reader.stream);
    if (type == 3) {
      auto* path = static_cast<PathPropertyData*>(ref);
      if (path->propertyIds.Count() == 3) {
        EXPECT_EQ(path->objectId, 42u);
        EXPECT_EQ(path->classId, CapItem::kClassId);
        EXPECT_EQ(path->propertyIds[0], StringId("Inner"));
        EXPECT_EQ(path->propertyIds[1], StringId("Leaf"));
        EXPECT_EQ(path->propertyIds[2], StringId("LeafCount"));
        EXPECT_EQ(path->packedInfo, PropertyData::Pack(3, K(ValueKind::U32)));
        seen = true;
      }
    } else {
      EXPECT_EQ(type, 1);
    }
    Tolm::Delete(ref);
  }
  EXPECT_TRUE(seen);
}

TEST_F(PropertyDataTest, TypeOneRecordBytesByKind) {
  struct Case {
    const char* property;
    uint32_t kind;  // the typed-value entry's kind
    uint8_t packed;
    uint32_t valueBytes;
  } cases[] = {
      {"Speed", K(ValueKind::Float), 41, 4},
      {"M44", K(ValueKind::Matrix44), 65, 64},
      {"Flag", K(ValueKind::Bool), 1, 1},
      {"Target", K(ValueKind::U32), (18 << 2) | 1, 4},  // a handle is captured as its object id
  };
  CapItem* item = MakeItem(7);
  Fill(item, 2);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.property);
    PropertyDataRecorder recorder;
    ASSERT_TRUE(recorder.BeginCapture());
    recorder.PushPath(7, CapItem::kClassId, 0);
    const PropertyRecord* p = Item(t.property);
    uint32_t id = 502;
    const void* value = t.kind == K(ValueKind::U32) ? static_cast<const void*>(&id)
                                                    : reinterpret_cast<const uint8_t*>(item) + LayoutWord::GetOffset(p->layout);
    ASSERT_TRUE(recorder.Record(t.kind, p, value));
    EXPECT_EQ(recorder.GetRecordCount(), 1u);
    const Capture c = Keep(recorder);
    Bytes expected;
    Put32(expected, 1);
    expected.push_back(1);
    expected.push_back(t.packed);
    Put32(expected, 7);
    Put32(expected, p->id);
    EXPECT_EQ(c.references, expected);  // version, then the 10-byte record
    EXPECT_EQ(c.values.size(), 4u + t.valueBytes);
  }
}

TEST_F(PropertyDataTest, ChooserPicksTheReferenceType) {
  const PropertyRecord* count = Item("Count");
  struct Case {
    const char* what;
    std::vector<PropertyDataRecorder::PathEntry> path;
    uint8_t type;
    uint32_t objectId, classId, levelIndex;
  } cases[] = {
      {"registered object on top", {{9, CapItem::kClassId, 0}}, 1, 9, CapItem::kClassId, 0},
      {"plain structure on top", {{9, CapPlain::kClassId, 0}}, 2, 9, CapPlain::kClassId, 0},
      {"class not registered", {{9, 0x12345u, 0}}, 2, 9, 0x12345u, 0},
      {"below a registered object", {{9, CapItem::kClassId, 0}, {0, CapInner::kClassId, 5}}, 3, 9, CapItem::kClassId, 0},
      {"no object at all", {{0, CapInner::kClassId, 0}}, 3, 0, 0, 0},
      {"empty path", {}, 3, 0, 0, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    PropertyDataRecorder recorder;
    for (const auto& level : t.path) recorder.PushPath(level.objectId, level.classId, level.propertyId);
    const auto choice = recorder.ChooseReference(count);
    EXPECT_EQ(choice.type, t.type);
    EXPECT_EQ(choice.objectId, t.objectId);
    EXPECT_EQ(choice.classId, t.classId);
    EXPECT_EQ(choice.levelIndex, t.levelIndex);
    EXPECT_EQ(choice.valueKind, K(ValueKind::U32));
  }
}

TEST_F(PropertyDataTest, EmptyPathRecordIsSkippedAndTheNextAppliesOnReplay) {
  CapItem* item = MakeItem(8);
  PropertyDataRecorder recorder;
  ASSERT_TRUE(recorder.BeginCapture());
  float lost = 9.0f;
  ASSERT_TRUE(recorder.Record(K(ValueKind::Float), Item("Speed"), &lost));  // empty path: type 3, depth 1
  recorder.PushPath(8, CapItem::kClassId, 0);
  uint32_t count = 66;
  ASSERT_TRUE(recorder.Record(K(ValueKind::U32), Item("Count"), &count));
  const Capture c = Keep(recorder);
  Bytes first(c.references.begin() + 4, c.references.begin() + 4 + 18);
  Bytes expected{3, PropertyData::Pack(3, K(ValueKind::Float))};
  Put32(expected, 0);
  Put32(expected, 0);
  Put32(expected, 1);
  Put32(expected, StringId("Speed"));
  EXPECT_EQ(first, expected);
  const auto result = Replay(c);
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.skipped, 1u);
  EXPECT_EQ(result.applied, 1u);
  EXPECT_EQ(item->speed, 0.0f);
  EXPECT_EQ(item->count, 66u);
}

TEST_F(PropertyDataTest, TypeTwoRecordReplaysIntoARegisteredStructure) {
  CapPlain plain;
  ASSERT_TRUE(objects.RegisterObject(&plain, 90));
  PropertyDataRecorder recorder;
  ASSERT_TRUE(recorder.BeginCapture());
  recorder.PushPath(90, CapPlain::kClassId, 0);
  uint32_t value = 1234;
  ASSERT_TRUE(recorder.Record(K(ValueKind::U32), &kPlainProperties[0], &value));
  const Capture c = Keep(recorder);
  EXPECT_EQ(c.references.size(), 4u + 14u);  // type, packed, object, class, property
  EXPECT_EQ(c.references[4], 2);
  const auto result = Replay(c);
  EXPECT_EQ(result.applied, 1u);
  EXPECT_EQ(plain.value, 1234u);
  objects.UnregisterObject(&plain);
}

// Records of a destroyed object, of every skippable kind, are read past by their real size: the
// record after each still lands on its own value.
TEST_F(PropertyDataTest, UnresolvableValuesAreSkippedExactly) {
  CapItem* gone = MakeItem(60);
  Fill(gone, 5);
  CapItem* kept = MakeItem(61);
  Fill(kept, 6);
  const Capture c = CaptureObjects({gone, kept});
  EXPECT_EQ(c.count, 20u);
  objects.UnregisterObject(gone);
  Clear(kept);
  const auto result = Replay(c);
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.skipped, 10u);  // bool, float, u32, matrix, both strings, structure values, handle
  EXPECT_EQ(result.applied, 10u);
  EXPECT_EQ(kept->speed, 9.0f);
  EXPECT_STREQ(kept->name.text, "slope");
  EXPECT_EQ(kept->inner.leaf.weight, 1.5f);
  EXPECT_EQ(kept->target.GetId(), 506u);
}

TEST_F(PropertyDataTest, RecordsThatCannotBeStoredAreReadPast) {
  CapItem* item = MakeItem(70);
  item->small.PushBack(11);
  item->small.PushBack(12);
  uint32_t* const data = item->small.Data();
  // An old element record names the array property itself (element kind u32): it lands in
  // element 0, in place. Read past: a property whose kind changed since the capture; a stale
  // path through a property that holds no structure.
  PropertyRecord smallAsElement = *Item("Small");
  PropertyRecord speedAsByte = *Item("Speed");
  speedAsByte.typeCode = TypeCode::Kind(ValueKind::U8);
  PropertyDataRecorder recorder;
  ASSERT_TRUE(recorder.BeginCapture());
  recorder.PushPath(70, CapItem::kClassId, 0);
  uint32_t element = 0xDEADBEEF;
  uint8_t byte = 200;
  ASSERT_TRUE(recorder.Record(K(ValueKind::U32), &smallAsElement, &element));
  ASSERT_TRUE(recorder.Record(K(ValueKind::U8), &speedAsByte, &byte));
  recorder.PushPath(0, CapInner::kClassId, StringId("Count"));  // "Count" is a u32, not a structure
  ASSERT_TRUE(recorder.Record(K(ValueKind::U32), &kInnerProperties[0], &element));
  recorder.PopPath();
  uint32_t hidden = 5;
  ASSERT_TRUE(recorder.Record(K(ValueKind::U32), Item("Hidden"), &hidden));
  uint32_t count = 3;
  ASSERT_TRUE(recorder.Record(K(ValueKind::U32), Item("Count"), &count));
  const auto result = Replay(Keep(recorder));
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.skipped, 2u);
  EXPECT_EQ(result.applied, 3u);
  EXPECT_EQ(item->small.Data(), data);  // the array header was not written over
  ASSERT_EQ(item->small.Count(), 2u);
  EXPECT_EQ(item->small[0], 0xDEADBEEFu);
  EXPECT_EQ(item->small[1], 12u);
  EXPECT_EQ(item->speed, 0.0f);
  EXPECT_EQ(item->hidden, 1005u);  // through the setter
  EXPECT_EQ(item->count, 3u);
}

TEST_F(PropertyDataTest, ReplayStopsWhereTheStreamsCannotStayInStep) {
  CapItem* item = MakeItem(80);
  auto build = [](uint8_t secondType, uint8_t secondPacked) {
    Capture c;
    Put32(c.references, 1);
    Put32(c.values, 1);
    c.references.push_back(1);
    c.references.push_back(PropertyData::Pack(1, K(ValueKind::U32)));
    Put32(c.references, 80);
    Put32(c.references, StringId("Count"));
    Put32(c.values, 17);
    c.references.push_back(secondType);
    c.references.push_back(secondPacked);
    Put32(c.references, 999);  // not registered
    Put32(c.references, StringId("Count"));
    Put32(c.values, 18);
    c.count = 2;
    return c;
  };
  struct Case {
    const char* what;
    uint8_t type, packed;
    bool complete;
    uint32_t applied;
  } cases[] = {
      {"valid second record", 1, PropertyData::Pack(1, K(ValueKind::U32)), true, 1},
      {"unknown reference type", 7, PropertyData::Pack(1, K(ValueKind::U32)), false, 1},
      {"kind without a size", 1, PropertyData::Pack(1, K(ValueKind::SmallArray)), false, 1},
      {"no kind", 1, PropertyData::Pack(1, 31), false, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    item->count = 0;
    const auto result = Replay(build(t.type, t.packed));
    EXPECT_EQ(result.complete, t.complete);
    EXPECT_EQ(result.applied, t.applied);
    EXPECT_EQ(item->count, 17u);
  }
  // A version other than 1 in either stream applies nothing.
  for (int stream = 0; stream < 2; ++stream) {
    Capture c = build(1, PropertyData::Pack(1, K(ValueKind::U32)));
    (stream == 0 ? c.references : c.values)[0] = 2;
    item->count = 0;
    const auto result = Replay(c);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(item->count, 0u);
  }
}

TEST_F(PropertyDataTest, RecordsBelowAnArrayElementCarryTheirIndices) {
  constexpr uint32_t none = PropertyDataRecorder::kNoElement;
  const uint32_t inner = StringId("Inner");
  struct Case {
    const char* what;
    std::vector<std::pair<PropertyDataRecorder::PathEntry, uint32_t>> path;  // level, its element
    uint32_t element;                                                        // of the recorded property
    uint8_t type;
  } cases[] = {
      {"element of a registered object's array", {{{9, CapItem::kClassId, 0}, none}}, 1, 4},
      {"structure held as an element", {{{9, CapItem::kClassId, 0}, none}, {{0, CapInner::kClassId, inner}, 2}}, none, 4},
      {"registered object held as an element", {{{9, CapItem::kClassId, 0}, none}, {{12, CapItem::kClassId, inner}, 2}},
       none, 1},
      {"no element anywhere", {{{9, CapItem::kClassId, 0}, none}, {{0, CapInner::kClassId, inner}, none}}, none, 3},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    PropertyDataRecorder recorder;
    for (const auto& [level, element] : t.path)
      ASSERT_TRUE(recorder.PushPath(level.objectId, level.classId, level.propertyId, element));
    EXPECT_EQ(recorder.ChooseReference(Item("Count"), t.element).type, t.type);
  }

  // The type-4 form: the path's ids, each with its element index, outermost first.
  PropertyDataRecorder recorder;
  ASSERT_TRUE(recorder.BeginCapture());
  recorder.PushPath(9, CapItem::kClassId, 0);
  recorder.PushPath(0, CapInner::kClassId, inner, 2);
  uint32_t value = 5;
  ASSERT_TRUE(recorder.Record(K(ValueKind::U32), &kInnerProperties[0], &value));
  const Capture c = Keep(recorder);
  Bytes expected;
  Put32(expected, 1);
  expected.push_back(4);
  expected.push_back(PropertyData::Pack(4, K(ValueKind::U32)));
  Put32(expected, 9);
  Put32(expected, CapItem::kClassId);
  Put32(expected, 2);
  Put32(expected, inner);
  Put32(expected, 2);
  Put32(expected, StringId("Tag"));
  Put32(expected, none);
  EXPECT_EQ(c.references, expected);
}

// Each element record lands in its element when it is there; otherwise it is read past (a
// missing element counted apart), and the next record still finds its own value.
TEST_F(PropertyDataTest, ElementRecordsApplyOnlyToElementsThatExist) {
  CapItem* item = MakeItem(71);
  item->small.PushBack(1);
  item->small.PushBack(2);
  uint32_t* const data = item->small.Data();
  struct Case {
    const char* what;
    uint32_t levelClass;  // class the record names for the item
    const PropertyRecord* property;
    uint32_t element;
    bool applied, missing;
  } cases[] = {
      {"element in range", CapItem::kClassId, Item("Small"), 1, true, false},
      {"element past the end", CapItem::kClassId, Item("Small"), 2, false, true},
      {"index on a single value", CapItem::kClassId, Item("Count"), 0, false, false},
      {"another class than the object's", CapPlain::kClassId, &kPlainProperties[0], 0, false, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    item->small[1] = 2;
    item->count = 0;
    PropertyDataRecorder recorder;
    ASSERT_TRUE(recorder.BeginCapture());
    recorder.PushPath(71, t.levelClass, 0);
    uint32_t value = 0xAB;
    ASSERT_TRUE(recorder.Record(K(ValueKind::U32), t.property, &value, t.element));
    recorder.PopPath();
    recorder.PushPath(71, CapItem::kClassId, 0);
    uint32_t count = 4;
    ASSERT_TRUE(recorder.Record(K(ValueKind::U32), Item("Count"), &count));
    const auto result = Replay(Keep(recorder));
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.applied, t.applied ? 2u : 1u);
    EXPECT_EQ(result.missing, t.missing ? 1u : 0u);
    EXPECT_EQ(item->count, 4u);
    ASSERT_EQ(item->small.Count(), 2u);
    EXPECT_EQ(item->small.Data(), data);
    EXPECT_EQ(item->small[0], 1u);
    EXPECT_EQ(item->small[1], t.applied ? 0xABu : 2u);
  }
}

// Captures made before element indices existed hold one record per element, each naming the
// array: a run of them fills the elements in order.
TEST_F(PropertyDataTest, OldElementRecordsTakeTheElementsInOrder) {
  CapItem* item = MakeItem(72);
  item->small.PushBack(0);
  item->small.PushBack(0);
  PropertyDataRecorder recorder;
  ASSERT_TRUE(recorder.BeginCapture());
  recorder.PushPath(72, CapItem::kClassId, 0);
  for (uint32_t value : {31u, 32u, 33u}) ASSERT_TRUE(recorder.Record(K(ValueKind::U32), Item("Small"), &value));
  uint32_t count = 9;
  ASSERT_TRUE(recorder.Record(K(ValueKind::U32), Item("Count"), &count));
  const Capture c = Keep(recorder);
  EXPECT_EQ(c.references[4], 1);  // no index: the old type-1 form
  const auto result = Replay(c);
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.applied, 3u);
  EXPECT_EQ(result.missing, 1u);  // the third element is gone
  ASSERT_EQ(item->small.Count(), 2u);
  EXPECT_EQ(item->small[0], 31u);
  EXPECT_EQ(item->small[1], 32u);
  EXPECT_EQ(item->count, 9u);
}

TEST_F(PropertyDataTest, ValueFormsByKind) {
  float v3[3] = {1, 2, 3};
  const Bytes block = StreamTest::WriteBlocks([&](BinaryStream& s) {
    EXPECT_TRUE(PropertyDataValue::SerializeValueBlock(s, K(ValueKind::Vector3), v3));
    uint8_t bools[3] = {1, 0, 1};
    EXPECT_TRUE(PropertyDataValue::SerializeValueBlock(s, K(ValueKind::Bool), bools, 3));
    EXPECT_FALSE(PropertyDataValue::SerializeValueBlock(s, K(ValueKind::String), v3));
    uint16_t u = 0x0102;
    EXPECT_TRUE(PropertyDataValue::SerializeNamedValue(s, "Value", K(ValueKind::U16), &u));
    EXPECT_FALSE(PropertyDataValue::SerializeNamedValue(s, "Value", K(ValueKind::ObjectPtr), &u));
  });
  EXPECT_EQ(block.size(), 12u + 3u + 2u);
  for (uint32_t kind = 0; kind < 64; ++kind) {
    const uint32_t size = PropertyDataValue::FixedSize(kind);
    if (kind <= 18 || kind == 20 || kind == 21 || kind == 25 || kind == 28 || kind == 29)
      EXPECT_EQ(size, GetKindSize(kind)) << kind;
    else
      EXPECT_EQ(size, 0u) << kind;
  }
}

// Capture streams come from saved data: damaged bytes and counts must never crash the replay or
// write outside a property.
TEST_F(PropertyDataTest, SeededDamageOfCaptureStreams) {
  CapItem* item = MakeItem(50);
  Fill(item, 4);
  const Capture valid = CaptureObjects({item});
  uint32_t* const data = item->small.Data();
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    Capture c = valid;
    switch (rng() % 3) {
      case 0: c.references = StreamTest::Mutate(valid.references, rng); break;
      case 1: c.values = StreamTest::Mutate(valid.values, rng); break;
      default: c.count = rng() % 2 ? valid.count + rng() % 8 : static_cast<uint32_t>(rng()); break;
    }
    Replay(c);
    ASSERT_EQ(item->small.Count(), 2u);
    ASSERT_EQ(item->small.Data(), data);
  }
}

}  // namespace CaptureTest
