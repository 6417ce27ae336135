#include "engine/managed/TypeDescriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/reflection/ClassManager.h"
#include "engine/streams/BinaryStream.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

namespace {

constexpr uint32_t kMeshId = 0x4D455348;
constexpr uint32_t kUnknownId = 0x1234;

uint64_t Desc(uint32_t code, uint32_t classId = 0) { return TypeDescriptor::Make(classId, code); }

// Registered classes outlive the test (the class manager may be the test program's own).
ClassDescriptor g_mesh{};

class TypeDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh.name = "Mesh";
    mesh.classId = kMeshId;
    mesh.parentId = 2;
    mesh.size = 48;
    mesh.alignment = 16;
    if (!ClassManager::GetInstance()) owned = std::make_unique<ClassManager>();
    ClassManager::GetInstance()->RegisterClass(&mesh);
  }
  void TearDown() override { mesh.name = "Mesh"; }
  ClassDescriptor& mesh = g_mesh;
  std::unique_ptr<ClassManager> owned;
};

TEST_F(TypeDescriptorTest, TypeNames) {
  struct Case {
    uint64_t descriptor;
    const char* name;
  };
  const Case cases[] = {
      {Desc(TypeCode::StaticArray(ValueKind::U32, 4)), "zovU32[4]"},
      {Desc(TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr), kMeshId), "Mesh*[]"},
      {Desc(TypeCode::Array(ValueKind::BigArray, ValueKind::Enum), 77), "Enum[]"},
      {Desc(TypeCode::Kind(ValueKind::Handle), kUnknownId), "Handle<ClassID(0x1234)>"},
      {Desc(TypeCode::Kind(ValueKind::SloppyHandle), kMeshId), "Handle<Mesh>"},
      {Desc(TypeCode::Kind(ValueKind::Reference), kMeshId), "Reference<Mesh>"},
      {Desc(TypeCode::Kind(ValueKind::BaseObject), kMeshId), "Mesh"},
      {Desc(TypeCode::Kind(ValueKind::Vector3)), "zovVector3"},
      {Desc(TypeCode::StaticArray(ValueKind::Handle, 2), kMeshId), "Handle<Mesh>[2]"},
  };
  for (const Case& c : cases) {
    char buffer[TypeDescriptor::kNameSize];
    EXPECT_STREQ(TypeDescriptor::GetTypeName(c.descriptor, buffer), c.name);
  }
}

TEST_F(TypeDescriptorTest, LongClassNamesAreCutToTheBuffer) {
  std::string longName(400, 'x');
  mesh.name = longName.c_str();
  char buffer[TypeDescriptor::kNameSize];
  TypeDescriptor::GetTypeName(Desc(TypeCode::StaticArray(ValueKind::ObjectPtr, 3), kMeshId), buffer);
  EXPECT_EQ(std::strlen(buffer), 255u);
}

TEST_F(TypeDescriptorTest, SizesAndAlignments) {
  using TypeDescriptor::kUnknownSize;
  struct Case {
    uint64_t descriptor;
    uint32_t size;
    uint8_t alignment;
  };
  const Case cases[] = {
      {Desc(TypeCode::StaticArray(ValueKind::Vector3, 3)), 36, 4},
      {Desc(TypeCode::StaticArray(ValueKind::BaseObject, 2), kUnknownId), kUnknownSize, 255},
      {Desc(TypeCode::StaticArray(ValueKind::BaseObject, 2), kMeshId), 96, 16},
      {Desc(TypeCode::Array(ValueKind::SmallArray, ValueKind::Matrix44)), sizeof(EngineArray<int>), 16},
      {Desc(TypeCode::Array(ValueKind::BigArray, ValueKind::U16)), sizeof(BigEngineArray<int>), 2},
      {Desc(TypeCode::Kind(ValueKind::Object), kMeshId), 48, 16},
      {Desc(TypeCode::Kind(ValueKind::Handle)), sizeof(Handle), alignof(Handle)},
      {Desc(TypeCode::Kind(ValueKind::Reference)), sizeof(SharedPtr), alignof(SharedPtr)},
      {Desc(TypeCode::Kind(ValueKind::String)), sizeof(SimpleString), alignof(SimpleString)},
      {Desc(TypeCode::Kind(ValueKind::Quaternion)), 16, 16},
      {Desc(TypeCode::Kind(ValueKind::S64)), 8, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeDescriptor::GetValueSize(c.descriptor), c.size) << std::hex << c.descriptor;
    EXPECT_EQ(TypeDescriptor::GetAlignment(c.descriptor), c.alignment) << std::hex << c.descriptor;
  }
  EXPECT_EQ(TypeDescriptor::GetValueSize(Desc(TypeCode::Array(ValueKind::SmallArray, ValueKind::Vector3)), true), 12u);
  EXPECT_EQ(TypeDescriptor::GetClassInstanceSize(kUnknownId), kUnknownSize);
}

TEST_F(TypeDescriptorTest, ComponentLayoutOnlyForPlainElements) {
  uint32_t size = 0, count = 0;
  ASSERT_TRUE(TypeDescriptor::GetComponentLayout(Desc(TypeCode::StaticArray(ValueKind::Vector3, 2)), &size, &count));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(count, 3u);
  ASSERT_TRUE(TypeDescriptor::GetComponentLayout(Desc(TypeCode::Kind(ValueKind::U16)), &size, &count));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(TypeDescriptor::GetComponentLayout(Desc(TypeCode::Kind(ValueKind::String)), &size, &count));
  EXPECT_FALSE(TypeDescriptor::GetComponentLayout(Desc(TypeCode::Kind(ValueKind::Object), kMeshId), &size, &count));
}

