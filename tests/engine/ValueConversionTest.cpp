#include "engine/managed/ValueConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/managed/ObjectManager.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ValueConversionTestFile {

constexpr uint32_t K(ValueKind kind) { return static_cast<uint32_t>(kind); }

TEST(ValueConversionTest, ConvertiblePairs) {
  struct Case {
    ValueKind from, to;
    bool convertible;
  };
  const Case cases[] = {
      {ValueKind::U32, ValueKind::Char, false},          {ValueKind::U32, ValueKind::Enum, true},
      {ValueKind::Char, ValueKind::U32, false},          {ValueKind::Enum, ValueKind::S32, false},
      {ValueKind::Bool, ValueKind::Float, true},         {ValueKind::Float, ValueKind::U64, true},
      {ValueKind::Vector3, ValueKind::Vector4, true},    {ValueKind::Quaternion, ValueKind::Vector4, false},
      {ValueKind::Vector2, ValueKind::Float, false},     {ValueKind::Matrix44, ValueKind::Matrix44, false},
      {ValueKind::ObjectID, ValueKind::Handle, true},    {ValueKind::ObjectID, ValueKind::Reference, true},
      {ValueKind::ObjectID, ValueKind::ObjectPtr, false}, {ValueKind::SloppyHandle, ValueKind::ObjectID, true},
      {ValueKind::Reference, ValueKind::ObjectPtr, true}, {ValueKind::Handle, ValueKind::BaseObjectPtr, false},
      {ValueKind::ObjectPtr, ValueKind::BaseObjectPtr, true}, {ValueKind::BaseObjectPtr, ValueKind::ObjectPtr, true},
      {ValueKind::BaseObjectPtr, ValueKind::Handle, false}, {ValueKind::String, ValueKind::String, false},
      {ValueKind::StaticArray, ValueKind::StaticArray, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeDescriptor::CanConvert(K(c.from), K(c.to)), c.convertible)
        << K(c.from) << " -> " << K(c.to);
  }
  // Kinds past the table never convert.
  EXPECT_FALSE(TypeDescriptor::CanConvert(40, K(ValueKind::U32)));
  EXPECT_FALSE(TypeDescriptor::CanConvert(K(ValueKind::U32), 63));
}

TEST(ValueConversionTest, ConvertingModeWritesAndAnswersFalse) {
  const uint16_t in = 300;
  uint8_t out = 0;
  EXPECT_FALSE(TypeDescriptor::ConvertValue(false, K(ValueKind::U8), K(ValueKind::U16), &out, &in));
  EXPECT_EQ(out, 44);
  uint8_t untouched = 7;
  EXPECT_TRUE(TypeDescriptor::ConvertValue(true, K(ValueKind::U8), K(ValueKind::U16), &untouched, &in));
  EXPECT_EQ(untouched, 7);
  const char text[4] = "abc";
  EXPECT_FALSE(TypeDescriptor::Convert(&untouched, K(ValueKind::U8), K(ValueKind::Char), text));
  EXPECT_EQ(untouched, 7);
}

// Source bytes in, destination read back as a 64-bit pattern (integers) or a float.
struct NumberCase {
  ValueKind from;
  uint64_t sourceBits;  // little-endian value of the source's width
  ValueKind to;
  uint64_t expectedBits;
};

uint64_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(ValueConversionTest, Numbers) {
  const NumberCase cases[] = {
      {ValueKind::U16, 300, ValueKind::U8, 44},
      {ValueKind::S8, 0xFF, ValueKind::U16, 0xFFFF},  // -1 sign-extends whatever the destination's sign
      {ValueKind::U8, 0xFF, ValueKind::S16, 0x00FF},
      {ValueKind::Bool, 1, ValueKind::S64, 1},
      {ValueKind::S32, 0xFFFFFFFF, ValueKind::U64, 0xFFFFFFFFFFFFFFFFull},
      {ValueKind::U32, 0xFFFFFFFF, ValueKind::S64, 0xFFFFFFFFull},
      {ValueKind::U32, 0xDEADBEEF, ValueKind::Enum, 0xDEADBEEF},
      {ValueKind::S64, 0x100, ValueKind::Bool, 1},
      {ValueKind::U64, 0x100000000ull, ValueKind::U32, 0},
      {ValueKind::Float, Bits(-1.5f), ValueKind::S32, 0xFFFFFFFF},
      {ValueKind::Float, Bits(3000000000.0f), ValueKind::U32, 3000000000u},
      {ValueKind::Float, Bits(1e30f), ValueKind::S32, 0x7FFFFFFF},  // saturates
      {ValueKind::Float, Bits(-1e30f), ValueKind::S64, 0x8000000000000000ull},
      {ValueKind::Float, Bits(1e30f), ValueKind::U64, 0xFFFFFFFFFFFFFFFFull},
      {ValueKind::Float, Bits(300.0f), ValueKind::U8, 255},
      {ValueKind::Float, Bits(-5.0f), ValueKind::U16, 0},
      {ValueKind::Float, Bits(NAN), ValueKind::S32, 0},
      {ValueKind::Float, Bits(NAN), ValueKind::Bool, 1},
      {ValueKind::Float, Bits(-0.0f), ValueKind::Bool, 0},
      {ValueKind::Float, Bits(2.75f), ValueKind::Float, Bits(2.75f)},
      {ValueKind::U64, 0xFFFFFFFFFFFFFFFFull, ValueKind::Float, Bits(1.8446744e19f)},
      {ValueKind::S16, 0xFFFE, ValueKind::Float, Bits(-2.0f)},
      {ValueKind::U32, 0xFFFFFFFF, ValueKind::Float, Bits(4294967295.0f)},
  };
  for (const NumberCase& c : cases) {
    alignas(8) unsigned char in[8] = {}, out[8] = {};
    std::memcpy(in, &c.sourceBits, 8);
    ASSERT_TRUE(TypeDescriptor::Convert(out, K(c.to), K(c.from), in));
    uint64_t got = 0;
    std::memcpy(&got, out, GetKindSize(K(c.to)));
    EXPECT_EQ(got, c.expectedBits) << K(c.from) << " -> " << K(c.to);
    // Only the destination's bytes are written.
    for (uint32_t i = GetKindSize(K(c.to)); i < 8; ++i) EXPECT_EQ(out[i], 0) << K(c.to);
  }
}

