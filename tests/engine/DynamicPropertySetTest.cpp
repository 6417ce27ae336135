#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/managed/CloneScope.h"
#include "engine/serialization/LoadingService.h"
#include "engine/streams/MemoryByteStream.h"
#include "engine/streams/BinaryStream.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace DynamicPropertySetTestFile {

uint64_t Type(ValueKind kind, uint32_t typeId = 0) {
  return static_cast<uint64_t>(typeId) | (static_cast<uint64_t>(TypeCode::Kind(kind)) << 32);
}

class DynamicPropertySetTest : public ::testing::Test {
 protected:
  void SetUp() override { baseline = DynamicProperties::GetListedCount(); }
  void TearDown() override {
    a.Clear();
    b.Clear();
    LoadingService::TruncateQueuedRequests(0);
    EXPECT_EQ(DynamicProperties::GetListedCount(), baseline);  // every set went with its last member
  }
  DynamicProperties a, b;
  uint32_t baseline = 0;
};

TEST_F(DynamicPropertySetTest, EqualLayoutsShareOneSetUntilOneGrows) {
  for (DynamicProperties* m : {&a, &b}) {
    ASSERT_NE(DynamicProperties::AddToSlot(*m, 1, 0, Type(ValueKind::U8)), nullptr);
    ASSERT_NE(DynamicProperties::AddToSlot(*m, 2, 0, Type(ValueKind::U32)), nullptr);
  }
  EXPECT_EQ(a.propertySet, b.propertySet);
  EXPECT_EQ(a.propertySet->refCount.load(), 2u);
  EXPECT_NE(a.valueBuffer, b.valueBuffer);
  // A u8 then a 4-byte-aligned value: the second starts at 4.
  EXPECT_EQ(DynamicProperties::ValueOffset(a.propertySet->records[1]), 4u);
  EXPECT_EQ(a.propertySet->records[1].flags, 0x2000401u);

  DynamicPropertySet* shared = a.propertySet;
  ASSERT_NE(DynamicProperties::AddToSlot(a, 3, 0, Type(ValueKind::Vector4)), nullptr);
  EXPECT_NE(a.propertySet, shared);
  EXPECT_EQ(b.propertySet, shared);
  EXPECT_EQ(shared->refCount.load(), 1u);
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(DynamicProperties::ValueOffset(a.propertySet->records[2]), 16u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.GetValueAddress(3)) % 16, 0u);
}

TEST_F(DynamicPropertySetTest, ValuesSurviveGrowthAndLinksFollowThem) {
  ASSERT_NE(DynamicProperties::AddToSlot(a, 1, 0, Type(ValueKind::U32)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 2, 0, Type(ValueKind::ObjectPtr, 5)), nullptr);
  a.Set(1, uint32_t{0xCAFE});
  LoadingService::TruncateQueuedRequests(0);
  LoadingService::QueueLinkRequest(LinkKind_Pointer, a.GetValueAddress(2), 0x99, 0, 0, 0, 0, 0);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 3, 0, Type(ValueKind::String)), nullptr);
  uint32_t v = 0;
  EXPECT_TRUE(a.Get(1, &v));
  EXPECT_EQ(v, 0xCAFEu);
  ASSERT_EQ(LoadingService::GetQueuedRequests().Count(), 1u);
  EXPECT_EQ(LoadingService::GetQueuedRequests()[0].target, a.GetValueAddress(2));
  // Clearing forgets links into the buffer that goes away.
  a.Clear();
  EXPECT_EQ(LoadingService::GetQueuedRequests()[0].target, nullptr);
}

TEST_F(DynamicPropertySetTest, OffsetsPastElevenBitsAreRefused) {
  for (uint32_t i = 0; i < 32; ++i) ASSERT_NE(DynamicProperties::AddToSlot(a, i + 1, 0, Type(ValueKind::Matrix44)), nullptr);
  EXPECT_EQ(a.ValueSize(), 2048u);
  DynamicPropertySet* before = a.propertySet;
  uint8_t* buffer = a.valueBuffer;
  Tolm::SetLastError(Tolm::Ok);
  EXPECT_EQ(DynamicProperties::AddToSlot(a, 99, 0, Type(ValueKind::U8)), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::OutOfRange));
  EXPECT_EQ(a.propertySet, before);
  EXPECT_EQ(a.valueBuffer, buffer);
  EXPECT_EQ(a.Count(), 32u);
  // A type with no value form is refused too, and a first refusal leaves no set behind.
  EXPECT_EQ(DynamicProperties::AddToSlot(b, 1, 0, Type(ValueKind::Matrix44) | (63ull << 48)), nullptr);
  EXPECT_EQ(b.propertySet, nullptr);
}

