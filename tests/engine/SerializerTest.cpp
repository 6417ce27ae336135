#include "engine/serialization/Serializer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/serialization/LoadingService.h"
#include "engine/serialization/BlockAllocator.h"
#include "engine/serialization/SlotLinkRequest.h"
#include "engine/serialization/values/PropertyDataRecorder.h"
#include "tests/engine/SerializerTestSupport.h"

using namespace SerializerTest;
using StreamTest::Bytes;

// File-local names stay unique when this file is compiled in a batch with others.
namespace SerializerTestFile {

void Put8(Bytes& b, uint8_t v) { b.push_back(v); }
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

template <typename T>
T* Make(ObjectManager& objects, uint32_t id, uint32_t value) {
  T* object = Tolm::New<T>(nullptr);
  object->value = value;
  if (id) objects.RegisterObject(object, id);
  return object;
}


class SerializerCoreTest : public Fixture {};

TEST_F(SerializerCoreTest, ExampleStreamIsByteExactAndReadsBack) {
  SerItem* item = Make<SerItem>(objects, 5, 7);
  const Bytes bytes = Write(item);

  Bytes expected;
  Put16(expected, 15);
  Put32(expected, 2);  // the mark's own offset
  Put32(expected, 0);
  Put8(expected, 0);  // no block allocator
  Put8(expected, 0);  // no class versions
  Put32(expected, 0);  // empty name
  Put32(expected, 5);
  Put8(expected, 0);  // not an instance
  Put32(expected, SerItem::kClassId);
  Put32(expected, 29);  // "Object"
  Put32(expected, 21);  // "Properties"
  Put32(expected, 17);  // "Property"
  Put32(expected, kValueId);
  Put32(expected, 0);
  Put32(expected, kU32Type);
  Put8(expected, 0x0B);
  Put32(expected, 7);
  Put32(expected, 0);  // empty "Dynamic Properties"
  ASSERT_EQ(expected.size(), 58u);
  EXPECT_EQ(bytes, expected);

  DestroyManagedObject(item);
  ASSERT_EQ(objects.FindObject(5), nullptr);
  ManagedObject* slot = nullptr;
  std::vector<uint32_t> prerequisites;
  ASSERT_TRUE(Read(bytes, &slot, &prerequisites));
  EXPECT_TRUE(prerequisites.empty());
  auto* read = dynamic_cast<SerItem*>(slot);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetClassID(), SerItem::kClassId);
  EXPECT_EQ(read->value, 7u);
  EXPECT_EQ(objects.FindObject(5), slot);
  DestroyManagedObject(slot);
}

TEST_F(SerializerCoreTest, PrerequisitesStayUniqueAndAreReadFromTheMarkedList) {
  SerItem* item = Make<SerItem>(objects, 5, 1);
  const Bytes bytes = Write(item, {0xA1, 0xB2, 0xA1});
  const size_t listAt = bytes.size() - 8;
  EXPECT_EQ(Get32(bytes, 2), listAt);  // the mark now names the list
  EXPECT_EQ(Get32(bytes, 6), 2u);
  EXPECT_EQ(Get32(bytes, listAt), 0xA1u);
  EXPECT_EQ(Get32(bytes, listAt + 4), 0xB2u);

  DestroyManagedObject(item);
  ManagedObject* slot = nullptr;
  std::vector<uint32_t> prerequisites;
  ASSERT_TRUE(Read(bytes, &slot, &prerequisites));
  EXPECT_EQ(prerequisites, (std::vector<uint32_t>{0xA1, 0xB2}));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(static_cast<SerItem*>(slot)->value, 1u);
  DestroyManagedObject(slot);
}

TEST_F(SerializerCoreTest, PrerequisiteCountBeyondTheDataIsRejected) {
  SerItem* item = Make<SerItem>(objects, 5, 1);
  Bytes bytes = Write(item, {0xA1});
  DestroyManagedObject(item);
  const uint32_t before = objects.GetCount();
  for (uint32_t count : {3u, 0x40000000u, 0xFFFFFFFFu}) {
    Bytes damaged = bytes;
    std::memcpy(damaged.data() + 6, &count, 4);
    ManagedObject* slot = nullptr;
    EXPECT_FALSE(Read(damaged, &slot)) << count;
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(objects.GetCount(), before);
  }
}