TEST(ValueConversionTest, VectorsKeepSharedComponentsAndZeroTheRest) {
  const float v4[4] = {1, 2, 3, 4};
  float v2[4] = {9, 9, 9, 9};
  ASSERT_TRUE(TypeDescriptor::Convert(v2, K(ValueKind::Vector2), K(ValueKind::Vector4), v4));
  EXPECT_EQ(v2[0], 1);
  EXPECT_EQ(v2[1], 2);
  EXPECT_EQ(v2[2], 9);  // beyond the destination
  const float v3[3] = {5, 6, 7};
  float out[4] = {9, 9, 9, 9};
  ASSERT_TRUE(TypeDescriptor::Convert(out, K(ValueKind::Vector4), K(ValueKind::Vector3), v3));
  EXPECT_EQ(out[2], 7);
  EXPECT_EQ(out[3], 0);
}

class TestObject : public HandleObject {};

class LinkConversionTest : public ::testing::Test {
 protected:
  ObjectManager manager;
  TestObject object;
  static constexpr uint32_t kId = 0x5150;
  void SetUp() override { ASSERT_TRUE(manager.RegisterObject(&object, kId)); }
  void TearDown() override { manager.UnregisterObject(&object); }
};

TEST_F(LinkConversionTest, IdsHandlesAndReferencesRoundTrip) {
  const uint32_t id = kId;
  Handle handle;
  ASSERT_TRUE(TypeDescriptor::Convert(&handle, K(ValueKind::Handle), K(ValueKind::ObjectID), &id));
  EXPECT_EQ(handle.GetId(), kId);
  HandleRecord* record = handle.GetRecord();
  const uint32_t weak = record->weakCount.load();

  SharedPtr reference;
  ASSERT_TRUE(TypeDescriptor::Convert(&reference, K(ValueKind::Reference), K(ValueKind::Handle), &handle));
  EXPECT_EQ(reference.GetRecord(), record);
  // No temporary keeps a count: only the two destinations hold the record.
  EXPECT_EQ(record->weakCount.load(), weak);

  Handle sloppy;
  ASSERT_TRUE(TypeDescriptor::Convert(&sloppy, K(ValueKind::SloppyHandle), K(ValueKind::Reference), &reference));
  EXPECT_EQ(sloppy.GetRecord(), record);
  EXPECT_EQ(record->weakCount.load(), weak + 1);

  uint32_t back = 0;
  ASSERT_TRUE(TypeDescriptor::Convert(&back, K(ValueKind::ObjectID), K(ValueKind::SloppyHandle), &sloppy));
  EXPECT_EQ(back, kId);
}

TEST_F(LinkConversionTest, PointersAndHandles) {
  void* pointer = static_cast<void*>(&object);
  Handle handle;
  ASSERT_TRUE(TypeDescriptor::Convert(&handle, K(ValueKind::Handle), K(ValueKind::ObjectPtr), &pointer));
  EXPECT_EQ(handle.GetId(), kId);

  void* resolved = reinterpret_cast<void*>(0x1);
  ASSERT_TRUE(TypeDescriptor::Convert(&resolved, K(ValueKind::ObjectPtr), K(ValueKind::Handle), &handle));
  EXPECT_EQ(resolved, handle.GetIfLoaded() ? static_cast<void*>(&object) : nullptr);

  // A null pointer leaves the destination as it was.
  void* null = nullptr;
  Handle kept(handle);
  ASSERT_TRUE(TypeDescriptor::Convert(&kept, K(ValueKind::Handle), K(ValueKind::ObjectPtr), &null));
  EXPECT_EQ(kept.GetId(), kId);

  void* copy = nullptr;
  ASSERT_TRUE(TypeDescriptor::Convert(&copy, K(ValueKind::BaseObjectPtr), K(ValueKind::ObjectPtr), &pointer));
  EXPECT_EQ(copy, pointer);
}

}  // namespace ValueConversionTestFile