TEST_F(DynamicPropertySetTest, ClearDestroysValuesByKind) {
  ASSERT_NE(DynamicProperties::AddToSlot(a, 1, 0, Type(ValueKind::String)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 2, 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::String) * (1ull << 32)),
            nullptr);
  auto* text = static_cast<SimpleString*>(a.GetValueAddress(1));
  ASSERT_TRUE(text->Resize(8));
  auto* list = static_cast<EngineArray<SimpleString>*>(a.GetValueAddress(2));
  ASSERT_TRUE(list->Resize(2));
  ASSERT_TRUE((*list)[1].Resize(4));
  a.Clear();  // the sanitizer builds report anything left behind
  EXPECT_EQ(a.propertySet, nullptr);
  EXPECT_EQ(a.valueBuffer, nullptr);
}

// ---- names, the compact stream form and deep copies ----


uint64_t ArrayType(ValueKind array, ValueKind element) {
  return static_cast<uint64_t>(TypeCode::Array(array, element)) << 32;
}

template <typename T>
T& At(DynamicProperties& m, uint32_t index) {
  return *static_cast<T*>(m.GetValueAddress(m.propertySet->records[index]));
}

std::vector<uint8_t> WriteCompact(DynamicProperties& m, bool* ok) {
  BinaryStream stream;
  MemoryByteStream* memory = MemoryByteStream::CreateBuffer();
  stream.SetByteStream(memory, true);
  *ok = m.Serialize(stream);
  return std::vector<uint8_t>(memory->GetBuffer(), memory->GetBuffer() + memory->GetOffset());
}

bool ReadCompact(DynamicProperties& m, const std::vector<uint8_t>& bytes) {
  BinaryStream stream;
  stream.SetByteStream(MemoryByteStream::CreateView(bytes.data(), static_cast<uint32_t>(bytes.size())), true);
  return m.Serialize(stream);
}

TEST_F(DynamicPropertySetTest, NamesAreTheCrcOfTheText) {
  ASSERT_NE(DynamicProperties::AddPropertyByName(a, "Wind", Type(ValueKind::Float)), nullptr);
  ASSERT_NE(DynamicProperties::AddPropertyByName(a, "Gust", Type(ValueKind::U32), 0x200), nullptr);
  EXPECT_EQ(DynamicProperties::AddPropertyByName(a, "", Type(ValueKind::U32)), nullptr);
  const PropertyRecord* gust = a.FindByName("Gust");
  ASSERT_NE(gust, nullptr);
  EXPECT_EQ(gust->id, StringId("Gust"));
  EXPECT_EQ(gust->flags, 0x2000601u);
  EXPECT_EQ(a.FindByName("Calm"), nullptr);
  EXPECT_EQ(a.ValueByName("Wind"), a.ValueById(StringId("Wind")));
  EXPECT_EQ(a.ValueByName("Gust"), a.GetValueAddress(*gust));
  EXPECT_EQ(a.ValueByName(nullptr), nullptr);
}

