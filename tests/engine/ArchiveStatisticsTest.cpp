#include "engine/data/access/ArchiveStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>

#include "engine/managed/ObjectManager.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/BufferedReader.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/Serializer.h"
#include "runtime/tolm/memory/Memory.h"
#include "tests/common/MemoryProbe.h"
#include "tests/engine/StreamTestSupport.h"
#include "engine/managed/ClassRegistration.h"

namespace ArchiveStatisticsTestFile {

using StreamTest::Bytes;

void Put(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The stored form of the figures, in declaration order.
Bytes Stored(uint64_t v1, uint32_t v2, uint64_t v3, uint32_t v4, uint32_t v5bits, uint32_t v6, uint32_t v7) {
  Bytes b;
  Put(b, v1, 8), Put(b, v2, 4), Put(b, v3, 8), Put(b, v4, 4), Put(b, v5bits, 4), Put(b, v6, 4), Put(b, v7, 4);
  return b;
}

bool ReadFrom(StreamTest::ItemSource& items, const Bytes& bytes, BigFileStatistics& target) {
  MemoryStream memory(items.Add(bytes), false);
  BufferedReader reader(&memory);
  return BigFileStatistics::Read(&target, reader);
}

TEST(BigFileStatisticsTest, DescriptorDescribesTheFigures) {
  const ClassDescriptor* d = BigFileStatistics::GetClassInfo();
  EXPECT_EQ(d->classId, 0x0F525AA8u);
  EXPECT_EQ(d->parentId, ClassId::PlainStructure);
  EXPECT_EQ(d->size, 40u);
  EXPECT_EQ(d->alignment, 8u);
  EXPECT_EQ(d->flags, 0x8u);
  ASSERT_EQ(d->propertyCount, 7u);
  const uint32_t ids[] = {0xE61641C1u, 0x7D176969u, 0xFF86759Bu, 0x57892D4Fu, 0x4D564F25u, 0x43FFEC02u, 0xA33B1B6Cu};
  const uint32_t offsets[] = {0, 16, 8, 20, 24, 28, 32};
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(d->properties[i].id, ids[i]) << i;
    EXPECT_EQ(LayoutWord::GetOffset(d->properties[i].layout), offsets[i]) << i;
    EXPECT_EQ(d->properties[i].flags, 0x2000001u) << i;
  }
  EXPECT_NE(d->create, nullptr);
  EXPECT_NE(d->copy, nullptr);
  EXPECT_NE(d->structureSerialize, nullptr);
  EXPECT_EQ(d->valueSerialize, nullptr);
}

TEST(BigFileStatisticsTest, CreateZeroesAndRegistersOnlyWithAnId) {
  ObjectManager objects;
  alignas(8) unsigned char memory[sizeof(BigFileStatistics)];
  std::memset(memory, 0xAB, sizeof(memory));
  const uint32_t before = objects.GetCount();
  auto* s = static_cast<BigFileStatistics*>(BigFileStatistics::Create(0, memory));
  ASSERT_EQ(static_cast<void*>(s), static_cast<void*>(memory));
  EXPECT_EQ(objects.GetCount(), before);
  EXPECT_EQ(s->figureE61641C1, 0u);
  EXPECT_EQ(s->numberOfFile, 0u);
  EXPECT_EQ(s->figure57892D4F, 0u);
  EXPECT_EQ(s->fileRead, 0u);

  {
    // A failed allocation registers nothing under the id.
    MemoryProbe probe;
    probe.refuse = true;
    EXPECT_EQ(BigFileStatistics::Create(78, nullptr), nullptr);
  }
  EXPECT_EQ(objects.FindObject(78), nullptr);
  EXPECT_EQ(objects.GetCount(), before);

  void* made = BigFileStatistics::Create(77, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(objects.FindObject(77), made);
  objects.UnregisterObject(made);
  Tolm::Delete(static_cast<BigFileStatistics*>(made));
}

TEST(BigFileStatisticsTest, CopyKeepsEveryFigureBitForBit) {
  BigFileStatistics source;
  source.figureE61641C1 = 0x1122334455667788ull;
  source.totalFileSize = 3;
  source.numberOfFile = 2, source.figure57892D4F = 4, source.figure43FFEC02 = 6, source.fileRead = 7;
  const uint32_t nanBits = 0x7FC01234u;  // a NaN with payload: a float copy could change it
  std::memcpy(&source.figure4D564F25, &nanBits, 4);
  BigFileStatistics target;
  EXPECT_EQ(BigFileStatistics::Copy(&source, &target), &target);
  EXPECT_EQ(std::memcmp(&source, &target, sizeof(source)), 0);
  auto* made = static_cast<BigFileStatistics*>(BigFileStatistics::Copy(&source, nullptr));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::memcmp(&source, made, sizeof(source)), 0);
  Tolm::Delete(made);
}

TEST(BigFileStatisticsTest, ReadStopsAtTheFirstShortField) {
  StreamTest::ItemSource items;
  const Bytes full = Stored(0x0102030405060708ull, 22, 33, 44, 0x40490FDBu, 66, 77);
  struct Case {
    size_t length;
    bool ok;
    uint64_t v1;
    uint32_t v2;
    uint64_t v3;
  } cases[] = {
      {0, false, 9, 9, 9},
      {12, false, 0x0102030405060708ull, 22, 9},  // the u64 at 0 and the u32 at 16
      {35, false, 0x0102030405060708ull, 22, 33},
      {36, true, 0x0102030405060708ull, 22, 33},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.length);
    BigFileStatistics s;
    s.figureE61641C1 = s.totalFileSize = 9;
    s.numberOfFile = 9;
    EXPECT_EQ(ReadFrom(items, Bytes(full.begin(), full.begin() + t.length), s), t.ok);
    EXPECT_EQ(s.figureE61641C1, t.v1);
    EXPECT_EQ(s.numberOfFile, t.v2);
    EXPECT_EQ(s.totalFileSize, t.v3);
    if (t.ok) {
      EXPECT_EQ(s.figure57892D4F, 44u);
      EXPECT_FLOAT_EQ(s.figure4D564F25, 3.14159265f);
      EXPECT_EQ(s.fileRead, 77u);
    }
  }
}