TEST_F(SerializerCoreTest, ClassFlag08WritesNoIdAndNoFather) {
  SerAnonymous* anonymous = Make<SerAnonymous>(objects, 9, 3);
  Serializer* seen = nullptr;
  const Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    s.SerializeHeader(nullptr);
    s.state.currentObject = anonymous;
    s.BeginObject("SerAnonymous", SerAnonymous::kClassId, 9, 9);
    s.EndObject();
    seen = &s;
  });
  (void)seen;
  // header 11, versions 1, name 4, then the id and the instancing mode
  EXPECT_EQ(Get32(bytes, 16), 0u);
  EXPECT_EQ(bytes[20], 0u);
  EXPECT_EQ(Get32(bytes, 21), SerAnonymous::kClassId);
  DestroyManagedObject(anonymous);
}

TEST_F(SerializerCoreTest, AnnouncedBlockAllocatorIsFollowedByItsDescription) {
  SerBlockUser* user = Make<SerBlockUser>(objects, 5, 11);
  ManagedObject* object = user;
  const Bytes bytes = Write(object);
  EXPECT_EQ(bytes[10], 1u);  // "HaveBlockAllocator"
  DestroyManagedObject(user);

  StreamTest::Reader reader(source, bytes);
  Serializer s(&reader.stream);
  BlockAllocatorContext context;
  ASSERT_TRUE(s.SerializeHeader(&context));
  EXPECT_EQ(context.haveBlockAllocator, 1u);
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(s.SerializeObject(&slot, &context));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->GetClassID(), SerBlockUser::kClassId);
  EXPECT_EQ(static_cast<SerItem*>(slot)->value, 11u);
  EXPECT_EQ(reader.memory->GetOffset(), reader.memory->GetSize());
  DestroyManagedObject(slot);
}

TEST_F(SerializerCoreTest, AlreadyLoadedObjectIsSkippedAndReported) {
  SerItem* item = Make<SerItem>(objects, 5, 7);
  const Bytes bytes = Write(item);
  item->value = 99;
  StreamTest::Reader reader(source, bytes);
  Serializer s(&reader.stream);
  ASSERT_TRUE(s.SerializeHeader(nullptr));
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(s.SerializeObject(&slot, nullptr));
  EXPECT_EQ(slot, item);
  EXPECT_EQ(item->value, 99u);  // data skipped
  EXPECT_EQ(reader.memory->GetOffset(), reader.memory->GetSize());
  // Formed from the enclosing state: the top of the stream, no object and no class yet.
  EXPECT_STREQ(s.GetLastErrorReport(),
               "Error occurred while serializing object: Unnamed (0x0), of class: Unknown class \nInternal object "
               "being serialized is Unnamed (0x0), and of class: 0x0 (Unknown)\n   => Current property being "
               "serialized is \n");

  // A slot of a class the stream's class does not derive from gets null.
  SerOther* other = Make<SerOther>(objects, 6, 1);
  const Bytes otherBytes = Write(other);
  SerItem* imposter = Make<SerItem>(objects, 0, 0);
  objects.UnregisterObject(other);
  objects.RegisterObject(imposter, 6);
  ManagedObject* slot2 = nullptr;
  ASSERT_TRUE(Read(otherBytes, &slot2));
  EXPECT_EQ(slot2, nullptr);
  DestroyManagedObject(item);
  DestroyManagedObject(other);
  DestroyManagedObject(imposter);
}

TEST_F(SerializerCoreTest, UnregisteredClassIsSkipped) {
  SerItem* item = Make<SerItem>(objects, 5, 7);
  Bytes bytes = Write(item);
  DestroyManagedObject(item);
  const uint32_t unknown = StringId("NoSuchClass");
  std::memcpy(bytes.data() + 21, &unknown, 4);
  const uint32_t before = objects.GetCount();
  StreamTest::Reader reader(source, bytes);
  Serializer s(&reader.stream);
  ASSERT_TRUE(s.SerializeHeader(nullptr));
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(s.SerializeObject(&slot, nullptr));
  EXPECT_EQ(slot, nullptr);
  EXPECT_NE(s.state.flags & Serializer::kSkippedObject, 0);
  EXPECT_EQ(reader.memory->GetOffset(), reader.memory->GetSize());
  EXPECT_EQ(objects.GetCount(), before);
}