TEST_F(TypeDescriptorTest, CountsAndElementAddresses) {
  EngineArray<uint32_t> small;
  for (uint32_t i = 0; i < 5; ++i) small.PushBack(i * 10);
  BigEngineArray<uint32_t> big;
  for (uint32_t i = 0; i < 7; ++i) big.PushBack(i);
  uint32_t fixed[4] = {1, 2, 3, 4};
  const uint64_t smallType = Desc(TypeCode::Array(ValueKind::SmallArray, ValueKind::U32));
  const uint64_t bigType = Desc(TypeCode::Array(ValueKind::BigArray, ValueKind::U32));
  const uint64_t fixedType = Desc(TypeCode::StaticArray(ValueKind::U32, 4));

  EXPECT_EQ(TypeDescriptor::GetFixedCount(smallType, &small), 5u);
  EXPECT_EQ(TypeDescriptor::GetFixedCount(bigType, &big), 7u);
  EXPECT_EQ(TypeDescriptor::GetFixedCount(fixedType, fixed), 4u);
  EXPECT_EQ(TypeDescriptor::GetFixedCount(Desc(TypeCode::Kind(ValueKind::U32)), fixed), 0u);

  EXPECT_EQ(*static_cast<uint32_t*>(TypeDescriptor::GetElementAddress(smallType, &small, 3)), 30u);
  EXPECT_EQ(*static_cast<uint32_t*>(TypeDescriptor::GetElementAddress(bigType, &big, 6)), 6u);
  EXPECT_EQ(TypeDescriptor::GetElementAddress(fixedType, fixed, 2), &fixed[2]);
  EXPECT_EQ(TypeDescriptor::GetElementAddress(Desc(TypeCode::Kind(ValueKind::U32)), fixed, 0), nullptr);
}

TEST_F(TypeDescriptorTest, ElementTypeAndResolvability) {
  const uint32_t code = TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr) | TypeDescriptor::kRecordArray;
  const uint64_t element = TypeDescriptor::GetElementType(Desc(code, kMeshId));
  EXPECT_EQ(TypeDescriptor::KindOf(element), static_cast<uint32_t>(ValueKind::ObjectPtr));
  EXPECT_EQ(TypeDescriptor::TypeCodeOf(element) & ~TypeCode::kKindMask, code & ~TypeCode::kKindMask);
  EXPECT_EQ(TypeDescriptor::ClassIdOf(element), kMeshId);

  EXPECT_TRUE(TypeDescriptor::IsResolvable(Desc(code, kMeshId)));
  EXPECT_FALSE(TypeDescriptor::IsResolvable(Desc(code, kUnknownId)));
  EXPECT_FALSE(TypeDescriptor::IsResolvable(Desc(TypeCode::Kind(ValueKind::Reference), kUnknownId)));
  // Enums and plain values never depend on a class.
  EXPECT_TRUE(TypeDescriptor::IsResolvable(Desc(TypeCode::Kind(ValueKind::Enum), kUnknownId)));
  EXPECT_TRUE(TypeDescriptor::IsResolvable(Desc(TypeCode::StaticArray(ValueKind::Float, 2), kUnknownId)));
}

}  // namespace

namespace {

TEST(TypeKindTest, PlainAndReferenceByKindOrElement) {
  const uint64_t vectors = Desc(TypeCode::Array(ValueKind::SmallArray, ValueKind::Vector3));
  const uint64_t references = Desc(TypeCode::StaticArray(ValueKind::Reference, 2), 5);
  EXPECT_FALSE(TypeKind::IsPlain(vectors, false));
  EXPECT_TRUE(TypeKind::IsPlain(vectors, true));
  EXPECT_TRUE(TypeKind::IsPlain(Desc(TypeCode::Kind(ValueKind::ObjectID)), false));
  EXPECT_FALSE(TypeKind::IsPlain(Desc(TypeCode::Kind(ValueKind::Handle)), false));
  EXPECT_TRUE(TypeKind::IsReference(references, true));
  EXPECT_FALSE(TypeKind::IsReference(references, false));
}

struct IdRecord {
  uint32_t id;
  uint32_t GetObjectId() const { return id; }
};

TEST(RecordArrayTest, SortAndLowerBound) {
  IdRecord r[] = {{30}, {10}, {20}, {10}, {40}};
  IdRecord* records[] = {&r[0], &r[1], &r[2], &r[3], &r[4]};
  RecordArray::SortById(records, 5);
  for (int i = 1; i < 5; ++i) EXPECT_LE(records[i - 1]->id, records[i]->id);
  EXPECT_EQ(records[0], &r[1]);  // equal ids keep their order
  EXPECT_EQ(RecordArray::LowerBoundById(records, 5, 10), 0u);
  EXPECT_EQ(RecordArray::LowerBoundById(records, 5, 25), 3u);
  EXPECT_EQ(RecordArray::LowerBoundById(records, 5, 99), 5u);
  EXPECT_EQ(RecordArray::LowerBoundById(records, 0, 1), 0u);
}

TEST(TextWriterTest, AppendStopsAtTheCapacityAndTerminates) {
  char buffer[8];
  TextWriter writer{buffer, sizeof(buffer), 0};
  writer.Append("abc");
  writer.Append(nullptr);
  writer.Append("defghij");
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(writer.position, 7u);
  writer.Append("x");
  EXPECT_STREQ(buffer, "abcdefg");
  TextWriter broken{buffer, sizeof(buffer), 100};  // a position past the end is pulled back
  broken.Append("z");
  EXPECT_EQ(buffer[7], 0);
}

}  // namespace