// Written then read: the values come back with ids 1, 2, ... in record order, arrays with their
// counts, booleans as 0 or 1.
TEST_F(DynamicPropertySetTest, CompactFormRoundTripsPlainValues) {
  ASSERT_NE(DynamicProperties::AddToSlot(a, 50, 0, Type(ValueKind::U8)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 60, 0, Type(ValueKind::Vector3)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 70, 0, ArrayType(ValueKind::SmallArray, ValueKind::U32)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 80, 0, ArrayType(ValueKind::BigArray, ValueKind::Float)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 90, 0, uint64_t{TypeCode::StaticArray(ValueKind::S16, 3)} << 32),
            nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 95, 0, Type(ValueKind::Enum, 0x1234)), nullptr);
  At<uint8_t>(a, 0) = 200;
  float* v = &At<float>(a, 1);
  v[0] = 1.5f, v[1] = -2, v[2] = 3;
  for (uint32_t x : {7u, 8u, 9u}) At<EngineArray<uint32_t>>(a, 2).PushBack(x);
  At<BigEngineArray<float>>(a, 3).PushBack(0.25f);
  int16_t* s = &At<int16_t>(a, 4);
  s[0] = -1, s[1] = 2, s[2] = 300;
  At<uint32_t>(a, 5) = 4;
  bool ok = false;
  const std::vector<uint8_t> bytes = WriteCompact(a, &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ReadCompact(b, bytes));
  ASSERT_EQ(b.Count(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(b.propertySet->records[i].id, i + 1);
    EXPECT_EQ(b.propertySet->records[i].typeCode, a.propertySet->records[i].typeCode);
  }
  EXPECT_EQ(b.ValueSize(), a.ValueSize());
  EXPECT_EQ(At<uint8_t>(b, 0), 200);
  EXPECT_EQ((&At<float>(b, 1))[1], -2.0f);
  ASSERT_EQ(At<EngineArray<uint32_t>>(b, 2).Count(), 3u);
  EXPECT_EQ(At<EngineArray<uint32_t>>(b, 2)[2], 9u);
  ASSERT_EQ(At<BigEngineArray<float>>(b, 3).Count(), 1u);
  EXPECT_EQ(At<BigEngineArray<float>>(b, 3)[0], 0.25f);
  EXPECT_EQ((&At<int16_t>(b, 4))[2], 300);
  EXPECT_EQ(At<uint32_t>(b, 5), 4u);

  // An empty member is a count and a size of 0.
  DynamicProperties empty;
  EXPECT_EQ(WriteCompact(empty, &ok).size(), 8u);
  EXPECT_TRUE(ok);
}