TEST_F(SerializerCoreTest, SlotOfAnotherClassIsReplacedUnlessTheStreamIsARigidBody) {
  struct Case {
    const char* name;
    bool rigid;
  } cases[] = {{"replaced", false}, {"kept", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerItem* source = c.rigid ? static_cast<SerItem*>(Make<RigidBodyComponent>(objects, 5, 42))
                              : Make<SerItem>(objects, 5, 42);
    const Bytes bytes = Write(source);
    DestroyManagedObject(source);
    ManagedObject* slot = Make<SerOther>(objects, 0, 1);
    ManagedObject* before = slot;
    ASSERT_TRUE(Read(bytes, &slot));
    ASSERT_NE(slot, nullptr);
    if (c.rigid) {
      EXPECT_EQ(slot, before);
      EXPECT_EQ(slot->GetClassID(), SerOther::kClassId);
    } else {
      EXPECT_EQ(slot->GetClassID(), SerItem::kClassId);
    }
    EXPECT_EQ(static_cast<SerItem*>(slot)->value, 42u);
    EXPECT_EQ(objects.FindObject(5), slot);
    DestroyManagedObject(slot);
  }
}

TEST_F(SerializerCoreTest, RejectedStreamKeepsTheSlotsObjectAndRegistersNothing) {
  SerHolder* holder = Make<SerHolder>(objects, 5, 1);
  holder->child = Make<SerItem>(objects, 6, 2);
  const Bytes bytes = Write(holder);
  DestroyManagedObject(holder);
  ASSERT_EQ(objects.GetCount(), 0u);

  SerOther* occupant = Make<SerOther>(objects, 0, 77);
  // Cut inside the child and inside the holder's trailing blocks.
  for (size_t cut : {bytes.size() - 2, bytes.size() - 12, size_t{40}}) {
    ManagedObject* slot = occupant;
    EXPECT_FALSE(Read(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)), &slot)) << cut;
    EXPECT_EQ(slot, occupant);
    EXPECT_EQ(occupant->value, 77u);
    EXPECT_EQ(objects.GetCount(), 0u);
    EXPECT_EQ(objects.FindObject(5), nullptr);
    EXPECT_EQ(objects.FindObject(6), nullptr);
  }
  ManagedObject* slot = occupant;
  ASSERT_TRUE(Read(bytes, &slot));
  auto* read = dynamic_cast<SerHolder*>(slot);
  ASSERT_NE(read, nullptr);
  ASSERT_NE(read->child, nullptr);
  EXPECT_EQ(static_cast<SerItem*>(read->child)->value, 2u);
  EXPECT_EQ(objects.FindObject(6), read->child);
  DestroyManagedObject(read);
  EXPECT_EQ(objects.GetCount(), 0u);
}

TEST_F(SerializerCoreTest, InlineObjectsNestOnlyToAFixedDepth) {
  auto chain = [&](uint32_t depth) {
    SerHolder* top = Make<SerHolder>(objects, 0, 0);
    SerHolder* at = top;
    for (uint32_t i = 1; i < depth; ++i) {
      at->child = Make<SerHolder>(objects, 0, i);
      at = static_cast<SerHolder*>(at->child);
    }
    const Bytes bytes = Write(top);
    DestroyManagedObject(top);
    return bytes;
  };
  const uint32_t before = objects.GetCount();
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(Read(chain(Serializer::kMaxObjectDepth), &slot));
  uint32_t depth = 0;
  for (ManagedObject* at = slot; at; at = static_cast<SerHolder*>(at)->child) ++depth;
  EXPECT_EQ(depth, Serializer::kMaxObjectDepth);
  DestroyManagedObject(slot);

  slot = nullptr;
  EXPECT_FALSE(Read(chain(Serializer::kMaxObjectDepth + 1), &slot));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(objects.GetCount(), before);
}