// The serializer's structure function writes the same stored form the reader takes back.
TEST(BigFileStatisticsTest, SerializedFormRoundTripsThroughTheReader) {
  StreamTest::ItemSource items;
  BigFileStatistics source;
  source.figureE61641C1 = 0xAABBCCDDEEFF0011ull, source.numberOfFile = 2, source.totalFileSize = 0x33, source.figure57892D4F = 4;
  source.figure4D564F25 = -1.25f, source.figure43FFEC02 = 6, source.fileRead = 0xFFFFFFFFu;
  const Bytes written = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    s.mode = Serializer::Compact;
    BigFileStatistics::GetClassInfo()->structureSerialize(s, &source);
  });
  uint32_t bits = 0;
  std::memcpy(&bits, &source.figure4D564F25, 4);
  EXPECT_EQ(written, Stored(source.figureE61641C1, 2, 0x33, 4, bits, 6, 0xFFFFFFFFu));
  BigFileStatistics back;
  ASSERT_TRUE(ReadFrom(items, written, back));
  EXPECT_EQ(std::memcmp(&source, &back, sizeof(back)), 0);
}

TEST(BigFileStatisticsTest, SeededDamageNeverReadsPastTheData) {
  StreamTest::ItemSource items;
  const Bytes valid = Stored(1, 2, 3, 4, 5, 6, 7);
  std::mt19937 rng(5129);
  for (int round = 0; round < 3000; ++round) {
    const Bytes bytes = StreamTest::Mutate(valid, rng);
    BigFileStatistics s;
    ASSERT_EQ(ReadFrom(items, bytes, s), bytes.size() >= valid.size()) << round;
  }
}

// ---- FindObjectProperty ----

struct LookupBase {
  GLS_STRUCT(LookupBase)
  uint32_t inherited = 0;
};

struct LookupHolder {
  GLS_STRUCT(LookupHolder)
  uint32_t shared = 0;
  DynamicProperties dynamic;
};

PropertyRecord kBaseProperties[] = {
    MakeProperty(0x1, "Inherited", 0, TypeCode::Kind(ValueKind::U32), offsetof(LookupBase, inherited)),
};
PropertyRecord kHolderProperties[] = {
    MakeProperty(0x1, "Shared", 0, TypeCode::Kind(ValueKind::U32), offsetof(LookupHolder, shared)),
};

GLS_REGISTER_STRUCT(LookupBase, .properties = PropertyTable(kBaseProperties))
GLS_REGISTER_STRUCT(LookupHolder, .flags = ClassFlag::DynamicProperties, .properties = PropertyTable(kHolderProperties))

TEST(FindObjectPropertyTest, DynamicPropertiesComeFirstThenTheClassChain) {
  ClassDescriptor holder = LookupHolder::s_descriptor;  // a copy whose parent chain the test sets
  holder.parent = &LookupBase::s_descriptor;
  holder.memberOffset = offsetof(LookupHolder, dynamic);
  ClassDescriptor plain = holder;
  plain.flags = 0;  // same layout, no dynamic properties

  DynamicPropertySet set;
  PropertyRecord dynamicShared = MakeProperty(0x1, "Shared", 0, TypeCode::Kind(ValueKind::Float), 0);
  PropertyRecord dynamicOnly = MakeProperty(0x1, "Extra", 0, TypeCode::Kind(ValueKind::U32), 4);
  set.records.PushBack(dynamicShared);
  set.records.PushBack(dynamicOnly);
  LookupHolder withSet;
  withSet.dynamic.propertySet = &set;
  LookupHolder withoutSet;

  struct Case {
    const char* what;
    const ClassDescriptor* d;
    const LookupHolder* object;
    const char* property;
    const PropertyRecord* expected;
  } cases[] = {
      {"dynamic hides the static record", &holder, &withSet, "Shared", &set.records[0]},
      {"dynamic only", &holder, &withSet, "Extra", &set.records[1]},
      {"ancestor", &holder, &withSet, "Inherited", &kBaseProperties[0]},
      {"null container", &holder, &withoutSet, "Shared", &kHolderProperties[0]},
      {"class without the flag", &plain, &withSet, "Shared", &kHolderProperties[0]},
      {"class without the flag, dynamic only", &plain, &withSet, "Extra", nullptr},
      {"nowhere", &holder, &withSet, "Missing", nullptr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(ClassInfo::FindObjectProperty(StringId(t.property), t.d, t.object), t.expected);
  }
  set.records.Free();
}

}  // namespace ArchiveStatisticsTestFile