// Values that are not plain bytes (texts, pointers, handles) have no compact form: nothing is
// written. Damaged or hostile streams are refused and leave the member empty.
TEST_F(DynamicPropertySetTest, CompactFormRefusesWhatItCannotHold) {
  ASSERT_NE(DynamicProperties::AddToSlot(a, 1, 0, Type(ValueKind::U32)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 2, 0, Type(ValueKind::String)), nullptr);
  bool ok = true;
  EXPECT_TRUE(WriteCompact(a, &ok).empty());
  EXPECT_FALSE(ok);

  auto words = [](std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : list)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
  };
  const uint32_t u32 = TypeCode::Kind(ValueKind::U32), text = TypeCode::Kind(ValueKind::String);
  const uint32_t small = TypeCode::Array(ValueKind::SmallArray, ValueKind::U32);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"count past the limit", words({16384})},
      {"count past the data", words({3, 0, u32})},
      {"a text", words({1, 0, text, 4, 0})},
      {"a pointer", words({1, 0, TypeCode::Kind(ValueKind::ObjectPtr), 8, 0})},
      {"size that is not the layout's", words({1, 0, u32, 8, 5})},
      {"array count past its limit", words({1, 0, small, 16, 16384})},
      {"array count past the data", words({1, 0, small, 16, 1000, 1})},
      {"cut short", words({2, 0, u32, 0, u32, 8, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(DynamicProperties::AddToSlot(b, 9, 0, Type(ValueKind::U8)), nullptr);  // replaced by the read
    EXPECT_FALSE(ReadCompact(b, c.bytes));
    EXPECT_EQ(b.Count(), 0u);
    EXPECT_EQ(b.valueBuffer, nullptr);
  }
}

TEST_F(DynamicPropertySetTest, MutatedCompactStreamsNeverCrash) {
  ASSERT_NE(DynamicProperties::AddToSlot(a, 1, 0, Type(ValueKind::Bool)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 2, 0, ArrayType(ValueKind::SmallArray, ValueKind::Vector4)), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(a, 3, 0, ArrayType(ValueKind::BigArray, ValueKind::U16)), nullptr);
  At<EngineArray<zovVector4>>(a, 1).PushBack(zovVector4{});
  for (uint16_t x = 0; x < 5; ++x) At<BigEngineArray<uint16_t>>(a, 2).PushBack(x);
  bool ok = false;
  const std::vector<uint8_t> original = WriteCompact(a, &ok);
  ASSERT_TRUE(ok);
  std::mt19937 random(113);
  for (int round = 0; round < 600; ++round) {
    std::vector<uint8_t> bytes = original;
    for (int e = 0, n = 1 + static_cast<int>(random() % 3); e < n && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      if (random() % 4 == 0)
        bytes.resize(at);
      else
        bytes[at] = static_cast<uint8_t>(random());
    }
    if (ReadCompact(b, bytes)) {
      for (const PropertyRecord& r : b.propertySet->records)
        EXPECT_TRUE(DynamicProperties::IsPlainValue(r.typeId, r.typeCode));
      if (b.Count() > 0 && TypeCode::GetKind(b.propertySet->records[0].typeCode) == 0) {
        EXPECT_LE(At<uint8_t>(b, 0), 1u);
      }
    } else {
      EXPECT_EQ(b.Count(), 0u);
    }
    b.Clear();
  }
}

// A deep copy: the same owner key shares the layout, another key gets a copy carrying its own;
// texts and arrays are duplicated, pointers that are not owned are kept and retargeted when their
// object is cloned in the same scope.
TEST_F(DynamicPropertySetTest, CopyDuplicatesValuesAndSharesOrRekeysTheLayout) {
  a.ownerOffset = 0x40;
  ASSERT_NE(DynamicProperties::AddPropertyByName(a, "Count", Type(ValueKind::U32)), nullptr);
  ASSERT_NE(DynamicProperties::AddPropertyByName(a, "Tag", Type(ValueKind::String)), nullptr);
  ASSERT_NE(DynamicProperties::AddPropertyByName(a, "Items", ArrayType(ValueKind::SmallArray, ValueKind::U32)),
            nullptr);
  ASSERT_NE(DynamicProperties::AddPropertyByName(a, "Peer", Type(ValueKind::ObjectPtr)), nullptr);
  *static_cast<uint32_t*>(a.ValueByName("Count")) = 12;
  auto* tag = static_cast<SimpleString*>(a.ValueByName("Tag"));
  ASSERT_TRUE(tag->Resize(4));
  std::memcpy(tag->text, "pipe", 5);
  static_cast<EngineArray<uint32_t>*>(a.ValueByName("Items"))->PushBack(5);
  int peer = 0, peerCopy = 0;
  *static_cast<void**>(a.ValueByName("Peer")) = &peer;

  for (uint32_t key : {0x40u, 0x48u}) {
    SCOPED_TRACE(key);
    b.ownerOffset = key;
    ASSERT_TRUE(CloneScope::Begin());
    ASSERT_TRUE(DynamicProperties::Copy(a, b));
    CloneContext::RecordClone(&peer, &peerCopy);
    CloneScope::End();
    EXPECT_EQ(b.propertySet == a.propertySet, key == 0x40u);
    for (const PropertyRecord& r : b.propertySet->records) EXPECT_EQ(LayoutWord::GetOffset(r.layout), key);
    EXPECT_EQ(*static_cast<uint32_t*>(b.ValueByName("Count")), 12u);
    auto* copied = static_cast<SimpleString*>(b.ValueByName("Tag"));
    ASSERT_NE(copied->text, nullptr);
    EXPECT_NE(copied->text, tag->text);
    EXPECT_STREQ(copied->text, "pipe");
    EXPECT_EQ((*static_cast<EngineArray<uint32_t>*>(b.ValueByName("Items")))[0], 5u);
    EXPECT_EQ(*static_cast<void**>(b.ValueByName("Peer")), &peerCopy);
    EXPECT_EQ(*static_cast<void**>(a.ValueByName("Peer")), &peer);
  }
  *static_cast<void**>(a.ValueByName("Peer")) = nullptr;
  *static_cast<void**>(b.ValueByName("Peer")) = nullptr;
  // Copying an empty member empties the destination.
  DynamicProperties empty;
  ASSERT_TRUE(DynamicProperties::Copy(empty, b));
  EXPECT_EQ(b.Count(), 0u);
}

}  // namespace DynamicPropertySetTestFile