TEST_F(SerializerCoreTest, InstanceIsACloneOfItsFatherOrNothing) {
  SerItem* father = Make<SerItem>(objects, 20, 5);
  SerItem* instance = Make<SerItem>(objects, 21, 6);
  Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    s.state.currentObject = instance;
    s.SerializeHeader(nullptr);
    s.BeginObject("SerItem", SerItem::kClassId, 21, 20);
    U32Property(s, kValueId, instance->value);
    s.EndObject();
  });
  DestroyManagedObject(instance);
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(Read(bytes, &slot));
  ASSERT_NE(slot, nullptr);
  EXPECT_NE(slot, father);
  EXPECT_EQ(static_cast<SerItem*>(slot)->value, 6u);  // cloned, then read
  EXPECT_EQ(objects.FindObject(21), slot);
  DestroyManagedObject(slot);

  DestroyManagedObject(father);
  slot = nullptr;
  ASSERT_TRUE(Read(bytes, &slot));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(objects.FindObject(21), nullptr);
}

// An instance whose father is not loaded, read into an empty slot, is skipped whole: the objects
// stored after it, and the property after them, read back exactly.
TEST_F(SerializerCoreTest, OrphanInstanceIsSkippedAndTheObjectsAfterItReadBack) {
  auto* row = Tolm::New<SerRow>(nullptr);
  row->tail = 99;
  auto* first = Make<SerItem>(objects, 31, 1);
  auto* orphan = Make<SerItem>(objects, 32, 2);
  orphan->fatherId = 20;  // never registered
  auto* other = Make<SerOther>(objects, 33, 3);
  auto* holder = Tolm::New<SerHolder>(nullptr);
  holder->value = 4;
  objects.RegisterObject(holder, 34);
  holder->child = Make<SerItem>(objects, 35, 5);
  auto* last = Make<SerItem>(objects, 36, 6);
  row->children = {first, orphan, other, holder, last};
  const Bytes bytes = Write(row);
  DestroyManagedObject(row);
  ASSERT_EQ(objects.GetCount(), 0u);

  ManagedObject* slot = nullptr;
  StreamTest::Reader reader(source, bytes);
  Serializer s(&reader.stream);
  ASSERT_TRUE(s.SerializeHeader(nullptr));
  ASSERT_TRUE(s.SerializeObject(&slot, nullptr));
  EXPECT_FALSE(s.StreamFailed());
  EXPECT_NE(std::strstr(s.GetLastDiagnostic(), "SerItem (0x20)\nFather: (0x14)"), nullptr) << s.GetLastDiagnostic();
  auto* read = dynamic_cast<SerRow*>(slot);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->children.size(), 5u);
  EXPECT_EQ(read->children[1], nullptr);
  EXPECT_EQ(objects.FindObject(32), nullptr);
  struct Expected {
    size_t index;
    uint32_t classId, objectId, value;
  };
  for (const Expected& e : {Expected{0, SerItem::kClassId, 31, 1}, Expected{2, SerOther::kClassId, 33, 3},
                            Expected{3, SerHolder::kClassId, 34, 4}, Expected{4, SerItem::kClassId, 36, 6}}) {
    SCOPED_TRACE(e.index);
    ManagedObject* child = read->children[e.index];
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetClassID(), e.classId);
    EXPECT_EQ(objects.FindObject(e.objectId), child);
    const uint32_t value = e.classId == SerHolder::kClassId ? static_cast<SerHolder*>(child)->value
                                                             : static_cast<SerItem*>(child)->value;
    EXPECT_EQ(value, e.value);
  }
  auto* nested = static_cast<SerHolder*>(read->children[3])->child;
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(static_cast<SerItem*>(nested)->value, 5u);
  EXPECT_EQ(read->tail, 99u);
  EXPECT_EQ(reader.stream.GetDepth(), 0u);
  DestroyManagedObject(slot);
}

TEST_F(SerializerCoreTest, ObjectIdMapping) {
  BinaryStream stream;
  Serializer s(&stream);
  struct Case {
    uint32_t id;
    uint32_t expected;
  } cases[] = {{0xF0000000u, 0}, {0xF7FFFFFFu, 0}, {0xEFFFFFFFu, 0xEFFFFFFFu}, {0xF8000000u, 0xF8000000u}, {5, 5}};
  for (const Case& c : cases) EXPECT_EQ(s.MapObjectID(nullptr, c.id, true, false), c.expected) << std::hex << c.id;
  s.keepTemporaryIds = 1;
  EXPECT_EQ(s.MapObjectID(nullptr, 0xF0000000u, false, false), 0xF0000000u);
  EXPECT_EQ(s.MapObjectID(nullptr, 0, true, false), 0u);

  s.remapIds = 1;
  EXPECT_EQ(s.MapObjectID(nullptr, 100, true, false), Serializer::kFirstLocalId);
  EXPECT_EQ(s.MapObjectID(nullptr, 200, true, false), Serializer::kFirstLocalId + 1);
  EXPECT_EQ(s.MapObjectID(nullptr, 100, true, false), Serializer::kFirstLocalId);
  EXPECT_EQ(s.MapObjectID(nullptr, 300, true, true), 300u);  // kept ids are not remapped

  SerItem* item = Make<SerItem>(objects, 0, 0);
  EXPECT_EQ(s.MapReferencedObjectID(item, true), 0u);  // remapped: no id is created
  s.remapIds = 0;
  // The object gets a run-time id, which is written as 0 unless temporary ids are kept.
  s.keepTemporaryIds = 0;
  EXPECT_EQ(s.MapReferencedObjectID(item, true), 0u);
  const uint32_t created = objects.FindObjectID(item);
  EXPECT_TRUE(ObjectManager::IsRunTimeID(created)) << std::hex << created;
  EXPECT_EQ(s.MapReferencedObjectID(nullptr, true), 0u);
  DestroyManagedObject(item);
}

TEST_F(SerializerCoreTest, LocalIdsReplaceWrittenIds) {
  SerItem* item = Make<SerItem>(objects, 1234, 3);
  Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    s.remapIds = 1;
    s.state.currentObject = item;
    s.SerializeHeader(nullptr);
    ManagedObject* slot = item;
    s.SerializeObject(&slot, nullptr);
  });
  EXPECT_EQ(Get32(bytes, 16), Serializer::kFirstLocalId);
  DestroyManagedObject(item);
}

TEST_F(SerializerCoreTest, OlderVersionsReadThroughTheirGates) {
  // Version 1: per-object class version, "InstanceOf", and 0xFFFFFFFF ids / type 0 mapped.
  Bytes v1;
  Put16(v1, 1);
  Put16(v1, 3);  // "ClassVersion"
  Put32(v1, 0);  // name
  Put32(v1, 0xFFFFFFFFu);
  Put32(v1, 0xFFFFFFFFu);  // "InstanceOf"
  Put32(v1, 0);            // "Type"
  // Version 13: class versions absent, "InstanceOf" 0x44.
  Bytes v13;
  Put16(v13, 13);
  Put32(v13, 2);
  Put32(v13, 0);
  Put8(v13, 0);  // no block allocator
  Put8(v13, 1);
  Put32(v13, 0xAB);
  Put16(v13, 4);
  Put32(v13, 0);
  Put32(v13, 8);
  Put32(v13, 0x44);
  Put32(v13, SerItem::kClassId);
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t classId, objectId, fatherId;
    uint8_t instancing;
    uint32_t versions;
  } cases[] = {{"v1", v1, ClassId::Object, 0, 0, 2, 0}, {"v13", v13, SerItem::kClassId, 8, 0x44, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamTest::Reader reader(source, c.bytes);
    Serializer s(&reader.stream);
    uint32_t classId = 1, objectId = 1, fatherId = 1;
    uint8_t instancing = 9;
    char* name = nullptr;
    Serializer::ClassVersionList versions;
    ASSERT_TRUE(s.ReadObjectHeader(&classId, &objectId, &fatherId, &name, &versions, &instancing));
    EXPECT_EQ(classId, c.classId);
    EXPECT_EQ(objectId, c.objectId);
    EXPECT_EQ(fatherId, c.fatherId);
    EXPECT_EQ(instancing, c.instancing);
    EXPECT_EQ(versions.Count(), c.versions);
    EXPECT_EQ(name, nullptr);
    versions.Free();
  }
}

TEST_F(SerializerCoreTest, Version13InstanceWithoutFatherReadsAsPlainObject) {
  Bytes v13;
  Put16(v13, 13);
  Put32(v13, 2);
  Put32(v13, 0);
  Put8(v13, 0);
  Put16(v13, 0);  // "ClassVersion" (below 13 only) is absent: class version list follows
  v13.pop_back();
  v13.pop_back();
  Put8(v13, 0);
  Put32(v13, 0);
  Put32(v13, 30);
  Put32(v13, 0);  // "InstanceOf" 0
  Put32(v13, SerItem::kClassId);
  Bytes props;
  Put32(props, 17);
  Put32(props, kValueId);
  Put32(props, 0);
  Put32(props, kU32Type);
  Put8(props, 0x0B);
  Put32(props, 13);
  Put32(v13, 4 + static_cast<uint32_t>(props.size()) + 4);
  Put32(v13, static_cast<uint32_t>(props.size()));
  v13.insert(v13.end(), props.begin(), props.end());
  Put32(v13, 0);
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(Read(v13, &slot));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(static_cast<SerItem*>(slot)->value, 13u);
  EXPECT_EQ(objects.FindObject(30), slot);
  DestroyManagedObject(slot);
}

TEST_F(SerializerCoreTest, EndObjectOutsideTheStandardModeWritesNothing) {
  PropertyDataRecorder recorder;
  for (int32_t mode : {Serializer::Walk, Serializer::Collect, Serializer::Compact}) {
    SCOPED_TRACE(mode);
    const Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
      Serializer s(&stream);
      s.mode = mode;
      s.state.objectInfoState = 1;
      if (mode == Serializer::Collect) {
        s.collector = &recorder;
        uint32_t classId = SerItem::kClassId, objectId = 4, father = 0;
        uint8_t instancing = 0;
        s.SerializeObjectInfo("SerItem", &classId, &objectId, &father, &instancing, nullptr, nullptr);
        ASSERT_EQ(recorder.GetPath().Count(), 1u);
        EXPECT_EQ(recorder.GetPath()[0].objectId, 4u);
        EXPECT_EQ(recorder.GetPath()[0].classId, SerItem::kClassId);
      }
      s.EndObject();
    });
    EXPECT_TRUE(bytes.empty());
  }
  EXPECT_EQ(recorder.GetPath().Count(), 0u);
}

TEST_F(SerializerCoreTest, RequestIsCountedAndSeesEveryObjectRead) {
  struct Counting : SerializerRequest {
    int begins = 0, ends = 0;
    bool* destroyed = nullptr;
    void OnObjectBegin(const void*) override { ++begins; }
    void OnObjectEnd(const void*) override { ++ends; }
    void Destroy() override { *destroyed = true; }
  } request;
  bool destroyed = false;
  request.destroyed = &destroyed;
  SerHolder* holder = Make<SerHolder>(objects, 0, 1);
  holder->child = Make<SerItem>(objects, 0, 2);
  const Bytes bytes = Write(holder);
  DestroyManagedObject(holder);
  {
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    s.SetRequest(&request);
    EXPECT_EQ(request.GetRefCount(), 1u);
    ASSERT_TRUE(s.SerializeHeader(nullptr));
    ManagedObject* slot = nullptr;
    ASSERT_TRUE(s.SerializeObject(&slot, nullptr));
    EXPECT_EQ(request.begins, 2);
    EXPECT_EQ(request.ends, 2);
    DestroyManagedObject(slot);
  }
  EXPECT_TRUE(destroyed);
}

// A serializer keeps the classes it looked up; a registration made while it reads (an alias here)
// still decides the class of every object read after it.
TEST_F(SerializerCoreTest, RegistrationDuringAReadReachesTheObjectsAfterIt) {
  struct AliasAfterFirst : SerializerRequest {
    ClassManager* classes = nullptr;
    int ends = 0;
    void OnObjectEnd(const void*) override {
      if (++ends == 1) classes->RegisterClassAlias(SerOther::kClassId, SerAnonymous::kClassId);
    }
    void Destroy() override {}
  } request;
  request.classes = &classes;
  SerRow* row = Tolm::New<SerRow>(nullptr);
  for (uint32_t value : {11u, 12u, 13u}) row->children.push_back(Make<SerAnonymous>(objects, 0, value));
  const Bytes bytes = Write(row);
  DestroyManagedObject(row);
  StreamTest::Reader reader(source, bytes);
  Serializer s(&reader.stream);
  s.SetRequest(&request);
  ASSERT_TRUE(s.SerializeHeader(nullptr));
  ManagedObject* slot = nullptr;
  ASSERT_TRUE(s.SerializeObject(&slot, nullptr));
  auto* read = dynamic_cast<SerRow*>(slot);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->children.size(), 3u);
  const uint32_t expected[] = {SerAnonymous::kClassId, SerOther::kClassId, SerOther::kClassId};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(read->children[i], nullptr) << i;
    EXPECT_EQ(read->children[i]->GetClassID(), expected[i]) << i;
    EXPECT_EQ(static_cast<SerItem*>(read->children[i])->value, 11u + i) << i;
  }
  DestroyManagedObject(slot);
  s.SetRequest(nullptr);
}

// ---- link requests ----

class LinkRequestTest : public Fixture {
 protected:
  void TearDown() override {
    SlotLinkRequests::ClearLoadedObjects();
    Fixture::TearDown();
  }
};

TEST_F(LinkRequestTest, ResolveNowOrDeferInBothIdSpaces) {
  SerItem* known = Make<SerItem>(objects, 40, 0);
  SlotLinkRequests::AddLoadedObject(40, known);
  for (bool loadedMap : {false, true}) {
    SCOPED_TRACE(loadedMap);
    auto resolve = [&](uint32_t id, void** slot, SlotLinkRequestList& list) {
      return loadedMap ? SlotLinkRequests::ResolveOrDeferLoaded(id, slot, list)
                       : SlotLinkRequests::ResolveOrDefer(&objects, id, slot, list);
    };
    SlotLinkRequestList list;
    void* a = reinterpret_cast<void*>(0x1);
    void* b = reinterpret_cast<void*>(0x1);
    void* c = reinterpret_cast<void*>(0x1);
    EXPECT_TRUE(resolve(0, &a, list));  // id 0: null, no request
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(resolve(40, nullptr, list));  // known id, no slot: nothing
    EXPECT_TRUE(resolve(40, &b, list));
    EXPECT_EQ(b, known);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(resolve(41, nullptr, list));  // unknown: a request even without a slot
    EXPECT_TRUE(resolve(41, &c, list));
    EXPECT_TRUE(resolve(40 + 2, &c, list));  // a second request for the same slot
    EXPECT_EQ(c, reinterpret_cast<void*>(0x1));  // untouched until resolution
    ASSERT_EQ(list.Count(), 3u);

    SerItem* late = Make<SerItem>(objects, 41, 0);
    SlotLinkRequests::AddLoadedObject(41, late);
    if (loadedMap)
      SlotLinkRequests::ResolveAllLoaded(list);
    else
      SlotLinkRequests::ResolveAll(&objects, list);
    EXPECT_EQ(c, nullptr);  // the later request (id 42, still unknown) wins
    EXPECT_EQ(list.Count(), 3u);
    list[2].objectId = 41;
    if (loadedMap)
      SlotLinkRequests::ResolveAllLoaded(list);
    else
      SlotLinkRequests::ResolveAll(&objects, list);
    EXPECT_EQ(c, late);
    SlotLinkRequests::RemoveLoadedObject(41);
    DestroyManagedObject(late);
    list.Free();
  }
  DestroyManagedObject(known);
}

TEST_F(LinkRequestTest, LoaderQueueLinksAfterTheStream) {
  LoadingService::ClearQueuedRequests();
  void* pointer = nullptr;
  void* typed = reinterpret_cast<void*>(0x1);
  uint32_t value = 0;
  LoadingService::QueueLinkRequest(LinkKind_Pointer, &pointer, 50, 0, 0, 0, 0, 0);
  LoadingService::QueueLinkRequest(LinkKind_TypedPointer, &typed, 50, 0, 0, SerOther::kClassId, 0, 0);
  LoadingService::QueueLinkRequest(LinkKind_Value, &value, 50, 0, 0, 0, 0, 0);
  LoadingService::QueueObjectRequest(ObjectRequest_Load, 51, nullptr, 0, 0, 0, 0, 0, 0);
  SerItem* target = Make<SerItem>(objects, 50, 0);
  EXPECT_EQ(LoadingService::ExecuteQueuedLinks(), 3u);
  EXPECT_EQ(pointer, target);
  EXPECT_EQ(typed, nullptr);  // an SerItem is no SerOther
  EXPECT_EQ(value, 50u);
  ASSERT_EQ(LoadingService::GetQueuedRequests().Count(), 1u);  // the object request stays
  EXPECT_EQ(LoadingService::GetQueuedRequests()[0].objectId, 51u);
  LoadingService::ClearQueuedRequests();
  DestroyManagedObject(target);
}

}  // namespace SerializerTestFile
